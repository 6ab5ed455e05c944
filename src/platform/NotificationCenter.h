#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hv {

struct Notification {
    std::string name;
    const void* object = nullptr;
    std::map<std::string, std::any> userInfo;
};

// Named notifications delivered synchronously on the posting thread, in the order observers were added.
// An observer removed during a delivery (by itself or by another observer) is not called afterwards.
class NotificationCenter {
  public:
    using Handler = std::function<void(const Notification&)>;

    struct State;

    // Keeps an observation alive; destroying or resetting it removes the observer. A token may outlive its
    // center (a widget deleted later than the center it observed): it then has nothing left to remove.
    class Token {
      public:
        Token() = default;
        Token(Token&&) noexcept = default;
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { reset(); }
        void reset();
        explicit operator bool() const { return static_cast<bool>(entry_); }

      private:
        friend class NotificationCenter;
        Token(std::weak_ptr<State> center, std::shared_ptr<void> entry)
            : center_(std::move(center)), entry_(std::move(entry)) {}
        std::weak_ptr<State> center_;
        std::shared_ptr<void> entry_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification; a null object accepts any sender.
    [[nodiscard]] Token addObserver(std::string name, const void* object, Handler handler);
    [[nodiscard]] Token addObserver(std::string name, Handler handler) {
        return addObserver(std::move(name), nullptr, std::move(handler));
    }
    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, std::map<std::string, std::any> userInfo = {});

  private:
    struct Observer;

    std::shared_ptr<State> state_;
};

}  // namespace hv
