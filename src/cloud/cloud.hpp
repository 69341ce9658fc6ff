// The service client: signing in and keeping the session, the team's database rows (teams,
// online games, publishing, live codes) and resumable uploads of video files in parts.
//
// Every operation blocks its calling thread until the service has answered, and may be
// called from any number of threads at once. Long ones take a std::stop_token; when a stop
// is requested the transfer, the retry wait or the part loop ends at once with Cancelled.
//
// How operations fail:
// - CloudError (message, status): the service answered with a status outside 200-299
//   (message: the service's own "error_description", "msg", "message" or "error" text, else
//   the first 400 bytes of the answer; a redirect, which is never followed, says "The
//   service answered with a redirect to <scheme://host:port>, which isn't followed."), an
//   address that cannot be parsed ("Bad address: ", status 0, nothing sent), or one of the
//   session errors below (status 401).
// - NetworkError: the transfer failed (no connection, nothing moving for the timeout, the
//   whole request outlasting its deadline).
// - Cancelled: the stop token was requested.
// - JsonError: an answer that should be JSON is not.
// - FileError: the session file, a video or its resume file cannot be read or written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud/code_change.hpp"
#include "cloud/http.hpp"
#include "cloud/part_line.hpp"
#include "cloud/records.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/json.hpp"

namespace ferry {

class SessionRoom;
class GrowingFile;

class Cloud {
  public:
    static constexpr std::uint64_t partSize = 48ull * 1024 * 1024;
    static constexpr double defaultTimeout = 120;
    static constexpr double uploadTimeout = 600;

    // Leading and trailing "/" are removed from both addresses. The session is read from
    // "session.json" in appHome(), or in `home` when given. `clock` decides when the access
    // token has expired and times the waits between tries of an upload part; it must
    // outlive the client. `deadline` bounds every request the client sends (see Deadline).
    Cloud(std::string supabase, std::string key, std::string site);
    Cloud(std::string supabase, std::string key, std::string site, std::filesystem::path home,
          const Clock& clock = systemClock(), Deadline deadline = {});
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;

    // --- HTTP (no client state) ---------------------------------------------------------

    // Sends one request with "User-Agent: GameFerry/1.0" and `headers`, and returns the body
    // of a 2xx answer. `timeout` is an idle limit in seconds, `deadline` bounds the whole
    // request, `sent` follows the body's bytes as they go (all as httpRequest says).
    static std::string call(const std::string& method, const std::string& url,
                            const Headers& headers = {}, const RequestBody& body = {},
                            double timeout = defaultTimeout, std::stop_token stop = {},
                            const SentBytes& sent = {}, const Deadline& deadline = {});
    // call() with `json` written by jsonData as the body ("Content-Type: application/json"
    // then always), the answer parsed as JSON; nothing for an empty answer.
    static std::optional<Json> callJSON(const std::string& method, const std::string& url,
                                        const Headers& headers = {},
                                        const std::optional<Json>& json = std::nullopt,
                                        double timeout = defaultTimeout, std::stop_token stop = {},
                                        const Deadline& deadline = {});

    // --- Session --------------------------------------------------------------------------

    // Sign in by password, or by a code that sendCode() had mailed. On success the session
    // is kept in memory and in the session file (mode 0600, its folder created 0700).
    // An answer without both tokens fails with "Sign-in failed." (status 0).
    void signIn(const std::string& email, const std::string& password, std::stop_token stop = {});
    void sendCode(const std::string& email, std::stop_token stop = {});
    void verifyCode(const std::string& email, const std::string& code, std::stop_token stop = {});

    // A fresh access token: the one in memory until 120 s before the service's expiry,
    // otherwise a new one from the stored refresh token. Fails with "Sign in first." (401)
    // when no session is stored, and with "Your sign-in has expired. Sign in again." (401),
    // signing out, when the service refuses the refresh token (a 4xx answer other than 408
    // and 429). Every other failure keeps the session file. Room for the new session file
    // is made on disk before the refresh is asked for: when the data folder is full or
    // read-only that fails with its FileError and nothing is sent, so the stored session
    // still works once the folder can be written again.
    std::string token(std::stop_token stop = {});

