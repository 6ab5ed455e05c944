#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpSession.h"
#include "shell/AppPorts.h"

namespace hv {
class Settings;
}

namespace hv::app {

// One release of an update feed.
struct UpdateItem {
    std::string version;       // the build number ("sparkle:version")
    std::string shortVersion;  // "sparkle:shortVersionString"
    std::string title;
    std::string downloadUrl;  // the enclosure's address; offered to the user, never downloaded or run here
};

// Software updates from the channel's update feed (an RSS "appcast"), read over HTTPS in the background at
// start-up and on request. It only tells: installing goes through the system's package manager, so no
// downloaded code is ever run by the application.
class AppcastUpdater : public SoftwareUpdater {
  public:
    enum class Outcome { upToDate, updateAvailable, failed };
    using Listener =
        std::function<void(Outcome outcome, const std::optional<UpdateItem>& item, bool interactive)>;

    // `currentBuild` none: the bundle's build number.
    explicit AppcastUpdater(std::shared_ptr<HttpSession> session = nullptr,
                            std::optional<std::string> currentBuild = std::nullopt);

    void setListener(Listener listener) { listener_ = std::move(listener); }
    void setFeedUrl(const std::optional<std::string>& url) override { feedUrl_ = url; }
    // Asked for the feed's address at every check (the channel may change while the application runs); it
    // takes the place of the address set above.
    void setFeedUrlProvider(std::function<std::optional<std::string>()> provider) {
        feedUrlProvider_ = std::move(provider);
    }
    // Reads the feed of the stored channel configuration at every check: the General page's beta box and the
    // Debug page's feed choice apply to the next check.
    void followChannel(const Settings& settings);
    void setAutomaticallyChecksForUpdates(bool enabled) override { automatic_ = enabled; }
    bool automaticallyChecksForUpdates() const { return automatic_; }
    // Only while automatic checks are on.
    void checkForUpdatesInBackground() override;
    void checkForUpdates() override;

    // The feed's items; none when the text is not a feed.
    static std::optional<std::vector<UpdateItem>> parseFeed(const std::string& xml);
    // Dotted build numbers compared part by part as numbers ("10" > "9", "1.10" > "1.9").
    static bool isNewer(const std::string& candidate, const std::string& current);

  private:
    void check(bool interactive);

    std::shared_ptr<HttpSession> session_;
    std::string currentBuild_;
    std::optional<std::string> feedUrl_;
    std::function<std::optional<std::string>()> feedUrlProvider_;
    bool automatic_ = true;
    Listener listener_;
};

}  // namespace hv::app
