#pragma once

#include <QEasingCurve>
#include <QString>
#include <QVariant>
#include <QVariantAnimation>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace hv::ui {

class Layer;

// One animation of a layer: one or more key paths, each with key times (0..1) and values, played over the
// duration on Qt's animation clock (so a test's animation driver steps it). A basic animation is a track with
// a start and an end value; a group is one animation with several tracks. The delegate learns when it stops
// and whether it ran to its end.
class LayerAnimation : public QVariantAnimation {
    Q_OBJECT
  public:
    struct Track {
        QString keyPath;
        std::vector<double> keyTimes;
        std::vector<QVariant> values;
        // The first value is taken from the layer's shown value when the animation is added.
        bool fromCurrent = false;
    };
    using Delegate = std::function<void(LayerAnimation& animation, bool finished)>;

    static std::shared_ptr<LayerAnimation> basic(const QString& keyPath, QVariant to, double seconds);
    static std::shared_ptr<LayerAnimation> basic(const QString& keyPath, QVariant from, QVariant to,
                                                 double seconds);
    static std::shared_ptr<LayerAnimation> keyframes(const QString& keyPath, std::vector<double> keyTimes,
                                                     std::vector<QVariant> values, double seconds);
    static std::shared_ptr<LayerAnimation> group(const std::vector<std::shared_ptr<LayerAnimation>>& parts,
                                                 double seconds);

    const std::vector<Track>& tracks() const { return tracks_; }
    bool animates(const QString& keyPath) const;
    // The value of the track of keyPath at the current time; invalid when this animation has no such track.
    QVariant valueNow(const QString& keyPath) const;
    QVariant endValue(const QString& keyPath) const;
    // The key path of a single-track animation; empty for a group.
    QString keyPath() const { return !isGroup_ && tracks_.size() == 1 ? tracks_.front().keyPath : QString(); }

    // The step name carried by the animation ("animationName").
    QString animationName;
    Delegate delegate;
    // Layers carried with the animation under a key (the animation queue stores the target layer here).
    std::map<QString, std::weak_ptr<Layer>> layers;

    void setRepeatForever() { setLoopCount(-1); }
    void setTimingFunction(const QEasingCurve& curve) { setEasingCurve(curve); }
    // The platform's ease-in-ease-out timing.
    static QEasingCurve easeInEaseOut();

  private:
    explicit LayerAnimation(double seconds);
    friend class Layer;
    void attach(Layer* layer);
    void detach(bool finished);

    std::vector<Track> tracks_;
    bool isGroup_ = false;
    Layer* layer_ = nullptr;
};

}  // namespace hv::ui
