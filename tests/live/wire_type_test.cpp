// Live mode holds a follower and a client together: both headers must build in one file,
// and what the follower hands out must be what the client sends, with no conversion.
#include <gtest/gtest.h>

#include <type_traits>

#include "cloud/cloud.hpp"
#include "live/follower.hpp"

using namespace ferry;

TEST(LiveWire, FollowerChangesAreWhatTheClientSends) {
    using Produced = decltype(std::declval<LiveFollower&>().changes(Json{}));
    using SendLive =
        void (Cloud::*)(const Team&, const std::string&, const Produced&, std::stop_token);
    static_assert(std::is_same_v<decltype(static_cast<SendLive>(&Cloud::sendLive)), SendLive>);
    const CodeChange put{"put", Json{{"id", "a"}}, 7};
    EXPECT_EQ(put, (CodeChange{"put", Json{{"id", "a"}}, 7}));
    EXPECT_NE(put, (CodeChange{"delete", Json{{"id", "a"}}, 7}));
}
