/*
 * Links the application delegate and the connection manager in both directions. Calls from the
 * manager pass through the shell object to the delegate or the banner presenter, and one that
 * needs either of them is dropped while it is null. The end of initialisation is remembered, so a
 * delegate attached later still learns of it. Requests from the delegate go the other way: API
 * servers are wrapped as connection servers, and the core's errors are turned into the failure
 * types that the delegate's completions take.
 */
#include "shell/ManagerConnection.h"

#include "connection/LocationServer.h"
#include "log/Log.h"
#include "shell/AppDelegate.h"
#include "shell/DesktopApplicationLauncher.h"

namespace hv::app {

namespace {

// The manager gets a callable even when the caller passed an empty completion. Success arrives as
// no error and is passed on as nullopt; a failure carries both the error and its description.
connection::ConnectCompletion managerCompletion(ConnectionControl::ConnectCompletion completion) {
    return [completion = std::move(completion)](std::optional<vpncore::ConnectionError> error) {
        if (!completion) return;
        if (!error) return completion(std::nullopt);
        completion(ConnectFailure{*error, error->description()});
    };
}

}  // namespace

void AppConnectionShell::attach(AppDelegate* delegate, std::shared_ptr<BannerPresenter> banners) {
    delegate_ = delegate;
    banners_ = std::move(banners);
    // Initialisation may have ended before there was a delegate; the activity is then removed
    // here, because vpnManagerDidFinishInitializing had nobody to tell.
    if (delegate_ && initialized_) delegate_->removeActivity(AppActivity::initializingVpnManager);
}

void AppConnectionShell::setStatusIconState(connection::StatusIconState state) {
    if (delegate_) delegate_->setStatusIconState(state);
}

void AppConnectionShell::openClient() {
    if (delegate_ && delegate_->appStatusbar()) delegate_->appStatusbar()->openClient();
}

void AppConnectionShell::setHasConnectionIssue(bool hasIssue) {
    if (delegate_) delegate_->setHasConnectionIssue(hasIssue);
}

void AppConnectionShell::vpnManagerDidFinishInitializing() {
    // Set even without a delegate, since attach and didFinishInitializing read it later.
    initialized_ = true;
    if (delegate_ && delegate_->currentActivities().count(AppActivity::initializingVpnManager))
        delegate_->removeActivity(AppActivity::initializingVpnManager);
}

void AppConnectionShell::showBanner(connection::BannerZone zone, std::int64_t zoneId) {
    if (!banners_) return;
    const auto moment = zone == connection::BannerZone::afterConnect ? BannerZones::Zone::afterConnect
                                                                     : BannerZones::Zone::afterDisconnect;
    banners_->show({moment, zoneId}, nullptr);
}

void AppConnectionShell::closeBanner(connection::BannerZone zone) {
    if (!banners_) return;
    banners_->close(zone == connection::BannerZone::afterConnect ? BannerZones::Zone::afterConnect
                                                                 : BannerZones::Zone::afterDisconnect);
}

void AppConnectionShell::launchApplication(const std::string& bundleIdentifier) {
    DesktopApplicationLauncher::launch(bundleIdentifier);
}

void ManagerConnection::connect(const std::vector<std::shared_ptr<api::Server>>& servers,
                                std::shared_ptr<LocationProtocol> location, ConnectionInitiator initiator,
                                ConnectCompletion completion) {
    std::vector<std::shared_ptr<connection::LocationServer>> candidates;
    candidates.reserve(servers.size());
    for (const auto& server : servers)
        candidates.push_back(std::make_shared<connection::LocationServer>(server));
    manager_.connect(std::move(candidates), std::move(location), initiator,
                     managerCompletion(std::move(completion)));
}

// The location is not passed on: this overload gives the manager one server and the initiator.
void ManagerConnection::connect(std::shared_ptr<api::Server> server, std::shared_ptr<LocationProtocol>,
                                ConnectionInitiator initiator, ConnectCompletion completion) {
    manager_.connect(std::make_shared<connection::LocationServer>(std::move(server)), initiator,
                     managerCompletion(std::move(completion)));
}

void ManagerConnection::disconnect(DisconnectCompletion completion) {
    manager_.disconnect([completion = std::move(completion)](std::optional<vpncore::ConnectionError> error) {
        if (!completion) return;
        completion(error ? std::optional<std::string>(error->description()) : std::nullopt);
    });
}

void ManagerConnection::whenInitialized(std::function<void()> done) {
    // Runs done synchronously or drops it. Nothing is stored, so a caller must not wait for a
    // later call.
    if (shell_.didFinishInitializing() && done) done();
}

}  // namespace hv::app
