// The character-effects modifier (type 47) and its reference from another
// object (type 63): a library of particle, alpha, live-beam, sound and
// after-effect entries that id-numbered groups start after per-link delays
// and that scripts trigger, stop and kill. The record read by Load is drawn
// at MDF_CharacterFX::Load in mdf_cfx_load.cpp. Main thread (script pass and
// world render); the live-beam pair table has its own critical section.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

struct LOA_tdst_Handle_;

constexpr uint32_t MDF_C_CFXRecordVersion = 20;
constexpr int32_t MDF_C_CFXOldLiveBeams = 10;   // capacity of records before version 16
constexpr int32_t MDF_C_CFXLinkCount = 512;
constexpr uint32_t MDF_C_CFXNameBytes = 128;

// Entry flags shared by particle, sound and after-effect entries.
constexpr uint32_t MDF_C_CFXEntry_Disabled = 0x1;
constexpr uint32_t MDF_C_CFXEntry_Triggered = 0x2;
constexpr uint32_t MDF_C_CFXEntry_Running = 0x4;
// Alpha entry flags.
constexpr uint32_t MDF_C_CFXAlpha_ClearOffAtStart = 0x4;
constexpr uint32_t MDF_C_CFXAlpha_SetOffAtEnd = 0x8;
constexpr uint32_t MDF_C_CFXAlpha_Running = 0x10;
constexpr uint32_t MDF_C_CFXAlpha_Captured = 0x20;
constexpr uint32_t MDF_C_CFXAlpha_ColourAlpha = 0x40;
constexpr uint32_t MDF_C_CFXAlpha_FiveBitAlpha = 0x80;
// Beam entry flags and options.
constexpr uint32_t MDF_C_CFXBeam_Frozen = 0x1;
constexpr uint32_t MDF_C_CFXBeam_Follow = 0x1;
constexpr uint32_t MDF_C_CFXBeam_Drive = 0x2;
constexpr uint32_t MDF_C_CFXBeam_PositionOnly = 0x4;
constexpr uint32_t MDF_C_CFXBeam_Noise = 0x8;
constexpr uint32_t MDF_C_CFXBeam_Mirror = 0x10;
// Live beam states.
constexpr uint32_t MDF_C_CFXLive_FadeIn = 0x80000000u;
constexpr uint32_t MDF_C_CFXLive_Hold = 0x40000000u;
constexpr uint32_t MDF_C_CFXLive_FadeOut = 0x20000000u;
constexpr uint32_t MDF_C_CFXLive_Finished = 0x10000000u;
// Group flags.
constexpr uint32_t MDF_C_CFXGroup_Playing = 0x1;
constexpr uint32_t MDF_C_CFXGroup_Disabled = 0x2;
constexpr uint32_t MDF_C_CFXGroup_Triggered = 0x4;
constexpr uint32_t MDF_C_CFXGroup_Updating = 0x8;
// Below this a duration or a fade counts as instant.
constexpr float MDF_C_CFXShortest = 0.016f;
// A group stays updating this long after its last link ends.
constexpr float MDF_C_CFXGroupTail = 20.0f;

struct tdstCharacterFX_ParticleManager_ {
    uint32_t ul_Flags;
    uint32_t ul_Id;
    OBJ_tdst_GameObject_* pst_Object;
    LOA_tdst_Handle_* pst_Handle;
    int32_t l_Canal;
    MATH_tdst_Vector_ st_Offset;
    MATH_tdst_Vector_ st_Rotation;  // degrees about X, Y, Z
    int32_t l_GeneratorKey;         // -1: none
    float f_Duration;
    float f_Elapsed;
    float f_TimeScale;
};

struct tdstCharacterFX_AlphaManager_ {
    uint32_t ul_Flags;
    uint32_t ul_Id;
    uint32_t ul_Material;
    uint32_t ul_Level;
    int32_t l_Start;  // 0 .. 255
    int32_t l_End;
    float f_Duration;
    float f_Elapsed;
    uint32_t ul_Captured;  // the level's off flag as found: 0 or 0x800
    float f_TimeScale;
};

