/*
 * Writes files by way of a temporary one and reads them whole into a string. A write goes through
 * a fixed order: create, set the mode, write, sync, close, rename. A failure before the rename
 * removes the temporary file and returns the errno value of the failed step.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hv {
namespace {
std::error_code lastError() {
    return {errno, std::generic_category()};
}
}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    std::error_code ec;
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec;

    // rename() cannot cross file systems, hence the same folder. mkstemp() replaces the six X
    // characters in place.
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return lastError();
    // The error is captured as an argument before close() and unlink() run, since either may
    // change errno.
    auto fail = [&](std::error_code error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return error;
    };
    if (::fchmod(fd, mode) != 0) return fail(lastError());
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(lastError());
        }
        // A write may be partial: if 4 of 10 bytes go out, the next call starts at offset 4 with 6
        // left.
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(lastError());
    // fail() is not used from here on because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const auto error = lastError();
        ::unlink(temp.c_str());
        return error;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const auto error = lastError();
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

std::error_code readFile(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {errno ? errno : ENOENT, std::generic_category()};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return {EIO, std::generic_category()};
    out = std::move(buffer).str();
    return {};
}

}  // namespace hv
