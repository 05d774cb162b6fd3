// The sample routine in real time, as a player runs it (no +frames), headless,
// with busy threads beside it: does the music keep time with the moves, does
// it ever stop, how many frames come late, and what the sound threads cost.
//
//   realtime_routine [BUSY] [--sound] [--wav=FILE] [--verbose]
//
// BUSY threads spin beside the program for the whole run (default 0). The
// program runs on the sample disc (built from sample/routine.manifest) with
// the recorded remote, writes its sound to the WAV file (default: a file in
// the temporary folder) and is stopped by a press of power two seconds after
// the routine is over. The program's own lines go to standard error; the one
// line on standard output is
//
//   realtime: busy N, marker lateness max X frames, music silent S s,
//             frames late L of T, sound CPU C ms per s
//
// X: the largest distance, in the routine's frames, between a move's first
// frame and the frame its music marker reached the dancer's script;
// S: the time, in 10 ms windows, the WAV holds no sound between the first
// move's marker and the routine's end (the music plays throughout, but for
// the HOME menu the recorded remote opens after the fourth move, which
// pauses it on purpose: its span is left out);
// L of T: turns of the main loop that ended more than one and a half frames
// (25 ms) after the turn before, of all turns; C: processor time of the sound
// threads (named ax-* and snd-*) per second of sound mixed. Standard error
// also gets the moves' results, for comparison with a +frames run.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/reset.h"
#include "gamelogic/gl_static.h"
#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "platform/wpad/wpad_host.h"
#include "sound/dsp/snd_output.h"
#include "tools/sampledisc/sampledisc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kLateMs = 1.5 * kFrameMs;
constexpr double kMixFrameSeconds = double(AX_FRAME_SAMPLES) / AX_SAMPLE_RATE;

struct Run {
    std::mutex lock;  // lines come from every thread
    bool verbose = false;
    std::vector<std::string> results;
    int markers = 0;
    int lateness = 0;
    uint64_t firstMarkerFrame = 0;  // mixer frames when the first move's marker arrived
    uint64_t routineOverFrame = 0;
    Clock::time_point routineOver{};
    bool over = false;
    std::atomic<bool> powerPressed{false};
    // Turn ends.
    Clock::time_point lastTurn{};
    uint32_t turns = 0, late = 0;
    // Sound threads' processor time, nanoseconds per thread id (the last reading).
    std::map<int, uint64_t> soundNs;
    uint64_t soundFrames = 0;
    uint64_t longestWaitNs = 0;
    // The HOME menu pauses the music on purpose: its span (mixer frames) is
    // left out of the silence.
    uint64_t menuFirstFrame = 0, menuLastFrame = 0;
    uint32_t menuFrames = 0;
    bool gaveUp = false;
    SND_tdstMixAllocations mix{};
    WPADHostThreadLag remoteLag{};
    Clock::time_point started{};
};
Run g_run;

// Per-thread run time (first field of schedstat, ns) of the threads whose
// names say they belong to the sound.
void ReadSoundThreads() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("ax-", 0) != 0 && name.rfind("snd-", 0) != 0) continue;
        std::ifstream stat(base + "/schedstat");
        uint64_t ns = 0;
        if (stat >> ns) g_run.soundNs[std::atoi(entry->d_name)] = ns;
    }
    closedir(dir);
}

void OnReport(const char* text) {
    std::lock_guard<std::mutex> guard(g_run.lock);
    const std::string line = text;
    const bool dance = line.rfind("dance: ", 0) == 0;
    if (g_run.verbose || dance) std::fputs(text, stderr);
    if (!dance) return;
    int move = 0, frames = 0;
    char word[16] = {};
    if (std::sscanf(text, "dance: the music reached \"move%d\"", &move) == 1) {
        if (g_run.markers++ == 0) g_run.firstMarkerFrame = AXHostGetFrameCount();
        if (line.find("(as the move began)") == std::string::npos &&
            std::sscanf(std::strchr(text, '(') != nullptr ? std::strchr(text, '(') : "", "(%d frame%15s", &frames,
                        word) >= 1) {
            g_run.lateness = std::max(g_run.lateness, frames);
        }
    } else if (line.rfind("dance: move ", 0) == 0) {
        g_run.results.push_back(line.substr(0, line.find(", score")));
    } else if (line.rfind("dance: routine over", 0) == 0) {
        g_run.over = true;
        g_run.routineOver = Clock::now();
        g_run.routineOverFrame = AXHostGetFrameCount();
    }
}

