#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

// How a banner ended. The first case keeps its historical spelling; its text is "unknown".
enum class BannerCloseReason { unkown, ok, cancel, timeout, convert };

// "unknown", "ok", "cancel", "timeout", "convert".
std::string_view bannerCloseReasonText(BannerCloseReason reason);
// Exact, case-sensitive match of those texts; none for any other text.
std::optional<BannerCloseReason> bannerCloseReasonFromText(std::string_view text);

// Where the banner window sits on the main screen. `custom` carries the window's lower-left corner in screen
// points, y pointing up from the screen's lower edge.
struct BannerPosition {
    enum class Kind { custom, center, leftBottom, leftTop, rightBottom, rightTop };
    Kind kind = Kind::center;
    std::int64_t x = 0;
    std::int64_t y = 0;

    bool operator==(const BannerPosition&) const = default;
    // The page's position text: "x,y" (empty pieces between commas dropped, further pieces ignored), one of
    // the four corner names in any letter case, anything else the centre.
    static BannerPosition fromText(std::string_view text);
};

// What a banner page can ask of its window.
class JSCallDelegate {
  public:
    virtual ~JSCallDelegate() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void canClose(bool closeable) = 0;
    virtual void forcePopup(bool force) = 0;
    virtual void setSize(std::int64_t width, std::int64_t height) = 0;
    virtual void getSetting(const std::string& setting, const std::string& callbackName) = 0;
    virtual void setSetting(const std::string& name, const std::string& value) = 0;
    virtual void showPopup(const std::string& bannerName) = 0;
    virtual void closePopup(BannerCloseReason result) = 0;
    virtual void openMyAccount() = 0;
    virtual void goLoginScreen() = 0;
    virtual void openUrl(const std::string& url, bool auth) = 0;
    virtual void setWindowPosition(const BannerPosition& position) = 0;
    virtual void disconnect() = 0;
};

// One decoded page message: invokes exactly one delegate operation.
class JavascriptCall {
  public:
    virtual ~JavascriptCall() = default;
    // The "func" text as sent, letter case kept.
    const std::string& name() const { return name_; }
    virtual void execute(JSCallDelegate& delegate) const = 0;

  protected:
    explicit JavascriptCall(std::string name) : name_(std::move(name)) {}

  private:
    std::string name_;
};

// Turns a page message (a JSON object with "func", "params" and, for getSetting, "callback") into its call.
class JavascriptCallFactory {
  public:
    // None for text that is not a known call; a malformed message logs its decoding error.
    static std::unique_ptr<JavascriptCall> factory(std::string_view json);
};

// True for a dotted script identifier ("cb", "window.app.onSetting"): the only callback names answered.
bool isDottedScriptIdentifier(std::string_view name);
// The value as a single-quoted script string literal that evaluates to exactly that text.
std::string singleQuotedScriptLiteral(std::string_view value);
// "callback('value')", or none when the callback name is not a dotted identifier.
std::optional<std::string> settingAnswerScript(std::string_view callbackName, std::string_view value);

}  // namespace hv