struct tdstCharacterFX_BeamManager_ {
    uint32_t ul_Id;
    OBJ_tdst_GameObject_* pst_Template;
    uint32_t ul_Flags;
    LOA_tdst_Handle_* pst_Handle;
    int32_t l_Canal;
    MATH_tdst_Vector_ st_Offset;
    MATH_tdst_Vector_ st_Rotation;
    MATH_tdst_Vector_ st_Scale;
    uint32_t ul_Options;
    float f_FadeIn;
    float f_Hold;
    float f_FadeOut;
    float f_NoiseAmplitude;
    float f_NoiseFrequency;
};

struct tdstCharacterFX_BeamInstance_ {
    tdstCharacterFX_BeamManager_* pst_Entry;
    OBJ_tdst_GameObject_* pst_Object;
    uint32_t ul_State;
    float f_Life;
    float f_Elapsed;
    float f_TimeScale;
    float f_Ratio;
};

struct tdstCharacterFX_SoundManager_ {
    uint32_t ul_Flags;
    uint32_t ul_Id;
    uint32_t ul_AudioType;
    uint32_t ul_EventKey;
    int32_t l_StopWithGroup;
    uint32_t ul_StopEventKey;
    void* p_Playing;
    float f_Duration;
    float f_Elapsed;
    float f_TimeScale;
};

// Loaded, copied and marked; nothing reads the kind's values.
struct tdstCharacterFX_AfterEffectManager_ {
    uint32_t ul_Flags;
    uint32_t ul_Id;
    uint32_t ul_Second;
    uint32_t ul_Kind;
    MATH_tdst_Vector_ st_Vector;
    float f_Duration;
    float f_TimeScale;
    uint32_t aul_Values[18];
};

struct tdstCharacterFX_ParticleLink_ {
    uint32_t ul_Id;
    float f_Delay;
    int32_t l_Started;
    float f_Duration;
    int32_t l_RemoveAtStop;
    tdstCharacterFX_ParticleManager_* pst_Entry;
};

struct tdstCharacterFX_AlphaLink_ {
    uint32_t ul_Id;
    float f_Delay;
    int32_t l_Started;
    tdstCharacterFX_AlphaManager_* pst_Entry;
};

struct tdstCharacterFX_FxLink_ {
    uint32_t ul_Id;
    float f_Delay;
    int32_t l_Started;
    float f_Value;  // a live beam's life, a sound's or after-effect's duration
    void* p_Entry;
};

struct tdstCharacterFX_GroupManager_ {
    uint32_t ul_Flags;
    uint32_t ul_Id;
    int16_t w_NbParticles;
    int16_t w_NbAlphas;
    int16_t w_NbBeams;
    int16_t w_NbSounds;
    int16_t w_NbAfterEffects;
    int16_t w_NbSlots;
    tdstCharacterFX_ParticleLink_* pst_Particles;
    tdstCharacterFX_AlphaLink_* pst_Alphas;
    tdstCharacterFX_FxLink_* pst_Beams;
    tdstCharacterFX_FxLink_* pst_Sounds;
    tdstCharacterFX_FxLink_* pst_AfterEffects;
    float f_Elapsed;
    float f_Total;
    float f_Duration;  // requested by the trigger; -1.0 keeps the authored timing
    float f_TimeScale;
    uint32_t* pul_Slots;
    uint32_t ul_Variant;
    OBJ_tdst_GameObject_* pst_Target;
};

class MDF_CharacterFX : public MDF_Modifier {
public:
    // With a source the entries and groups are copied (handles taken again).
    MDF_CharacterFX(OBJ_tdst_GameObject_* owner, const MDF_CharacterFX* source = nullptr);
    ~MDF_CharacterFX() override;
    void Apply(GRO_tdst_Struct_* object) override;
    // Returns the bytes read; a record that does not fit, a version above 20
    // or counts the bytes cannot hold refuse it (more than `available`).
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;
    // -1 accepts any range; else lowest <= id <= highest, unsigned.
    bool ContainsGroupID(int32_t id) const {
        return id == -1 || (l_GroupMin <= static_cast<uint32_t>(id) && static_cast<uint32_t>(id) <= l_GroupMax);
    }

