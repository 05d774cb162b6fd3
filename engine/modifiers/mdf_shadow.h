// The shadow modifier (type 6): a texture projector object above its owner,
// looking down, sized to the owner's volume and paling with the camera's
// distance; it throws a fixed texture, or a 256 x 256 picture of the owner
// that it draws itself. Every shadow modifier sits on one list that the
// display device updates at the start of each frame. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

struct MAT_tdst_MultiTexture_;

constexpr int32_t MDF_C_Modifier_Shadow = 6;

// Option flags of the record.
constexpr uint32_t MDF_C_Shadow_EveryOtherFrame = 0x1;
constexpr uint32_t MDF_C_Shadow_FollowRootBone = 0x2;
constexpr uint32_t MDF_C_Shadow_KeepWhileHidden = 0x4;

// Status bits the modifier gives its projector.
constexpr uint32_t MDF_C_Shadow_ProjectorTooFar = 0x00200000;

constexpr uint32_t MDF_C_ShadowTextureSide = 256;

class MDF_Shadow : public MDF_Modifier {
public:
    MDF_Shadow(OBJ_tdst_GameObject_* owner, const MDF_Shadow* from);
    ~MDF_Shadow() override;
    MDF_Shadow(const MDF_Shadow&) = delete;
    MDF_Shadow& operator=(const MDF_Shadow&) = delete;

    // Record, after a version word whose top bit is ignored:
    //   v >= 4:  flags, texture key, unused u32, colour, offset (3 x f32),
    //            far f32, near f32                             (40 bytes)
    //   v < 4:   flags, texture key, f32, f32, u32, f32, colour, f32,
    //            offset (3 x f32), f32, u32, one byte, 6 x f32, and with
    //            v = 3 one more f32; only flags, key, colour and offset are
    //            kept, the distances stay at their defaults.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;
    // The texture scan reaches shadows through their owners' modifier
    // lists: a fixed texture is marked used there.
    void GetUsedTextures(char* used) override;

    // One frame's placement of the projector (and drawing of the picture).
    void Update();
    bool HasFixedTexture() const { return i_TextureIndex >= 0; }

    uint32_t ul_ShadowFlags = 0;
    uint32_t ul_TextureKey = 0xFFFFFFFFu;
    int32_t i_TextureIndex = -1;
    MDF_Shadow* pst_NextShadow = nullptr;
    int32_t i_Toggle = 1;
    uint32_t ul_Colour = 0x80808080u;
    MATH_tdst_Vector_ st_Offset{};
    float f_Far = 25.0f;
    float f_Near = 15.0f;
    float f_Fade = 0.0f;
    OBJ_tdst_GameObject_* pst_Projector = nullptr;
    MAT_tdst_MultiTexture_* pst_Material = nullptr;
    void* p_ShadowTexture = nullptr;
    MATH_tdst_Vector_ st_Centre{};
    int32_t i_UpdateCount = 0;
    float f_HeightOffset = 0.0f;

    // Set while the owner is drawn into the shadow picture.
    static int b_IsRendering;

private:
    void CreateMaterial();
    void CreateProjector();
    void RefreshShadow();
    void SetTexture(uint32_t key);
};

// The projector's base sight: straight down, 8 units.
extern const MATH_tdst_Vector_ MDF_gst_ShadowLookAt;
// The flat material the owner is drawn with into its shadow picture.
extern MAT_tdst_MultiTexture_ SDW_gst_ShadowMaterial;

// Updates every shadow modifier (the display device's start of frame).
void GAO_ModifierShadow_Apply_All();
// used[index] = 1 for the texture of every shadow with a fixed texture.
void GAO_ModifierShadow_DetectUsedTextures(char* used);
void GAO_ModifierShadow_RemoveFromSDWList(MDF_Modifier* modifier);
MDF_Shadow* MDF_pst_FirstShadow();

void MDF_Shadow_Register(bool remove);
