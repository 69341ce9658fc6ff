// The built program's package commands end to end: parse, xml and live-dry on games
// generated in a temporary folder, compared as whole outputs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analysis/document.hpp"
#include "child.hpp"
#include "entry/cli_package.hpp"
#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/json.hpp"
#include "sportscode/media.hpp"
#include "test_support.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;
using ferry::Json;
using ferry::test::RunResult;
using ferry::test::TempDir;
using ferry::test::writeFile;

namespace {

// The exact text expected on standard output, compared whole, so a new command or a reworded
// argument in the program has to be changed here too. Two tests rely on it: the one for missing or
// unknown commands and the one where the session file is a FIFO.
const char* const kUsage =
    "commands: signin | teams | status <team> <pkg>… | parse <pkg> <kind> <team> | "
    "live-dry <pkg> <kind> <team> [seconds] | upload <team> <pkg> <kind> <angles> [date] "
    "[full]\n";

// Each oddity in this timeline feeds an expected value below. The second half is listed before the
// first, so periods must be sorted. One label has an empty group, which comes out as "Other". c1
// starts at 120.004, which is printed as 120. c2 has two Territory labels and so no single zone,
// and it starts at 2450, between the end of one period and the start of the next. "Blues Carry"
// appears twice, the second time empty, but is listed once in the row order.
const char* const kTimeline = R"({"timeline":{"rows":[
  {"name":"Periods","instances":[{"uniqueId":"p2","startTime":2700,"endTime":4800},
                                 {"uniqueId":"p1","startTime":0,"endTime":2400}]},
  {"name":"Blues 22","instances":[{"uniqueId":"z1","startTime":100,"endTime":160}]},
  {"name":"Blues Carry","instances":[
     {"uniqueId":"c1","startTime":120.004,"endTime":124.5,
      "labels":[{"group":"Outcome","name":"Gain line"},{"group":"","name":"Good"},
                {"group":"Territory","name":"Att 50"}],"notes":"strong"},
     {"uniqueId":"c2","startTime":2450,"endTime":2455,
      "labels":[{"group":"Territory","name":"Att 22"},{"group":"Territory","name":"Def 50"}]}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"t1","startTime":2705.5,"endTime":2707}]},
  {"name":"Smith","instances":[{"uniqueId":"s1","startTime":0,"endTime":4800,
     "labels":[{"group":"Minutes Played","name":"80"},{"group":"Team","name":"Blues"}]}]},
  {"name":"Blues Carry","instances":[]}]}})";

// A one-second video made once for the whole test program, and its length as read.
const fs::path& sampleVideo() {
    // Function statics are set up once, on the first call, so the video is encoded a single time
    // however many tests copy it. The folder is declared before the path because the initializer
    // below writes into it, and it lives until the test program exits. Callers copy the file and
    // must not change it.
    static TempDir dir;
    static fs::path video = [] {
        fs::path out = dir / "one.mp4";
        ferry::test::makeVideo(out, 1.0);
        return out;
    }();
    return video;
}

// A number as the document writes it.
std::string num(double value) {
    // The value goes through the program's own JSON writer, so expected and printed numbers share
    // one format. It is wrapped in an array and the two brackets are then cut off: "[1.5]" becomes
    // "1.5".
    std::string text = ferry::jsonData(Json::array({value}));
    return text.substr(1, text.size() - 2);
}

// Builds a package whose folder name carries the game's details: the tests expect the
// "HudlUpload-" prefix to be dropped, NZ240315 to be read as 2024-03-15 and 24-17 as the score.
// The returned path lies directly in `folder`, which lets tests name the package relative to it.
fs::path makePackage(const fs::path& folder) {
    fs::path package = folder / "HudlUpload-NZ240315 Blues v Reds 24-17.SCVideo";
    writeFile(package / "Game.SCTimeline", kTimeline);
    // The stream.json files are written before the videos are copied because fs::copy_file doesn't
    // create folders; writeFile has to make Stream1 and Stream2 first.
    writeFile(package / "Video" / "Stream1" / "stream.json",
              R"({"name":"Wide","segments":[{"fileName":"a.mp4"}]})");
    // Two segments in one stream, the second with an offset of 2 seconds, cover the naming of
    // numbered files and the gap between segments.
    writeFile(
        package / "Video" / "Stream2" / "stream.json",
        R"({"name":"Tight","segments":[{"fileName":"b.mp4"},{"fileName":"c.mp4","offset":2}]})");
    fs::copy_file(sampleVideo(), package / "Video" / "Stream1" / "a.mp4");
    fs::copy_file(sampleVideo(), package / "Video" / "Stream2" / "b.mp4");
    fs::copy_file(sampleVideo(), package / "Video" / "Stream2" / "c.mp4");
    return package;
}

