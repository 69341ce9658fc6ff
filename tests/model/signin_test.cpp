// Signing in and out, the form's rules, loading the teams and choosing one, against the
// stand-in service.
#include "model_fixture.hpp"

namespace ferry::test {
namespace {

using SignIn = ModelTest;

// A team list the service failed with a 500 ("Down.").
const QString kTeamsDown = QStringLiteral(
    "Couldn't load your teams: The service isn't working right now. Try again in a few "
    "minutes.");

TEST_F(SignIn, AddressIsTrimmedAndLowerCasedButTheFieldKeepsWhatWasTyped) {
    model->account().setEmail(" \tCoach@Example.COM  ");
    model->account().setPassword("coach-pass-1");
    SignalCount signedIn(&model->account(), &Account::signedInChanged);
    await(model->account().signIn());
    EXPECT_TRUE(model->account().signedIn());
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(model->account().email(), " \tCoach@Example.COM  ");
    // Success empties the password but not the address; the next test shows that a failed attempt
    // leaves the password in place for correcting.
    EXPECT_EQ(model->account().password(), "");
    EXPECT_FALSE(model->account().busy());
    EXPECT_EQ(model->account().accountEmail(), "coach@example.com");
    // The teams were loaded and, with no saved team, the first chosen and saved.
    ASSERT_EQ(model->account().teams().size(), 1u);
    ASSERT_TRUE(model->account().team());
    EXPECT_EQ(model->account().team()->slug, "blues-1xv");
    EXPECT_EQ(settings->value("team"), "blues-1xv");
}

TEST_F(SignIn, AFailureShowsTheErrorAndTheNextAttemptClearsItFirst) {
    model->account().setEmail("coach@example.com");
    model->account().setPassword("wrong");
    await(model->account().signIn());
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_EQ(model->account().error(), "The email or password is wrong.");
    EXPECT_EQ(model->account().errorDetails(), "Invalid login credentials");
    EXPECT_FALSE(model->account().busy());
    EXPECT_EQ(model->account().password(), "wrong") << "the form keeps its contents";

    std::vector<std::pair<bool, bool>> seen;  // (busy, error present) at each error change
    // Connected after the first failure, so that error isn't recorded. The setPassword below must
    // not touch the error either: a change made there would be seen with busy false and put an
    // extra pair in front of the expected one.
    QObject::connect(&model->account(), &Account::errorChanged, [&] {
        seen.emplace_back(model->account().busy(), model->account().error().has_value());
    });
    model->account().setPassword("coach-pass-1");
    await(model->account().signIn());
    // Cleared once, at the start, while busy; not set again.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_TRUE(model->account().signedIn());
}

// Once a code has been sent, signIn() goes by the code. The password set here is wrong on purpose,
// so a sign-in that still used it would fail. Success also leaves code mode and empties both the
// code and the password.
TEST_F(SignIn, ACodeSignInChecksTheCodeAndIgnoresThePassword) {
    model->account().setEmail("Coach@example.com ");
    model->account().setPassword("not the password");
    await(model->account().sendCode());
    ASSERT_TRUE(model->account().codeSent()) << model->account().errorText().toStdString();
    const std::string code = service.lastCode("coach@example.com");
    ASSERT_FALSE(code.empty());
    model->account().setCode(QString::fromStdString("  " + code + "\t"));
    await(model->account().signIn());
    EXPECT_TRUE(model->account().signedIn()) << model->account().errorText().toStdString();
    EXPECT_FALSE(model->account().codeSent());
    EXPECT_EQ(model->account().code(), "");
    EXPECT_EQ(model->account().password(), "");
}

TEST_F(SignIn, ACodeTypedInGroupsIsAcceptedAndTheFormKnowsWhereItWent) {
    model->account().setEmail(" Coach@Example.com");
    await(model->account().sendCode());
    ASSERT_TRUE(model->account().codeSent()) << model->account().errorText().toStdString();
    EXPECT_EQ(model->account().codeSentTo(), "coach@example.com");
    const std::string first = service.lastCode("coach@example.com");
    ASSERT_GE(first.size(), 4u);

    // Sending a new code from the code form mails another and stays in code mode.
    SignalCount sent(&model->account(), &Account::codeSentChanged);
    await(model->account().sendCode());
    EXPECT_TRUE(model->account().codeSent());
    // The counter was made after the first code went out, so it sees the second sending alone.
    // codeSent() is true before and after, yet the signal must still fire. Dropping to false and
    // back to true would count 2.
    EXPECT_EQ(sent.count(), 1) << "the view hears that a new code went out";
    const std::string code = service.lastCode("coach@example.com");
    // The split below needs four characters: substr(4) throws on a shorter string. A code of
    // 123456 would be typed as "123 4 56", with the no-break space between 4 and 56.
    ASSERT_GE(code.size(), 4u);

    // As a mail shows it: in two groups, with a no-break space from a copy and paste.
    const std::string typed =
        code.substr(0, 3) + " " + code.substr(3, 1) + "\u00a0" + code.substr(4);
    model->account().setCode(QString::fromStdString(typed));
    await(model->account().signIn());
    EXPECT_TRUE(model->account().signedIn()) << model->account().errorText().toStdString();
    EXPECT_FALSE(model->account().codeSentTo()) << "forgotten with the code form";
}

// The cases run in order on one model, so each attempt first puts the form into the mode it needs.
// What the service said goes into errorDetails() word for word, and error() holds the sentence for
// the user.
TEST_F(SignIn, KnownAnswersOfTheServiceBecomeSentencesWithTheirWordsKeptAsDetails) {
    struct Case {
        const char* what;
        std::function<void()> attempt;
        const char* sentence;
        const char* details;
    };
    const std::vector<Case> cases = {
        {"a wrong password",
         [&] {
             model->account().setCodeSent(false);
             model->account().setPassword("wrong");
             await(model->account().signIn());
         },
         "The email or password is wrong.", "Invalid login credentials"},
        {"a wrong code",
         [&] {
             await(model->account().sendCode());
             model->account().setCode("000 000");
             await(model->account().signIn());
         },
         "That code is wrong or has expired. Send a new code.", "Token has expired or is invalid"},
        {"the service failing",
         [&] {
             service.control(R"({"faults": [{"path": "/auth/v1/token", "status": 503,
                                             "body": {"msg": "upstream gone"}}]})");
             // The case before this one left the form in code mode, where signIn() would check the
             // code and not the password this case is about.
             model->account().setCodeSent(false);
             model->account().setPassword("coach-pass-1");
             await(model->account().signIn());
         },
         "The service isn't working right now. Try again in a few minutes.", "upstream gone"},
    };
    // Set before the loop because the attempts don't set an address themselves, and sendCode() as
    // well as signIn() needs one.
    model->account().setEmail("coach@example.com");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.attempt();
        EXPECT_FALSE(model->account().signedIn());
        EXPECT_EQ(model->account().error(), QString::fromUtf8(c.sentence));
        EXPECT_EQ(model->account().errorDetails(), QString::fromUtf8(c.details));
    }
    // The connection closed without an answer (every time: a reused connection found closed
    // is tried again once): the transport's words are the details.
    service.control(R"({"faults": [{"path": "/auth/v1/token", "drop": true, "every": true}]})");
    model->account().setPassword("coach-pass-1");
    await(model->account().signIn());
    EXPECT_EQ(model->account().error(), "Can't reach the service. Check your internet connection.");
    // The wording comes from the transport, so the test asks just that there is some. The optional
    // is tested first because the second half dereferences it.
    EXPECT_TRUE(model->account().errorDetails() && !model->account().errorDetails()->isEmpty());
}

