// The program's memory start under the sound memory, for the sound tests,
// fuzz targets and benchmarks: fresh arenas, the engine's memory hook, the
// MEM2 allocator the engine lends the sound memory, the foundation library,
// then the sound memory. Main thread; OSInit has run.
#pragma once

#include "engine/base/mem.h"
#include "foundation/vorn_engine.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_stream.h"

namespace sndtest {

inline void StartSoundMemory() {
    OSResetArenas();
    RegisterMemoryHook();
    AllocMEM2AllocatorInMEM2();
    Vorn::StartEngine();
    SND_g_EngineHooks.GetMEM2Allocator = &GetMEM2Allocator;
    VuskExt::Memory::Init();
}

// For the fuzz targets that read packages from a disc folder: the sound
// memory, the file layer's device and data folders, and the streams; the
// clock advances by itself so that the package reader's polls never wait
// for the wall clock. Starts the OS layer itself; false when the folder
// cannot be the disc or the streams cannot start.
inline bool StartSoundFilesOnDisc(const char* discRoot) {
    OSInit();
    OSSetClockMode(OSClockMode::AutoAdvance);
    if (!DVDHostSetRoot(discRoot)) return false;
    StartSoundMemory();
    SetVuskPluginDevicePrefix("game:");
    InitSndDataImpl();
    return SND_fn_bInitStreamAsyncSnd(4, 1.0f);
}

}  // namespace sndtest
