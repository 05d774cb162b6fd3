// The ring buffer between a producer of audio bytes and a consumer that
// plays them, the consumer's base (the hardware voice is the one in use) and
// the silence provider that fills short blocks. All of it runs on the output
// stream thread inside the renderer's pass, or on the main thread under the
// tool lock; nothing here locks.
#pragma once

#include <cstdint>

#include "sound/base/sndvorn.h"

#include "sound/dsp/snd_tool.h"

class Voice;
class AudioConsumer;

// What a ring buffer writes through: a staging block and where it goes.
class AudioBufferSpec {
public:
    virtual ~AudioBufferSpec() = default;
    // The staging block, when the write offset lies inside the ring.
    virtual bool GetBuffer(uint32_t filled, uint32_t writeOffset, _SND_tdstToolBufferByte& out);
    virtual void ReleaseBuffer(uint32_t writeOffset, const _SND_tdstToolBufferByte& buffer) = 0;

    uint32_t GetRingSize() const { return m_ulRingSize; }
    uint32_t GetBlockSize() const { return m_ulBlockSize; }
    uint32_t GetThreshold() const { return m_ulThreshold; }

protected:
    uint8_t* m_pStaging = nullptr;  // one block, alignment 32
    uint32_t m_ulRingSize = 0;
    uint32_t m_ulChannelBytes = 0;  // channels x 1,024
    uint32_t m_ulBlockSize = 0;
    uint32_t m_ulThreshold = 0;  // enough data to start
};

class SilenceProvider {
public:
    virtual ~SilenceProvider() = default;
    virtual void GetDataByteSilence(_SND_tdstToolBufferByte& buffer) const;
};

struct SND_tdstSilenceSpan {
    uint32_t ulStart;
    uint32_t ulEnd;
};

class AudioRingBuffer {
public:
    enum eState : int32_t { STATE_IDLE = 0, STATE_STARTED = 1 };
    static constexpr uint32_t kNoEnd = 0xFFFFFFFFu;

    AudioRingBuffer() = default;
    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    // dataBytes of real data at the block's start; endOffset (bytes into the
    // block, or -1) marks where the stream ends.
    void WriteData(const _SND_tdstToolBufferByte& block, uint32_t dataBytes, int32_t endOffset);
    // bytes the player read since the last call; false once the end of the
    // data has been read.
    bool ReadData(uint32_t bytes);
    uint32_t GetNbGetData() const;
    bool GetBuffer(_SND_tdstToolBufferByte& out) const;
    bool HasEnoughData() const;
    // Real data played so far, and real data still ahead, of a play offset.
    uint32_t GetConsumedData(uint32_t playOffset) const;
    uint32_t UnplayedDataInBuffer(uint32_t playOffset) const;
    // Silence bytes of the spans ending in (from, from + length].
    uint32_t CountSilence(uint32_t from, uint32_t length) const;
    void AddSilence(uint32_t start, uint32_t end);
    // Drops the spans whose end lies in (from, from + length].
    void RemoveSilence(uint32_t from, uint32_t length);
    bool SetAudioBufferSpec(AudioBufferSpec* bufferSpec);
    void SetSilenceProvider(const SilenceProvider* provider) { m_pSilence = provider; }
    void Start();
    void Reset();
    AudioConsumer* GetOwner() const { return m_pOwner; }
    void SetOwner(AudioConsumer* owner) { m_pOwner = owner; }

    uint32_t GetWriteOffset() const { return m_ulWrite; }
    uint32_t GetReadOffset() const { return m_ulRead; }
    uint32_t GetEndOffset() const { return m_ulEnd; }
    uint32_t GetTotalData() const { return m_ulTotal; }
    uint32_t GetFilled() const { return m_ulFilled; }
    uint32_t GetNbSilences() const { return m_Silences.Size(); }
    int32_t GetState() const { return m_lState; }

private:
    // Whether offset lies in (from, from + length] on the ring.
    bool InWindow(uint32_t offset, uint32_t from, uint32_t length) const;
    uint32_t Wrap(uint64_t offset) const;

