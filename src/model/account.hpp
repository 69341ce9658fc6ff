// Account: the sign-in form and its actions (password, mailed codes), the session, and the
// team list with its memory (the list the service gave last, shown at once at the next start)
// and its retry after a failure. What follows from them for the rest of the window (a team
// chosen and its games listed, everything emptied at sign-out) is the facade's, reached
// through the Flows it gives and the signedOut signal.
//
// Main thread only. Its actions never throw: a sign-in failure is `error` in the words of
// serviceWords(), a team list failure is teamsFailure and a notice.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

#include "cloud/cloud.hpp"
#include "model/preferences.hpp"
#include "model/values.hpp"
#include "platform/clock.hpp"

namespace ferry {

class Account : public QObject {
    Q_OBJECT
  public:
    // What the facade does when the team list decides something. Each is called on the main
    // thread while the account lives.
    struct Flows {
        // The list's pick (the saved team, else the first; none for an empty list): chosen and
        // its games listed. Awaited by the action that loaded the list.
        std::function<QCoro::Task<>(std::optional<Team>)> choose;
        // At start, the remembered list's pick, chosen at once before the service answers.
        std::function<void(std::optional<Team>)> select;
        // The list failed: the chosen team's games are listed all the same when none are yet.
        std::function<QCoro::Task<>()> listAnyway;
    };

    // `prefs` must outlive the account.
    Account(std::shared_ptr<Cloud> cloud, std::shared_ptr<const Clock> clock, Preferences& prefs,
            Flows flows, QObject* parent = nullptr);
    // Stops the requests and the retry pause under way.
    ~Account() override;

    // --- The sign-in form ------------------------------------------------------------------

    // A session is stored: the main window shows, else the sign-in screen.
    bool signedIn() const { return signedIn_; }
    // Form fields, bound two-way; each setter emits its signal only on a real change.
    const QString& email() const { return email_; }
    void setEmail(const QString& email);
    const QString& password() const { return password_; }
    void setPassword(const QString& password);
    const QString& code() const { return code_; }
    void setCode(const QString& code);
    // A code was mailed: the form asks for it instead of the password. The view may set it
    // back to false ("Use password instead").
    bool codeSent() const { return codeSent_; }
    void setCodeSent(bool sent);
    // A sign-in action (signIn, sendCode) is running.
    bool busy() const { return busy_; }
    // The sign-in screen's error line; errorText() is it or "". A known answer of the service
    // is a sentence that says what to do ("The email or password is wrong."); the service's
    // own words are kept in errorDetails().
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    const std::optional<QString>& errorDetails() const { return errorDetails_; }
    // The error line alone (its details stay): the words that ended a run's session.
    void setErrorLine(const QString& words);
    // Where the last code was mailed (the address as sent); absent before one was sent, and
    // again once the user goes back to the password or signs in.
    const std::optional<QString>& codeSentTo() const { return codeSentTo_; }
    // The signed-in account's address as the client knows it (the main window's header).
    std::optional<QString> accountEmail() const;

    // --- Teams -----------------------------------------------------------------------------

    // The teams the user may upload for, by organisation name then team name. At launch the
    // list last given by the service, until the service answers.
    const std::vector<Team>& teams() const { return teams_; }
    // The team picker's sections (organisation, indexes into teams()).
    std::vector<TeamMenuSection> teamMenu() const;
    // The team with this id in teams(), or null.
    const Team* teamWithId(const std::string& id) const;
    // The chosen team; absent when none could be chosen. Set by the facade's choose flow.
    const std::optional<Team>& team() const { return team_; }
    void setTeam(std::optional<Team> team);
    // The team list is being asked for.
    bool loadingTeams() const { return loadingTeams_; }
    // The last time the team list was asked for it failed: "Couldn't load your teams: …".
    // Cleared when it loads; while it is set the teams are asked for again every little while.
    const std::optional<QString>& teamsFailure() const { return teamsFailure_; }
    // The service's own words behind teamsFailure, when its sentence replaced them.
    const std::optional<QString>& teamsFailureDetails() const { return teamsFailureDetails_; }

    // --- Actions ---------------------------------------------------------------------------

    // Once, when the window appears: when signed in, the remembered list and its team at once
    // (Flows::select), then the teams from the service.
    QCoro::Task<> start();
    // The team list, then its pick (Flows::choose). A 401 signs out with the service's words
    // in `error`; another failure sets teamsFailure, says "Couldn't load your teams: ..." and
    // asks again after a pause. The content's Try Again calls it.
    QCoro::Task<> loadTeams();
    // Password sign-in, or the mailed code's check once codeSent (spaces inside the code, as
    // a mail shows it, are dropped); then the teams.
    QCoro::Task<> signIn();
    // Mails a one-time code; codeSent becomes true and codeSentTo names the address on
    // success. Called again in code mode, it mails a new one.
    QCoro::Task<> sendCode();
    // Forgets the session; empties teams and team, then signedOut.
    void signOut();

  signals:
    void signedInChanged();
    void emailChanged();
    void passwordChanged();
    void codeChanged();
    void codeSentChanged();
    void busyChanged();
    void errorChanged();
    void teamsChanged();
    void teamChanged();
    // loadingTeams or teamsFailure changed.
    void teamsStateChanged();
    // The session is gone: what hangs on it (the games list, what is online) goes too.
    void signedOut();
    // Words for the main window's message line.
    void notice(const QString& words);
    // The team list failed: `words` are teamsFailure, for the message line until it loads.
    void teamsFailed(const QString& words);

  private:
    // The actions' bodies. They may throw; the public actions run them inside guarded().
    QCoro::Task<> starting();
    QCoro::Task<> askTeams();
    QCoro::Task<> retryTeams();
    QCoro::Task<> signingIn();
    QCoro::Task<> sendingCode();
    // Runs `action` with busy set and the error cleared first; its failure becomes `error`
    // in the words of serviceWords().
    QCoro::Task<> attempt(QCoro::Task<> action);
    // `action` inside guarded(), its failure a notice.
    QCoro::Task<> reported(QCoro::Task<> action);

    template <typename T>
    void change(T& field, T value, void (Account::*changed)()) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*changed)();
    }
    void setError(std::optional<QString> error, std::optional<QString> details = std::nullopt);
    void sayIfUnsaved(const Preferences::Failure& failure);

    std::shared_ptr<Cloud> cloud_;
    std::shared_ptr<const Clock> clock_;
    Preferences& prefs_;
    Flows flows_;
    std::stop_source stop_;

    bool signedIn_ = false;
    QString email_;
    QString password_;
    QString code_;
    bool codeSent_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> errorDetails_;
    std::optional<QString> codeSentTo_;
    std::vector<Team> teams_;
    std::optional<Team> team_;
    bool loadingTeams_ = false;
    std::optional<QString> teamsFailure_;
    std::optional<QString> teamsFailureDetails_;
    bool retrying_ = false;
};

}  // namespace ferry
