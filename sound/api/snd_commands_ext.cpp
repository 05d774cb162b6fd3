// Execution of the command classes no public call posts. Their ids and pools
// are given with the others' in snd_commands.cpp.
#include "sound/api/snd_commands_ext.h"

#include "sound/api/snd_client_buffer.h"
#include "sound/api/snd_requests.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_timer.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_sound_manager.h"

namespace Vusk::Private {

namespace {

// The chain's settings of one effect, and the mark that they changed for
// the next frame; null past the chain's end or without a record.
VUSKFXINFO* EffectSettings(void* objectType, uint32_t effect, VUSKFXCHAININFO*& chain) {
    CTypeObjectInfos* record = FindTypeObjectInfos(objectType);
    // An index of 64 or more is refused even on a longer chain, which keeps effect / 32 at 0 or 1
    // in MarkSettingsChanged. The caller's chain pointer is written only past this line, so test
    // the returned settings before using it.
    if (record == nullptr || effect >= record->m_FxChain.Infos.Size() || effect >= 64) return nullptr;
    chain = &record->m_FxChain;
    return &chain->Infos[effect];
}

void MarkSettingsChanged(VUSKFXCHAININFO& chain, uint32_t effect) {
    // Effect 37 sets bit 5 of word 1. The OR keeps the marks other effects got earlier in the same
    // frame.
    chain.aulSettingsChanged[effect / 32] |= 1u << (effect % 32);
}

ClientBufferVoice* FindClientBufferVoice(void* clientBuffer) {
    ClientBufferVoiceList* list = ClientBufferVoiceList::Peek();
    if (list == nullptr) return nullptr;
    for (ClientBufferVoice* voice = list->m_Voices.pHead; voice != nullptr; voice = voice->pNext) {
        if (voice->GetClientBuffer() == clientBuffer) return voice;
    }
    return nullptr;
}

}  // namespace

// --- effects ---

int32_t SetEffectChainCommand::Execute() {
    CTypeObjectInfos* record = FindTypeObjectInfos(m_pObjectType);
    if (record == nullptr) return 1;
    VUSKFXCHAININFO& chain = record->m_FxChain;
    // The flag is raised after Clear here and again on the failure path, so it stands whatever
    // Clear does to it. A count of 0 leaves an empty chain and still returns 0.
    chain.Clear();
    chain.ulChainChanged = 1;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        // Inits and Infos grow in step, so one index names the same effect in both. If the second
        // push fails, Inits is one longer, and the Clear below drops both rather than leave them
        // uneven.
        if (!chain.Inits.PushBack(m_ppInits[i]) || !chain.Infos.PushBack(VUSKFXINFO{})) {
            chain.Clear();
            chain.ulChainChanged = 1;
            return 1;
        }
    }
    return 0;
}

int32_t SetEffectStateCommand::Execute() {
    VUSKFXCHAININFO* chain = nullptr;
    VUSKFXINFO* settings = EffectSettings(m_pObjectType, m_ulEffect, chain);
    if (settings == nullptr) return 1;
    settings->ucState = m_ucState;
    MarkSettingsChanged(*chain, m_ulEffect);
    return 0;
}

int32_t SetEffectParamCommand::Execute() {
    VUSKFXCHAININFO* chain = nullptr;
    VUSKFXINFO* settings = EffectSettings(m_pObjectType, m_ulEffect, chain);
    // A refused parameter returns before the mark, so the chain is flagged only when a setting was
    // stored.
    if (settings == nullptr || !settings->SetParam(m_ucId, m_stValue)) return 1;
    MarkSettingsChanged(*chain, m_ulEffect);
    return 0;
}

// --- requests and sound objects ---

int32_t SetDynamicRequestCommand::Execute() {
    // Request -1 is not looked up at all. The result is 0 even when no association was found, so
    // the caller cannot tell from it whether anything changed.
    if (Asso* asso = m_lRequest == -1 ? nullptr : Asso::GetAssoFromSoundRequest(m_lRequest))
        asso->SetDynamic(m_lDynamic);
    return 0;
}

int32_t UnmarkObjectAsNonDynamicCommand::Execute() {
    CallbackServer* server = TheCallbackServer();
    if (server == nullptr) return 1;
    server->MarkAsNonDynamic(m_pObjectType, m_pSoundObject, false);
    return 0;
}