// Runs the built program to its end with its data, settings and home folders all under `home`.
// Calls that pass the same `home` share stored state, which the xml tests need: one run saves the
// video list and a later one reads it. `cwd` matters only to tests that pass relative paths.
RunResult cli(const std::vector<std::string>& arguments, const fs::path& home,
              const std::optional<fs::path>& cwd = std::nullopt) {
    std::vector<std::string> all = {"--cli"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return ferry::test::run(ferry::test::programPath(), all,
                            {{"GAME_FERRY_HOME", (home / "data").string()},
                             {"XDG_CONFIG_HOME", (home / "config").string()},
                             {"HOME", home.string()}},
                            cwd);
}

}  // namespace

// Commands are matched by exact case, so "PARSE" counts as unknown, and so does "help" even when a
// real command name follows it. The usage line is a normal answer here, on standard output with
// status 0, unlike the usage errors of parse and xml, which go to standard error with status 1.
TEST(CommandLine, NoOrUnknownCommandPrintsTheUsageLine) {
    TempDir home;
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"PARSE"},
                                  std::vector<std::string>{"help", "parse"}}) {
        RunResult result = cli(arguments, home.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kUsage);
        EXPECT_EQ(result.err, "");
    }
}

// Compares the own-game output as one string, so key order, number format and escaping are checked
// along with the values. The same package is then read as a scouting game to pin down where the
// two kinds differ.
TEST(ParseCommand, PrintsTheWholeOwnGameDocument) {
    TempDir dir;
    fs::path package = makePackage(dir.path());
    // The length is measured from the file instead of assumed to be 1.0, since an encoded video
    // can differ slightly from the length asked for.
    const double length = ferry::mediaDuration(sampleVideo()).value();
    RunResult result = cli({"parse", package.string(), "own", "Blues"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The signature is taken from the output and put into the expected text, so this test fixes
    // only its length of 24 characters. The archive test compares a signature with the result of
    // timelineSignature.
    Json printed = ferry::parseJson(result.out, "the parse output");
    const std::string signature = printed.value("timelineSig", "");
    EXPECT_EQ(signature.size(), 24u);

    // In a raw string the backslashes are literal: the command prints each "/" inside a JSON
    // string as "\/". Tests that parse the output first compare against plain slashes.
    const std::string prefix = R"(games\/nz240315-blues-v-reds-24-17\/video\/)";
    // Instances are ordered by start time, and the clock is minutes since the period began, to two
    // decimals: z1 gives 100 / 60 = 1.67, and t1 gives (2705.5 - 2700) / 60 = 0.09. c2, after the
    // first half's end but before the second's start, still counts in half 1 at 2450 / 60 = 40.83.
    // Stream2's second segment starts at the first one's length plus its offset; for a length of
    // exactly 1 it would run from 3 to 4. Sums are rounded after adding, not before. The "Minutes
    // Played" label moves to the player list and leaves the instance's labels.
    const std::string expected =
        R"({"id":"nz240315-blues-v-reds-24-17","title":"NZ240315 Blues v Reds 24-17",)"
        R"("date":"2024-03-15","timeline":"Game","kind":"own","team":"Blues",)"
        R"("opponent":"Reds","teams":["Blues","Reds"],"score":[24,17],)"
        R"("periods":[{"half":1,"start":0,"end":2400},{"half":2,"start":2700,"end":4800}],)"
        R"("players":[{"name":"Smith","minutes":80}],"angles":[)"
        R"({"name":"Angle 1","folder":"Stream1","segments":[{"file":")" +
        prefix + R"(Stream1.mp4","start":0,"end":)" + num(ferry::round3(length)) +
        R"(}]},{"name":"Angle 2","folder":"Stream2","segments":[{"file":")" + prefix +
        R"(Stream2_1.mp4","start":0,"end":)" + num(ferry::round3(length)) + R"(},{"file":")" +
        prefix + R"(Stream2_2.mp4","start":)" + num(ferry::round3(length + 2)) + R"(,"end":)" +
        num(ferry::round3(2 * length + 2)) + R"(}]}],)" + R"("timelineSig":")" + signature +
        R"(",)" +
        R"("rowOrder":["Periods","Blues 22","Blues Carry","Reds Tackle","Smith"],"instances":[)"
        R"({"id":"s1","row":"Smith","team":"Blues","event":"Player","start":0,"end":4800,)"
        R"("half":1,"clock":0,"zone":null,"labels":{"Team":["Blues"]},"player":"Smith"},)"
        R"({"id":"z1","row":"Blues 22","team":"Blues","event":"22","start":100,"end":160,)"
        R"("half":1,"clock":1.67,"zone":{"side":"Blues","area":"22"},"labels":{}},)"
        R"({"id":"c1","row":"Blues Carry","team":"Blues","event":"Carry","start":120,)"
        R"("end":124.5,"half":1,"clock":2,"zone":{"side":"Reds","area":"50"},)"
        R"("labels":{"Outcome":["Gain line"],"Other":["Good"],"Territory":["Att 50"]},)"
        R"("notes":"strong"},)"
        R"({"id":"c2","row":"Blues Carry","team":"Blues","event":"Carry","start":2450,)"
        R"("end":2455,"half":1,"clock":40.83,"zone":null,)"
        R"("labels":{"Territory":["Att 22","Def 50"]}},)"
        R"({"id":"t1","row":"Reds Tackle","team":"Reds","event":"Tackle","start":2705.5,)"
        R"("end":2707,"half":2,"clock":0.09,"zone":null,"labels":{}}]})";
    EXPECT_EQ(result.out, expected);

    // "Greens" has no rows here, which a scouting game accepts while an own game refuses it. The
    // team then comes from the rows, no players are listed, and "Smith" becomes a plain event
    // name. c1 is instance 2 by start time; it starts at 120, inside the "Blues 22" row's 100 to
    // 160, so its zone is Blues 22 and not the Reds 50 that its "Att 50" label gave above.
    RunResult scouting = cli({"parse", package.string(), "scouting", "Greens"}, dir.path());
    ASSERT_EQ(scouting.status, 0) << scouting.err;
    Json document = ferry::parseJson(scouting.out, "the parse output");
    EXPECT_EQ(document["team"], "Blues");
    EXPECT_EQ(document["players"], Json::array());
    EXPECT_EQ(document["instances"][0]["event"], "Smith");
    EXPECT_EQ(document["instances"][2]["zone"], (Json{{"side", "Blues"}, {"area", "22"}}))
        << "a scouting game takes the zone rows over its territory labels";
}

