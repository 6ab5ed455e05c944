/*
 * Plays queued animations in turn: each stop reported to the delegate calls next(), which starts
 * the following one or, when none is left, runs the completion.
 */
#include "ui/controls/AnimationQueue.h"

#include "ui/controls/LayerAnimation.h"
#include "ui/controls/ShapeLayer.h"

namespace hv::ui {

AnimationQueue::~AnimationQueue() {
    *alive_ = false;
}

void AnimationQueue::add(std::shared_ptr<LayerAnimation> animation, const std::shared_ptr<Layer>& layer) {
    animation->layers[layerKey] = layer;
    // An animation can outlive the queue, so its delegate checks this flag before using `this`.
    std::weak_ptr<bool> alive = alive_;
    animation->delegate = [this, alive](LayerAnimation& a, bool finished) {
        if (auto still = alive.lock(); still && *still) animationDidStop(a, finished);
    };
    animations.push_back(std::move(animation));
}

void AnimationQueue::start(std::function<void()> completion) {
    if (running_) return;
    running_ = true;
    didFinishCallback_ = std::move(completion);
    next();
}

void AnimationQueue::next() {
    while (!animations.empty()) {
        auto animation = animations.front();
        animations.pop_front();
        auto it = animation->layers.find(layerKey);
        auto layer = it == animation->layers.end() ? nullptr : it->second.lock();
        // An animation without a layer or a key path cannot play: skip it rather than stall the queue.
        if (!layer || animation->keyPath().isEmpty()) continue;
        // The layer takes the end value first, so it rests there once the animation is gone.
        layer->setModelValue(animation->keyPath(), animation->endValue(animation->keyPath()));
        layer->addAnimation(animation);
        return;
    }
    auto callback = std::move(didFinishCallback_);
    didFinishCallback_ = nullptr;
    // running_ is still true here, so a start() made inside the completion is ignored.
    if (callback) callback();
    running_ = false;
}

// The flag is ignored: an interrupted animation also moves the queue on.
void AnimationQueue::animationDidStop(LayerAnimation&, bool) {
    next();
}

}  // namespace hv::ui
