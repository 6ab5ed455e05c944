#pragma once

// The popover's flow on the machine of the run (support/PeerMachine.h). A program using it runs its tests
// through runWithPeerMachine().
#include <filesystem>
#include <fstream>

#include "api/model/Caches.h"
#include "foundation/CacheLocationResolver.h"
#include "support/BackgroundProcess.h"
#include "support/Netns.h"
#include "support/PeerMachine.h"
#include "support/RunCommand.h"
#include "support/qt/Screenshot.h"
#include "ui/account/AccountScreens.h"
#include "ui/main/MainFixture.h"

namespace hv::ui::test {

namespace fs = std::filesystem;

using hv::test::PeerMachine;

inline MainFixture::Options peerOptions() {
    MainFixture::Options options;
    options.serverDnsName = "localhost";  // where the key registration answers
    options.serverIp = PeerMachine::current()->serverAddress();
    options.extraTrust = PeerMachine::current()->peerDir() / "addkey.pem";
    options.helperSocket = PeerMachine::current()->peerDir().parent_path() / "helper.sock";
    options.helperBundle = fs::path(HV_HELPER_EXE).parent_path();
    return options;
}

// The popover's fixture on that machine: the helper as the system runs it, WireGuard as the protocol.
class PeerFlowFixture : public MainFixture {
  protected:
    static void SetUpTestSuite() {
        if (PeerMachine::current()->whyNot()) {
            reason = *PeerMachine::current()->whyNot();
            return;
        }
        QString whyNot;
        available = hv::test::XvfbDisplay::start(&whyNot);
        reason = whyNot.toStdString();
    }

    PeerFlowFixture() : MainFixture(available ? peerOptions() : Options{}) {}

    void SetUp() override {
        if (!available) GTEST_SKIP() << reason;
        // The helper as the system runs it, accepting this program as its client; its WireGuard control
        // sockets stay in a folder of its own.
        const fs::path socket = peerOptions().helperSocket;
        std::ofstream(dir_ / "resolv.conf") << "nameserver 192.0.2.53\n";
        hv::test::SpawnOptions spawn;
        spawn.tmpfsDirs = {"/var/run/wireguard"};
        helper_ = std::make_unique<hv::test::BackgroundProcess>(
            std::vector<std::string>{HV_HELPER_EXE, "--socket", socket.string(), "--client",
                                     fs::read_symlink("/proc/self/exe").string(), "--state",
                                     (dir_ / "helper-state.json").string(), "--resolv-conf",
                                     (dir_ / "resolv.conf").string()},
            spawn);
        ASSERT_TRUE(runUntil([&] { return fs::exists(socket) || !helper_->running(); }));
        ASSERT_TRUE(fs::exists(socket)) << helper_->output();
        defaults_->set("selectedProtocol", "wireguard");
        registerAccountScreens(ScreenFactory::shared());
        // The panel finds the connected server where the application delegate cached it.
        sharedLocations_ = std::make_unique<CacheLocationResolver>(
            api::Caches::shared(),
            [this]() -> const DedicatedIPList& { return settings_->dedicatedIPs().dedicatedIPs(); });
        settings_->setLocationResolver(sharedLocations_.get());
        context_.locations = sharedLocations_.get();
    }
    void TearDown() override {
        // The application's side goes first, as when it quits; then the helper.
        delegate_.reset();
        manager_.reset();
        helperTool_.reset();
        if (helper_) helper_->stop();
        fs::remove(peerOptions().helperSocket);
    }

    static inline bool available = false;
    static inline std::string reason;
    std::unique_ptr<hv::test::BackgroundProcess> helper_;
    std::unique_ptr<CacheLocationResolver> sharedLocations_;
};

// main() of a program whose tests run on the peer machine.
inline int runWithPeerMachine(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PeerMachine machine;
    PeerMachine::current() = &machine;
    return RUN_ALL_TESTS();
}

}  // namespace hv::ui::test
