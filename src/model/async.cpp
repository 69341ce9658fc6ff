#include "model/async.hpp"

#include <QThread>

#include <algorithm>

#include "cloud/failure.hpp"

namespace ferry {

QThreadPool& workerPool() {
    // An upload and live mode each hold a thread for long spells; a refresh or a sign-in must
    // not queue behind them on a machine with few cores.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(std::max(QThread::idealThreadCount(), 6));
        return made;
    }();
    return *pool;
}

std::string describe(std::exception_ptr error) {
    return classify(error).words;
}

void launch(QCoro::Task<> task) {
    // A dropped QCoro task keeps running; its frame is freed when it finishes.
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

}  // namespace ferry
