// The database tables behind the stand-in's database interface, with the row-level rules
// of the real project: a user sees the teams of the organisations they belong to and the
// teams they edit, sees the games and live codes of the teams they see, and may write games
// and live codes only for the teams they edit. "organisations" and "teams" come from the
// seed and are read-only; "games" and "live_codes" are the state that persists.
//
// Every operation either succeeds completely or throws DbError with the status and body the
// real interface gives (400 malformed query or body, 401/403 refused by the row rules or the
// table's grants, 404 unknown table or function, 409 a unique or foreign key conflict).
#pragma once

#include "directory.hpp"
#include "query.hpp"

#include <optional>
#include <string>
#include <vector>

namespace gfs {

// Whose request it is: nullptr for the anonymous role.
struct Viewer {
    const User* user = nullptr;
};

struct DbResult {
    int status = 200;
    std::optional<Json> body;  // absent: an empty answer
};

class Database {
  public:
    explicit Database(const Directory& directory) : directory_(directory) {}

    DbResult get(const std::string& table, const Query& query, Viewer viewer) const;
    DbResult post(const std::string& table, const Query& query, const Prefer& prefer,
                  const Json& body, Viewer viewer);
    DbResult patch(const std::string& table, const Query& query, const Prefer& prefer,
                   const Json& body, Viewer viewer);
    DbResult remove(const std::string& table, const Query& query, const Prefer& prefer,
                    Viewer viewer);
    DbResult rpc(const std::string& function, const Json& arguments, Viewer viewer) const;

    // The persistent tables, and all tables, for the state file and the control interface.
    Json save() const;
    void load(const Json& saved);
    Json dump() const;

  private:
    std::vector<Json>* rows(const std::string& table);
    const std::vector<Json>* rows(const std::string& table) const;
    bool visible(const std::string& table, const Json& row, Viewer viewer) const;
    bool writable(const std::string& table, const Json& row, Viewer viewer) const;
    Json project(const std::string& table, const Json& row, const std::vector<SelectItem>& items,
                 Viewer viewer) const;
    void checkSelect(const std::string& table, const std::vector<SelectItem>& items) const;
    std::vector<std::size_t> matching(const std::string& table, const Query& query,
                                      Viewer viewer) const;
    Json completeRow(const std::string& table, const Json& given);
    void checkRow(const std::string& table, const Json& row) const;
    DbResult answer(const std::string& table, const Query& query, const Prefer& prefer,
                    const std::vector<Json>& changed, int minimalStatus, int fullStatus,
                    Viewer viewer) const;

    const Directory& directory_;
    std::vector<Json> games_;
    std::vector<Json> liveCodes_;
    long long nextLiveCodeId_ = 1;
};

// The current time as the database writes timestamps ("2026-03-15T10:00:00.000000+00:00").
std::string timestamp();

}  // namespace gfs
