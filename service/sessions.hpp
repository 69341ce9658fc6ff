// Sign-in sessions of the stand-in's authentication server: access tokens that expire,
// refresh tokens that are good for one refresh each (every refresh hands out a new one and
// retires the old), and one-time sign-in codes. Only SHA-256 digests of tokens and codes are
// kept in the state file.
//
// As on the real server, a retired refresh token is still honoured for a short reuse
// interval after its refresh (10 seconds unless set otherwise): it then gives a new access
// token together with the refresh token that replaced it, without rotating again. So two
// clients that refresh with the same token at the same moment both end with the same valid
// token. After the interval the retired token is refused.
#pragma once

#include "query.hpp"

#include <map>
#include <string>

namespace gfs {

class Sessions {
  public:
    struct Issued {
        std::string access;
        std::string refresh;
        double expiresAt = 0;
    };
    enum class Refresh { Ok, Unknown, Used };
    enum class Access { Valid, Expired, Unknown };

    explicit Sessions(double reuseInterval = 10) : reuseInterval_(reuseInterval) {}

    Issued issue(const std::string& userId, double expiresIn);
    // Trades a refresh token for a new pair; `userId` receives the session's user.
    Refresh refresh(const std::string& token, double expiresIn, Issued& issued,
                    std::string& userId);
    Access check(const std::string& accessToken, std::string& userId) const;

    // A new six-digit code for the address (replacing any earlier one), valid for an hour.
    std::string newCode(const std::string& email);
    // Whether the code is the address's current one; a good code is used up, and five wrong
    // tries use it up too, so a code cannot be guessed by trying them all.
    bool useCode(const std::string& email, const std::string& code);

    // Every access token handed out so far stops working at once, as when the real server
    // revokes them early; refresh tokens still give new ones.
    void revokeAccess();
    // Every session ends: access and refresh tokens alike are forgotten.
    void revokeAll();

    std::size_t activeRefreshTokens() const;
    Json save() const;
    void load(const Json& saved);

  private:
    std::string newAccess(const std::string& userId, double expiresIn, double& expiresAt);
    std::string newRefresh(const std::string& userId);

    struct RefreshToken {
        std::string user;
        bool used = false;
        double usedAt = 0;
        std::string replacedBy;  // digest of the token its refresh handed out
    };
    struct AccessToken {
        std::string user;
        double expiresAt = 0;
    };
    struct Code {
        std::string digest;
        double expiresAt = 0;
        int wrongTries = 0;
    };
    std::map<std::string, RefreshToken> refresh_;  // by digest
    std::map<std::string, AccessToken> access_;    // by digest
    std::map<std::string, Code> codes_;            // by lower-case address
    // Refresh tokens handed out within the reuse interval, by digest, so that a reuse can
    // hand the same one out again. Memory only: never written to the state file.
    std::map<std::string, std::pair<std::string, double>> recent_;
    double reuseInterval_;
};

}  // namespace gfs
