// The compressor child process on FFmpeg's libraries: the process frame around one
// conversion (conversion.hpp), which speaks to the parent as protocol.hpp says.
#include "compressor/compressor.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

extern "C" {
#include <libavutil/log.h>
}

#include "compressor/conversion.hpp"
#include "compressor/protocol.hpp"
#include "compressor/stage.hpp"

namespace ferry {
namespace {

[[noreturn]] void failProcess(const std::string& message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace

void compressMain(const std::string& input, const std::string& output, std::int64_t kbps,
                  bool reserveIndex) {
    // FFmpeg's own chatter would break the one-line error protocol on standard error.
    av_log_set_level(AV_LOG_QUIET);
    std::string message;
    int status = kCompressFailed;
    auto conversion = std::make_unique<Conversion>(input, output, kbps, reserveIndex);
    try {
        conversion->run();
    } catch (const IndexWouldNotFit& e) {
        message = e.what();
        status = kCompressIndexWouldNotFit;
    } catch (const CompressError& e) {
        message = e.what();
    } catch (const std::bad_alloc&) {
        message = "Write failed: out of memory";
    } catch (const std::exception& e) {
        message = std::string("Write failed: ") + e.what();
    }
    bool touched = conversion->touchedOutput();
    conversion.reset();  // joins the encoder thread and closes the file
    if (!message.empty() && touched) {
        // A half-written MP4 is of no use to anyone, and the parent never reads it.
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
    }
    if (!message.empty()) failProcess(message, status);
    std::exit(kCompressFinished);
}

}  // namespace ferry
