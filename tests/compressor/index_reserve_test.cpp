// The compressor with its index in room reserved at the start ("--reserve-index"): a file
// whose bytes are final as they are written, but for that room and the media data's size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compressor/protocol.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ferry::test::RunResult;
using ferry::test::TempDir;

struct Box {
    std::string type;
    std::uint64_t at = 0, size = 0;
};

std::uint64_t bigEndian(const std::string& data, std::uint64_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

// The top-level boxes of an MP4, in file order; empty when they do not tile the file.
std::vector<Box> topBoxes(const std::string& data) {
    std::vector<Box> boxes;
    std::uint64_t at = 0;
    while (at + 8 <= data.size()) {
        Box box{data.substr(at + 4, 4), at, bigEndian(data, at, 4)};
        if (box.size == 1 && at + 16 <= data.size()) box.size = bigEndian(data, at + 8, 8);
        if (box.size < 8 || at + box.size > data.size()) return {};
        boxes.push_back(box);
        at += box.size;
    }
    return at == data.size() ? boxes : std::vector<Box>{};
}

std::string boxOrder(const std::vector<Box>& boxes) {
    std::string order;
    for (const auto& b : boxes) order += (order.empty() ? "" : " ") + b.type;
    return order;
}

// Four seconds of moving 25 fps picture with B-frames and 48 kHz sound: about 1 MB
// compressed, many times the room its index takes.
fs::path makeSource(const fs::path& folder) {
    const fs::path source = folder / "source.mp4";
    RunResult r = ferry::test::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                   "sine=frequency=300:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
                   "ultrafast", "-c:a", "aac", source.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return source;
}

RunResult compress(const fs::path& in, const fs::path& out, bool reserve,
                   const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> args{"--compress", in.string(), out.string(), "2000"};
    if (reserve) args.emplace_back(ferry::kReserveIndexArgument);
    return ferry::test::run(ferry::test::programPath(), args, env);
}

TEST(ReservedIndex, OnlyTheRoomAndTheMediaSizeChangeAfterTheyAreWritten) {
    TempDir dir;
    const fs::path source = makeSource(dir.path());
    const fs::path out = dir.path() / "out.mp4";
    const fs::path resume = dir.path() / "resume";
    // The child stops writing once 200 KB are in the file, until `resume` exists.
    constexpr std::uintmax_t kHeld = 200000;

    RunResult result;
    std::atomic<bool> ended{false};
    std::thread child([&] {
        result = compress(source, out, true,
                          {{ferry::kPauseVariable, std::to_string(kHeld) + ":" + resume.string()}});
        ended = true;
    });
    std::error_code ec;
    while (!ended && !(fs::exists(out, ec) && fs::file_size(out, ec) > kHeld)) {
        std::this_thread::yield();
    }
    const bool heldWhileRunning = !ended;
    const std::string growing = ferry::test::readFile(out);
    ferry::test::writeFile(resume, "");
    child.join();
    ASSERT_TRUE(heldWhileRunning) << "the child ended without holding: " << result.err;
    ASSERT_EQ(result.status, ferry::kCompressFinished) << result.err;

    const std::string finished = ferry::test::readFile(out);
    const std::vector<Box> boxes = topBoxes(finished);
    // The index first, the rest of its room a free box, then the writer's own 8-byte free
    // box (room for a 64-bit size) before the media data.
    ASSERT_EQ(boxOrder(boxes), "ftyp moov free free mdat");
    const Box& moov = boxes[1];
    const Box& mdat = boxes[4];
    EXPECT_EQ(boxes[3].size, 8u);
    EXPECT_GT(boxes[2].size, moov.size) << "the room is sized with a wide margin";
    ASSERT_GT(growing.size(), mdat.at + 100000) << "the look was taken well into the media";
    ASSERT_LE(growing.size(), finished.size());

    std::vector<std::uint64_t> changed;
    for (std::uint64_t i = 0; i < growing.size(); ++i) {
        if (growing[i] == finished[i]) continue;
        const bool inRoom = i >= moov.at && i < boxes[3].at;
        const bool mediaSize = i >= mdat.at && i < mdat.at + 4;
        if (!inRoom && !mediaSize) changed.push_back(i);
    }
    EXPECT_TRUE(changed.empty()) << changed.size() << " bytes changed outside the room, first at "
                                 << changed.front();
    // While growing, the room was all zeros: nothing of the index was there to be sent.
    EXPECT_EQ(growing.substr(moov.at, boxes[3].at - moov.at),
              std::string(boxes[3].at - moov.at, '\0'));

    RunResult decoded = ferry::test::run("ffmpeg", {"-hide_banner", "-v", "error", "-xerror", "-i",
                                                    out.string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(decoded.err.empty()) << decoded.err;

    // The media data is what the usual compression makes: only where the index goes differs.
    const fs::path usual = dir.path() / "usual.mp4";
    RunResult plain = compress(source, usual, false);
    ASSERT_EQ(plain.status, ferry::kCompressFinished) << plain.err;
    const std::string usualBytes = ferry::test::readFile(usual);
    const std::vector<Box> usualBoxes = topBoxes(usualBytes);
    ASSERT_EQ(boxOrder(usualBoxes), "ftyp moov free mdat");
    EXPECT_EQ(usualBoxes[1].size, moov.size);
    EXPECT_TRUE(usualBytes.substr(usualBoxes[3].at) == finished.substr(mdat.at));
}

TEST(ReservedIndex, AnIndexThatWouldNotFitEndsWithItsOwnStatusAndNoFile) {
    TempDir dir;
    const fs::path source = makeSource(dir.path());
    struct Case {
        const char* what;
        bool reserve;
        std::string room;
        int status;
        std::string words;
    } cases[] = {
        {"room too small, found at the end", true, "4000", ferry::kCompressIndexWouldNotFit,
         "Finish failed: the index does not fit in the room reserved for it\n"},
        {"more room than may be reserved, found at once", true,
         std::to_string(ferry::kMaxIndexReserve + 1), ferry::kCompressIndexWouldNotFit,
         "Writer failed: the index would not fit in the room that can be reserved for it\n"},
        {"no room asked for: the room is not looked at", false, "4000", ferry::kCompressFinished,
         ""},
    };
    for (const auto& c : cases) {
        const fs::path out = dir.path() / "out.mp4";
        RunResult r = compress(source, out, c.reserve, {{ferry::kIndexReserveVariable, c.room}});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.words) << c.what;
        EXPECT_EQ(fs::exists(out), c.status == ferry::kCompressFinished) << c.what;
        if (c.status == ferry::kCompressFinished) {
            EXPECT_EQ(boxOrder(topBoxes(ferry::test::readFile(out))), "ftyp moov free mdat")
                << c.what;
        }
        fs::remove(out);
    }
}

}  // namespace
