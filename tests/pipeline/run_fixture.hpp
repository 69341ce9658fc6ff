// What the pipeline's run tests share: the program's data folder and a two-row timeline.
#pragma once

#include <stdlib.h>

#include <filesystem>

#include "platform/app_home.hpp"
#include "test_support.hpp"

namespace ferry::test {

// The program's data folder (the work folders) is fixed at its first use, so every test of
// this program shares one, set before anything asks for it: whichever test runs first.
inline const std::filesystem::path& runHome() {
    static TempDir dir;
    static const std::filesystem::path path = [] {
        ::setenv("GAME_FERRY_HOME", dir.path().c_str(), 1);
        return appHome();
    }();
    return path;
}

inline constexpr const char* kTwoRowTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":0.5,"endTime":1.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":1,"endTime":1.8}]}]}})";

}  // namespace ferry::test
