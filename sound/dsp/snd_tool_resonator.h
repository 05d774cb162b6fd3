// The modal resonators of a synthesis path: TModalResonator is a bank of
// two-pole resonators, one per mode of a harmonic list, fed by one child;
// TMultiModalResonator lets several excitations share one modal resonator
// per harmonic list and mixes the banks. Pulls run on the output thread and
// SetParam on the playback thread, both under the tool lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_string.h"
#include "sound/base/snd_synth_types.h"
#include "sound/dsp/snd_synth_tool.h"
#include "sound/dsp/snd_tool_mixer.h"

class TModalResonator : public CSynthFilterTool {
public:
    // One mode: y = g x + (b y1 - a y2).
    struct Mode {
        float a, b, y1, y2, g;
    };

    ~TModalResonator() override;
    // Silence (and done) when the input and every mode's state are below 32.
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;
    bool IsDone() const override { return m_bDone; }

    // A new list retunes the modes; one of the same length keeps them ringing.
    void SetParam(float gain, const _tdstSynthHarmonicList* list);

    uint32_t GetNbModes() const { return m_ulModes; }
    const Mode* GetModes() const { return static_cast<const Mode*>(m_stModes.pData); }
    float GetGain() const { return m_fGain; }
    // Adds the resonance of input[0..count) into mix (floats), advancing the
    // modes; the loop the benchmark times.
    static void ResonateModes(Mode* modes, uint32_t modeCount, const int16_t* input, float* mix, uint32_t count);

    static int32_t Create_TModalResonator(TModalResonator** out, const _SND_tdstToolFormat& format);
    static void Destroy_TModalResonator(TModalResonator** tool);

private:
    void ComputeFilter();
    void DSP(const int16_t* input, int16_t* output, uint32_t count);

    uint32_t m_ulModes = 0;
    const _tdstSynthHarmonicList* m_pList = nullptr;
    SND_tdstToolWorkBuffer m_stModes;
    SND_tdstToolWorkBuffer m_stInput;
    SND_tdstToolWorkBuffer m_stMix;
    bool m_bDone = false;
    float m_fGain = 1.0f;
};

class TMultiModalResonator : public TSynthFormats<CTool> {
public:
    // One excitation as a shared resonator holds it.
    struct CMMRChild {
        CTool* pExcitation;
        int32_t lId;     // in the multi-modal resonator
        int32_t lIndex;  // in the shared resonator's mixer
        bool operator==(const CMMRChild& other) const { return lId == other.lId; }
    };
    // The excitations of one harmonic list, mixed into one modal resonator.
    class CSharedResonator {
    public:
        // Null when its tools cannot be made or joined.
        static CSharedResonator* Create(const _tdstSynthHarmonicList* list, const _SND_tdstToolFormat& format);
        static void Destroy(CSharedResonator* shared);

        // The mixer's input index, or -1.
        int32_t AddChild(CTool* excitation, int32_t id);
        const CMMRChild* GetChild(int32_t id) const;
        // 1, or 0 when no child has the id; the last child leaves the
        // resonator free (bound to no list).
        int32_t RemoveChild(int32_t id);
        void SetParam(float gain, const _tdstSynthHarmonicList* list) { m_pResonator->SetParam(gain, list); }
        bool IsDone() const { return m_pResonator->IsDone(); }
        bool HasChildren() const { return !m_Children.IsEmpty(); }

        const _tdstSynthHarmonicList* pList = nullptr;
        TModalResonator* GetResonator() const { return m_pResonator; }

        CSharedResonator() = default;
        ~CSharedResonator();
        CSharedResonator(const CSharedResonator&) = delete;
        CSharedResonator& operator=(const CSharedResonator&) = delete;

    private:
        TAdder* m_pMixer = nullptr;
        _SND_tdstToolFormat m_stFormat{};
        TModalResonator* m_pResonator = nullptr;
        sndCList<CMMRChild> m_Children;
    };

    ~TMultiModalResonator() override;
    // The tool interface's own child calls: excitations come with a list.
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
    float GetPos() const override { return SND_C_ToolPosUnknown; }
    // The banks' mix, whatever this tool's state.
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;
    // True when every bank is done (and with none).
    bool IsDone() const override;

    // The child id, or -1.
    int32_t AddChild(CTool* excitation, const _tdstSynthHarmonicList* list);
    // The gain is the whole bank's: the last call for any of its children
    // sets it for all. A child moved to a list no bank holds gets a new bank.
    void SetParam(int32_t childId, float gain, const _tdstSynthHarmonicList* list);
    // The bank bound to the list, else the first free one (bound to it now).
    CSharedResonator* GetSharedResonator(const _tdstSynthHarmonicList* list);
    uint32_t GetNbSharedResonators() const { return m_Shared.GetCount(); }

    static int32_t Create_TMultiModalResonator(TMultiModalResonator** out, const _SND_tdstToolFormat& format);
    static void Destroy_TMultiModalResonator(TMultiModalResonator** tool);

private:
    bool CreateTools();
    CSharedResonator* FindOrMakeShared(const _tdstSynthHarmonicList* list);

    sndCList<CSharedResonator*> m_Shared;
    TAdder* m_pMixer = nullptr;
    int32_t m_lNextId = 1;
};