    uint32_t m_ulWrite = 0, m_ulRead = 0;
    uint32_t m_ulEnd = kNoEnd;
    uint32_t m_ulTotal = 0;
    uint32_t m_ulFilled = 0;
    int32_t m_lState = STATE_IDLE;
    int32_t m_lStateChanged = 0;
    AudioConsumer* m_pOwner = nullptr;
    SndVorn::SacVector<SND_tdstSilenceSpan> m_Silences;
    AudioBufferSpec* m_pSpec = nullptr;
    const SilenceProvider* m_pSilence = nullptr;
};

class AudioConsumer {
public:
    enum eState : int32_t { STATE_IDLE = 0, STATE_PLAYING = 1, STATE_STOPPED = 3 };

    AudioConsumer() { m_Ring.SetOwner(this); }
    virtual ~AudioConsumer() = default;
    AudioConsumer(const AudioConsumer&) = delete;
    AudioConsumer& operator=(const AudioConsumer&) = delete;

    virtual float GetPos();
    // Running total of bytes the underlying player has read.
    virtual uint64_t GetConsumedSize() const = 0;
    virtual uint32_t GetCurrentPosInBuffer() const = 0;
    virtual float ConvertPosToTime(uint32_t bytes) const = 0;
    virtual void GetLoopInfo(int32_t& loop, uint32_t& start, uint32_t& length) const = 0;
    virtual void StartUnderlying() = 0;
    virtual void StopUnderlying() = 0;
    virtual void PauseUnderlying() = 0;
    virtual void ResumeUnderlying() = 0;
    virtual bool IsPlayingUnderlying() = 0;
    virtual bool CanPauseRingBuffer() const { return true; }

    void Consume();
    bool ReadyToConsume() const { return m_Ring.HasEnoughData(); }
    void Start();
    void Stop();
    bool IsPlaying();
    void Reset();
    void SetOwner(Voice* owner) { m_pOwner = owner; }
    Voice* GetOwner() const { return m_pOwner; }
    AudioRingBuffer* GetRingBuffer() { return &m_Ring; }
    bool SetAudioBufferSpec(AudioBufferSpec* bufferSpec) { return m_Ring.SetAudioBufferSpec(bufferSpec); }
    void SetSilenceProvider(const SilenceProvider* provider) { m_Ring.SetSilenceProvider(provider); }
    int32_t GetConsumerState() const { return m_lState; }

protected:
    AudioRingBuffer m_Ring;
    Voice* m_pOwner = nullptr;
    int32_t m_lState = STATE_IDLE;
    int32_t m_lStateChanged = 0;
    uint64_t m_ullLastConsumed = 0;
};

// Pulls bytes from a tool graph into every ring it feeds. A block the graph
// cannot fill is topped up with silence by the ring; a tool error drops the
// block unwritten.
class AudioProducer {
public:
    enum eState : int32_t { STATE_IDLE = 0, STATE_PRODUCING = 1, STATE_STOPPED = 3 };

    explicit AudioProducer(CTool* tool);
    AudioProducer(const AudioProducer&) = delete;
    AudioProducer& operator=(const AudioProducer&) = delete;

    void Produce();
    void FillBuffer(AudioRingBuffer* ring);
    bool AddRingBuffer(AudioRingBuffer* ring);
    void Stop();
    int32_t GetState() const { return m_lState; }

private:
    CTool* m_pTool;
    SndVorn::SacVector<AudioRingBuffer*> m_Rings;
    int32_t m_lState = STATE_IDLE;
    int32_t m_lStateChanged = 0;
};

// A tool graph played by its own consumers (hardware voices): the producer
// fills their rings, and each consumer starts its player once every ring holds
// enough to start. Owns neither the tool nor the consumers.
class Voice {
public:
    enum eState : int32_t { STATE_STARTING = 0, STATE_RUNNING = 1, STATE_STOPPED = 3 };

    explicit Voice(CTool* tool);
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;
    virtual SndVorn::SacVector<AudioConsumer*>& GetContainedVoices() { return m_Consumers; }
    virtual ~Voice();

    bool AddConsumer(AudioConsumer* consumer);
    void Update();
    bool IsPlaying();
    void Stop();
    int32_t GetState() const { return m_lState; }
    AudioProducer& GetProducer() { return m_Producer; }

private:
    AudioProducer m_Producer;
    SndVorn::SacVector<AudioConsumer*> m_Consumers;
    int32_t m_lState = STATE_STARTING;
    int32_t m_lStateChanged = 0;
    int32_t m_lUpdated = 0;
};
