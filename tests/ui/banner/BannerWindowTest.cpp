// Real banners: pages from a local HTTPS banner server in the web engine, driving their windows through the
// script bridge, on a private X server.
#include <gmock/gmock.h>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "emulator/BannerPages.h"
#include "foundation/BannerZones.h"
#include "foundation/HVConstants.h"
#include "support/LogCapture.h"
#include "ui/banner/BannerFixture.h"

namespace hv::ui::test {
namespace {

using Zone = BannerZones::Zone;
const auto kZones = HVConstants::liveBannerZones;

TEST_F(BannerFixture, SizeAndPositionWaitForShowPopupThenPlaceTheWindow) {
    // The title is posted after size and position, so seeing "ready" means that both have been
    // handled. The 400 ms delay before showPopup leaves a gap in which the window can be checked
    // while still hidden.
    servePage(
        "post('setSize', {width: '640', height: '300'});"
        "post('setWindowPosition', {position: 'rightTop'});"
        "post('setTitle', {title: 'ready'});"
        "setTimeout(function () { post('showPopup', {bannerName: 'spring'}); }, 400);");
    auto& banner = showZone(Zone::afterConnect, kZones._afterConnected);
    QWidget* window = banner.window();
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == "ready"; }));
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(waitFor([&] { return banner.isShown(); }));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(window->isVisible());
    // QRect::right() is left + width - 1, so 1 is added to get the outer edge. On an available
    // area 1920 wide starting at 0, right() is 1919 and the window's left edge is 1920 - 640 =
    // 1280.
    EXPECT_EQ(window->geometry(), QRect(available.right() + 1 - 640, available.top(), 640, 300));
    EXPECT_EQ(banner.bannerName(), "spring");
    EXPECT_TRUE(reasons_.empty());
    // While shown, the banner asks the host to stay open and names itself as the requester,
    // exactly once.
    EXPECT_EQ(host_.keptOpen, std::vector<const void*>{&banner});
}

TEST_F(BannerFixture, CancelDisconnectsEachTimeAndReportsOnce) {
    // The page sends the same close twice. Each cancel must reach the host as a disconnect, while
    // the asker hears a single reason and the host a single closing zone.
    servePage(
        "post('showPopup', {bannerName: 'b'});"
        "post('closePopup', {popupResult: 'cancel'});"
        "post('closePopup', {popupResult: 'cancel'});");
    auto& banner = showZone(Zone::beforeConnect, kZones._beforeConnect);
    // Waiting for the second disconnect ensures that both messages were handled before the single
    // reason is checked.
    ASSERT_TRUE(waitFor([&] { return host_.disconnects == 2; })) << host_.disconnects;
    EXPECT_EQ(reasons_, std::vector<std::string>{"cancel"});
    EXPECT_FALSE(banner.window()->isVisible());
    // Closing took back the keep-open request made when the banner was shown.
    EXPECT_TRUE(host_.keptOpen.empty());
    EXPECT_EQ(host_.closing, std::vector<Zone>{Zone::beforeConnect});
}

TEST_F(BannerFixture, CloseButtonReportsOk) {
    servePage("post('showPopup', {bannerName: 'b'});");
    auto& banner = showZone(Zone::beforeConnect, kZones._beforeConnect);
    ASSERT_TRUE(waitFor([&] { return banner.isShown(); }));
    banner.window()->close();  // what the window's close button does
    // Checked without waiting, because the reason is delivered inside close(). Closing this way
    // does not disconnect, unlike a cancel from the page.
    EXPECT_EQ(reasons_, std::vector<std::string>{"ok"});
    EXPECT_EQ(host_.disconnects, 0);
}

