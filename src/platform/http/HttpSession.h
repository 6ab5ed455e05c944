#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/ServerTrust.h"

namespace hv {

struct HttpSessionConfiguration {
    // Longest wait for the connection and between two pieces of data.
    Duration requestTimeout = std::chrono::seconds(5);
    // Longest time for the whole exchange of one request.
    Duration resourceTimeout = std::chrono::seconds(5);
    // PEM bundle of trusted roots for the default evaluation; empty means the system bundle.
    std::string caBundlePath;
    // Empty: the default evaluation for every host.
    ServerTrustPolicy serverTrust;
    // Where completions of sent requests run; nullptr means MainQueue::shared() at the time of sending.
    MainQueue* responseQueue = nullptr;
};

// An HTTP(S) client session: its own thread drives the transfers, keeps connections alive between requests to
// the same host, sends no cookies and follows no redirects. A request to a host whose kept connection is idle
// is written on the sender's thread, and its answer is read on the response queue's thread when that queue
// can watch descriptors, so that no thread has to hand it to another.
//
// Every request completes exactly once. Requests that cannot start (an unusable URL, a session already
// invalidated) complete at once on the caller's thread; all others complete on the response queue, also
// when the session is invalidated or destroyed while they are queued or in flight (with `cancelled`). A
// session may outlive its response queue: a completion whose queue is gone by then is dropped, never run.
class HttpSession {
  public:
    using Completion = std::function<void(HttpResponse)>;

    explicit HttpSession(HttpSessionConfiguration configuration = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void send(HttpRequest request, Completion completion);
    // Cancels what is queued or in flight; later sends fail at once with `cancelled`.
    void invalidateAndCancel();

    const HttpSessionConfiguration& configuration() const { return configuration_; }

  private:
    struct Worker;
    const HttpSessionConfiguration configuration_;
    std::shared_ptr<Worker> worker_;
};

}  // namespace hv
