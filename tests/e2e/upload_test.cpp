// The upload command of the test build against the stand-in service: real videos through
// the whole pipeline, the stored objects and the published row, and every way a run can be
// stopped (failing parts, the process killed during a part or during a compression) with
// the next run carrying on without losing or redoing finished work.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child.hpp"
#include "cloud/http.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "sportscode/model.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"
#include "zip_writer.hpp"

extern char** environ;

namespace ferry::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

const char* const kSeed = ferry::test::oneTeamSeed;
const char* const kTeam = "blues-1xv";

const char* const kTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":0.5,"endTime":1.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":1,"endTime":1.8}]}]}})";

const char* const kXmlTimeline =
    "<file><ALL_INSTANCES>"
    "<instance><ID>1</ID><start>0.5</start><end>1.5</end><code>Blues Carry</code></instance>"
    "<instance><ID>2</ID><start>1</start><end>1.8</end><code>Reds Tackle</code></instance>"
    "</ALL_INSTANCES></file>";

// Short real videos, made once for the whole test program.
const fs::path& video(double seconds) {
    static TempDir dir;
    static std::map<double, fs::path> made;
    fs::path& path = made[seconds];
    if (path.empty()) {
        fs::path out = dir / ("v" + std::to_string(made.size()) + ".mp4");
        makeVideo(out, seconds, 160, 90);
        path = out;
    }
    return path;
}

// Deterministic bytes that are no video: a stand-in for a finished compression.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < size; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(x >> (8 * k));
    }
    return bytes;
}

// A whole MP4 of `seconds` (a finished compression, as the run checks one it finds) made
// `size` bytes long by a "free" box of pattern bytes after it.
std::string paddedVideo(double seconds, std::size_t size) {
    std::string bytes = readFile(video(seconds));
    const std::size_t free = size - bytes.size();
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>(free >> shift & 0xff);
    return bytes + "free" + pattern(free - 8);
}