TEST_F(SignIn, AFailedCodeRequestLeavesThePasswordForm) {
    model->account().setEmail("nobody@example.com");
    await(model->account().sendCode());
    EXPECT_FALSE(model->account().codeSent());
    EXPECT_EQ(model->account().error(), "No account uses this email address.");
    EXPECT_EQ(model->account().errorDetails(), "Signups not allowed for otp");
    EXPECT_FALSE(model->account().codeSentTo());
    EXPECT_FALSE(model->account().busy());
}

TEST_F(SignIn, SigningOutKeepsTheAddressFolderAndMessage) {
    signIn();
    const fs::path folder = dir / "games";
    fs::create_directories(folder);
    await(model->setFolder(folder));
    // signOut() is not awaited: the session, teams, chosen team and game lists must all be gone by
    // the time it returns.
    model->account().signOut();
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_TRUE(model->account().teams().empty());
    EXPECT_FALSE(model->account().team());
    EXPECT_TRUE(model->list().games().empty());
    EXPECT_TRUE(model->list().online().empty());
    EXPECT_EQ(model->account().email(), "coach@example.com");
    EXPECT_EQ(model->list().folder(), folder);
    // A new model finds no session.
    makeModel();
    EXPECT_FALSE(model->account().signedIn());
}

// The session is picked up when the model is made, so signedIn() and the address are right at
// once. The teams stay empty until start() has run.
TEST_F(SignIn, AStoredSessionStartsSignedInWithItsAddress) {
    signIn();
    makeModel();
    EXPECT_TRUE(model->account().signedIn());
    EXPECT_EQ(model->account().email(), "coach@example.com");
    EXPECT_TRUE(model->account().teams().empty());
    await(model->start());
    EXPECT_EQ(model->account().teams().size(), 1u);
    EXPECT_EQ(model->account().team()->slug, "blues-1xv");
}

