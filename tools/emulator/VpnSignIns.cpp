/*
 * Rewrites the sign-in file from text built in memory, and reports success only when every byte
 * was written and the close succeeded.
 */
#include "emulator/VpnSignIns.h"

#include <fcntl.h>
#include <unistd.h>

namespace hv::emulator {

bool VpnSignIns::publish(const std::vector<std::pair<std::string, std::string>>& signIns) const {
    if (path_.empty()) return true;
    std::string text;
    for (const auto& [user, secret] : signIns) text += user + " " + secret + "\n";
    text += "end\n";
    // Secrets: readable by the owner only when the file is new.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    // A write may take fewer bytes than offered, so the rest is offered again.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // Closing comes first, so the descriptor is released even after a short write.
    return ::close(fd) == 0 && written == text.size();
}

}  // namespace hv::emulator
