// The compressor against the machine's limit for its job, on the machine it runs on.
//
// The floor is x264 alone at the compressor's preset and settings, fed the very pictures
// the compressor feeds it (decoded and scaled beforehand, from memory), timed from the
// encoder's opening to its last packet (the 60 s of 720p pictures take about 2 GB of
// memory). The limit is the larger of the floor and all the CPU the compressor's job needs
// spread over the cores: no compressor can be faster than its encoder, nor than its own
// work divided among the cores. Both sources are made with
// the ffmpeg command line: a camera-like 60 s 1920 x 1080 25 fps one (the source of
// bench_compress_vs_ffmpeg) and a noisy one at 10 Mbit/s, which is dearer to decode.
//
// Floor, compressor and (with --baseline) an earlier build of the compressor run in
// alternating rounds, so that a change in the machine's load falls on all of them. The
// benchmark prints every round, the medians with their spread, the ratios, whether the
// floor encoded the compressor's very stream, whether the two compressors' outputs are
// identical (and their PSNR against the source when not), and, when `perf` is there, the
// compressor's CPU per library and per thread from one profiled run.
//
//   bench_compress_at_limit [pairs] [--cores N] [--baseline PROGRAM] [--source camera|noisy]
//                           [--no-profile]
//
// pairs: rounds (default 5); --cores: the CPUs the runs are kept to (default 8, the first
// N this process may use); --baseline: another game-ferry executable to compare with.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/md5.h>
}

#include "compressor/ffmpeg.hpp"
#include "compressor/picture_encoder.hpp"
#include "compressor/scaler.hpp"
#include "compressor/settings.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kKbps = 2000;  // what the pipeline asks for

