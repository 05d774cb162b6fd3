// The adder sums any number of children of its format into one stream with
// saturation; the converter changes the sample type or the channel layout
// between a child and its parent (16-bit interleaved to float planar before
// effects, and back after them). Pulls and child changes run under the tool
// lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool.h"

class TAdder : public CTool {
public:
    struct Node {
        CTool* pChild;
        int32_t lId;
        _SND_tdstToolFormat stFormat;  // as it was when attached or changed
        Node* pNext;
        Node* pPrev;
    };

    ~TAdder() override;
    bool SetOutputFormat(const _SND_tdstToolFormat& format) override;
    // Same sample type and rate; the channels are compared when mixing.
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override;
    // The child's id (from 1), or -1.
    int32_t AddChild(CTool* child) override;
    bool ChangeChild(CTool* child, int32_t id) override;
    bool RemoveChild(int32_t id) override;
    int32_t Prepare() override;
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    static int32_t Create_TAdder(TAdder** out, const _SND_tdstToolFormat& format);
    static void Destroy_TAdder(TAdder** adder);

    // Sizes in bytes of 16-bit data; each works on bytes / 2 samples.
    static void MixBuffers_16_16(int16_t* dst, const int16_t* src, uint32_t bytes);
    static void MixBuffers_32_16(int32_t* acc, const int16_t* src, uint32_t bytes);
    static void ConvertBuffer16to32(int32_t* acc, const int16_t* src, uint32_t bytes);
    static void ConvertBuffer32to16(int16_t* dst, const int32_t* acc, uint32_t bytes);

    // The combined result after one child's answer; true when its frames are
    // silence and are not mixed.
    static bool CombineChildResult(int32_t child, int32_t* combined);

private:
    using Procedure = int32_t (TAdder::*)(_SND_tdstToolBufferSample*, uint32_t*);

    void Update_GetDataSampleProcPointer();
    // Pulls the child into the record's frames and, when the child answered
    // from a buffer of its own, brings its frames to the record's memory.
    bool GetDataSampleFromChild(Node* node, int16_t* target, uint32_t frames, uint32_t* got, int32_t* combined);
    int32_t GetDataSample_OneChildProc(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut);
    int32_t GetDataSample_TwoChildrenProc(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut);
    int32_t GetDataSample_ThreeAndMoreChildrenProc(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut);

    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    uint32_t m_ulChannels = 0;
    uint32_t m_ulBytesPerFrame = 0;
    int32_t m_lNextId = 1;
    SND_tdstToolWorkBuffer m_stScratch;
    SND_tdstToolWorkBuffer m_stAccumulator;
    Procedure m_pfnProc = &TAdder::GetDataSample_OneChildProc;
};

class TConverter : public CSingleChildTool {
public:
    enum eMode : int32_t {
        MODE_COPY = 0,
        MODE_16_TO_FLOAT = 1,        // interleaved in, channel after channel out
        MODE_FLOAT_TO_16 = 2,        // channel after channel in, interleaved out
        MODE_DEINTERLEAVE = 3,
        MODE_INTERLEAVE = 4,
        MODE_NONE = 5,
    };

    ~TConverter() override;
    bool IsOutputFormatValid(const _SND_tdstToolFormat& format) const override;
    // Chooses the conversion for the child's format.
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override;
    float GetPos() const override { return SND_C_ToolPosUnknown; }
    void SetVolFade(SndReal) override {}
    // The converted frames are read through the record, which points at the
    // converter's buffer (or, behind a linked input converter, at the buffer
    // that converter's caller passed).
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;

    void SetLinkedInputConverter(TConverter* input) { m_pLinkedInput = input; }
    eMode GetMode() const { return m_eMode; }

    static int32_t Create_TConverter(TConverter** out, const _SND_tdstToolFormat& format);
    static void Destroy_TConverter(TConverter** converter);

private:
    mutable eMode m_eMode = MODE_NONE;
    SND_tdstToolWorkBuffer m_stBuffer;
    TConverter* m_pLinkedInput = nullptr;
    int16_t* m_pCallerData = nullptr;
};
