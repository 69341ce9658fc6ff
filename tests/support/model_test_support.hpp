// What the model's and the views' tests both need to drive an AppModel: an event loop turned
// until a condition holds, and open panels answered from a queue. Header-only, since only
// those two test programs link Qt and the model.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "model/dialogs.hpp"

namespace ferry::test {

// Turns the event loop until `done` holds or `ms` have passed; returns whether it holds.
inline bool pumpEventsUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Answers open panels from a queue (empty: cancelled) and remembers what was asked.
class AnsweringDialogs : public Dialogs {
  public:
    std::vector<std::filesystem::path> open(const OpenPanel& panel) override {
        asked.push_back(panel);
        if (answers.empty()) return {};
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<OpenPanel> asked;
    std::deque<std::vector<std::filesystem::path>> answers;
};

}  // namespace ferry::test
