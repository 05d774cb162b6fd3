// The morphing modifier and the leg link as the event tracks call them. Not
// built yet: an object has no morphing modifier. The leg link is
// mdf_transform.h's.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/modifiers/mdf_transform.h"

struct OBJ_tdst_GameObject_;

// One channel: a list of target indexes, a weight and a progress.
struct MDF_tdst_MorphChannel_ {
    int32_t l_NbTargets;
    int32_t* pl_Targets;
    float f_Weight;
    float f_Progress;
};

class MDF_Morphing {
public:
    int32_t l_NbTargets = 0;
    int32_t l_NbChannels = 0;
    MDF_tdst_MorphChannel_* pst_Channels = nullptr;

    // The object's morphing modifier, or null.
    static MDF_Morphing* Get(OBJ_tdst_GameObject_* object);
};