// A run that never ends (a menu left open, a routine that stalls) is given
// up on after this long, and said so; its figures are then not the run's.
constexpr auto kGiveUp = std::chrono::seconds(180);

// At each turn's end and each frame of the HOME menu: power is pressed two
// seconds after the routine is over.
void PressPowerWhenDone(Clock::time_point now) {
    bool press = false;
    {
        std::lock_guard<std::mutex> guard(g_run.lock);
        if (!g_run.over && now - g_run.started > kGiveUp) {
            std::fprintf(stderr, "realtime_routine: the routine is not over after %lld s; the run is stopped\n",
                         static_cast<long long>(kGiveUp.count()));
            g_run.gaveUp = true;
            g_run.over = true;
            g_run.routineOver = now - std::chrono::seconds(3);
            g_run.routineOverFrame = AXHostGetFrameCount();
        }
        press = g_run.over && now - g_run.routineOver > std::chrono::seconds(2);
    }
    if (press && !g_run.powerPressed.exchange(true)) {
        ReadSoundThreads();
        g_run.soundFrames = AXHostGetFrameCount();
        g_run.longestWaitNs = SND_GetLongestStreamLockWaitNs(false);
        g_run.mix = SND_GetMixAllocations();
        g_run.remoteLag = WPADHostGetThreadLag();
        OSHostPressPower();
    }
}

void OnMenuFrame() {
    {
        std::lock_guard<std::mutex> guard(g_run.lock);
        const uint64_t frame = AXHostGetFrameCount();
        if (g_run.menuFrames++ == 0) g_run.menuFirstFrame = frame;
        g_run.menuLastFrame = frame;
    }
    PressPowerWhenDone(Clock::now());
}

void OnTurnEnd(uint32_t) {
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> guard(g_run.lock);
        if (g_run.turns++ > 0 && std::chrono::duration<double, std::milli>(now - g_run.lastTurn).count() > kLateMs)
            ++g_run.late;
        g_run.lastTurn = now;
    }
    PressPowerWhenDone(now);
}

// The program's end after the press of power: the run returns from APP_Main
// instead of ending the process, once the game is let go.
void OnExit(OSExit) { RESET_HostClearRequests(); }

struct Wav {
    std::vector<int16_t> samples;  // interleaved stereo
};

bool ReadWav(const std::string& path, Wav* wav) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44) return false;
    wav->samples.resize((bytes.size() - 44) / 2);
    std::memcpy(wav->samples.data(), bytes.data() + 44, wav->samples.size() * 2);
    return true;
}

// Seconds of 10 ms windows without a sample above -72 dBFS between two
// mixer frame counts.
// The HOME menu's span, from its first frame to half a second after its last
// (the music comes back with a fade), is left out.
double SilentSeconds(const Wav& wav, uint64_t fromFrame, uint64_t toFrame) {
    constexpr size_t kWindow = AX_SAMPLE_RATE / 100;
    size_t from = size_t(fromFrame) * AX_FRAME_SAMPLES, to = size_t(toFrame) * AX_FRAME_SAMPLES;
    to = std::min(to, wav.samples.size() / 2);
    const size_t menuFrom = size_t(g_run.menuFirstFrame) * AX_FRAME_SAMPLES;
    const size_t menuTo = size_t(g_run.menuLastFrame) * AX_FRAME_SAMPLES + AX_SAMPLE_RATE / 2;
    size_t silent = 0;
    for (size_t at = from; at + kWindow <= to; at += kWindow) {
        if (g_run.menuFrames > 0 && at + kWindow > menuFrom && at < menuTo) continue;
        int peak = 0;
        for (size_t i = at * 2; i < (at + kWindow) * 2; ++i) peak = std::max(peak, std::abs(int(wav.samples[i])));
        if (peak < 8) ++silent;
    }
    return double(silent) * 0.01;
}

}  // namespace

