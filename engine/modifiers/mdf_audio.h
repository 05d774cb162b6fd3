// The audio zone modifiers: the 3-D sound zone (type 15) sends its entry and
// exit messages as the listener crosses it, the reverb zone (type 59) sets
// the sound layer's reverb while the listener's reference object stands on
// its footprint, and the sound bank (type 64, mdf_soundbank.h) holds a bank
// of events for scripts. Both zones run in the generic pass, main thread.
// The audio layer lies above this folder: every call into it goes through
// MDF_g_AudioHooks, which the audio layer fills at its start; a null entry
// answers as an inactive layer would.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

struct GEO_tdst_Object_;
struct SAudio_Vertex2D;
class CAudioBank;

constexpr int32_t MDF_C_Modifier_Sound3D = 15;
constexpr int32_t MDF_C_Modifier_AudioReverbZone = 59;

// The sound zone's audio flags.
constexpr uint32_t MDF_C_Audio_Inside = 0x1;       // entry sent, exit not yet
constexpr uint32_t MDF_C_Audio_NoObject = 0x8;     // messages name no object
constexpr uint32_t MDF_C_Audio_Portal = 0x10;
constexpr uint32_t MDF_C_Audio_PortalEntry = 0x20; // the entry side was announced
constexpr uint32_t MDF_C_Audio_PortalExit = 0x40;  // the exit side was announced
constexpr uint32_t MDF_C_Audio_RunTime = MDF_C_Audio_Inside | MDF_C_Audio_PortalEntry | MDF_C_Audio_PortalExit;

constexpr uint8_t AUDIO_C_ZoneBox = 1;
constexpr uint8_t AUDIO_C_ZoneSphere = 2;
constexpr int32_t AUDIO_C_MessageStop = 8;   // sent with the extra word -1
constexpr uint32_t AUDIO_C_ReverbTypeCount = 29;

// The calls into the audio layer, under the names of what they stand for.
struct MDF_tdst_AudioHooks_ {
    bool (*CAudioManager_IsActive)();
    int32_t (*CAudioManager_SendMessage)(int32_t message, uint32_t eventId, const OBJ_tdst_GameObject_* object,
                                         int32_t audioType, void* data);
    void (*CAudioManager_SetReverbType)(uint32_t type);
    // The listener's position; the origin while this entry is empty.
    void (*CMicrophone_GetPosition)(MATH_tdst_Vector_* out);
    // The object the listener follows (the actor), null for none.
    OBJ_tdst_GameObject_* (*CMicrophone_GetReferenceObject)();
    int (*CAudioConvexHullBuilder_BuildConvexHull)(int* count, SAudio_Vertex2D** hull, GEO_tdst_Object_* mesh);
    int (*CAudioConvexHullBuilder_IsVertexInsideHull)(const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* centre,
                                                      int count, const SAudio_Vertex2D* hull);
    // The bank file's load callback for the key-reference loader.
    uintptr_t (*SND_ul_CallbackLoadAudioBank)(uint32_t key);
    void (*CAudioBank_AddRef)(CAudioBank* bank);
    void (*CAudioBank_RemoveRef)(CAudioBank* bank);
};
extern MDF_tdst_AudioHooks_ MDF_g_AudioHooks;
// Whether the audio layer is there and started.
bool MDF_b_AudioActive();

// A zone in the owner's frame. A sphere's shape is its centre and radius (4
// floats); a box's its maximum then its minimum corner (6 floats).
struct AUDIO_st_ZoneSound_ {
    uint8_t uc_Kind = 0;        // 1 box, 2 sphere, anything else no zone
    float* pf_Shape = nullptr;  // owned, null for no shape
};

// One list of messages, sent in order.
struct AUDIO_st_MessageList_ {
    std::vector<uint32_t> aul_Kinds;  // eAudioManager_Message
    std::vector<uint32_t> aul_Types;  // eAudioType
    std::vector<uint32_t> aul_Events;
    uint32_t Count() const { return static_cast<uint32_t>(aul_Events.size()); }
};

