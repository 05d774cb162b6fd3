// The table of the sound engine's command classes' static pools: one per
// class, prepared at program start and given their rings by the collector
// when the engine starts (sound/commands/snd_static_pool.h). Each command
// class of this interface takes its name and count from here.
#pragma once

#include <cstdint>

#include "sound/commands/snd_static_pool.h"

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

}  // namespace Vusk::Private
