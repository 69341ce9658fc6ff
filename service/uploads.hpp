// The object store behind the site's upload interface: multipart uploads in progress (their
// parts as files under DATA/uploads/<uploadId>/) and finished objects under
// DATA/objects/<team slug>/<key>, where each "/" of the key is a folder.
#pragma once

#include "query.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace gfs {

// Whether a key may name an object: not empty, at most 1024 bytes, no empty, "." or ".."
// component, no leading "/", no backslash and no control characters.
bool validKey(const std::string& key);

class Uploads {
  public:
    struct Part {
        std::string etag;
        std::uint64_t size = 0;
    };
    struct Upload {
        std::string team;
        std::string key;
        std::map<int, Part> parts;
        bool completing = false;
    };

    explicit Uploads(std::filesystem::path dataDir) : data_(std::move(dataDir)) {}

    std::filesystem::path objectPath(const std::string& team, const std::string& key) const;
    std::filesystem::path uploadFolder(const std::string& uploadId) const;
    std::filesystem::path partPath(const std::string& uploadId, int part) const;
    std::optional<std::uint64_t> objectSize(const std::string& team, const std::string& key) const;

    std::string start(const std::string& team, const std::string& key);  // creates its folder
    Upload* find(const std::string& uploadId);
    void forget(const std::string& uploadId);  // removes the record and its folder
    void forgetAll();                           // every upload not yet completed

    Json save() const;
    void load(const Json& saved);
    Json dump() const;  // uploads in progress and stored objects, for the control interface

  private:
    std::filesystem::path data_;
    std::map<std::string, Upload> uploads_;
};

}  // namespace gfs
