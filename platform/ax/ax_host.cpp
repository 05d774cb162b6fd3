// The audio interface, the mixer's start and end, and where mixed frames go
// on the host: a WAV file of the whole run, the PC's speakers through SDL2
// audio (a queue the mixing thread fills), and a capture for tests. Frames
// come from a host thread paced by OSGetTime, or, in the synchronous mode,
// only from AXHostMixFrames on the caller's thread.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/os_sdl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/ax/ax_local.h"
#include "platform/os/os.h"
#include "platform/os/os_file.h"
#include "platform/os/os_host_thread.h"
#include "platform/sc/sc.h"

using ax_local::g_mixer;

namespace {

std::atomic<bool> g_dma{false};
std::atomic<AIDCallback> g_dmaCallback{nullptr};
uint16_t g_masterBeforeInit = 0x8000;

// Host output. g_config is set before AXInit; the sinks belong to the thread
// that mixes (under the interrupt lock).
AXHostConfig g_config;
FILE* g_wav = nullptr;
// The sound file opened when the output was chosen, until the mixer starts.
FILE* g_wavChosen = nullptr;
uint32_t g_wavDataBytes = 0;
// A write of the file fell short (a full disk, a size limit: said once, the
// file given up), or its name no longer reaches it at the end (said):
// AXHostSoundFileFailed tells the program.
std::atomic<bool> g_wavFailed{false};
SDL_AudioDeviceID g_sdlDevice = 0;
std::vector<int16_t> g_capture;

std::thread g_thread;
std::atomic<bool> g_threadStop{false};

constexpr uint32_t kFrameBytes = AX_FRAME_SAMPLES * 2 * sizeof(int16_t);

// Runs body under the interrupt lock and returns what it returns.
template <typename F>
auto Locked(F body) {
    BOOL level = OSDisableInterrupts();
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        OSRestoreInterrupts(level);
    } else {
        auto result = body();
        OSRestoreInterrupts(level);
        return result;
    }
}