Lines linesOf(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The progress lines file by file, with the compressor's own steps folded away. One file may
// compress while the one before it uploads, so the lines of two files may alternate: each
// file's lines are taken out in order, the files in the order they first appear (their
// checks go in the run's order), then the lines of no file, which must all come after the
// last line of a file. No line may repeat the one before it of the same step. After
// "Compressing <x> 0%" the compressor's percentages arrive in chunks of the pipe, so which
// tens show depends on timing; they must rise, and then they are left out of the comparison.
// The same goes for the tens between a file's first and last "Uploading" lines, which a part
// that takes longer than a progress interval shows.
Lines folded(const std::string& out) {
    static const std::regex ofFile(R"((Checking|Unpacking|Compressing|Uploading) (.+?)( \d+%)?)");
    static const std::regex compressing(R"((Compressing .+) (\d+)%)");
    static const std::regex uploading(R"(Uploading .+ (\d+)%)");
    std::vector<std::string> files;
    std::map<std::string, Lines> byFile;
    std::map<std::string, std::string> lastOfStep;
    std::map<std::string, int> lastPercent;  // of each file's compression
    std::map<std::string, int> uploadLines;  // of each file, so far
    Lines rest;
    for (const std::string& line : linesOf(out)) {
        std::smatch m;
        if (!std::regex_match(line, m, ofFile)) {
            rest.push_back(line);
            continue;
        }
        EXPECT_TRUE(rest.empty()) << line << " after the lines of no file:\n" << out;
        const std::string file = m[2], step = m[1].str() + " " + file;
        EXPECT_NE(lastOfStep[step], line) << "repeated line in\n" << out;
        lastOfStep[step] = line;
        if (!byFile.contains(file)) files.push_back(file);
        Lines& lines = byFile[file];
        std::smatch c;
        if (std::regex_match(line, c, compressing)) {
            const int percent = std::stoi(c[2]);
            if (lastPercent.contains(file)) {
                EXPECT_GT(percent, lastPercent[file]) << out;
                EXPECT_LE(percent, 100) << out;
                EXPECT_EQ(percent % 10, 0) << out;
                lastPercent[file] = percent;
                continue;
            }
            lastPercent[file] = percent;
            EXPECT_EQ(percent, 0) << "a compression starts at 0%:\n" << out;
        }
        std::smatch u;
        if (std::regex_match(line, u, uploading)) {
            const int percent = std::stoi(u[1]);
            // The last line so far takes the place of the one before it, unless that one was
            // the first: only the first and the last stay.
            if (uploadLines[file]++ > 0) {
                std::smatch before;
                EXPECT_TRUE(std::regex_match(lines.back(), before, uploading)) << out;
                EXPECT_GT(percent, std::stoi(before[1])) << out;
                if (uploadLines[file] > 2) lines.pop_back();
            }
        }
        lines.push_back(line);
    }
    Lines kept;
    for (const std::string& file : files) {
        kept.insert(kept.end(), byFile[file].begin(), byFile[file].end());
    }
    kept.insert(kept.end(), rest.begin(), rest.end());
    return kept;
}

// The output without the progress lines that a slow part shows between its start and its
// end: "Uploading" lines of one label must rise, and only the tens in `kept` (each part's
// end) stay for the comparison.
std::string withoutInPartProgress(const std::string& out, const std::set<int>& kept) {
    static const std::regex uploading(R"((Uploading .+) (\d+)%)");
    std::string result, label;
    int last = -1;
    for (const std::string& line : linesOf(out)) {
        std::smatch m;
        if (std::regex_match(line, m, uploading)) {
            const int percent = std::stoi(m[2]);
            if (m[1] == label) {
                EXPECT_GT(percent, last) << out;
            }
            label = m[1];
            last = percent;
            if (!kept.contains(percent)) continue;
        } else {
            label.clear();
        }
        result += line + "\n";
    }
    return result;
}

// The lines of one file that is compressed and sent in one part.
Lines fileLines(const std::string& label, bool unpack = false) {
    Lines lines{"Checking " + label};
    if (unpack)
        lines.insert(lines.end(), {"Unpacking " + label + " 0%", "Unpacking " + label + " 100%"});
    lines.insert(lines.end(), {"Compressing " + label + " 0%", "Uploading " + label + " 0%",
                               "Uploading " + label + " 100%"});
    return lines;
}

Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The processes whose command line mentions `text`, read from /proc.
std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline;
        try {
            cmdline = readFile(entry.path() / "cmdline");
        } catch (const std::exception&) {
            continue;
        }
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

struct Probe {
    std::string videoCodec, profile, audioCodec;
    int width = 0, height = 0;
};

Probe probe(const fs::path& file) {
    RunResult r = run("ffprobe", {"-v", "error", "-show_entries",
                                  "stream=codec_type,codec_name,profile,width,height", "-of",
                                  "json", file.string()});
    if (r.status != 0)
        throw std::runtime_error("ffprobe failed on " + file.string() + ": " + r.err);
    Probe p;
    const Json probed = Json::parse(r.out);
    for (const Json& s : probed["streams"]) {
        if (s.value("codec_type", "") == "video") {
            p.videoCodec = s.value("codec_name", "");
            p.profile = s.value("profile", "");
            p.width = s.value("width", 0);
            p.height = s.value("height", 0);
        } else if (s.value("codec_type", "") == "audio") {
            p.audioCodec = s.value("codec_name", "");
        }
    }
    return p;
}

class UploadCommand : public ::testing::Test {
  protected:
    UploadCommand() : service(kSeed, {}, FERRY_TEST_PORT) {}
    ~UploadCommand() override { closeIdleConnections(); }

    void SetUp() override {
        RunResult r = cli(
            {"signin"}, {{"FERRY_EMAIL", "coach@example.com"}, {"FERRY_PASSWORD", "coach-pass-1"}});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::map<std::string, std::string> environment(std::map<std::string, std::string> env = {}) {
        env["GAME_FERRY_HOME"] = home().string();
        return env;
    }
    RunResult cli(const std::vector<std::string>& arguments,
                  std::map<std::string, std::string> env = {}) {
        std::vector<std::string> all{"--cli"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::optional<std::string>> e;
        for (const auto& [k, v] : environment(env)) e[k] = v;
        return run(FERRY_TEST_PROGRAM, all, e);
    }
    RunResult upload(const fs::path& package, const std::string& angles,
                     const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"upload", kTeam, package.string(), "own", angles};
        args.insert(args.end(), more.begin(), more.end());
        return cli(args);
    }
    // Gentle speed unless `full`.
    std::unique_ptr<Child> spawnUpload(const fs::path& package, const std::string& angles,
                                       bool full = true) {
        std::vector<std::string> args{"--cli", "upload", kTeam, package.string(), "own", angles};
        if (full) args.insert(args.end(), {"", "full"});
        return std::make_unique<Child>(args, environment());
    }

    fs::path home() const { return dir / "home"; }
    fs::path work(const std::string& id) const { return home() / "Uploads" / kTeam / id; }
    fs::path object(const std::string& key) const {
        return service.dataDir() / "objects" / kTeam / key;
    }
    Json state() { return Json::parse(service.state()); }
    void reset() { service.control(R"({"reset": true})"); }

    // The part numbers of the part requests since the last reset, in order, that were
    // answered with `status` (0: dropped; -1: no answer yet).
    std::vector<int> partRequests(int status) {
        std::vector<int> parts;
        const Json all = state();
        for (const Json& entry : all["log"]) {
            if (entry.value("path", "") != "/api/upload/part") continue;
            const Json& answered = entry["status"];
            if ((answered.is_number_integer() ? answered.get<int>() : -1) != status) continue;
            static const std::regex part(R"((?:^|&)part=(\d+))");
            std::smatch m;
            std::string query = entry.value("query", "");
            parts.push_back(std::regex_search(query, m, part) ? std::stoi(m[1]) : 0);
        }
        return parts;
    }
    std::vector<int> partsStored() { return partRequests(200); }
    // Waits until the service is receiving part `n`.
    bool partInFlight(int n) {
        auto until = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < until) {
            auto pending = partRequests(-1);
            if (std::find(pending.begin(), pending.end(), n) != pending.end()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::vector<std::string> objectKeys() {
        std::vector<std::string> keys;
        const Json all = state();
        for (const Json& o : all["objects"]) keys.push_back(o.value("key", ""));
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    Json gameRow(const std::string& slug) {
        const Json all = state();
        for (const Json& row : all["tables"]["games"]) {
            if (row.value("slug", "") == slug) return row;
        }
        return Json();
    }

    void expectPlayableObject(const std::string& key) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(fs::exists(object(key)));
        Probe p = probe(object(key));
        EXPECT_EQ(p.videoCodec, "h264");
        EXPECT_EQ(p.profile, "High");
        EXPECT_GT(p.width, 0);
        EXPECT_LE(p.width, 1280);
        EXPECT_LE(p.height, 720);
        EXPECT_EQ(p.audioCodec, "aac");
    }

    // A package of one angle whose one file is `seconds` long.
    fs::path onePackage(const std::string& title, double seconds) {
        fs::path package = dir / (title + ".SCVideo");
        writeFile(package / "Game.SCTimeline", kTimeline);
        writeFile(package / "Video" / "Stream1" / "stream.json",
                  R"({"name":"Wide","segments":[{"fileName":"a.mp4"}]})");
        fs::copy_file(video(seconds), package / "Video" / "Stream1" / "a.mp4");
        return package;
    }

    StandInService service;
    TempDir dir;
};

TEST_F(UploadCommand, APackageOfTwoAnglesGoesOnlineAndIsPublished) {
    fs::path package = dir / "NZ240315 Blues v Reds.SCVideo";
    writeFile(package / "Game.SCTimeline", kTimeline);
    writeFile(package / "Video" / "Stream1" / "stream.json",
              R"({"name":"Wide","segments":[{"fileName":"a.mp4"}]})");
    writeFile(package / "Video" / "Stream2" / "stream.json",
              R"({"name":"Tight","segments":[{"fileName":"b.mp4"},{"fileName":"c.mp4"}]})");
    fs::copy_file(video(2), package / "Video" / "Stream1" / "a.mp4");
    fs::copy_file(video(2), package / "Video" / "Stream2" / "b.mp4");
    fs::copy_file(video(1), package / "Video" / "Stream2" / "c.mp4");
    const std::string id = "nz240315-blues-v-reds";
    const std::string prefix = std::string(kTeam) + "/" + id + "/";

    // Angles "2,,x,1": empty and unreadable pieces are dropped; the streams go in their order.
    RunResult r = upload(package, "2,,x,1", {"2024-04-01"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(folded(r.out), concat({fileLines("Angle 1"),
                                     fileLines("Angle 2 part 1"),
                                     fileLines("Angle 2 part 2"),
                                     {"Publishing data", "Done"}}))
        << r.out;

    EXPECT_EQ(objectKeys(),
              (std::vector<std::string>{prefix + "Stream1.mp4", prefix + "Stream2_1.mp4",
                                        prefix + "Stream2_2.mp4"}));
    for (const std::string& key : objectKeys()) expectPlayableObject(key);
    EXPECT_FALSE(fs::exists(work(id)));
    EXPECT_TRUE(fs::exists(home() / "Uploads" / kTeam)) << "only the game's own folder goes";

    Json row = gameRow(id);
    ASSERT_TRUE(row.is_object()) << state()["tables"]["games"];
    EXPECT_EQ(row["team_id"], "team-1");
    EXPECT_EQ(row["org_id"], "org-1");
    EXPECT_EQ(row["title"], "NZ240315 Blues v Reds");
    EXPECT_EQ(row["date"], "2024-04-01");
    EXPECT_EQ(row["kind"], "own");
    EXPECT_EQ(row["opponent"], "Reds");
    EXPECT_EQ(row["instances"].size(), 2u);
    const Json& summary = row["summary"];
    EXPECT_FALSE(summary.contains("instances"));
    EXPECT_EQ(summary["id"], id);
    EXPECT_EQ(summary["date"], "2024-04-01");
    EXPECT_EQ(summary["team"], "Blues");
    EXPECT_EQ(summary["timelineSig"], Package::load(package).signature);
    EXPECT_EQ(summary["rowOrder"], (Json{"Blues Carry", "Reds Tackle"}));
    ASSERT_EQ(summary["angles"].size(), 2u);
    EXPECT_EQ(summary["angles"][0]["folder"], "Stream1");
    EXPECT_EQ(summary["angles"][0]["segments"][0]["file"], prefix + "Stream1.mp4");
    EXPECT_EQ(summary["angles"][1]["segments"][0]["file"], prefix + "Stream2_1.mp4");
    EXPECT_EQ(summary["angles"][1]["segments"][1]["file"], prefix + "Stream2_2.mp4");

    // The status command sees it online with both angle folders.
    RunResult status = cli({"status", kTeam, package.string()});
    EXPECT_EQ(status.out, id + "\tonline\t[\"Stream1\", \"Stream2\"]\n") << status.err;

    // Everything is online now: a second run only checks each file, sends no video and
    // publishes again.
    reset();
    RunResult again = upload(package, "1,2", {""});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out,
              "Checking Angle 1\nChecking Angle 2 part 1\nChecking Angle 2 part 2\n"
              "Publishing data\nDone\n");
    EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 0);
    EXPECT_EQ(partsStored(), std::vector<int>{});
    EXPECT_EQ(gameRow(id)["date"], "2024-03-15") << "an empty date: the package's own";
    EXPECT_FALSE(fs::exists(work(id)));
}

TEST_F(UploadCommand, AnArchiveOfStoredVideosIsUnpackedThenSent) {
    fs::path archive = dir / "Blues v Reds 7-3.sczip";
    writeZip(archive, {{"G/metadata.json", R"({"videos":["Wide.mp4","Tight.mp4"]})"},
                       {"G/G.xml", kXmlTimeline},
                       {"G/Tight.mp4", readFile(video(1))},
                       {"G/Wide.mp4", readFile(video(2))}});
    const std::string id = "blues-v-reds-7-3";
    const std::string prefix = std::string(kTeam) + "/" + id + "/";

    RunResult r = upload(archive, "1,2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(folded(r.out), concat({fileLines("Angle 1", true),
                                     fileLines("Angle 2", true),
                                     {"Publishing data", "Done"}}))
        << r.out;
    EXPECT_EQ(objectKeys(),
              (std::vector<std::string>{prefix + "Angle1.mp4", prefix + "Angle2.mp4"}));
    for (const std::string& key : objectKeys()) expectPlayableObject(key);
    EXPECT_FALSE(fs::exists(work(id)));

    Json row = gameRow(id);
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["summary"]["angles"][1]["folder"], "Angle2");
    EXPECT_EQ(row["summary"]["angles"][1]["segments"][0]["file"], prefix + "Angle2.mp4");
    EXPECT_EQ(row["summary"]["date"], "");
}

// A finished compression of 100 MiB in the work folder: three parts, no compressing.
class ResumedUpload : public UploadCommand {
  protected:
    void SetUp() override {
        UploadCommand::SetUp();
        package = onePackage("Blues v Reds", 1);
        writeFile(compressed(), bytes);
    }
    fs::path compressed() const { return work(id) / "Stream1.mp4"; }
    fs::path resumeFile() const { return work(id) / "Stream1.mp4.upload.json"; }
    std::string key() const { return std::string(kTeam) + "/" + id + "/Stream1.mp4"; }
    Json resumeRecord() const { return Json::parse(readFile(resumeFile())); }

    // The run that finishes the upload: only the parts after `done` are sent.
    // The next run sends only the parts that were missing and then publishes.
    void resumeSendsPartsTwoAndThree() {
        reset();
        RunResult r = upload(package, "1");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(withoutInPartProgress(r.out, {0, 30, 60, 100}),
                  "Checking Angle 1\nUploading Angle 1 30%\nUploading Angle 1 60%\n"
                  "Uploading Angle 1 100%\nPublishing data\nDone\n");
        expectFinishedBy({2, 3}, r.out);
    }

    void expectFinishedBy(const std::vector<int>& missing, const std::string& out) {
        EXPECT_EQ(partsStored(), missing);
        EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 0)
            << "the same upload goes on";
        ASSERT_TRUE(fs::exists(object(key())));
        EXPECT_TRUE(readFile(object(key())) == bytes) << "the stored object differs";
        EXPECT_FALSE(fs::exists(work(id)));
        ASSERT_TRUE(gameRow(id).is_object());
        EXPECT_EQ(linesOf(out).back(), "Done");
    }

    const std::string id = "blues-v-reds";
    const std::string bytes = paddedVideo(1, 100u << 20);
    fs::path package;
};

