// The effect records, the effect registry and the one-effect tool.
#include "sound/dsp/snd_effect.h"

#include <cstring>


// Stores effect parameters and chains, hands out effect instances by id, and runs one instance
// inside a tool graph. A registry created on first use maps each id to a pair of create and
// destroy functions. A tool asks it for an instance, keeps the init record, then pulls blocks from
// its child and lets the instance change them in place. The same init record goes back to the
// registry when the tool dies, so an effect has to stay registered while instances of it live.
VUSKFXPARAM VUSKFXPARAM::Float(float value) {
    VUSKFXPARAM p{{0, 0}};
    std::memcpy(&p.aulWords[0], &value, 4);
    return p;
}
VUSKFXPARAM VUSKFXPARAM::Integer(int32_t value) { return VUSKFXPARAM{{static_cast<uint32_t>(value), 0}}; }
// Reinterprets the bits without converting: Float(1.0f) stores 0x3F800000, which AsInteger would
// return as 1065353216. The record holds no type, so the reader must know which accessor fits.
float VUSKFXPARAM::AsFloat() const {
    float value;
    std::memcpy(&value, &aulWords[0], 4);
    return value;
}
int32_t VUSKFXPARAM::AsInteger() const { return static_cast<int32_t>(aulWords[0]); }

// Keeps ids ascending and unique. With ids 0 and 2 stored, adding 1 stops at index 1, moves the
// entry for 2 to index 2 and raises the count to 3.
bool VUSKFXINFO::SetParam(uint8_t id, const VUSKFXPARAMINFO& info) {
    uint32_t at = 0;
    while (at < ulNbParams && aParams[at].ucId < id) ++at;
    // Checked before the room test, so a full table still accepts new values for ids it holds.
    if (at < ulNbParams && aParams[at].ucId == id) {
        aParams[at].stInfo = info;
        return true;
    }
    if (ulNbParams == kMaxParams) return false;
    // Runs from the end down, so that no entry is overwritten before it has been moved.
    for (uint32_t i = ulNbParams; i > at; --i) aParams[i] = aParams[i - 1];
    aParams[at] = Entry{id, info};
    ++ulNbParams;
    return true;
}

const VUSKFXPARAMINFO* VUSKFXINFO::FindParam(uint8_t id) const {
    for (uint32_t i = 0; i < ulNbParams; ++i) {
        if (aParams[i].ucId == id) return &aParams[i].stInfo;
    }
    return nullptr;
}

// Copies the init pointers, not the records behind them, so both chains then refer to the same
// records and those must outlive both.
bool VUSKFXCHAININFO::CopyFrom(const VUSKFXCHAININFO& other) {
    // Without this, Clear would empty the source before it is read.
    if (&other == this) return true;
    Clear();
    ulChainChanged = other.ulChainChanged;
    aulSettingsChanged[0] = other.aulSettingsChanged[0];
    aulSettingsChanged[1] = other.aulSettingsChanged[1];
    // Both reserves come before the first append, so a memory failure is caught here and never
    // leaves a half-filled chain.
    if (!Inits.Reserve(other.Inits.Size()) || !Infos.Reserve(other.Infos.Size())) {
        Clear();
        return false;
    }
    for (VUSKFXINIT* init : other.Inits) Inits.PushBack(init);
    for (const VUSKFXINFO& info : other.Infos) Infos.PushBack(info);
    return true;
}

void VUSKFXCHAININFO::Clear() {
    Inits.Clear();
    Infos.Clear();
    ulChainChanged = 0;
    aulSettingsChanged[0] = aulSettingsChanged[1] = 0;
}

// --- the registry --------------------------------------------------------------

namespace {
CEffectManager* g_effectManager = nullptr;
}  // namespace

CEffectManager* SND_fn_pGetEffectManager() {
    if (g_effectManager == nullptr) g_effectManager = VuskExt::Memory::New<CEffectManager>();
    return g_effectManager;
}

// A later call to the getter builds an empty registry whose ids start at 0 again, so ids from
// before this call must not be used after it.
void SND_fn_vDestroyEffectManager() {
    if (g_effectManager == nullptr) return;
    VuskExt::Memory::Delete(g_effectManager);
    g_effectManager = nullptr;
}

CEffectManager::~CEffectManager() { m_Registry.Clear(); }

const CEffectManager::Registration* CEffectManager::Find(uint32_t id) const {
    for (const Registration& r : m_Registry) {
        if (r.ulId == id) return &r;
    }
    return nullptr;
}

