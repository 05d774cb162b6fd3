// The callback object kinds: fetching, post-processing and the getters. A
// fetch with no function for the value leaves the value as it was.
#include "sound/playback/snd_callback_kinds.h"

#include <cmath>

#include "sound/playback/snd_callback_server.h"

// Fetches what the game's functions answer and caches it in the callback objects, converting or
// correcting some answers on the way. A value is refreshed by two routes: UpdateSelf runs the
// installed fetches of its kind, while most getters test their own dirty bits and run just the
// fetch they need. Either route ends in an Invoke method, which writes the cached members, and the
// getters return pointers to those members. Most public getters wrap an Unsafe twin in the
// callback server's lock; the pitch, pan and volume getters lock and update the whole object, and
// the switch getter leaves locking to its caller.
SND_tdstMultitrack3DOccObstParam::SND_tdstMultitrack3DOccObstParam() : ulNbEntries(kMaxEntries), entries{} {
    for (uint32_t i = 0; i < kMaxEntries; ++i) entries[i].ulTrackId = i;
}

namespace Vusk {

using Lock = SndVorn::AutoLock<SndVorn::BlockingLock>;

SndVorn::BlockingLock* CallbackServerLock() {
    CallbackServer* server = TheCallbackServer();
    return server != nullptr ? &server->GetLock() : nullptr;
}

// --- position and speed ------------------------------------------------------
void CPosSpeedCallbackObject::UpdateSelf() {
    // The table pointer stays null until a manager hands the object out, so it is tested before
    // its members are read.
    if (m_pSharedData == nullptr) return;
    if (m_pSharedData->pfnPosition != nullptr) InvokePos();
    if (m_pSharedData->pfnSpeed != nullptr) InvokeSpeed();
}
// Function tests the table again because the getter comes here without passing through UpdateSelf.
// With no function, m_Position keeps its last value, zero at first.
void CPosSpeedCallbackObject::InvokePos() {
    if (auto f = Function(&PosSpeedCallbackStruct::pfnPosition)) f(m_pGameObject, m_pEmitter, m_Position);
}
void CPosSpeedCallbackObject::InvokeSpeed() {
    if (auto f = Function(&PosSpeedCallbackStruct::pfnSpeed)) f(m_pGameObject, m_pEmitter, m_Speed);
}
// Position and speed have separate bits, so reading one neither calls the other's function nor
// uses up its pending refresh.
const SND_tdstVectorFloat* CPosSpeedCallbackObject::GetPositionUnsafe() {
    if (TakeDirty(0x01, 0x01)) InvokePos();
    return &m_Position;
}
const SND_tdstVectorFloat* CPosSpeedCallbackObject::GetSpeedUnsafe() {
    if (TakeDirty(0x02, 0x02)) InvokeSpeed();
    return &m_Speed;
}
// The pointer addresses the object's own member, so it lasts no longer than the object, and a
// later fetch changes what it shows.
const SND_tdstVectorFloat* CPosSpeedCallbackObject::GetPosition() {
    return Locked(this, &CPosSpeedCallbackObject::GetPositionUnsafe);
}
const SND_tdstVectorFloat* CPosSpeedCallbackObject::GetSpeed() {
    return Locked(this, &CPosSpeedCallbackObject::GetSpeedUnsafe);
}

// --- micro link --------------------------------------------------------------
void MicroLinkCallbackObject::UpdateSelf() {
    if (m_pSharedData != nullptr && m_pSharedData->pfnLink != nullptr) InvokeMicroLink();
}
void MicroLinkCallbackObject::InvokeMicroLink() {
    if (auto f = Function(&MicroLinkCallbackStruct::pfnLink)) m_lLinked = f(m_pGameObject, m_pEmitter, m_pMicro);
}
const int32_t* MicroLinkCallbackObject::GetIsLinkedUnsafe() {
    if (TakeDirty(0x01, 0x01)) InvokeMicroLink();
    return &m_lLinked;
}
const int32_t* MicroLinkCallbackObject::GetIsLinked() {
    return Locked(this, &MicroLinkCallbackObject::GetIsLinkedUnsafe);
}

// --- multitrack 3-D -------------------------------------------------------------
MTT3DCallbackObject::MTT3DCallbackObject(void* gameObject, void* emitter) : CallbackKind(gameObject, emitter) {
    // The table starts full, with all-ones entries, so a reader sees these defaults when no
    // roll-off function is installed. The function later receives the same table, and entries it
    // does not write keep their contents.
    m_Rolloff.ulNbEntries = SND_tdstMultitrack3DRolloffParam::kMaxEntries;
    for (auto& entry : m_Rolloff.entries) entry = {0xFFFFFFFFu, 0xFFFFFFFFu};
}
void MTT3DCallbackObject::UpdateSelf() {
    if (m_pSharedData == nullptr) return;
    if (m_pSharedData->pfnMttPos != nullptr) InvokeMttPos();
    if (m_pSharedData->pfnMttOccObst != nullptr) InvokeMttOccObst();
    if (m_pSharedData->pfnMttRolloff != nullptr) InvokeMttRolloff();
}
void MTT3DCallbackObject::InvokeMttPos() {
    auto f = Function(&MTT_Callbacks::pfnMttPos);
    if (f == nullptr) return;
    f(m_pGameObject, m_pEmitter, m_Pos);
    // The count comes from the game, so it is held to the array size: an answer of 20 becomes 16,
    // and a loop over ulNbEntries stays inside entries.
    if (m_Pos.ulNbEntries > SND_tdstMultitrack3DPosParam::kMaxEntries) {
        m_Pos.ulNbEntries = SND_tdstMultitrack3DPosParam::kMaxEntries;
    }
}
void MTT3DCallbackObject::InvokeMttOccObst() {
    auto f = Function(&MTT_Callbacks::pfnMttOccObst);
    if (f == nullptr) return;
    m_lOccObstAnswer = f(m_pGameObject, m_pEmitter, m_OccObst);
    // An answer of 0 discards whatever the function wrote and restores the default table of 16
    // zeroed entries for tracks 0 to 15. The single-emitter kind below clears just two fields
    // instead.
    if (m_lOccObstAnswer == 0) m_OccObst = SND_tdstMultitrack3DOccObstParam();
}
// An answer of 0 does not reset m_Rolloff here; the answer is cached beside the table, and readers
// get it through GetRolloffReturn.
void MTT3DCallbackObject::InvokeMttRolloff() {
    if (auto f = Function(&MTT_Callbacks::pfnMttRolloff)) m_lRolloffAnswer = f(m_pGameObject, m_pEmitter, m_Rolloff);
}
const SND_tdstMultitrack3DPosParam* MTT3DCallbackObject::GetMttPosUnsafe() {
    if (TakeDirty(0x01, 0x01)) InvokeMttPos();
    return &m_Pos;
}
const SND_tdstMultitrack3DOccObstParam* MTT3DCallbackObject::GetOccObstUnsafe() {
    // One call yields both the answer and the table, so the second mask, 0x06, spans two bits
    // although 0x04 alone is asked for.
    if (TakeDirty(0x04, 0x06)) InvokeMttOccObst();
    return &m_OccObst;
}
const int32_t* MTT3DCallbackObject::GetRolloffReturnUnsafe() {
    // Both roll-off getters pass 0x18 as the second mask, since a single call fills the answer and
    // the parameters; reading one after the other need not call the game twice.
    if (TakeDirty(0x08, 0x18)) InvokeMttRolloff();
    return &m_lRolloffAnswer;
}
const SND_tdstMultitrack3DRolloffParam* MTT3DCallbackObject::GetRolloffParamUnsafe() {
    if (TakeDirty(0x10, 0x18)) InvokeMttRolloff();
    return &m_Rolloff;
}
const SND_tdstMultitrack3DPosParam* MTT3DCallbackObject::GetMttPos() {
    return Locked(this, &MTT3DCallbackObject::GetMttPosUnsafe);
}
const SND_tdstMultitrack3DOccObstParam* MTT3DCallbackObject::GetOccObst() {
    return Locked(this, &MTT3DCallbackObject::GetOccObstUnsafe);
}
const int32_t* MTT3DCallbackObject::GetRolloffReturn() {
    return Locked(this, &MTT3DCallbackObject::GetRolloffReturnUnsafe);
}
const SND_tdstMultitrack3DRolloffParam* MTT3DCallbackObject::GetRolloffParam() {
    return Locked(this, &MTT3DCallbackObject::GetRolloffParamUnsafe);
}

// --- multilayer parameter and activation flag ------------------------------------
void MultiLayerParameterCallbackObject::UpdateSelf() {
    if (m_pSharedData != nullptr && m_pSharedData->pfnParameter != nullptr) InvokeMultiLayerParameter();
}
void MultiLayerParameterCallbackObject::InvokeMultiLayerParameter() {
    if (auto f = Function(&ML_ParameterCallback::pfnParameter)) m_fValue = f(m_pGameObject, m_pEmitter, m_ulId);
}
const float* MultiLayerParameterCallbackObject::GetParameterValueUnsafe() {
    if (TakeDirty(0x01, 0x01)) InvokeMultiLayerParameter();
    return &m_fValue;
}
const float* MultiLayerParameterCallbackObject::GetParameterValue() {
    return Locked(this, &MultiLayerParameterCallbackObject::GetParameterValueUnsafe);
}

void MultiLayerActivationFlagCallbackObject::UpdateSelf() {
    if (m_pSharedData != nullptr && m_pSharedData->pfnActivationFlag != nullptr) InvokeMultiLayerActivationFlag();
}
void MultiLayerActivationFlagCallbackObject::InvokeMultiLayerActivationFlag() {
    if (auto f = Function(&ML_ActivationFlagCallback::pfnActivationFlag))
        m_lFlag = f(m_pGameObject, m_pEmitter, m_ulId);
}
const int32_t* MultiLayerActivationFlagCallbackObject::GetActivationFlagUnsafe() {
    if (TakeDirty(0x01, 0x01)) InvokeMultiLayerActivationFlag();
    return &m_lFlag;
}
const int32_t* MultiLayerActivationFlagCallbackObject::GetActivationFlag() {
    return Locked(this, &MultiLayerActivationFlagCallbackObject::GetActivationFlagUnsafe);
}

// --- occlusion and obstruction ----------------------------------------------------
void OccObstCallbackObject::UpdateSelf() {
    if (m_pSharedData != nullptr && m_pSharedData->pfnOccObst != nullptr) InvokeOccObst();
}
void OccObstCallbackObject::InvokeOccObst() {
    auto f = Function(&OccObstCallbackStruct::pfnOccObst);
    if (f == nullptr) return;
    m_lAnswer = f(m_pGameObject, m_pEmitter, m_OccObst);
    // No answer: nothing occludes or obstructs; the groups stay as written.
    if (m_lAnswer == 0) {
        m_OccObst.ulNbOcclusionGroups = 0;
        m_OccObst.fObstruction = 0.0f;
    }
}
const SND_tdstOccObstParam* OccObstCallbackObject::GetOccObstUnsafe() {
    // Bits 0x01 and 0x02 belong to the same fetch, which sets m_lAnswer and m_OccObst together.
    if (TakeDirty(0x02, 0x03)) InvokeOccObst();
    return &m_OccObst;
}
const SND_tdstOccObstParam* OccObstCallbackObject::GetOccObst() {
    return Locked(this, &OccObstCallbackObject::GetOccObstUnsafe);
}

// --- pitch, pan and volume -----------------------------------------------------------
PitchPanVolCallbackObject::PitchPanVolCallbackObject(void* gameObject, void* emitter, uint32_t eventId)
    : CallbackKind(gameObject, emitter), m_ulEventId(eventId), m_Event(Private::SND_GetAtomicObjectImpl(eventId)) {}

void PitchPanVolCallbackObject::UpdateSelf() {
    if (m_pSharedData != nullptr && m_pSharedData->pfnExtraCoef != nullptr) InvokeExtraCoef();
}
// The three coefficients are passed by reference, so one the function leaves alone keeps its last
// value. The conversion follows in the same call, keeping the fixed-point values in step with the
// coefficients.
void PitchPanVolCallbackObject::InvokeExtraCoef() {
    auto f = Function(&PPVCallbackStruct::pfnExtraCoef);
    if (f == nullptr) return;
    f(m_pGameObject, m_pEmitter, m_ulEventId, m_fPitch, m_fPan, m_fVolume);
    PostInvokeExtraCoef();
}

namespace {

// Toward zero, held to the 32-bit range (a coefficient too large for 16.16
// saturates rather than wrapping).
SndReal Trunc16(float coefficient) {
    // The product is formed in double, where scaling a float by 65536 is exact: 1.5 gives 98304.
    const double scaled = std::trunc(static_cast<double>(coefficient) * 65536.0);
    // The comparison is negated so that NaN, which fails it, also returns here instead of reaching
    // the integer cast, where the result would be undefined.
    if (!(scaled > -2147483648.0)) return INT32_MIN;
    // For example, 40000.0 scales to 2621440000 and is held to 2147483647.
    if (scaled > 2147483647.0) return INT32_MAX;
    return static_cast<SndReal>(scaled);
}

SndReal Scaled(float coefficient, SndReal scale, SndReal offset) {
    const SndReal product = SND_fn_rMulRealRealSnd(Trunc16(coefficient), scale);
    // Adding as unsigned avoids signed overflow, which is undefined. The sum wraps, unlike the
    // saturating conversion above: 2147483647 plus 1 gives -2147483648.
    return static_cast<SndReal>(static_cast<uint32_t>(product) + static_cast<uint32_t>(offset));
}

// Kind 9 packs a scale and an offset, two signed 8.8 numbers, into one word.
void Split(uint32_t word, SndReal& scale, SndReal& offset) {
    SND_fn_vSndRealTwinToSndReal(static_cast<SndReal>(word), &scale, &offset);
}

// These are compared with word 1 of the event; any other kind leaves pitch, volume and pan as they
// were.
constexpr uint32_t kEventKindPitch = 5;
constexpr uint32_t kEventKindVolume = 6;
constexpr uint32_t kEventKindPan = 7;
constexpr uint32_t kEventKindPitchPanVolume = 9;

}  // namespace

// Copies the event's words under the data lock, then computes from the copies after unlocking.
// Both exits must release the lock, and the event pointer is not used after that.
void PitchPanVolCallbackObject::PostInvokeExtraCoef() {
    VuskDataLock();
    const SND_tdstBlockEvent* event = static_cast<const SND_tdstBlockEvent*>(m_Event.GetObjectInternal());
    // Without event data the previous results stay; before any conversion these are the initial
    // members, such as pan 64.
    if (event == nullptr) {
        VuskDataUnLock();
        return;
    }
    const uint32_t kind = event->aulWords[1];
    const uint32_t w3 = event->aulWords[3];
    const uint32_t w4 = event->aulWords[4];
    const uint32_t w5 = event->aulWords[5];
    VuskDataUnLock();

    // For the single-value kinds, words 3 and 4 are the scale and offset themselves. For kind 9
    // they are packed pairs, so each branch below overwrites both variables from its own word
    // before using them.
    SndReal scale = static_cast<SndReal>(w3);
    SndReal offset = static_cast<SndReal>(w4);
    const bool packed = kind == kEventKindPitchPanVolume;
    // In kind 9 a zero word means its value is skipped, not set to zero: with w3 at 0 and w4
    // nonzero, m_rPitch stays and m_rVolume is recomputed.
    if (kind == kEventKindPitch || (packed && w3 != 0)) {
        if (packed) Split(w3, scale, offset);
        m_rPitch = Scaled(m_fPitch, scale, offset);
    }
    if (kind == kEventKindVolume || (packed && w4 != 0)) {
        if (packed) Split(w4, scale, offset);
        m_rVolume = Scaled(m_fVolume, scale, offset);
    }
    if (kind == kEventKindPan || (packed && w5 != 0)) {
        if (packed) Split(w5, scale, offset);
        // The shift drops the 16 fraction bits and rounds down: 64.5 gives 64, while -0.5 gives
        // -1, which the next line turns into 0.
        const int32_t p = Scaled(m_fPan, scale, offset) >> 16;
        // Pan is limited to 0 to 128 before narrowing; otherwise 300 would wrap to 44 in eight
        // bits.
        m_ucPan = static_cast<uint8_t>(p < 0 ? 0 : (p > 128 ? 128 : p));
    }
}

// One fetch produces pitch, volume and pan together, so each of these three getters updates the
// whole object rather than testing a bit of its own.
const SndReal* PitchPanVolCallbackObject::Get_rPitch() {
    Lock lock(CallbackServerLock());
    Update();
    return &m_rPitch;
}
const SndReal* PitchPanVolCallbackObject::Get_rVol() {
    Lock lock(CallbackServerLock());
    Update();
    return &m_rVolume;
}
const uint8_t* PitchPanVolCallbackObject::Get_ucPan() {
    Lock lock(CallbackServerLock());
    Update();
    return &m_ucPan;
}

// --- roll-off -------------------------------------------------------------------------
void RolloffCallbackObject::UpdateSelf() {
    if (m_pSharedData != nullptr && m_pSharedData->pfnRolloff != nullptr) InvokeRolloff();
}
// The function writes m_ulRolloff by reference and returns m_lAnswer, so both change in one call.
// An answer of 0 does not reset the roll-off.
void RolloffCallbackObject::InvokeRolloff() {
    if (auto f = Function(&RolloffCallbackStruct::pfnRolloff)) m_lAnswer = f(m_pGameObject, m_pEmitter, m_ulRolloff);
}
const int32_t* RolloffCallbackObject::GetReturnValueUnsafe() {
    // Each getter asks for its own bit but passes 0x03, covering both results of the shared fetch.
    if (TakeDirty(0x01, 0x03)) InvokeRolloff();
    return &m_lAnswer;
}
const uint32_t* RolloffCallbackObject::GetRolloffUnsafe() {
    if (TakeDirty(0x02, 0x03)) InvokeRolloff();
    return &m_ulRolloff;
}
const int32_t* RolloffCallbackObject::GetReturnValue() {
    return Locked(this, &RolloffCallbackObject::GetReturnValueUnsafe);
}
const uint32_t* RolloffCallbackObject::GetRolloff() { return Locked(this, &RolloffCallbackObject::GetRolloffUnsafe); }

// --- switch -------------------------------------------------------------------------------
void SwitchCallbackObject::UpdateSelf() {
    if (m_pSharedData != nullptr && m_pSharedData->pfnSwitch != nullptr) InvokeSwitch();
}
void SwitchCallbackObject::InvokeSwitch() {
    if (auto f = Function(&SwitchCallbackStruct::pfnSwitch)) m_lValue = f(m_pGameObject, m_pEmitter, m_ulSwitchId);
}
// Has no Unsafe twin: the dirty test and the fetch run directly, so a caller that needs the
// server's lock must already hold it.
const int32_t* SwitchCallbackObject::GetSwitchValue() {
    if (TakeDirty(0x01, 0x01)) InvokeSwitch();
    return &m_lValue;
}

}  // namespace Vusk