struct Measure {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds
    double peakMiB = 0;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `args` (no shell) and measures it with wait4; its standard output goes to
// `stdoutPath` (or nowhere). Exits the benchmark when it fails.
Measure measure(const std::vector<std::string>& args, const std::string& stdoutPath = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "can't start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string runText(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// ---- the sources ----------------------------------------------------------------------

struct Source {
    const char* name;
    const char* file;
    const char* filter;  // after the 1080p25 test pattern
    const char* bitRate;
};

// The camera-like source is bench_compress_vs_ffmpeg's, under the same name.
const Source kSources[] = {
    {"camera", "compress-source-1080p25-60s.mp4", "noise=alls=6:allf=t", "8000k"},
    {"noisy", "compress-source-noisy-1080p25-60s.mp4", "noise=alls=20:allf=t", "10000k"},
};

void makeSource(const Source& source, const fs::path& file) {
    if (fs::exists(file)) return;
    fs::create_directories(file.parent_path());
    std::printf("making the 60 s 1080p source %s ...\n", file.c_str());
    std::fflush(stdout);
    fs::path temp = file.parent_path() / "source.part.mp4";
    std::string video = std::string("testsrc2=size=1920x1080:rate=25:duration=60,") + source.filter;
    measure({"ffmpeg",
             "-hide_banner",
             "-loglevel",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             video,
             "-f",
             "lavfi",
             "-i",
             "sine=frequency=440:sample_rate=48000:duration=60",
             "-c:v",
             "libx264",
             "-preset",
             "veryfast",
             "-b:v",
             source.bitRate,
             "-pix_fmt",
             "yuv420p",
             "-c:a",
             "aac",
             "-ac",
             "2",
             "-b:a",
             "160k",
             temp.string()});
    fs::rename(temp, file);
}

// ---- the floor: x264 alone, in a child process of this program ------------------------

[[noreturn]] void die(const std::string& what, int code = 0) {
    std::fprintf(stderr, "floor: %s%s%s\n", what.c_str(), code < 0 ? ": " : "",
                 code < 0 ? ferry::av::errorText(code).c_str() : "");
    std::exit(1);
}

void checked(int code, const char* what) {
    if (code < 0) die(what, code);
}

double processCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The MD5 of a stream's packets as an MP4 stores them: each NAL unit after a four-byte
// big-endian length, where the encoder gives them after start codes.
class StreamHash {
  public:
    StreamHash() : md5_(av_md5_alloc()) { av_md5_init(md5_); }
    ~StreamHash() { av_free(md5_); }
    StreamHash(const StreamHash&) = delete;
    StreamHash& operator=(const StreamHash&) = delete;

    void addLengthPrefixed(const std::uint8_t* data, int size) {
        av_md5_update(md5_, data, static_cast<std::size_t>(size));
    }

    void addAnnexB(const std::uint8_t* data, int size) {
        const std::uint8_t* end = data + size;
        const std::uint8_t* p = nextStart(data, end);
        while (p < end) {
            const std::uint8_t* nal = p + 3;
            const std::uint8_t* next = nextStart(nal, end);
            const std::uint8_t* last = next;
            while (last > nal && last[-1] == 0) --last;  // the zero of a four-byte start code
            auto length = static_cast<std::uint32_t>(last - nal);
            std::uint8_t prefix[4] = {
                static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
            av_md5_update(md5_, prefix, 4);
            av_md5_update(md5_, nal, length);
            p = next;
        }
    }

    std::string hex() {
        std::uint8_t sum[16];
        av_md5_final(md5_, sum);
        char text[33];
        for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
        return text;
    }

  private:
    static const std::uint8_t* nextStart(const std::uint8_t* p, const std::uint8_t* end) {
        for (; p + 3 <= end; ++p) {
            if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
        }
        return end;
    }

    AVMD5* md5_;
};

// The hash of the first video stream of an MP4, as StreamHash makes it.
std::string videoStreamHash(const fs::path& file) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return "?";
    ferry::av::Input input(context);
    int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return "?";
    StreamHash hash;
    ferry::av::Packet packet = ferry::av::newPacket();
    while (av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == video) hash.addLengthPrefixed(packet->data, packet->size);
        av_packet_unref(packet.get());
    }
    return hash.hex();
}

// Decodes and scales the whole source into memory, as the compressor does, then encodes
// it with the compressor's encoder settings. Prints "wall cpu frames hash".
int floorMain(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);  // x264's summary is not a figure of this benchmark
    AVFormatContext* context = nullptr;
    checked(avformat_open_input(&context, path.c_str(), nullptr, nullptr), "open");
    ferry::av::Input input(context);
    checked(avformat_find_stream_info(context, nullptr), "probe");
    int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    checked(index, "no video");
    AVStream* stream = context->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) die("no decoder");
    ferry::av::Codec decoder(avcodec_alloc_context3(codec));
    checked(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "decoder");
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = 0;
    checked(avcodec_open2(decoder.get(), codec, nullptr), "decoder");

    const ferry::PictureSize size =
        ferry::fitSize(stream->codecpar->width, stream->codecpar->height);
    ferry::PictureScaler scaler(size, 4);
    std::vector<ferry::av::Frame> pictures;
    ferry::av::Packet packet = ferry::av::newPacket();
    ferry::av::Frame frame = ferry::av::newFrame();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            frame->pts = frame->best_effort_timestamp;
            ferry::av::Frame picture = ferry::av::newFrame();
            if (frame->width == size.width && frame->height == size.height &&
                frame->format == ferry::kEncoderPixelFormat) {
                checked(av_frame_ref(picture.get(), frame.get()), "ref");
            } else {
                checked(scaler.scale(frame.get(), picture.get()), "scale");
            }
            picture->pict_type = AV_PICTURE_TYPE_NONE;
            pictures.push_back(std::move(picture));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            checked(avcodec_send_packet(decoder.get(), packet.get()), "decode");
            drain();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    const ferry::PictureEncoding encoding =
        ferry::pictureEncoding(context, stream, decoder.get(), kKbps, true);
    decoder.reset();  // its threads are not the encoder's

    const double cpuStart = processCpu();
    const auto start = std::chrono::steady_clock::now();
    ferry::av::Codec encoder;
    checked(ferry::openPictureEncoder(encoding, encoder), "encoder");
    StreamHash hash;
    auto receive = [&] {
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            hash.addAnnexB(packet->data, packet->size);
            av_packet_unref(packet.get());
        }
    };
    for (auto& picture : pictures) {
        checked(avcodec_send_frame(encoder.get(), picture.get()), "encode");
        picture.reset();
        receive();
    }
    checked(avcodec_send_frame(encoder.get(), nullptr), "encode");
    receive();
    encoder.reset();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.4f %.4f %zu %s\n", wall, processCpu() - cpuStart, pictures.size(),
                hash.hex().c_str());
    return 0;
}

struct FloorRun {
    Measure measure;  // of the encoding alone
    std::string hash;
};

FloorRun runFloor(const std::string& self, const fs::path& source, const fs::path& folder) {
    fs::path out = folder / "floor.txt";
    measure({self, "--floor", source.string()}, out.string());
    std::ifstream in(out);
    FloorRun run;
    std::size_t frames = 0;
    in >> run.measure.wall >> run.measure.cpu >> frames >> run.hash;
    return run;
}

// ---- the profile ------------------------------------------------------------------------

