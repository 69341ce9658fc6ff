// The new / online / "timeline changed" rule that the command line prints and the window's
// status builds on.
#include "cloud/online_state.hpp"

#include <gtest/gtest.h>

namespace ferry {
namespace {

// Each row pairs a package id with the expected state and its text, all checked against one
// signature, so the slug picks the entry and the signature then decides between online and
// changed.
TEST(OnlineState, PackageIdAndSignatureDecideTheState) {
    std::map<std::string, OnlineGame> online;
    auto add = [&](const std::string& slug, std::optional<std::string> signature) {
        OnlineGame game;
        game.slug = slug;
        game.signature = std::move(signature);
        online[slug] = game;
    };
    add("same", "aaaaaaaaaaaaaaaaaaaaaaaa");
    add("other", "bbbbbbbbbbbbbbbbbbbbbbbb");
    // Present but without a signature still counts as a changed timeline, not as a new game.
    add("unsigned", std::nullopt);
    // The same letters as sig in upper case: the row expects a mismatch, so signatures compare
    // case-sensitively.
    add("case", "AAAAAAAAAAAAAAAAAAAAAAAA");
    struct Case {
        std::string id;
        OnlineState state;
        std::string_view text;
    };
    const std::string sig = "aaaaaaaaaaaaaaaaaaaaaaaa";
    for (const Case& c : {Case{"same", OnlineState::online, "online"},
                          Case{"other", OnlineState::timelineChanged, "timeline changed"},
                          Case{"unsigned", OnlineState::timelineChanged, "timeline changed"},
                          Case{"case", OnlineState::timelineChanged, "timeline changed"},
                          Case{"missing", OnlineState::newGame, "new"}}) {
        SCOPED_TRACE(c.id);
        const OnlineMatch match = onlineMatch(online, c.id, sig);
        EXPECT_EQ(match.state, c.state);
        EXPECT_EQ(onlineStateText(match.state), c.text);
        if (c.state == OnlineState::newGame) {
            EXPECT_EQ(match.game, nullptr);
        } else {
            ASSERT_NE(match.game, nullptr);
            // Compares addresses, not contents: the match points into the caller's map, so the map
            // must outlive it.
            EXPECT_EQ(match.game, &online.at(c.id));
        }
    }
}

}  // namespace
}  // namespace ferry
