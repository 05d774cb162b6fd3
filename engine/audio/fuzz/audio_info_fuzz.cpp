// Fuzzes the audio information file on the road the program takes with it:
// an input is the file, put on a disc as sound/bin/AudioInfo.bin, read by
// the loading manager through the sound engine's file layer when it starts,
// then used as the worlds use it: through the world's hooks, the package of
// every key the file lists (the first 16) and of the two keys whose
// packages the disc holds is asked for, then each is unloaded by its name.
// A package loads exactly when its key is listed and its files exist; a file
// that keeps its count lists exactly its distinct keys; every package and
// sound object is gone after each input. Seeds are made by the audio
// information writer into AUDIO_FUZZ_SEED_DIR when it is set.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/audio/audio_loading.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_vusk.h"
#include "engine/base/cs.h"
#include "engine/world/wor.h"
#include "platform/ax/ax.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_repository.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_output.h"
#include "tools/audioinfo/audioinfo_writer.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

namespace fs = std::filesystem;
namespace W = SndPackageWriter;

// Keys whose packages the disc holds, with the one silence each holds.
struct OnDisc {
    uint32_t key;
    uint32_t sound;
};
constexpr OnDisc kOnDisc[] = {{0x3D000C40u, 0x200000C6u}, {0x3D000C41u, 0x200000C7u}};
// The file's own keys asked for; past that the same road only repeats.
constexpr size_t kAskedKeys = 16;
// The loading manager refuses a larger file whole.
constexpr size_t kLargestRead = 1u << 20;

std::string g_disc;

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = fs::path(g_disc) / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("AUDIO_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using AudioInfoWriter::Write;
    (void)fuzzseeds::Write(folder, "empty", Write({}));
    (void)fuzzseeds::Write(folder, "one", Write({kOnDisc[0].key}));
    (void)fuzzseeds::Write(folder, "both", Write({kOnDisc[1].key, 0x3D0000FFu, kOnDisc[0].key}));
    (void)fuzzseeds::Write(folder, "repeats", Write({7, 7, 0xFFFFFFFFu, kOnDisc[1].key, kOnDisc[1].key, 1}));
    AudioInfoWriter::Bytes cut = Write({kOnDisc[0].key, 2, kOnDisc[1].key});
    cut.resize(cut.size() - 6);
    (void)fuzzseeds::Write(folder, "cut", cut);
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The engine's threads and alarms end before the process's statics go.
void StopEngine() {
    AUDIO_DisconnectServices();
    (void)CVuskInterface::UnloadAllPackages();
    CVuskInterface::ms_bSoundInitialized = false;
    SND_fn_vDesInitSound();
    CriticalSections::Shutdown();
    SND_PackageManager::DestroyInstance();
    SND_fn_vDesInitStreamAsyncSnd();
    DesInitSndDataImpl();
    std::error_code ignored;
    fs::remove_all(g_disc, ignored);
}

bool IsLoaded(uint32_t sound) { return Vusk::Private::ObjManager()->get(sound).IsLoaded(); }

bool InPackageList(uint32_t key) {
    for (const CVuskInterface::PackageInfo& info : CVuskInterface::ms_PackageList) {
        if (info.ulKey == key) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/audioinfo_fuzzXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    g_disc = made;
    for (const OnDisc& disc : kOnDisc) {
        char name[16];
        std::snprintf(name, sizeof name, "0x%08x", disc.key);
        W::PackageFile file;
        file.objects.emplace_back(disc.sound, W::SilenceImage(disc.sound, 1.0f));
        WriteFile(std::string(name) + ".pk", W::BuildPackageFile(file));
        WriteFile(std::string(name) + ".lpk", W::BuildPackageFile({}));
    }
    WriteFile(AUDIO_C_AudioInfoFile, {});

    if (!sndtest::StartSoundFilesOnDisc(g_disc.c_str())) std::abort();
    CriticalSections::Initialize();
    // The mix is not listened to: no output thread, the clock driven here.
    SND_g_OutputHostConfig.bStartThread = false;
    if (!AXHostSetConfig({.clock = AXHostClock::Synchronous})) std::abort();
    const _SND_tdstInitStruct init{0, 0, 1};
    if (SND_fn_eInitSound(&init) != 1) std::abort();
    CVuskInterface::ms_bSoundInitialized = true;
    AUDIO_ConnectServices();
    if (WOR_g_Services.CLoadingManager_LoadPackage == nullptr || WOR_g_Services.CLoadingManager_UnloadPackage == nullptr)
        std::abort();
    std::atexit(&StopEngine);
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteFile(AUDIO_C_AudioInfoFile, std::vector<uint8_t>(data, data + size));
    if (!DVDHostSetRoot(g_disc.c_str())) std::abort();

    // What the file lists, read here on its own terms.
    std::set<uint32_t> listed;
    std::vector<uint32_t> asked;
    if (size >= 4 && size <= kLargestRead) {
        const uint64_t count = Le32(data);
        for (uint64_t i = 0; i < count && 4 + 4 * (i + 1) <= size; ++i) {
            const uint32_t key = Le32(data + 4 + 4 * i);
            if (listed.insert(key).second && asked.size() < kAskedKeys) asked.push_back(key);
        }
    }
    for (const OnDisc& disc : kOnDisc) asked.push_back(disc.key);

    CLoadingManager::CreateInstance();
    CLoadingManager& loading = *CLoadingManager::ms_pInstance;
    loading.Initialize();
    if (loading.KeyCount() != listed.size()) std::abort();
    for (const uint32_t key : listed) {
        if (!loading.IsListed(key)) std::abort();
    }

    for (const uint32_t key : asked) WOR_g_Services.CLoadingManager_LoadPackage(key, 0);
    for (const OnDisc& disc : kOnDisc) {
        const bool wanted = listed.count(disc.key) != 0;
        if (IsLoaded(disc.sound) != wanted || InPackageList(disc.key) != wanted) std::abort();
    }
    // Only a package that was read is listed as loaded.
    for (const CVuskInterface::PackageInfo& info : CVuskInterface::ms_PackageList) {
        bool onDisc = false;
        for (const OnDisc& disc : kOnDisc) onDisc = onDisc || disc.key == info.ulKey;
        if (!onDisc || listed.count(info.ulKey) == 0) std::abort();
    }

    for (const uint32_t key : asked) {
        char name[16];
        std::snprintf(name, sizeof name, "0x%08x", key);
        WOR_g_Services.CLoadingManager_UnloadPackage(name);
    }
    // The world's unload by name reaches every package its load made.
    if (!CVuskInterface::ms_PackageList.empty()) std::abort();
    for (const OnDisc& disc : kOnDisc) {
        if (IsLoaded(disc.sound)) std::abort();
    }
    CLoadingManager::DeleteInstance();
    if (Vusk::Private::ObjManager()->size() != 0) std::abort();
    return 0;
}