// Shares of the CPU samples by `key` (perf's sort keys "dso" or "comm").
std::vector<std::pair<std::string, double>> shares(const fs::path& data, const char* key) {
    std::string text =
        runText("perf report -i '" + data.string() + "' --stdio -q --sort " + key + " 2>/dev/null");
    std::vector<std::pair<std::string, double>> result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        double percent = 0;
        char name[256] = {};
        if (std::sscanf(line.c_str(), " %lf%% %255[^\n]", &percent, name) == 2) {
            std::string n = name;
            while (!n.empty() && n.back() == ' ') n.pop_back();
            result.emplace_back(n, percent / 100);
        }
    }
    return result;
}

void profile(const std::vector<std::string>& compressor, const fs::path& folder, double cpu) {
    if (runText("command -v perf").empty()) {
        std::printf("  (perf not found: no CPU per library and thread)\n");
        return;
    }
    fs::path data = folder / "compressor.perf";
    std::vector<std::string> args{"perf", "record",    "-q", "-F",          "499",
                                  "-e",   "cpu-clock", "-o", data.string(), "--"};
    args.insert(args.end(), compressor.begin(), compressor.end());
    measure(args);
    for (const char* key : {"dso", "comm"}) {
        std::printf("  compressor CPU by %s (of the median %.2f s):\n",
                    std::strcmp(key, "dso") == 0 ? "library" : "thread", cpu);
        const auto found = shares(data, key);
        if (found.empty()) std::printf("    (perf report gave no samples)\n");
        for (const auto& [name, share] : found) {
            if (share < 0.001) continue;
            std::printf("    %-28s %5.1f %%  %6.2f s\n", name.c_str(), share * 100, share * cpu);
        }
    }
    fs::remove(data);
}

// ---- comparing outputs ------------------------------------------------------------------

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
            return false;
        }
    }
    return !x && !y;
}

// The average PSNR (dB) of a compressed file against its source scaled as the
// compressor scales it.
double psnr(const fs::path& compressed, const fs::path& source) {
    std::string text = runText(
        "ffmpeg -hide_banner -nostats -i '" + compressed.string() + "' -i '" + source.string() +
        "' -lavfi '[1:v]scale=1280:720:flags=bicubic[ref];[0:v][ref]psnr' -f null - 2>&1");
    std::size_t at = text.rfind("average:");
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 8);
}

// ---- the rounds -------------------------------------------------------------------------

struct Series {
    std::vector<double> wall, cpu, peak;
    void add(const Measure& m) {
        wall.push_back(m.wall);
        cpu.push_back(m.cpu);
        peak.push_back(m.peakMiB);
    }
};

void printSeries(const char* name, const Series& s) {
    auto [lo, hi] = std::minmax_element(s.wall.begin(), s.wall.end());
    auto [clo, chi] = std::minmax_element(s.cpu.begin(), s.cpu.end());
    std::printf("  %-10s wall %6.2f s (%.2f-%.2f)  cpu %7.2f s (%.2f-%.2f)", name, median(s.wall),
                *lo, *hi, median(s.cpu), *clo, *chi);
    if (median(s.peak) > 0) std::printf("  peak %6.1f MiB", median(s.peak));
    std::printf("\n");
}

// Median of the per-round ratios a[i] / b[i], and their spread.
void printRatio(const char* what, const std::vector<double>& a, const std::vector<double>& b,
                const char* goal) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    auto [lo, hi] = std::minmax_element(r.begin(), r.end());
    std::printf("  %-40s %.3f (rounds %.3f-%.3f)%s%s\n", what, median(r), *lo, *hi,
                *goal ? "  goal " : "", goal);
}

struct Options {
    int pairs = 5;
    int cores = 8;
    std::string baseline;
    std::string source;  // empty: both
    bool profile = true;
};

void keepToCores(int wanted) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int n = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && n < wanted; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++n;
        }
    }
    if (n < wanted) std::printf("only %d CPUs to run on\n", n);
    sched_setaffinity(0, sizeof chosen, &chosen);
}

