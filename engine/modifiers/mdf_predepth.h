// The pre-depth pass modifier (type 56): while its owner is drawn it is the
// current pre-depth pass; the draw-list manager tags the owner's transparent
// and glow elements with it and, at the first flush of one of them each
// frame, has the owner's geometry drawn once more, untextured, with blending
// mode 64, so that depth is laid before the transparent layers. Main
// thread, inside the world draw and the draw-list flush.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_PreDepthPass = 56;
constexpr uint32_t MDF_C_PreDepthBlending = 64;

class MDF_PreDepthPass : public MDF_Modifier {
public:
    explicit MDF_PreDepthPass(OBJ_tdst_GameObject_* owner);
    ~MDF_PreDepthPass() override;
    MDF_PreDepthPass(const MDF_PreDepthPass&) = delete;
    MDF_PreDepthPass& operator=(const MDF_PreDepthPass&) = delete;

    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // The kind has no record: nothing is read.
    uint32_t Load(char* cursor, uint32_t available) override;

    uint8_t uc_Processed = 0;
    MATH_tdst_Matrix_ st_EyeMatrix{};
};

extern MDF_PreDepthPass* g_CurrentPDP;

MDF_PreDepthPass* GAO_ModifierPreDepthPass_GetCurrent();
// Draws the owner's pre-pass once per frame (the first call after Apply).
void GAO_ModifierPreDepthPass_Process(MDF_PreDepthPass* modifier);
void GAO_ModifierPreDepthPass_ApplyVisu(OBJ_tdst_GameObject_* object);
void GAO_ModifierPreDepthPass_ApplyAnims(OBJ_tdst_GameObject_* object);
void GAO_ModifierPreDepthPass_ApplyBone(OBJ_tdst_GameObject_* bone);

// Registers (or withdraws) the kind and fills (or clears) the draw-list
// manager's two entries.
void MDF_PreDepthPass_Register(bool remove);
