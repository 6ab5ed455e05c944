#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestPki.h"

namespace hv::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;   // path with query, exactly as on the request line
    std::string version;  // "HTTP/1.1"
    HeaderList headers;   // in wire order, names spelled as sent, values without surrounding blanks
    std::string body;     // the body bytes (de-chunked), also for a GET
    std::string head;     // the request line and header lines as received, up to the blank line
    bool tls = false;

    std::string path() const;   // target before '?'
    std::string query() const;  // target after '?', empty when none
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

// What the server answers. Content-Length is added unless given; a HEAD answer has no body.
struct Reply {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // waited before answering (cut short when the server stops)
    bool drop = false;                   // after the delay, close the connection without an answer

    static Reply text(int status, std::string body);
    static Reply json(int status, std::string body);
    static Reply dropped(std::chrono::milliseconds after = std::chrono::milliseconds(0));
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// A local HTTP(S) server that records every request and answers from per-route handlers. It listens from
// construction until stop() or destruction; each connection is served on its own thread (keep-alive,
// chunked request bodies and "Expect: 100-continue" understood). Handlers run on those threads. Thread safe.
// Binding fails with std::runtime_error. Addresses 127.0.0.x and low ports (443 as root) both work.
class HttpsTestServer {
  public:
    // HTTPS, presenting the leaf's chain.
    explicit HttpsTestServer(const CertFiles& leaf, const std::string& host = "127.0.0.1", uint16_t port = 0);
    // Plain HTTP.
    explicit HttpsTestServer(const std::string& host = "127.0.0.1", uint16_t port = 0);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    // "https://127.0.0.2:40123" + target.
    std::string url(const std::string& target = "/") const;

    // Answers requests for exactly this path (query ignored) and method ("*" for any); a later route for the
    // same method and path replaces the earlier one.
    void route(const std::string& method, const std::string& path, Handler handler);
    void route(const std::string& method, const std::string& path, Reply reply);
    // Answers everything no route matches (initially 404 with an empty body).
    void setDefault(Handler handler);

    // A copy of the requests received so far, in order of arrival (recorded before the handler runs).
    std::vector<RecordedRequest> requests() const;
    // Waits until at least n requests have arrived.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
    void clearRequests();
    // TCP connections accepted so far, including those whose TLS handshake the client refused.
    size_t connections() const;

    void stop();

  private:
    struct Connection;
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
    };

    void listen(const std::string& host, uint16_t port);
    void acceptLoop();
    void serve(Connection& connection);
    Reply answer(const RecordedRequest& request);
    bool sleepUnlessStopping(std::chrono::milliseconds delay);

    std::string host_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    void* tls_ = nullptr;  // SSL_CTX*, kept out of this header
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<Route> routes_;
    Handler fallback_;
    std::vector<RecordedRequest> requests_;
    size_t connectionCount_ = 0;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace hv::test
