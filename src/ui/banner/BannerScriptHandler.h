#pragma once

#include <QObject>
#include <QVariant>
#include <functional>

#include "foundation/BannerScriptCall.h"

namespace hv::ui {

// The page's end of the script bridge: the object the page's messages reach through the web channel as
// "processCommand". Each text message is decoded and carried out on the banner window, but only while the
// page's main frame is the banner server's.
class BannerScriptHandler : public QObject {
    Q_OBJECT

  public:
    BannerScriptHandler(JSCallDelegate* window, std::function<bool()> isBannerOrigin,
                        QObject* parent = nullptr);

    // None once the banner window is gone: messages are then decoded and dropped.
    void setWindow(JSCallDelegate* window) { window_ = window; }

    // A message the page posted; anything but a text is ignored.
    Q_INVOKABLE void postMessage(const QVariant& body);

  private:
    JSCallDelegate* window_;
    std::function<bool()> isBannerOrigin_;
};

}  // namespace hv::ui
