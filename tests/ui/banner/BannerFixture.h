/*
 * Gives banner window tests a local HTTPS banner server, a host that records calls, and helpers to
 * show a banner and wait for its effects. The servers and their PKI are created once per suite and
 * shared through static pointers, while the windows, host and close reasons belong to a single
 * test. A test registers a page with servePage, opens it with showZone, then runs the Qt event
 * loop through waitFor. Outcomes come back along two paths: calls on the recording host, and close
 * reasons appended by the callback given to the window.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/BannerSettings.h"
#include "shell/BannerView.h"
#include "support/HttpsTestServer.h"
#include "support/ProcessDefaults.h"
#include "support/TestPki.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"
#include "ui/banner/BannerWindow.h"

namespace hv::ui::test {

using namespace std::chrono_literals;
using hv::test::HttpsTestServer;
using hv::test::Reply;

// The application's side of the banners: what they asked of it.
class RecordingHost : public app::BannerHost {
  public:
    void disconnect() override { ++disconnects; }
    void openMyAccount() override { ++accountPages; }
    void openUrl(const std::string& url, bool auth) override {
        opened.push_back((auth ? "auth " : "") + url);
    }
    // Adding does not look for duplicates, but std::erase drops every entry of the requester, so
    // one release undoes repeated requests. An empty list means that no banner holds the
    // application open.
    void setKeepOpen(const void* requester, bool keepOpen) override {
        if (keepOpen)
            keptOpen.push_back(requester);
        else
            std::erase(keptOpen, requester);
    }
    void windowClosing(BannerZones::Zone zone) override { closing.push_back(zone); }

    int disconnects = 0;
    int accountPages = 0;
    std::vector<std::string> opened;
    std::vector<const void*> keptOpen;
    std::vector<BannerZones::Zone> closing;
};

// Banner windows on the private X server, loaded from a local HTTPS banner
// server (the test PKI's root is the configured CA bundle); a second server on another address stands for
// any other site.
class BannerFixture : public hv::test::XvfbTest {
  protected:
    static void SetUpTestSuite() {
        // Qt wants AA_ShareOpenGLContexts set before the application object exists, so both
        // settings precede the base class's suite setup.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        XvfbTest::SetUpTestSuite();
        pki_ = new hv::test::TestPki;
        server_ = new HttpsTestServer(pki_->leaf("banner", addressed("127.0.0.1")), "127.0.0.1");
        other_ = new HttpsTestServer(pki_->leaf("other", addressed("127.0.0.2")), "127.0.0.2");
    }
    // The tests reach the servers by IP address, so TLS host checking needs that address in the
    // certificate itself.
    static hv::test::LeafOptions addressed(const std::string& address) {
        hv::test::LeafOptions options;
        options.ipAddresses = {address};
        return options;
    }
    static void TearDownTestSuite() {
        delete server_;
        delete other_;
        delete pki_;
    }

    void SetUp() override {
        XvfbTest::SetUp();
        // A skip raised in the base SetUp only leaves that function, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        defaults_ = hv::test::processDefaults();
        defaults_->removeAll();
        server_->clearRequests();
        other_->clearRequests();
    }

    void TearDown() override {
        // The windows refer to host_ and defaults_, so they go first. Objects handed to
        // deleteLater die only when their event is processed, which the next line forces before
        // the test ends.
        windows_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Shows a banner of the zone with a few targeting parameters; its close reasons land in `reasons_`.
    BannerWindow& showZone(BannerZones::Zone zone, std::int64_t zoneId) {
        BannerWindow::Options options;
        options.page.host = bannerHost_.value_or(server_->host() + ":" + std::to_string(server_->port()));
        options.page.caBundlePath = pki_->root().cert.string();
        options.showBound = showBound_;
        // The vector owns the window, so the returned reference stays valid when later calls make
        // the vector grow.
        windows_.push_back(std::make_unique<BannerWindow>(host_, *defaults_, options));
        windows_.back()->show(
            {zone, zoneId}, {{"Country", "DE"}, {"Plan_Type", "unkown"}},
            [this](BannerCloseReason reason) { reasons_.emplace_back(bannerCloseReasonText(reason)); });
        return *windows_.back();
    }

    // The banner server answers its page with this script, after a helper post(func, params, extra).
    static void servePage(const std::string& script, hv::test::HeaderList headers = {}) {
        server_->route("GET", "/html/popup.html", [script, headers](const hv::test::RecordedRequest&) {
            Reply reply = Reply::text(200, page(script));
            reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            reply.headers.insert(reply.headers.end(), headers.begin(), headers.end());
            return reply;
        });
    }

    static std::string page(const std::string& script) {
        // The helper merges extra into the top level of the message: post('getSetting',
        // {settingname: 'a'}, {callback: 'f'}) sends func, params and callback side by side.
        return "<!doctype html><html><head><meta charset='utf-8'></head>"
               "<body style='margin:0;background:#2f6f8f;color:white;font:20px "
               "sans-serif'><p>Banner</p><script>"
               "function post(f, p, extra) { var m = Object.assign({func: f, params: p || {}}, extra || {});"
               " window.webkit.messageHandlers.processCommand.postMessage(JSON.stringify(m)); }\n" +
               script + "</script></body></html>";
    }

    bool waitFor(const std::function<bool()>& done, int ms = 15000) {
        return hv::test::processEventsUntil(done, ms);
    }
    // Lets the event loop run for a while (to show that nothing more happens).
    void settle(int ms) {
        hv::test::processEventsUntil([] { return false; }, ms);
    }

    static inline hv::test::TestPki* pki_ = nullptr;
    static inline HttpsTestServer* server_ = nullptr;
    static inline HttpsTestServer* other_ = nullptr;

    std::shared_ptr<UserDefaults> defaults_;
    RecordingHost host_;
    std::vector<std::unique_ptr<BannerWindow>> windows_;
    std::vector<std::string> reasons_;
    // Copied into the options by showZone, so a test must change it before showing the banner.
    std::chrono::milliseconds showBound_{15000};
    std::optional<std::string> bannerHost_;
};

}  // namespace hv::ui::test
