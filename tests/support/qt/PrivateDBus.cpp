/*
 * Runs a bus daemon as a child process and reads its address from a pipe on its standard output;
 * the destructor ends the child and reaps it.
 */
#include "support/qt/PrivateDBus.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>

extern char** environ;

namespace hv::test {

PrivateDBus::PrivateDBus() {
    const char* daemon = "/usr/bin/dbus-daemon";
    if (access(daemon, X_OK) != 0) {
        whyNot_ = "dbus-daemon is not installed";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const char* argv[] = {daemon, "--session", "--nofork", "--print-address=1", nullptr};
    const int rc = posix_spawn(&pid_, daemon, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or the read loop below would never see the end of the pipe
    // when the daemon exits without printing an address.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // After a failed spawn the value of pid_ is unspecified; -1 keeps the destructor from
        // signalling it.
        pid_ = -1;
        whyNot_ = "dbus-daemon could not be started";
        return;
    }
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.empty()) {
        whyNot_ = "dbus-daemon did not print its address";
        return;
    }
    address_ = QString::fromStdString(line);
}

PrivateDBus::~PrivateDBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace hv::test
