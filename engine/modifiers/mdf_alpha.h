// The see-through modifiers, both drawn with the owner: the alpha fade
// (type 52) writes a scaled alpha into a private copy of the owner's
// material as the camera comes near (or goes far); the alpha occluder
// (type 53) sends the owner to the transparent pass with a copy of its
// material while it stands between the camera and the main actors. A
// global switch turns every occluder on or off, and a manager keeps the
// registered occluders. Main thread; the manager's table changes inside its
// critical section.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/base/math/tab.h"
#include "engine/world/object/mdf.h"

struct GEO_tdst_Object_;

constexpr int32_t MDF_C_Modifier_AlphaOccluder = 53;

// The owner's status bit that sends its mesh to the transparent pass.
constexpr uint32_t MDF_C_Alpha_TransparentStatus = 0x10;
// The occluder's flag: registered in the manager, it tests nothing itself.
constexpr uint32_t MDF_C_AlphaOccluder_Registered = 0x1;

class MDF_AlphaFade : public MDF_Modifier {
public:
    MDF_AlphaFade(OBJ_tdst_GameObject_* owner, const MDF_AlphaFade* from);
    ~MDF_AlphaFade() override;
    MDF_AlphaFade(const MDF_AlphaFade&) = delete;
    MDF_AlphaFade& operator=(const MDF_AlphaFade&) = delete;

    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Version (not read), first distance, second distance, far mode, keep
    // material: five 32-bit words.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    // The factor for a camera at distance d (1: fully visible).
    float FactorAt(float d, bool* fading) const;

    float f_Factor = 0.0f;
    float f_FirstDistance = 0.0f;
    float f_SecondDistance = 0.0f;
    uint32_t ul_FarMode = 0;
    uint32_t ul_KeepMaterial = 1;
    GRO_tdst_Struct_* pst_BaseMaterial = nullptr;
    GRO_tdst_Struct_* pst_FadeMaterial = nullptr;
};

class MDF_AlphaOccluder : public MDF_Modifier {
public:
    MDF_AlphaOccluder(OBJ_tdst_GameObject_* owner, const MDF_AlphaOccluder* from);
    ~MDF_AlphaOccluder() override;
    MDF_AlphaOccluder(const MDF_AlphaOccluder&) = delete;
    MDF_AlphaOccluder& operator=(const MDF_AlphaOccluder&) = delete;

    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Version v; flags (v >= 2, older records are registered occluders);
    // minimum fade; fade speed; radius factor and centre offset (v >= 3).
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    float GetRadius() const;
    void UpdateCenterAndRadius();

    uint32_t ul_OccluderFlags = 0;
    GRO_tdst_Struct_* pst_BaseMaterial = nullptr;
    GRO_tdst_Struct_* pst_OccluderMaterial = nullptr;
    int32_t i_Occluding = 0;
    float f_Fade = 1.0f;
    float f_MinimumFade = 0.5f;
    float f_FadeSpeed = 2.0f;
    float f_RadiusFactor = 1.0f;
    MATH_tdst_Vector_ st_CentreOffset{};
    float f_Radius = 0.0f;
    MATH_tdst_Vector_ st_Centre{};
};

class GAO_ModifierAlphaOccluderManager {
public:
    GAO_ModifierAlphaOccluderManager();
    ~GAO_ModifierAlphaOccluderManager();
    GAO_ModifierAlphaOccluderManager(const GAO_ModifierAlphaOccluderManager&) = delete;
    GAO_ModifierAlphaOccluderManager& operator=(const GAO_ModifierAlphaOccluderManager&) = delete;

    // Appends the object once; a full table grows to 1.1 x its size + 1.
    void Add(OBJ_tdst_GameObject_* object);
    void Remove(OBJ_tdst_GameObject_* object);
    uint32_t Count() const;
    bool Holds(const OBJ_tdst_GameObject_* object) const;

    static GAO_ModifierAlphaOccluderManager* sm_pInstance;

private:
    TAB_tdst_PFtable_ m_table{};
};

extern int g_bModifierAlphaOccluder_Enable;
int GAO_ModifierAlphaOccluder_SetGlobalEnable(int on);
int GAO_ModifierAlphaOccluder_GetGlobalEnable();

// The main actors (the script runtime's table of two, filled by the
// program); null: no actor.
extern OBJ_tdst_GameObject_* const* MDF_gpst_MainActors;

// The material helpers of the alpha fade. The destination and the source
// have the same shape (the destination is the source's duplicate).
void MaterialSetAlpha(GRO_tdst_Struct_* destination, GRO_tdst_Struct_* source, GEO_tdst_Object_* mesh,
                      float factor);
void MaterialPrepareMaterialForAlpha(GRO_tdst_Struct_* material, GEO_tdst_Object_* mesh);

// Registers (or withdraws) both kinds and fills (or clears) the visibility
// pass's occluder entries. The program makes the manager.
void MDF_Alpha_Register(bool remove);