    // Forgets the session in memory and deletes the session file; never fails.
    void signOut() noexcept;
    // True when the session file holds a refresh token (read afresh on every call).
    bool signedIn() const;
    // The signed-in user's address, when known.
    std::optional<std::string> email() const;

    // A signed request to the database: "apikey", "Authorization: Bearer <token>" and,
    // when given, "Prefer". `path` carries its own query. A 401 answer (the token revoked
    // early, or this machine's clock behind) drops the token in memory and sends the
    // request once more with a fresh one; a refused refresh then fails as token() says.
    std::optional<Json> rest(const std::string& method, const std::string& path,
                             const std::optional<Json>& json = std::nullopt,
                             const std::optional<std::string>& prefer = std::nullopt,
                             std::stop_token stop = {});

    // --- Teams and games --------------------------------------------------------------------

    // The teams the user may edit, sorted by organisation name, then name (stable). Fails
    // as a whole if any request fails.
    std::vector<Team> teams(std::stop_token stop = {});
    // The team's games online, by slug; malformed rows are skipped or take defaults.
    std::map<std::string, OnlineGame> onlineGames(const Team& team, std::stop_token stop = {});
    // Stores a game document (inserted, or replacing the row with the same team and slug).
    void publish(const Team& team, const Json& game, std::stop_token stop = {});

    // --- Uploads --------------------------------------------------------------------------------

    // One request to the site's upload interface; the answer when it is a JSON object,
    // else an empty object. `body` goes as application/octet-stream, else `json` (or {}).
    // `sent`, when given, follows the body's bytes as they go (see httpRequest). A 401
    // answer is handled as rest() says.
    Json upload(const std::string& operation, const Team& team, const std::string& key,
                const std::map<std::string, std::string>& query = {}, const RequestBody& body = {},
                const std::optional<Json>& json = std::nullopt, std::stop_token stop = {},
                const SentBytes& sent = {});
    // The stored object's size, or nothing when it does not exist.
    std::optional<std::int64_t> remoteSize(const Team& team, const std::string& key,
                                           std::stop_token stop = {});
    // Sends `file` under `key` in parts of partSize, recording each finished part in
    // file + ".upload.json" so a later put of the same file and key carries on after the
    // last one. A part is tried four times (waits of 3, 6, 9 s); an answer without a
    // non-empty text "etag" counts as a failed try. A 401 that outlasts upload()'s one
    // refresh (an expired sign-in above all) ends the put at once, the record kept. Only the
    // service's word that the upload is gone restarts it: when a part is answered 404 (the
    // upload is unknown) or 400 (its part number refused), or "complete" is refused with a
    // 4xx status (the service forgot the upload, or a recorded etag does not match), a
    // resumed upload with `mayRestart` discards its record and starts once more from the
    // beginning. A part that fails any other way (the service out of reach above all) fails
    // the put after its fourth try with the record kept, so the next put sends only the
    // parts left. A "start" runs to its answer even when `stop` is requested meanwhile, and
    // is recorded before the put ends with Cancelled: the next put continues it. A "complete"
    // answer that does not name the key and the file's size fails with "The service didn't confirm
    // the upload of <file name>." (status 0), the record kept: the object may not exist. `progress`
    // gets the fraction of parts done at the start and at each part's end, and in between, at most
    // four times a second (five while the upload limit below holds the part back), the fraction of
    // the part's bytes sent; it never goes back within one put (a retried part holds it until the
    // part passes its old place; a restart starts again from 0). It is called on the calling
    // thread, also from inside a transfer. The parts recorded need not be the first ones (a
    // send while the file grew records parts 2, 3, …): put sends the others in order and
    // completes with every part in number order. Each part takes its turn on `line` when one
    // is given.
    void put(const Team& team, const std::string& key, const std::filesystem::path& file,
             const std::function<void(double)>& progress, bool mayRestart,
             std::stop_token stop = {}, LinePlace line = {});

