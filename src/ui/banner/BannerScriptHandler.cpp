/*
 * Receives what a banner page posts and turns it into a call on the banner window. A message
 * passes three gates in order: it must be a string, the page's origin must be confirmed at that
 * moment, and the text must decode to a known call.
 */
#include "ui/banner/BannerScriptHandler.h"

#include "log/Log.h"
#include "log/LogScrubber.h"

namespace hv::ui {

BannerScriptHandler::BannerScriptHandler(JSCallDelegate* window, std::function<bool()> isBannerOrigin,
                                         QObject* parent)
    : QObject(parent), window_(window), isBannerOrigin_(std::move(isBannerOrigin)) {}

void BannerScriptHandler::postMessage(const QVariant& body) {
    HV_LOG_TRACE(log::LogLevel::verbose);
    if (body.typeId() != QMetaType::QString) return;
    // A page the banner navigated to elsewhere must not drive the window, disconnect or open addresses.
    if (!isBannerOrigin_ || !isBannerOrigin_()) {
        HV_LOG_WARNING("Banner message ignored: the page is not the banner server's");
        return;
    }
    const auto text = body.toString().toStdString();
    HV_LOG_DEBUG("Banner message " + obfuscateSensitiveData(text));
    const auto call = JavascriptCallFactory::factory(text);
    // Text that decodes to no call, or a window already detached, ends here silently.
    if (window_ && call) call->execute(*window_);
}

}  // namespace hv::ui
