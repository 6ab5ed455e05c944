#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <map>
#include <string>

#include "foundation/BannerScriptCall.h"
#include "foundation/BannerZones.h"

class QWebEngineView;
class QWebChannel;

namespace hv::ui {

class BannerScriptHandler;

// The content of the banner window: the web view of one banner page. Builds the page's address from the zone
// and the targeting parameters (overlaid with the stored banner settings), empties the HTTP cache, loads the
// page with a time-out and reports a failed load.
class BannerViewController : public QWidget {
    Q_OBJECT

  public:
    struct Options {
        std::string host;          // the banner content server, "name" or "name:port"
        std::string caBundlePath;  // also trusted for the banner server; empty: system only
        std::chrono::milliseconds requestTimeout{5000};  // without any progress while fetching
    };

    BannerViewController(Options options, QWidget* parent = nullptr);
    ~BannerViewController() override;

    // Makes the web view and its bridge to `window`, then loads the page. Once per controller.
    void initialize(const BannerZones::BannerZone& zone, std::map<std::string, std::string> parameters,
                    const std::map<std::string, std::string>& settings, JSCallDelegate* window);
    // The window is gone: the bridge drops the page's messages from now on.
    void detachWindow();
    // Evaluates script in the page without waiting for it; nothing without a web view.
    void runScript(const QString& script);
    // True while the main frame shows a page of the banner server.
    bool isBannerOrigin() const;

  signals:
    void loadFailed();
    void loadSucceeded();

  private:
    void fail(const QString& description);

    Options options_;
    QPointer<QWebEngineView> webView_;
    QWebChannel* channel_ = nullptr;
    BannerScriptHandler* handler_ = nullptr;
    QTimer requestTimer_;
    bool timedOut_ = false;
};

}  // namespace hv::ui