TEST_F(ResumedUpload, PartsThatKeepFailingStopTheRunAndTheNextRunSendsTheRest) {
    // Every attempt at part 2 fails (the client waits 3, 6 and 9 s between its four tries).
    service.control(R"({"faults": [{"path": "/api/upload/part", "query": {"part": "2"},
                                    "status": 503, "every": true}]})");
    RunResult failed = upload(package, "1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.rfind("Error: ", 0), 0u) << failed.err;
    // A part slower than a progress interval prints percentages from within it, and those
    // of part 2 reach 60% (its bytes sent, never its end), so only part 1's ends are compared;
    // which parts got through the service says.
    EXPECT_EQ(withoutInPartProgress(failed.out, {0, 30}),
              "Checking Angle 1\nUploading Angle 1 0%\nUploading Angle 1 30%\n");
    EXPECT_EQ(partsStored(), std::vector<int>{1});
    EXPECT_TRUE(readFile(compressed()) == bytes) << "the compressed file is kept as it was";
    ASSERT_TRUE(fs::exists(resumeFile()));
    EXPECT_EQ(resumeRecord()["key"], key());
    EXPECT_EQ(resumeRecord()["size"], bytes.size());
    EXPECT_EQ(resumeRecord()["parts"].size(), 1u);
    EXPECT_FALSE(gameRow(id).is_object()) << "nothing is published before the videos are online";

    resumeSendsPartsTwoAndThree();
}

