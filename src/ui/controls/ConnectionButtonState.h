#pragma once

namespace hv::ui {

class ConnectionPowerView;

enum class ConnectionButtonState { off, on, activity };

// The connect switch's owner: told before and after each real change of the shown state.
class ConnectionButtonDelegate {
  public:
    virtual ~ConnectionButtonDelegate() = default;
    virtual void connectionButtonWillChangeState(ConnectionButtonState state) = 0;
    virtual void connectionButtonDidChangeState(ConnectionButtonState state) = 0;
};

// How the ring reaches the power symbol.
class CircularActivityAnimationDelegate {
  public:
    virtual ~CircularActivityAnimationDelegate() = default;
    virtual ConnectionPowerView* powerIcon() const = 0;
};

}  // namespace hv::ui
