#include "compressor/conversion.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "compressor/protocol.hpp"
#include "compressor/stage.hpp"
#include "platform/process.hpp"

namespace ferry {
namespace {

constexpr std::int64_t kMaxKbps = 1000000;
// The sound is encoded as 1024-sample AAC packets at 48 kHz.
constexpr double kSoundPacketsPerSecond = 48000.0 / 1024;

// The stated counts of a source are what its index or its length says; a little more
// covers the encoder's first and last packets and a length that was rounded.
std::int64_t withMargin(double count) {
    return static_cast<std::int64_t>(std::ceil(count * 1.25)) + 64;
}

}  // namespace

std::optional<std::int64_t> Conversion::indexReserve() const {
    if (!reserveIndex_) return std::nullopt;
    std::int64_t reserve = 0;
    if (const char* forced = std::getenv(kIndexReserveVariable);
        forced &&
        std::from_chars(forced, forced + std::strlen(forced), reserve).ec == std::errc{}) {
        // a test's own room
    } else {
        reserve = indexBound(withMargin(static_cast<double>(source_->statedPictures())),
                             withMargin(source_->statedSoundSeconds() * kSoundPacketsPerSecond));
    }
    if (reserve > kMaxIndexReserve) {
        throw IndexWouldNotFit(
            "Writer failed: the index would not fit in the room that can be reserved for it");
    }
    return reserve;
}

void Conversion::run() {
    source_.emplace(inputPath_);
    video_.emplace(*source_, stopped_);
    // Writing over the source would delete the only copy of the video.
    std::error_code unknown;
    if (std::filesystem::equivalent(inputPath_, outputPath_, unknown) && !unknown) {
        throw CompressError("Couldn't read the video: the output file is the source itself");
    }
    // Nothing is written before the source is known to have a picture to compress.
    std::error_code ignored;
    std::filesystem::remove(outputPath_, ignored);
    video_->openDecoder();
    if (source_->sound()) {
        sound_.emplace(*source_, stopped_);
        sound_->openDecoder();
    }
    openOutput();
    // x264's threads, made as the encoder opened, and the thread that feeds it keep
    // the priority the process was given; every other thread yields to them.
    threads_.emplace_back([this] {
        nameThread("gf-encode");
        guarded([this] { video_->encodePictures(*writer_); });
    });
    yieldThreadPriority(kFeedingYield);
    threads_.emplace_back([this] {
        nameThread("gf-scale");
        guarded([this] { video_->scalePictures(); });
    });
    if (sound_) {
        threads_.emplace_back([this] {
            nameThread("gf-sound");
            guarded([this] { sound_->run(); });
        });
    }
    guarded([this] { readAll(); });
    video_->finishDecoding();
    if (sound_) sound_->finishReading();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (failure_) std::rethrow_exception(failure_);
    // A video track whose every packet is damaged would otherwise give an empty file.
    if (video_->picturesEncoded() == 0) fail("Read failed: no picture could be decoded");
    source_->checkWhole(video_->pictureEnd());
    writer_->finish();
}

void Conversion::openOutput() {
    if (kbps_ < 1 || kbps_ > kMaxKbps) {
        fail("Writer failed: the video bit rate must be from 1 to " + std::to_string(kMaxKbps) +
             " kbit/s");
    }
    const std::optional<std::int64_t> reserve = indexReserve();
    writer_.emplace(outputPath_);
    video_->openEncoder(*writer_, kbps_);
    if (sound_) sound_->openEncoder(*writer_);
    writer_->open(reserve);
}

void Conversion::readAll() {
    av::Packet packet = av::newPacket();
    const int video = source_->video()->index;
    const int sound = source_->sound() ? source_->sound()->index : -1;
    while (true) {
        int rc = av_read_frame(source_->input(), packet.get());
        if (rc == AVERROR_EOF) break;
        check(rc, "Read failed: ");
        if (packet->stream_index == video) {
            video_->decode(packet.get());
            av_packet_unref(packet.get());
        } else if (sound_ && packet->stream_index == sound) {
            if (!sound_->push(std::exchange(packet, av::newPacket()))) return;
        } else {
            av_packet_unref(packet.get());
        }
        if (stopped_) return;
    }
    // Drain the decoder: frame-threaded and reordering decoders still hold the last
    // pictures of the file, and dropping them would cut the end of the video.
    video_->decode(nullptr);
}

// Runs one stage; its failure stops every stage, and the first one is reported.
template <typename Stage>
void Conversion::guarded(Stage stage) {
    try {
        stage();
    } catch (...) {
        std::lock_guard lock(failureMutex_);
        if (!failure_) failure_ = std::current_exception();
        halt();
    }
}

void Conversion::halt() {
    stopped_ = true;
    if (video_) video_->stop();
    if (sound_) sound_->stop();
}

void Conversion::stopThreads() {
    halt();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

}  // namespace ferry
