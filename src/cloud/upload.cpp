// The site's upload interface: single requests, the size check and the resumable upload of
// a file in parts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include "cloud/answers.hpp"
#include "cloud/cloud.hpp"
#include "platform/files.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

fs::path resumeFileOf(const fs::path& file) {
    fs::path resume = file;
    resume += ".upload.json";
    return resume;
}

// The resume record when it belongs to this key and this size of file; else empty.
Json readResume(const fs::path& resume, const std::string& key, std::uint64_t size) {
    std::string text;
    try {
        text = readFile(resume);
    } catch (const std::exception&) {
        return Json::object();
    }
    return resumeFrom(text, key, size);
}

// "complete" refused for good: the service no longer knows the upload (it drops abandoned
// ones) or the recorded parts do not match it. 401 is the sign-in's, and 408 and 429 say
// "not now", so those are not reasons to send everything again.
bool refusedForGood(const CloudError& e) {
    return e.status() >= 400 && e.status() <= 499 && e.status() != 401 && e.status() != 408 &&
           e.status() != 429;
}

// The service's answer that a part's upload is gone (404: it dropped the upload) or that it
// refuses the part's number (400). Nothing else, a network failure least of all, says so.
bool uploadGone(const CloudError& e) {
    return e.status() == 404 || e.status() == 400;
}

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

constexpr auto kPacedInterval = std::chrono::milliseconds(200);

// Holds one put to the upload limit. curl hands the body to the network in pieces of up to
// its upload buffer; after each, the sent-bytes callback waits here until the limit allows
// what has gone so far, so the put's average rate is the limit's whatever the pieces' size.
// The time curl itself took to send counts (a line slower than the limit is not slowed more),
// but never more than a second of it, so a stall does not buy a burst afterwards.
class Pacer {
  public:
    Pacer(const std::atomic<std::uint64_t>& limit, const Clock& clock)
        : limit_(limit), clock_(clock), paidUpTo_(clock.now()) {}

    // `bytes`: the current request's body bytes sent so far (from 0 again for each request).
    // Returns once the limit allows them; until then calls `moving` every 200 ms with how
    // many of them the limit has let through, and once more when all of them are.
    void pace(std::uint64_t bytes, std::stop_token stop,
              const std::function<void(std::uint64_t)>& moving) {
        const std::uint64_t added = bytes >= last_ ? bytes - last_ : bytes;
        last_ = bytes;
        std::uint64_t rate = limit_.load();
        Clock::TimePoint now = clock_.now();
        // Whatever was owed is paid before this returns: a time ahead of now means the clock
        // was set back.
        if (paidUpTo_ > now) paidUpTo_ = now;
        if (rate == 0 || added == 0) {
            if (rate == 0) paidUpTo_ = now;
            return;
        }
        const Seconds cost = Seconds(static_cast<double>(added) / static_cast<double>(rate));
        const Seconds credit = std::max(Seconds(1), cost);
        Clock::TimePoint due = std::max(paidUpTo_, now - toClock(credit)) + toClock(cost);
        const bool held = now < due;
        while (now < due) {
            // Rounded up: a wait of nothing would leave the clock where it is.
            clock_.wait(std::chrono::ceil<Clock::Duration>(
                            std::min<Clock::TimePoint::duration>(due - now, kPacedInterval)),
                        stop);
            now = clock_.now();
            const std::uint64_t current = limit_.load();
            if (current == 0) {
                due = now;
                break;
            }
            if (current != rate) {  // what is still owed is owed at the new rate
                due = now + toClock(Seconds(due - now) * static_cast<double>(rate) /
                                    static_cast<double>(current));
                rate = current;
            }
            if (now < due && moving) {
                const double owed = Seconds(due - now).count() * static_cast<double>(rate);
                moving(bytes - std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(owed)));
            }
        }
        paidUpTo_ = due;
        if (held && moving) moving(bytes);  // all of it through: the bar stays in step
    }

  private:
    using Seconds = std::chrono::duration<double>;
    static Clock::TimePoint::duration toClock(Seconds s) {
        return std::chrono::duration_cast<Clock::TimePoint::duration>(s);
    }

    const std::atomic<std::uint64_t>& limit_;
    const Clock& clock_;
    Clock::TimePoint paidUpTo_;
    std::uint64_t last_ = 0;
};

}  // namespace

