#include "pipeline/video_preparation.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "sportscode/media.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t copyChunk = 16 * 1024 * 1024;

// A member name from an archive becomes a plain file name: never a path of its own.
std::string plainFileName(const std::string& name) {
    std::string base = fs::path(name).filename().string();
    if (auto slash = base.find_last_of("\\"); slash != std::string::npos)
        base = base.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return "video";
    return base;
}

[[noreturn]] void fileFailure(const std::string& verb, const fs::path& path, int error) {
    throw FileError("Couldn't " + verb + " " + path.filename().string() + ": " +
                    systemMessage(error));
}

// Moves `from` to `to` only when nothing is at `to`: a complete file is never replaced.
void moveNoReplace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) fileFailure("move the compressed video to", to, errno);
#endif
    if (::link(from.c_str(), to.c_str()) != 0)
        fileFailure("move the compressed video to", to, errno);
    ::unlink(from.c_str());
}

// The compressor reads one video and writes another, and needs nothing of this process's
// environment but where programs and libraries are, its home and temporary folder and the
// language settings. Whatever else is there (the sign-in, a shell's passwords, proxy and
// database addresses with credentials, keys, webhooks) is no business of it, so the
// variables it gets are named, not the ones it doesn't. FFmpeg's libraries read nothing
// more from the environment for a local file; the sanitizers' options are kept so that a
// checked build's child is checked the same way.
bool compressorNeeds(std::string_view name) {
    static constexpr std::string_view kept[] = {
        "PATH",
        "HOME",
        "TMPDIR",
        "LANG",
        "LANGUAGE",
        "LC_ALL",
        "LD_LIBRARY_PATH",
        "DYLD_LIBRARY_PATH",
        "DYLD_FALLBACK_LIBRARY_PATH",
        "ASAN_OPTIONS",
        "UBSAN_OPTIONS",
        "LSAN_OPTIONS",
    };
    if (std::find(std::begin(kept), std::end(kept), name) != std::end(kept)) return true;
    if (name == kIndexReserveVariable || name == kPauseVariable) return true;  // tests' hooks
    return name.starts_with("LC_");
}

// The last line that says something, trimmed and cut to a readable length: a child that
// crashed may have written a report of many lines, whose end is the summary.
std::string lastLine(const std::string& text) {
    constexpr std::size_t kLongest = 300;
    std::string line;
    std::size_t end = text.size();
    while (line.empty() && end > 0) {
        std::size_t start = text.find_last_of('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        line = trimmedAscii(text.substr(start, end - start));
        end = start > 0 ? start - 1 : 0;
    }
    if (line.size() > kLongest) line = repairedUtf8(std::string_view(line).substr(0, kLongest));
    return line;
}

}  // namespace

std::vector<std::string> compressorEnvironment() {
    return environmentWithout([](std::string_view name) { return !compressorNeeds(name); });
}

