// The fixed part of the stand-in's world, read from the seed file at every start: the
// organisations, their teams and the users with their passwords, the organisations whose
// teams they may see and the teams they may edit.
#pragma once

#include "query.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace gfs {

struct User {
    std::string id;
    std::string email;  // as given in the seed; matched without regard to case
    std::string password;
    std::set<std::string> organisations;  // sees every team of these
    std::set<std::string> edits;          // team ids it may write for (and therefore see)
};

struct Directory {
    std::vector<Json> organisations;  // rows: "id", "name"
    std::vector<Json> teams;          // rows: "id", "org_id", "slug", "name", "team_name"
    std::vector<User> users;

    const User* userByEmail(const std::string& email) const;
    const User* userById(const std::string& id) const;
    const Json* team(const std::string& id) const;
    const Json* teamBySlug(const std::string& slug) const;
    const Json* organisation(const std::string& id) const;

    bool maySee(const User* user, const std::string& teamId) const;
    bool mayEdit(const User* user, const std::string& teamId) const;
    bool maySeeOrganisation(const User* user, const std::string& orgId) const;
};

// Reads and checks a seed (see README.md). Throws std::runtime_error with a message that
// names the file and the faulty entry.
Directory loadDirectory(const std::filesystem::path& seedFile);
Directory parseDirectory(const Json& seed, const std::string& name);

std::string lowercase(std::string text);

}  // namespace gfs
