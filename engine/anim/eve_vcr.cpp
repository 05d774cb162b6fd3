// VCR keys: recorded script state (AI keys) and view focals (FOV keys)
// replayed by the tracks that carry them. Their records are built in memory;
// the track-list loader reads none. Main thread.
#include <cmath>
#include <cstring>

#include "engine/anim/eve_key.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"

// Dispatches VCR events by record type: an AI key goes to the script hook that restores state, a
// FOV key to a function that works out a focal and gives it to a view of the object's world.
// Object, track and parameters come from the EVE_gpst_Current globals, so these have to be set
// before a key is played.
int32_t g_bPlayLowFreqEvents = 1;

// Bit 0 of p_Data marks a type held in the event itself, so the pointer is followed only when that
// bit is clear.
uint16_t EVE_uw_Event_VCRKey_GetType(const EVE_tdst_Event_* event) {
    if (event->p_Data == 0) return 0;
    if (event->p_Data & 1) return EVE_uw_DataHigh(event);
    return reinterpret_cast<const EVE_tdst_VCRHeader_*>(event->p_Data)->uw_SubType;
}

void EVE_Event_VCRKey_Play(EVE_tdst_Event_* event, EVE_tdst_Params_* params) {
    const uint16_t type = EVE_uw_Event_VCRKey_GetType(event);
    if (type == EVE_C_VCR_AIKey) {
        // An AI key is restored only while its time is within 0.001 of the start, so later frames
        // do not put the script back again.
        if (g_bPlayLowFreqEvents && params->f_Time <= 0.001f) EVE_Event_AIKey_Play(event);
    } else if (type == EVE_C_VCR_FOVKey) {
        EVE_Event_FOVKey_Play(event);
        params->uw_Flags |= EVE_C_Params_Entered;
    }
}

void EVE_Event_AIKey_Play(EVE_tdst_Event_* event) {
    OBJ_tdst_GameObject_* object = EVE_gpst_CurrentGAO;
    if (object == nullptr || object->pst_Extended == nullptr || (event->p_Data & 1) || event->p_Data == 0) return;
    const auto* key = reinterpret_cast<const EVE_tdst_VCRAIKey_*>(event->p_Data);
    if (EVE_g_ScriptHooks.RestoreScriptState != nullptr) EVE_g_ScriptHooks.RestoreScriptState(object, key);
    object->pst_Extended->uw_ExtraFlags &= static_cast<uint16_t>(~0x4000u);
}

// A neighbour of another kind gives null, which lets the caller fall back on the current key's
// focal.
static const EVE_tdst_VCRFOVKey_* EVE_pst_FOVKey(const EVE_tdst_Event_* event) {
    if (!EVE_b_Event_IsOfType(event, EVE_C_EventFlag_VCRKey) || event->p_Data == 0 || (event->p_Data & 1)) return nullptr;
    const auto* key = reinterpret_cast<const EVE_tdst_VCRFOVKey_*>(event->p_Data);
    return key->st_Header.uw_SubType == EVE_C_VCR_FOVKey ? key : nullptr;
}

void EVE_Event_FOVKey_Play(EVE_tdst_Event_* event) {
    const EVE_tdst_VCRFOVKey_* key = EVE_pst_FOVKey(event);
    EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    EVE_tdst_Params_* params = EVE_gpst_CurrentParam;
    if (key == nullptr || track == nullptr || params == nullptr || key->ul_View == EVE_C_VCR_NoView) return;
    const uint16_t last = track->uw_NumEvents - 1;
    int32_t nextIndex = params->uw_CurrentEvent + 1;
    // The last event leads to 0 on a looping track and otherwise to itself: of 3 events, index 2
    // gives 0 or 2.
    if (params->uw_CurrentEvent >= last) nextIndex = (track->uw_Flags & EVE_C_Track_Loop) ? 0 : params->uw_CurrentEvent;
    const EVE_tdst_VCRFOVKey_* next = EVE_pst_FOVKey(EVE_GetEventPointer(track, params, nextIndex));
    const float nextFocal = next != nullptr ? next->f_Focale : key->f_Focale;
    // At 60 frames per second, 30 frames last 0.5, so a time of 0.25 gives 0.5. An event of no
    // frames takes 1 and avoids the division.
    const float u = event->uw_NumFrames != 0 ? params->f_Time / (event->uw_NumFrames / 60.0f) : 1.0f;
    float focal = key->f_Focale;
    if (std::fabs(key->f_Focale - nextFocal) < 0.1f) focal = key->f_Focale * (1.0f - u) + nextFocal * u;
    OBJ_tdst_GameObject_* object = EVE_gpst_CurrentGAO;
    WOR_tdst_World_* world = object != nullptr ? object->pst_World : nullptr;
    if (world == nullptr || world->pst_View == nullptr || key->ul_View >= world->ul_NbViews) return;
    WOR_tdst_View_* view = &world->pst_View[key->ul_View];
    if (view->f_Focale == focal) return;
    WOR_View_SetFocale(view, focal);
    if (view->pfn_Update != nullptr) view->pfn_Update(view);
    if (GDInterface* device = GDInterface::GetCurrent()) device->FitCameraToFocale(focal, true);
}
