// The occlusion and obstruction record the game fills for a sounding object
// and the effect chains read: the number of occlusion groups in use, the
// groups themselves (read by the effect chains only) and the obstruction.
#pragma once

#include <cstdint>

struct SND_tdstOccObstParam {
    uint32_t ulNbOcclusionGroups;
    uint32_t aulOcclusionGroups[24];
    float fObstruction;
};
static_assert(sizeof(SND_tdstOccObstParam) == 26 * 4, "26 words");
