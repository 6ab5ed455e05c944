#include "ui/banner/BannerProfile.h"

#include <QApplication>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "log/Log.h"

namespace hv::ui {

namespace {

// Messages posted before the channel is up wait for it, in order.
constexpr const char* kBridge = R"(
(function () {
    var waiting = [];
    var handler = null;
    window.webkit = window.webkit || {};
    window.webkit.messageHandlers = window.webkit.messageHandlers || {};
    window.webkit.messageHandlers.processCommand = {
        postMessage: function (body) {
            if (handler) handler.postMessage(body); else waiting.push(body);
        }
    };
    new QWebChannel(qt.webChannelTransport, function (channel) {
        handler = channel.objects.processCommand;
        waiting.forEach(function (body) { handler.postMessage(body); });
        waiting = [];
    });
})();
)";

QWebEngineScript bridgeScript() {
    QFile channelLibrary(":/qtwebchannel/qwebchannel.js");
    if (!channelLibrary.open(QIODevice::ReadOnly))
        HV_LOG_ERROR("The web channel's script is missing: banners stay silent");
    QWebEngineScript script;
    script.setName("banner-bridge");
    script.setSourceCode(QString::fromUtf8(channelLibrary.readAll()) + QString::fromUtf8(kBridge));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

QWebEngineProfile& bannerProfile() {
    static QWebEngineProfile* profile = [] {
        // Kept in memory: a profile on disk leaves the first page of each run waiting on its stores.
        auto* made = new QWebEngineProfile(qApp);
        // Every banner is fetched afresh. Emptying a cache before each load would race the load itself (the
        // web engine aborts a navigation that starts while its cache is being cleared).
        made->setHttpCacheType(QWebEngineProfile::NoCache);
        made->scripts()->insert(bridgeScript());
        return made;
    }();
    return *profile;
}

}  // namespace hv::ui
