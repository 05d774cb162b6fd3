// The program's memory start under the sound memory, for the sound tests,
// fuzz targets and benchmarks: fresh arenas, the engine's memory hook, the
// MEM2 allocator the engine lends the sound memory, the foundation library,
// then the sound memory. Main thread; OSInit has run.
#pragma once

#include "engine/base/mem.h"
#include "foundation/vorn_engine.h"
#include "platform/os/os.h"
#include "sound/base/snd_memory.h"

namespace sndtest {

inline void StartSoundMemory() {
    OSResetArenas();
    RegisterMemoryHook();
    AllocMEM2AllocatorInMEM2();
    Vorn::StartEngine();
    SND_g_EngineHooks.GetMEM2Allocator = &GetMEM2Allocator;
    VuskExt::Memory::Init();
}

}  // namespace sndtest
