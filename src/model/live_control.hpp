// LiveControl: live mode of the window. It runs the live session loop (live/session.hpp) for
// one package and team on a worker thread, shows its progress as the banner's LiveStatus on the
// main thread, and says when the live game has ended so that its video can go up.
//
// Main thread only. Destroying it stops the loop (the live game stays open on the service).
#pragma once

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "cloud/cloud.hpp"
#include "live/session.hpp"
#include "model/relay.hpp"
#include "model/values.hpp"
#include "platform/clock.hpp"

namespace ferry {

class LiveControl : public QObject {
    Q_OBJECT
  public:
    LiveControl(std::shared_ptr<Cloud> cloud, std::shared_ptr<const Clock> clock,
                QObject* parent = nullptr);
    ~LiveControl() override;

    // Present while live mode runs.
    const std::optional<LiveStatus>& status() const { return status_; }
    // The session's team while live mode runs: everything it does is for this team.
    std::optional<Team> team() const;

    // Starts following the package for the team. Nothing while live mode runs. With `game`
    // the live game is already open on the service under that id (left by an earlier launch).
    void start(std::filesystem::path package, GameKind kind, Team team,
               std::optional<std::string> game = std::nullopt);
    // Asks the loop to finish at its next pass; nothing unless live and not ending yet.
    void end();

  signals:
    void statusChanged();
    // The service has opened the live game under `game` (its row id).
    void opened(const std::string& game);
    // The live game is closed (or was never opened): its video is to be uploaded for `team`.
    void finished(const std::filesystem::path& package, GameKind kind, const Team& team);

  private:
    QCoro::Task<> follow(std::shared_ptr<LiveSession> session);
    void apply(const LiveProgress& progress);
    void setStatus(std::optional<LiveStatus> status);

    std::shared_ptr<Cloud> cloud_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<LiveSession> session_;
    std::shared_ptr<Relay<LiveControl>> relay_;
    std::optional<LiveStatus> status_;
    std::optional<std::string> game_;
    std::stop_source stop_;
};

}  // namespace ferry