// Fails when the same pair of functions is already registered; sharing just one of the two is
// accepted. The id argument is written on success alone.
int32_t CEffectManager::RegisterEffect(const VUSKFXREGISTER& functions, uint32_t& id) {
    // Refusing the highest value keeps the counter from wrapping to 0 and handing out an id twice.
    if (functions.Create == nullptr || functions.Destroy == nullptr || m_ulNextId == 0xFFFFFFFFu)
        return SND_C_EffectFailed;
    for (const Registration& r : m_Registry) {
        if (r.stFunctions.Create == functions.Create && r.stFunctions.Destroy == functions.Destroy)
            return SND_C_EffectFailed;
    }
    // Ids only grow, so appending keeps the registry in ascending order.
    if (!m_Registry.PushBack(Registration{m_ulNextId, functions})) return SND_C_EffectFailed;
    id = m_ulNextId++;
    return SND_C_EffectOk;
}

// The counter is not lowered, so a freed id is not given to another effect. Destroy the effect's
// instances first: their destruction looks the id up here.
int32_t CEffectManager::UnregisterEffect(uint32_t id) {
    for (uint32_t i = 0; i < m_Registry.Size(); ++i) {
        if (m_Registry[i].ulId == id) {
            m_Registry.Erase(i);
            return SND_C_EffectOk;
        }
    }
    return SND_C_EffectFailed;
}

bool CEffectManager::IsEffectRegistered(uint32_t id) const { return Find(id) != nullptr; }

// Passes on the create function's own result, which may be success with a null effect, so callers
// check both. An unknown id leaves the output untouched.
int32_t CEffectManager::CreateRegisteredEffect(const VUSKFXINIT& init, IVuskEffect*& out) const {
    const Registration* r = Find(init.ulId);
    if (r == nullptr) return SND_C_EffectFailed;
    return r->stFunctions.Create(init.pParam, out);
}

// The destroy function receives the pointer by value, so the caller's variable still holds the old
// address afterwards and must not be used again.
int32_t CEffectManager::DestroyRegisteredEffect(const VUSKFXINIT& init, IVuskEffect*& effect) const {
    const Registration* r = Find(init.ulId);
    if (effect == nullptr || r == nullptr) return SND_C_EffectFailed;
    return r->stFunctions.Destroy(init.pParam, effect);
}

using InitVector = SndVorn::SacVector<VUSKFXINIT*>;

// Copies each init, so the caller may drop its records afterwards, though what pParam points to is
// shared. The handle is null after any failure, and an empty chain counts as one.
int32_t CEffectManager::CreateEffectChain(uint8_t count, VUSKFXINIT** inits, void*& handle) {
    handle = nullptr;
    if (inits == nullptr || count == 0) return SND_C_EffectFailed;
    InitVector* chain = VuskExt::Memory::New<InitVector>();
    if (chain == nullptr || !chain->Reserve(count)) {
        if (chain != nullptr) VuskExt::Memory::Delete(chain);
        return SND_C_EffectFailed;
    }
    for (uint8_t i = 0; i < count; ++i) {
        VUSKFXINIT* copy = VuskExt::Memory::New<VUSKFXINIT>(*inits[i]);
        if (copy == nullptr) {
            void* partial = chain;
            DestroyEffectChain(partial);
            // DestroyEffectChain refuses an empty chain. If the first copy fails, partial stays
            // set and the vector is freed here; if the third fails, that call has freed two copies
            // and the vector and set partial to null.
            if (partial != nullptr) VuskExt::Memory::Delete(chain);
            return SND_C_EffectFailed;
        }
        chain->PushBack(copy);
    }
    handle = chain;
    return SND_C_EffectOk;
}

int32_t CEffectManager::DestroyEffectChain(void*& handle) {
    InitVector* chain = static_cast<InitVector*>(handle);
    if (chain == nullptr || chain->Empty()) return SND_C_EffectFailed;
    for (VUSKFXINIT* init : *chain) VuskExt::Memory::Delete(init);
    VuskExt::Memory::Delete(chain);
    // Clearing the caller's handle makes a second call fail instead of freeing the chain twice.
    handle = nullptr;
    return SND_C_EffectOk;
}

// --- the one-effect tool -----------------------------------------------------------

int32_t TEffect::Create_TEffect(TEffect** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TEffect* t) { return t->SetOutputFormat(format); });
}
void TEffect::Destroy_TEffect(TEffect** effect) { SND_DestroyTool(effect, SND_C_ToolAlignment); }

// Hands back the id and parameter saved by SetVuskEffect, as the registry finds the destroy
// function by that id.
TEffect::~TEffect() {
    CEffectManager* manager = SND_fn_pGetEffectManager();
    if (m_pInstance != nullptr && manager != nullptr) manager->DestroyRegisteredEffect(m_stInit, m_pInstance);
}

