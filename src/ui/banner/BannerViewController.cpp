/*
 * Shows one banner page in a web view and reports how its loading ended. initialize() wires the
 * script bridge, the certificate decision and the load signals before it starts the load, so none
 * of them can miss an early event. A single timer watches for stalled loading, and timedOut_ keeps
 * the stop it causes from being reported twice.
 */
#include "ui/banner/BannerViewController.h"

#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "foundation/BannerPageAddress.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "ui/banner/BannerCertificateTrust.h"
#include "ui/banner/BannerProfile.h"
#include "ui/banner/BannerScriptHandler.h"

namespace hv::ui {

BannerViewController::BannerViewController(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    requestTimer_.setSingleShot(true);
    requestTimer_.setInterval(options_.requestTimeout);
    connect(&requestTimer_, &QTimer::timeout, this, [this] {
        // Set before stop(), because the stopped status that may follow reads it to tell this stop
        // from others.
        timedOut_ = true;
        if (webView_) webView_->stop();
        fail(QStringLiteral("The request timed out."));
    });
}

BannerViewController::~BannerViewController() = default;

void BannerViewController::initialize(const BannerZones::BannerZone& zone,
                                      std::map<std::string, std::string> parameters,
                                      const std::map<std::string, std::string>& settings,
                                      JSCallDelegate* window) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    webView_ = new QWebEngineView(this);
    // The page is owned by the view, while the profile is shared and brings the bridge script with
    // it.
    auto* page = new QWebEnginePage(&bannerProfile(), webView_);
    webView_->setPage(page);
    layout()->addWidget(webView_);

    handler_ = new BannerScriptHandler(
        window, [this] { return isBannerOrigin(); }, this);
    channel_ = new QWebChannel(this);
    // The name must equal the one the bridge script looks up in channel.objects; otherwise the
    // page's messages never reach the handler.
    channel_->registerObject(QStringLiteral("processCommand"), handler_);
    page->setWebChannel(channel_);

    connect(page, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& error) {
        // Accepting and rejecting are not const, so they need a copy, which still decides the same
        // pending error. The signal comes only for certificates the web engine did not accept
        // itself, so the bundle adds to the system's authorities.
        auto decision = error;
        if (isChainTrustedByBundle(error.certificateChain(), error.url().host(), options_.caBundlePath)) {
            decision.acceptCertificate();
            return;
        }
        HV_LOG_ERROR("Banner server certificate refused: " + error.description().toStdString());
        decision.rejectCertificate();
    });
    connect(page, &QWebEnginePage::loadProgress, this, [this] {
        // Progress restarts the countdown, so the limit is on silence and not on the whole load:
        // with 5000 ms, progress at 4 s moves the deadline to 9 s. The active check keeps late
        // progress from re-arming a stopped timer.
        if (requestTimer_.isActive()) requestTimer_.start();
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        switch (info.status()) {
            case QWebEngineLoadingInfo::LoadStartedStatus:
                timedOut_ = false;
                requestTimer_.start();
                break;
            case QWebEngineLoadingInfo::LoadSucceededStatus:
                requestTimer_.stop();
                emit loadSucceeded();
                break;
            case QWebEngineLoadingInfo::LoadStoppedStatus:
                requestTimer_.stop();
                // The time-out stopped it and has reported already.
                if (!timedOut_) fail(QStringLiteral("The navigation was stopped."));
                break;
            case QWebEngineLoadingInfo::LoadFailedStatus:
                requestTimer_.stop();
                fail(info.errorString());
                break;
        }
    });

    // Stored settings win over parameters of the same name: a=1 overlaid with a=2 and b=3 gives
    // a=2 and b=3.
    for (const auto& [name, value] : settings) parameters[name] = value;
    const auto address = bannerPageAddress(options_.host, zone.zoneId, encodedBannerParameters(parameters));
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        // Reported on the next turn: the window is still inside its show().
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("The banner address is not valid.")); });
        return;
    }
    HV_LOG_DEBUG("Banner loading from url: " + obfuscateSensitiveData(address));
    // Started before the load as well, so a load that never reports its start still times out.
    requestTimer_.start();
    webView_->load(url);
}

void BannerViewController::detachWindow() {
    if (handler_) handler_->setWindow(nullptr);
}

void BannerViewController::runScript(const QString& script) {
    if (webView_) webView_->page()->runJavaScript(script);
}

bool BannerViewController::isBannerOrigin() const {
    if (!webView_) return false;
    const QUrl current = webView_->page()->url();
    // Parsing the configured host as a URL splits off an optional port. A missing port counts as
    // 443, so "name" and "name:443" are the same origin, while "name:8443" is not.
    const QUrl banner(QStringLiteral("https://") + QString::fromStdString(options_.host));
    return current.scheme() == QStringLiteral("https") &&
           current.host().compare(banner.host(), Qt::CaseInsensitive) == 0 &&
           current.port(443) == banner.port(443);
}

// The description goes only to the log; listeners of loadFailed() learn no reason.
void BannerViewController::fail(const QString& description) {
    HV_LOG_ERROR("Banner loading failed with error: " + description.toStdString());
    emit loadFailed();
}

}  // namespace hv::ui
