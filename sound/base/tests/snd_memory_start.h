// The program's memory start that the sound base's tests and fuzz targets
// run on: the arenas, the memory hook, the MEM2 allocator the engine lends
// the sound memory, the foundation library, then the sound memory. Without
// the test framework, so that fuzz targets share it.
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
