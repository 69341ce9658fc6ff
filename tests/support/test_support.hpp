// Helpers shared by the tests: temporary folders, files, running programs, test media.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferry::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The what() of the `Error` that `call` throws; "(no such error)" when it throws none.
template <typename Error>
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no such error)";
}

// Writes `data` to `path`, creating its parent folders.
void writeFile(const std::filesystem::path& path, const std::string& data);
std::string readFile(const std::filesystem::path& path);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// The process environment with `env` applied (a nullopt value removes the name), as
// "NAME=value" texts; and the null-terminated pointer list that exec calls take.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& env);
std::vector<char*> pointersTo(std::vector<std::string>& strings);

// Runs `program` with `arguments` (no shell), waits for it and collects its output.
// `env` entries are added to (or, with a value of nullopt, removed from) the environment.
RunResult run(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::optional<std::string>>& env = {},
              const std::optional<std::filesystem::path>& cwd = std::nullopt);

// A stand-in service seed: one team "blues-1xv" (name and team name "Blues") of Blues RFC,
// which coach@example.com (password "coach-pass-1") may edit.
inline constexpr const char* oneTeamSeed = R"({
  "organisations": [{"id": "org-1", "name": "Blues RFC"}],
  "teams": [{"id": "team-1", "org_id": "org-1", "slug": "blues-1xv", "name": "Blues",
             "team_name": "Blues"}],
  "users": [{"email": "coach@example.com", "password": "coach-pass-1",
             "organisations": ["org-1"], "edits": ["team-1"]}]
})";

// The built game-ferry executable.
std::string programPath();
std::filesystem::path sourceDir();

// Makes a short test video with the ffmpeg command line: `extra` are output options
// placed before the output path (e.g. {"-movflags", "+faststart"}). Fails the test
// (throws) when ffmpeg fails.
void makeVideo(const std::filesystem::path& out, double seconds, int width = 160, int height = 90,
               const std::vector<std::string>& extra = {}, bool audio = true);

// Seven minutes of grain (192x108, 25 fps, with sound) that the compressor cannot squeeze
// below its bit rate: a compression of three upload parts (48 + 48 + about 10 MiB). Ten
// seconds are encoded, then repeated by copying, so it takes a second to make. Throws when
// ffmpeg fails.
void makeGrainVideo(const std::filesystem::path& out);

// Special files named like ordinary ones: a FIFO (no writer ever comes) and a symbolic link
// to `target` (such as /dev/zero), parent folders created. Fail the test (throw) on error.
void makeFifo(const std::filesystem::path& path);
void makeLink(const std::filesystem::path& path, const std::filesystem::path& target);

// Runs `call` and says whether it returned (or threw) within a few seconds without waiting on
// any of `fifos`. When it doesn't, each FIFO is opened for writing and closed again, which
// lets a reader stuck in open() go on, so the test fails instead of hanging.
bool returnsWithoutWaiting(const std::function<void()>& call,
                           const std::vector<std::filesystem::path>& fifos);

}  // namespace ferry::test
