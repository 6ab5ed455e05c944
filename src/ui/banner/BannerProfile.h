#pragma once

class QWebEngineProfile;

namespace hv::ui {

// The web profile every banner page loads in: its cookies live as long as the application, so a cookie set by
// one banner is sent by the next; no HTTP cache; and the script that gives pages the
// "window.webkit.messageHandlers.processCommand.postMessage" entry banner pages call. Made on first use;
// lives as long as the application object.
QWebEngineProfile& bannerProfile();

}  // namespace hv::ui
