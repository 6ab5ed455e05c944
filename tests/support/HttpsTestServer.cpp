/*
 * Runs a small HTTP/1.1 server on an IPv4 address for tests, over TLS when a context was loaded,
 * and records what clients send. One thread accepts; each connection gets a thread that reads a
 * request into a buffer, records it, picks a handler and writes the reply, looping while the
 * connection is kept alive. A single mutex guards routes, recorded requests, the connection list
 * and the stop flag, and one condition variable signals both new requests and stopping. Handlers
 * run outside that mutex. Shutdown goes in order: flag, acceptor, then connections, whose sockets
 * and TLS objects are released after their threads are joined.
 */
#include "support/HttpsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hv::test {

namespace {

// Bounds the request head and also each chunk-size or trailer line. It is tested before a further
// read, so the buffer can exceed it by up to one 16384-byte read.
constexpr size_t kMaxHead = 256 * 1024;

// The size test comes first because std::equal takes no end for b. The casts keep bytes above 127
// from reaching tolower as negative values, which is undefined.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs at both ends: " a b\t" has first 1 and last 3, so three characters, "a
// b", remain. Text of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Handlers may use any status; an unlisted one still gets a phrase, so the status line keeps its
// three parts.
const char* reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// Returns a copy of the first match, so a repeated header yields its earliest value. Serves both
// request headers and reply headers.
std::optional<std::string> find(const HeaderList& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace

// Without a '?' the find gives npos and substr returns the whole target; "/a?b=1" gives "/a" here
// and "b=1" from query().
std::string RecordedRequest::path() const {
    return target.substr(0, target.find('?'));
}

std::string RecordedRequest::query() const {
    const size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    return find(headers, name);
}

Reply Reply::text(int status, std::string body) {
    return Reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body), {}, false};
}

Reply Reply::json(int status, std::string body) {
    return Reply{status, {{"Content-Type", "application/json"}}, std::move(body), {}, false};
}

// The status 0 never reaches the wire, because serve() acts on the drop flag before it builds a
// status line.
Reply Reply::dropped(std::chrono::milliseconds after) {
    return Reply{0, {}, {}, after, true};
}

// State of one accepted socket. A null ssl means plain HTTP. The buffer belongs to the serving
// thread alone, while done is atomic because the acceptor polls it from another thread.
struct HttpsTestServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::thread thread;
    std::atomic<bool> done{false};
    std::string buffer;  // bytes read but not yet used

    // Appends one read of at most 16384 bytes. End of stream and errors both return false, which
    // makes the callers give up on the connection.
    bool fill() {
        char chunk[16384];
        const int n =
            ssl ? SSL_read(ssl, chunk, sizeof chunk) : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // Takes everything up to and including `delimiter`.
    bool readThrough(const std::string& delimiter, std::string& out, size_t limit) {
        // Bytes after the delimiter stay in the buffer, so the start of a body or of a following
        // request read along with it is not lost.
        size_t scanned = 0;
        for (;;) {
            const size_t at = buffer.find(delimiter, scanned);
            if (at != std::string::npos) {
                out = buffer.substr(0, at + delimiter.size());
                buffer.erase(0, at + delimiter.size());
                return true;
            }
            if (buffer.size() > limit) return false;
            // Resumes the search where a delimiter split between two reads could begin: with 10
            // bytes buffered and a 4-byte delimiter it restarts at 7, looking again at the last 3
            // bytes.
            scanned = buffer.size() >= delimiter.size() ? buffer.size() - delimiter.size() + 1 : 0;
            if (!fill()) return false;
        }
    }
    bool readExactly(size_t n, std::string& out) {
        while (buffer.size() < n) {
            if (!fill()) return false;
        }
        // Appends rather than replaces, unlike readThrough; the chunked body in serve() is joined
        // this way, one call per chunk.
        out.append(buffer, 0, n);
        buffer.erase(0, n);
        return true;
    }
    bool write(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            // A call may take only part of the data, so the loop continues from the count already
            // sent.
            const int n =
                ssl ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                    : static_cast<int>(::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL));
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
};

HttpsTestServer::HttpsTestServer(const CertFiles& leaf, const std::string& host, uint16_t port) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, leaf.chain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, leaf.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The reason is fetched from OpenSSL's error queue for the exception; SSL_CTX_free accepts
        // the null context of a failed SSL_CTX_new.
        char reason[256] = "";
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        SSL_CTX_free(context);
        throw std::runtime_error(std::string("HttpsTestServer: cannot load ") + leaf.chain.string() + ": " +
                                 reason);
    }
    // Must be set before listen(), which starts the acceptor: the serving threads read tls_
    // without a lock to choose between TLS and plain HTTP.
    tls_ = context;
    listen(host, port);
}

HttpsTestServer::HttpsTestServer(const std::string& host, uint16_t port) {
    listen(host, port);
}

