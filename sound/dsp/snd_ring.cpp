// The ring buffer, its silence bookkeeping and the consumer's base. Offsets
// are bytes from the ring's start; every window on the ring is half-open at
// its start: (from, from + length].
#include "sound/dsp/snd_ring.h"

#include <cstring>

// The same staging block is handed out each time, so its contents must go through ReleaseBuffer
// before the next block is asked for.
bool AudioBufferSpec::GetBuffer(uint32_t, uint32_t writeOffset, _SND_tdstToolBufferByte& out) {
    if (writeOffset >= m_ulRingSize || m_pStaging == nullptr) return false;
    out.ulNbBytes = m_ulBlockSize;
    out.pBytes = m_pStaging;
    return true;
}

void SilenceProvider::GetDataByteSilence(_SND_tdstToolBufferByte& buffer) const {
    if (buffer.pBytes != nullptr) std::memset(buffer.pBytes, 0, buffer.ulNbBytes);
}

// --- the ring buffer ---------------------------------------------------------

uint32_t AudioRingBuffer::Wrap(uint64_t offset) const {
    // Offsets come in as 64-bit sums so that adding a block near the 32-bit limit cannot wrap
    // before the modulo. The result is below the ring size and so never equals kNoEnd.
    uint32_t ring = m_pSpec != nullptr ? m_pSpec->GetRingSize() : 0;
    return ring != 0 ? static_cast<uint32_t>(offset % ring) : 0;
}

bool AudioRingBuffer::InWindow(uint32_t offset, uint32_t from, uint32_t length) const {
    uint32_t ring = m_pSpec->GetRingSize();
    // d is the forward distance from the window's start. On an 8,192-byte ring with from 8,000 and
    // length 500, offset 100 gives 292 and lies inside, while offset 8,000 gives 0 and lies
    // outside.
    uint32_t d = static_cast<uint32_t>((uint64_t{offset} + ring - from) % ring);
    if (d == 0) d = (length >= ring) ? ring : 0;  // a whole lap comes back to from
    return d != 0 && d <= length;
}

// Callers need a successful GetBuffer first, as the free room is not checked here. A block of
// 1,024 bytes with 600 real ones at offset 2,048 zeroes the last 424, records the silence span
// 2,648 to 3,072, and adds 1,024 to the filled count but only 600 to the total.
void AudioRingBuffer::WriteData(const _SND_tdstToolBufferByte& block, uint32_t dataBytes, int32_t endOffset) {
    if (m_pSpec == nullptr) return;
    uint32_t blockSize = m_pSpec->GetBlockSize();
    if (dataBytes > blockSize) dataBytes = blockSize;
    SND_tdstSilenceSpan span{0, 0};
    bool silent = false;
    if (m_pSilence != nullptr && dataBytes < blockSize) {
        _SND_tdstToolBufferByte tail{blockSize - dataBytes, block.pBytes + dataBytes};
        m_pSilence->GetDataByteSilence(tail);
        span = {Wrap(uint64_t{m_ulWrite} + dataBytes), Wrap(uint64_t{m_ulWrite} + blockSize)};
        silent = true;
    }
    // An end right at the block's close equals the next block's start. Windows exclude their start
    // and include their end, so it is met when this block has been read and not one read later.
    if (endOffset >= 0) m_ulEnd = Wrap(uint64_t{m_ulWrite} + static_cast<uint32_t>(endOffset));
    if (m_lState == STATE_IDLE && dataBytes == 0) {
        // Nothing to keep yet: the next block overwrites this one.
        m_pSpec->ReleaseBuffer(m_ulWrite, block);
        return;
    }
    m_ulFilled += blockSize;
    m_ulTotal += dataBytes;
    if (silent) AddSilence(span.ulStart, span.ulEnd);
    m_pSpec->ReleaseBuffer(m_ulWrite, block);
    m_ulWrite = Wrap(uint64_t{m_ulWrite} + blockSize);
}

