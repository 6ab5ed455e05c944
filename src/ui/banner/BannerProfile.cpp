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

std::filesystem::path& profileFolder() {
    static std::filesystem::path folder;
    return folder;
}

}  // namespace

void setBannerProfileFolder(const std::filesystem::path& folder) {
    profileFolder() = folder;
}

QWebEngineProfile& bannerProfile() {
    static QWebEngineProfile* profile = [] {
        QWebEngineProfile* made = nullptr;
        if (profileFolder().empty()) {
            made = new QWebEngineProfile(qApp);
            // Every banner is fetched afresh. Emptying a cache before each load would race the load itself
            // (the web engine aborts a navigation that starts while its cache is being cleared).
            made->setHttpCacheType(QWebEngineProfile::NoCache);
        } else {
            // Each banner shows in a process of its own: what its page stores must be on disk for the next.
            made = new QWebEngineProfile(QStringLiteral("banner"), qApp);
            made->setPersistentStoragePath(QString::fromStdString(profileFolder().string()));
            made->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
            // The cache lives and dies with this one banner's process, so the next banner is fetched afresh.
            // Turning a disk profile's cache off clears its disk cache, and the web engine aborts the first
            // navigation while it does.
            made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        }
        made->scripts()->insert(bridgeScript());
        return made;
    }();
    return *profile;
}

}  // namespace hv::ui
