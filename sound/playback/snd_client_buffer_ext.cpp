// The client buffers' list, their connection to the main adder and the
// operations by key, under the tool lock.
#include "sound/playback/snd_client_buffer_ext.h"

#include "sound/base/snd_singleton.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_path.h"
#include "sound/dsp/snd_tool_mixer.h"
#include "sound/playback/snd_manager_voice.h"

// Holds a doubly linked list of records, each tying a caller's key to a path and to the id under
// which the main adder pulls that path's last tool. Adding joins the adder first and links the
// record last; deleting goes the other way, leaving the adder before the path is destroyed. The
// destructor deletes by the head's key, and since lookup starts at the head, each turn removes
// exactly that record.
ClientBufferExt::~ClientBufferExt() {
    while (m_pHead != nullptr) DeleteBuffer(m_pHead->lKey);
}

// Keys are not checked for duplicates: a second buffer with the same key stays hidden behind the
// first until that one is deleted.
bool ClientBufferExt::AddBuffer(int32_t key, CPath* path) {
    VuskToolAutoLock lock;
    TAdder* mixer = SND_fn_pGetVoiceMixer();
    if (mixer == nullptr || path == nullptr || path->GetLastTool(0) == nullptr) return false;
    auto* buffer = static_cast<_BUFFER*>(VuskExt::Memory::Alloc(sizeof(_BUFFER), 4, VuskExt::Memory::MEMORY_DEFAULT,
                                                                VuskExt::Memory::ALLOCATOR_DEFAULT));
    if (buffer == nullptr) return false;
    *buffer = _BUFFER{path, mixer->AddChild(path->GetLastTool(0)), key, nullptr, m_pTail, this};
    // The record is not linked yet, so freeing it undoes everything and the path remains the
    // caller's.
    if (buffer->lAdderChildId == -1) {
        VuskExt::Memory::Free(buffer, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        return false;
    }
    (m_pTail != nullptr ? m_pTail->pNext : m_pHead) = buffer;
    // Moves only after the old tail has served as the new record's pPrev and had its pNext set.
    m_pTail = buffer;
    ++m_ulCount;
    return true;
}

// Takes no lock, and the record lives only until DeleteBuffer; hold the tool lock for as long as
// the result is used.
_BUFFER* ClientBufferExt::GetBuffer(int32_t key) const {
    for (_BUFFER* b = m_pHead; b != nullptr; b = b->pNext) {
        if (b->lKey == key) return b;
    }
    return nullptr;
}

// Takes the tool lock again inside DeleteBuffer's. Without an adder only the id is reset; -1 means
// not joined.
void ClientBufferExt::DisConnectBufferPath(_BUFFER* buffer) const {
    VuskToolAutoLock lock;
    if (TAdder* mixer = SND_fn_pGetVoiceMixer()) (void)mixer->RemoveChild(buffer->lAdderChildId);
    buffer->lAdderChildId = -1;
}

void ClientBufferExt::DeleteBuffer(int32_t key) {
    VuskToolAutoLock lock;
    _BUFFER* buffer = GetBuffer(key);
    if (buffer == nullptr) return;
    // Must come before the path's destruction, or the adder would keep a tool of a path that is
    // gone.
    DisConnectBufferPath(buffer);
    SND_DeletePath(buffer->pPath);
    (buffer->pPrev != nullptr ? buffer->pPrev->pNext : m_pHead) = buffer->pNext;
    (buffer->pNext != nullptr ? buffer->pNext->pPrev : m_pTail) = buffer->pPrev;
    --m_ulCount;
    *buffer = _BUFFER{};
    VuskExt::Memory::Free(buffer, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

void ClientBufferExt::SetParamBuffer(int32_t key, _SoundParam* param, const VUSKFXCHAININFO& fx) const {
    VuskToolAutoLock lock;
    _BUFFER* buffer = GetBuffer(key);
    // A null parameter set drops the whole update, effects included.
    if (buffer == nullptr || param == nullptr) return;
    buffer->pPath->SetPublicSndParam(param, 0);
    buffer->pPath->SetUserEffectParams(fx, 0);
    buffer->pPath->SetOccObstParams(&param->stOccObst);
}

float ClientBufferExt::GetPosBuffer(int32_t key) const {
    VuskToolAutoLock lock;
    // Lookup and read share one lock, so the buffer cannot be deleted between them.
    const _BUFFER* buffer = GetBuffer(key);
    return buffer != nullptr ? buffer->pPath->GetPos() : -1.0f;
}

ClientBufferExt* SND_fn_pGetClientBufferExt() { return CDynamicSingleton<ClientBufferExt>::Instance(); }
ClientBufferExt* SND_fn_pPeekClientBufferExt() { return CDynamicSingleton<ClientBufferExt>::Peek(); }
void SND_fn_vDestroyClientBufferExt() { CDynamicSingleton<ClientBufferExt>::DestroyInstance(); }
