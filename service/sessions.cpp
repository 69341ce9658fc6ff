/*
 * Issues and checks access tokens, refresh tokens and one-time email codes, holding them in tables
 * keyed by SHA-256 digest, or by lowercased email for codes. Each refresh token is exchanged once
 * for a new pair and then points to its successor, so used tokens form a chain that a late repeat
 * can follow. Plain refresh tokens stay for a short while in a separate table, since a digest
 * cannot be turned back into a token to hand out. Saving writes the digest tables but not that
 * one, so a repeated exchange cannot be answered from saved state alone.
 */
#include "sessions.hpp"

#include "directory.hpp"
#include "util.hpp"

namespace gfs {

namespace {
constexpr double codeLifetime = 3600;
constexpr int codeTries = 5;
// Expired access tokens are remembered a day longer, so that they are answered as expired
// rather than unknown, then forgotten.
constexpr double accessMemory = 86400;
}  // namespace

std::string Sessions::newAccess(const std::string& userId, double expiresIn, double& expiresAt) {
    double t = now();
    // Pruning happens only when a token is issued. With a lifetime of 3600, a token issued at 0
    // becomes removable after 3600 + 86400 = 90000; until it is removed, check() answers Expired.
    std::erase_if(access_, [&](const auto& e) { return e.second.expiresAt + accessMemory < t; });
    std::string token = randomToken(32);
    expiresAt = t + expiresIn;
    access_[sha256Hex(token)] = AccessToken{userId, expiresAt};
    return token;
}

std::string Sessions::newRefresh(const std::string& userId) {
    std::string token = randomToken(24);
    std::string digest = sha256Hex(token);
    refresh_[digest] = RefreshToken{userId, false, 0, ""};
    recent_[digest] = {token, now()};
    return token;
}

Sessions::Issued Sessions::issue(const std::string& userId, double expiresIn) {
    Issued issued;
    issued.access = newAccess(userId, expiresIn, issued.expiresAt);
    issued.refresh = newRefresh(userId);
    return issued;
}

// Exchanges a refresh token for a new pair. userId is filled in for any known token, even when the
// result is Used, so callers must go by the return value.
Sessions::Refresh Sessions::refresh(const std::string& token, double expiresIn, Issued& issued,
                                    std::string& userId) {
    double t = now();
    std::erase_if(recent_, [&](const auto& e) { return e.second.second + reuseInterval_ < t; });
    auto it = refresh_.find(sha256Hex(token));
    if (it == refresh_.end()) return Refresh::Unknown;
    userId = it->second.user;
    if (!it->second.used) {
        issued = issue(userId, expiresIn);
        it->second.used = true;
        it->second.usedAt = t;
        // This link lets a repeat of the old token find its successor.
        it->second.replacedBy = sha256Hex(issued.refresh);
        return Refresh::Ok;
    }
    if (t - it->second.usedAt > reuseInterval_) return Refresh::Used;
    // Within the reuse interval: hand out the token now in force at the end of the chain.
    std::string digest = it->second.replacedBy;
    // If A was replaced by B and B by C, presenting A starts at B, finds it used, moves to C and
    // stops there. The cap ends the walk if saved links form a loop.
    for (int hops = 0; hops < 1000; ++hops) {
        auto next = refresh_.find(digest);
        if (next == refresh_.end()) return Refresh::Used;
        if (!next->second.used) break;
        digest = next->second.replacedBy;
    }
    auto known = recent_.find(digest);
    if (known == recent_.end()) return Refresh::Used;
    // Only the access token is new here; the refresh token is the one already in force, so repeats
    // do not fork the chain.
    issued.access = newAccess(userId, expiresIn, issued.expiresAt);
    issued.refresh = known->second.first;
    return Refresh::Ok;
}

Sessions::Access Sessions::check(const std::string& accessToken, std::string& userId) const {
    auto it = access_.find(sha256Hex(accessToken));
    if (it == access_.end()) return Access::Unknown;
    userId = it->second.user;
    return it->second.expiresAt > now() ? Access::Valid : Access::Expired;
}

std::string Sessions::newCode(const std::string& email) {
    std::string code = randomDigits(6);
    // A new code replaces the earlier one for that address and resets its count of wrong tries.
    codes_[lowercase(email)] = Code{sha256Hex(code), now() + codeLifetime, 0};
    return code;
}

bool Sessions::useCode(const std::string& email, const std::string& code) {
    auto it = codes_.find(lowercase(email));
    if (it == codes_.end()) return false;
    if (it->second.expiresAt <= now()) {
        codes_.erase(it);
        return false;
    }
    if (sameSecret(it->second.digest, sha256Hex(code))) {
        // Erasing on success makes the code single-use.
        codes_.erase(it);
        return true;
    }
    // The fifth wrong try removes the code, so even the right one fails afterwards.
    if (++it->second.wrongTries >= codeTries) codes_.erase(it);
    return false;
}

// Refresh tokens survive this, so clients can still obtain new access tokens.
void Sessions::revokeAccess() {
    access_.clear();
}

// Pending email codes are kept.
void Sessions::revokeAll() {
    access_.clear();
    refresh_.clear();
    recent_.clear();
}

std::size_t Sessions::activeRefreshTokens() const {
    std::size_t n = 0;
    for (const auto& [digest, token] : refresh_) n += token.used ? 0 : 1;
    return n;
}

Json Sessions::save() const {
    Json refresh = Json::array(), access = Json::array(), codes = Json::array();
    for (const auto& [digest, t] : refresh_) {
        refresh.push_back({{"digest", digest},
                           {"user", t.user},
                           {"used", t.used},
                           {"used_at", t.usedAt},
                           {"replaced_by", t.replacedBy}});
    }
    for (const auto& [digest, t] : access_) {
        access.push_back({{"digest", digest}, {"user", t.user}, {"expires_at", t.expiresAt}});
    }
    for (const auto& [email, c] : codes_) {
        codes.push_back({{"email", email},
                         {"digest", c.digest},
                         {"expires_at", c.expiresAt},
                         {"wrong_tries", c.wrongTries}});
    }
    return Json{{"refresh_tokens", refresh}, {"access_tokens", access}, {"codes", codes}};
}

void Sessions::load(const Json& saved) {
    refresh_.clear();
    access_.clear();
    codes_.clear();
    // A member that is absent or not an array is skipped, leaving its table empty.
    auto each = [&](const char* member, auto&& fn) {
        if (!saved.is_object() || !saved.contains(member) || !saved[member].is_array()) return;
        for (const Json& e : saved[member]) {
            if (e.is_object()) fn(e);
        }
    };
    each("refresh_tokens", [&](const Json& e) {
        // A missing "used" counts as used, so an incomplete entry cannot be exchanged as a fresh
        // token.
        refresh_[e.value("digest", "")] =
            RefreshToken{e.value("user", ""), e.value("used", true), e.value("used_at", 0.0),
                         e.value("replaced_by", "")};
    });
    each("access_tokens", [&](const Json& e) {
        access_[e.value("digest", "")] =
            AccessToken{e.value("user", ""), e.value("expires_at", 0.0)};
    });
    each("codes", [&](const Json& e) {
        codes_[e.value("email", "")] =
            Code{e.value("digest", ""), e.value("expires_at", 0.0), e.value("wrong_tries", 0)};
    });
}

}  // namespace gfs