// A resume record nested 50,000 levels deep (100 KB) is no record: the upload starts afresh
// instead of the program ending by a signal as it copies or writes the record back.
TEST_F(ResumedUpload, ADeeplyNestedResumeFileIsNoRecordAndTheUploadStartsAfresh) {
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    writeFile(resumeFile(), R"({"key":")" + key() + R"(","size":)" + std::to_string(bytes.size()) +
                                R"(,"uploadId":"from-before","parts":[{"partNumber":1,"etag":)" +
                                R"("e1","note":)" + deep + "}]}");
    RunResult r = upload(package, "1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutInPartProgress(r.out, {0, 30, 60, 100}),
              "Checking Angle 1\nUploading Angle 1 0%\nUploading Angle 1 30%\n"
              "Uploading Angle 1 60%\nUploading Angle 1 100%\nPublishing data\nDone\n");
    EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 1);
    EXPECT_EQ(partsStored(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(readFile(object(key())) == bytes) << "the stored object differs";
    EXPECT_FALSE(fs::exists(work(id)));
}

TEST_F(ResumedUpload, AnUploadTheServiceForgotStartsAgainOnTheNextRun) {
    service.control(R"({"faults": [{"path": "/api/upload/complete", "status": 503}]})");
    RunResult failed = upload(package, "1");
    EXPECT_EQ(failed.status, 1);
    ASSERT_TRUE(fs::exists(resumeFile()));
    EXPECT_EQ(resumeRecord()["parts"].size(), 3u);

    // The service drops the unfinished upload: its "complete" now answers 404.
    service.control(R"({"forget_uploads": true})");
    reset();
    RunResult healed = upload(package, "1");
    ASSERT_EQ(healed.status, 0) << healed.err;
    EXPECT_EQ(linesOf(healed.out).back(), "Done");
    EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 1);
    EXPECT_EQ(partsStored(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(readFile(object(key())) == bytes) << "the stored object differs";
    EXPECT_FALSE(fs::exists(work(id)));
    EXPECT_TRUE(gameRow(id).is_object());
}

TEST_F(ResumedUpload, AProcessKilledDuringAPartLosesOnlyThatPart) {
    // Part 2 stalls half way through its body, so the kill lands while it is in flight.
    service.control(R"({"faults": [{"path": "/api/upload/part", "query": {"part": "2"},
                                    "after_bytes": 1048576, "delay_ms": 20000}]})");
    auto child = spawnUpload(package, "1");
    ASSERT_TRUE(child->waitForLine("Uploading Angle 1 30%")) << child->output();
    ASSERT_TRUE(partInFlight(2)) << "part 2 was never sent";
    int status = child->kill();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(child->output().find("Publishing"), std::string::npos);
    EXPECT_EQ(partsStored(), std::vector<int>{1});
    EXPECT_TRUE(readFile(compressed()) == bytes);
    ASSERT_TRUE(fs::exists(resumeFile()));
    EXPECT_EQ(resumeRecord()["parts"].size(), 1u);

    resumeSendsPartsTwoAndThree();
}

