#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace hv {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// A close-on-exec pipe to or from a child process.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    // With nonBlockingRead only our reading end is non-blocking: the tool writes to a normal blocking pipe.
    bool open(bool nonBlockingRead = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return !nonBlockingRead || ::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
    }
};

}  // namespace hv
