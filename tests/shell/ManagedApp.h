/*
 * Builds an application delegate on top of a real connection manager, whose core and probe are
 * scripted, so tests can drive connection states from below and watch the shell react. The manager
 * talks to the application through shell_, and the application reaches the manager through a
 * ManagerConnection. A test calls makeManagedApp() once the fixture's settings and API exist, then
 * reports statuses through core_.
 */
#pragma once

#include <memory>

#include "connection/ConnectionManager.h"
#include "shell/AppFixture.h"
#include "shell/ManagerConnection.h"
#include "shell/ScriptedConnection.h"

namespace hv::app::test {

// Adds to an application fixture the real connection manager between the shell and a scripted VPN core.
template <class Fixture>
class WithManagedApp : public Fixture {
  protected:
    // Made anew on each call, as a restart of the application makes it.
    void makeManagedApp() {
        // The application goes first because its connection refers to the manager by reference.
        this->app_.reset();
        manager_.reset();
        auto core = std::make_unique<ScriptedCore>();
        // Kept before ownership moves into the manager; the pointer is valid only as long as that
        // manager lives.
        core_ = core.get();
        connection::ConnectionManager::Dependencies deps;
        deps.core = std::move(core);
        deps.shell = &shell_;
        deps.settings = this->settings_.get();
        deps.center = &this->center_;
        deps.oauthToken = [this] { return this->api_->oauthToken(); };
        deps.makeProbe = [](api::APIProtocol protocol) -> std::shared_ptr<connection::VpnProtocolPing> {
            return std::shared_ptr<AnsweringPing>(new AnsweringPing(protocol));
        };
        deps.reportConnectionError = [](const vpncore::ConnectionError&) {};
        manager_ = std::make_unique<connection::ConnectionManager>(AppDelegate::tokenKeychainService,
                                                                   std::move(deps));
        auto env = this->environment();
        env.connection = std::make_shared<ManagerConnection>(*manager_, shell_);
        this->app_ = std::make_unique<AppDelegate>(env);
        // Comes last, as the shell needs the finished application.
        shell_.attach(this->app_.get(), this->banners_);
    }
    void TearDown() override {
        this->app_.reset();
        manager_.reset();
        Fixture::TearDown();
    }

    AppConnectionShell shell_;
    ScriptedCore* core_ = nullptr;
    std::unique_ptr<connection::ConnectionManager> manager_;
};

}  // namespace hv::app::test
