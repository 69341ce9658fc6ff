// Uploading a 200 MiB file with Cloud::put to the stand-in service on loopback, against the
// same 48 MiB parts sent by the curl command line (one process, one connection, as put
// uses). Prints both throughputs, their ratio and this process's peak memory during put.
// Goals: at least 0.9 of curl's throughput; peak memory under 48 MiB + 30 MiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cloud/cloud.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ferry::Cloud;
using ferry::Json;
using ferry::Team;

// Two benchmarks send the same bytes by two routes and are compared at the end. The first one to
// run builds the shared setup, which starts the service, writes the file, signs in and cuts the
// parts. Each benchmark reports its own measured time for every iteration and adds it to a
// file-level total, which main turns into MiB/s once the runs are over. The put benchmark is
// registered first and reads the peak memory before the curl one does its work.
constexpr std::uint64_t kFileSize = 200ull << 20;
const char* const kKey = "sb_publishable_bench_key_000000000000000000000";

const char* const kSeed = R"({
  "organisations": [{"id": "org", "name": "Bench RFC"}],
  "teams": [{"id": "t1", "org_id": "org", "slug": "bench", "name": "Bench", "team_name": "Bench"}],
  "users": [{"email": "bench@example.com", "password": "bench-pass",
             "organisations": ["org"], "edits": ["t1"]}]
})";

// Members are destroyed in reverse order, so the client goes before the folder that holds its
// home, and the service it talks to goes last.
struct Setup {
    ferry::test::StandInService service{kSeed, {"--key", kKey}};
    ferry::test::TempDir dir;
    std::unique_ptr<Cloud> cloud;
    Team team;
    fs::path video;
    std::vector<fs::path> parts;  // the same bytes, one file per part, for curl

    Setup() {
        video = dir / "video.mp4";
        std::ofstream out(video, std::ios::binary);
        std::string block(1 << 20, '\0');
        // The file size is a whole multiple of the 1 MiB block, so 200 rounds write exactly 200
        // MiB.
        for (std::uint64_t done = 0; done < kFileSize; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 997)
                block[i] = static_cast<char>(done + i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Closing flushes the last bytes to disk before the file is read back below and uploaded
        // later.
        out.close();
        cloud = std::make_unique<Cloud>(service.url(), kKey, service.url(), dir / "home");
        cloud->signIn("bench@example.com", "bench-pass");
        team = cloud->teams().at(0);
        std::ifstream in(video, std::ios::binary);
        // With 48 MiB parts, 200 MiB gives four full parts and a last one of 200 - 192 = 8 MiB.
        for (std::uint64_t offset = 0, n = 1; offset < kFileSize; offset += Cloud::partSize, ++n) {
            fs::path part = dir / ("part" + std::to_string(n));
            std::ofstream p(part, std::ios::binary);
            std::uint64_t length = std::min(Cloud::partSize, kFileSize - offset);
            // Copying through the 1 MiB block keeps a whole part out of memory, which would
            // otherwise count in the peak read later.
            for (std::uint64_t left = length; left > 0;) {
                std::size_t chunk =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                in.read(block.data(), static_cast<std::streamsize>(chunk));
                p.write(block.data(), static_cast<std::streamsize>(chunk));
                left -= chunk;
            }
            parts.push_back(part);
        }
    }
};

// Built on the first call, which both benchmarks make before their timed loop.
Setup& setup() {
    static Setup instance;
    return instance;
}

double clientSeconds = 0, curlSeconds = 0;
long peakKiB = 0;
// Shared by both benchmarks, so no two uploads in a process use the same number in their key.
int round = 0;

// On Linux this is in KiB and is the highest resident size since the process began, so it never
// falls and includes the setup.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Put(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        std::string key = "bench/put/" + std::to_string(++round) + ".mp4";
        auto start = std::chrono::steady_clock::now();
        s.cloud->put(s.team, key, s.video, {}, true);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // UseManualTime takes the iteration's time from this call, not from the library's own
        // clock.
        state.SetIterationTime(seconds);
        clientSeconds += seconds;
    }
    peakKiB = peakResidentKiB();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_CurlCommandLine(benchmark::State& state) {
    Setup& s = setup();
    // The token goes to curl in a header file, never on its command line.
    fs::path headers = s.dir / "headers.txt";
    ferry::test::writeFile(headers, "Authorization: Bearer " + s.cloud->token() +
                                        "\nContent-Type: application/octet-stream\n");
    fs::permissions(headers, fs::perms::owner_read | fs::perms::owner_write);
    for (auto _ : state) {
        std::string key = "bench/curl/" + std::to_string(++round) + ".mp4";
        // Timed like put: the start and completion requests are part of the upload.
        auto start = std::chrono::steady_clock::now();
        Json started = s.cloud->upload("start", s.team, key);
        std::string id = started.value("uploadId", "");
        std::vector<std::string> args;
        for (std::size_t n = 0; n < s.parts.size(); ++n) {
            // Options don't carry over --next, so each part repeats the full set, while the single
            // process can reuse its connection.
            if (n > 0) args.push_back("--next");
            args.insert(
                args.end(),
                {"-s", "-S", "-f", "-w", "\n", "-X", "POST", "-H", "@" + headers.string(), "-T",
                 s.parts[n].string(),
                 s.service.url() + "/api/upload/part?team=bench&key=" + ferry::percentEncode(key) +
                     "&uploadId=" + ferry::percentEncode(id) + "&part=" + std::to_string(n + 1)});
        }
        // -X POST replaces the PUT that -T implies, -f turns an HTTP error into a failed transfer,
        // and -w ends each answer with a newline for the split below.
        auto result = ferry::test::run("curl", args);
        if (result.status != 0) {
            state.SkipWithError(("curl failed: " + result.err).c_str());
            break;
        }
        // One answer per line: {"etag": ..., "partNumber": n}.
        std::vector<std::string> etags;
        std::istringstream answers(result.out);
        for (std::string line; std::getline(answers, line);) {
            if (!line.empty()) etags.push_back(Json::parse(line).value("etag", ""));
        }
        // The exit status of curl is that of its last transfer, so an earlier part that failed
        // shows up here as a missing answer.
        if (etags.size() != s.parts.size()) {
            state.SkipWithError("curl gave fewer answers than parts");
            break;
        }
        Json parts = Json::array();
        for (std::size_t n = 0; n < s.parts.size(); ++n) {
            // Transfers run in argument order, so the answer at index 0 belongs to part 1.
            parts.push_back(Json{{"partNumber", n + 1}, {"etag", etags[n]}});
        }
        s.cloud->upload("complete", s.team, key, {{"uploadId", id}}, {}, Json{{"parts", parts}});
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        curlSeconds += seconds;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_Put)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommandLine)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark left out by a filter leaves its total at 0, and the ratio would then divide by
    // zero.
    if (clientSeconds > 0 && curlSeconds > 0) {
        // The 3.0 must match Iterations(3) above, with one repetition: 3 x 200 = 600 MiB each way.
        double mib = 3.0 * static_cast<double>(kFileSize) / (1 << 20);
        double put = mib / clientSeconds, curl = mib / curlSeconds;
        std::printf("put: %.0f MiB/s   curl: %.0f MiB/s   ratio: %.2f (goal >= 0.90)\n", put, curl,
                    put / curl);
        std::printf("peak memory of the client during put: %.1f MiB (goal < 78 MiB)\n",
                    static_cast<double>(peakKiB) / 1024.0);
    }
    return 0;
}
