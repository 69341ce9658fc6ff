#include "pipeline/streamed_compression.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "cloud/stream_upload.hpp"
#include "pipeline/video_preparation.hpp"
#include "platform/errors.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

void streamedCompress(const VideoSource& source, const fs::path& out,
                      std::optional<double> statedLength, const PreparationReport& report,
                      const std::function<Speed()>& speed, std::stop_token stop,
                      const fs::path& program, const StreamTarget& target) {
    const fs::path resume = resumeRecordOf(out);
    removeQuietly(resume);
    const CompressorRun run = [&](const fs::path& input, const fs::path& temp,
                                  const std::function<void(double)>& progress, Speed chosen) {
        // The sender takes whatever file it finds at this name for the compressor's: an
        // earlier run's must be gone before the compressor starts.
        removeQuietly(temp);
        GrowingFile growth;
        std::stop_source sending;
        std::stop_callback relay(stop, [&] { sending.request_stop(); });
        std::exception_ptr sendFailure;
        std::thread sender([&] {
            try {
                target.cloud->sendGrowing(*target.team, target.key, temp, resume, growth,
                                          target.sent, sending.get_token(), target.line);
            } catch (...) {
                sendFailure = std::current_exception();
            }
        });
        // The sender ends with the compressor however that ends: at once when it failed.
        const auto endSender = [&](bool failed) {
            if (failed) sending.request_stop();
            growth.ended();
            if (sender.joinable()) sender.join();
        };
        bool tooSmall = false;
        try {
            runCompressor(
                input, temp,
                [&](double f) {
                    growth.grew();
                    progress(f);
                },
                chosen, stop, program, true);
        } catch (const ReserveTooSmall&) {
            tooSmall = true;
        } catch (...) {
            endSender(true);
            removeQuietly(resume);
            throw;
        }
        endSender(tooSmall);
        if (tooSmall) {
            removeQuietly(resume);
            runCompressor(input, temp, progress, chosen, stop, program);
            return;
        }
        if (!sendFailure) return;
        removeQuietly(resume);
        try {
            std::rethrow_exception(sendFailure);
        } catch (const Cancelled&) {
            removeQuietly(temp);
            throw;
        } catch (const std::exception&) {
            // A record that could not be written: the parts sent are given up, and the
            // finished file goes up whole.
        }
    };
    try {
        compress(source, out, statedLength, report, speed, stop, program, run);
    } catch (...) {
        removeQuietly(resume);
        throw;
    }
    // Only now may put take the record up: a file at the final name is finished and
    // measured. Killed before this, the record stays growing and a new upload is started.
    try {
        settleGrowingRecord(resume, fs::file_size(out));
    } catch (const std::exception&) {
        removeQuietly(resume);
    }
}

}  // namespace ferry
