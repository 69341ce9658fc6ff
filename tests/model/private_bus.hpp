// A message bus of a test's own: a dbus-daemon started for the test, so services can be
// played on it and their callers watched without touching the user's buses.
#pragma once

#include <sys/types.h>

#include <string>

#include "test_support.hpp"

namespace ferry::test {

// Starts a dbus-daemon that anyone may use and own names on, with no services to start on
// demand (so nothing installed on the machine answers in a test's place), and reads its
// address; ends it (by its pid) when destroyed. `address` is empty when the daemon could not
// be started here.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    std::string address;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
};

}  // namespace ferry::test