TEST_F(SignIn, StartWithoutASessionDoesNothing) {
    await(model->start());
    EXPECT_EQ(requests("/"), 0);
    EXPECT_FALSE(model->account().signedIn());
}

// A lasting 401 ends the session: the teams go and the reason is put in the account's error, where
// the sign-in form shows it. The next test has the contrast, a 500 that costs the user nothing
// already loaded.
TEST_F(SignIn, TeamListRefusedWith401SignsOutWithTheServicesWords) {
    signIn();
    // Every time: a single 401 is healed by the client's refresh.
    service.control(
        R"({"faults": [{"path": "/rest/v1/teams", "every": true, "status": 401, "body": {"message": "JWT expired"}}]})");
    await(model->account().loadTeams());
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_EQ(model->account().error(), "Your sign-in has expired. Sign in again.");
    EXPECT_EQ(model->account().errorDetails(), "JWT expired");
    EXPECT_TRUE(model->account().teams().empty());
}

TEST_F(SignIn, TeamListFailingOtherwiseKeepsTeamsAndSaysWhy) {
    signIn();
    service.control(
        R"({"faults": [{"path": "/rest/v1/teams", "status": 500, "body": {"message": "Down."}}]})");
    await(model->account().loadTeams());
    EXPECT_TRUE(model->account().signedIn());
    // The user is still signed in, so the failure goes to the model's message and not to the
    // account's error. The service's own "Down." is kept separately as the details.
    EXPECT_EQ(model->message(), kTeamsDown);
    EXPECT_EQ(model->account().teamsFailureDetails(), "Down.");
    EXPECT_EQ(model->account().teams().size(), 1u);
    EXPECT_EQ(model->account().team()->slug, "blues-1xv");
}

TEST_F(SignIn, TheFirstTeamListLoadsThenAFailureOffersTryAgainAndRetriesOnItsOwn) {
    signIn();
    // A new launch with a session but no team list remembered.
    settings->remove("teams");
    makeModel();
    // The two failures are used up in order: the first by start(), the second by the loadTeams()
    // that stands for Try Again. The third request, made after the pause, gets a real answer.
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "status": 500, "times": 2,
                                    "body": {"message": "Down."}}]})");
    // Not awaited yet, so the loading state can be checked while the request is still under way.
    // The task is moved into await() afterwards.
    auto starting = model->start();
    EXPECT_TRUE(model->account().loadingTeams());
    EXPECT_EQ(model->contentMessage(), "Loading your teams…");
    await(std::move(starting));
    EXPECT_FALSE(model->account().loadingTeams());
    EXPECT_EQ(model->account().teamsFailure(), kTeamsDown);
    EXPECT_EQ(model->contentMessage(), kTeamsDown);
    EXPECT_EQ(model->message(), kTeamsDown);

    // Try Again, still failing; then the pause of the retry ends and the service answers.
    await(model->account().loadTeams());
    EXPECT_TRUE(model->account().teamsFailure());
    EXPECT_FALSE(model->account().team());
    // The retry has to be waiting on the clock before release() is called, or there would be no
    // pause to end.
    ASSERT_TRUE(clock->reachPause(1));
    clock->release();
    // The retry runs on its own and hands the test no task to await, so its result is polled for.
    ASSERT_TRUE(waitUntil([&] { return model->account().team().has_value(); }));
    EXPECT_FALSE(model->account().teamsFailure());
    EXPECT_EQ(model->account().team()->slug, "blues-1xv");
}

// Signing in and setting the folder save what the second model needs. With each request dropped,
// the team, its folder and the game read from disk must still appear.
TEST_F(SignIn, ARememberedTeamListShowsTheTeamAndItsFolderWithoutTheService) {
    signIn();
    const fs::path folder = dir / "games";
    const fs::path game = writePackage(folder, "Game A");
    await(model->setFolder(folder));
    makeModel();
    service.control(R"({"faults": [{"path": "*", "every": true, "drop": true}]})");
    await(model->start());
    ASSERT_TRUE(model->account().team());
    EXPECT_EQ(model->account().team()->slug, "blues-1xv");
    EXPECT_EQ(model->account().teams().size(), 1u);
    // The failed load is still recorded, but with a team to show it doesn't take over the content
    // area: contentMessage() stays empty, unlike in the test before.
    EXPECT_TRUE(model->account().teamsFailure());
    ASSERT_NE(item(game), nullptr);
    EXPECT_TRUE(item(game)->package);
    EXPECT_FALSE(model->contentMessage());
}

