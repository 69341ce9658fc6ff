// What a games list keeps of a game (PackageSummary) against the whole package, and reading
// the game again for a run.
#include <gtest/gtest.h>

#include "analysis/players.hpp"
#include "model/package_summary.hpp"
#include "model_fixture.hpp"
#include "platform/errors.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using ferry::Package;
using ferry::PackageSummary;
using ferry::test::TempDir;
using ferry::test::writeFile;

namespace {

// The rows arrive as JSON objects already joined by commas, and an empty string gives a valid
// timeline with no rows at all.
std::string timeline(const std::string& rows) {
    return R"({"timeline":{"rows":[)" + rows + "]}}";
}

// A row named `name` with one instance labelled `group`: `label`.
std::string row(const std::string& name, const std::string& group = "Outcome",
                const std::string& label = "Won") {
    // The texts are pasted in unescaped, so a quote or backslash in an argument would break the
    // JSON. The row's name doubles as the instance's uniqueId, so rows of one timeline need
    // different names to keep their ids apart.
    return R"({"name":")" + name + R"(","instances":[{"uniqueId":")" + name +
           R"(","startTime":1,"endTime":2,"labels":[{"group":")" + group + R"(","name":")" + label +
           R"("}]}]})";
}

// The timeline file carries the package folder's own title, and the returned path is the folder.
// The bytes are written as given, so a test can pass text that doesn't parse.
fs::path writeGame(const fs::path& folder, const std::string& title, const std::string& bytes) {
    const fs::path package = folder / (title + ".SCVideo");
    writeFile(package / (title + ".SCTimeline"), bytes);
    return package;
}

}  // namespace

// Every rule the list applies reads the same from the summary as from the whole game.
TEST(PackageSummary, KeepsWhatTheListsRulesReadAndNoInstances) {
    TempDir dir;
    // The checks after the loop pick cases by index: the second has a "Minutes Played" label and
    // must count as having player rows, the first must not.
    const std::vector<std::string> timelines = {
        timeline(row("Blues Carry") + "," + row("Reds Tackle")),
        timeline(row("Blues Carry") + "," + row("Reds Tackle") + "," +
                 row("Smith", "Minutes Played", "80")),
        timeline(row("Blues Carry") + "," + row("Blues Smith", "Team", "Blues")),
        timeline(row("Greens Lineout")),
        timeline(""),
    };
    std::vector<fs::path> locations;
    for (std::size_t i = 0; i < timelines.size(); ++i) {
        // The number keeps the folders apart: the first is "NZ240301 Game", the fifth "NZ240305
        // Game".
        locations.push_back(
            writeGame(dir.path(), "NZ24030" + std::to_string(i + 1) + " Game", timelines[i]));
    }
    // Neither this path, which is not on disk, nor the unparsable game after it may end the whole
    // load: each must come back in its own place with an error and no summary.
    locations.push_back(dir / "missing.SCVideo");
    locations.push_back(writeGame(dir.path(), "Broken", "{broken"));

    const std::vector<ferry::LoadedSummary> loaded = ferry::loadSummaries(locations, {}, 3);
    ASSERT_EQ(loaded.size(), locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) {
        SCOPED_TRACE(locations[i].string());
        EXPECT_EQ(loaded[i].location, locations[i]);
        std::optional<Package> whole;
        std::string error;
        try {
            // A plain load of the same folder sets the expectation. If it throws, `whole` stays
            // empty and `error` holds its words; otherwise `error` stays "", which the summary's
            // error must then equal too.
            whole = Package::load(locations[i]);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(loaded[i].error, error);
        // Fatal on a mismatch, since the lines below dereference both sides.
        ASSERT_EQ(loaded[i].summary.has_value(), whole.has_value());
        if (!whole) continue;
        const PackageSummary& kept = *loaded[i].summary;
        EXPECT_EQ(kept, PackageSummary::of(*whole));
        EXPECT_EQ(kept.playerRows, ferry::hasPlayerRows(*whole));
        EXPECT_EQ(kept.teams, whole->teams);
        EXPECT_EQ(kept.rowCount, whole->rows.size());
        EXPECT_EQ(kept.sourceLabel(), whole->sourceLabel());
        // What names the game in a run's plan carries no rows until the game is read again.
        const Package named = kept.named();
        EXPECT_TRUE(named.rows.empty());
        // Cleared only now, because the player rows and the row count compared above are read from
        // them.
        whole->rows.clear();
        EXPECT_EQ(named.signature, whole->signature);
        EXPECT_EQ(named.streams, whole->streams);
        EXPECT_EQ(named.date, whole->date);
        EXPECT_EQ(named.dateGuessed, whole->dateGuessed);
        EXPECT_EQ(named.teams, whole->teams);
    }
    // The loop shows that the summary agrees with hasPlayerRows; these two pin the answer itself,
    // once for yes and once for no.
    EXPECT_TRUE(loaded[1].summary->playerRows);
    EXPECT_FALSE(loaded[0].summary->playerRows);

    std::stop_source stop;
    // Stopped before the load begins, so the outcome doesn't hang on timing: the call must throw
    // instead of returning a partial list.
    stop.request_stop();
    EXPECT_THROW(ferry::loadSummaries(locations, stop.get_token()), ferry::Cancelled);
}

// One summary, taken at the start, is held against the game in three states: untouched, with its
// timeline rewritten, and deleted. The angle list is empty throughout, as this game has no video.
TEST(PackageSummary, ARunReadsTheWholeGameOnlyWhileItsTimelineIsTheListedOne) {
    TempDir dir;
    const fs::path game = writeGame(dir.path(), "Blues v Reds",
                                    timeline(row("Blues Carry") + "," + row("Reds Tackle")));
    const PackageSummary listed = PackageSummary::of(Package::load(game));

    const Package again = ferry::readAgain(listed, {});
    ASSERT_EQ(again.rows.size(), 2u);
    EXPECT_EQ(again.rows[0].instances.size(), 1u);
    EXPECT_EQ(again.signature, listed.signature);

    writeFile(game / "Blues v Reds.SCTimeline", timeline(row("Blues Carry")));
    try {
        ferry::readAgain(listed, {});
        ADD_FAILURE() << "a changed timeline was read as the listed one";
    } catch (const ferry::ImportError& e) {
        EXPECT_STREQ(e.what(),
                     "The timeline of Blues v Reds changed since the list was read. Refresh the "
                     "list to see what changed.");
    }

    fs::remove_all(game);
    std::string gone;
    try {
        // The expected words come from a plain load of the deleted folder, so the test asks for
        // the same message without fixing its text.
        Package::load(game);
    } catch (const std::exception& e) {
        gone = e.what();
    }
    try {
        ferry::readAgain(listed, {});
        ADD_FAILURE() << "a game that is gone was read";
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), gone);
    }
}

