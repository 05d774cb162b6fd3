// The morphing modifier (type 2): blend-shape targets added to the owner's
// mesh positions into a stream of its own just before the mesh is drawn,
// organised in channels whose progress the animation's morph keys set (or
// an automatic sweep). Main thread: Apply and Unapply bracket one draw of
// the owner; the event tracks write channels between frames.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/modifiers/mdf_transform.h"
#include "engine/world/object/mdf.h"
#include "render/model/geo_buffers.h"

struct OBJ_tdst_GameObject_;

constexpr int32_t MDF_C_Modifier_Morphing = 2;
// A channel's list always has room for the pairs the morph keys write.
constexpr int32_t MDF_C_MorphChannelMinList = 4;

// One target: the vertex indexes it moves and their offsets (owned).
struct MDF_tdst_MorphTarget_ {
    int32_t l_NbPoints;
    uint32_t* pul_Indices;
    MATH_tdst_Vector_* pst_Offsets;
};

// One channel: a list of target indexes, a weight and a progress.
struct MDF_tdst_MorphChannel_ {
    int32_t l_NbTargets;
    int32_t* pl_Targets;
    float f_Weight;
    float f_Progress;
};

class MDF_Morphing : public MDF_Modifier {
public:
    explicit MDF_Morphing(OBJ_tdst_GameObject_* owner = nullptr, const MDF_Morphing* from = nullptr);
    ~MDF_Morphing() override;
    MDF_Morphing(const MDF_Morphing&) = delete;
    MDF_Morphing& operator=(const MDF_Morphing&) = delete;

    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Version, kept word, point count [v >= 4: dropped positions], target
    // and channel counts, sweep [v >= 2] and automatic play [v >= 3], then
    // the targets and the channels (mdf_morph.cpp). A target moving a
    // vertex at or past the point count is refused.
    uint32_t Load(char* cursor, uint32_t available) override;

    // The sweep's step (step 1 of Apply): moves the accumulator by dt and
    // sets every channel's progress.
    void Sweep(float dt);

    // The object's first morphing modifier, or null.
    static MDF_Morphing* Get(OBJ_tdst_GameObject_* object);

    uint32_t ul_Version = 0;
    uint32_t ul_Kept = 0;
    int32_t l_NbTargets = 0;
    MDF_tdst_MorphTarget_* pst_Targets = nullptr;    // owned
    int32_t l_NbChannels = 0;
    MDF_tdst_MorphChannel_* pst_Channels = nullptr;  // owned
    uint32_t ul_NbPoints = 0;
    float f_SweepPeriod = 0.0f;
    float f_SweepSoftness = 0.0f;
    float f_AutoDurationMin = 0.0f, f_AutoDurationMax = 0.0f;
    float f_AutoNoiseRate = 0.0f, f_AutoNoiseScale = 0.0f;
    float f_TimeAccumulator = 0.0f;
    float f_CurrentAutoDuration = 0.0f;
    GEO_VertexBuffer o_Morphed;
};

void MDF_Morphing_Register(bool remove);
