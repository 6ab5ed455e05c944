#pragma once

#include <sys/types.h>
#include <QString>

namespace hv::test {

// A private bus daemon for one test (session configuration), stopped when the object goes. address() is empty
// when dbus-daemon is missing or did not start; whyNot() says why.
class PrivateDBus {
  public:
    PrivateDBus();
    ~PrivateDBus();
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;

    const QString& address() const { return address_; }
    const QString& whyNot() const { return whyNot_; }

  private:
    pid_t pid_ = -1;
    QString address_;
    QString whyNot_;
};

}  // namespace hv::test