// std::filesystem gives an empty filename for a path that ends in a slash, and the id and title
// come from the folder's name, so the slash has to go before the name is read. Comparing whole
// outputs shows that neither the slash nor the relative form leaks into the document.
TEST(ParseCommand, RelativePathsAndATrailingSlashNameTheSameGame) {
    TempDir dir;
    fs::path package = makePackage(dir.path());
    RunResult absolute = cli({"parse", package.string(), "own", "Blues"}, dir.path());
    // The last argument makes the package's parent the working folder, so the bare folder name
    // resolves to the same package.
    RunResult relative =
        cli({"parse", package.filename().string() + "/", "own", "Blues"}, dir.path(), dir.path());
    ASSERT_EQ(relative.status, 0) << relative.err;
    EXPECT_EQ(relative.out, absolute.out);
}

TEST(ParseCommand, FailuresEndWithErrorAndStatusOne) {
    TempDir dir;
    fs::path package = makePackage(dir.path());
    // The file exists, so the refusal below is about its type and not about a missing path. The
    // message gives only the file name, not the full path.
    writeFile(dir / "notes.txt", "x");
    const std::string usage = "Error: usage: parse <pkg> own|scouting <team>\n";
    // Each case must leave standard output empty, so a caller never receives part of a document
    // along with an error. The kind is matched by exact case: "Own" gets the usage error just as
    // "friendly" does, and so does a missing team.
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"parse", package.string(), "own", "Greens"},
         "Error: Greens isn't in this game's row names (teams found: Blues, Reds). Mark it as "
         "a scout game instead.\n"},
        {{"parse", (dir / "notes.txt").string(), "own", "Blues"},
         "Error: Not a Sportscode .SCVideo package or .sczip: notes.txt\n"},
        {{"parse", package.string(), "own"}, usage},
        {{"parse"}, usage},
        {{"parse", package.string(), "Own", "Blues"}, usage},
        {{"parse", package.string(), "friendly", "Blues"}, usage},
    };
    for (const auto& c : cases) {
        RunResult result = cli(c.arguments, dir.path());
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.out, "") << c.err;
        EXPECT_EQ(result.err, c.err);
    }
}

