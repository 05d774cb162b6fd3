// The micro callback object and the micro manager.
#include "sound/playback/snd_micro.h"

namespace Vusk {

using Lock = SndVorn::AutoLock<SndVorn::BlockingLock>;

// The zero vector is replaced before the norm is taken, so that n is not 0 when it divides. The
// value returned is the norm from before the division, not that of the vector handed back.
float MicroCallbackObject::NormalizeVector(SND_tdstVectorFloat& v) {
    if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) v.x = 65536.0f;
    const float n = SND_fn_fPseudoNormeVectorSnd(v);
    if (n < 0.55f || n > 1.45f) {
        v.x /= n;
        v.y /= n;
        v.z /= n;
    }
    return n;
}

// A function the game has not installed leaves out as it was, so the cached vector keeps its last
// value, at first the zeros of the member initialisers.
void MicroCallbackObject::Invoke(VectorFunction SND_tdstAllRetSoundMicro::*member, SND_tdstVectorFloat& out,
                                 bool normalise) {
    VectorFunction f = Function(member);
    if (f == nullptr) return;
    f(m_pGameObject, m_pEmitter, out);
    if (normalise) NormalizeVector(out);
}

// Refreshes all four vectors whatever their dirty bits say, where the Unsafe getters fetch one
// each. Position and speed keep their length; only the two directions are normalised.
void MicroCallbackObject::UpdateSelf() {
    if (m_pSharedData == nullptr) return;
    Invoke(&SND_tdstAllRetSoundMicro::pfnPosition, m_Position, false);
    Invoke(&SND_tdstAllRetSoundMicro::pfnSpeed, m_Speed, false);
    Invoke(&SND_tdstAllRetSoundMicro::pfnNormal, m_Normal, true);
    Invoke(&SND_tdstAllRetSoundMicro::pfnTangeant, m_Tangeant, true);
}

// Position asks for bit 0x01 alone, and the other three getters for bits of their own, so one
// vector can be fetched without the rest. The caller must already hold the lock.
const SND_tdstVectorFloat* MicroCallbackObject::GetPositionUnsafe() {
    if (TakeDirty(0x01, 0x01)) Invoke(&SND_tdstAllRetSoundMicro::pfnPosition, m_Position, false);
    return &m_Position;
}
const SND_tdstVectorFloat* MicroCallbackObject::GetSpeedUnsafe() {
    if (TakeDirty(0x02, 0x02)) Invoke(&SND_tdstAllRetSoundMicro::pfnSpeed, m_Speed, false);
    return &m_Speed;
}
const SND_tdstVectorFloat* MicroCallbackObject::GetNormalUnsafe() {
    if (TakeDirty(0x04, 0x04)) Invoke(&SND_tdstAllRetSoundMicro::pfnNormal, m_Normal, true);
    return &m_Normal;
}
const SND_tdstVectorFloat* MicroCallbackObject::GetTangeantUnsafe() {
    if (TakeDirty(0x08, 0x08)) Invoke(&SND_tdstAllRetSoundMicro::pfnTangeant, m_Tangeant, true);
    return &m_Tangeant;
}
// The pointer leads into the object itself, so it is good only while the caller keeps a reference,
// and a later refresh changes what it shows.
const SND_tdstVectorFloat* MicroCallbackObject::GetPosition() {
    return Locked(this, &MicroCallbackObject::GetPositionUnsafe);
}
const SND_tdstVectorFloat* MicroCallbackObject::GetSpeed() {
    return Locked(this, &MicroCallbackObject::GetSpeedUnsafe);
}
const SND_tdstVectorFloat* MicroCallbackObject::GetNormal() {
    return Locked(this, &MicroCallbackObject::GetNormalUnsafe);
}
const SND_tdstVectorFloat* MicroCallbackObject::GetTangeant() {
    return Locked(this, &MicroCallbackObject::GetTangeantUnsafe);
}

bool MicroManager::RegisterMicroHandle(void* micro) {
    CallbackServer* server = TheCallbackServer();
    if (server == nullptr) return false;
    // Taken before the object reference is declared, so that on each way out the local reference
    // is dropped while the lock is still held.
    Lock lock(server->GetLock());
    FlyweightManager<MicroCallbackObject>* manager = GetFlyweightManager();
    if (manager == nullptr) return false;
    const bool nonDynamic = server->IsMarkedAsNonDynamic(m_pType, micro);
    SndVorn::RefCountedPtr<MicroCallbackObject> object =
        manager->GetObject(MakeTuple(micro, nullptr), nonDynamic ? eFlyweightUnshared : eFlyweightShared);
    if (!object) return false;
    object->SetTypeId(m_pType);
    if (nonDynamic) {
        // Read once, so that its readers find the game's values.
        object->UpdateUnsafe();
    } else if (!server->Register(object.GetPtr())) {
        return false;
    }
    return m_Storage.Set(micro, object);
}

void MicroManager::UnregisterMicroHandle(void* micro) {
    Lock lock(CallbackServerLock());
    m_Storage.Set(micro, SndVorn::RefCountedPtr<MicroCallbackObject>());
}

SndVorn::RefCountedPtr<MicroCallbackObject> MicroManager::GetMicroCallbackObject(void* micro) {
    // Locked: a registration on another thread may grow the map meanwhile.
    Lock lock(CallbackServerLock());
    SndVorn::RefCountedPtr<MicroCallbackObject>* slot = m_Storage.Get(micro);
    return slot != nullptr ? *slot : SndVorn::RefCountedPtr<MicroCallbackObject>();
}

}  // namespace Vusk
