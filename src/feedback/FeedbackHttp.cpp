/*
 * Builds the two HTTP sessions and the thread that runs the upload answers, and caches one such
 * pair per configuration.
 */
#include "feedback/FeedbackHttp.h"

#include <map>
#include <mutex>
#include <utility>

#include "feedback/FeedbackDeployment.h"

namespace hv::feedback {

FeedbackHttp::FeedbackHttp(const std::string& caBundlePath, Duration timeout) {
    callbackThread_ = std::thread([this] { callbackQueue_.run(); });
    HttpSessionConfiguration upload;
    upload.requestTimeout = timeout;
    upload.resourceTimeout = timeout;
    upload.caBundlePath = caBundlePath;
    upload.responseQueue = &callbackQueue_;
    uploadSession_ = std::make_unique<HttpSession>(upload);
    HttpSessionConfiguration application = upload;
    // Everything but the answer queue is the same as for uploads.
    application.responseQueue = nullptr;
    applicationSession_ = std::make_unique<HttpSession>(application);
}

FeedbackHttp::~FeedbackHttp() {
    // The sessions go while the queue still runs, since the upload session holds a pointer to it.
    // The loop must then stop before join, or join would wait forever.
    uploadSession_.reset();
    applicationSession_.reset();
    callbackQueue_.post([this] { callbackQueue_.stop(); });
    callbackThread_.join();
}

std::shared_ptr<FeedbackHttp> FeedbackHttp::shared() {
    static std::mutex mutex;
    static std::map<std::pair<std::string, long long>, std::shared_ptr<FeedbackHttp>> pairs;
    const FeedbackDeployment deployment = FeedbackDeployment::current();
    // A changed bundle path or time-out gives a new pair, while earlier pairs stay in the map for
    // requests still using them.
    const auto key =
        std::make_pair(deployment.caBundlePath, static_cast<long long>(deployment.requestTimeout.count()));
    std::lock_guard lock(mutex);
    auto& http = pairs[key];
    if (!http) http = std::make_shared<FeedbackHttp>(deployment.caBundlePath, deployment.requestTimeout);
    return http;
}

}  // namespace hv::feedback
