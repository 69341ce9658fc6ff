// A settings store that refuses writes: every action that writes a setting says so in the
// user's words, keeps what is safe to keep for this session, and loses nothing stored before.
#include "model_fixture.hpp"

namespace ferry::test {
namespace {

// Compared exactly, without a final full stop; the XML videos case expects a sentence of its own
// that ends with one.
const std::string kRefused =
    "Couldn't save your settings: the settings file /test/Game Ferry.conf can't be written";

class RefusedSettings : public ModelTest {
  protected:
    // Settings from an earlier launch: a folder, a hand-added game and the speed.
    void seed() {
        folder = dir / "games";
        writePackage(folder, "In Folder");
        // Lies outside the folder, so after sign-in it can be listed only through the stored
        // "dropped" value; finding it shows that value was read.
        handAdded = writePackage(dir / "added", "Hand Added");
        settings->setValue("folder.blues-1xv", folder.string());
        settings->setValue("dropped.blues-1xv", Json::array({handAdded.string()}).dump());
        settings->setValue("speed", "gentle");
        xml = dir / "xml" / "game.xml";
        writeFile(xml, "<file><ALL_INSTANCES/></file>");
        video = dir / "xml" / "wide.mp4";
        writeFile(video, "");
    }
    // The settings as stored now, for the keys the actions write.
    std::map<std::string, std::optional<std::string>> stored() {
        // A key with no value is kept as nullopt, so the caller can tell it from an empty one.
        // seed() must have run, because the last key is made from the path of the XML.
        std::map<std::string, std::optional<std::string>> values;
        const std::vector<std::string> keys{"speed", "team", "folder.blues-1xv",
                                            "dropped.blues-1xv", XMLGames::key(xml)};
        for (const std::string& key : keys) {
            values[key] = settings->value(key);
        }
        return values;
    }
    void saveDraft() {
        model->xml().startXML({xml, video});
        await(model->saveXMLDraft());
    }

    fs::path folder, handAdded, xml, video;
};

TEST_F(RefusedSettings, EachWritingActionSaysSoKeepsTheSessionsChoiceAndLosesNothingStored) {
    struct Case {
        const char* name;
        std::string refused;  // the key prefix the store refuses
        bool fromSignIn;      // refused already when the team is first chosen
        std::function<void()> act;
        std::function<std::string()> words;
        std::function<void()> kept;  // what this session keeps
    };
    // The lambdas capture the fixture, not its paths: handAdded, xml and video are still empty
    // here and are read when a case runs, after seed() has filled them.
    const std::vector<Case> cases = {
        {"speed", "speed", false, [&] { model->setSpeed(Speed::full); }, [] { return kRefused; },
         [&] { EXPECT_EQ(model->speed(), Speed::full); }},
        {"team", "team", true, [] {}, [] { return kRefused; },
         [&] {
             EXPECT_EQ(model->account().team()->slug, "blues-1xv");
             EXPECT_NE(item(handAdded), nullptr) << "the hand-added list was read all the same";
         }},
        {"folder", "folder.", false, [&] { await(model->setFolder(dir / "other")); },
         [] { return kRefused; }, [&] { EXPECT_EQ(model->list().folder(), dir / "other"); }},
        {"add", "dropped.", false,
         [&] { await(model->add({writePackage(dir / "new", "Brand New")})); },
         [] { return kRefused; },
         [&] {
             EXPECT_NE(item(dir / "new" / "Brand New.SCVideo"), nullptr);
             EXPECT_NE(item(handAdded), nullptr);
         }},
        {"XML save", "dropped.", false, [&] { saveDraft(); }, [] { return kRefused; },
         [&] {
             EXPECT_FALSE(model->xml().draft());
             EXPECT_NE(item(xml), nullptr);
         }},
        {"XML videos", "xmlVideos.", false, [&] { saveDraft(); },
         [] {
             return std::string(
                 "Couldn't save the videos of game.xml: the settings file "
                 "/test/Game Ferry.conf can't be written.");
         },
         [&] {
             ASSERT_TRUE(model->xml().draft()) << "the draft stays, so its pairing is not lost";
             EXPECT_EQ(model->xml().draft()->videos.size(), 1u);
             EXPECT_EQ(item(xml), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so neither a refusal nor a written value carries over. The
        // directory is shared, so files of earlier cases remain.
        settings = std::make_shared<RefusingSettings>();
        setUserDefaults(settings);
        seed();
        const auto before = stored();
        // Signing in chooses the team and writes it, so that case must refuse beforehand and has
        // nothing left to do in act(). The others refuse only after sign-in, so the message comes
        // from their own action.
        if (c.fromSignIn) settings->refused = c.refused;
        makeModel();
        signIn();
        settings->refused = c.refused;
        c.act();
        EXPECT_EQ(model->messageText().toStdString(), c.words());
        c.kept();
        const auto after = stored();
        for (const auto& [key, value] : before) {
            // A key without a value before, such as "team", which seed() doesn't set, may gain one
            // at sign-in; only what was there must be unchanged.
            if (value) {
                EXPECT_EQ(after.at(key), value) << key;
            }
        }

        // Once the store takes writes again, the next write keeps what was stored before.
        settings->refused.reset();
        await(model->add({writePackage(dir / "later", "Later")}));
        const Json list = Json::parse(settings->value("dropped.blues-1xv").value_or("[]"));
        // Only the ends are checked, since the add case may leave Brand New in between: the seeded
        // game must still be first and the latest one last.
        EXPECT_EQ(list.front(), handAdded.string());
        EXPECT_EQ(list.back(), (dir / "later" / "Later.SCVideo").string());
    }
}

TEST_F(RefusedSettings, HandAddedGamesNotOnDiskNowAreKeptInTheStoredList) {
    seed();
    const fs::path unmounted = "/media/unplugged/Away Game.SCVideo";
    // The absent game is put first, so the final comparison also shows that its place is kept. The
    // value is stored before signing in, which is when the list is read.
    settings->setValue("dropped.blues-1xv",
                       Json::array({unmounted.string(), handAdded.string()}).dump());
    signIn();
    EXPECT_EQ(item(unmounted), nullptr) << "not listed while it isn't there";
    const fs::path added = writePackage(dir / "new", "Brand New");
    await(model->add({added}));
    // Adding must extend the stored list, not rebuild it from the games now shown: that would lose
    // the absent one and leave two entries where three are expected.
    EXPECT_EQ(Json::parse(*settings->value("dropped.blues-1xv")),
              Json::array({unmounted.string(), handAdded.string(), added.string()}));
}

}  // namespace
}  // namespace ferry::test
