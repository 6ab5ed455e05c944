/*
 * Keeps one process-wide set of deployment values behind a mutex; readers get a copy, so a later
 * setCurrent cannot alter values in use.
 */
#include "feedback/FeedbackDeployment.h"

#include <mutex>

namespace hv::feedback {
namespace {
std::mutex gMutex;
FeedbackDeployment& stored() {
    static FeedbackDeployment deployment;
    return deployment;
}
}  // namespace

FeedbackDeployment FeedbackDeployment::current() {
    std::lock_guard lock(gMutex);
    return stored();
}

void FeedbackDeployment::setCurrent(FeedbackDeployment deployment) {
    std::lock_guard lock(gMutex);
    stored() = std::move(deployment);
}

}  // namespace hv::feedback
