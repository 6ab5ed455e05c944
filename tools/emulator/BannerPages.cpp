/*
 * Turns a GET request for the popup page into a complete HTML page for its zone. handle picks the
 * wording with zoneText, then fills the @...@ marks of one shared template through replaceAll. In
 * the browser, the page's script sends its title, size and position before it asks to be shown,
 * and a button click sends back the reason for closing. No state is kept between requests.
 */
#include "emulator/BannerPages.h"

#include <cstdlib>

namespace hv::emulator {

namespace {

struct ZoneText {
    const char* heading;
    const char* text;
};

// Zone ids of the live, beta and staging configurations, in that order for each zone.
ZoneText zoneText(long long zoneId) {
    // An id outside these groups gets the goodbye text. So does 0, which handle passes when the
    // query has no zone or one that is not a number.
    switch (zoneId) {
        case 445:
        case 437:
        case 441:
            return {"Welcome to Halvane VPN", "Your connection is one click away."};
        case 444:
        case 436:
        case 440:
            return {"Before you connect", "Continue to connect, or stay offline for now."};
        case 442:
        case 434:
        case 438:
            return {"You are protected", "Your traffic now goes through the encrypted tunnel."};
        default:
            return {"See you soon", "You are disconnected. Connect again any time from the tray."};
    }
}

// Each mark ends in its own @, so replacing @CANCEL@ leaves @CANCELRESULT@ untouched and the two
// can be filled in either order.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Halvane VPN</title>
<style>
  html, body { margin: 0; height: 100%; font-family: "DejaVu Sans", sans-serif; }
  body { background: linear-gradient(160deg, #1d2b4f, #2f6f8f); color: #fff; display: flex;
         flex-direction: column; justify-content: center; padding: 0 32px; box-sizing: border-box; }
  h1 { font-size: 24px; margin: 0 0 8px; }
  p { font-size: 14px; line-height: 1.4; margin: 0 0 24px; color: #dbe7f3; }
  .buttons { display: flex; gap: 12px; }
  button { font: inherit; font-size: 14px; border: 0; border-radius: 6px; padding: 9px 18px; cursor: pointer; }
  #ok { background: #38c172; color: #fff; }
  #cancel { background: rgba(255,255,255,0.15); color: #fff; }
</style></head>
<body>
<h1>@HEADING@</h1>
<p>@TEXT@</p>
<div class="buttons"><button id="ok">Continue</button><button id="cancel">@CANCEL@</button></div>
<script>
function post(name, params) {
  window.webkit.messageHandlers.processCommand.postMessage(JSON.stringify({func: name, params: params || {}}));
}
post("setTitle", {title: "Halvane VPN"});
post("setSize", {width: "440", height: "240"});
post("setWindowPosition", {position: "center"});
post("showPopup", {bannerName: "emulator-@ZONE@"});
document.getElementById("ok").onclick = function () { post("closePopup", {popupResult: "ok"}); };
document.getElementById("cancel").onclick = function () { post("closePopup", {popupResult: "@CANCELRESULT@"}); };
</script>
</body></html>
)";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the mark is not
    // replaced again without end. from must not be empty, since an empty string is found at every
    // position.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> BannerPages::handle(const RecordedRequest& request) {
    if (request.method != "GET" || request.path != "/html/popup.html") return std::nullopt;
    const auto zone = request.queryValue("zoneid").value_or("");
    const long long zoneId = std::atoll(zone.c_str());
    const auto text = zoneText(zoneId);
    // These are the ids of zoneText's second group and must change together with it. Zone 444 gets
    // "Not now", which closes with "timeout"; zone 442 gets "Close", which closes with "ok" just
    // as Continue does.
    const bool beforeConnect = zoneId == 444 || zoneId == 436 || zoneId == 440;
    std::string page = kPage;
    replaceAll(page, "@HEADING@", text.heading);
    replaceAll(page, "@TEXT@", text.text);
    replaceAll(page, "@ZONE@", std::to_string(zoneId));
    // Before a connect, the second button drops the connect request; elsewhere it only closes.
    replaceAll(page, "@CANCEL@", beforeConnect ? "Not now" : "Close");
    replaceAll(page, "@CANCELRESULT@", beforeConnect ? "timeout" : "ok");
    return page;
}

}  // namespace hv::emulator
