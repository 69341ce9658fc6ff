// Compares the compressor with the ffmpeg command line doing the same job: a 60-second
// 1920 x 1080 25 fps source with sound becomes 1280 x 720 H.264 High at 2000 kbit/s with
// 96 kbit/s stereo AAC, same x264 preset and key-frame interval, faststart MP4. The two
// run alternately, several times each, so that a change in the machine's load falls on
// both. Prints median wall time, their ratio, median CPU time and peak memory.
//
//   bench_compress_vs_ffmpeg [runs]      (default 5 runs of each)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compressor/settings.hpp"

// Makes the test source if it is absent, then times two command lines on it in turn and reports
// medians and ratios. Both the making and the timing start their child processes through measure,
// which ends the whole benchmark as soon as one fails, so no failed run reaches the figures. Each
// run leaves one Measure in its program's list; print and the final ratios reduce those lists with
// median. The ratios are printed beside their goals but not enforced: the exit status is 0 even
// when a goal is missed.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Measure {
    double wall = 0;     // seconds
    double cpu = 0;      // user + system seconds, the child and its threads
    double peakMiB = 0;  // the child's largest resident set
};

// Runs `args` (no shell), output to /dev/null, and measures it with wait4.
Measure measure(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must stay unchanged until the spawn. The
    // const_cast only satisfies the signature of posix_spawnp, which does not write to the
    // arguments.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input ffmpeg can't take keystrokes from the terminal as commands or
    // wait for an answer.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so the wall time includes process start-up and loading.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawnp searches PATH, which finds a plain "ffmpeg", and reports failure through its
    // return value, not errno.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "can't start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage with RUSAGE_CHILDREN would add up
    // all earlier runs.
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    // A child killed by a signal counts as failed too; its short time would otherwise lower the
    // median.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    // Dividing by 1e6 makes the sum a double: 3 s and 250000 µs give 3.25. Linux reports ru_maxrss
    // in KiB, so 204800 becomes 200 MiB below.
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {std::chrono::duration<double>(end - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss / 1024.0};
}

// Sorts its own copy, so the caller's run order survives. It needs at least one value, which main
// ensures by running at least once. {3, 1, 2} gives 2; {4, 1, 2, 3} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// An existing file is reused by name alone, so a changed recipe takes effect only once the old
// file is deleted. The camera source of compress_at_limit.cpp has the same folder, name and
// recipe, so the two must change together.
void makeSource(const fs::path& source) {
    if (fs::exists(source)) return;
    fs::create_directories(source.parent_path());
    std::printf("making the 60 s 1080p source %s ...\n", source.c_str());
    // Shows the message before the long encoding even when standard output is a buffered pipe.
    std::fflush(stdout);
    fs::path temp = source.parent_path() / "source.part.mp4";
    // Moving test pattern with a little grain, at a camera-like bit rate.
    Measure m = measure({"ffmpeg",
                         "-hide_banner",
                         "-loglevel",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "testsrc2=size=1920x1080:rate=25:duration=60,noise=alls=6:allf=t",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=440:sample_rate=48000:duration=60",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "veryfast",
                         "-b:v",
                         "8000k",
                         "-pix_fmt",
                         "yuv420p",
                         "-c:a",
                         "aac",
                         "-ac",
                         "2",
                         "-b:a",
                         "160k",
                         temp.string()});
    (void)m;
    // Reached only when ffmpeg succeeded, since measure exits otherwise. An interrupted encoding
    // thus leaves just the temporary file, which -y overwrites next time.
    fs::rename(temp, source);
}

// Each median is taken separately, so the three figures in a row may come from different runs.
void print(const char* name, const std::vector<Measure>& runs) {
    std::vector<double> wall, cpu, peak;
    for (const auto& r : runs) {
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
        peak.push_back(r.peakMiB);
    }
    std::printf("%-12s wall %6.2f s  cpu %7.2f s  peak %6.1f MiB   (walls:", name, median(wall),
                median(cpu), median(peak));
    for (double w : wall) std::printf(" %.2f", w);
    std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so "abc" and "-3" both mean one run, and "7"
    // means seven.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    fs::path folder = fs::path(FERRY_BINARY_DIR) / "bench-media";
    fs::path source = folder / "compress-source-1080p25-60s.mp4";
    makeSource(source);
    // Both names are reused in every round; ffmpeg needs its -y for that, as it would otherwise
    // refuse to overwrite the file from the second round on.
    fs::path ours = folder / "out-game-ferry.mp4", theirs = folder / "out-ffmpeg.mp4";

    // The "2000" here and the "2000k" below are the same bit rate and must change together for the
    // comparison to stay fair.
    const std::vector<std::string> gameFerry{FERRY_PROGRAM, "--compress", source.string(),
                                             ours.string(), "2000"};
    // What the compressor does, spelled for the command line: 25 fps gives keyint 25.
    const std::vector<std::string> ffmpeg{"ffmpeg",
                                          "-hide_banner",
                                          "-loglevel",
                                          "error",
                                          "-y",
                                          "-i",
                                          source.string(),
                                          "-map",
                                          "0:v:0",
                                          "-map",
                                          "0:a:0?",
                                          "-vf",
                                          "scale=1280:720",
                                          "-c:v",
                                          "libx264",
                                          "-preset",
                                          ferry::kX264Preset,
                                          "-profile:v",
                                          "high",
                                          "-b:v",
                                          "2000k",
                                          "-g",
                                          "25",
                                          "-c:a",
                                          "aac",
                                          "-b:a",
                                          "96k",
                                          "-ac",
                                          "2",
                                          "-ar",
                                          "48000",
                                          "-movflags",
                                          "+faststart",
                                          theirs.string()};

    std::printf("preset %s, %d runs of each, alternating\n", ferry::kX264Preset, runs);
    std::vector<Measure> oursRuns, theirRuns;
    for (int i = 0; i < runs; ++i) {
        oursRuns.push_back(measure(gameFerry));
        theirRuns.push_back(measure(ffmpeg));
        std::printf("run %d: game-ferry %.2f s, ffmpeg %.2f s\n", i + 1, oursRuns.back().wall,
                    theirRuns.back().wall);
        std::fflush(stdout);
    }
    print("game-ferry", oursRuns);
    print("ffmpeg", theirRuns);
    // The member pointer picks which figure to reduce. The results are ratios of medians, not
    // medians of per-round ratios: walls of 8, 9, 10 against 12, 12, 15 give 9 / 12 = 0.75.
    auto medianOf = [](const std::vector<Measure>& v, double Measure::*field) {
        std::vector<double> values;
        for (const auto& m : v) values.push_back(m.*field);
        return median(values);
    };
    std::printf("wall ratio game-ferry / ffmpeg: %.3f (goal at most 0.8)\n",
                medianOf(oursRuns, &Measure::wall) / medianOf(theirRuns, &Measure::wall));
    std::printf("cpu ratio  game-ferry / ffmpeg: %.3f (goal at most 1)\n",
                medianOf(oursRuns, &Measure::cpu) / medianOf(theirRuns, &Measure::cpu));
    std::printf("peak ratio game-ferry / ffmpeg: %.3f (goal at most 1)\n",
                medianOf(oursRuns, &Measure::peakMiB) / medianOf(theirRuns, &Measure::peakMiB));
    return 0;
}
