#pragma once

#include <filesystem>

class QWebEngineProfile;

namespace hv::ui {

// The web profile every banner page loads in: its cookies live as long as the application, so a cookie set by
// one banner is sent by the next; no HTTP cache; and the script that gives pages the
// "window.webkit.messageHandlers.processCommand.postMessage" entry banner pages call. Made on first use;
// lives as long as the application object.
QWebEngineProfile& bannerProfile();

// Keeps the profile's cookies (session cookies too) and local storage in `folder`, so that they carry over to
// the next process that shows a banner. Called before the first bannerProfile(); without it the profile is
// kept in memory only.
void setBannerProfileFolder(const std::filesystem::path& folder);

}  // namespace hv::ui