// stop() joins all threads first, since a serving thread may still create its SSL object from this
// context. For plain HTTP the pointer is null and the free does nothing.
HttpsTestServer::~HttpsTestServer() {
    stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void HttpsTestServer::listen(const std::string& host, uint16_t port) {
    // A client that hangs up must not kill the test program while an answer is written.
    ::signal(SIGPIPE, SIG_IGN);
    host_ = host;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton takes dotted numbers only, so a name such as "localhost" throws here.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("HttpsTestServer: not an IPv4 address: " + host);
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a fixed port be bound again while connections of an earlier server on it
    // are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        // Copied before close(), which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        throw std::runtime_error("HttpsTestServer: cannot listen on " + host + ":" + std::to_string(port) +
                                 ": " + reason);
    }
    // With port 0 the kernel picks a free port at bind; asking for the bound address is how port()
    // and url() learn the real number.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the accept loop uses listenFd_ without a lock and must find the socket
    // ready.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

std::string HttpsTestServer::url(const std::string& target) const {
    return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + target;
}

// Replacing keeps the old position, and answer() takes the first match. So "*" on "/a" registered
// before "GET" on "/a" goes on answering GET requests.
void HttpsTestServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    for (auto& existing : routes_) {
        if (existing.method == method && existing.path == path) {
            existing.handler = std::move(handler);
            return;
        }
    }
    routes_.push_back(Route{method, path, std::move(handler)});
}

void HttpsTestServer::route(const std::string& method, const std::string& path, Reply reply) {
    route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void HttpsTestServer::setDefault(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts the requests now in the list, so after clearRequests() the count starts again from zero.
// Returns false if the timeout passes with fewer than n.
bool HttpsTestServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Leaves connectionCount_ alone, so connections() still counts from construction.
void HttpsTestServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

size_t HttpsTestServer::connections() const {
    std::lock_guard lock(mutex_);
    return connectionCount_;
}

void HttpsTestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Makes a second call return at once, as happens when a test calls stop() and the
        // destructor follows.
        if (stopping_) return;
        stopping_ = true;
    }
    // Wakes threads waiting out a reply delay, which would otherwise hold up the joins below.
    changed_.notify_all();
    // Shutting the listening socket down makes a blocked accept4 return. The descriptor is closed
    // only after the join, so its number cannot be reused while the acceptor still uses it.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    // The list is moved out so the joins run without the mutex; serving threads need it to record
    // a request or look up a route and would deadlock otherwise. No connection can be added now,
    // as the acceptor has ended.
    std::list<std::unique_ptr<Connection>> remaining;
    {
        std::lock_guard lock(mutex_);
        remaining.swap(connections_);
    }
    for (auto& connection : remaining) {
        ::shutdown(connection->fd, SHUT_RDWR);
        connection->thread.join();
        SSL_free(connection->ssl);
        ::close(connection->fd);
    }
}

void HttpsTestServer::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        // Checked before the accept result, because stop() itself makes accept4 fail; a client
        // that got in at that moment is closed unserved.
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            // These errors do not end the loop; others do, while connections already started carry
            // on.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
            return;
        }
        // Finished connections are released here so that a long test does not pile up threads.
        for (auto it = connections_.begin(); it != connections_.end();) {
            // done is the last thing a serving thread sets, after its final use of the mutex, so
            // joining it with the mutex held cannot deadlock.
            if ((*it)->done) {
                (*it)->thread.join();
                SSL_free((*it)->ssl);
                ::close((*it)->fd);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        // Answers go out as several small writes (TLS records, head and body): without this each one
        // after the first waits for the client's delayed acknowledgement.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // Counted before the TLS handshake, which happens later in serve().
        ++connectionCount_;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // The list holds pointers, so this reference stays valid for the thread while other
        // entries come and go.
        Connection& started = *connection;
        connections_.push_back(std::move(connection));
        started.thread = std::thread([this, &started] {
            serve(started);
            started.done = true;
        });
    }
}

// Returns true when the whole delay has passed and false as soon as the server is stopping.
bool HttpsTestServer::sleepUnlessStopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, delay, [&] { return stopping_; });
}

Reply HttpsTestServer::answer(const RecordedRequest& request) {
    // The handler is copied under the lock and called after it is released, so a handler may
    // itself call route() or requests(), and a slow one does not hold up other connections.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const std::string path = request.path();
        for (const auto& route : routes_) {
            if (route.path == path && (route.method == "*" || route.method == request.method)) {
                handler = route.handler;
                break;
            }
        }
        if (!handler) handler = fallback_;
    }
    if (!handler) return Reply{404, {}, {}, {}, false};
    // An exception leaving a thread's function would terminate the test program; a std::exception
    // becomes a 500 whose body carries its text.
    try {
        return handler(request);
    } catch (const std::exception& error) {
        return Reply::text(500, std::string("test handler threw: ") + error.what());
    }
}