TEST_F(BannerFixture, CanCloseFalseHidesTheCloseButtonButThePageStillCloses) {
    // Parameters travel as strings, so closeable is the text 'false' and not a boolean. The 500 ms
    // delay keeps the window open long enough to look at its flags.
    servePage(
        "post('canClose', {closeable: 'false'}); post('showPopup', {bannerName: 'b'});"
        "setTimeout(function () { post('closePopup', {popupResult: 'convert'}); }, 500);");
    auto& banner = showZone(Zone::afterConnect, kZones._afterConnected);
    ASSERT_TRUE(waitFor([&] { return banner.isShown(); }));
    EXPECT_FALSE(banner.window()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    ASSERT_TRUE(waitFor([&] { return !reasons_.empty(); }));
    EXPECT_EQ(reasons_, std::vector<std::string>{"convert"});
    // A convert result also disconnects, once, just as a cancel does.
    EXPECT_EQ(host_.disconnects, 1);
}

TEST_F(BannerFixture, SilentServerTimesOutAfterAboutFiveSeconds) {
    server_->route("GET", "/html/popup.html", Reply{200, {}, "", 20000ms, true});
    // A steady clock is used so that a change of the system time cannot distort the measured span.
    const auto started = std::chrono::steady_clock::now();
    showZone(Zone::beforeConnect, kZones._beforeConnect);
    ASSERT_TRUE(waitFor([&] { return !reasons_.empty(); }, 20000));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reasons_, std::vector<std::string>{"timeout"});
    // showBound_ is still 15 s here, so an end between 4.5 s and 8 s shows that a shorter limit
    // applies while the page has not loaded.
    EXPECT_GT(elapsed, 4500ms);
    EXPECT_LT(elapsed, 8000ms);
}

TEST_F(BannerFixture, LoadedPageThatNeverAsksToBeShownTimesOutByTheBound) {
    // Set before showZone, which copies it into the window's options. It is well below the five
    // seconds or so of the load limit, so the two cannot be confused.
    showBound_ = 1500ms;
    // The title message proves nothing about visibility: without showPopup the window stays hidden
    // and the bound runs out.
    servePage("post('setTitle', {title: 'quiet'});");
    // Taken before the window is created, so the measured time includes the whole bound and can
    // only be longer than it.
    const auto started = std::chrono::steady_clock::now();
    showZone(Zone::beforeConnect, kZones._beforeConnect);
    ASSERT_TRUE(waitFor([&] { return !reasons_.empty(); }, 10000));
    EXPECT_EQ(reasons_, std::vector<std::string>{"timeout"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms) << "the page gets the whole bound";
}

TEST_F(BannerFixture, UnreachableServerAndInvalidAddressCloseWithTimeout) {
    // The first entry is a well-formed address that refuses the connection, the second cannot form
    // a valid host because of its spaces. Both must end in the same reason instead of leaving the
    // asker waiting.
    for (const char* host : {"127.0.0.1:1", "bad host name"}) {
        SCOPED_TRACE(host);
        // The window of the previous round stays in windows_ until TearDown, so its reason has to
        // be cleared for the comparison to hold.
        reasons_.clear();
        bannerHost_ = host;
        showZone(Zone::beforeConnect, kZones._beforeConnect);
        ASSERT_TRUE(waitFor([&] { return !reasons_.empty(); }, 10000));
        EXPECT_EQ(reasons_, std::vector<std::string>{"timeout"});
    }
}

TEST_F(BannerFixture, StartupBannerReportsItsZoneClosing) {
    // closePopup without a popupResult counts as ok.
    servePage("post('showPopup', {bannerName: 'hello'}); post('closePopup', {});");
    showZone(Zone::startup, kZones._startup);
    ASSERT_TRUE(waitFor([&] { return !host_.closing.empty(); }));
    EXPECT_EQ(host_.closing, std::vector<Zone>{Zone::startup});
    EXPECT_EQ(reasons_, std::vector<std::string>{"ok"});
}

TEST_F(BannerFixture, SettingsRoundTripUnchangedAndOnlyToFunctionNames) {
    // Holds the characters that would end or break a JavaScript string literal if pasted in
    // unescaped: a quote, a backslash, a line feed, a carriage return and the UTF-8 bytes of the
    // line separator U+2028.
    const std::string stored = "it's a \\ back\nslash\r\xE2\x80\xA8 done";
    BannerSettings(*defaults_).set("promo", stored);
    // The callback 'hit();app.got' is no plain function name. Were it run as script, hit() would
    // store the setting injected. The last request comes 300 ms later so that its echo overwrites
    // whatever the request for the unset name stored.
    servePage(
        "window.app = {got: function (v) { post('setSetting', {settingname: 'echo', settingvalue: v}); }};"
        "window.hit = function () { post('setSetting', {settingname: 'injected', settingvalue: 'yes'}); };"
        "post('getSetting', {settingname: 'promo'}, {callback: 'hit();app.got'});"
        "post('getSetting', {settingname: 'never'}, {callback: 'app.got'});"
        "setTimeout(function () { post('getSetting', {settingname: 'promo'}, {callback: 'app.got'}); }, "
        "300);");
    showZone(Zone::afterConnect, kZones._afterConnected);
    // The settings are read afresh from the defaults on each poll, because the page's writes go
    // through another BannerSettings object.
    ASSERT_TRUE(waitFor([&] {
        const auto settings = BannerSettings(*defaults_).settings;
        return settings.count("echo") && settings.at("echo") == stored;
    })) << BannerSettings(*defaults_).settings["echo"];
    // Meaningful only after the wait above: by then the request with the malformed callback,
    // posted first, has been handled.
    EXPECT_EQ(BannerSettings(*defaults_).settings.count("injected"), 0u);
}

// A page sizes its window within the screen and keeps a few KB of settings; what goes beyond is refused and
// logged.
TEST_F(BannerFixture, PageSizeAndSettingsStayWithinBounds) {
    hv::test::LogCapture log;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The title 'done' follows the second setSize, so the later wait on it also guarantees that
    // this size was handled.
    servePage(
        "post('setSetting', {settingname: 'small', settingvalue: 'kept'});"
        "post('setSetting', {settingname: 'huge', settingvalue: 'x'.repeat(5000)});"
        "post('setSize', {width: '100000', height: '-20'});"
        "post('showPopup', {bannerName: 'big'});"
        "setTimeout(function () { post('setSize', {width: '300', height: '999999999999'}); "
        "post('setTitle', {title: 'done'}); }, 200);");
    auto& banner = showZone(Zone::afterConnect, kZones._afterConnected);
    QWidget* window = banner.window();
    ASSERT_TRUE(waitFor([&] { return banner.isShown(); }));
    // The refused size is not ignored: a width of 100000 is cut to the available width, and a
    // height of -20 still leaves at least one pixel.
    EXPECT_EQ(window->geometry().width(), available.width()) << "no wider than the screen";
    EXPECT_GE(window->geometry().height(), 1);
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == "done"; }));
    // 999999999999 does not fit a 32-bit integer. It must end up at the screen's height and not
    // wrap round to some small or negative number, while the valid width of 300 is kept.
    EXPECT_EQ(window->geometry().size(), QSize(300, available.height())) << "no taller than the screen";
    EXPECT_TRUE(available.contains(window->geometry()));
    const auto settings = BannerSettings(*defaults_).settings;
    EXPECT_EQ(settings.count("huge"), 0u);
    EXPECT_EQ(settings.at("small"), "kept");
    EXPECT_TRUE(log.contains("Banner setting huge refused"));
    EXPECT_TRUE(log.contains("Banner size 100000 x -20 refused"));
    EXPECT_TRUE(log.contains("Banner size 300 x 999999999999 refused"));

    // The bound is on the whole: an entry may grow only while all of them stay within it.
    BannerSettings direct(*defaults_);
    // The name "small" has 5 characters, so name and value together come to exactly maximumSize
    // and are accepted. The old value "kept" is replaced and does not count as well. After that
    // there is no room for "other", until "small" shrinks again.
    EXPECT_TRUE(direct.set("small", std::string(BannerSettings::maximumSize - 5, 'y')));
    EXPECT_FALSE(direct.set("other", "more"));
    EXPECT_TRUE(direct.set("small", "short"));
    EXPECT_TRUE(direct.set("other", "more"));
}

