/*
 * Carries newline-separated JSON both ways over one socket. The notifier wakes readAvailable(),
 * which gathers bytes in buffer_ and hands each whole line to the message handler; end of stream
 * or a bad line goes through end(), which closes and then reports. send() writes straight from the
 * caller's thread, with writeMutex_ keeping lines whole and the descriptor open during a write.
 */
#include "app/banner/BannerChannel.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>

namespace hv::app {

namespace {
// A line longer than this is not a message of ours.
constexpr std::size_t kMaxLine = 4 << 20;
}  // namespace

BannerChannel::BannerChannel(int fd, QObject* parent) : QObject(parent), fd_(fd) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
}

BannerChannel::~BannerChannel() {
    onClosed_ = nullptr;
    close();
}

void BannerChannel::setHandlers(std::function<void(const nlohmann::json&)> onMessage,
                                std::function<void()> onClosed) {
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
}

bool BannerChannel::send(const nlohmann::json& message) {
    // Line breaks inside strings are escaped, so the added one is the only separator. Invalid
    // UTF-8 is replaced, where the default would throw.
    const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(writeMutex_);
    if (fd_ < 0) return false;
    std::size_t written = 0;
    while (written < line.size()) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE.
        const ssize_t n = ::send(fd_, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void BannerChannel::close() {
    // Removed before its descriptor closes, as the number may be reused at once.
    if (notifier_) {
        notifier_->setEnabled(false);
        delete notifier_;
        notifier_ = nullptr;
    }
    std::lock_guard lock(writeMutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void BannerChannel::readAvailable() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        end();
        return;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    // A handler may end the channel or its owner: stop reading when it did.
    QPointer<BannerChannel> self(this);
    // With `{"a":1}` and a newline followed by `{"b"`, the newline is at 7, start becomes 8 and
    // `{"b"` stays for the next read.
    std::size_t start = 0;
    for (auto newline = buffer_.find('\n'); newline != std::string::npos;
         newline = buffer_.find('\n', start)) {
        auto message =
            nlohmann::json::parse(buffer_.begin() + start, buffer_.begin() + newline, nullptr, false);
        start = newline + 1;
        // Parse errors give a discarded value, which is no object either.
        if (!message.is_object()) {
            end();
            return;
        }
        if (onMessage_) onMessage_(message);
        if (!self || fd_ < 0) return;
    }
    buffer_.erase(0, start);
    if (buffer_.size() > kMaxLine) end();
}

void BannerChannel::end() {
    close();
    // Emptied before the call, so it runs at most once.
    if (auto closed = std::exchange(onClosed_, nullptr)) closed();
}

}  // namespace hv::app