bool AudioRingBuffer::ReadData(uint32_t bytes) {
    if (m_pSpec == nullptr) return true;
    uint32_t ring = m_pSpec->GetRingSize();
    // Filled becomes the forward distance from the new read position to the write offset, and a
    // full ring when the two meet.
    if (bytes > m_ulFilled) {
        // The player overtook the writer: count from the offsets again.
        bytes %= ring;
        uint32_t read = Wrap(uint64_t{m_ulRead} + bytes);
        uint32_t ahead = Wrap(uint64_t{m_ulWrite} + ring - read);
        m_ulFilled = ahead == 0 ? ring : ahead;
    } else {
        m_ulFilled -= bytes;
    }
    bool more = true;
    // Both window checks use the old read offset, so they must come before it moves. The mark is
    // cleared when met, so false is returned once per end; the consumer remembers it in its state.
    if (m_ulEnd != kNoEnd && InWindow(m_ulEnd, m_ulRead, bytes)) {
        m_ulEnd = kNoEnd;
        more = false;
    }
    RemoveSilence(m_ulRead, bytes);
    m_ulRead = Wrap(uint64_t{m_ulRead} + bytes);
    return more;
}

uint32_t AudioRingBuffer::GetNbGetData() const {
    if (m_pSpec == nullptr || m_pSpec->GetBlockSize() == 0) return 0;
    uint32_t block = m_pSpec->GetBlockSize();
    // Once started, the free room checked in GetBuffer is the real limit. Before that only the
    // blocks up to the threshold are wanted: 4,096 over blocks of 1,024 gives 4.
    if (m_lState == STATE_STARTED) return m_pSpec->GetRingSize() / block;
    uint32_t n = block < m_pSpec->GetThreshold() ? m_pSpec->GetThreshold() / block : 1;
    return n > 0 ? n : 1;
}

bool AudioRingBuffer::GetBuffer(_SND_tdstToolBufferByte& out) const {
    if (m_pSpec == nullptr) return false;
    // Keeps unplayed bytes from being overwritten. The unsigned subtraction relies on the filled
    // count never exceeding the ring size.
    if (m_pSpec->GetRingSize() - m_ulFilled < m_pSpec->GetBlockSize()) return false;
    if (m_lState != STATE_STARTED && HasEnoughData()) return false;
    return m_pSpec->GetBuffer(m_ulFilled, m_ulWrite, out);
}

bool AudioRingBuffer::HasEnoughData() const { return m_pSpec != nullptr && m_ulFilled >= m_pSpec->GetThreshold(); }

uint32_t AudioRingBuffer::CountSilence(uint32_t from, uint32_t length) const {
    uint32_t ring = m_pSpec->GetRingSize();
    uint32_t total = 0;
    for (uint32_t i = 0; i < m_Silences.Size(); ++i) {
        const SND_tdstSilenceSpan& s = m_Silences[i];
        if (!InWindow(s.ulEnd, from, length)) continue;
        uint32_t spanLength = static_cast<uint32_t>((uint64_t{s.ulEnd} + ring - s.ulStart) % ring);
        uint32_t toEnd = static_cast<uint32_t>((uint64_t{s.ulEnd} + ring - from) % ring);
        // A span the player is already inside counts only for its remaining part: for the span
        // 2,648 to 3,072 seen from 2,800, that is 272 bytes and not 424.
        total += spanLength < toEnd ? spanLength : toEnd;
    }
    return total;
}

uint32_t AudioRingBuffer::UnplayedDataInBuffer(uint32_t playOffset) const {
    if (m_pSpec == nullptr) return 0;
    uint32_t ring = m_pSpec->GetRingSize();
    uint32_t distance = static_cast<uint32_t>((uint64_t{m_ulWrite} + ring - playOffset) % ring);
    // Equal offsets are read as a full ring, not as an empty one.
    if (distance == 0) distance = ring;
    uint32_t silence = CountSilence(playOffset, distance);
    return distance > silence ? distance - silence : 0;
}

// The result stands still while padding plays. With 2,648 real bytes written, the write offset at
// 3,072 and the player at 2,800 in the closing silence, 272 bytes lie ahead, all silent, so all
// 2,648 count as consumed.
uint32_t AudioRingBuffer::GetConsumedData(uint32_t playOffset) const {
    uint32_t unplayed = UnplayedDataInBuffer(playOffset);
    // Before a whole ring was written the count ahead can exceed the total.
    return m_ulTotal > unplayed ? m_ulTotal - unplayed : 0;
}

void AudioRingBuffer::AddSilence(uint32_t start, uint32_t end) { m_Silences.PushBack({start, end}); }