void benchSource(const Source& source, const Options& options, const std::string& self,
                 const fs::path& folder) {
    const fs::path file = folder / source.file;
    makeSource(source, file);
    const fs::path ours = folder / (std::string("limit-") + source.name + ".mp4");
    const fs::path theirs = folder / (std::string("limit-") + source.name + "-baseline.mp4");
    const std::vector<std::string> compressor{FERRY_PROGRAM, "--compress", file.string(),
                                              ours.string(), std::to_string(kKbps)};
    const std::vector<std::string> baseline{options.baseline, "--compress", file.string(),
                                            theirs.string(), std::to_string(kKbps)};
    const bool withBaseline = !options.baseline.empty();

    std::printf("\n%s source (%s), %d rounds on %d cores, preset %s\n", source.name, source.filter,
                options.pairs, options.cores, ferry::kX264Preset);
    Series floorS, oursS, theirsS;
    std::string floorHash;
    for (int round = 0; round < options.pairs; ++round) {
        // Each round runs the three in the opposite order of the last.
        std::vector<int> order{0, 1, 2};
        if (round % 2) std::reverse(order.begin(), order.end());
        for (int which : order) {
            if (which == 0) {
                FloorRun f = runFloor(self, file, folder);
                floorS.add(f.measure);
                floorHash = f.hash;
            } else if (which == 1) {
                oursS.add(measure(compressor));
            } else if (withBaseline) {
                theirsS.add(measure(baseline));
            }
        }
        std::printf("  round %d: floor %.2f s, compressor %.2f s (cpu %.2f)", round + 1,
                    floorS.wall.back(), oursS.wall.back(), oursS.cpu.back());
        if (withBaseline) {
            std::printf(", baseline %.2f s (cpu %.2f)", theirsS.wall.back(), theirsS.cpu.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    printSeries("floor", floorS);
    printSeries("compressor", oursS);
    if (withBaseline) printSeries("baseline", theirsS);

    // The limit of each round: its floor, or its compressor's CPU over the cores.
    std::vector<double> limit;
    for (std::size_t i = 0; i < oursS.wall.size(); ++i) {
        limit.push_back(std::max(floorS.wall[i], oursS.cpu[i] / options.cores));
    }
    std::printf("  limit      wall %6.2f s (the larger of the floor and cpu / %d)\n", median(limit),
                options.cores);
    const bool camera = std::strcmp(source.name, "camera") == 0;
    printRatio("compressor wall / floor", oursS.wall, floorS.wall, camera ? "<= 1.15" : "");
    printRatio("compressor wall / limit", oursS.wall, limit, "<= 1.05");
    printRatio("compressor cpu / floor cpu", oursS.cpu, floorS.cpu, "");
    if (withBaseline) {
        printRatio("compressor cpu / baseline cpu", oursS.cpu, theirsS.cpu, "<= 0.92");
        printRatio("compressor wall / baseline wall", oursS.wall, theirsS.wall, "");
        std::vector<double> baseLimit;
        for (std::size_t i = 0; i < theirsS.wall.size(); ++i) {
            baseLimit.push_back(std::max(floorS.wall[i], theirsS.cpu[i] / options.cores));
        }
        printRatio("baseline wall / floor", theirsS.wall, floorS.wall, "");
        printRatio("baseline wall / its limit", theirsS.wall, baseLimit, "");
    }

    const std::string ourHash = videoStreamHash(ours);
    std::printf("  the floor encodes the compressor's stream: %s\n",
                ourHash == floorHash ? "yes" : "NO");
    if (withBaseline) {
        if (sameBytes(ours, theirs)) {
            std::printf("  output identical to the baseline's: yes\n");
        } else {
            const bool sameVideo = videoStreamHash(theirs) == ourHash;
            std::printf("  output identical to the baseline's: no (video stream %s)\n",
                        sameVideo ? "identical" : "differs");
            if (!sameVideo) {
                double a = psnr(ours, file), b = psnr(theirs, file);
                std::printf(
                    "  PSNR against the source: compressor %.3f dB, baseline %.3f dB "
                    "(difference %+.3f dB)\n",
                    a, b, a - b);
            }
        }
    }
    if (options.profile) profile(compressor, folder, median(oursS.cpu));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) return floorMain(argv[2]);
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--cores" && i + 1 < argc) {
            options.cores = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--baseline" && i + 1 < argc) {
            options.baseline = fs::absolute(argv[++i]).string();
        } else if (a == "--source" && i + 1 < argc) {
            options.source = argv[++i];
        } else if (a == "--no-profile") {
            options.profile = false;
        } else if (std::atoi(a.c_str()) > 0) {
            options.pairs = std::atoi(a.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: %s [pairs] [--cores N] [--baseline PROGRAM] "
                         "[--source camera|noisy] [--no-profile]\n",
                         argv[0]);
            return 2;
        }
    }
    keepToCores(options.cores);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path folder = fs::path(FERRY_BINARY_DIR) / "bench-media";
    char load[128] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(load, sizeof load, f)) load[0] = 0;
        std::fclose(f);
    }
    std::printf("load average at the start: %s", load);
    for (const Source& source : kSources) {
        if (options.source.empty() || options.source == source.name) {
            benchSource(source, options, self, folder);
        }
    }
    return 0;
}