void copyRange(const fs::path& zip, std::uint64_t offset, std::uint64_t size, const fs::path& dest,
               const std::function<void(double)>& progress, Speed speed, std::stop_token stop) {
    std::exception_ptr failure;
    // One worker per copy, at the speed's priority, while the caller waits.
    std::thread worker([&] {
        try {
            applyThreadPriority(priorityFor(speed));
            FileHandle archive(zip);
            FileHandle out = createFresh(dest, 0600);
            const int fd = out.get();
            std::uint64_t copied = 0;
            while (copied < size) {
                if (stop.stop_requested()) throw Cancelled();
                std::string bytes = archive.readAt(
                    offset + copied, static_cast<std::size_t>(std::min(size - copied, copyChunk)));
                if (bytes.empty()) throw ImportError("The .sczip ended early.");
                if (int error = writeAll(fd, bytes); error != 0) fileFailure("write", dest, error);
                copied += bytes.size();
                if (progress) progress(static_cast<double>(copied) / static_cast<double>(size));
            }
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

void runCompressor(const fs::path& input, const fs::path& output,
                   const std::function<void(double)>& progress, Speed speed, std::stop_token stop,
                   const fs::path& program, bool reserveIndex) {
    if (stop.stop_requested()) throw Cancelled();
    std::vector<std::string> arguments{std::string(kCompressArgument), input.string(),
                                       output.string(), std::to_string(pipelineKbps)};
    if (reserveIndex) arguments.emplace_back(kReserveIndexArgument);
    ChildResult result = runChild(
        program, arguments, priorityFor(speed),
        [&](std::string_view chunk) {
            if (auto fraction = progressIn(chunk); fraction && progress) progress(*fraction);
        },
        stop, compressorEnvironment());
    // Only a stop asked for here is a stop: a child that crashed or that something else
    // killed failed, and the run must say so rather than report a stop nobody made.
    if (stop.stop_requested() && (result.signalled || result.status != 0)) throw Cancelled();
    if (result.signalled) {
        std::string message = "Compressing failed: the compressor ended with " +
                              signalDescription(result.status) + ".";
        if (std::string line = lastLine(repairedUtf8(result.err)); !line.empty())
            message += " " + line;
        throw ImportError(message);
    }
    if (result.status == kCompressFinished) {
        if (stop.stop_requested()) {
            std::error_code ec;
            fs::remove(output, ec);
            throw Cancelled();
        }
        return;
    }
    std::string message = trimmedAscii(repairedUtf8(result.err));
    if (message.empty()) message = "error " + std::to_string(result.status);
    if (reserveIndex && result.status == kCompressIndexWouldNotFit)
        throw ReserveTooSmall("Compressing failed: " + message);
    throw ImportError("Compressing failed: " + message);
}

PreparationReport worded(const std::string& label, const Report& report) {
    return [label, report](Preparing step, std::optional<double> fraction) {
        report((step == Preparing::unpacking ? "Unpacking " : "Compressing ") + label, fraction);
    };
}

void compress(const VideoSource& source, const fs::path& out, std::optional<double> statedLength,
              const std::string& label, const Report& report, const std::function<Speed()>& speed,
              std::stop_token stop, const fs::path& program, const CompressorRun& run) {
    compress(source, out, statedLength, worded(label, report), speed, stop, program, run);
}

void compress(const VideoSource& source, const fs::path& out, std::optional<double> statedLength,
              const PreparationReport& report, const std::function<Speed()>& speed,
              std::stop_token stop, const fs::path& program, const CompressorRun& run) {
    // A game moved or deleted during the run: say which file, not only the compressor's "No
    // such file or directory".
    const fs::path& origin = std::holds_alternative<ZipMember>(source)
                                 ? std::get<ZipMember>(source).zip
                                 : std::get<fs::path>(source);
    std::error_code missing;
    if (!fs::exists(origin, missing) && !missing) {
        throw ImportError("Couldn't find the video " + origin.string() +
                          ": it was moved or deleted.");
    }
    fs::path input;
    std::optional<fs::path> unpacked;
    // Set before the copy starts: a stopped or failed copy leaves no partial file behind.
    struct RemoveUnpacked {
        const std::optional<fs::path>& path;
        ~RemoveUnpacked() {
            std::error_code ec;
            if (path) fs::remove(*path, ec);
        }
    } removeUnpacked{unpacked};
    if (const auto* member = std::get_if<ZipMember>(&source)) {
        unpacked = out.parent_path() / ("unpacked-" + plainFileName(member->name));
        report(Preparing::unpacking, 0.0);
        copyRange(
            member->zip, member->offset, member->size, *unpacked,
            [&](double f) { report(Preparing::unpacking, f); }, speed(), stop);
        input = *unpacked;
    } else {
        input = std::get<fs::path>(source);
    }

    fs::path temp = out;
    temp.replace_extension("part.mp4");
    report(Preparing::compressing, 0.0);
    // Read again: the speed may have been changed while the member was unpacked.
    const auto progress = [&](double f) { report(Preparing::compressing, f); };
    if (run) {
        run(input, temp, progress, speed());
    } else {
        runCompressor(input, temp, progress, speed(), stop, program);
    }
    if (statedLength) {
        // The source's movie header gave the document its length; the compression's own
        // track is what plays, and the two must agree, as they must for a found one.
        std::optional<double> length;
        if (auto handle = FileHandle::tryOpenForReading(temp)) length = wholeMp4Length(*handle);
        if (auto words = lengthMismatch(length, *statedLength)) {
            std::error_code ec;
            fs::remove(temp, ec);
            throw ImportError("Compressing failed: " + *words);
        }
    }
    // A file at the final name is taken for a finished compression by the next run, so
    // its bytes reach the disk before the name does, and the name before anything else.
    syncFile(temp);
    moveNoReplace(temp, out);
    syncFolder(out.parent_path());
}

std::optional<std::string> lengthMismatch(std::optional<double> actual, double stated) {
    const double ends = actual.value_or(0);
    if (actual && std::isfinite(stated) && std::abs(ends - stated) <= kLengthTolerance)
        return std::nullopt;
    return "The video ends at " + clockText(ends) + " of " + clockText(stated) +
           ": the file is incomplete.";
}

bool usableCompression(const fs::path& file, double sourceLength) {
    // A link is refused by its own type and never opened through: a run must upload what
    // it compressed, not whatever a name in its work folder points at.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    FileHandle handle(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), file);
    if (!handle || ::fstat(handle.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::optional<double> length = wholeMp4Length(handle);
    return length && std::isfinite(sourceLength) &&
           std::abs(*length - sourceLength) <= kLengthTolerance;
}

}  // namespace ferry