void AudioRingBuffer::RemoveSilence(uint32_t from, uint32_t length) {
    for (uint32_t i = 0; i < m_Silences.Size();) {
        // The index stays put after an erase, so that the span now in that slot is tested too.
        if (InWindow(m_Silences[i].ulEnd, from, length)) m_Silences.Erase(i);
        else ++i;
    }
}

bool AudioRingBuffer::SetAudioBufferSpec(AudioBufferSpec* bufferSpec) {
    // The sizes serve as divisors elsewhere, so a zero block size is refused, and with it a zero
    // ring size. The spec cannot be changed once the ring has started.
    if (m_lState != STATE_IDLE || bufferSpec == nullptr || bufferSpec->GetRingSize() < bufferSpec->GetBlockSize() ||
        bufferSpec->GetBlockSize() == 0)
        return false;
    m_pSpec = bufferSpec;
    m_Silences.Reserve(2);
    return true;
}

void AudioRingBuffer::Start() {
    if (m_pSpec == nullptr) return;
    m_lState = STATE_STARTED;
    m_lStateChanged = 4;
}

// The spec is dropped too, so SetAudioBufferSpec must be called again before reuse; the owner and
// the silence provider stay.
void AudioRingBuffer::Reset() {
    m_ulWrite = m_ulRead = 0;
    m_ulTotal = m_ulFilled = 0;
    m_ulEnd = kNoEnd;
    m_lState = STATE_IDLE;
    m_lStateChanged = 4;
    m_Silences.Clear();
    m_pSpec = nullptr;
}

// --- the consumer ---------------------------------------------------------------

void AudioConsumer::Start() {
    // From here the ring fills past its threshold and keeps even blocks without data, since the
    // player will run through them.
    m_Ring.Start();
    StartUnderlying();
    m_lState = STATE_PLAYING;
    m_lStateChanged = 4;
}

void AudioConsumer::Consume() {
    if (m_lState == STATE_IDLE) Start();
    uint64_t consumed = GetConsumedSize();
    // ReadData comes first in the condition so that the ring's offsets follow the player even
    // after the consumer has stopped.
    if (!m_Ring.ReadData(static_cast<uint32_t>(consumed - m_ullLastConsumed)) && m_lState != STATE_STOPPED) {
        m_lState = STATE_STOPPED;
        m_lStateChanged = 4;
    }
    m_ullLastConsumed = consumed;
}

void AudioConsumer::Stop() {
    StopUnderlying();
    m_lState = STATE_STOPPED;
    m_lStateChanged = 4;
}

bool AudioConsumer::IsPlaying() {
    switch (m_lState) {
        case STATE_PLAYING: return IsPlayingUnderlying();
        // A consumer still waiting for enough data counts as playing, so that its voice is not
        // taken for finished before it starts.
        case STATE_IDLE: return true;
        default: return false;
    }
}

void AudioConsumer::Reset() {
    if (m_lState != STATE_IDLE) {
        m_lState = STATE_IDLE;
        m_lStateChanged = 4;
    }
    m_pOwner = nullptr;
    m_ullLastConsumed = 0;
    m_Ring.Reset();
}

float AudioConsumer::GetPos() {
    if (m_lState == STATE_STOPPED) return -2.0f;
    if (m_lState == STATE_IDLE) return 0.0f;
    uint32_t played = m_Ring.GetConsumedData(GetCurrentPosInBuffer());
    int32_t loop = 0;
    uint32_t start = 0, length = 0;
    GetLoopInfo(loop, start, length);
    // Folds the running count back into the loop: with start 1,000 and length 4,000, 11,000 bytes
    // played become 3,000.
    if (loop != 0 && length != 0 && played > start) played = start + (played - start) % length;
    return ConvertPosToTime(played);
}

// --- the producer -----------------------------------------------------------------

AudioProducer::AudioProducer(CTool* tool) : m_pTool(tool) { (void)m_Rings.Reserve(1); }

bool AudioProducer::AddRingBuffer(AudioRingBuffer* ring) {
    // Room for one ring is reserved at construction; the second ring makes it 16 in one step.
    if (m_Rings.Size() == 1 && !m_Rings.Reserve(16)) return false;
    return m_Rings.PushBack(ring);
}

void AudioProducer::Stop() {
    m_lState = STATE_STOPPED;
    m_lStateChanged = 4;
}

