/*
 * Keeps multipart uploads in progress as a map in memory with a folder on disk for each, and finds
 * finished objects by team and key. start() makes the folder and the record, find() lends the
 * record out for changes, and forget() drops both. save() and load() carry the map through JSON
 * and leave the files alone. Finished objects have no record here, so objectSize() and dump() ask
 * the disk. Nothing here locks the map, so calls on one object must not overlap.
 */
#include "uploads.hpp"

#include "util.hpp"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace gfs {
namespace fs = std::filesystem;

bool validKey(const std::string& key) {
    if (key.empty() || key.size() > 1024 || key.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = key.find('/', start);
        std::string part =
            key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty part covers "a//b" as well as the trailing slash of "a/", whose last part
        // starts at the end of the key.
        if (part.empty() || part == "." || part == "..") return false;
        // The bytes are read as unsigned so that UTF-8 bytes of 0x80 and above pass; as negative
        // chars they would count as below 0x20.
        for (unsigned char c : part) {
            if (c < 0x20 || c == 0x7f || c == '\\') return false;
        }
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

fs::path Uploads::objectPath(const std::string& team, const std::string& key) const {
    // The key is not checked here and must have passed validKey: joining an absolute path would
    // discard the folders before it.
    return data_ / "objects" / team / fs::path(key);
}

fs::path Uploads::uploadFolder(const std::string& uploadId) const {
    return data_ / "uploads" / uploadId;
}

fs::path Uploads::partPath(const std::string& uploadId, int part) const {
    return uploadFolder(uploadId) / (std::to_string(part) + ".part");
}

std::optional<std::uint64_t> Uploads::objectSize(const std::string& team,
                                                 const std::string& key) const {
    std::error_code ec;
    fs::path path = objectPath(team, key);
    // symlink_status doesn't follow a link in the last component, so a link, like a folder or a
    // missing file, counts as no object.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

std::string Uploads::start(const std::string& team, const std::string& key) {
    std::string id = randomHex(16);
    std::error_code ec;
    fs::create_directories(uploadFolder(id), ec);
    if (ec) throw std::runtime_error("can't make the upload's folder: " + ec.message());
    // The record is added after the folder exists, so a failed start leaves no upload behind in
    // the map.
    uploads_[id] = Upload{team, key, {}, false};
    return id;
}

// The pointer leads into the map itself. Adding other uploads leaves it valid; forgetting this one
// or calling load() does not.
Uploads::Upload* Uploads::find(const std::string& uploadId) {
    auto it = uploads_.find(uploadId);
    return it == uploads_.end() ? nullptr : &it->second;
}

void Uploads::forget(const std::string& uploadId) {
    uploads_.erase(uploadId);
    std::error_code ec;
    fs::remove_all(uploadFolder(uploadId), ec);
}

void Uploads::forgetAll() {
    // The ids are copied first because forget() erases from the map that the loop would still be
    // walking.
    std::vector<std::string> ids;
    for (const auto& [id, upload] : uploads_) {
        if (!upload.completing) ids.push_back(id);
    }
    for (const std::string& id : ids) forget(id);
}

Json Uploads::save() const {
    Json out = Json::object();
    for (const auto& [id, u] : uploads_) {
        Json parts = Json::object();
        // JSON object keys are text, so part 7 is stored under "7" and load() parses it back. The
        // completing flag isn't saved, so a loaded upload starts with it false.
        for (const auto& [n, p] : u.parts)
            parts[std::to_string(n)] = {{"etag", p.etag}, {"size", p.size}};
        out[id] = {{"team", u.team}, {"key", u.key}, {"parts", parts}};
    }
    return out;
}

void Uploads::load(const Json& saved) {
    uploads_.clear();
    if (!saved.is_object()) return;
    for (const auto& [id, u] : saved.items()) {
        if (!u.is_object()) continue;
        Upload upload{u.value("team", ""), u.value("key", ""), {}, false};
        if (u.contains("parts") && u["parts"].is_object()) {
            for (const auto& [n, p] : u["parts"].items()) {
                if (!p.is_object()) continue;
                int number = 0;
                auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), number);
                // The whole key must be a number: "12" is taken, while "12x" stops short of the
                // end and the part is skipped.
                if (ec != std::errc() || end != n.data() + n.size()) continue;
                upload.parts[number] = Part{p.value("etag", ""), p.value("size", std::uint64_t{0})};
            }
        }
        uploads_[id] = upload;
    }
}

Json Uploads::dump() const {
    Json uploads = Json::array();
    for (const auto& [id, u] : uploads_) {
        Json numbers = Json::array();
        for (const auto& [n, p] : u.parts) numbers.push_back(n);
        uploads.push_back({{"uploadId", id}, {"team", u.team}, {"key", u.key}, {"parts", numbers}});
    }
    Json objects = Json::array();
    std::error_code ec;
    fs::path root = data_ / "objects";
    if (fs::is_directory(root, ec)) {
        // The error_code forms don't throw on a file system error; the walk stops there and the
        // objects found so far are still returned.
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            fs::path relative = fs::relative(it->path(), root, ec);
            auto first = relative.begin();
            if (first == relative.end()) continue;
            // The first folder below the root is the team and the rest is the key:
            // objects/reds/a/b.mp4 gives "reds" and "a/b.mp4".
            std::string team = first->string();
            std::string key = fs::relative(it->path(), root / team, ec).generic_string();
            objects.push_back({{"team", team}, {"key", key}, {"size", it->file_size(ec)}});
        }
    }
    return Json{{"uploads", uploads}, {"objects", objects}};
}

}  // namespace gfs
