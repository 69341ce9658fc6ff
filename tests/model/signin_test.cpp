// Signing in and out, the form's rules, loading the teams and choosing one, against the
// stand-in service.
#include "model_fixture.hpp"

namespace ferry::test {
namespace {

using SignIn = ModelTest;

TEST_F(SignIn, AddressIsTrimmedAndLowerCasedButTheFieldKeepsWhatWasTyped) {
    model->setEmail(" \tCoach@Example.COM  ");
    model->setPassword("coach-pass-1");
    SignalCount signedIn(model.get(), &AppModel::signedInChanged);
    await(model->signIn());
    EXPECT_TRUE(model->signedIn());
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(model->email(), " \tCoach@Example.COM  ");
    EXPECT_EQ(model->password(), "");
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->accountEmail(), "coach@example.com");
    // The teams were loaded and, with no saved team, the first chosen and saved.
    ASSERT_EQ(model->teams().size(), 1u);
    ASSERT_TRUE(model->team());
    EXPECT_EQ(model->team()->slug, "blues-1xv");
    EXPECT_EQ(settings->value("team"), "blues-1xv");
}

TEST_F(SignIn, AFailureShowsTheErrorAndTheNextAttemptClearsItFirst) {
    model->setEmail("coach@example.com");
    model->setPassword("wrong");
    await(model->signIn());
    EXPECT_FALSE(model->signedIn());
    EXPECT_EQ(model->error(), "Invalid login credentials");
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->password(), "wrong") << "the form keeps its contents";

    std::vector<std::pair<bool, bool>> seen;  // (busy, error present) at each error change
    QObject::connect(model.get(), &AppModel::errorChanged,
                     [&] { seen.emplace_back(model->busy(), model->error().has_value()); });
    model->setPassword("coach-pass-1");
    await(model->signIn());
    // Cleared once, at the start, while busy; not set again.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_TRUE(model->signedIn());
}

TEST_F(SignIn, ACodeSignInChecksTheCodeAndIgnoresThePassword) {
    model->setEmail("Coach@example.com ");
    model->setPassword("not the password");
    await(model->sendCode());
    ASSERT_TRUE(model->codeSent()) << model->errorText().toStdString();
    const std::string code = service.lastCode("coach@example.com");
    ASSERT_FALSE(code.empty());
    model->setCode(QString::fromStdString("  " + code + "\t"));
    await(model->signIn());
    EXPECT_TRUE(model->signedIn()) << model->errorText().toStdString();
    EXPECT_FALSE(model->codeSent());
    EXPECT_EQ(model->code(), "");
    EXPECT_EQ(model->password(), "");
}

TEST_F(SignIn, AFailedCodeRequestLeavesThePasswordForm) {
    model->setEmail("nobody@example.com");
    await(model->sendCode());
    EXPECT_FALSE(model->codeSent());
    EXPECT_EQ(model->error(), "Signups not allowed for otp");
    EXPECT_FALSE(model->busy());
}

TEST_F(SignIn, SigningOutKeepsTheAddressFolderAndMessage) {
    signIn();
    const fs::path folder = dir / "games";
    fs::create_directories(folder);
    await(model->setFolder(folder));
    model->signOut();
    EXPECT_FALSE(model->signedIn());
    EXPECT_TRUE(model->teams().empty());
    EXPECT_FALSE(model->team());
    EXPECT_TRUE(model->games().empty());
    EXPECT_TRUE(model->online().empty());
    EXPECT_EQ(model->email(), "coach@example.com");
    EXPECT_EQ(model->folder(), folder);
    // A new model finds no session.
    makeModel();
    EXPECT_FALSE(model->signedIn());
}

TEST_F(SignIn, AStoredSessionStartsSignedInWithItsAddress) {
    signIn();
    makeModel();
    EXPECT_TRUE(model->signedIn());
    EXPECT_EQ(model->email(), "coach@example.com");
    EXPECT_TRUE(model->teams().empty());
    await(model->start());
    EXPECT_EQ(model->teams().size(), 1u);
    EXPECT_EQ(model->team()->slug, "blues-1xv");
}

TEST_F(SignIn, StartWithoutASessionDoesNothing) {
    await(model->start());
    EXPECT_EQ(requests("/"), 0);
    EXPECT_FALSE(model->signedIn());
}

TEST_F(SignIn, TeamListRefusedWith401SignsOutWithTheServicesWords) {
    signIn();
    // Every time: a single 401 is healed by the client's refresh.
    service.control(
        R"({"faults": [{"path": "/rest/v1/teams", "every": true, "status": 401, "body": {"message": "JWT expired"}}]})");
    await(model->loadTeams());
    EXPECT_FALSE(model->signedIn());
    EXPECT_EQ(model->error(), "JWT expired");
    EXPECT_TRUE(model->teams().empty());
}

TEST_F(SignIn, TeamListFailingOtherwiseKeepsTeamsAndSaysWhy) {
    signIn();
    service.control(
        R"({"faults": [{"path": "/rest/v1/teams", "status": 500, "body": {"message": "Down."}}]})");
    await(model->loadTeams());
    EXPECT_TRUE(model->signedIn());
    EXPECT_EQ(model->message(), "Couldn't load your teams: Down.");
    EXPECT_EQ(model->teams().size(), 1u);
    EXPECT_EQ(model->team()->slug, "blues-1xv");
}

