/*
 * Serves HTTPS by running the TLS handshake on each accepted socket and feeding httplib the
 * decrypted bytes through TlsStream, which keeps a copy of what it hands out. While a connection
 * is served, the thread-local tStream points to its stream, so a handler on that thread can call
 * captureCurrentRequest to turn the copied bytes into a RecordedRequest. The copy is emptied after
 * each request, so that the next one on a kept-alive connection starts with its own first byte.
 */
#include "emulator/RecordingHttpsServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace hv::emulator {
namespace {

// The decrypted byte stream of one connection, as httplib reads it, with a copy of what was handed out since
// the current request began.
class TlsStream final : public httplib::Stream {
  public:
    TlsStream(SSL* ssl, int sock) : ssl_(ssl), sock_(sock) {}

    // Decrypted bytes may already wait in buffer_ or inside OpenSSL, where poll() on the socket
    // cannot see them, so both are checked before waiting up to five seconds.
    bool is_readable() const override {
        return !buffer_.empty() || SSL_pending(ssl_) > 0 || waitReadable(5000);
    }
    bool is_writable() const override { return true; }

    // Hands out at most what is buffered, so a short read is normal. The same bytes go into
    // consumed_, from which captureCurrentRequest rebuilds the request.
    ssize_t read(char* ptr, size_t size) override {
        if (buffer_.empty() && !fill()) return -1;
        const size_t n = std::min(size, buffer_.size());
        std::copy_n(buffer_.begin(), n, ptr);
        consumed_.append(buffer_, 0, n);
        buffer_.erase(0, n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // SSL_write reports failure as zero or a negative number; httplib gets -1 for both.
        const int n = SSL_write(ssl_, ptr, static_cast<int>(size));
        return n > 0 ? n : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
    socket_t socket() const override { return sock_; }

    bool hasBuffered() const { return !buffer_.empty() || SSL_pending(ssl_) > 0; }
    bool waitReadable(int timeoutMs) const {
        pollfd p{sock_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }
    std::string takeConsumed() { return std::exchange(consumed_, {}); }
    // Reads exactly n more bytes (the body httplib left unread); false when the connection ends first.
    bool readMore(size_t n, std::string& into) {
        while (into.size() < n) {
            char chunk[4096];
            const ssize_t got = read(chunk, std::min(sizeof chunk, n - into.size()));
            if (got <= 0) return false;
            into.append(chunk, static_cast<size_t>(got));
        }
        return true;
    }

  private:
    bool fill() {
        char chunk[16384];
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        // A closed connection, a receive timeout and a TLS error all end up here and look alike to
        // the caller.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    SSL* ssl_;
    int sock_;
    std::string buffer_;
    std::string consumed_;
};

// Set only while process_and_close_socket serves a connection on this thread; null elsewhere,
// which makes captureCurrentRequest return null.
thread_local TlsStream* tStream = nullptr;

// A missing or unparsable length counts as zero, so no further body bytes are waited for.
size_t contentLength(const RecordedRequest& request) {
    auto value = request.header("Content-Length");
    if (!value) return 0;
    try {
        return static_cast<size_t>(std::stoull(*value));
    } catch (...) {
        return 0;
    }
}

}  // namespace

RecordingHttpsServer::RecordingHttpsServer(const std::string& certificatePath, const std::string& keyPath) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(context_, certificatePath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context_);
        // A null context is what is_valid() reports as failure, and it keeps the destructor from
        // freeing the context twice.
        context_ = nullptr;
    }
    // A connection holds its pool thread until it closes, idle time included, so the pool size
    // limits how many are served at once.
    new_task_queue = [] { return new httplib::ThreadPool(64); };
    set_keep_alive_max_count(1000);
    // Headers and body leave in separate TLS records: without this the body waits for the client's
    // delayed acknowledgement of the headers.
    set_tcp_nodelay(true);
}

RecordingHttpsServer::~RecordingHttpsServer() {
    if (context_) SSL_CTX_free(context_);
}

bool RecordingHttpsServer::process_and_close_socket(socket_t sock) {
    timeval timeout{static_cast<time_t>(read_timeout_sec_), static_cast<suseconds_t>(read_timeout_usec_)};
    // SSL_accept and SSL_read block on this socket; the receive timeout keeps a silent client from
    // holding the thread forever.
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, sock);
    bool ok = false;
    if (SSL_accept(ssl) == 1) {
        TlsStream stream(ssl, sock);
        tStream = &stream;
        for (size_t left = keep_alive_max_count_; left > 0; --left) {
            // Wait for the next request in short slices so that stop() does not wait for idle connections.
            const auto idleUntil =
                std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
            bool readable = stream.hasBuffered();
            while (!readable && svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < idleUntil) {
                // Each slice lasts at most 100 ms, after which the loop looks again at the
                // listening socket and the idle deadline.
                readable = stream.waitReadable(100);
            }
            if (!readable) break;
            bool closed = false;
            // The emulator decides on compression itself (ServiceEmulator): httplib would compress every
            // answer, however small, the client offers an encoding for.
            ok = process_request(stream, left == 1, closed,
                                 [](httplib::Request& parsed) { parsed.headers.erase("Accept-Encoding"); });
            // Drops what no handler captured, so that it is not taken for the beginning of the
            // next request.
            stream.takeConsumed();
            if (!ok || closed) break;
        }
        // The stream is about to go out of scope, and the pool thread may serve another connection
        // later.
        tStream = nullptr;
        SSL_shutdown(ssl);
    }
    // SSL_set_fd does not give the socket to OpenSSL, so it still has to be closed separately
    // after this.
    SSL_free(ssl);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

const RecordedRequest* RecordingHttpsServer::captureCurrentRequest(const httplib::Request& parsed) {
    // One slot per thread lets a plain pointer be returned without locking; the next successful
    // capture on the thread overwrites it.
    static thread_local RecordedRequest slot;
    if (!tStream) return nullptr;
    // This empties the copy, so a second call for the same request finds no request line and
    // returns null.
    const std::string raw = tStream->takeConsumed();
    const size_t headEnd = raw.find("\r\n\r\n");
    auto request = parseRequestHead(headEnd == std::string::npos ? raw : raw.substr(0, headEnd + 4));
    if (!request) return nullptr;
    request->body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
    const size_t expected = contentLength(*request);
    if (request->body.size() < expected && parsed.body.empty()) {
        tStream->readMore(expected - request->body.size(), request->body);
        // The body bytes passed through read() as well and were copied to consumed_ again.
        tStream->takeConsumed();
    }
    slot = std::move(*request);
    return &slot;
}

}  // namespace hv::emulator