// A banner page may embed a frame from another site; that frame must not reach the script bridge, neither
// through the channel's transport nor through the page's own bridge object.
TEST_F(BannerFixture, AFrameOfAnotherSiteCannotReachTheBridge) {
    // Qt's own client library for the channel, taken from the resources built into Qt WebChannel.
    // The frame gets it from its own server, so a failure to connect cannot be put down to a
    // missing library.
    QFile channelLibrary(":/qtwebchannel/qwebchannel.js");
    ASSERT_TRUE(channelLibrary.open(QIODevice::ReadOnly));
    const std::string library = channelLibrary.readAll().toStdString();
    other_->route("GET", "/qwebchannel.js", [library](const hv::test::RecordedRequest&) {
        Reply reply = Reply::text(200, library);
        reply.headers = {{"Content-Type", "application/javascript"}};
        return reply;
    });
    other_->route("GET", "/frame.html", [](const hv::test::RecordedRequest&) {
        // The frame tries three ways in turn: a bridge object of its own, the parent's bridge, and
        // the raw channel transport. Each attempt adds one word to seen. The list goes back
        // through window.parent.postMessage, which browsers allow between origins, whereas reading
        // other properties of a parent from another site throws.
        const std::string frame =
            R"(<!doctype html><html><body><script src="/qwebchannel.js"></script><script>
var seen = [];
var call = JSON.stringify({func: 'disconnect'});
function report() { window.parent.postMessage(seen.join(','), '*'); }
try { window.webkit.messageHandlers.processCommand.postMessage(call); seen.push('own-bridge'); }
catch (e) { seen.push('no-own-bridge'); }
try { window.parent.webkit.messageHandlers.processCommand.postMessage(call); seen.push('parent-bridge'); }
catch (e) { seen.push('no-parent-bridge'); }
if (typeof qt !== 'undefined' && qt.webChannelTransport) {
  seen.push('transport');
  new QWebChannel(qt.webChannelTransport, function (channel) {
    channel.objects.processCommand.postMessage(call);
    seen.push('posted');
    report();
  });
  setTimeout(report, 1500);
} else { seen.push('no-transport'); report(); }
</script></body></html>)";
        Reply reply = Reply::text(200, frame);
        reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        return reply;
    });
    // The embedding page turns the frame's report into a window title, the one place where the
    // test can read it.
    servePage(
        "window.addEventListener('message', function (e) { post('setTitle', {title: 'frame: ' + e.data}); "
        "});"
        "var f = document.createElement('iframe'); f.src = '" +
        other_->url("/frame.html") + "'; document.body.appendChild(f);");
    auto& banner = showZone(Zone::afterConnect, kZones._afterConnected);
    QWidget* window = banner.window();
    ASSERT_TRUE(waitFor([&] { return window->windowTitle().startsWith("frame: "); }));
    // A disconnect sent by the frame could arrive after its report, so the loop runs on before the
    // counter is checked.
    settle(1000);
    std::printf("what the frame found: %s\n", qPrintable(window->windowTitle()));
    // The frame gets neither the bridge object nor the channel's transport, and the page's own is out of its
    // reach.
    EXPECT_EQ(window->windowTitle().toStdString(), "frame: no-own-bridge,no-parent-bridge,no-transport");
    EXPECT_EQ(host_.disconnects, 0) << window->windowTitle().toStdString();
    EXPECT_TRUE(reasons_.empty());
}