int32_t NotifySoundObjectDestructionOnAllType::Execute() {
    // A fade time of 0.0 and an empty list of spared requests: every sound of the object goes.
    KillSoundObjectOnAllTypesWithFade(m_pSoundObject, 0.0f, 0, nullptr, 0);
    return 0;
}

int32_t ChangeVolumeMTTChannelTrackCommand::Execute() {
    // The validation corrects its argument in place, so it works on a copy and the command's own
    // field keeps the volume that was asked for.
    float volume = m_fVolume;
    (void)SND_fn_vValidateVolumedB(volume);
    SND_fn_vChangeTrackVolumeSnd(FixedVolume(volume), SND_fn_rSecondsToReal(m_fFadeTime), m_eFadeType, m_lTrack,
                                 m_ulChannel);
    return 0;
}

// m_pfOut is left unwritten, so a caller must go by the result and not read the float.
int32_t GetInaudibleDistanceCommand::Execute() { return 1; }

// --- registrations ---

int32_t SetRetSoundObjectTypeCommand::Execute() {
    SetRetSoundObjectType(m_pObjectType, m_stCallbacks);
    return 0;
}

int32_t SetRetUserBusCallBackCommand::Execute() {
    // Tested first, so that Instance is not called before there is a manager.
    if (!SndManager::HasInstance()) return 1;
    SndManager::Instance()->SetUserBusCallback(m_pfnCallback);
    return 0;
}

int32_t SetRetSynthSoundObjectTypeCommand::Execute() {
    // Only a table with all three slots null counts as a removal and is passed on as a null
    // pointer. With a single callback set, the table goes through with its null slots as they are.
    const bool none = m_stCallbacks.pfnImpact == nullptr && m_stCallbacks.pfnRolling == nullptr &&
                      m_stCallbacks.pfnScraping == nullptr;
    return SND_fn_bSetSynthCallbacks(m_pObjectType, none ? nullptr : &m_stCallbacks) ? 0 : 1;
}

int32_t RegisterDeadSoundRequestCallbackCommand::Execute() {
    // Taken before the subjects are fetched and held until return, so lookup and registration are
    // one step under the lock. The resource callback below keeps the same order.
    VuskToolAutoLock lock;
    DeadRequestSubjects* subjects = DeadRequestSubjects::Instance();
    if (subjects == nullptr) return 1;
    subjects->Register(m_pObjectType, m_pfnCallback);
    return 0;
}

int32_t RegisterSampleResourceCallbackCommand::Execute() {
    VuskToolAutoLock lock;
    ResourcePlaySubjectMap* subjects = ResourcePlaySubjectMap::Instance();
    if (subjects == nullptr) return 1;
    subjects->Register(m_pObjectType, m_pfnCallback);
    return 0;
}

// --- client-buffer voices ---

int32_t CreateClientBufferCommand::Execute() {
    // FindClientBufferVoice stops at the first match, so with two voices on one handle the second
    // could not be reached by the later commands.
    if (FindClientBufferVoice(m_pClientBuffer) != nullptr) return 1;
    if (ClientBufferVoiceList::Instance() == nullptr) return 1;
    // The pointer serves only for the null test. Later commands get to the voice by its handle,
    // through the list.
    ClientBufferVoice* voice =
        VuskExt::Memory::New<ClientBufferVoice>(ClientBufferVoice::kNoBuffer, m_pObjectType, m_pClientBuffer);
    return voice != nullptr ? 0 : 1;
}

int32_t DestroyClientBufferCommand::Execute() {
    ClientBufferVoice* voice = FindClientBufferVoice(m_pClientBuffer);
    if (voice == nullptr) return 1;
    VuskExt::Memory::Delete(voice);
    return 0;
}

int32_t SetParamClientBufferCommand::Execute() {
    ClientBufferVoice* voice = FindClientBufferVoice(m_pClientBuffer);
    if (voice == nullptr) return 1;
    // The whole record is handed over, so a caller that wants to change one value has to fill in
    // the other two as well.
    voice->SetParam(m_stParam);
    return 0;
}

}  // namespace Vusk::Private

namespace VuskPlus::Private {

int32_t IsEventValidFor3DMTTFollowerCommand::Execute() {
    // Unlike the distance query, this one writes its answer before refusing, so a caller that
    // reads only the output sees 0. The pointer must still be valid when the command executes, not
    // just when it is built.
    if (m_plOut != nullptr) *m_plOut = 0;
    return 1;
}

}  // namespace VuskPlus::Private
