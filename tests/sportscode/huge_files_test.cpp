// Files of a game far larger than any real one: a sparse timeline of gigabytes, and an
// archive of a few kilobytes whose entries claim gigabytes. Each is refused in words before
// anything is allocated for it. Loads run in a child process, whose peak memory the
// kernel reports when it ends; the bound is a sanity bound far above what a game needs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "fixtures.hpp"
#include "platform/errors.hpp"
#include "platform/settings.hpp"
#include "sportscode/loader.hpp"
#include "sportscode/xml_games.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;
using ferry::Package;
using ferry::test::TempDir;
using ferry::test::writeFile;

namespace {

constexpr std::uint64_t kThreeGiB = std::uint64_t{3} << 30;
constexpr long kBoundBytes = 512L << 20;

void makeSparse(const fs::path& path, std::uint64_t size) {
    writeFile(path, "{");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

struct ChildRun {
    std::string words;  // what the call threw (or "loaded: " + a summary)
    long peakBytes = 0;
};

// Runs `call` in a child process; it says what it did on a pipe.
ChildRun inChild(const std::function<std::string()>& call) {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        std::string words;
        try {
            words = call();
        } catch (const std::exception& e) {
            words = e.what();
        }
        (void)!::write(p[1], words.data(), words.size());
        ::_exit(0);
    }
    ::close(p[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(p[0], buffer, sizeof buffer)) > 0;) run.words.append(buffer, n);
    ::close(p[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
#ifdef __APPLE__
    run.peakBytes = usage.ru_maxrss;
#else
    run.peakBytes = usage.ru_maxrss * 1024L;
#endif
    return run;
}

const char* kTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":1,"endTime":4.5}]}]}})";

fs::path makePackage(const fs::path& dir) {
    fs::path package = dir / "Final 2024-03-15.SCVideo";
    writeFile(package / "Game.SCTimeline", kTimeline);
    writeFile(package / "package.meta", R"({"createdDate":"2024-03-15T10:00:00Z"})");
    for (const char* angle : {"Stream1", "Stream2"}) {
        writeFile(package / "Video" / angle / "stream.json",
                  R"({"name":"Wide","segments":[{"fileName":"a.mp4"}]})");
        fs::copy_file(ferry::test::sampleVideo(), package / "Video" / angle / "a.mp4");
    }
    return package;
}

std::string summary(const Package& package) {
    std::string angles;
    for (const auto& stream : package.streams) angles += std::to_string(stream.number);
    return "loaded: " + std::to_string(package.rows.size()) + " rows, angles " + angles;
}

void le32At(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// The archive with the central directory entry of `member` claiming `size` bytes.
std::string claimingSize(std::string archive, const std::string& member, std::uint32_t size) {
    for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos;
         at = archive.find("PK\x01\x02", at + 4)) {
        std::size_t nameLength = static_cast<unsigned char>(archive[at + 28]) |
                                 static_cast<unsigned char>(archive[at + 29]) << 8;
        if (archive.compare(at + 46, nameLength, member) == 0) {
            le32At(archive, at + 20, size);
            le32At(archive, at + 24, size);
            return archive;
        }
    }
    throw std::runtime_error("no entry " + member);
}

}  // namespace

TEST(HugeFiles, ASparseTimelineOfGigabytesIsRefusedWithMemoryBounded) {
    TempDir dir;
    fs::path package = makePackage(dir.path());
    makeSparse(package / "Game.SCTimeline", kThreeGiB);
    ChildRun run = inChild([&] { return summary(Package::load(package)); });
    EXPECT_EQ(run.words,
              "Couldn't read Game.SCTimeline: it is too large (3 GiB, more than 64 MiB).");
    EXPECT_LT(run.peakBytes, kBoundBytes);
}

// The files read in passing are refused the same way; the game loads without what they
// would have given (the date from package.meta, an angle from its stream.json).
TEST(HugeFiles, HugeFilesReadInPassingAreLeftOutWithMemoryBounded) {
    const std::pair<const char*, const char*> cases[] = {
        {"package.meta", "loaded: 1 rows, angles 12"},
        {"Video/Stream1/stream.json", "loaded: 1 rows, angles 2"},
    };
    for (const auto& [file, words] : cases) {
        TempDir dir;
        fs::path package = makePackage(dir.path());
        // The title's date would make package.meta unread.
        fs::rename(package, dir / "Final.SCVideo");
        package = dir / "Final.SCVideo";
        makeSparse(package / file, kThreeGiB);
        ChildRun run = inChild([&] { return summary(Package::load(package)); });
        EXPECT_EQ(run.words, words) << file;
        EXPECT_LT(run.peakBytes, kBoundBytes) << file;
    }
}

TEST(HugeFiles, ASparseXmlGameOfGigabytesIsRefusedWithMemoryBounded) {
    TempDir dir;
    ferry::MemorySettings store;
    fs::path xml = dir / "Game.xml";
    fs::path video = dir / "wide.mp4";
    fs::copy_file(ferry::test::sampleVideo(), video);
    ferry::XMLGames::save({{video.string(), "Wide"}}, xml, store);
    makeSparse(xml, kThreeGiB);
    ChildRun run = inChild([&] { return summary(ferry::loadXMLGame(xml, store)); });
    EXPECT_EQ(run.words, "Couldn't read Game.xml: it is too large (3 GiB, more than 64 MiB).");
    EXPECT_LT(run.peakBytes, kBoundBytes);
}

// An archive of a few kilobytes whose timeline or metadata entry states 3 GiB: the stated
// size alone decides, before anything is allocated or read for the member.
TEST(HugeFiles, AnArchiveMemberClaimingGigabytesIsRefusedByItsStatedSize) {
    const std::string archive = ferry::test::zipBytes({
        {"G/metadata.json", R"({"videos":["Wide.mp4"]})"},
        {"G/G.xml", ferry::test::kXmlTimeline},
        {"G/Wide.mp4", ferry::test::sampleVideoBytes()},
    });
    const std::pair<const char*, const char*> cases[] = {
        {"G/G.xml",
         "Couldn't read G.xml in the .sczip: it is too large (3 GiB, more than 64 MiB)."},
        {"G/metadata.json",
         "Couldn't read metadata.json in the .sczip: it is too large (3 GiB, more than 64 MiB)."},
    };
    for (const auto& [member, words] : cases) {
        TempDir dir;
        const fs::path path = dir / "Game.sczip";
        writeFile(path, claimingSize(archive, member, static_cast<std::uint32_t>(kThreeGiB)));
        ASSERT_LT(fs::file_size(path), 64u << 10);
        ChildRun run = inChild([&] { return summary(Package::load(path)); });
        EXPECT_EQ(run.words, words) << member;
        EXPECT_LT(run.peakBytes, kBoundBytes) << member;
    }
}
