// The callback object kinds that serve sound requests and containers. Each
// caches what one group of the game's functions answers for one key (game
// object, emitter, and a third part for some kinds), refetches a value only
// while its dirty bit is set, and post-processes a few answers. The public
// getters take the callback server's lock around the Unsafe ones; the game's
// functions run on the thread that reads (the main thread in this game).
#pragma once

#include <cstdint>

#include "sound/base/snd_objects.h"
#include "sound/base/snd_real.h"
#include "sound/base/sndvorn.h"
#include "sound/base/snd_occobst.h"
#include "sound/playback/snd_callback_object.h"

// --- what the game fills --------------------------------------------------
struct SND_tdstMultitrack3DPosParam {
    struct Entry {
        SND_tdstVectorFloat position;
        uint32_t ulTrackId;
    };
    static constexpr uint32_t kMaxEntries = 16;
    uint32_t ulNbEntries;
    Entry entries[kMaxEntries];
};

struct SND_tdstMultitrack3DOccObstParam {
    struct Entry {
        SND_tdstOccObstParam occObst;
        uint32_t ulTrackId;
    };
    static constexpr uint32_t kMaxEntries = 16;
    // 16 entries, entry i for track i, every value 0.
    SND_tdstMultitrack3DOccObstParam();
    uint32_t ulNbEntries;
    Entry entries[kMaxEntries];
};

struct SND_tdstMultitrack3DRolloffParam {
    struct Entry {
        uint32_t ulRolloff;
        uint32_t ulTrackId;
    };
    static constexpr uint32_t kMaxEntries = 16;
    uint32_t ulNbEntries;
    Entry entries[kMaxEntries];
};

namespace Vusk {

// --- the game's functions, per kind ---------------------------------------
// Each takes the game object and the emitter of the key first.
using VectorFunction = void (*)(void* gameObject, void* emitter, SND_tdstVectorFloat& out);
struct PosSpeedCallbackStruct {
    VectorFunction pfnPosition;
    VectorFunction pfnSpeed;
};
struct MicroLinkCallbackStruct {
    int32_t (*pfnLink)(void* gameObject, void* emitter, void* micro);
};
struct MTT_Callbacks {
    void (*pfnMttPos)(void* gameObject, void* emitter, SND_tdstMultitrack3DPosParam& out);
    int32_t (*pfnMttOccObst)(void* gameObject, void* emitter, SND_tdstMultitrack3DOccObstParam& out);
    int32_t (*pfnMttRolloff)(void* gameObject, void* emitter, SND_tdstMultitrack3DRolloffParam& out);
};
struct ML_ParameterCallback {
    float (*pfnParameter)(void* gameObject, void* emitter, uint32_t parameterId);
};
struct ML_ActivationFlagCallback {
    int32_t (*pfnActivationFlag)(void* gameObject, void* emitter, uint32_t flagId);
};
struct OccObstCallbackStruct {
    int32_t (*pfnOccObst)(void* gameObject, void* emitter, SND_tdstOccObstParam& out);
};
struct PPVCallbackStruct {
    void (*pfnExtraCoef)(void* gameObject, void* emitter, uint32_t eventId, float& pitch, float& pan, float& volume);
};
struct RolloffCallbackStruct {
    int32_t (*pfnRolloff)(void* gameObject, void* emitter, uint32_t& rolloffOut);
};
struct SwitchCallbackStruct {
    int32_t (*pfnSwitch)(void* gameObject, void* emitter, uint32_t switchId);
};

// The callback server's lock (null only when the server could not be made).
SndVorn::BlockingLock* CallbackServerLock();

// A public getter: its Unsafe getter under the callback server's lock.
template <class X, class R>
R Locked(X* object, R (X::*unsafe)()) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(CallbackServerLock());
    return (object->*unsafe)();
}

// The common shape of a kind: N dirty bits, the shared table of the game's
// functions, and New for the flyweight managers (from the key parts, or a
// copy of another object).
template <class Derived, class Table, uint32_t N>
class CallbackKind : public CallbackObjectHelper<N>, public FlyweightObjectHelper<Table> {
public:
    using Record = Table;
    using Ptr = SndVorn::RefCountedPtr<Derived>;

