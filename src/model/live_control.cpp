/*
 * Runs one live session at a time and mirrors its progress on the main thread. start() creates the
 * session, publishes a first status and launches follow(), whose worker job posts progress through
 * the relay to apply(). When the loop reports that it ended, follow() clears the status and emits
 * finished(). status_ doubles as the sign that live mode runs, so the public calls and apply()
 * test it first.
 */
#include "model/live_control.hpp"

#include <QPointer>

#include "model/async.hpp"

namespace ferry {

LiveControl::LiveControl(std::shared_ptr<Cloud> cloud, std::shared_ptr<const Clock> clock,
                         QObject* parent)
    : QObject(parent),
      cloud_(std::move(cloud)),
      clock_(std::move(clock)),
      relay_(std::make_shared<Relay<LiveControl>>(this)) {}

LiveControl::~LiveControl() {
    relay_->unhook();
    stop_.request_stop();
}

std::optional<Team> LiveControl::team() const {
    // session_ stays set after the session has finished, so status_ has to be tested as well.
    if (!status_ || !session_) return std::nullopt;
    return session_->team();
}

void LiveControl::start(std::filesystem::path package, GameKind kind, Team team,
                        std::optional<std::string> game) {
    if (status_) return;
    LiveStatus status;
    status.title = Package::titleOf(package);
    status.started = clock_->now();
    // Copied before game is moved into the session. apply() compares against it, so a game that
    // was already open isn't announced by opened() again.
    game_ = game;
    session_ = std::make_shared<LiveSession>(*cloud_, *clock_, std::move(team), std::move(package),
                                             kind, std::move(game));
    setStatus(std::move(status));
    follow(session_);
}

void LiveControl::end() {
    if (!status_ || status_->ending) return;
    session_->end();
    LiveStatus status = *status_;
    status.ending = true;
    setStatus(std::move(status));
}

void LiveControl::apply(const LiveProgress& progress) {
    if (!status_) return;
    if (progress.game && progress.game != game_) {
        game_ = progress.game;
        emit opened(*game_);
    }
    // Changing a copy keeps title and started as start() set them, and leaves setStatus() the old
    // value to compare with.
    LiveStatus status = *status_;
    status.lastRead = progress.lastRead;
    status.sent = progress.sent;
    status.codes = progress.codes;
    status.note = progress.note;
    // The session's own flag: withdrawn when finishing failed, set again by a later end().
    status.ending = session_->ending();
    setStatus(std::move(status));
}

void LiveControl::setStatus(std::optional<LiveStatus> status) {
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged();
}

QCoro::Task<> LiveControl::follow(std::shared_ptr<LiveSession> session) {
    QPointer<QObject> self(this);
    const std::stop_token stop = stop_.get_token();
    auto cloud = cloud_;
    auto clock = clock_;
    auto relay = relay_;
    // The job holds the client and the clock the session refers to.
    auto loop = work([session, cloud, clock, relay, stop] {
        return session->run(stop, [relay](const LiveProgress& progress) {
            relay->post([progress](LiveControl& control) { control.apply(progress); });
        });
    });
    bool ended = false;
    try {
        ended = co_await settle(self, std::move(loop));
    } catch (...) {
        co_return;  // gone, or stopped: nothing more is done
    }
    if (!ended) co_return;
    // Cleared before the signal, so a slot of finished() finds live mode off and can call start().
    // The arguments come from the coroutine's own session, because such a start() replaces
    // session_.
    setStatus(std::nullopt);
    emit finished(session->package(), session->kind(), session->team());
}

}  // namespace ferry