namespace {

// Returns the words of the failure, or "" when the read goes through. Any standard exception
// counts, so callers compare the whole message.
std::string readAgainFails(const PackageSummary& listed, const std::vector<int>& angles) {
    try {
        ferry::readAgain(listed, angles);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Only the chosen angles are held to the listing, by the numbers the list showed; each of
// their files is listed with its size, and a file the list left out for want of a length
// fails the run's read instead of dropping out.
TEST(PackageSummary, ARunReadsTheChosenAnglesOnlyAsTheyWereListed) {
    TempDir dir;
    const fs::path game = writeGame(dir.path(), "Blues v Reds",
                                    timeline(row("Blues Carry") + "," + row("Reds Tackle")));
    const fs::path one = game / "Video" / "Stream1", two = game / "Video" / "Stream2";
    writeFile(one / "stream.json",
              R"({"segments":[{"fileName":"a.mp4"},{"fileName":"b.mp4"},{"fileName":"c.mp4"}]})");
    writeFile(one / "a.mp4", ferry::test::movieBytes(60));
    // The padding makes this file 100 bytes longer than a.mp4, so a size noted against the wrong
    // file would show.
    writeFile(one / "b.mp4", ferry::test::movieBytes(30, 100));
    writeFile(one / "c.mp4", "not a movie");
    writeFile(two / "stream.json", R"({"segments":[{"fileName":"d.mp4"}]})");
    writeFile(two / "d.mp4", ferry::test::movieBytes(90));

    const PackageSummary listed = PackageSummary::of(Package::load(game));
    ASSERT_EQ(listed.streams.size(), 2u);
    ASSERT_EQ(listed.streams[0].segments.size(), 2u) << "the list leaves c.mp4 out, as it did";
    ASSERT_EQ(listed.videoFiles.size(), 2u);
    std::vector<std::pair<std::string, std::uint64_t>> files;
    // The stamps are expected in the order stream.json, then the listed segments. A missing size
    // turns into 0, which can't match, as none of these files is empty.
    for (const ferry::FileStamp& stamp : listed.videoFiles[0]) {
        EXPECT_TRUE(stamp.modified.has_value());
        files.emplace_back(stamp.file.filename().string(), stamp.size.value_or(0));
    }
    EXPECT_EQ(files, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"stream.json", fs::file_size(one / "stream.json")},
                         {"a.mp4", ferry::test::movieBytes(60).size()},
                         {"b.mp4", ferry::test::movieBytes(30, 100).size()}}));

    // Passes although Stream1 holds a file without a length, because angle 1 isn't asked for;
    // adding it brings the failure below.
    EXPECT_EQ(readAgainFails(listed, {2}), "");
    EXPECT_EQ(readAgainFails(listed, {1, 2}),
              "Couldn't read the length of Stream1/c.mp4 in Blues v Reds.");

    const std::string changed =
        "The videos of Blues v Reds changed since the list was read. Refresh the list to see "
        "what changed.";
    // Still 90 seconds long, so the media length alone would not give the change away.
    writeFile(two / "d.mp4", ferry::test::movieBytes(90, 1));
    EXPECT_EQ(readAgainFails(listed, {2}), changed) << "a file grown by one byte";
    EXPECT_EQ(readAgainFails(listed, {3}), "") << "no such angle, nothing to hold to";
    // Moving the time by a whole hour keeps the size and doesn't depend on how finely the file
    // system records times. Since c.mp4 still has no length, the expected words also show that a
    // changed stamp is reported ahead of an unreadable length.
    fs::last_write_time(one / "a.mp4", fs::last_write_time(one / "a.mp4") + std::chrono::hours(1));
    EXPECT_EQ(readAgainFails(listed, {1}), changed) << "a file written again, of the same size";
    writeFile(one / "c.mp4", ferry::test::movieBytes(10));
    EXPECT_EQ(readAgainFails(listed, {1}), changed) << "a third file that now has a length";
}
