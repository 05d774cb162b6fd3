// The client-buffer voices, their list and the frame's pass over them. The
// voice reaches its buffer only while the play layer's client buffers
// exist: after the play layer's end a voice has nothing left to delete.
#include "sound/api/snd_client_buffer.h"

#include "sound/api/snd_object_volume.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/playback/snd_client_buffer_ext.h"

namespace Vusk::Private {

ClientBufferVoice::ClientBufferVoice(int32_t bufferId, void* objectType, void* clientBuffer)
    : m_lBufferId(bufferId), m_pObjectType(objectType), m_pClientBuffer(clientBuffer) {
    if (ClientBufferVoiceList* list = ClientBufferVoiceList::Instance()) list->m_Voices.Append(this);
    if (VuskRepository* repository = TheRepository()) (void)repository->m_ClientBuffers.CreateEntry(clientBuffer);
}

ClientBufferVoice::~ClientBufferVoice() {
    if (m_lBufferId != kNoBuffer) {
        if (ClientBufferExt* buffers = SND_fn_pPeekClientBufferExt()) buffers->DeleteBuffer(m_lBufferId);
        m_lBufferId = kNoBuffer;
    }
    if (pOwner != nullptr) pOwner->Unlink(this);
    if (VuskRepository* repository = CDynamicSingleton<VuskRepository>::Peek())
        repository->m_ClientBuffers.DeleteEntry(m_pClientBuffer);
}

float ClientBufferVoice::GetPosition() const {
    if (m_lBufferId == kNoBuffer) return -1.0f;
    const ClientBufferExt* buffers = SND_fn_pPeekClientBufferExt();
    return buffers != nullptr ? buffers->GetPosBuffer(m_lBufferId) : -1.0f;
}

void ClientBufferVoice::UpdateVolume() {
    const SND_tdstClientBufferParam last = m_stLastParam;
    SetParam(last);
}

void ClientBufferVoice::SetParam(const SND_tdstClientBufferParam& param) {
    _SoundParam record;
    ComputeSoundParam(record, param);
    const ClientBufferExt* buffers = SND_fn_pPeekClientBufferExt();
    if (buffers == nullptr || m_lBufferId == kNoBuffer) return;
    // A type entered without a record has no chain of its own.
    const VUSKFXCHAININFO none;
    const VUSKFXCHAININFO* fx = GetVuskFXChainInfo(m_pObjectType);
    buffers->SetParamBuffer(m_lBufferId, &record, fx != nullptr ? *fx : none);
}

void ClientBufferVoice::ComputeSoundParam(_SoundParam& out, const SND_tdstClientBufferParam& param) {
    // A type entered without a record adds no volume.
    CTypeObjectInfos** slot = g_typeObjectSoundInfosMap.FindOrInsert(m_pObjectType);
    CTypeObjectInfos* record = slot != nullptr ? *slot : nullptr;
    float lineVolume = 0.0f;
    if (record != nullptr && record->m_pVolumeLine != reinterpret_cast<void*>(kNoVolumeLine)) {
        VuskRepository* repository = TheRepository();
        if (repository == nullptr || repository->m_VolumeLines.GetVolume(record->m_pVolumeLine, lineVolume) != 0)
            lineVolume = 0.0f;
    }
    out = _SoundParam{};
    out.ulFlags = SND_C_SoundParamNoPosition;
    out.aulIds[SND_C_SoundParamObjectTypeWord] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_pObjectType));
    // The game's floats may lie outside 16.16: the seconds' conversion
    // truncates them the same way and saturates rather than wraps, and the
    // sum stops at the volume floor.
    out.rPitch = SND_fn_rSecondsToReal(param.fPitch);
    out.ucPan = param.ucPan;
    const SndReal typeVolume = record != nullptr ? record->GetTypeVolume(SND_VOLUME_CURRENT) : 0;
    out.rVolume = AddClamped(AddClamped(SND_fn_rSecondsToReal(param.fVolume), typeVolume),
                             SND_fn_rSecondsToReal(lineVolume));
    m_stLastParam = param;
}

ClientBufferVoiceList::~ClientBufferVoiceList() {
    while (ClientBufferVoice* voice = m_Voices.pHead) VuskExt::Memory::Delete(voice);
}

ClientBufferVoiceList* ClientBufferVoiceList::Instance() { return CDynamicSingleton<ClientBufferVoiceList>::Instance(); }
ClientBufferVoiceList* ClientBufferVoiceList::Peek() { return CDynamicSingleton<ClientBufferVoiceList>::Peek(); }
void ClientBufferVoiceList::DestroyInstance() { CDynamicSingleton<ClientBufferVoiceList>::DestroyInstance(); }

float SND_GetPosClientBufferImpl(const ClientBufferVoice* voice) {
    return voice != nullptr ? voice->GetPosition() : -1.0f;
}

void UpdateClientBuffersInfo() {
    ClientBufferVoiceList* list = ClientBufferVoiceList::Peek();
    if (list == nullptr) return;
    VuskRepository* repository = TheRepository();
    for (ClientBufferVoice* voice = list->m_Voices.pHead; voice != nullptr; voice = voice->pNext) {
        if (repository != nullptr)
            (void)repository->m_ClientBuffers.SetPos(voice->GetClientBuffer(), SND_GetPosClientBufferImpl(voice));
        voice->UpdateVolume();
    }
}

}  // namespace Vusk::Private
