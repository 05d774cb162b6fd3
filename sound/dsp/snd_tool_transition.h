// Joints between consecutive pieces of looping sounds and music. TTransition
// pulls one child at a time; when that child ends inside a pull it calls its
// owner back, the owner connects the next piece from inside the callback,
// and the same pull is filled from it. It also tells the owner when the end
// approaches, when a joint becomes audible (one output latency later) and
// when a fade ends. TTransitionByte is the byte-domain joint of the hardware
// multitrack path: several consumers pull through it, each from its own
// child. Pulls and callbacks run on the output thread under the tool lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool.h"

// What the transitions need of the playback above them, filled at start-up.
// Without it the output latency is 0.
struct SND_tdstToolPlaybackHooks {
    // Seconds; creates the sound manager when it does not exist yet.
    float (*GetRendererLatency)();
};
extern SND_tdstToolPlaybackHooks SND_g_ToolPlaybackHooks;

using SND_tdpfnTransitionCallback = void (*)(void*);

class TTransition : public CTool {
public:
    TTransition();
    bool SetOutputFormat(const _SND_tdstToolFormat& format) override;
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override;
    // Replaces any child; 16-bit samples of the transition's channels and
    // rate only. Starts the pre-roll count.
    int32_t AddChild(CTool* child) override;
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t id) override;
    void Reset() override { m_pChild = nullptr; }
    void SetPos(SndReal) override {}
    int32_t Prepare() override { return m_pChild != nullptr ? m_pChild->Prepare() : 1; }
    // -1.0 when looping, -2.0 when done, else the heard position.
    float GetPos() const override;
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    void SetEffectiveTransitionCallback(SND_tdpfnTransitionCallback fn, void* data);
    void SetEndOfFadeCallback(SND_tdpfnTransitionCallback fn, void* data);
    void SetImminentEndOfStreamingCallback(SND_tdpfnTransitionCallback fn, void* data);
    void SetPrepareNextPathCallback(SND_tdpfnTransitionCallback fn, void* data);
    void SetAudibleTransitionCallback(SND_tdpfnTransitionCallback fn, void* data);
    // Times the end-of-fade callback only; no gain is applied.
    void StartFade(SndReal duration, int32_t type, SndReal target);
    // The looping paths set it right after creating the transition.
    void SetLooping(bool looping) { m_bLooping = looping; }
    CTool* GetChild() const { return m_pChild; }

    static int32_t Create_TTransition(TTransition** out, const _SND_tdstToolFormat& format);
    static void Destroy_TTransition(TTransition** tool);

private:
    enum eCallback : int32_t {
        CALLBACK_EFFECTIVE = 0,
        CALLBACK_END_OF_FADE = 1,
        CALLBACK_IMMINENT = 2,
        CALLBACK_PREPARE_NEXT = 3,
        CALLBACK_AUDIBLE = 4,
        CALLBACK_COUNT = 5,
    };
    void Call(eCallback which) const {
        if (m_apfnCallbacks[which] != nullptr) m_apfnCallbacks[which](m_apCallbackData[which]);
    }
    int32_t LatencyFrames() const;

    bool m_bLooping = false;
    CTool* m_pChild = nullptr;
    SND_tdpfnTransitionCallback m_apfnCallbacks[CALLBACK_COUNT] = {};
    void* m_apCallbackData[CALLBACK_COUNT] = {};
    bool m_bFading = false;
    int32_t m_lFadeLength = 0;
    int32_t m_lFadeType = 0;
    int32_t m_lFadeElapsed = 0;
    bool m_bChildDone = false;
    bool m_bWaiting = false;
    bool m_bDeferredImminent = false;
    int32_t m_lAudibleCountdown = 0;
    bool m_bImminentSignalled = false;
    bool m_bEnded = false;
    uint32_t m_ulBytesPerFrame = 0;
    int32_t m_lPosition = 0;
    int32_t m_lPreRollCountdown = 0;
    bool m_bPreRoll = true;
    SndReal m_rLatency = 0;  // seconds, 16.16
};

class TTransitionByte : public CSingleChildTool {
public:
    struct ChildRecord {
        CTool* pChild;
        void* pParent;
        bool bEndOfStream;
    };

    ~TTransitionByte() override;
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override {
        return format.ulSampleType == SND_TOOL_SAMPLE_BYTES;
    }
    bool IsOutputFormatValid(const _SND_tdstToolFormat& format) const override {
        return format.ulSampleType == SND_TOOL_SAMPLE_BYTES;
    }
    // Clears the child whatever the id.
    bool RemoveChild(int32_t id) override;
    // The pull of the consumer (the caller) goes to the child associated
    // with it; a caller no record names gets SND_TOOL_ERROR.
    int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t mode) override;

    bool AssociateChildToParent(uint32_t index, CTool* child, void* parent);
    void SetEffectiveTransitionCallback(SND_tdpfnTransitionCallback fn, void* data);
    void SetImminentEndOfStreamingCallback(SND_tdpfnTransitionCallback fn, void* data);
    bool IsFirstEndOfStreamNotificationReceived() const;
    bool IsAllEndOfStreamNotificationReceived() const;
    void ClearAllEndOfStreamNotifications();
    void CallImminentEndOfStreamCallback();
    void CallEndOfStreamCallback();

    static int32_t Create_TTransitionByte(TTransitionByte** out, const _SND_tdstToolFormat& format, uint32_t count);
    static void Destroy_TTransitionByte(TTransitionByte** tool);

private:
    bool AllocRecords(uint32_t count);

    SND_tdpfnTransitionCallback m_pfnEffective = nullptr;
    SND_tdpfnTransitionCallback m_pfnImminent = nullptr;
    void* m_pEffectiveData = nullptr;
    void* m_pImminentData = nullptr;
    bool m_bImminentSignalled = false;
    uint32_t m_ulCapacity = 0;
    uint32_t m_ulCount = 0;
    ChildRecord* m_pRecords = nullptr;
};