// The same fixture with two teams in the service, so that a saved choice can differ from the first
// team in the list.
class TwoTeams : public ModelTest {
  protected:
    TwoTeams() : ModelTest(kTwoTeams) {}
};

TEST_F(TwoTeams, TheSavedTeamIsChosenAndAVanishedOneFallsBackToTheFirst) {
    // Saved before signing in, since the choice is made when the teams load. "blues-1xv" is second
    // in the list, so getting it proves that the saved team wins over the first.
    settings->setValue("team", "blues-1xv");
    signIn();
    // By organisation name: Alpha RFC first.
    ASSERT_EQ(model->account().teams().size(), 2u);
    EXPECT_EQ(model->account().teams()[0].slug, "alpha");
    EXPECT_EQ(model->account().team()->slug, "blues-1xv");

    // Changed behind the model's back while "blues-1xv" is still the chosen team. loadTeams() goes
    // by the setting, not by the current team: "gone" matches nothing, so "alpha" is chosen and
    // saved in its place.
    settings->setValue("team", "gone");
    await(model->account().loadTeams());
    EXPECT_EQ(model->account().team()->slug, "alpha");
    EXPECT_EQ(settings->value("team"), "alpha");
}

TEST_F(TwoTeams, FoldersAndHandAddedGamesArePerTeamAndReadOncePerLaunch) {
    const fs::path kept = writePackage(dir / "added", "Kept");
    const fs::path gone = writePackage(dir / "added", "Gone");
    // Each team has its own keys, ending in its slug. The games added by hand are stored as the
    // text of a JSON array of paths.
    settings->setValue("dropped.blues-1xv", Json::array({kept.string(), gone.string()}).dump());
    settings->setValue("folder.blues-1xv", (dir / "blues").string());
    settings->setValue("team", "blues-1xv");
    // Removed before the list is first read, so its path is left out and one game remains. Further
    // down "Kept" is removed after that reading and keeps its row.
    fs::remove_all(gone);
    signIn();
    EXPECT_EQ(model->list().folder(), dir / "blues");
    ASSERT_EQ(model->list().games().size(), 1u);
    EXPECT_EQ(model->list().games()[0].path, kept);

    // Choosing a team with nothing saved: no folder, no games.
    await(model->choose(model->account().teams()[0]));
    EXPECT_EQ(model->account().team()->slug, "alpha");
    EXPECT_FALSE(model->list().folder());
    EXPECT_TRUE(model->list().games().empty());

    // Back to the first team: its list is not read again, so a game removed since stays.
    fs::remove_all(kept);
    await(model->choose(model->account().teams()[1]));
    EXPECT_EQ(model->list().folder(), dir / "blues");
    ASSERT_EQ(model->list().games().size(), 1u);
    EXPECT_EQ(model->list().games()[0].path, kept);
    // The row survives, but its package can no longer be read, and loadError says so.
    EXPECT_TRUE(model->list().games()[0].loadError);

    // No team: the list empties, the folder stays.
    await(model->choose(std::nullopt));
    EXPECT_FALSE(model->account().team());
    EXPECT_TRUE(model->list().games().empty());
    EXPECT_EQ(model->list().folder(), dir / "blues");
}

TEST_F(TwoTeams, SignalsFireOnlyOnRealChanges) {
    SignalCount email(&model->account(), &Account::emailChanged);
    model->account().setEmail("a");
    model->account().setEmail("a");
    EXPECT_EQ(email.count(), 1);
    signIn();
    // Both counters are made after signIn(), which itself changes the teams. Loading an identical
    // list again must then signal nothing.
    SignalCount teams(&model->account(), &Account::teamsChanged);
    SignalCount team(&model->account(), &Account::teamChanged);
    await(model->account().loadTeams());
    EXPECT_EQ(teams.count(), 0);
    EXPECT_EQ(team.count(), 0);
    SignalCount speed(model.get(), &AppModel::speedChanged);
    model->setSpeed(Speed::full);
    model->setSpeed(Speed::full);
    EXPECT_EQ(speed.count(), 1);
    EXPECT_EQ(settings->value("speed"), "full");
    // The new model replaces the one the counters above are connected to, so they are read before
    // this point. It takes its speed from the saved setting.
    makeModel();
    EXPECT_EQ(model->speed(), Speed::full);
    // "fast" is not a speed the model knows, so it falls back to gentle rather than keeping the
    // full speed used before.
    settings->setValue("speed", "fast");
    makeModel();
    EXPECT_EQ(model->speed(), Speed::gentle);
}

}  // namespace
}  // namespace ferry::test