TEST_F(BannerFixture, CookiesStayAndTheHttpCacheIsEmptiedBetweenBanners) {
    // max-age=3600 would allow the second banner to be served from the HTTP cache, so a second
    // request at the server shows that the cache was emptied. The cookie has the same lifetime but
    // must survive.
    servePage("post('showPopup', {bannerName: 'b'}); post('closePopup', {popupResult: 'ok'});",
              {{"Set-Cookie", "seen=1; Secure; Path=/; Max-Age=3600"}, {"Cache-Control", "max-age=3600"}});
    // A setting the page stored replaces the targeting parameter of that name in later addresses.
    BannerSettings(*defaults_).set("Country", "ZZ");
    showZone(Zone::afterDisconnect, kZones._afterDisconnect);
    ASSERT_TRUE(waitFor([&] { return reasons_.size() == 1; }));
    showZone(Zone::afterDisconnect, kZones._afterDisconnect);
    ASSERT_TRUE(waitFor([&] { return reasons_.size() == 2; }));
    std::vector<hv::test::RecordedRequest> pages;
    // The engine may ask for other paths too, such as an icon, so only requests for the banner
    // page are counted.
    for (const auto& request : server_->requests())
        if (request.path() == "/html/popup.html") pages.push_back(request);
    ASSERT_EQ(pages.size(), 2u) << "the second banner came from the cache";
    EXPECT_EQ(pages[0].query(), pages[1].query());
    EXPECT_THAT(pages[1].header("Cookie").value_or(""), ::testing::HasSubstr("seen=1"));
    const auto query = pages[0].query();
    // "&params=" is 8 characters long, so adding 8 to its position lands on the first Base64
    // character.
    const auto params =
        QByteArray::fromBase64(QByteArray::fromStdString(query.substr(query.find("&params=") + 8)));
    // showZone passed Country=DE, and the stored setting turned it into ZZ. Plan_Type has no
    // stored setting and passes through unchanged.
    EXPECT_EQ(params.toStdString(), "Country=ZZ&Plan_Type=unkown");
}

