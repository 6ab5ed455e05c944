// Banner page messages are outside input: any bytes must decode to a call or to nothing, without a crash, and
// every answer script must keep the value inside its literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/BannerScriptCall.h"

namespace {

class NullDelegate : public hv::JSCallDelegate {
  public:
    void setTitle(const std::string&) override {}
    void canClose(bool) override {}
    void forcePopup(bool) override {}
    void setSize(std::int64_t, std::int64_t) override {}
    void getSetting(const std::string& setting, const std::string& callback) override {
        check(hv::settingAnswerScript(callback, setting));
    }
    void setSetting(const std::string&, const std::string&) override {}
    void showPopup(const std::string&) override {}
    void closePopup(hv::BannerCloseReason) override {}
    void openMyAccount() override {}
    void goLoginScreen() override {}
    void openUrl(const std::string&, bool) override {}
    void setWindowPosition(const hv::BannerPosition&) override {}
    void disconnect() override {}

    // No raw line terminator may end the literal early.
    static void check(const std::optional<std::string>& script) {
        if (!script) return;
        const std::string_view text = *script;
        if (text.find('\n') != text.npos || text.find('\r') != text.npos ||
            text.find("\xE2\x80\xA8") != text.npos || text.find("\xE2\x80\xA9") != text.npos)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    NullDelegate delegate;
    if (const auto call = hv::JavascriptCallFactory::factory(text)) call->execute(delegate);
    (void)hv::BannerPosition::fromText(text);
    NullDelegate::check(hv::settingAnswerScript("cb", text));
    return 0;
}