void AudioProducer::Produce() {
    // Only an idle producer begins producing, so one that was stopped stays stopped.
    if (m_lState == STATE_IDLE) {
        m_lState = STATE_PRODUCING;
        m_lStateChanged = 4;
    }
    for (AudioRingBuffer* ring : m_Rings) FillBuffer(ring);
}

void AudioProducer::FillBuffer(AudioRingBuffer* ring) {
    const uint32_t n = ring->GetNbGetData();
    _SND_tdstToolBufferByte block{};
    for (uint32_t i = 0; i < n && ring->GetBuffer(block); ++i) {
        if (m_lState != STATE_PRODUCING || m_pTool == nullptr) {
            // The ring still gets blocks, with no real bytes in them, so a running player finds
            // padding instead of what it played a lap ago.
            ring->WriteData(block, 0, -1);
            continue;
        }
        uint32_t bytes = 0;
        const int32_t result = m_pTool->GetDataByte(&block, &bytes, ring->GetOwner(), SND_C_ToolByteModeStrict);
        bytes = bytes < block.ulNbBytes ? bytes : block.ulNbBytes;
        switch (result) {
            case SND_TOOL_DATA:
            case SND_TOOL_END_SOON:
            case SND_TOOL_STARVING: ring->WriteData(block, bytes, -1); break;
            case SND_TOOL_PAUSED:
            case SND_TOOL_DONE: ring->WriteData(block, 0, -1); break;
            case SND_TOOL_SILENCE:
            case SND_TOOL_SILENCE_END_SOON:
                std::memset(block.pBytes, 0, block.ulNbBytes);
                // Silence made by the graph counts as real data for the bytes it reports, so the
                // position moves on through it, unlike padding.
                ring->WriteData(block, bytes, -1);
                break;
            // The end mark sits right after the last real byte: 600 bytes at offset 2,048 put it
            // at 2,648.
            case SND_TOOL_END: ring->WriteData(block, bytes, static_cast<int32_t>(bytes)); break;
            case SND_TOOL_SILENCE_END:
                std::memset(block.pBytes, 0, block.ulNbBytes);
                // Here the end mark goes to the close of the block, whatever byte count the tool
                // gave.
                ring->WriteData(block, bytes, static_cast<int32_t>(block.ulNbBytes));
                break;
            // The write offset has not moved, so the next turn of the loop asks the tool for the
            // same place again.
            default: break;  // an error: the block is dropped
        }
    }
}

// --- the voice ----------------------------------------------------------------------

Voice::Voice(CTool* tool) : m_Producer(tool) { (void)m_Consumers.Reserve(1); }

// Stop reaches into the consumers, so they must outlive the voice unless it was stopped before.
Voice::~Voice() { Stop(); }

bool Voice::AddConsumer(AudioConsumer* consumer) {
    if (m_Consumers.Size() == 1 && !m_Consumers.Reserve(16)) return false;
    if (!m_Consumers.PushBack(consumer)) return false;
    if (!m_Producer.AddRingBuffer(consumer->GetRingBuffer())) {
        // Taken out again so that the voice does not drive a consumer whose ring nobody fills.
        m_Consumers.PopBack();
        return false;
    }
    consumer->SetOwner(this);
    return true;
}

void Voice::Update() {
    bool ready = true;
    if (m_lState == STATE_STARTING) {
        m_Producer.Produce();
        // One ring short of its threshold holds back all consumers, so that they start in the same
        // pass.
        for (AudioConsumer* c : m_Consumers) ready = ready && c->ReadyToConsume();
    }
    if (ready) {
        for (AudioConsumer* c : m_Consumers) c->Consume();
        if (m_lState == STATE_STARTING) {
            m_lState = STATE_RUNNING;
            m_lStateChanged = 4;
        }
    }
    // Runs after the consumers have reported what was played, so the room just freed is refilled
    // in this same pass.
    m_Producer.Produce();
    m_lUpdated = 0;
}

bool Voice::IsPlaying() {
    for (AudioConsumer* c : m_Consumers) {
        if (c->IsPlaying()) return true;
    }
    return false;
}

void Voice::Stop() {
    // A second call does nothing, so the destructor leaves the consumers alone after an explicit
    // stop.
    if (m_lState == STATE_STOPPED) return;
    for (AudioConsumer* c : m_Consumers) c->Stop();
    m_Producer.Stop();
    m_lState = STATE_STOPPED;
    m_lStateChanged = 4;
}