static bool IsFloatPlanar(const _SND_tdstToolFormat& f) {
    return f.ulSampleType == SND_TOOL_SAMPLE_FLOAT && f.ulInterleaved == 0;
}

// The effect works in place and converts nothing, so channel count and rate must equal those of
// the output.
bool TEffect::IsInputFormatValid(const _SND_tdstToolFormat& f) const {
    return IsFloatPlanar(f) && f.ulNbChannels == m_stOutputFormat.ulNbChannels &&
           f.ulSampleRate == m_stOutputFormat.ulSampleRate;
}

bool TEffect::IsOutputFormatValid(const _SND_tdstToolFormat& f) const {
    return IsFloatPlanar(f) && (f.ulNbChannels == 1 || f.ulNbChannels == 2);
}

// The id is ignored because there is at most one child; the count drops only if one was attached.
bool TEffect::RemoveChild(int32_t) {
    if (m_pChild != nullptr) --m_ulNbChildren;
    m_pChild = nullptr;
    return true;
}

int32_t TEffect::SetVuskEffect(const VUSKFXINIT& init) {
    CEffectManager* manager = SND_fn_pGetEffectManager();
    if (manager == nullptr) return SND_C_EffectFailed;
    m_stInit = init;
    IVuskEffect* instance = nullptr;
    const int32_t result = manager->CreateRegisteredEffect(init, instance);
    // A create function may report success after its allocation failed;
    // such a tool would pass every block to nothing.
    if (result < 0 || instance == nullptr) return SND_C_EffectFailed;
    m_pInstance = instance;
    return result;
}

int32_t TEffect::SetParam(uint8_t id, const VUSKFXPARAMINFO& info) {
    if (m_pInstance == nullptr) return SND_C_EffectFailed;
    return m_pInstance->SetParam(id, info.ucType, info.stValue);
}

// The state is kept by the tool, which skips Process unless it is 1, and also passed to the
// instance.
void TEffect::SetStateByte(uint8_t state) {
    m_ucState = state;
    if (m_pInstance != nullptr) m_pInstance->SetState(state);
}

int32_t TEffect::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    if (m_pChild == nullptr) return SND_TOOL_ERROR;
    // Read before the child runs, because it is the distance between channels in the buffer even
    // when fewer frames arrive.
    const uint32_t request = buffer->ulNbFrames;
    result = m_pChild->GetDataSample(buffer, framesOut, this);
    if (result < SND_TOOL_ERROR || result > SND_TOOL_SILENCE_END_SOON) {
        *framesOut = 0;
        return SND_TOOL_ERROR;
    }
    if (result == SND_TOOL_ERROR) return result;
    // Silence is reported at full length and skips the effect, whose history therefore stays as it
    // was.
    if (result == SND_TOOL_SILENCE) {
        *framesOut = request;
        return result;
    }
    if (result == SND_TOOL_STARVING) {
        *framesOut = 0;
        return result;
    }
    // The final block still goes through the effect below; the new state is looked at on the next
    // call.
    if (result == SND_TOOL_DONE || result == SND_TOOL_END) m_lState = SND_TOOL_STATE_DONE;
    if (m_ucState == 1 && m_pInstance != nullptr && *framesOut > 0) {
        // The converter lays channels out at the request's stride and an
        // effect reads them at the block's: a short block is packed for the
        // effect and spread back after it.
        float* samples = reinterpret_cast<float*>(buffer->pSamples);
        const uint32_t channels = m_stOutputFormat.ulNbChannels;
        const uint32_t frames = *framesOut;
        // A mono block starts at offset 0 under either stride and needs no move.
        const bool packed = frames != request && channels > 1;
        if (packed) {
            // Ascending order is needed when moving down. With 100 of 256 stereo frames, channel 1
            // moves from sample 256 to 100; a later channel's source is not yet overwritten.
            for (uint32_t c = 1; c < channels; ++c)
                std::memmove(samples + c * frames, samples + c * request, frames * sizeof(float));
        }
        m_pInstance->Process(VUSKFRAMEBUFDATA{0, static_cast<uint8_t>(channels), m_stOutputFormat.ulSampleRate, frames,
                                              samples});
        if (packed) {
            // The way back runs from the last channel, so each move lands beyond the packed
            // channels still waiting.
            for (uint32_t c = channels - 1; c >= 1; --c)
                std::memmove(samples + c * request, samples + c * frames, frames * sizeof(float));
        }
    }
    return result;
}
