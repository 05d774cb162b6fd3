// The event player: the stand-in for the public interface's sound request.
// Each event a request names becomes a request handle counted in the
// repositories and an association (play, stop-and-go, multi-event, switch)
// in the global list; the frame's update of the associations then drives
// the voices (a looping resource loops on its voice's path). One thread
// drives it (the game's main thread); event records are read under the data
// lock.
#include "sound/playback/snd_event_player.h"

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/playback/snd_asso.h"
#include "sound/playback/snd_object_callbacks.h"
#include "sound/playback/snd_play_layer.h"

namespace {

using Vusk::Private::Asso;
using Vusk::Private::ObjManager;

struct Player {
    bool paused = false;
};
Player g_player;

// The request's game object (none: the player's sounds have no place), its
// type (the default type the public interface registers first) and emitter.
void* const kGameObject = Vusk::Private::SND_C_NoGameObject;
void* const kObjectType = nullptr;

// 1 when the request started (also an event that only acts).
int32_t Request(uint32_t eventId, int32_t& request) {
    request = -1;
    Vusk::Private::ObjectManager* manager = ObjManager();
    if (manager == nullptr) return 0;
    const Vusk::Private::SndEventRef event(manager->GetObjectHandleNoCreate(eventId));
    if (!event || event.GetNativePtr() == nullptr) return 0;
    request = Asso::RegisterSoundRequest(kGameObject, kObjectType);
    if (request == -1) return 0;
    int32_t excitation = SND_SYNTH_EXCITATION_NONE;
    {
        VuskDataAutoLock lock;
        if (event.GetNativePtr() != nullptr && event.GetNativePtr()->aulWords[60 / 4] != 0)
            excitation = SND_SYNTH_EXCITATION_IMPACT;
    }
    Asso* asso = nullptr;
    const int32_t result = Asso::CreateAsso(kGameObject, kObjectType, nullptr, 1, nullptr, event, 0.0f, 0,
                                            Vusk::Private::SND_C_NoStartingPart, Vusk::Private::SND_C_PriorityFromEvent,
                                            excitation, request, 1, Vusk::Private::SND_C_RequestPublishPosition, asso);
    if (result != 0 && asso != nullptr) asso->AddAsso();
    return result != 0 ? 1 : 0;
}

}  // namespace

// The play layer is what starts: the player itself keeps only requests.
bool SND_fn_bStartEventPlayer() {
    const _SND_tdstInitStruct init{0, 0, 1};
    return SND_fn_eInitSnd(&init) == 1;
}

bool SND_fn_bIsEventPlayerStarted() { return SND_fn_bIsSndPlayInitDone(); }

void SND_fn_vStopAllEvents() {
    while (Asso* head = Asso::m_AssociationList.m_pHead) Asso::KillAndDestroyAsso(head);
    g_player.paused = false;
}

void SND_fn_vPauseAllEvents(bool pause) {
    if (!SND_fn_bIsSndPlayInitDone() || g_player.paused == pause) return;
    g_player.paused = pause;
    // Each sound is held where it is, audible or parked, and goes on from
    // there.
    if (pause) Asso::PauseAllSoundObjectTypesWithFade(0.0f, 0);
    else Asso::ResumeAllSoundObjectTypesWithFade(0.0f, 0);
}

void SND_fn_vStopEventPlayer() { SND_fn_vDesInitSnd(); }

int32_t SND_fn_lPlayEvent(uint32_t eventId) {
    if (!SND_fn_bIsSndPlayInitDone()) return 0;
    int32_t request = -1;
    const int32_t started = Request(eventId, request);
    if (started > 0) SndManager::Instance()->Synchro();
    return started;
}

void SND_fn_vSetEventPlayerCallbacks(int32_t (*pfnSwitch)(void*, void*, uint32_t),
                                     const Vusk::Private::SND_tdstSynthCallbacks* synth) {
    SND_tdstAllRetSoundObject table{};
    table.pfnSwitch = pfnSwitch;
    (void)SW_SetCallbacks(kObjectType, table);
    (void)Vusk::Private::SND_fn_bSetSynthCallbacks(kObjectType, synth);
}

uint32_t SND_fn_ulGetEventVoiceCount() { return static_cast<uint32_t>(Asso::m_AssociationList.m_lCount); }