Json Cloud::upload(const std::string& operation, const Team& team, const std::string& key,
                   const std::map<std::string, std::string>& query, const RequestBody& body,
                   const std::optional<Json>& json, std::stop_token stop, const SentBytes& sent) {
    std::string address = site_ + "/api/upload/" + operation + "?team=" + percentEncode(team.slug) +
                          "&key=" + percentEncode(key);
    for (const auto& [name, value] : query) {
        if (name == "team" || name == "key") continue;
        address += "&" + percentEncode(name) + "=" + percentEncode(value);
    }
    RequestBody jsonBody;
    const bool raw = !std::holds_alternative<std::monostate>(body);
    if (!raw) jsonBody = jsonData(json.value_or(Json::object()), false);
    // A body held to a low upload limit takes the time the limit gives it: the deadline
    // allows for that as it does for a slow line.
    Deadline deadline = deadline_;
    if (const std::uint64_t limit = uploadLimit_.load(); raw && limit > 0) {
        deadline.floorBytesPerSecond =
            std::min(deadline.floorBytesPerSecond, static_cast<double>(limit) / 2);
    }
    return uploadAnswer(authorized(
        [&](const std::string& token) {
            Headers headers{
                {"Authorization", "Bearer " + token},
                {"Content-Type", raw ? "application/octet-stream" : "application/json"}};
            return call("POST", address, headers, raw ? body : jsonBody, uploadTimeout, stop, sent,
                        deadline);
        },
        stop));
}

std::optional<std::int64_t> Cloud::remoteSize(const Team& team, const std::string& key,
                                              std::stop_token stop) {
    return sizeFrom(upload("size", team, key, {}, {}, std::nullopt, stop));
}

