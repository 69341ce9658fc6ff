/*
 * Keeps a Mac awake through an IOKit power assertion tied to an object's lifetime: hold() builds
 * the object, its constructor takes the assertion and its destructor releases it. If taking it
 * fails, the caller still gets a hold, which does nothing.
 */
#include <IOKit/pwr_mgt/IOPMLib.h>

#include "model/sleep_inhibitor.hpp"

namespace ferry {

namespace {

// An IOKit assertion that keeps the system from idle sleep until it is released.
class AssertionHold : public SleepInhibitor::Hold {
  public:
    explicit AssertionHold(const std::string& reason) {
        CFStringRef name =
            CFStringCreateWithCString(kCFAllocatorDefault, reason.c_str(), kCFStringEncodingUTF8);
        // Null when the reason is not valid UTF-8, for instance; CFRelease must not be given null.
        if (!name) return;
        if (IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep,
                                        kIOPMAssertionLevelOn, name, &id_) != kIOReturnSuccess) {
            // Keeps the destructor from releasing an assertion that was never granted.
            id_ = kIOPMNullAssertionID;
        }
        CFRelease(name);
    }
    ~AssertionHold() override {
        if (id_ != kIOPMNullAssertionID) IOPMAssertionRelease(id_);
    }

  private:
    IOPMAssertionID id_ = kIOPMNullAssertionID;
};

class NoHold : public SleepInhibitor::Hold {};

// Stateless: overlapping holds each own their assertion and may outlive the inhibitor.
class AssertionInhibitor : public SleepInhibitor {
  public:
    std::unique_ptr<Hold> hold(const std::string& reason) override {
        return std::make_unique<AssertionHold>(reason);
    }
};

}  // namespace

std::unique_ptr<SleepInhibitor::Hold> NoSleepInhibitor::hold(const std::string&) {
    return std::make_unique<NoHold>();
}

std::shared_ptr<SleepInhibitor> systemSleepInhibitor() {
    return std::make_shared<AssertionInhibitor>();
}

}  // namespace ferry