// Covers what differs from a package: the title comes from the archive's name and not from the
// folder "G" inside it, ids are the XML's with "x" in front, and free text is trimmed. Without
// period rows, half and clock are null, and without a date in the name the date is empty.
TEST(ParseCommand, PrintsTheDocumentOfAnArchive) {
    TempDir dir;
    const std::string timeline =
        "<file><ALL_INSTANCES>"
        "<instance><ID>7</ID><start>2.5</start><end>4</end><code>Reds Carry</code>"
        "<free_text> wide </free_text></instance>"
        "<instance><ID>8</ID><start>1</start><end>2</end><code>Blues Carry</code>"
        "<label><group>Outcome</group><text>Won</text></label></instance>"
        "</ALL_INSTANCES></file>";
    // The name puts Blues first while the first XML instance belongs to Reds. The teams follow the
    // rows, giving Reds then Blues, but the score stays in the name's order, [7,3]. Instances are
    // sorted by start, so x8 at 1 comes before x7 at 2.5.
    fs::path archive = dir / "Blues v Reds 7-3.sczip";
    ferry::test::writeZip(archive, {{"G/metadata.json", R"({"videos":["Wide.mp4"]})"},
                                    {"G/G.xml", timeline},
                                    {"G/Wide.mp4", ferry::test::readFile(sampleVideo())}});
    const double length = ferry::mediaDuration(sampleVideo()).value();

    RunResult result = cli({"parse", archive.string(), "scouting", "Greens"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              R"({"id":"blues-v-reds-7-3","title":"Blues v Reds 7-3","date":"",)"
              R"("timeline":"SportscodeXML","kind":"scouting","team":"Reds","opponent":"Blues",)"
              R"("teams":["Reds","Blues"],"score":[7,3],"periods":[],"players":[],)"
              R"("angles":[{"name":"Angle 1","folder":"Angle1","segments":[)"
              R"({"file":"games\/blues-v-reds-7-3\/video\/Angle1.mp4","start":0,"end":)" +
                  num(ferry::round3(length)) + R"(}]}],"timelineSig":")" +
                  ferry::timelineSignature(timeline) +
                  R"(","rowOrder":["Reds Carry","Blues Carry"],"instances":[)"
                  R"({"id":"x8","row":"Blues Carry","team":"Blues","event":"Carry","start":1,)"
                  R"("end":2,"half":null,"clock":null,"zone":null,"labels":{"Outcome":["Won"]}},)"
                  R"({"id":"x7","row":"Reds Carry","team":"Reds","event":"Carry","start":2.5,)"
                  R"("end":4,"half":null,"clock":null,"zone":null,"labels":{},"notes":"wide"}]})");
}

