// The static pools of the sound engine's command classes: one per class,
// prepared at program start for the asynchronous mode and created and
// destroyed with the engine. In the synchronous mode that the game selects
// commands live on the caller's stack and the pools stay empty.
#pragma once

#include <cstdint>

namespace Vusk::Private {

// One pool of the table: its name (the class name and "_POOLS") and how many
// commands it is prepared for.
struct StaticPoolInfo {
    const char* name;
    uint32_t count;
};
constexpr uint32_t kStaticPoolCount = 44;
// In the order the pools are constructed at program start.
extern const StaticPoolInfo g_astStaticPools[kStaticPoolCount];
// Every pool is constructed with this limit and growth factor.
constexpr uint32_t kStaticPoolLimit = 0xFFFFFFFFu;
constexpr float kStaticPoolGrowth = 0.33f;

// The collector of every registered pool: not built yet. Creating and
// destroying do nothing; the command classes' storage comes from the sound
// memory (see CommandStorage).
class StaticPoolCollector {
public:
    static StaticPoolCollector& Instance();
    void CreateAllStaticPools() {}
    void DestroyAllStaticPools() {}
};

// A command class's Allocate and Free until its pool is built (not built
// yet): sound memory, null when there is no room.
void* AllocateCommandStorage(uint32_t size);
void FreeCommandStorage(void* command);

}  // namespace Vusk::Private
