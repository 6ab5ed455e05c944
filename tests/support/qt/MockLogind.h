#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

#include "support/BackgroundProcess.h"
#include "support/qt/PrivateDBus.h"

namespace hv::test {

// systemd-logind as python3-dbusmock's logind template plays it, on a private bus of its own, for a test
// to announce sleep and wake with. Needs the Qt test application (qtApp()); whyNot() is not empty when
// dbus-daemon or python3-dbusmock is missing (toolsMissing()) or logind did not come up.
class MockLogind {
  public:
    MockLogind();
    ~MockLogind();
    MockLogind(const MockLogind&) = delete;
    MockLogind& operator=(const MockLogind&) = delete;

    const QString& whyNot() const { return whyNot_; }
    // A reason to skip rather than to fail.
    bool toolsMissing() const { return toolsMissing_; }
    // The connection to the private bus, for the code under test.
    QDBusConnection& connection() { return *connection_; }
    // logind's PrepareForSleep(start) signal; false when the mock did not take the call.
    bool prepareForSleep(bool start);
    // logind goes away; the bus stays.
    void stop();

  private:
    PrivateDBus bus_;
    std::unique_ptr<BackgroundProcess> logind_;
    std::unique_ptr<QDBusConnection> connection_;
    QString name_;
    QString whyNot_;
    bool toolsMissing_ = false;
};

}  // namespace hv::test