// The xml command saves a list of videos for an XML file, and parse looks it up later. The list
// must be found whether the XML is named relatively or absolutely, and relative video paths must
// still lead to the files when parse runs in another folder.
TEST(XmlCommand, StoredVideosAreFoundFromAnyFolder) {
    TempDir dir;
    fs::path work = dir / "work";
    writeFile(work / "HudlUpload-NZ240315 Blues v Reds.xml",
              "<file><ALL_INSTANCES>"
              "<instance><ID>1</ID><start>10</start><end>12.5</end><code>Blues Carry</code>"
              "<label><group>Outcome</group><text>Won</text></label></instance>"
              "<instance><ID>2</ID><start>3</start><end>4</end><code>Reds Carry</code></instance>"
              "</ALL_INSTANCES></file>");
    fs::copy_file(sampleVideo(), work / "clip.mp4");
    fs::create_directories(work / "videos");
    fs::copy_file(sampleVideo(), work / "videos" / "tight.mp4");

    // An entry is split at its first "=", so "clip.mp4=Wide=2" means the file clip.mp4 with the
    // angle "Wide=2". The second entry reaches its file through "..", which has to be resolved
    // before storing.
    RunResult stored = cli({"xml", "HudlUpload-NZ240315 Blues v Reds.xml", "clip.mp4=Wide=2",
                            "./videos/../videos/tight.mp4=Tight"},
                           dir.path(), work);
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, "");

    // From another folder, by the XML file's absolute path.
    RunResult parsed = cli(
        {"parse", (work / "HudlUpload-NZ240315 Blues v Reds.xml").string(), "scouting", "Blues"},
        dir.path(), dir.path());
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    Json document = ferry::parseJson(parsed.out, "the parse output");
    EXPECT_EQ(document["timeline"], "XML");
    EXPECT_EQ(document["date"], "2024-03-15");
    ASSERT_EQ(document["angles"].size(), 2u);
    // Angles given with xml keep the names the user typed, whereas package streams are named
    // "Angle 1", "Angle 2". The folder and file names are still numbered, so the "=" in "Wide=2"
    // doesn't reach a path.
    EXPECT_EQ(document["angles"][0]["name"], "Wide=2");
    EXPECT_EQ(document["angles"][0]["folder"], "Angle1");
    EXPECT_EQ(document["angles"][0]["segments"][0]["file"],
              "games/nz240315-blues-v-reds/video/Angle1.mp4");
    EXPECT_EQ(document["angles"][1]["name"], "Tight");
    EXPECT_EQ(document["instances"][0]["id"], "x2");

    // From the XML's own folder by its relative name: the same stored list.
    RunResult again = cli({"parse", "HudlUpload-NZ240315 Blues v Reds.xml", "scouting", "Blues"},
                          dir.path(), work);
    EXPECT_EQ(again.out, parsed.out);

    // An empty list replaces the stored one.
    ASSERT_EQ(cli({"xml", "HudlUpload-NZ240315 Blues v Reds.xml"}, dir.path(), work).status, 0);
    RunResult cleared = cli({"parse", "HudlUpload-NZ240315 Blues v Reds.xml", "scouting", "Blues"},
                            dir.path(), work);
    EXPECT_EQ(cleared.status, 1);
    EXPECT_EQ(cleared.err, "Error: Choose this XML's video files with Add XML and Video.\n");
}

TEST(XmlCommand, EntriesNeedAPathAndAnAngle) {
    TempDir dir;
    // The three entries lack the "=", the path and the angle in turn. Each follows a valid entry,
    // so one bad entry refuses the whole command. Neither game.xml nor a.mp4 exists, so getting
    // the usage error shows that the entries are checked before the files.
    for (const char* entry : {"clip.mp4", "=Wide", "clip.mp4="}) {
        RunResult result = cli({"xml", "game.xml", "a.mp4=Wide", entry}, dir.path(), dir.path());
        EXPECT_EQ(result.status, 1) << entry;
        EXPECT_EQ(result.err, "Error: usage: xml <file.xml> [<video path>=<angle>]…\n");
    }
    EXPECT_EQ(cli({"xml"}, dir.path()).err,
              "Error: usage: xml <file.xml> [<video path>=<angle>]…\n");
}