TEST_F(UploadCommand, AProcessKilledDuringACompressionCompressesAgain) {
    fs::path package = onePackage("Blues v Reds", 20);
    const std::string id = "blues-v-reds";
    auto child = spawnUpload(package, "1", false);
    // Well into the compression, so a half-written file is there to be discarded.
    ASSERT_TRUE(child->waitForLine("Compressing Angle 1 10%", std::chrono::seconds(120)))
        << child->output();
    // At the gentle speed the compressor runs at nice 19 in the idle scheduling class.
    std::vector<pid_t> compressors = processesMentioning(work(id).string());
    ASSERT_EQ(compressors.size(), 1u);
    std::string stat = readFile("/proc/" + std::to_string(compressors[0]) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    ASSERT_GT(field.size(), 38u);
    EXPECT_EQ(field[16], "19") << "nice";   // field 19 of the whole line
    EXPECT_EQ(field[38], "5") << "policy";  // field 41: SCHED_IDLE
    child->kill();
    // The compressor it had started does not carry on writing on its own.
    auto until = Clock::now() + std::chrono::seconds(10);
    while (!processesMentioning(work(id).string()).empty() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(processesMentioning(work(id).string()), std::vector<pid_t>{});
    EXPECT_EQ(child->output().find("Uploading"), std::string::npos) << child->output();
    EXPECT_FALSE(fs::exists(work(id) / "Stream1.mp4")) << "no final file from a cut compression";
    EXPECT_TRUE(fs::exists(work(id) / "Stream1.part.mp4"));
    EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 0);

    RunResult r = upload(package, "1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(folded(r.out), concat({fileLines("Angle 1"), {"Publishing data", "Done"}})) << r.out;
    expectPlayableObject(std::string(kTeam) + "/" + id + "/Stream1.mp4");
    EXPECT_FALSE(fs::exists(work(id)));
    ASSERT_TRUE(gameRow(id).is_object());
}

// A package of one angle of grain that compresses to three parts, sent while compressed.
class StreamedUpload : public UploadCommand {
  protected:
    static constexpr std::uint64_t kPart = 48ull << 20;

    void SetUp() override {
        UploadCommand::SetUp();
        package = dir / "Blues v Reds.SCVideo";
        writeFile(package / "Game.SCTimeline", kTimeline);
        writeFile(package / "Video" / "Stream1" / "stream.json",
                  R"({"name":"Wide","segments":[{"fileName":"a.mp4"}]})");
        makeGrainVideo(package / "Video" / "Stream1" / "a.mp4");
    }

    // A run whose compressor holds once its file is two parts and a little long, until
    // `gate` exists.
    std::unique_ptr<Child> spawnHeld() {
        return std::make_unique<Child>(
            std::vector<std::string>{"--cli", "upload", kTeam, package.string(), "own", "1", "",
                                     "full"},
            environment({{"GAME_FERRY_COMPRESS_PAUSE",
                          std::to_string(2 * kPart + 2'000'000) + ":" + gate().string()}}));
    }
    fs::path gate() const { return dir / "go-on"; }
    bool partStored(int n) {
        for (int looks = 0; looks < 6000; ++looks) {
            const auto stored = partsStored();
            if (std::find(stored.begin(), stored.end(), n) != stored.end()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void compressorsEnd() {
        auto until = Clock::now() + std::chrono::seconds(10);
        while (!processesMentioning(work(id).string()).empty() && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(processesMentioning(work(id).string()), std::vector<pid_t>{});
    }
    Json record() { return Json::parse(readFile(work(id) / "Stream1.mp4.upload.json")); }
    int gameRows() {
        int rows = 0;
        const Json all = state();
        for (const Json& row : all["tables"]["games"]) rows += row.value("slug", "") == id;
        return rows;
    }
    // The object is what the compressor alone makes of the video, index first, and plays.
    void expectTheCompressorsFileOnline() {
        const fs::path alone = dir / "alone.mp4";
        RunResult compressed = run(
            FERRY_TEST_PROGRAM, {"--compress", (package / "Video" / "Stream1" / "a.mp4").string(),
                                 alone.string(), "2000", "--reserve-index"});
        ASSERT_EQ(compressed.status, 0) << compressed.err;
        const std::string online = readFile(object(key));
        EXPECT_TRUE(online == readFile(alone)) << "the stored object is not the compressor's file";
        ASSERT_GT(online.size(), 64u);
        const std::size_t ftyp = static_cast<unsigned char>(online[3]);  // a small box
        EXPECT_EQ(online.substr(4, 4) + online.substr(ftyp + 4, 4), "ftypmoov")
            << "the index comes first";
        expectPlayableObject(key);
        RunResult decoded = run("ffmpeg", {"-hide_banner", "-v", "error", "-xerror", "-i",
                                           object(key).string(), "-f", "null", "-"});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
    }

    const std::string id = "blues-v-reds";
    const std::string key = std::string(kTeam) + "/" + id + "/Stream1.mp4";
    fs::path package;
};

// Killed while its compression is still going, part 2 already online: the next run
// compresses again under a new upload, and the parts sent before are never completed.
TEST_F(StreamedUpload, AProcessKilledWhileItsFileGrowsCompressesAndSendsAgain) {
    auto child = spawnHeld();
    ASSERT_TRUE(partStored(2)) << child->output();
    EXPECT_TRUE(WIFSIGNALED(child->kill()));
    compressorsEnd();
    EXPECT_FALSE(fs::exists(work(id) / "Stream1.mp4"));
    EXPECT_TRUE(record().contains("growing")) << "the record says its parts are of a file growing";
    EXPECT_FALSE(record().contains("size"));

    reset();
    RunResult r = upload(package, "1", {"", "full"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out).back(), "Done");
    EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 1);
    EXPECT_EQ(partsStored(), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(state()["uploads"].size(), 1u) << "the first run's upload is left uncompleted";
    expectTheCompressorsFileOnline();
    EXPECT_EQ(gameRows(), 1);
    EXPECT_FALSE(fs::exists(work(id)));
}

// Killed once the compression has ended, while part 1 goes up: the next run finds the
// finished file and sends only the parts still missing, under the same upload.
TEST_F(StreamedUpload, AProcessKilledAfterItsCompressionSendsOnlyTheRemainingParts) {
    service.control(R"({"faults": [{"path": "/api/upload/part", "query": {"part": "1"},
                                    "after_bytes": 1048576, "delay_ms": 60000}]})");
    auto child = spawnHeld();
    ASSERT_TRUE(partStored(2)) << child->output();
    writeFile(gate(), "");
    ASSERT_TRUE(partInFlight(1)) << child->output();
    EXPECT_TRUE(WIFSIGNALED(child->kill()));
    compressorsEnd();
    ASSERT_TRUE(fs::exists(work(id) / "Stream1.mp4"));
    EXPECT_EQ(record()["size"], fs::file_size(work(id) / "Stream1.mp4"));
    EXPECT_FALSE(record().contains("growing"));
    EXPECT_EQ(record()["parts"].size(), 1u);

    reset();
    RunResult r = upload(package, "1", {"", "full"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out).front(), "Checking Angle 1");
    EXPECT_EQ(r.out.find("Compressing"), std::string::npos) << "the finished file is used";
    EXPECT_EQ(linesOf(r.out).back(), "Done");
    EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 0);
    EXPECT_EQ(partsStored(), (std::vector<int>{1, 3}));
    expectTheCompressorsFileOnline();
    EXPECT_EQ(gameRows(), 1);
}

// A compressor that crashed, or that something other than the run killed, failed: the run
// says how it ended and is not taken for a stop.
TEST_F(UploadCommand, ACompressorKilledByASignalTheRunDidNotSendFailsTheGame) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    fs::path package = onePackage("Blues v Reds", 20);
    const std::string id = "blues-v-reds";
    auto running = std::async(std::launch::async, [&] { return upload(package, "1"); });
    std::vector<pid_t> compressors;
    const auto until = Clock::now() + std::chrono::seconds(120);
    while ((compressors = processesMentioning(work(id).string())).empty() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(compressors.size(), 1u);
    ASSERT_EQ(::kill(compressors[0], SIGSEGV), 0);
    const RunResult r = running.get();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: Compressing failed: the compressor ended with signal 11 (Segmentation "
              "fault).\n");
    EXPECT_EQ(r.out.find("Cancelled"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Uploading"), std::string::npos) << r.out;
    EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 0);
    EXPECT_FALSE(gameRow(id).is_object());
}

// A source whose movie header promises 10 hours while its one track holds 6 seconds loads
// with the header's length, so the document would place a 6-second video on a 10-hour
// timeline: its compression is measured by its track and the game fails, unpublished.
TEST_F(UploadCommand, ASourceWhoseHeaderOutlastsItsTrackIsNotPublished) {
    fs::path package = onePackage("Long Header", 6);
    const fs::path source = package / "Video" / "Stream1" / "a.mp4";
    std::string bytes = readFile(source);
    const std::size_t mvhd = bytes.find("mvhd");
    ASSERT_NE(mvhd, std::string::npos);
    ASSERT_EQ(bytes[mvhd + 4], 0) << "a version 0 movie header";
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 |
               std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
    };
    const std::uint32_t timescale = be32(mvhd + 16);
    const std::uint32_t duration = 36000 * timescale;
    for (int k = 0; k < 4; ++k) bytes[mvhd + 20 + k] = static_cast<char>(duration >> (24 - 8 * k));
    writeFile(source, bytes);
    ASSERT_NEAR(Package::load(package).streams.at(0).segments.at(0).end, 36000, 0.01);

    RunResult r = upload(package, "1", {"", "full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("Error: Compressing failed: The video ends at 0:0[5-7] of 10:00:00: "
                          "the file is incomplete\\.\n")))
        << r.err;
    EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Uploading"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(work("long-header") / "Stream1.mp4"));
    EXPECT_FALSE(gameRow("long-header").is_object());
    EXPECT_EQ(state()["objects"], Json::array());
}

// Work files are written, sent and deleted below the data folder: a link at any level there
// would have that done wherever it points. And the folder is the user's alone, whatever
// mode it was left with.
TEST_F(UploadCommand, ALinkBelowTheDataFolderIsRefusedAndTheFolderIsTheUsersAlone) {
    fs::path package = onePackage("Blues v Reds", 1);
    const std::string id = "blues-v-reds";
    const fs::path elsewhere = dir / "elsewhere";
    struct Case {
        fs::path link;
        std::string name;
    } cases[] = {
        {home() / "Uploads", "Uploads"},
        {home() / "Uploads" / kTeam, kTeam},
        {work(id), id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home() / "Uploads");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(elsewhere, c.link);
        RunResult r = upload(package, "1");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "Error: Couldn't use the folder " + c.name + ": it is a link, not a folder.\n");
        EXPECT_EQ(listFolder(elsewhere), std::vector<fs::path>{}) << "nothing made through it";
    }
    EXPECT_EQ(state()["requests"].value("/api/upload/start", 0), 0);
    fs::remove_all(home() / "Uploads");

    ASSERT_EQ(::chmod(home().c_str(), 0755), 0);
    RunResult r = cli({"teams"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(home().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UploadCommand, ASecondRunOfTheSameGameIsRefusedWhileTheFirstGoesOn) {
    fs::path package = onePackage("Blues v Reds", 8);
    const std::string id = "blues-v-reds";
    const std::string key = std::string(kTeam) + "/" + id + "/Stream1.mp4";
    auto first = spawnUpload(package, "1");
    ASSERT_TRUE(first->waitForLine("Compressing Angle 1 0%", std::chrono::seconds(120)))
        << first->output();

    RunResult second = upload(package, "1", {"", "full"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Error: This game is already being uploaded.\n");
    EXPECT_EQ(second.out, "");

    const int status = first->wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first->output();
    EXPECT_EQ(linesOf(first->output()).back(), "Done");
    ASSERT_TRUE(fs::exists(object(key)));
    expectPlayableObject(key);
    EXPECT_FALSE(fs::exists(work(id)));

    // What a run alone makes of the same video, byte for byte.
    const fs::path alone = dir / "alone.mp4";
    RunResult compressed = run(
        FERRY_TEST_PROGRAM,
        {"--compress", (package / "Video" / "Stream1" / "a.mp4").string(), alone.string(), "2000"});
    ASSERT_EQ(compressed.status, 0) << compressed.err;
    EXPECT_TRUE(readFile(object(key)) == readFile(alone)) << "the stored object is not whole";

    // Once the first has ended, the game can be uploaded again.
    RunResult again = upload(package, "1");
    EXPECT_EQ(again.status, 0) << again.err;
}

// FERRY_UPLOAD_LIMIT holds the part back: on the loopback a small part goes from 0 % to
// 100 % at once, at 24 KB/s the bar moves through the tens in between.
TEST_F(UploadCommand, TheUploadLimitFromTheEnvironmentHoldsThePartBack) {
    fs::path package = onePackage("Limited Game", 1);
    RunResult r = cli({"upload", kTeam, package.string(), "own", "1", "", "full"},
                      {{"FERRY_UPLOAD_LIMIT", "24"}});
    ASSERT_EQ(r.status, 0) << r.err;
    static const std::regex between(R"(Uploading Angle 1 [1-9]0%)");
    const Lines lines = linesOf(r.out);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return std::regex_match(line, between);
    })) << r.out;
    EXPECT_EQ(lines.back(), "Done");
}

TEST_F(UploadCommand, FailuresEndWithTheirWordsAndTouchNothing) {
    fs::path package = onePackage("Blues v Reds", 1);
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
        std::map<std::string, std::string> env = {};
    } cases[] = {
        {{"upload", "blues-u18", package.string(), "own", "1"},
         "Error: You can't upload to blues-u18.\n"},
        {{"upload", kTeam, package.string(), "own", "1"},
         "Error: FERRY_UPLOAD_LIMIT must be a whole number of KB/s, such as 500 (0 for no "
         "limit).\n",
         {{"FERRY_UPLOAD_LIMIT", "2MB"}}},
        {{"upload", kTeam, package.string(), "friendly", "1"},
         "Error: usage: upload <team> <pkg> own|scouting <angles> [date] [full]\n"},
        {{"upload", kTeam, package.string(), "own"},
         "Error: usage: upload <team> <pkg> own|scouting <angles> [date] [full]\n"},
        {{"upload", kTeam, (dir / "missing.SCVideo").string(), "own", "1"},
         "Error: Not a Sportscode .SCVideo package or .sczip: missing.SCVideo\n"},
    };
    for (const Case& c : cases) {
        RunResult r = cli(c.arguments, c.env);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(fs::exists(home() / "Uploads"));
    EXPECT_EQ(state()["objects"], Json::array());
}

}  // namespace
}  // namespace ferry::test