    int32_t l_NbParticles = 0;
    int32_t l_NbAlphas = 0;
    int32_t l_NbBeams = 0;
    int32_t l_NbSounds = 0;
    int32_t l_NbAfterEffects = 0;
    int32_t l_NbGroups = 0;
    int32_t l_LiveCapacity = 0;
    int32_t l_NbLive = 0;
    tdstCharacterFX_ParticleManager_* pst_Particles = nullptr;
    tdstCharacterFX_AlphaManager_* pst_Alphas = nullptr;
    tdstCharacterFX_BeamManager_* pst_Beams = nullptr;
    tdstCharacterFX_BeamInstance_* pst_Live = nullptr;
    tdstCharacterFX_SoundManager_* pst_Sounds = nullptr;
    tdstCharacterFX_AfterEffectManager_* pst_AfterEffects = nullptr;
    tdstCharacterFX_GroupManager_* pst_Groups = nullptr;
    uint32_t l_GroupMin = 0;
    uint32_t l_GroupMax = 0;
};

// Runs its own copy of a source object's character-effects modifier.
class MDF_CharacterFxRef : public MDF_Modifier {
public:
    MDF_CharacterFxRef(OBJ_tdst_GameObject_* owner, const MDF_CharacterFxRef* source = nullptr);
    ~MDF_CharacterFxRef() override;
    void Apply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;
    void UpdateFromSourcePointer();

    OBJ_tdst_GameObject_* pst_Source = nullptr;
    LOA_tdst_Handle_* pst_Handle = nullptr;
    MDF_CharacterFX* pst_CharacterFX = nullptr;  // the copy, owned
};

// The sound entries reach the audio layer above through these, which the
// program fills at its start. SendEvent returns the playing sound (a value
// only these entries read) or null; GetGameObject gives the object it plays
// on, null once it has ended. Null entries send nothing.
struct MDF_tdst_CFXAudio_ {
    void* (*SendEvent)(uint32_t event, uint32_t audioType, OBJ_tdst_GameObject_* object, int32_t);
    void (*StopEvent)(void* playing, float fade);
    OBJ_tdst_GameObject_* (*GetGameObject)(void* playing);
};
extern MDF_tdst_CFXAudio_ MDF_g_CFXAudio;
// The program's reinitialisation of one object (ENG_ReinitOneObject), which
// a live beam's duplicate goes through; null skips it.
extern void (*MDF_g_pfn_ReinitOneObject)(OBJ_tdst_GameObject_* object, int32_t mode);

// A pair of a live beam's owner and its duplicate.
struct CFXLink {
    OBJ_tdst_GameObject_* pst_Owner;
    OBJ_tdst_GameObject_* pst_Generated;
};
extern CFXLink s_astCFXLinks[MDF_C_CFXLinkCount];
extern uint32_t s_ulCFXLinksCount;

// ---- mdf_cfx_load.cpp ----------------------------------------------------
void GAO_ModifierCharacterFX_Refresh(MDF_CharacterFX* modifier);
void GAO_ModifierCharacterFX_UpdateIDRanges(MDF_CharacterFX* modifier);
tdstCharacterFX_ParticleManager_* GAO_ModifierCharacterFX_FindParticle(MDF_CharacterFX* modifier, uint32_t id);
tdstCharacterFX_AlphaManager_* GAO_ModifierCharacterFX_FindAlpha(MDF_CharacterFX* modifier, uint32_t id);
tdstCharacterFX_BeamManager_* GAO_ModifierCharacterFX_FindBeam(MDF_CharacterFX* modifier, uint32_t id);
tdstCharacterFX_SoundManager_* GAO_ModifierCharacterFX_FindSound(MDF_CharacterFX* modifier, uint32_t id);
tdstCharacterFX_AfterEffectManager_* GAO_ModifierCharacterFX_FindAfterEffect(MDF_CharacterFX* modifier, uint32_t id);

