// The site's upload interface: single requests, the size check and the resumable upload of
// a file in parts.
#include <algorithm>
#include <cmath>
#include <system_error>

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
    Json state = Json::parse(text, nullptr, false);
    if (state.is_discarded() || !state.is_object()) return Json::object();
    auto k = state.find("key");
    auto s = state.find("size");
    bool sameKey = k != state.end() && k->is_string() && k->get<std::string>() == key;
    bool sameSize = s != state.end() && s->is_number_unsigned() && s->get<std::uint64_t>() == size;
    if (!sameKey || !sameSize) return Json::object();
    return state;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

Json Cloud::upload(const std::string& operation, const Team& team, const std::string& key,
                   const std::map<std::string, std::string>& query, const RequestBody& body,
                   const std::optional<Json>& json, std::stop_token stop) {
    std::string address = site_ + "/api/upload/" + operation + "?team=" + percentEncode(team.slug) +
                          "&key=" + percentEncode(key);
    for (const auto& [name, value] : query) {
        if (name == "team" || name == "key") continue;
        address += "&" + percentEncode(name) + "=" + percentEncode(value);
    }
    Headers headers{{"Authorization", "Bearer " + token(stop)}};
    RequestBody jsonBody;
    bool raw = !std::holds_alternative<std::monostate>(body);
    if (raw) {
        headers["Content-Type"] = "application/octet-stream";
    } else {
        jsonBody = jsonData(json.value_or(Json::object()), false);
        headers["Content-Type"] = "application/json";
    }
    std::string answer = call("POST", address, headers, raw ? body : jsonBody, uploadTimeout, stop);
    Json value = Json::parse(answer, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return Json::object();
    return value;
}

std::optional<std::int64_t> Cloud::remoteSize(const Team& team, const std::string& key,
                                              std::stop_token stop) {
    Json answer = upload("size", team, key, {}, {}, std::nullopt, stop);
    auto size = answer.find("size");
    if (size == answer.end()) return std::nullopt;
    if (size->is_number_integer()) return size->get<std::int64_t>();
    if (size->is_number_float()) {
        double value = size->get<double>();
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e18) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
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
        Json answer = upload("start", team, key, {}, {}, std::nullopt, stop);
        auto given = answer.find("uploadId");
        state = Json::object();
        state["key"] = key;
        state["size"] = size;
        state["uploadId"] =
            given != answer.end() && given->is_string() ? given->get<std::string>() : "";
        state["parts"] = Json::array();
        writeFileAtomic(resume, jsonData(state, false));
        restart = false;  // only a resumed upload may restart
    }
    std::string uploadId = state["uploadId"].get<std::string>();
    Json parts = Json::array();
    if (auto recorded = state.find("parts");
        recorded != state.end() && recorded->is_array() &&
        std::all_of(recorded->begin(), recorded->end(),
                    [](const Json& p) { return p.is_object(); })) {
        parts = *recorded;
    }

    InputFile input(file);
    std::uint64_t count = std::max<std::uint64_t>(1, (size + partSize - 1) / partSize);
    auto report = [&](std::uint64_t done) {
        if (progress)
            progress(std::min(1.0, static_cast<double>(done) / static_cast<double>(count)));
    };
    report(parts.size());

    for (std::uint64_t n = parts.size() + 1; n <= count; ++n) {
        if (stop.stop_requested()) throw Cancelled();
        std::uint64_t offset = (n - 1) * partSize;
        std::uint64_t length = offset < size ? std::min(partSize, size - offset) : 0;
        FileRange range{&input, offset, length};
        std::map<std::string, std::string> query{{"uploadId", uploadId},
                                                 {"part", std::to_string(n)}};
        std::optional<Json> sent;
        for (int retries = 0;; ++retries) {
            try {
                sent = upload("part", team, key, query, range, std::nullopt, stop);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception&) {
                if (retries == 3 && !restart) throw;
            }
            if (sent) break;
            if (retries == 3) {
                // A resumed upload whose part keeps failing starts over once, without its
                // record: the stored upload may be gone on the service's side.
                removeQuietly(resume);
                put(team, key, file, progress, false, stop);
                return;
            }
            clock_->wait(std::chrono::seconds((retries + 1) * 3), stop);
        }
        const Json& answer = *sent;
        auto number = answer.find("partNumber");
        auto etag = answer.find("etag");
        parts.push_back(Json{{"partNumber", number != answer.end() ? *number : Json(n)},
                             {"etag", etag != answer.end() ? *etag : Json("")}});
        state["parts"] = parts;
        writeFileAtomic(resume, jsonData(state, false));
        report(n);
    }

    upload("complete", team, key, {{"uploadId", uploadId}}, {}, Json{{"parts", parts}}, stop);
    removeQuietly(resume);
}

}  // namespace ferry