    // Sends parts 2, 3, … of `file` while another process writes it (stream_upload.hpp says
    // what may change once written), each once `growth` sees the file written past the
    // part's end, taking its turn on `line`. Starts the upload once part 2 is written and
    // records it, marked growing, in `resume`. `sent` gets the number of parts sent after
    // each (on the calling thread). Returns once the writer has ended, or earlier when a part
    // or the start could not be sent after put's tries (the parts sent stay recorded; put
    // sends the rest once the file is finished). Never completes the upload. Throws
    // Cancelled on a stop and FileError when the record can't be written.
    void sendGrowing(const Team& team, const std::string& key, const std::filesystem::path& file,
                     const std::filesystem::path& resume, GrowingFile& growth,
                     const std::function<void(std::uint64_t parts)>& sent, std::stop_token stop,
                     LinePlace line = {});

    // The most bytes a second that each put may send, 0 (the default) for no limit; for a
    // line shared with others. Safe to change from any thread at any time: a put in progress
    // follows the new limit within a fifth of a second, also in the middle of a part. The
    // bytes are paced on the client's clock as curl hands them to the network; while the limit
    // holds a part back, put's progress still moves, every 200 ms of that clock, by the bytes
    // the limit has let through.
    void setUploadLimit(std::uint64_t bytesPerSecond) { uploadLimit_.store(bytesPerSecond); }
    std::uint64_t uploadLimit() const { return uploadLimit_.load(); }

    // --- Live coding -------------------------------------------------------------------------

    // Finds or creates the game's row, marks it live and clears earlier live changes;
    // returns the row id. A new row not echoed back fails "Couldn't add the game online.".
    std::string startLive(const Team& team, const Json& game, std::stop_token stop = {});
    // Adds the changes in one request; nothing is sent for none.
    void sendLive(const Team& team, const std::string& game, const std::vector<CodeChange>& changes,
                  std::stop_token stop = {});
    void saveLiveCodes(const std::string& game, const Json& instances, std::stop_token stop = {});
    // Stores the final codes and ends the live state; only then removes the live changes.
    void endLive(const std::string& game, const Json& instances, std::stop_token stop = {});
    // Ends the live state and removes the live changes, keeping the codes of the last complete
    // save: a live game given up without its final codes.
    void stopLive(const std::string& game, std::stop_token stop = {});

    const std::string& supabase() const { return supabase_; }
    const std::string& key() const { return key_; }
    const std::string& site() const { return site_; }
    const std::filesystem::path& sessionFile() const { return sessionFile_; }

  private:
    struct Access {
        std::string token;
        std::chrono::system_clock::time_point expires;
    };

    std::optional<Json> auth(const std::string& path, const Json& body, std::stop_token stop);
    // Runs `send` with a fresh token; when the service answers 401, forgets that token and
    // runs it once more with a new one.
    template <class Send>
    auto authorized(const Send& send, std::stop_token stop) -> decltype(send(std::string()));
    // Drops the access token in memory when it is still `rejected`.
    void forget(const std::string& rejected);
    // Keeps a new session in memory and in the session file, written into `room` when the
    // caller made room for it beforehand.
    void keep(const std::optional<Json>& answer, SessionRoom* room = nullptr);
    std::chrono::system_clock::time_point now() const;

    std::string supabase_;
    std::string key_;
    std::string site_;
    std::filesystem::path sessionFile_;
    const Clock* clock_;
    Deadline deadline_;

    // Guards access_ and email_ only; never held across a request or a file access.
    mutable std::mutex lock_;
    std::optional<Access> access_;
    std::optional<std::string> email_;
    // Keeps the session file in step with memory: whoever stores a session last writes the
    // file last. Held only around that store, never across a request.
    std::mutex sessionWrite_;
    std::atomic<std::uint64_t> uploadLimit_{0};
};

template <class Send>
auto Cloud::authorized(const Send& send, std::stop_token stop) -> decltype(send(std::string())) {
    const std::string rejected = token(stop);
    try {
        return send(rejected);
    } catch (const CloudError& e) {
        if (e.status() != 401) throw;
    }
    forget(rejected);
    return send(token(stop));
}

}  // namespace ferry
