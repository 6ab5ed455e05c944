#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

class QSocketNotifier;

namespace hv::app {

// One end of the private stream socket between the application and a banner process: JSON objects, one per
// line. Messages are read on the thread that made the channel; send() may be called from any thread.
class BannerChannel : public QObject {
  public:
    // Takes ownership of `fd`, a connected stream socket.
    explicit BannerChannel(int fd, QObject* parent = nullptr);
    ~BannerChannel() override;

    // False once the other end is gone.
    bool send(const nlohmann::json& message);
    // Called for every message, in order; then, once, when the other end closed or sent what is not a
    // message.
    void setHandlers(std::function<void(const nlohmann::json&)> onMessage, std::function<void()> onClosed);
    void close();
    bool isOpen() const { return fd_ >= 0; }

  private:
    void readAvailable();
    void end();

    int fd_ = -1;
    std::mutex writeMutex_;
    QSocketNotifier* notifier_ = nullptr;
    std::string buffer_;
    std::function<void(const nlohmann::json&)> onMessage_;
    std::function<void()> onClosed_;
};

}  // namespace hv::app