// Handles requests one after another until the client leaves, a request cannot be read, or the
// connection is not kept alive. Returning releases nothing: the socket and SSL object are freed by
// acceptLoop() or stop() after the join.
void HttpsTestServer::serve(Connection& connection) {
    if (tls_) {
        connection.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        SSL_set_fd(connection.ssl, connection.fd);
        if (SSL_accept(connection.ssl) != 1) return;
    }
    for (;;) {
        RecordedRequest request;
        request.tls = tls_ != nullptr;
        if (!connection.readThrough("\r\n\r\n", request.head, kMaxHead)) return;
        // Every remaining line then ends in CRLF, so the search in the header loop always
        // succeeds. "GET / HTTP/1.1" without headers leaves 16 bytes, and the loop, starting at
        // 16, does not run.
        request.head.resize(request.head.size() - 2);  // keep the last header line's CRLF only

        size_t lineEnd = request.head.find("\r\n");
        const std::string requestLine = request.head.substr(0, lineEnd);
        // The target is what lies between the first and last space, so "GET /a b HTTP/1.1" keeps
        // "/a b". A line with fewer than two spaces ends the connection.
        const size_t firstSpace = requestLine.find(' ');
        const size_t lastSpace = requestLine.rfind(' ');
        if (firstSpace == std::string::npos || lastSpace == firstSpace) return;
        request.method = requestLine.substr(0, firstSpace);
        request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        request.version = requestLine.substr(lastSpace + 1);
        for (size_t start = lineEnd + 2; start < request.head.size(); start = lineEnd + 2) {
            lineEnd = request.head.find("\r\n", start);
            const std::string line = request.head.substr(start, lineEnd - start);
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
        }

        // Such a client may hold its body back until it sees this interim answer, so it goes out
        // before any body is read.
        if (equalsIgnoringCase(request.header("Expect").value_or(""), "100-continue")) {
            if (!connection.write("HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
        const std::string encoding = request.header("Transfer-Encoding").value_or("");
        if (encoding.find("chunked") != std::string::npos) {
            for (;;) {
                std::string sizeLine;
                if (!connection.readThrough("\r\n", sizeLine, kMaxHead)) return;
                // Sizes are hexadecimal and parsing stops at the first other character: "1a;x=y"
                // gives 26. Size 0 marks the last chunk, after which trailer lines are read and
                // discarded up to the empty one.
                const size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
                if (size == 0) {
                    std::string trailer;
                    do {
                        if (!connection.readThrough("\r\n", trailer, kMaxHead)) return;
                    } while (trailer != "\r\n");
                    break;
                }
                // The CRLF after each chunk's data is read into a string of its own to keep it out
                // of the body.
                std::string crlf;
                if (!connection.readExactly(size, request.body) || !connection.readExactly(2, crlf)) return;
            }
        } else if (const auto length = request.header("Content-Length")) {
            if (!connection.readExactly(std::strtoull(length->c_str(), nullptr, 10), request.body)) return;
        }

        {
            // Recorded once the body is complete but before the answer, so waitForRequests() can
            // return while the client is still waiting for its reply.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();

        const Reply reply = answer(request);
        if (reply.delay.count() > 0 && !sleepUnlessStopping(reply.delay)) return;
        // Only shut down here; the descriptor stays open until this thread is joined, because
        // stop() may still use its number.
        if (reply.drop) {
            ::shutdown(connection.fd, SHUT_RDWR);
            return;
        }
        // Either side can end the connection with "Connection: close", and a request of another
        // version than HTTP/1.1 always does.
        bool keepAlive = request.version == "HTTP/1.1" &&
                         !equalsIgnoringCase(request.header("Connection").value_or(""), "close");
        const auto replyConnection = find(reply.headers, "Connection");
        if (replyConnection && equalsIgnoringCase(*replyConnection, "close")) keepAlive = false;
        const bool noBody = request.method == "HEAD" || reply.status == 204 || reply.status == 304;

        std::string out =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        // A HEAD reply still states the size its body would have: "hello" gives Content-Length 5
        // and no body bytes. A reply with its own Transfer-Encoding must carry an already encoded
        // body, which is sent as is.
        if (!find(reply.headers, "Content-Length") && !find(reply.headers, "Transfer-Encoding") &&
            reply.status != 204 && reply.status != 304) {
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        }
        // Added only when the reply has no Connection header, so the client never gets two.
        if (!keepAlive && !replyConnection) out += "Connection: close\r\n";
        out += "\r\n";
        if (!noBody) out += reply.body;
        if (!connection.write(out) || !keepAlive) {
            // Sends TLS close_notify, by which a client can tell a finished stream from a cut one.
            if (connection.ssl) SSL_shutdown(connection.ssl);
            return;
        }
    }
}

}  // namespace hv::test
