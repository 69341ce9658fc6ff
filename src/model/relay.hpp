// Relay: carries calls made on worker threads to a main-thread object, in the order they were
// made. The object unhooks it when it goes; a call posted before that is dropped with the
// object's pending events, and one posted after is dropped at once.
#pragma once

#include <QMetaObject>

#include <mutex>
#include <utility>

namespace ferry {

template <typename Target>
class Relay {
  public:
    explicit Relay(Target* target) : target_(target) {}

    // From the target's thread, before it goes.
    void unhook() {
        std::lock_guard guard(lock_);
        target_ = nullptr;
    }

    // From any thread: `call(target)` runs on the target's thread while it is hooked.
    template <typename Call>
    void post(Call call) {
        std::lock_guard guard(lock_);
        if (!target_) return;
        QMetaObject::invokeMethod(
            target_, [target = target_, call = std::move(call)] { call(*target); },
            Qt::QueuedConnection);
    }

  private:
    std::mutex lock_;
    Target* target_;
};

}  // namespace ferry
