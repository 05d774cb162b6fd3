// The wind modifier (type 27): makes its object a wind source. It owns one
// source, registers it with the wind manager, updates it once per engine
// call in the generic modifier pass and plays a sound event when the wind
// starts and another when the modifier is deactivated. Main thread.
#pragma once

#include <cstdint>

#include "engine/world/object/mdf.h"

class CWindSource;

constexpr int32_t MDF_C_Modifier_Wind = 27;
constexpr uint32_t MDF_C_SoundEventNone = 0xFFFFFFFFu;
constexpr uint32_t MDF_C_WindRecordVersion = 1;

// The audio layer's message entry (CAudioManager::SendMessage), which the
// program fills at its start, and its engine-running flag; null: no sound,
// and the engine counts as running.
using MDF_tdpfn_AudioSendMessage = int32_t (*)(int32_t message, uint32_t eventId, const OBJ_tdst_GameObject_* object,
                                               int32_t audioType, void* data);
extern MDF_tdpfn_AudioSendMessage MDF_g_pfn_WindSendMessage;
extern const int32_t* MDF_gpi_EngineRunning;

class MDF_Wind : public MDF_Modifier {
public:
    // With a template wind modifier the source copies the template's.
    MDF_Wind(OBJ_tdst_GameObject_* owner, const MDF_Wind* from);
    ~MDF_Wind() override;
    MDF_Wind(const MDF_Wind&) = delete;
    MDF_Wind& operator=(const MDF_Wind&) = delete;

    void OnDeactivate() override;
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Version 0 or 1, then the source's record, then (version 1) the two
    // event ids. Another version refuses the record: it has no size word to
    // step over it by.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    uint32_t ul_StartSoundEvent = MDF_C_SoundEventNone;
    uint32_t ul_StopSoundEvent = MDF_C_SoundEventNone;
    uint32_t ul_SoundStarted = 0;
    CWindSource* pst_Source = nullptr;
};

// Returns 1 at once for no event; otherwise sends the event (message 1,
// audio type 31) and returns 1 unless the audio layer answered -1.
int GAO_ModifierWind_PlaySoundEvent(OBJ_tdst_GameObject_* object, uint32_t id);
// Registers (or with remove, withdraws) the kind's constructor.
void MDF_Wind_Register(bool remove);
