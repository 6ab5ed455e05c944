#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <memory>

namespace hv::ui {

class Layer;
class LayerAnimation;

// Plays layer animations one after the other, then calls a completion once.
class AnimationQueue {
  public:
    AnimationQueue() = default;
    ~AnimationQueue();
    AnimationQueue(const AnimationQueue&) = delete;
    AnimationQueue& operator=(const AnimationQueue&) = delete;

    void add(std::shared_ptr<LayerAnimation> animation, const std::shared_ptr<Layer>& layer);
    // Empties the list; a running animation is not stopped.
    void clear() { animations.clear(); }
    // Ignored while running (the new completion is dropped).
    void start(std::function<void()> completion);
    void next();
    void animationDidStop(LayerAnimation& animation, bool finished);

    bool running() const { return running_; }
    std::deque<std::shared_ptr<LayerAnimation>> animations;
    const QString layerKey = "animationLayer";

  private:
    bool running_ = false;
    std::function<void()> didFinishCallback_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::ui