// Uses Child instead of cli() because the package has to change while the command is still
// running; cli() returns only after the program has ended. The final "4" is the run time in
// seconds, so the edit must land and be noticed within it.
TEST(LiveDryCommand, PrintsStartThenChangesOfAPackageEditedWhileItRuns) {
    TempDir dir;
    fs::path package = makePackage(dir.path());
    ferry::test::Child run({"--cli", "live-dry", package.string(), "own", "Blues", "4"},
                           {{"GAME_FERRY_HOME", (dir.path() / "data").string()},
                            {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                            {"HOME", dir.path().string()}},
                           ferry::test::programPath());
    // The edit comes once the first read is done, so it is one change whatever the machine.
    ASSERT_TRUE(run.waitForLine("start: ")) << run.output();
    std::string edited = kTimeline;
    // Both replacements keep the length, 15 characters for 15 and 9 for 9, so the counts must be
    // updated if the strings change. Renaming the id t1 to t9 should show as a put of its row and
    // a delete of the old id, and the new label as a put of "Blues Carry" alone, since c1 keeps
    // its id.
    edited.replace(edited.find(R"("uniqueId":"t1")"), 15, R"("uniqueId":"t9")");
    edited.replace(edited.find("Gain line"), 9, "Lost ball");
    // Written beside and renamed over, so no poll can see half a file.
    writeFile(dir / "edited.tmp", edited + " ");
    fs::rename(dir / "edited.tmp", package / "Game.SCTimeline");
    // wait() gives a raw wait status, so WIFEXITED has to hold before the exit code means
    // anything; a run ended by a signal fails here too.
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.output();
    EXPECT_EQ(run.output(),
              "start: 5 codes\n"
              "changed: 2 put [\"Blues Carry\", \"Reds Tackle\"] · 1 delete [\"t1\"]\n");
}

TEST(Locations, DotDotIsResolvedThroughTheFileSystemAndEmptyIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    fs::create_directory_symlink(dir / "real" / "sub", dir / "link");
    fs::path package = makePackage(dir / "real");
    const std::string name = package.filename().string();
    RunResult direct = cli({"parse", package.string(), "own", "Blues"}, dir.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
    // link/.. is real/, as open() sees it; taken as text it would be dir/, where no game is.
    RunResult linked = cli({"parse", "link/../" + name, "own", "Blues"}, dir.path(), dir.path());
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.out, direct.out);

    // Both commands that take a location must refuse an empty one with the same message, instead
    // of treating it as the working folder.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"parse", "", "own", "Blues"},
          std::vector<std::string>{"live-dry", "", "own", "Blues", "1"}}) {
        RunResult empty = cli(arguments, dir.path());
        EXPECT_EQ(empty.status, 1) << arguments[0];
        EXPECT_EQ(empty.err,
                  "Error: The location is empty: give the path of a .SCVideo package, a .sczip or "
                  "an XML file.\n")
            << arguments[0];
    }
}

// Checks absoluteLocation directly, including paths that don't exist. In the second case link
// leads to real/sub, the first ".." to real and the next to dir, giving dir/x.xml.
TEST(Locations, UnitResolutionKeepsLinksAndDropsTrailingSlashes) {
    TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    fs::create_directory_symlink(dir / "real" / "sub", dir / "link");
    fs::create_directory_symlink(dir / "real", dir / "games");
    EXPECT_EQ(ferry::absoluteLocation((dir / "link/../Q.SCVideo").string()),
              dir / "real/Q.SCVideo");
    EXPECT_EQ(ferry::absoluteLocation((dir / "link/./../../x.xml").string()), dir / "x.xml");
    // A link that no ".." follows stays as written: a linked game keeps its name.
    EXPECT_EQ(ferry::absoluteLocation((dir / "games/Q.SCVideo/").string()),
              dir / "games/Q.SCVideo");
    // Where nothing is on disk, ".." falls back to the text.
    EXPECT_EQ(ferry::absoluteLocation((dir / "none/../Q.sczip").string()), dir / "Q.sczip");
    // The root is nothing but a slash, so dropping trailing slashes must stop before the path is
    // empty.
    EXPECT_EQ(ferry::absoluteLocation("/"), fs::path("/"));
    // The exception's text has no "Error: " in front; the command line adds that when it prints
    // the message.
    EXPECT_EQ(ferry::test::messageOf<ferry::ImportError>([] { ferry::absoluteLocation(""); }),
              "The location is empty: give the path of a .SCVideo package, a .sczip or an XML "
              "file.");
}