int main(int argc, char** argv) {
    int busy = 0;
    bool live = false;
    std::string wavPath = (std::filesystem::temp_directory_path() / "realtime_routine.wav").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sound") live = true;
        else if (a == "--verbose") g_run.verbose = true;
        else if (a.rfind("--wav=", 0) == 0) wavPath = a.substr(6);
        else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos && a.size() < 4) busy = std::atoi(a.c_str());
        else {
            std::fprintf(stderr, "usage: realtime_routine [BUSY] [--sound] [--wav=FILE] [--verbose]\n");
            return 2;
        }
    }
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("realtime_routine_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    SampleDisc::Built built;
    std::string error;
    if (!SampleDisc::Build(SAMPLE_ROUTINE_MANIFEST, (root / "disc").string(), (root / "remote.txt").string(), &built,
                           &error)) {
        std::fprintf(stderr, "realtime_routine: the sample disc was not built: %s\n", error.c_str());
        return 1;
    }
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) {
        std::fprintf(stderr, "realtime_routine: the game logic could not be registered\n");
        return 1;
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < busy; ++i) {
        spinners.emplace_back([&stop] {
            volatile uint64_t x = 1;
            while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1442695040888963407ull;
        });
    }

    const std::string disc = "+disc=" + (root / "disc").string();
    const std::string nand = "+nand=" + (root / "nand").string();
    const std::string input = "+input=" + (root / "remote.txt").string();
    const std::string wav = "+wav=" + wavPath;
    std::vector<const char*> args = {"realtime_routine", disc.c_str(), nand.c_str(), input.c_str(), wav.c_str()};
    if (live) args.push_back("+sound");
    if (g_run.verbose) args.push_back("+verbose");
    APP_tdst_Host host;
    host.pfn_TurnEnd = &OnTurnEnd;
    host.pfn_MenuFrameEnd = &OnMenuFrame;
    OSSetReportHook(&OnReport);
    OSHostSetExitHook(&OnExit);
    g_run.started = Clock::now();
    const int result = APP_Main(int(args.size()), args.data(), host);
    OSSetReportHook(nullptr);
    stop = true;
    for (std::thread& t : spinners) t.join();
    std::filesystem::remove_all(root);
    if (result != 0 || !g_run.powerPressed.load() || g_run.gaveUp) {
        std::fprintf(stderr, "realtime_routine: the program ended with %d before the routine was over\n", result);
        return 1;
    }

    Wav sound;
    if (!ReadWav(wavPath, &sound)) {
        std::fprintf(stderr, "realtime_routine: the sound file %s could not be read\n", wavPath.c_str());
        return 1;
    }
    const double silent = g_run.markers > 0 ? SilentSeconds(sound, g_run.firstMarkerFrame, g_run.routineOverFrame) : -1;
    uint64_t soundNs = 0;
    for (const auto& [tid, ns] : g_run.soundNs) soundNs += ns;
    const double soundSeconds = double(g_run.soundFrames) * kMixFrameSeconds;
    std::fprintf(stderr, "realtime: markers reached %d of %zu; moves:", g_run.markers, built.moves.size());
    for (const std::string& r : g_run.results) std::fprintf(stderr, " [%s]", r.c_str() + 7);
    std::fprintf(stderr, "\nrealtime: HOME menu open for %u frames (%.2f s of sound); output stream underruns %u",
                 g_run.menuFrames, double(g_run.menuLastFrame - g_run.menuFirstFrame) * kMixFrameSeconds,
                 SND_GetStreamUnderrunCount());
    std::fprintf(stderr, "\nrealtime: sound allocations %llu, %llu of them in %llu of %llu mixing passes, up to %llu in one",
                 (unsigned long long)g_run.mix.allAllocations, (unsigned long long)g_run.mix.allocations,
                 (unsigned long long)g_run.mix.passesAllocating, (unsigned long long)g_run.mix.passes,
                 (unsigned long long)g_run.mix.mostInOnePass);
    std::fprintf(stderr, "\nrealtime: recorded remote held back %u times for the game, its frames up to %.1f ms late",
                 g_run.remoteLag.heldBack, double(OSTicksToMicroseconds(g_run.remoteLag.longestLate)) / 1000.0);
    std::fprintf(stderr, "\nrealtime: longest wait of the output stream for the sound lock %.2f ms\n",
                 double(g_run.longestWaitNs) / 1e6);
    std::printf("realtime: busy %d, marker lateness max %d frames, music silent %.2f s, frames late %u of %u, sound "
                "CPU %.1f ms per s\n",
                busy, g_run.lateness, silent, g_run.late, g_run.turns,
                soundSeconds > 0 ? double(soundNs) / 1e6 / soundSeconds : 0.0);
    return 0;
}