    CallbackKind(void* gameObject, void* emitter) : CallbackObjectHelper<N>(gameObject, emitter) {}
    CallbackKind(const CallbackKind&) = default;

    template <class... Args>
    static Ptr New(Args&&... args) {
        return NewCallbackObject<Derived>(std::forward<Args>(args)...);
    }

protected:
    // The game's function of the table, or null.
    template <class F>
    F Function(F Table::*member) const {
        return this->m_pSharedData != nullptr ? this->m_pSharedData->*member : nullptr;
    }
};

class CPosSpeedCallbackObject final : public CallbackKind<CPosSpeedCallbackObject, PosSpeedCallbackStruct, 2> {
public:
    using Key = Tuple2;
    CPosSpeedCallbackObject(void* gameObject, void* emitter) : CallbackKind(gameObject, emitter) {}
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter); }
    void UpdateSelf() override;
    const SND_tdstVectorFloat* GetPosition();
    const SND_tdstVectorFloat* GetSpeed();
    const SND_tdstVectorFloat* GetPositionUnsafe();
    const SND_tdstVectorFloat* GetSpeedUnsafe();

private:
    void InvokePos();
    void InvokeSpeed();
    SND_tdstVectorFloat m_Position{};
    SND_tdstVectorFloat m_Speed{};
};

class MicroLinkCallbackObject final : public CallbackKind<MicroLinkCallbackObject, MicroLinkCallbackStruct, 1> {
public:
    using Key = Tuple3<void*>;
    MicroLinkCallbackObject(void* gameObject, void* emitter, void* micro)
        : CallbackKind(gameObject, emitter), m_pMicro(micro) {}
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter, m_pMicro); }
    void UpdateSelf() override;
    const int32_t* GetIsLinked();
    const int32_t* GetIsLinkedUnsafe();

private:
    void InvokeMicroLink();
    void* m_pMicro;
    int32_t m_lLinked = 0;
};

class MTT3DCallbackObject final : public CallbackKind<MTT3DCallbackObject, MTT_Callbacks, 5> {
public:
    using Key = Tuple2;
    MTT3DCallbackObject(void* gameObject, void* emitter);
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter); }
    void UpdateSelf() override;
    const SND_tdstMultitrack3DPosParam* GetMttPos();
    const SND_tdstMultitrack3DOccObstParam* GetOccObst();
    const int32_t* GetRolloffReturn();
    const SND_tdstMultitrack3DRolloffParam* GetRolloffParam();
    const SND_tdstMultitrack3DPosParam* GetMttPosUnsafe();
    const SND_tdstMultitrack3DOccObstParam* GetOccObstUnsafe();
    const int32_t* GetRolloffReturnUnsafe();
    const SND_tdstMultitrack3DRolloffParam* GetRolloffParamUnsafe();
    bool IsSetMttPos() const { return Function(&MTT_Callbacks::pfnMttPos) != nullptr; }
    bool IsSetMttRolloff() const { return Function(&MTT_Callbacks::pfnMttRolloff) != nullptr; }

private:
    void InvokeMttPos();
    void InvokeMttOccObst();
    void InvokeMttRolloff();
    SND_tdstMultitrack3DPosParam m_Pos{};
    int32_t m_lOccObstAnswer = 0;
    SND_tdstMultitrack3DOccObstParam m_OccObst;
    int32_t m_lRolloffAnswer = 0;
    SND_tdstMultitrack3DRolloffParam m_Rolloff{};
};

class MultiLayerParameterCallbackObject final
    : public CallbackKind<MultiLayerParameterCallbackObject, ML_ParameterCallback, 1> {
public:
    using Key = Tuple3<uint32_t>;
    MultiLayerParameterCallbackObject(void* gameObject, void* emitter, uint32_t parameterId)
        : CallbackKind(gameObject, emitter), m_ulId(parameterId) {}
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter, m_ulId); }
    void UpdateSelf() override;
    const float* GetParameterValue();
    const float* GetParameterValueUnsafe();
    bool IsSetMultiLayerParameter() const { return Function(&ML_ParameterCallback::pfnParameter) != nullptr; }

private:
    void InvokeMultiLayerParameter();
    uint32_t m_ulId;
    float m_fValue = 0.0f;
};