// ---- mdf_cfx.cpp -----------------------------------------------------------
OBJ_tdst_GameObject_* GAO_ModifierCharacterFX_GetGAOFromChannel(MDF_CharacterFX* modifier, int32_t canal,
                                                                OBJ_tdst_GameObject_* target);
void GAO_ModifierCharacterFX_ApplyParticle(MDF_CharacterFX* modifier, tdstCharacterFX_ParticleManager_* entry,
                                           OBJ_tdst_GameObject_* target);
// Ends a generator as a stop does: left to finish when the particle visual
// recycles finished generators (runtime flag 8), else removed; kill removes.
void GAO_ModifierCharacterFX_EndGenerator(tdstCharacterFX_ParticleManager_* entry, bool remove);
void GAO_ModifierCharacterFX_ApplyAlpha(MDF_CharacterFX* modifier, tdstCharacterFX_AlphaManager_* entry);
void GAO_ModifierCharacterFX_UpdateAlpha(MDF_CharacterFX* modifier, tdstCharacterFX_AlphaManager_* entry);
void GAO_ModifierCharacterFX_ApplySound(MDF_CharacterFX* modifier, tdstCharacterFX_SoundManager_* entry);

// ---- mdf_cfx_group.cpp ---------------------------------------------------
void GAO_ModifierCharacterFX_UpdateOneGroup(MDF_CharacterFX* modifier, tdstCharacterFX_GroupManager_* group);
void GAO_ModifierCharacterFX_ApplyGroup(MDF_Modifier* modifier, tdstCharacterFX_GroupManager_* group);
void GAO_ModifierCharacterFX_UpdateGroup(MDF_Modifier* modifier, tdstCharacterFX_GroupManager_* group);
// The first group of the id (and variant) that lists the slot value, or
// failing that the first with no slot or a free (0) one; null when none.
tdstCharacterFX_GroupManager_* GAO_ModifierCharacterFX_FindSuitableGroup(MDF_CharacterFX* modifier, int32_t id,
                                                                        int32_t slot, int32_t variant);
void GAO_ModifierCharacterFX_StopGroup(OBJ_tdst_GameObject_* owner, MDF_CharacterFX* modifier,
                                       tdstCharacterFX_GroupManager_* group, int kill);
void GAO_ModifierCharacterFX_StopGroupAll(OBJ_tdst_GameObject_* owner, MDF_CharacterFX* modifier, int kill);

// ---- mdf_cfx_beam.cpp ------------------------------------------------------
void MDF_CharacterFX_CreateBeamInstance(MDF_Modifier* modifier, tdstCharacterFX_BeamManager_* entry,
                                        OBJ_tdst_GameObject_* target, float life, float timeScale);
void MDF_CharacterFX_UpdateBeamInstance(MDF_Modifier* modifier, tdstCharacterFX_BeamInstance_* live);
void MDF_CharacterFX_DestroyBeamInstance(OBJ_tdst_GameObject_* owner, MDF_CharacterFX* modifier, int index);
void UnregisterBeamInstance(OBJ_tdst_GameObject_* owner, tdstCharacterFX_BeamInstance_* live);
void UnregisterAllBeamInstances(OBJ_tdst_GameObject_* owner, MDF_CharacterFX* modifier);
void GAO_ModifierCharacterFX_BeamGetMatrix(MATH_tdst_Matrix_* result, OBJ_tdst_GameObject_* canal,
                                           tdstCharacterFX_BeamManager_* entry, OBJ_tdst_GameObject_* owner);
void GAO_ModifierCharacterFX_FreezeObjectFX(MDF_CharacterFX* modifier, int32_t index);
void GAO_ModifierCharacterFX_UnFreezeObjectFX(MDF_CharacterFX* modifier, int32_t index);
void OBJ_FreezeModifierEx(OBJ_tdst_GameObject_* object, int32_t type, int32_t index, int freeze);
// The gradient noise of the live-beam fade at s = 4096 + elapsed x frequency.
float MDF_CharacterFX_NoiseRatio(float elapsed, float frequency);

// Registers (or with remove, withdraws) both kinds' constructors.
void MDF_CharacterFX_Register(bool remove);
