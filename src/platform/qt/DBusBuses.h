#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

namespace hv {

// The D-Bus connections the application's services share (logind, NetworkManager, notifications): the system
// and session buses, or, for tests, buses at given addresses (private bus daemons). Use from the GUI thread.
class DBusBuses {
  public:
    static QDBusConnection system();
    static QDBusConnection session();
    // Later system()/session() calls connect to these addresses instead of the machine's buses; none goes
    // back.
    static void useSystemBusAddress(std::optional<QString> address);
    static void useSessionBusAddress(std::optional<QString> address);
};

}  // namespace hv