TEST_F(BannerFixture, MessagesFromAPageOfAnotherOriginDoNothing) {
    // Each message of this page would leave a trace if it were obeyed: a visible window, a
    // disconnect, an opened address or a close reason. The checks at the end look for all four.
    other_->route("GET", "/elsewhere.html", [](const hv::test::RecordedRequest&) {
        Reply reply = Reply::text(200, page("post('showPopup', {bannerName: 'x'}); post('disconnect');"
                                            "post('openAuthURL', {url: 'https://account.halvane.example/x'});"
                                            "post('closePopup', {popupResult: 'cancel'});"));
        reply.headers = {{"Content-Type", "text/html"}};
        return reply;
    });
    // After the load: leaving a page while it loads counts as a failed load.
    servePage("window.addEventListener('load', function () { setTimeout(function () { location.href = '" +
              other_->url("/elsewhere.html") + "'; }, 0); });");
    auto& banner = showZone(Zone::afterConnect, kZones._afterConnected);
    ASSERT_TRUE(waitFor([&] { return !other_->requests().empty(); }));
    // The request only shows that the page was fetched. The extra two seconds let its script run
    // and stay far below the 15 s bound, which would otherwise add a timeout reason.
    settle(2000);
    EXPECT_EQ(host_.disconnects, 0);
    EXPECT_TRUE(reasons_.empty());
    EXPECT_TRUE(host_.opened.empty());
    EXPECT_FALSE(banner.window()->isVisible());
}

TEST_F(BannerFixture, AccountAndAddressRequestsReachTheApplication) {
    // showPopup comes last, so once the banner is shown the messages before it have been handled.
    servePage(
        "post('openAuthURL', {url: 'https://evil.test/collect'});"
        "post('openURL', {url: 'https://shop.test/offer'});"
        "post('openMyAccount'); post('goLoginScreen');"
        "post('showPopup', {bannerName: 'b'});");
    auto& banner = showZone(Zone::afterConnect, kZones._afterConnected);
    ASSERT_TRUE(waitFor([&] { return banner.isShown(); }));
    // The window passes the address and the auth flag on as they are, even for a foreign host.
    // Whether a token may go there is decided further on, in the presenter.
    EXPECT_EQ(host_.opened,
              (std::vector<std::string>{"auth https://evil.test/collect", "https://shop.test/offer"}));
    // Two account-related messages were posted, but only one of them counts as opening the account
    // page.
    EXPECT_EQ(host_.accountPages, 1);
    EXPECT_TRUE(reasons_.empty());
}

// What a user of the run command sees: the service emulator's start-up banner over the desktop.
TEST_F(BannerFixture, ScreenshotOfTheEmulatorBannerOverTheDesktop) {
    server_->route("GET", "/html/popup.html", [](const hv::test::RecordedRequest&) {
        // The emulator has a request type of its own, so one is filled in by hand with the zone id
        // of the start-up banner.
        emulator::RecordedRequest request;
        request.method = "GET";
        request.path = "/html/popup.html";
        request.query = {{"zoneid", std::to_string(kZones._startup)}};
        // If the emulator gives no answer, the page is empty and never asks to be shown, so the
        // wait below fails.
        Reply reply = Reply::text(200, emulator::BannerPages::handle(request).value_or(""));
        reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        return reply;
    });
    auto& banner = showZone(Zone::startup, kZones._startup);
    ASSERT_TRUE(waitFor([&] { return banner.isShown(); }));
    // isShown() can be true before the engine has painted the page, so the picture is taken a
    // little later.
    settle(1500);
    // Window id 0 grabs the whole screen, which lets the test compare pixels inside and outside
    // the banner.
    const QImage desktop = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_FALSE(desktop.isNull());
    desktop.save(hv::test::screenshotPath("banner-desktop"));
    const QRect frame = banner.window()->geometry();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frame.size(), QSize(440, 240));
    EXPECT_EQ(frame.center(), available.center());
    EXPECT_EQ(banner.window()->windowTitle(), "Halvane VPN");
    // The page's own background fills the window where the page put it, not the desktop's black.
    EXPECT_NE(desktop.pixelColor(frame.center()), QColor(Qt::black));
    // Two pixels left of the window the bare desktop must show, so the banner paints nothing
    // beyond its own geometry.
    EXPECT_EQ(desktop.pixelColor(frame.left() - 2, frame.center().y()), QColor(Qt::black));
}

}  // namespace
}  // namespace hv::ui::test