void PutLE(uint8_t* p, uint32_t v, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void CloseFile(FILE* file) {
    OSHostReleaseOutputFile(fileno(file));
    (void)std::fclose(file);
}

constexpr uint32_t kHeaderBytes = 44;
// The most sound a header counts: its RIFF size (36 more) is 32 bits.
constexpr uint32_t kMostDataBytes = 0xFFFFFFFFu - 36;

// The header of a 32 kHz stereo 16-bit PCM WAV file of `dataBytes` of sound.
void MakeWavHeader(uint8_t (&h)[kHeaderBytes], uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    PutLE(h + 4, 36 + dataBytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLE(h + 16, 16, 4);
    PutLE(h + 20, 1, 2);  // PCM
    PutLE(h + 22, 2, 2);
    PutLE(h + 24, AX_SAMPLE_RATE, 4);
    PutLE(h + 28, AX_SAMPLE_RATE * 4, 4);
    PutLE(h + 32, 4, 2);
    PutLE(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    PutLE(h + 40, dataBytes, 4);
}

// False when the header could not be written.
[[nodiscard]] bool WriteWavHeader(FILE* f, uint32_t dataBytes) {
    uint8_t h[kHeaderBytes];
    MakeWavHeader(h, dataBytes);
    return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof(h), f) == sizeof(h) &&
           std::fseek(f, 0, SEEK_END) == 0;
}

// Says so when the sound file's name no longer reaches the file written.
// False then.
bool StillAtItsName(int fd) {
    if (OSHostNamesOutputFile(g_config.wavPath.c_str(), fd)) return true;
    OSReport("AX: %s no longer names the sound file the run wrote (%s): the sound is not there\n",
             OSHostQuoted(g_config.wavPath).c_str(), OS_HOST_NAME_LOST);
    return false;
}

// Gives the file up after a failed write, and keeps what reached it as a
// WAV of its own: the whole sample frames there, which its header counts,
// the file cut back to them (a write into what the file already holds needs
// no room, and a size limit allows it). Whatever stdio still held, its
// close flushes or loses: the file's own size then says what was written.
// One line.
void WavWriteFailed() {
    const int fd = fcntl(fileno(g_wav), F_DUPFD_CLOEXEC, 0);
    CloseFile(g_wav);
    g_wav = nullptr;
    g_wavFailed = true;
    const std::string quoted = OSHostQuoted(g_config.wavPath);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        OSReport("AX: the sound file %s could not be written whole (a full disk?); it may not play\n", quoted.c_str());
    } else if (st.st_size < off_t{kHeaderBytes}) {
        const bool emptied = ftruncate(fd, 0) == 0;
        OSReport("AX: the sound file %s could not be written (a full disk?); %s\n", quoted.c_str(),
                 emptied ? "it is left empty" : "it holds no sound");
    } else {
        const uint32_t kept =
            static_cast<uint32_t>(std::min<off_t>(st.st_size - kHeaderBytes, kMostDataBytes)) & ~uint32_t{3};
        uint8_t h[kHeaderBytes];
        MakeWavHeader(h, kept);
        const bool headed = pwrite(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
        if (headed && ftruncate(fd, off_t{kHeaderBytes} + kept) == 0) {
            OSReport("AX: the sound file %s could not be written whole (a full disk?); %u bytes of sound kept, the "
                     "rest is lost\n",
                     quoted.c_str(), kept);
        } else {
            OSReport("AX: the sound file %s could not be written whole (a full disk?), nor its header finished; it "
                     "may not play\n",
                     quoted.c_str());
        }
    }
    if (fd >= 0) {
        (void)StillAtItsName(fd);
        close(fd);
    }
}

// Opens the sound file as an output of its own (os_file.h); null with the
// reason said in one line.
FILE* CreateWav(const char* says) {
    int fd = -1;
    std::string why;
    FILE* file = nullptr;
    if (OSHostOpenOutputFile(g_config.wavPath.c_str(), "+wav=", &fd, &why)) {
        file = fdopen(fd, "wb");
        if (file == nullptr) {
            why = std::strerror(errno);
            OSHostReleaseOutputFile(fd);
            close(fd);
        }
    }
    if (file == nullptr) {
        OSReport("AX: cannot create the sound file %s (%s); %s\n", OSHostQuoted(g_config.wavPath).c_str(), why.c_str(),
                 says);
    }
    return file;
}

bool OpenWav() {
    if (g_config.wavPath.empty()) return true;
    // The file checked when the output was chosen is the one written: a
    // second open by name could meet another file put at the name since.
    g_wav = g_wavChosen;
    g_wavChosen = nullptr;
    if (g_wav == nullptr) g_wav = CreateWav("mixing goes on without it");
    if (g_wav == nullptr) return false;
    g_wavDataBytes = 0;
    g_wavFailed = false;
    if (!WriteWavHeader(g_wav, 0)) WavWriteFailed();
    return true;
}

void CloseWav() {
    if (g_wav == nullptr) return;
    // The close flushes what stdio still holds: it can fail too.
    if (!WriteWavHeader(g_wav, g_wavDataBytes) || std::fflush(g_wav) != 0) {
        WavWriteFailed();
        return;
    }
    if (!StillAtItsName(fileno(g_wav))) g_wavFailed = true;
    OSHostReleaseOutputFile(fileno(g_wav));
    if (std::fclose(g_wav) != 0) {
        g_wav = nullptr;
        OSReport("AX: the sound file %s could not be finished (a full disk?); the sound is incomplete\n",
                 OSHostQuoted(g_config.wavPath).c_str());
        g_wavFailed = true;
        return;
    }
    g_wav = nullptr;
}

void OpenLive() {
    if (!g_config.live) return;
    if (OSHostSdlStart(SDL_INIT_AUDIO) != 0) {
        OSReport("AX: no sound device (%s); the run goes on without live sound\n", SDL_GetError());
        return;
    }
    SDL_AudioSpec want{};
    want.freq = AX_SAMPLE_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    g_sdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (g_sdlDevice == 0) {
        OSReport("AX: cannot open the sound device (%s); the run goes on without live sound\n", SDL_GetError());
        OSHostSdlStop(SDL_INIT_AUDIO);
        return;
    }
    SDL_PauseAudioDevice(g_sdlDevice, 0);
}

void CloseLive() {
    if (g_sdlDevice == 0) return;
    SDL_CloseAudioDevice(g_sdlDevice);
    OSHostSdlStop(SDL_INIT_AUDIO);
    g_sdlDevice = 0;
}

// One frame, as the audio interrupt: mixed under the interrupt lock, then
// handed to the sinks.
void RunFrame() {
    int16_t out[AX_FRAME_SAMPLES * 2];
    BOOL level = OSDisableInterrupts();
    if (!g_mixer.init) {
        OSRestoreInterrupts(level);
        return;
    }
    ax_local::MixFrame(out);
    AIDCallback dma = g_dmaCallback.load();
    if (dma != nullptr) dma();
    if (g_wav != nullptr) {
        const size_t put = std::fwrite(out, 1, kFrameBytes, g_wav);
        g_wavDataBytes += static_cast<uint32_t>(put);
        // Keep the header's sizes right about once a second, so a run that
        // stops without AXQuit still leaves a playable file.
        if (put != kFrameBytes || (g_mixer.frames % 333 == 0 && !WriteWavHeader(g_wav, g_wavDataBytes))) {
            WavWriteFailed();
        }
    }
    // At most a quarter of a second waits in the device's queue; a mixer
    // that runs ahead of the speakers drops frames instead of piling up.
    if (g_sdlDevice != 0 && SDL_GetQueuedAudioSize(g_sdlDevice) < AX_SAMPLE_RATE) {
        SDL_QueueAudio(g_sdlDevice, out, kFrameBytes);
    }
    if (g_config.capture) g_capture.insert(g_capture.end(), out, out + AX_FRAME_SAMPLES * 2);
    OSRestoreInterrupts(level);
}

// Sleeps on the clock until the next frame is due. A late wake mixes the
// frames it missed at once, so that the sound keeps the clock's time (the
// game's, the remotes'); only after a stall of over a second (a debugger, a
// virtual clock moved by seconds) does the mixer start afresh.
void ThreadBody(OSTime start) {
    OSHostNameThread("ax-mix");
    const OSTime frameTicks = OSMicrosecondsToTicks(1000000ll * AX_FRAME_SAMPLES / AX_SAMPLE_RATE);
    const OSTime giveUp = OSSecondsToTicks(1);
    OSTime next = start + frameTicks;
    while (OSHostWaitUntil(next, g_threadStop)) {
        const OSTime now = OSGetTime();
        if (now - next > giveUp) next = now;
        RunFrame();
        next += frameTicks;
    }
}

}  // namespace

namespace ax_local {

void HostStart() {
    OpenWav();
    OpenLive();
    if (g_config.clock == AXHostClock::Thread) {
        g_threadStop = false;
        g_thread = std::thread(ThreadBody, OSGetTime());
    }
}

void HostStop() {
    if (g_thread.joinable()) {
        g_threadStop = true;
        OSHostWakeTimeWaiters();
        g_thread.join();
    }
    CloseLive();
    CloseWav();
}

}  // namespace ax_local

// --- the audio interface ----------------------------------------------------

void AIInit(uint8_t*) {}
void AIReset() { g_dma = false; }
void AIStartDMA() { g_dma = true; }
void AIStopDMA() { g_dma = false; }
AIDCallback AIRegisterDMACallback(AIDCallback callback) { return g_dmaCallback.exchange(callback); }
bool AIHostIsDMARunning() { return g_dma; }

// --- the mixer's start, end and globals --------------------------------------

void AXInit() {
    BOOL level = OSDisableInterrupts();
    bool already = g_mixer.init;
    if (!already) {
        uint16_t master = g_masterBeforeInit;
        std::memset(&g_mixer, 0, sizeof(g_mixer));
        for (uint32_t i = 0; i < AX_MAX_VOICES; ++i) ax_local::ResetVoice(&g_mixer.voices[i], i);
        for (ax_local::AuxSlot& aux : g_mixer.aux) aux.returnVolume = 0x8000;
        g_mixer.masterVolume = master;
        g_mixer.mode = AX_MODE_STEREO;
        g_mixer.mono = SCGetSoundMode() == SC_SOUND_MODE_MONO;
        g_mixer.init = true;
    }
    OSRestoreInterrupts(level);
    if (!already) {
        g_capture.clear();
        ax_local::HostStart();
        g_dma = true;
    }
}

void AXQuit() {
    assert(!OSInterruptsDisabledByMe() && "AXQuit waits for the mixing thread: call it with interrupts enabled");
    BOOL level = OSDisableInterrupts();
    bool was = g_mixer.init;
    OSRestoreInterrupts(level);
    if (!was) return;
    ax_local::HostStop();
    level = OSDisableInterrupts();
    g_masterBeforeInit = g_mixer.masterVolume;
    g_mixer.init = false;
    g_mixer.frameCallback = nullptr;
    for (ax_local::AuxSlot& aux : g_mixer.aux) aux = {};
    OSRestoreInterrupts(level);
}

bool AXIsInit() {
    return Locked([] { return g_mixer.init; });
}

void AXSetMode(uint32_t mode) {
    Locked([mode] { g_mixer.mode = mode; });
}

uint32_t AXGetMode() {
    return Locked([] { return g_mixer.mode; });
}

void AXSetMasterVolume(uint16_t volume) {
    BOOL level = OSDisableInterrupts();
    if (g_mixer.init) g_mixer.masterVolume = volume;
    else g_masterBeforeInit = volume;
    OSRestoreInterrupts(level);
}

uint16_t AXGetMasterVolume() {
    return Locked([] { return g_mixer.init ? g_mixer.masterVolume : g_masterBeforeInit; });
}

AXUserCallback AXRegisterCallback(AXUserCallback callback) {
    BOOL level = OSDisableInterrupts();
    AXUserCallback old = g_mixer.frameCallback;
    g_mixer.frameCallback = callback;
    OSRestoreInterrupts(level);
    return old;
}

static void SetAux(uint32_t slot, AXAuxCallback callback, void* context) {
    Locked([=] {
        g_mixer.aux[slot].callback = callback;
        g_mixer.aux[slot].context = context;
    });
}

static void SetAuxReturn(uint32_t slot, uint16_t volume) {
    Locked([=] { g_mixer.aux[slot].returnVolume = volume; });
}

void AXRegisterAuxACallback(AXAuxCallback callback, void* context) { SetAux(0, callback, context); }
void AXRegisterAuxBCallback(AXAuxCallback callback, void* context) { SetAux(1, callback, context); }
void AXRegisterAuxCCallback(AXAuxCallback callback, void* context) { SetAux(2, callback, context); }
void AXSetAuxAReturnVolume(uint16_t volume) { SetAuxReturn(0, volume); }
void AXSetAuxBReturnVolume(uint16_t volume) { SetAuxReturn(1, volume); }
void AXSetAuxCReturnVolume(uint16_t volume) { SetAuxReturn(2, volume); }

void AXGetAuxACallback(AXAuxCallback* callback, void** context) {
    BOOL level = OSDisableInterrupts();
    *callback = g_mixer.aux[0].callback;
    *context = g_mixer.aux[0].context;
    OSRestoreInterrupts(level);
}

// --- host control -------------------------------------------------------------

uint32_t AXHostPhysical(const void* p) {
    auto address = reinterpret_cast<uintptr_t>(p);
    assert(address < (uintptr_t{1} << 31) && "audio memory must lie in the arenas (below 2 GiB)");
    return static_cast<uint32_t>(address);
}

void* AXHostPointer(uint32_t physical) { return reinterpret_cast<void*>(uintptr_t{physical}); }

bool AXHostSetConfig(const AXHostConfig& config) {
    assert(!AXIsInit() && "AXHostSetConfig: choose the output before AXInit");
    g_config = config;
    if (g_wavChosen != nullptr) CloseFile(g_wavChosen);
    g_wavChosen = nullptr;
    if (config.wavPath.empty()) return true;
    FILE* chosen = CreateWav("the run goes on without it");
    if (chosen == nullptr) {
        g_config.wavPath.clear();
        return false;
    }
    // A sound file without sound, not an empty file, for a run that ends
    // before its mixer starts; a write that fails here fails again, and is
    // said, when the mixer starts.
    (void)WriteWavHeader(chosen, 0);
    (void)std::fflush(chosen);
    g_wavChosen = chosen;
    g_wavFailed = false;
    return true;
}

const AXHostConfig& AXHostGetConfig() { return g_config; }

bool AXHostSoundFileFailed() { return g_wavFailed.load(); }

void AXHostMixFrames(uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) RunFrame();
}

std::vector<int16_t> AXHostTakeOutput() {
    BOOL level = OSDisableInterrupts();
    std::vector<int16_t> out;
    out.swap(g_capture);
    OSRestoreInterrupts(level);
    return out;
}

uint64_t AXHostGetFrameCount() {
    return Locked([] { return g_mixer.frames; });
}
