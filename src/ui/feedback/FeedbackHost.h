#pragma once

#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "analytics/FeedbackConfiguration.h"

namespace hv::ui {

// What the feedback window needs of the application shell, installed by it. Without a host (another
// application around the window) the user stays unknown, the log section stays empty and nothing is opened.
struct FeedbackHost {
    struct SignedInUser {
        std::string username;
        std::int64_t id = 0;
    };

    // The API's cached signed-in user.
    std::function<std::optional<SignedInUser>()> signedInUser;
    // The logger's in-memory log (newest line first) and its writer (oldest line first).
    std::function<std::string()> appLog;
    std::function<void(const std::filesystem::path&)> writeLog;
    // The support web form's configuration from the experiments, when there is one.
    std::function<std::optional<analytics::FeedbackConfiguration>()> feedbackConfiguration;
    // Opens an address in the default browser.
    std::function<void(const QUrl&)> openUrl;
    // The window closed: the shell drops its reference, so the next opening builds a new window.
    std::function<void()> feedbackWindowClosed;
    // Root address of the help desk.
    std::string zendeskUrl;
};

}  // namespace hv::ui
