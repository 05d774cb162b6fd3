// Micros (the engine's listeners): the callback object that caches a micro's
// position, speed, normal and tangent from the game's micro functions, and
// the micro manager that keeps one such object per registered micro. The
// micro functions are installed for the null sound object type. Everything
// runs under the callback server's lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_real.h"
#include "sound/base/snd_singleton.h"
#include "sound/playback/snd_callback_client.h"

// The game's four micro functions, each f(micro, null, out).
struct SND_tdstAllRetSoundMicro {
    Vusk::VectorFunction pfnPosition;
    Vusk::VectorFunction pfnSpeed;
    Vusk::VectorFunction pfnNormal;
    Vusk::VectorFunction pfnTangeant;
};

namespace Vusk {

class MicroCallbackObject final : public CallbackKind<MicroCallbackObject, SND_tdstAllRetSoundMicro, 4> {
public:
    using Key = Tuple2;
    MicroCallbackObject(void* micro, void* second) : CallbackKind(micro, second) {}
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter); }
    void UpdateSelf() override;

    const SND_tdstVectorFloat* GetPosition();
    const SND_tdstVectorFloat* GetSpeed();
    const SND_tdstVectorFloat* GetNormal();
    const SND_tdstVectorFloat* GetTangeant();
    const SND_tdstVectorFloat* GetPositionUnsafe();
    const SND_tdstVectorFloat* GetSpeedUnsafe();
    const SND_tdstVectorFloat* GetNormalUnsafe();
    const SND_tdstVectorFloat* GetTangeantUnsafe();

    // A zero vector becomes (1, 0, 0); a vector whose pseudo-norm lies
    // outside [0.55, 1.45] is divided by it. Returns the pseudo-norm.
    static float NormalizeVector(SND_tdstVectorFloat& v);

private:
    void Invoke(VectorFunction SND_tdstAllRetSoundMicro::*member, SND_tdstVectorFloat& out, bool normalise);
    SND_tdstVectorFloat m_Position{};
    SND_tdstVectorFloat m_Speed{};
    SND_tdstVectorFloat m_Normal{};
    SND_tdstVectorFloat m_Tangeant{};
};

// One micro object per micro handle, in a map client of the null type.
class MicroManager : public MultipleCallbackClient<MicroCallbackObject, void*, McMapTag> {
public:
    MicroManager() : MultipleCallbackClient(nullptr, 1) {}

    // Gives the micro its object: the shared, registered one, or, for a micro
    // marked non-dynamic, a private one read once. False (nothing stored)
    // when the micro functions were never installed or the memory had no
    // room.
    bool RegisterMicroHandle(void* micro);
    // Drops the manager's reference; the entry stays, empty.
    void UnregisterMicroHandle(void* micro);
    // The micro's object with one more reference; null for a micro without
    // one.
    SndVorn::RefCountedPtr<MicroCallbackObject> GetMicroCallbackObject(void* micro);
};

inline MicroManager* TheMicroManager() { return CDynamicSingleton<MicroManager>::Instance(); }

}  // namespace Vusk