class MultiLayerActivationFlagCallbackObject final
    : public CallbackKind<MultiLayerActivationFlagCallbackObject, ML_ActivationFlagCallback, 1> {
public:
    using Key = Tuple3<uint32_t>;
    MultiLayerActivationFlagCallbackObject(void* gameObject, void* emitter, uint32_t flagId)
        : CallbackKind(gameObject, emitter), m_ulId(flagId) {}
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter, m_ulId); }
    void UpdateSelf() override;
    const int32_t* GetActivationFlag();
    const int32_t* GetActivationFlagUnsafe();
    bool IsSetMultiLayerActivationFlag() const {
        return Function(&ML_ActivationFlagCallback::pfnActivationFlag) != nullptr;
    }

private:
    void InvokeMultiLayerActivationFlag();
    uint32_t m_ulId;
    int32_t m_lFlag = 0;
};

class OccObstCallbackObject final : public CallbackKind<OccObstCallbackObject, OccObstCallbackStruct, 2> {
public:
    using Key = Tuple2;
    OccObstCallbackObject(void* gameObject, void* emitter) : CallbackKind(gameObject, emitter) {}
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter); }
    void UpdateSelf() override;
    const SND_tdstOccObstParam* GetOccObst();
    const SND_tdstOccObstParam* GetOccObstUnsafe();
    bool IsSetOccObst() const { return Function(&OccObstCallbackStruct::pfnOccObst) != nullptr; }

private:
    void InvokeOccObst();
    int32_t m_lAnswer = 0;
    SND_tdstOccObstParam m_OccObst{};
};

// Pitch, volume and pan of one event, derived from the game's three
// coefficients by the event's kind and words 3 to 5.
class PitchPanVolCallbackObject final : public CallbackKind<PitchPanVolCallbackObject, PPVCallbackStruct, 3> {
public:
    using Key = Tuple3<uint32_t>;
    PitchPanVolCallbackObject(void* gameObject, void* emitter, uint32_t eventId);
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter, m_ulEventId); }
    void UpdateSelf() override;
    // Each refreshes the object when dirty, under the server's lock.
    const SndReal* Get_rPitch();
    const SndReal* Get_rVol();
    const uint8_t* Get_ucPan();
    float PitchCoefficient() const { return m_fPitch; }

private:
    void InvokeExtraCoef();
    void PostInvokeExtraCoef();
    uint32_t m_ulEventId;
    Private::ObjectInfoHandle m_Event;
    float m_fPitch = 1.0f;
    float m_fPan = 64.0f;
    float m_fVolume = 1.0f;
    SndReal m_rPitch = SND_C_RealOne;
    SndReal m_rVolume = 0;
    uint8_t m_ucPan = 64;
};

class RolloffCallbackObject final : public CallbackKind<RolloffCallbackObject, RolloffCallbackStruct, 2> {
public:
    using Key = Tuple2;
    RolloffCallbackObject(void* gameObject, void* emitter) : CallbackKind(gameObject, emitter) {}
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter); }
    void UpdateSelf() override;
    const int32_t* GetReturnValue();
    const uint32_t* GetRolloff();
    const int32_t* GetReturnValueUnsafe();
    const uint32_t* GetRolloffUnsafe();
    bool IsSetRolloff() const { return Function(&RolloffCallbackStruct::pfnRolloff) != nullptr; }

private:
    void InvokeRolloff();
    int32_t m_lAnswer = 0;
    uint32_t m_ulRolloff = 0xFFFFFFFFu;
};

class SwitchCallbackObject final : public CallbackKind<SwitchCallbackObject, SwitchCallbackStruct, 1> {
public:
    using Key = Tuple3<uint32_t>;
    SwitchCallbackObject(void* gameObject, void* emitter, uint32_t switchId)
        : CallbackKind(gameObject, emitter), m_ulSwitchId(switchId) {}
    Key GetKey() const { return MakeTuple(m_pGameObject, m_pEmitter, m_ulSwitchId); }
    void UpdateSelf() override;
    // Takes no lock.
    const int32_t* GetSwitchValue();
    bool IsSetSwitch() const { return Function(&SwitchCallbackStruct::pfnSwitch) != nullptr; }

private:
    void InvokeSwitch();
    uint32_t m_ulSwitchId;
    int32_t m_lValue = 0;
};

}  // namespace Vusk