TEST(XmlCommand, StoresVideoPathsThatExistAndFailsWhenItCantSave) {
    TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    fs::create_directory_symlink(dir / "real" / "sub", dir / "link");
    fs::copy_file(sampleVideo(), dir / "real" / "wide.mp4");
    writeFile(dir / "game.xml",
              "<file><instance><ID>1</ID><code>Blues Carry</code></instance>"
              "<instance><ID>2</ID><code>Reds Carry</code></instance></file>");
    // link/../wide.mp4 is real/wide.mp4 on disk; shortened as text it would be dir/wide.mp4, which
    // doesn't exist. The parse that follows succeeds only if the stored path leads to the real
    // file.
    RunResult stored = cli({"xml", "game.xml", "link/../wide.mp4=Wide"}, dir.path(), dir.path());
    ASSERT_EQ(stored.status, 0) << stored.err;
    RunResult parsed = cli({"parse", "game.xml", "scouting", "Blues"}, dir.path(), dir.path());
    EXPECT_EQ(parsed.status, 0) << parsed.err;

    // The byte FF can't occur in UTF-8. The message shows it as the replacement character U+FFFD,
    // whose UTF-8 bytes are EF BF BD, so the error itself stays valid text. The file is never
    // created, so the refusal concerns the name alone.
    RunResult notText = cli({"xml", "game.xml", "bad\xFF.mp4=Wide"}, dir.path(), dir.path());
    EXPECT_EQ(notText.status, 1);
    EXPECT_EQ(notText.err, "Error: The video path " + (dir / "bad\xEF\xBF\xBD.mp4").string() +
                               " isn't valid UTF-8 text, which the settings can't keep; rename "
                               "the file or its folder.\n");

    // A file where the settings folder goes: the store can't be written.
    fs::remove_all(dir / "config");
    // The first xml run above has already made this folder, so it is removed before a plain file
    // takes its name. With a file there, "Game Ferry.conf" can't be created beneath it, and this
    // also holds for a test run as root, where removing write permission would not stop the write.
    writeFile(dir / "config" / "Game Ferry", "not a folder");
    RunResult unsaved = cli({"xml", "game.xml", "real/wide.mp4=Wide"}, dir.path(), dir.path());
    EXPECT_EQ(unsaved.status, 1);
    EXPECT_EQ(unsaved.err, "Error: Couldn't save the videos of game.xml: the settings file " +
                               (dir / "config" / "Game Ferry" / "Game Ferry.conf").string() +
                               " can't be written.\n");
}

// Opening a FIFO for reading normally blocks until something opens it for writing, so a command
// that simply opened these paths would hang. The helper is given both FIFOs along with the work to
// run.
TEST(SpecialFiles, CommandsNeverWaitOnAFifo) {
    TempDir dir;
    fs::path package = makePackage(dir.path());
    // The regular timeline has to go first, because a FIFO can't be created where a file already
    // exists.
    fs::remove(package / "Game.SCTimeline");
    ferry::test::makeFifo(package / "Game.SCTimeline");
    // cli() sets the data folder to "data" under its home, so this is the session file that both
    // runs would meet.
    ferry::test::makeFifo(dir / "data" / "session.json");
    RunResult parsed, bare;
    EXPECT_TRUE(ferry::test::returnsWithoutWaiting(
        [&] {
            parsed = cli({"parse", package.string(), "own", "Blues"}, dir.path());
            bare = cli({}, dir.path());
        },
        {package / "Game.SCTimeline", dir / "data" / "session.json"}));
    EXPECT_EQ(parsed.status, 1);
    EXPECT_EQ(parsed.err, "Error: Couldn't read Game.SCTimeline: it isn't a regular file.\n");
    // An unreadable session is no session: the usage line as always.
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.out, kUsage);
}
