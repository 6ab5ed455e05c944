#pragma once

#include <memory>
#include <thread>

#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"

namespace hv::feedback {

// The module's two HTTP clients: the upload session, whose answers run on a callback queue of its own (not
// the main queue), and the application session, whose answers run on the main queue. One pair per trust
// configuration and time-out, shared by every upload and ticket and kept for the life of the process, so
// an answer never outlives its session.
class FeedbackHttp {
  public:
    // The pair for the current FeedbackDeployment.
    static std::shared_ptr<FeedbackHttp> shared();

    HttpSession& uploadSession() { return *uploadSession_; }
    HttpSession& applicationSession() { return *applicationSession_; }
    // True on the thread that runs the upload session's answers.
    bool isCallbackQueue() const { return callbackQueue_.isCurrent(); }

    FeedbackHttp(const std::string& caBundlePath, Duration timeout);
    ~FeedbackHttp();
    FeedbackHttp(const FeedbackHttp&) = delete;
    FeedbackHttp& operator=(const FeedbackHttp&) = delete;

  private:
    RunLoop callbackQueue_;
    std::thread callbackThread_;
    std::unique_ptr<HttpSession> uploadSession_;
    std::unique_ptr<HttpSession> applicationSession_;
};

}  // namespace hv::feedback