void Cloud::put(const Team& team, const std::string& key, const fs::path& file,
                const std::function<void(double)>& progress, bool mayRestart,
                std::stop_token stop) {
    std::error_code error;
    auto status = fs::status(file, error);
    if (error || !fs::exists(status)) {
        throw FileError("Couldn't read " + file.filename().string() + ": " +
                        (error ? error.message() : systemMessage(ENOENT)));
    }
    std::uint64_t size = fs::is_regular_file(status) ? fs::file_size(file, error) : 0;
    if (error) size = 0;

    fs::path resume = resumeFileOf(file);
    Json state = readResume(resume, key, size);
    bool restart = mayRestart;

    auto id = state.find("uploadId");
    if (id == state.end() || !id->is_string()) {  // the program never writes another type
        // A start cut off by a stop may still have made the upload on the service's side,
        // where nothing would ever finish or drop it: the request runs to its answer, which
        // is recorded, and the stop takes effect after that. One asked for before it is
        // sent keeps it from being sent at all.
        if (stop.stop_requested()) throw Cancelled();
        Json answer = upload("start", team, key, {}, {}, std::nullopt, std::stop_token());
        auto given = answer.find("uploadId");
        state = Json::object();
        state["key"] = key;
        state["size"] = size;
        state["uploadId"] =
            given != answer.end() && given->is_string() ? given->get<std::string>() : "";
        state["parts"] = Json::array();
        writeFileAtomic(resume, jsonData(state, false));
        restart = false;  // only a resumed upload may restart
        if (stop.stop_requested()) throw Cancelled();
    }
    std::string uploadId = state["uploadId"].get<std::string>();
    Json parts = Json::array();
    if (auto recorded = state.find("parts");
        recorded != state.end() && recorded->is_array() &&
        std::all_of(recorded->begin(), recorded->end(),
                    [](const Json& p) { return p.is_object(); })) {
        parts = *recorded;
    }

    FileHandle input(file);
    std::uint64_t count = std::max<std::uint64_t>(1, (size + partSize - 1) / partSize);
    // The bar never goes back: a retried part holds it until the part passes its old place.
    double shown = -1;
    auto lastShown = std::chrono::steady_clock::now();
    auto show = [&](double fraction) {
        if (!progress || fraction <= shown) return;
        shown = fraction;
        lastShown = std::chrono::steady_clock::now();
        progress(fraction);
    };
    auto report = [&](std::uint64_t done) {
        show(std::min(1.0, static_cast<double>(done) / static_cast<double>(count)));
    };
    report(parts.size());
    Pacer pacer(uploadLimit_, *clock_);

    for (std::uint64_t n = parts.size() + 1; n <= count; ++n) {
        if (stop.stop_requested()) throw Cancelled();
        std::uint64_t offset = (n - 1) * partSize;
        std::uint64_t length = offset < size ? std::min(partSize, size - offset) : 0;
        FileRange range{&input, offset, length};
        std::map<std::string, std::string> query{{"uploadId", uploadId},
                                                 {"part", std::to_string(n)}};
        // A 48 MiB part takes over a minute on a slow uplink: the bar moves with the bytes
        // sent, a few times a second, and stays short of the part's end until its answer.
        auto showWithin = [&](std::uint64_t bytes) {
            double within =
                std::min(0.99, static_cast<double>(bytes) / static_cast<double>(length));
            show((static_cast<double>(n - 1) + within) / static_cast<double>(count));
        };
        const SentBytes during = [&](std::uint64_t bytes) {
            pacer.pace(bytes, stop, [&](std::uint64_t let) {
                if (progress && length > 0) showWithin(let);
            });
            if (!progress || length == 0) return;
            if (std::chrono::steady_clock::now() - lastShown < kProgressInterval) return;
            showWithin(bytes);
        };
        std::optional<Json> sent;
        for (int retries = 0;; ++retries) {
            try {
                Json answer = upload("part", team, key, query, range, std::nullopt, stop, during);
                if (!confirmsPart(answer)) {
                    throw CloudError("The service didn't confirm part " + std::to_string(n) +
                                         " of " + file.filename().string() + ".",
                                     0);
                }
                sent = std::move(answer);
            } catch (const Cancelled&) {
                throw;
            } catch (const CloudError& e) {
                // upload() has refreshed once already: the sign-in is over, and trying the
                // part again would only send the same refused request.
                if (e.status() == 401) throw;
                // The service no longer knows the upload, or refuses its part: a resumed
                // upload starts over once, without its record.
                if (restart && uploadGone(e)) {
                    removeQuietly(resume);
                    put(team, key, file, progress, false, stop);
                    return;
                }
                if (retries == 3) throw;
            } catch (const std::exception&) {
                // Anything else, the network out of reach above all, keeps the record: the
                // finished parts are the service's still, and the next put sends the rest.
                if (retries == 3) throw;
            }
            if (sent) break;
            clock_->wait(std::chrono::seconds((retries + 1) * 3), stop);
        }
        const Json& answer = *sent;
        auto number = answer.find("partNumber");
        auto etag = answer.find("etag");
        parts.push_back(
            Json{{"partNumber", number != answer.end() ? *number : Json(n)}, {"etag", *etag}});
        state["parts"] = parts;
        writeFileAtomic(resume, jsonData(state, false));
        report(n);
    }

    try {
        Json answer = upload("complete", team, key, {{"uploadId", uploadId}}, {},
                             Json{{"parts", parts}}, stop);
        // A 200 that names another object, or none, may have stored nothing: the record
        // stays, and the next run's size check finds out.
        if (!confirmsCompletion(answer, key, size)) {
            throw CloudError(
                "The service didn't confirm the upload of " + file.filename().string() + ".", 0);
        }
    } catch (const CloudError& e) {
        // Kept as it is, this record would fail the same way on every later run.
        if (!restart || !refusedForGood(e)) throw;
        removeQuietly(resume);
        put(team, key, file, progress, false, stop);
        return;
    }
    removeQuietly(resume);
}

}  // namespace ferry
