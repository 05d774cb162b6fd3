// Effects on software sounds: the records that describe a sound's chain of
// effects, the plug-in interface every effect implements, the registry that
// creates effects by id, and the tool that runs one effect in a graph.
// Chains are built and pulled under the tool lock; the registry is changed
// only while the engine starts and ends.
#pragma once

#include <cstdint>

#include "sound/base/sndvorn.h"
#include "sound/dsp/snd_tool.h"

constexpr int32_t SND_C_EffectOk = 0;
constexpr int32_t SND_C_EffectFailed = static_cast<int32_t>(0x80004005u);

class IVuskEffect;

// One effect of a chain: a registry id and the parameter its create and
// destroy functions receive.
struct VUSKFXINIT {
    uint32_t ulId;
    const void* pParam;
};

struct VUSKFXREGISTER {
    int32_t (*Create)(const void* parameter, IVuskEffect*& out);
    int32_t (*Destroy)(const void* parameter, IVuskEffect* effect);
};

// A float (type 1) or a signed integer (type 2) in the first word.
struct VUSKFXPARAM {
    uint32_t aulWords[2];

    static VUSKFXPARAM Float(float value);
    static VUSKFXPARAM Integer(int32_t value);
    float AsFloat() const;
    int32_t AsInteger() const;
};
constexpr uint8_t SND_C_EffectParamFloat = 1;
constexpr uint8_t SND_C_EffectParamInteger = 2;

struct VUSKFXPARAMINFO {
    uint8_t ucType;
    VUSKFXPARAM stValue;
};

// The settings of one effect: its state (1 enabled, 0 bypassed) and its
// parameters in ascending id order. Kept flat so that a chain's settings
// copy with the chain; the built-in effects use four ids, designers' effects
// a few more.
struct VUSKFXINFO {
    static constexpr uint32_t kMaxParams = 16;
    struct Entry {
        uint8_t ucId;
        VUSKFXPARAMINFO stInfo;
    };
    uint8_t ucState = 0;
    uint32_t ulNbParams = 0;
    Entry aParams[kMaxParams]{};

    // Inserts or replaces; false when a new id finds no room.
    bool SetParam(uint8_t id, const VUSKFXPARAMINFO& info);
    const VUSKFXPARAMINFO* FindParam(uint8_t id) const;
};

// A sound's chain: the effects from the one nearest the source, their
// settings in the same order, and what changed since the chain was last
// given to a tool.
struct VUSKFXCHAININFO {
    VUSKFXCHAININFO() = default;
    VUSKFXCHAININFO(const VUSKFXCHAININFO&) = delete;
    VUSKFXCHAININFO& operator=(const VUSKFXCHAININFO&) = delete;

    SndVorn::SacVector<VUSKFXINIT*> Inits;
    SndVorn::SacVector<VUSKFXINFO> Infos;
    uint32_t ulChainChanged = 0;
    uint32_t aulSettingsChanged[2] = {0, 0};

    // The copy by assignment; false (and an empty chain) when memory fails.
    bool CopyFrom(const VUSKFXCHAININFO& other);
    void Clear();
};

// One block handed to an effect: channel after channel of float samples.
struct VUSKFRAMEBUFDATA {
    uint8_t ucZero;
    uint8_t ucNbChannels;
    uint32_t ulSampleRate;
    uint32_t ulNbFrames;
    float* pSamples;
};

class IVuskEffect {
public:
    virtual int32_t SetParam(uint8_t id, uint8_t type, const VUSKFXPARAM& value) = 0;
    virtual void SetState(uint8_t state) = 0;
    virtual void* GetProcessParams(uint32_t sampleRate) = 0;
    virtual int32_t Process(const VUSKFRAMEBUFDATA& block) = 0;
    virtual ~IVuskEffect() = default;
};

class CEffectManager {
public:
    CEffectManager() = default;
    ~CEffectManager();
    CEffectManager(const CEffectManager&) = delete;
    CEffectManager& operator=(const CEffectManager&) = delete;

    int32_t RegisterEffect(const VUSKFXREGISTER& functions, uint32_t& id);
    int32_t UnregisterEffect(uint32_t id);
    bool IsEffectRegistered(uint32_t id) const;
    int32_t CreateRegisteredEffect(const VUSKFXINIT& init, IVuskEffect*& out) const;
    int32_t DestroyRegisteredEffect(const VUSKFXINIT& init, IVuskEffect*& effect) const;
    // The handle holds a copy of each init.
    int32_t CreateEffectChain(uint8_t count, VUSKFXINIT** inits, void*& handle);
    int32_t DestroyEffectChain(void*& handle);

    // The chain a handle holds, for the tools that read it.
    static const SndVorn::SacVector<VUSKFXINIT*>* ChainOf(const void* handle) {
        return static_cast<const SndVorn::SacVector<VUSKFXINIT*>*>(handle);
    }

private:
    struct Registration {
        uint32_t ulId;
        VUSKFXREGISTER stFunctions;
    };
    const Registration* Find(uint32_t id) const;

    SndVorn::SacVector<Registration> m_Registry;  // ascending id
    uint32_t m_ulNextId = 0;
};

// The registry, created on first use in the sound memory (null when it has
// no room), and its end with the engine.
CEffectManager* SND_fn_pGetEffectManager();
void SND_fn_vDestroyEffectManager();

// One effect in a tool graph: float samples, channel after channel, processed
// in place when its state byte is set.
class TEffect : public CSingleChildTool {
public:
    ~TEffect() override;
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override;
    bool IsOutputFormatValid(const _SND_tdstToolFormat& format) const override;
    bool RemoveChild(int32_t id) override;
    float GetPos() const override { return SND_C_ToolPosUnknown; }
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    // Creates the instance through the registry; a create that fails, or
    // that reports success without an effect, fails the tool.
    int32_t SetVuskEffect(const VUSKFXINIT& init);
    int32_t SetParam(uint8_t id, const VUSKFXPARAMINFO& info);
    uint8_t GetStateByte() const { return m_ucState; }
    void SetStateByte(uint8_t state);
    IVuskEffect* GetInstance() const { return m_pInstance; }

    static int32_t Create_TEffect(TEffect** out, const _SND_tdstToolFormat& format);
    static void Destroy_TEffect(TEffect** effect);

private:
    IVuskEffect* m_pInstance = nullptr;
    VUSKFXINIT m_stInit{0, nullptr};
    uint8_t m_ucState = 1;
};