TEST_F(SignIn, TheFirstTeamListLoadsThenAFailureOffersTryAgainAndRetriesOnItsOwn) {
    signIn();
    // A new launch with a session but no team list remembered.
    settings->remove("teams");
    makeModel();
    service.control(R"({"faults": [{"path": "/rest/v1/teams", "status": 500, "times": 2,
                                    "body": {"message": "Down."}}]})");
    auto starting = model->start();
    EXPECT_TRUE(model->loadingTeams());
    EXPECT_EQ(model->contentMessage(), "Loading your teams…");
    await(std::move(starting));
    EXPECT_FALSE(model->loadingTeams());
    EXPECT_EQ(model->teamsFailure(), "Couldn't load your teams: Down.");
    EXPECT_EQ(model->contentMessage(), "Couldn't load your teams: Down.");
    EXPECT_EQ(model->message(), "Couldn't load your teams: Down.");

    // Try Again, still failing; then the pause of the retry ends and the service answers.
    await(model->loadTeams());
    EXPECT_TRUE(model->teamsFailure());
    EXPECT_FALSE(model->team());
    ASSERT_TRUE(clock->reachPause(1));
    clock->release();
    ASSERT_TRUE(waitUntil([&] { return model->team().has_value(); }));
    EXPECT_FALSE(model->teamsFailure());
    EXPECT_EQ(model->team()->slug, "blues-1xv");
}

TEST_F(SignIn, ARememberedTeamListShowsTheTeamAndItsFolderWithoutTheService) {
    signIn();
    const fs::path folder = dir / "games";
    const fs::path game = writePackage(folder, "Game A");
    await(model->setFolder(folder));
    makeModel();
    service.control(R"({"faults": [{"path": "*", "every": true, "drop": true}]})");
    await(model->start());
    ASSERT_TRUE(model->team());
    EXPECT_EQ(model->team()->slug, "blues-1xv");
    EXPECT_EQ(model->teams().size(), 1u);
    EXPECT_TRUE(model->teamsFailure());
    ASSERT_NE(item(game), nullptr);
    EXPECT_TRUE(item(game)->package);
    EXPECT_FALSE(model->contentMessage());
}

class TwoTeams : public ModelTest {
  protected:
    TwoTeams() : ModelTest(kTwoTeams) {}
};

TEST_F(TwoTeams, TheSavedTeamIsChosenAndAVanishedOneFallsBackToTheFirst) {
    settings->setValue("team", "blues-1xv");
    signIn();
    // By organisation name: Alpha RFC first.
    ASSERT_EQ(model->teams().size(), 2u);
    EXPECT_EQ(model->teams()[0].slug, "alpha");
    EXPECT_EQ(model->team()->slug, "blues-1xv");

    settings->setValue("team", "gone");
    await(model->loadTeams());
    EXPECT_EQ(model->team()->slug, "alpha");
    EXPECT_EQ(settings->value("team"), "alpha");
}

TEST_F(TwoTeams, FoldersAndHandAddedGamesArePerTeamAndReadOncePerLaunch) {
    const fs::path kept = writePackage(dir / "added", "Kept");
    const fs::path gone = writePackage(dir / "added", "Gone");
    settings->setValue("dropped.blues-1xv", Json::array({kept.string(), gone.string()}).dump());
    settings->setValue("folder.blues-1xv", (dir / "blues").string());
    settings->setValue("team", "blues-1xv");
    fs::remove_all(gone);
    signIn();
    EXPECT_EQ(model->folder(), dir / "blues");
    ASSERT_EQ(model->games().size(), 1u);
    EXPECT_EQ(model->games()[0].url, kept);

    // Choosing a team with nothing saved: no folder, no games.
    await(model->choose(model->teams()[0]));
    EXPECT_EQ(model->team()->slug, "alpha");
    EXPECT_FALSE(model->folder());
    EXPECT_TRUE(model->games().empty());

    // Back to the first team: its list is not read again, so a game removed since stays.
    fs::remove_all(kept);
    await(model->choose(model->teams()[1]));
    EXPECT_EQ(model->folder(), dir / "blues");
    ASSERT_EQ(model->games().size(), 1u);
    EXPECT_EQ(model->games()[0].url, kept);
    EXPECT_TRUE(model->games()[0].loadError);

    // No team: the list empties, the folder stays.
    await(model->choose(std::nullopt));
    EXPECT_FALSE(model->team());
    EXPECT_TRUE(model->games().empty());
    EXPECT_EQ(model->folder(), dir / "blues");
}

TEST_F(TwoTeams, SignalsFireOnlyOnRealChanges) {
    SignalCount email(model.get(), &AppModel::emailChanged);
    model->setEmail("a");
    model->setEmail("a");
    EXPECT_EQ(email.count(), 1);
    signIn();
    SignalCount teams(model.get(), &AppModel::teamsChanged);
    SignalCount team(model.get(), &AppModel::teamChanged);
    await(model->loadTeams());
    EXPECT_EQ(teams.count(), 0);
    EXPECT_EQ(team.count(), 0);
    SignalCount speed(model.get(), &AppModel::speedChanged);
    model->setSpeed(Speed::full);
    model->setSpeed(Speed::full);
    EXPECT_EQ(speed.count(), 1);
    EXPECT_EQ(settings->value("speed"), "full");
    makeModel();
    EXPECT_EQ(model->speed(), Speed::full);
    settings->setValue("speed", "fast");
    makeModel();
    EXPECT_EQ(model->speed(), Speed::gentle);
}

}  // namespace
}  // namespace ferry::test
