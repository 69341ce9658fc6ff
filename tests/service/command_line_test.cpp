// The stand-in service's command line: what it refuses before it serves anything. Each run
// is given --exit-with-stdin, so a service that starts after all ends at once instead of
// holding the test up.
#include "service_support.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

TEST(ServiceCommandLine, RefusesBadArgumentsWithAnExplanation) {
    TempDir dir;
    writeFile(dir / "seed.json", StandInService::demoSeed());
    // The data folder is only named here and not created.
    std::string data = (dir / "data").string(), seed = (dir / "seed.json").string();
    struct Case {
        std::vector<std::string> args;
        // Status 2 goes with arguments that are wrong in themselves, and 1 with a well-formed
        // command whose seed can't be read.
        int status;
        const char* words;
    };
    // After the two incomplete commands, each row has a single fault, so its words can only be
    // about that. Port 70000 is a number but lies above 65535, the highest there is, and so gets
    // the same answer as text.
    std::vector<Case> cases{
        {{}, 2, "usage: game-ferry-service"},
        {{"--data", data}, 2, "usage: game-ferry-service"},
        {{"--data", data, "--seed", seed, "--port", "http"}, 2, "--port takes a number"},
        {{"--data", data, "--seed", seed, "--port", "70000"}, 2, "--port takes a number"},
        {{"--data", data, "--seed", seed, "--expires-in", "0"}, 2, "--expires-in takes"},
        {{"--data", data, "--seed", seed, "--colour"}, 2, "unknown option --colour"},
        {{"--data", data, "--seed", (dir / "none.json").string()}, 1, "Error: can't read"},
    };
    for (const Case& c : cases) {
        RunResult r = run(FERRY_SERVICE, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        // The explanation goes to standard error alone, so a caller that reads standard output
        // gets nothing to mistake for an answer.
        EXPECT_EQ(r.out, "");
    }

    // The list is closed but the outer brace is missing, so the file can be read and fails only
    // when parsed.
    writeFile(dir / "bad.json", "{\"users\": [{\"email\": \"a@b\"}]");
    RunResult bad = run(FERRY_SERVICE, {"--data", data, "--seed", (dir / "bad.json").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not valid JSON"), std::string::npos) << bad.err;
}

TEST(ServiceCommandLine, ATakenPortIsReported) {
    // Must stay alive until the second run is over, as it is what holds the port.
    StandInService first;
    TempDir dir;
    writeFile(dir / "seed.json", StandInService::demoSeed());
    // The second service has a data folder and a seed of its own, so the port is all the two can
    // clash over.
    RunResult second = run(
        FERRY_SERVICE, {"--data", (dir / "data").string(), "--seed", (dir / "seed.json").string(),
                        "--port", std::to_string(first.port()), "--exit-with-stdin"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("can't listen on 127.0.0.1:" + std::to_string(first.port())),
              std::string::npos)
        << second.err;
}

TEST(ServiceCommandLine, ADamagedStateFileStopsTheStart) {
    TempDir dir;
    writeFile(dir / "seed.json", StandInService::demoSeed());
    // The first text is cut off and isn't JSON at all. The other two parse, but hold a number
    // where text belongs, the last one several levels down.
    for (const char* damaged : {"[1,2", R"({"sessions":{"codes":[{"email":7}]}})",
                                R"({"uploads":{"u":{"team":"t","parts":{"1":{"etag":1}}}}})"}) {
        writeFile(dir / "data" / "state.json", damaged);
        // Port 0 lets the system choose a free port, so a taken one can't be the cause of the
        // failure.
        RunResult r =
            run(FERRY_SERVICE, {"--data", (dir / "data").string(), "--seed",
                                (dir / "seed.json").string(), "--port", "0", "--exit-with-stdin"});
        EXPECT_EQ(r.status, 1) << damaged;
        EXPECT_NE(r.err.find("state.json is damaged"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace ferry::test
