// The wind modifier (mdf_wind.h).
#include "engine/modifiers/mdf_wind.h"

#include <new>

#include "engine/base/log.h"
#include "engine/modifiers/wind.h"
#include "engine/world/object/obj_reader.h"

// Gives an object a wind source and the sounds that go with it. Load fills the source and the two
// event ids, Reinit prepares the source and enters it with the wind manager, and Apply then
// updates it and sends the start event once. OnDeactivate resets the source and sends the stop
// event, and the destructor withdraws it from the manager.
MDF_tdpfn_AudioSendMessage MDF_g_pfn_WindSendMessage = nullptr;
const int32_t* MDF_gpi_EngineRunning = nullptr;

namespace {

constexpr int32_t kWindAudioEvent = 1;
constexpr int32_t kWindAudioType = 31;

MDF_Modifier* CreateWind(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_Wind* source =
        from != nullptr && from->i_Type == MDF_C_Modifier_Wind ? static_cast<const MDF_Wind*>(from) : nullptr;
    return new (std::nothrow) MDF_Wind(owner, source);
}

}  // namespace

MDF_Wind::MDF_Wind(OBJ_tdst_GameObject_* owner, const MDF_Wind* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Wind;
    // The allocation may fail, which is why the other methods test pst_Source for null.
    pst_Source = from != nullptr && from->pst_Source != nullptr ? from->pst_Source->Clone() : new (std::nothrow)
                                                                                                   CWindSource();
    ChangeFlags(ul_Flags | MDF_C_Modifier_ApplyGen);
}

MDF_Wind::~MDF_Wind() {
    if (pst_Source == nullptr) return;
    // Withdrawn before the reference is dropped, so the manager is not left listing a source that
    // may be gone.
    if (CWindManager::GetInstance() != nullptr) CWindManager::GetInstance()->RemoveWindSource(pst_Source);
    pst_Source->DeleteRef();
}

void MDF_Wind::OnDeactivate() {
    if (pst_Source != nullptr) pst_Source->Reset();
    // The stop event goes out only after a start, and clearing the mark lets the next Apply start
    // the sound again.
    if (ul_SoundStarted != 0) {
        GAO_ModifierWind_PlaySoundEvent(pst_GO, ul_StopSoundEvent);
        ul_SoundStarted = 0;
    }
}

void MDF_Wind::Apply(GRO_tdst_Struct_*) {
    if (MDF_gpi_EngineRunning != nullptr && *MDF_gpi_EngineRunning != 1) return;
    if (pst_Source != nullptr) pst_Source->Update();
    if (ul_SoundStarted == 0) {
        GAO_ModifierWind_PlaySoundEvent(pst_GO, ul_StartSoundEvent);
        // Set whatever the send returned, so a refused event is not retried on each call.
        ul_SoundStarted = 1;
    }
}

void MDF_Wind::Unapply(GRO_tdst_Struct_*) {}

uint32_t MDF_Wind::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    if (r.Failed()) return available + 1;
    if (version > MDF_C_WindRecordVersion || pst_Source == nullptr) {
        LOG_Msg(0, 2, "MDF_Wind: record version %u is unknown; the object is refused", version);
        return available + 1;
    }
    const uint32_t used = pst_Source->Load(r.Cursor(), r.Remaining());
    // The source has already taken its values by now; a failure from here on leaves it changed
    // while the event ids keep their old values.
    if (!r.Advance(used)) return available + 1;
    uint32_t start = MDF_C_SoundEventNone, stop = MDF_C_SoundEventNone;
    // A version 0 record resets both events to none.
    if (version == 1) {
        start = r.U32();
        stop = r.U32();
        if (r.Failed()) return available + 1;
    }
    ul_StartSoundEvent = start;
    ul_StopSoundEvent = stop;
    ul_SoundStarted = 0;
    return r.Offset();
}

void MDF_Wind::Reinit() {
    if (pst_Source == nullptr) return;
    pst_Source->Init(pst_GO);
    pst_Source->Reset();
    ul_SoundStarted = 0;
    if (CWindManager::GetInstance() != nullptr) CWindManager::GetInstance()->AddWindSource(pst_Source);
}

int GAO_ModifierWind_PlaySoundEvent(OBJ_tdst_GameObject_* object, uint32_t id) {
    if (id == MDF_C_SoundEventNone) return 1;
    if (MDF_g_pfn_WindSendMessage == nullptr) return 1;
    return MDF_g_pfn_WindSendMessage(kWindAudioEvent, id, object, kWindAudioType, nullptr) != -1 ? 1 : 0;
}

void MDF_Wind_Register(bool remove) { MDF_RegisterModifierKind(MDF_C_Modifier_Wind, remove ? nullptr : &CreateWind); }
