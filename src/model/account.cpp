/*
 * Runs sign-in, the stored session and the team list on the model's side of the client. Each
 * network action hands copies of the client and a stop token to work(), awaits the result through
 * settle() and only then changes fields, emitting signals as it goes. Sign-in failures pass
 * through attempt() into the error line, while team list failures become teamsFailure and start a
 * timed retry. A loaded list picks a team and passes it to Flows, whose owner does the choosing.
 * Sign-in ends by loading the teams, and a team request refused as signed out ends the session.
 */
#include "model/account.hpp"

#include <QPointer>

#include "model/async.hpp"
#include "model/qt_text.hpp"
#include "model/service_words.hpp"
#include "platform/errors.hpp"

namespace ferry {

namespace {

// How long a failed team list waits before it is asked for again on its own.
constexpr auto kTeamsRetry = std::chrono::seconds(15);

// Spaces and tabs only; a line break typed into a field stays.
QString trimmedBlanks(const QString& text) {
    // The first loop moves begin, the second end: " a\t" gives begin 1, end 2 and so "a". For text
    // of blanks only, begin reaches end, the second loop does not run and the result is empty.
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.mid(begin, end - begin);
}

std::optional<QString> detailsOf(const ServiceWords& words) {
    if (words.details.empty()) return std::nullopt;
    return qText(words.details);
}

}  // namespace

Account::Account(std::shared_ptr<Cloud> cloud, std::shared_ptr<const Clock> clock,
                 Preferences& prefs, Flows flows, QObject* parent)
    : QObject(parent),
      cloud_(std::move(cloud)),
      clock_(std::move(clock)),
      prefs_(prefs),
      flows_(std::move(flows)) {
    // Both come from the client, so a stored session counts as signed in before any request is
    // made, and the form starts with the address the client knows, or empty.
    signedIn_ = cloud_->signedIn();
    email_ = qText(cloud_->email().value_or(""));
}

Account::~Account() {
    // The token reaches both the requests and the retry pause. Their closures hold their own
    // shared pointers to the client or clock, so they do not depend on this object's members while
    // they wind down.
    stop_.request_stop();
}

// --- Fields ----------------------------------------------------------------------------------

void Account::setEmail(const QString& email) {
    change(email_, QString(email), &Account::emailChanged);
}

void Account::setPassword(const QString& password) {
    change(password_, QString(password), &Account::passwordChanged);
}

void Account::setCode(const QString& code) {
    change(code_, QString(code), &Account::codeChanged);
}

void Account::setCodeSent(bool sent) {
    // Dropped before the signal below, so a handler of codeSentChanged already finds no address.
    if (!sent) codeSentTo_.reset();
    change(codeSent_, sent, &Account::codeSentChanged);
}

void Account::setError(std::optional<QString> error, std::optional<QString> details) {
    // Sentence and details are compared and replaced as a pair, with one signal for both; a change
    // in the details alone is enough to emit it.
    if (error_ == error && errorDetails_ == details) return;
    error_ = std::move(error);
    errorDetails_ = std::move(details);
    emit errorChanged();
}

void Account::setErrorLine(const QString& words) {
    change(error_, std::optional<QString>(words), &Account::errorChanged);
}

void Account::sayIfUnsaved(const Preferences::Failure& failure) {
    if (failure) emit notice("Couldn't save your settings: " + qText(*failure));
}

std::optional<QString> Account::accountEmail() const {
    auto email = cloud_->email();
    if (!email) return std::nullopt;
    return qText(*email);
}

std::vector<TeamMenuSection> Account::teamMenu() const {
    return ferry::teamMenu(teams_);
}

const Team* Account::teamWithId(const std::string& id) const {
    for (const auto& team : teams_) {
        // The pointer leads into teams_ and is good only until the list is next replaced or
        // emptied; copy the team to keep it longer.
        if (team.id == id) return &team;
    }
    return nullptr;
}

void Account::setTeam(std::optional<Team> team) {
    change(team_, std::move(team), &Account::teamChanged);
}

// --- The envelopes ---------------------------------------------------------------------------

QCoro::Task<> Account::reported(QCoro::Task<> action) {
    return guarded(this, std::move(action),
                   [this](const std::string& words) { emit notice(qText(words)); });
}

QCoro::Task<> Account::attempt(QCoro::Task<> action) {
    QPointer<Account> self(this);
    // As guarded(), with the failure in the words a user can act on.
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (const OwnerGone&) {
        // The account is gone here, so no member may be touched, not even busy_.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        const ServiceWords words = serviceWords(failure);
        // Set before busy_ falls, so whoever reacts to busyChanged already sees why the action
        // failed. On success error_ is left alone, which keeps words that askTeams() put there
        // during a sign-in.
        setError(qText(words.sentence), detailsOf(words));
    }
    change(busy_, false, &Account::busyChanged);
}

// --- Teams -----------------------------------------------------------------------------------

QCoro::Task<> Account::start() {
    return reported(starting());
}

QCoro::Task<> Account::starting() {
    if (!signedIn_) co_return;
    // The list the service gave last time, so that a start without network still shows the
    // chosen team and its folder; the service's answer below replaces it.
    if (teams_.empty()) {
        std::vector<Team> remembered = prefs_.teams();
        if (!remembered.empty()) {
            const auto saved = prefs_.team();
            // The first team is the fallback. With remembered slugs "a" and "b", a saved "b"
            // replaces it, while a saved "z" matches nothing and leaves "a".
            std::optional<Team> pick = remembered.front();
            if (saved) {
                for (const auto& team : remembered) {
                    if (team.slug == *saved) pick = team;
                }
            }
            change(teams_, std::move(remembered), &Account::teamsChanged);
            flows_.select(pick);
        }
    }
    co_await askTeams();
}

QCoro::Task<> Account::loadTeams() {
    return reported(askTeams());
}

QCoro::Task<> Account::askTeams() {
    QPointer<QObject> self(this);
    auto setLoading = [this](bool loading) {
        if (loadingTeams_ == loading) return;
        loadingTeams_ = loading;
        emit teamsStateChanged();
    };
    setLoading(true);
    auto cloud = cloud_;
    const std::stop_token stop = stop_.get_token();
    // Captures copies and not `this`, because the account may be destroyed while the request is
    // still running.
    auto asking = work([cloud, stop] { return cloud->teams(stop); });
    std::vector<Team> teams;
    std::optional<QString> failure;
    std::optional<QString> details;
    try {
        teams = co_await settle(self, std::move(asking));
    } catch (const OwnerGone&) {
        // Passed on untouched: everything after this block uses members of an account that no
        // longer exists.
        throw;
    } catch (const std::exception&) {
        const Failure failed = classify(std::current_exception());
        const ServiceWords words = serviceWords(failed);
        if (failed.kind == FailureKind::signedOut) {
            // A refused session is not retried: this branch returns before the retry is launched
            // and before any flow is called. signOut() does not clear the error line, so the words
            // set after it stay for the sign-in screen.
            setLoading(false);
            signOut();
            setError(qText(words.sentence), detailsOf(words));
            co_return;
        }
        failure = "Couldn't load your teams: " + qText(words.sentence);
        details = detailsOf(words);
    }
    if (failure) {
        // Stored before loading ends, so that handlers of teamsStateChanged never see a finished
        // load with the failure still missing.
        teamsFailure_ = failure;
        teamsFailureDetails_ = details;
        setLoading(false);
        emit teamsStateChanged();
        emit teamsFailed(*failure);
        // Launched, not awaited, so the pause does not hold up the listing below or the action
        // that asked for the teams.
        launch(reported(retryTeams()));
        // A remembered team's folder is listed all the same; what is online stays unknown
        // until the service answers.
        co_await flows_.listAnyway();
        co_return;
    }
    // Cleared only now, not when the request began, so the old failure stays visible during a
    // retry. It goes before setLoading(false), whose signal lets the facade take its message down
    // once no failure is set.
    teamsFailure_.reset();
    teamsFailureDetails_.reset();
    setLoading(false);
    sayIfUnsaved(prefs_.setTeams(teams));
    // Passed as a copy, since the pick below still reads `teams`.
    change(teams_, teams, &Account::teamsChanged);
    std::optional<Team> pick;
    if (const auto saved = prefs_.team()) {
        for (const auto& team : teams) {
            if (team.slug == *saved) {
                pick = team;
                break;
            }
        }
    }
    // A saved team that is no longer in the list gives way to the first one. An empty list leaves
    // no pick, and choose is still called with none so that the facade can clear its own state.
    if (!pick && !teams.empty()) pick = teams.front();
    co_await flows_.choose(pick);
}

QCoro::Task<> Account::retryTeams() {
    // One pause at a time: if the list fails at 0 s and Try Again fails at 5 s, the second failure
    // starts no pause of its own and the first still ends at 15 s.
    if (retrying_) co_return;
    retrying_ = true;
    QPointer<QObject> self(this);
    auto clock = clock_;
    const std::stop_token stop = stop_.get_token();
    auto pause = work([clock, stop] { clock->wait(kTeamsRetry, stop); });
    try {
        co_await settle(self, std::move(pause));
    } catch (const Cancelled&) {
        co_return;
    }
    // Lowered before asking again; otherwise a new failure would launch retryTeams() only to have
    // it return at once, and the retries would end.
    retrying_ = false;
    // Things may have changed during the pause: the user signed out, the list loaded, or another
    // request is under way. In each case there is nothing to ask.
    if (signedIn_ && teamsFailure_ && !loadingTeams_) co_await askTeams();
}

// --- Sign-in ---------------------------------------------------------------------------------

QCoro::Task<> Account::signIn() {
    change(busy_, true, &Account::busyChanged);
    setError(std::nullopt);
    return attempt(signingIn());
}

QCoro::Task<> Account::signingIn() {
    QPointer<QObject> self(this);
    // sendingCode() prepares the address in the same way, so blanks around it or capitals make no
    // difference between mailing a code and checking it.
    const std::string address = stdText(trimmedBlanks(email_).toLower());
    auto cloud = cloud_;
    const std::stop_token stop = stop_.get_token();
    if (codeSent_) {
        // A mail shows the code in groups ("272 971"); the spaces are not part of it.
        const std::string code = typedCode(stdText(code_));
        auto checking =
            work([cloud, address, code, stop] { cloud->verifyCode(address, code, stop); });
        co_await settle(self, std::move(checking));
    } else {
        const std::string password = stdText(password_);
        auto signing =
            work([cloud, address, password, stop] { cloud->signIn(address, password, stop); });
        co_await settle(self, std::move(signing));
    }
    // Reached only when the service accepted, since settle() throws otherwise; after a failure the
    // form keeps what was typed.
    setPassword({});
    setCode({});
    setCodeSent(false);
    change(signedIn_, true, &Account::signedInChanged);
    // Its own failures are the main window's, not the sign-in screen's.
    co_await loadTeams();
}

QCoro::Task<> Account::sendCode() {
    change(busy_, true, &Account::busyChanged);
    setError(std::nullopt);
    return attempt(sendingCode());
}

QCoro::Task<> Account::sendingCode() {
    QPointer<QObject> self(this);
    const std::string address = stdText(trimmedBlanks(email_).toLower());
    auto cloud = cloud_;
    const std::stop_token stop = stop_.get_token();
    auto sending = work([cloud, address, stop] { cloud->sendCode(address, stop); });
    co_await settle(self, std::move(sending));
    // Set before either signal, so the view reads the new address. In code mode setCodeSent(true)
    // changes nothing and stays silent, hence the signal emitted by hand.
    codeSentTo_ = qText(address);
    // A new code for the same form still tells the view where it went.
    if (codeSent_) emit codeSentChanged();
    setCodeSent(true);
}

void Account::signOut() {
    cloud_->signOut();
    change(signedIn_, false, &Account::signedInChanged);
    change(teams_, std::vector<Team>(), &Account::teamsChanged);
    change(team_, std::optional<Team>(), &Account::teamChanged);
    // Emitted after the session, teams and team are emptied, so handlers find the account already
    // in its signed-out state.
    emit signedOut();
    if (teamsFailure_) {
        teamsFailure_.reset();
        teamsFailureDetails_.reset();
        emit teamsStateChanged();
    }
}

}  // namespace ferry
