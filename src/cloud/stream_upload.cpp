// Cloud::sendGrowing and what it shares with the writer's watcher (stream_upload.hpp).
#include "cloud/stream_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "cloud/answers.hpp"
#include "cloud/cloud.hpp"
#include "cloud/pacer.hpp"
#include "platform/errors.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

// How often a waiting sender looks at the file when the writer says nothing.
constexpr auto kLookInterval = std::chrono::milliseconds(100);

std::optional<std::uint64_t> sizeOn(const FileHandle& file) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Json growingRecord(const std::string& key, const std::string& uploadId, const Json& parts) {
    Json record = Json::object();
    record["key"] = key;
    record["growing"] = true;
    record["uploadId"] = uploadId;
    record["parts"] = parts;
    return record;
}

}  // namespace

void GrowingFile::grew() {
    {
        std::lock_guard guard(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

void GrowingFile::ended() {
    {
        std::lock_guard guard(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool GrowingFile::hasEnded() const {
    std::lock_guard guard(mutex_);
    return ended_;
}

std::optional<FileHandle> GrowingFile::open(const fs::path& path, std::stop_token stop) {
    std::unique_lock guard(mutex_);
    while (true) {
        const bool ended = ended_;
        guard.unlock();
        // Never through a link, and never a FIFO or device someone put there.
        FileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), path);
        if (file && sizeOn(file)) return file;
        if (ended) return std::nullopt;
        guard.lock();
        const std::uint64_t seen = generation_;
        changed_.wait_for(guard, stop, kLookInterval,
                          [&] { return ended_ || generation_ != seen; });
        if (stop.stop_requested()) throw Cancelled();
    }
}

bool GrowingFile::waitFor(const FileHandle& file, std::uint64_t bytes, std::stop_token stop) {
    std::unique_lock guard(mutex_);
    while (true) {
        const bool ended = ended_;
        guard.unlock();
        const std::optional<std::uint64_t> size = sizeOn(file);
        if (size && *size >= bytes) return true;
        if (ended) return false;
        guard.lock();
        const std::uint64_t seen = generation_;
        changed_.wait_for(guard, stop, kLookInterval,
                          [&] { return ended_ || generation_ != seen; });
        if (stop.stop_requested()) throw Cancelled();
    }
}

fs::path resumeRecordOf(const fs::path& file) {
    fs::path resume = file;
    resume += ".upload.json";
    return resume;
}

void settleGrowingRecord(const fs::path& resume, std::uint64_t size) {
    std::string text;
    try {
        text = readFile(resume);
    } catch (const std::exception&) {
        return;
    }
    Json record = Json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("growing")) return;
    Json settled = Json::object();
    settled["key"] = record["key"];
    settled["size"] = size;
    settled["uploadId"] = record["uploadId"];
    settled["parts"] = record["parts"];
    writeFileAtomic(resume, jsonData(settled, false));
}

void Cloud::sendGrowing(const Team& team, const std::string& key, const fs::path& file,
                        const fs::path& resume, GrowingFile& growth,
                        const std::function<void(std::uint64_t parts)>& sent, std::stop_token stop,
                        LinePlace line) {
    std::optional<FileHandle> input = growth.open(file, stop);
    if (!input) return;
    // Nothing is started for a file that never gets past its first part: put sends it whole.
    if (!growth.waitFor(*input, 2 * partSize, stop)) return;
    std::string uploadId;
    try {
        const Json answer = upload("start", team, key, {}, {}, std::nullopt, stop);
        uploadId = textMember(answer, "uploadId").value_or("");
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return;  // put starts the upload once the file is finished
    }
    Json parts = Json::array();
    writeFileAtomic(resume, jsonData(growingRecord(key, uploadId, parts), false));
    Pacer pacer(uploadLimit_, *clock_);
    // Part n is sent once the file is longer than n parts, so it is never the last one and
    // always whole; whatever is left when the writer ends is put's.
    for (std::uint64_t n = 2; growth.waitFor(*input, n * partSize + 1, stop); ++n) {
        FileRange range{&*input, (n - 1) * partSize, partSize};
        const std::map<std::string, std::string> query{{"uploadId", uploadId},
                                                       {"part", std::to_string(n)}};
        const SentBytes during = [&](std::uint64_t bytes) { pacer.pace(bytes, stop, {}); };
        std::optional<Json> answer;
        for (int retries = 0; !answer; ++retries) {
            try {
                const PartLine::Turn turn = line.take(stop);
                Json given = upload("part", team, key, query, range, std::nullopt, stop, during);
                if (confirmsPart(given)) answer = std::move(given);
            } catch (const Cancelled&) {
                throw;
            } catch (const CloudError& e) {
                if (e.status() == 401) return;
            } catch (const std::exception&) {
            }
            if (answer) break;
            // The same tries as put's; after them the rest waits for put, which has its own
            // ways out of a lost upload.
            if (retries == 3) return;
            clock_->wait(std::chrono::seconds((retries + 1) * 3), stop);
        }
        auto number = answer->find("partNumber");
        parts.push_back(Json{{"partNumber", number != answer->end() ? *number : Json(n)},
                             {"etag", (*answer)["etag"]}});
        writeFileAtomic(resume, jsonData(growingRecord(key, uploadId, parts), false));
        if (sent) sent(parts.size());
    }
}

}  // namespace ferry
