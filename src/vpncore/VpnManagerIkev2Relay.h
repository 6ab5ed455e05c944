#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "ipc/HelperConnection.h"
#include "ipc/Message.h"
#include "platform/systemvpn/IpsecDaemon.h"

namespace hv::vpncore {

// The IPsec daemon as the IKEv2 manager reaches it without root: every call goes to the helper, which
// checks it and drives charon. Calls block their thread until the helper answers (or a time-out passes);
// up/down changes come back as the helper's reports, handed to tunnelDidChange() by the exported object.
class Ikev2RelayDaemon final : public IpsecDaemon {
  public:
    // The connection to the helper, or why there is none.
    using ConnectionProvider =
        std::function<std::variant<std::shared_ptr<ipc::HelperConnection>, std::string>()>;

    explicit Ikev2RelayDaemon(ConnectionProvider provider, Duration replyTimeout = std::chrono::seconds(15));

    std::optional<std::string> probe() override;
    std::optional<std::string> load(const Ikev2Tunnel& tunnel) override;
    std::optional<std::string> initiate(const std::string& name, Duration timeout) override;
    std::optional<std::string> terminate(const std::string& name, Duration timeout) override;
    bool isEstablished(const std::string& name) override;
    std::optional<std::string> watch(EventHandler handler) override;
    void stopWatching() override;

    // A report of the helper: the tunnel came up or went down. Any thread.
    void tunnelDidChange(const std::string& name, bool up);

  private:
    // The reply's value, or the failure's text.
    std::variant<ipc::Argument, std::string> call(std::string_view selector,
                                                  std::vector<ipc::Argument> arguments, Duration timeout);
    std::optional<std::string> errorCall(std::string_view selector, std::vector<ipc::Argument> arguments,
                                         Duration timeout);

    const ConnectionProvider provider_;
    const Duration replyTimeout_;
    std::mutex mutex_;
    EventHandler handler_;
};

}  // namespace hv::vpncore
