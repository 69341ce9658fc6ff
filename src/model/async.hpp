// How the model waits for blocking work without blocking the main thread, and the one wrapper
// every action runs in, so that no failure escapes into a slot or vanishes with a dropped task.
#pragma once

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace ferry {

// The model's own worker threads. Not the process-wide pool: the application object waits for
// that one when it goes, so a quit would last until a slow request ended. This one is never
// destroyed and nothing waits for it; a job still running at exit simply ends with the process.
QThreadPool& workerPool();

// What a worker hands back: its value or its exception. Catching on the worker keeps the
// error's own type and words (QtConcurrent would wrap a foreign exception in one that says only
// "std::exception"). The value sits behind a shared pointer because a future hands its result
// out as a copy, and a hundred loaded packages must not be copied on the main thread.
template <typename T>
struct Outcome {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state;
    T take() {
        if (state->error) std::rethrow_exception(state->error);
        return std::move(*state->value);
    }
};
struct Nothing {};

// Runs `job` on workerPool(). The job must own everything it touches (values and shared
// pointers): the model may be gone before it ends. Name the returned future before awaiting
// it: GCC 12 destroys a temporary lambda inside a co_await expression twice.
template <typename Job>
auto work(Job job) {
    using Result = std::invoke_result_t<Job&>;
    using Value = std::conditional_t<std::is_void_v<Result>, Nothing, Result>;
    return QtConcurrent::run(&workerPool(), [job = std::move(job)]() mutable -> Outcome<Value> {
        auto state = std::make_shared<typename Outcome<Value>::State>();
        try {
            if constexpr (std::is_void_v<Result>) {
                job();
                state->value = Nothing{};
            } else {
                state->value = job();
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        return {std::move(state)};
    });
}

// Thrown by `settle` when the owner of an action went away while it waited; `guarded` ends the
// action quietly then.
struct OwnerGone {};

// Awaits a worker's future: its value, or its error rethrown; OwnerGone first when `owner` is
// gone by then, so no action touches a destroyed model after an await.
template <typename T>
QCoro::Task<T> settle(QPointer<QObject> owner, QFuture<Outcome<T>> future) {
    Outcome<T> outcome = co_await future;
    if (!owner) throw OwnerGone{};
    co_return outcome.take();
}

// Throws OwnerGone when `owner` is gone: for the awaits of the model's own tasks.
inline void ensure(const QPointer<QObject>& owner) {
    if (!owner) throw OwnerGone{};
}

// The failure's words (classify(), cloud/failure.hpp): what() of an exception, a plain
// sentence for anything else.
std::string describe(std::exception_ptr error);

// Runs `action` to its end and never throws: a failure becomes `report(words)` while `owner`
// lives (the model's message, or the sign-in screen's error), and a vanished owner ends it
// quietly.
template <typename Report>
QCoro::Task<> guarded(QPointer<QObject> owner, QCoro::Task<> action, Report report) {
    try {
        co_await std::move(action);
    } catch (const OwnerGone&) {
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (owner) report(describe(error));
    }
}

// Lets an action run to its end on the main thread without awaiting it. Only for guarded
// actions: they turn every failure into the model's own state.
void launch(QCoro::Task<> task);

}  // namespace ferry