class MDF_Audio : public MDF_Modifier {
public:
    MDF_Audio(OBJ_tdst_GameObject_* owner, const MDF_Audio* from);
    ~MDF_Audio() override;
    MDF_Audio(const MDF_Audio&) = delete;
    MDF_Audio& operator=(const MDF_Audio&) = delete;

    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override { (void)object; }
    // Layout in mdf_audio.cpp.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    uint32_t ul_AudioFlags = 0;
    AUDIO_st_MessageList_ st_Entry;
    AUDIO_st_MessageList_ st_Exit;
    AUDIO_st_ZoneSound_ st_EntryZone;
    AUDIO_st_ZoneSound_* pst_ExitZone = nullptr;  // owned unless it is &st_EntryZone
    uint32_t ul_DetectionMode = 0;                // 0 actor, 1 listener, other both
};

// Copies the source's flags, lists and zones into the copy (which owns
// nothing yet); an exit zone that is the source's entry zone stays shared.
void AUDIO_ModifierSound_Duplicate(MDF_Audio* copy, const MDF_Audio* source);
// Sends the exit messages (outside portal mode) of a zone that is inside,
// then forgets the crossing. Anything that is not a sound zone is left.
void AUDIO_ModifierSound_Stop(MDF_Modifier* modifier);
// False when the exit zone does not hold the entry zone (logged by Load).
bool AUDIO_ModifierSound_ValidateZone(MDF_Modifier* modifier);
bool AUDIO_ModifierSound_bIncludeInZone(const MATH_tdst_Vector_* point, const MATH_tdst_Matrix_* owner,
                                        const AUDIO_st_ZoneSound_* zone, int entry);
// 0 outside (or without an axis), else 0x20 in front of the axis, 0x40 behind.
uint32_t AUDIO_ModifierSound_bIncludeInPortalZone(const MATH_tdst_Vector_* point, const MATH_tdst_Matrix_* owner,
                                                  const AUDIO_st_ZoneSound_* zone, const MATH_tdst_Vector_* axis);
// 1 when one message was taken (a result other than -1), else 0; 1 at once
// while the audio layer is inactive.
int AUDIO_ModifierSound_LaunchTheEntryEvent(OBJ_tdst_GameObject_* owner, MDF_Audio* modifier);
int AUDIO_ModifierSound_LaunchTheExitEvent(OBJ_tdst_GameObject_* owner, MDF_Audio* modifier);

class MDF_AudioReverbZone : public MDF_Modifier {
public:
    MDF_AudioReverbZone(OBJ_tdst_GameObject_* owner, const MDF_AudioReverbZone* from);
    ~MDF_AudioReverbZone() override;
    MDF_AudioReverbZone(const MDF_AudioReverbZone&) = delete;
    MDF_AudioReverbZone& operator=(const MDF_AudioReverbZone&) = delete;

    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override { (void)object; }
    // Layout in mdf_audio_reverb.cpp.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override {}

    bool IsActorInsideOfZone(OBJ_tdst_GameObject_* object);
    bool Validate() const { return ul_ReverbType < AUDIO_C_ReverbTypeCount; }
    void MakeDefault();

    uint32_t ul_ZoneFlags = 0;  // 0x1: evaluated in the current five-call period
    int32_t l_HullCount = 0;
    SAudio_Vertex2D* pst_Hull = nullptr;  // from the hull builder (_MEM_p_Alloc)
    uint32_t ul_ReverbType = 0;
    uint32_t ul_CallCounter = 0;
    uint32_t ul_ReverbSet = 0;
};

// Registers (or, with remove, withdraws) the sound zone, reverb zone and
// sound bank kinds, and the world's count of bank references on attach.
void MDF_AudioKinds_Register(bool remove);
