// One audio frame of the mixer: every running voice is read (16-bit PCM or
// the console's 4-bit ADPCM), resampled, low-pass filtered and added into the
// main, auxiliary and remote buses; the auxiliary effects run and return into
// the main bus; surround is folded into two channels (or both averaged for a
// mono console), the master volume applied and the result saturated to 16
// bits. Runs under the interrupt lock.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/ax/ax_local.h"
#include "platform/os/os.h"

namespace ax_local {
Mixer g_mixer;
}  // namespace ax_local

using ax_local::g_mixer;

namespace {

constexpr uint32_t kMaxRatio = 0x40000;  // 4.0
constexpr uint32_t kMaxFetch = (kMaxRatio * AX_FRAME_SAMPLES >> 16) + 1;

inline int32_t Clamp16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// Whether the mixer may read bytes [first, last]: memory the program can
// hand to the audio hardware lies in the arenas.
bool Readable(uint64_t first, uint64_t last) {
    if (first > last || last >= (1ull << 31)) return false;
    const void* a = AXHostPointer(static_cast<uint32_t>(first));
    const void* b = AXHostPointer(static_cast<uint32_t>(last));
    return (OSIsMEM1Address(a) && OSIsMEM1Address(b)) || (OSIsMEM2Address(a) && OSIsMEM2Address(b));
}

void StopBadVoice(AXVPB& v) {
    if (!g_mixer.badAddressReported) {
        OSReport("AX: voice %u reads outside audio memory (current 0x%08x, loop 0x%08x, end 0x%08x); stopped\n",
                 v.index, v.pb.addr.currentAddress, v.pb.addr.loopAddress, v.pb.addr.endAddress);
        g_mixer.badAddressReported = true;
    }
    v.pb.state = AX_PB_STATE_STOP;
}

// Byte range the voice may read this frame: from the lower of the current
// and loop addresses to its end.
bool CheckVoiceRange(AXVPB& v) {
    const AXPBADDR& a = v.pb.addr;
    uint64_t low = a.currentAddress;
    if (a.loopFlag != 0) low = std::min<uint64_t>(low, a.loopAddress);
    if (low > a.endAddress) low = a.endAddress;
    bool ok = a.format == AX_PB_FORMAT_PCM16 ? Readable(low * 2, uint64_t{a.endAddress} * 2 + 1)
                                             : Readable(low / 2, a.endAddress / 2);
    if (!ok) StopBadVoice(v);
    return ok;
}

// At the end address: loop, or stop and give silence.
bool ReachedEnd(AXVPB& v) {
    AXPBADDR& a = v.pb.addr;
    if (a.loopFlag == 0) {
        v.pb.state = AX_PB_STATE_STOP;
        return false;
    }
    a.currentAddress = a.loopAddress;
    if (a.format == AX_PB_FORMAT_ADPCM) {
        v.pb.adpcm.pred_scale = v.pb.adpcmLoop.loop_pred_scale;
        v.pb.adpcm.yn1 = v.pb.adpcmLoop.loop_yn1;
        v.pb.adpcm.yn2 = v.pb.adpcmLoop.loop_yn2;
    }
    return true;
}

// Before each run of samples: false when the voice has stopped (the rest of
// the output is silence); past the end address, loops or stops.
bool ReadyForRun(AXVPB& v, int16_t* out, uint32_t n) {
    AXPBADDR& a = v.pb.addr;
    if (v.pb.state == AX_PB_STATE_RUN && a.currentAddress > a.endAddress && ReachedEnd(v) &&
        a.currentAddress > a.endAddress)
        v.pb.state = AX_PB_STATE_STOP;  // a loop address past the end
    if (v.pb.state == AX_PB_STATE_RUN) return true;
    std::memset(out, 0, n * sizeof(int16_t));
    return false;
}

void FetchPcm16(AXVPB& v, int16_t* out, uint32_t n) {
    AXPBADDR& a = v.pb.addr;
    v.pcmFollowsAt = 0;
    while (n > 0) {
        if (!ReadyForRun(v, out, n)) return;
        uint32_t run = std::min<uint32_t>(n, a.endAddress - a.currentAddress + 1);
        std::memcpy(out, ax_local::Bytes(a.currentAddress * 2), run * sizeof(int16_t));
        out += run;
        n -= run;
        a.currentAddress += run;
        v.pcmFollowsAt = run >= 2 ? a.currentAddress : 0;
    }
}

// One decoded sample. The clamp is a branch rather than a select: it is
// almost never taken and predicted so, which keeps it off the chain from one
// sample to the next.
inline int32_t AdpcmSample(int32_t nibble, int32_t step, int32_t c1, int32_t c2, int32_t yn1, int32_t yn2) {
    int32_t sample = (nibble * step + 1024 + c2 * yn2 + c1 * yn1) >> 11;
    if (__builtin_expect(sample != static_cast<int16_t>(sample), 0)) sample = Clamp16(sample);
    return sample;
}

// Decodes count samples from a nibble address, reading each frame header
// (predictor index in the high nibble, scale exponent in the low one) as it
// is crossed. Returns the address after the last sample. Whole frames go
// through an unrolled loop of seven bytes; a run that starts or ends inside
// a frame takes the nibble-by-nibble path for that frame only.
uint32_t DecodeAdpcmRun(AXPBADPCM& d, uint32_t address, int16_t* out, uint32_t count) {
    int32_t yn1 = static_cast<int16_t>(d.yn1);
    int32_t yn2 = static_cast<int16_t>(d.yn2);
    while (count > 0) {
        if ((address & 15) == 0) {
            d.pred_scale = *ax_local::Bytes(address >> 1);
            address += 2;
        }
        uint32_t run = std::min<uint32_t>(count, 16 - (address & 15));
        uint32_t ps = d.pred_scale;
        const int32_t step = 2048 << (ps & 15);
        const int32_t c1 = static_cast<int16_t>(d.a[(ps >> 4) & 7][0]);
        const int32_t c2 = static_cast<int16_t>(d.a[(ps >> 4) & 7][1]);
        const uint8_t* byte = ax_local::Bytes(address >> 1);
        // Sign-extended by the arithmetic shift of a byte's high half.
        auto decode = [&](int32_t nibble) {
            int32_t sample = AdpcmSample(nibble, step, c1, c2, yn1, yn2);
            yn2 = yn1;
            yn1 = sample;
            *out++ = static_cast<int16_t>(sample);
        };
        if (run == 14) {
            for (uint32_t b = 0; b < 7; ++b) {
                decode(static_cast<int8_t>(byte[b]) >> 4);
                decode(static_cast<int8_t>(byte[b] << 4) >> 4);
            }
        } else {
            uint32_t left = run;
            if ((address & 1) != 0) {
                decode(static_cast<int8_t>(*byte++ << 4) >> 4);
                --left;
            }
            for (; left >= 2; left -= 2, ++byte) {
                decode(static_cast<int8_t>(*byte) >> 4);
                decode(static_cast<int8_t>(*byte << 4) >> 4);
            }
            if (left != 0) decode(static_cast<int8_t>(*byte) >> 4);
        }
        address += run;
        count -= run;
    }
    d.yn1 = static_cast<uint16_t>(yn1);
    d.yn2 = static_cast<uint16_t>(yn2);
    return address;
}

// Before each run of ADPCM samples: how many to decode from the current
// address (none when the voice stopped; its output is then silence), and
// how many lie before its end.
uint32_t NextAdpcmRun(AXVPB& v, int16_t* out, uint32_t n, uint64_t& available) {
    AXPBADDR& a = v.pb.addr;
    while (n > 0) {
        // An address on a header's second nibble starts the frame again.
        if ((a.currentAddress & 15) == 1) a.currentAddress &= ~15u;
        if (!ReadyForRun(v, out, n)) return 0;
        // Samples up to and including the end address, counting only sample
        // nibbles (two header nibbles per 16).
        uint32_t cur = a.currentAddress, end = a.endAddress;
        uint32_t curFrame = cur >> 4, endFrame = end >> 4;
        uint32_t curInFrame = (cur & 15) < 2 ? 0 : (cur & 15) - 2;
        uint32_t endInFrame = (end & 15) < 2 ? 0 : (end & 15) - 2 + 1;
        available = uint64_t{endFrame - curFrame} * 14 + endInFrame - curInFrame;
        if (available != 0) return static_cast<uint32_t>(std::min<uint64_t>(n, available));
        a.currentAddress = end + 1;
    }
    return 0;
}

// After a run decoded up to the address: at the end, past it.
void EndAdpcmRun(AXVPB& v, uint32_t address, uint32_t run, uint64_t available) {
    v.pb.addr.currentAddress = run == available ? v.pb.addr.endAddress + 1 : address;
}

void FetchAdpcm(AXVPB& v, int16_t* out, uint32_t n) {
    uint64_t available = 0;
    while (uint32_t run = NextAdpcmRun(v, out, n, available)) {
        EndAdpcmRun(v, DecodeAdpcmRun(v.pb.adpcm, v.pb.addr.currentAddress, out, run), run, available);
        out += run;
        n -= run;
    }
}

// One run of each of two voices. Their whole frames are decoded side by
// side: each sample waits on the one before it, and two independent chains
// keep the core busy. The result is that of two runs one after the other.
struct AdpcmRun {
    AXPBADPCM* d;
    uint32_t address;
    int16_t* out;
    uint32_t count;
};

void DecodeAdpcmRuns(AdpcmRun& a, AdpcmRun& b) {
    // Each to the start of a frame on its own.
    for (AdpcmRun* r : {&a, &b}) {
        if ((r->address & 15) == 0 || r->count == 0) continue;
        uint32_t head = std::min<uint32_t>(r->count, 16 - (r->address & 15));
        r->address = DecodeAdpcmRun(*r->d, r->address, r->out, head);
        r->out += head;
        r->count -= head;
    }
    uint32_t frames = std::min(a.count, b.count) / 14;
    if (frames > 0) {
        int32_t a1 = static_cast<int16_t>(a.d->yn1), a2 = static_cast<int16_t>(a.d->yn2);
        int32_t b1 = static_cast<int16_t>(b.d->yn1), b2 = static_cast<int16_t>(b.d->yn2);
        for (uint32_t f = 0; f < frames; ++f) {
            const uint8_t* fa = ax_local::Bytes(a.address >> 1);
            const uint8_t* fb = ax_local::Bytes(b.address >> 1);
            const uint32_t psA = a.d->pred_scale = fa[0], psB = b.d->pred_scale = fb[0];
            const int32_t stepA = 2048 << (psA & 15), stepB = 2048 << (psB & 15);
            const int32_t c1A = static_cast<int16_t>(a.d->a[(psA >> 4) & 7][0]);
            const int32_t c2A = static_cast<int16_t>(a.d->a[(psA >> 4) & 7][1]);
            const int32_t c1B = static_cast<int16_t>(b.d->a[(psB >> 4) & 7][0]);
            const int32_t c2B = static_cast<int16_t>(b.d->a[(psB >> 4) & 7][1]);
            auto both = [&](int32_t nibbleA, int32_t nibbleB) {
                int32_t sa = AdpcmSample(nibbleA, stepA, c1A, c2A, a1, a2);
                int32_t sb = AdpcmSample(nibbleB, stepB, c1B, c2B, b1, b2);
                a2 = a1;
                a1 = sa;
                b2 = b1;
                b1 = sb;
                *a.out++ = static_cast<int16_t>(sa);
                *b.out++ = static_cast<int16_t>(sb);
            };
            for (uint32_t i = 1; i <= 7; ++i) {
                both(static_cast<int8_t>(fa[i]) >> 4, static_cast<int8_t>(fb[i]) >> 4);
                both(static_cast<int8_t>(fa[i] << 4) >> 4, static_cast<int8_t>(fb[i] << 4) >> 4);
            }
            a.address += 16;
            b.address += 16;
        }
        a.d->yn1 = static_cast<uint16_t>(a1);
        a.d->yn2 = static_cast<uint16_t>(a2);
        b.d->yn1 = static_cast<uint16_t>(b1);
        b.d->yn2 = static_cast<uint16_t>(b2);
        a.count -= frames * 14;
        b.count -= frames * 14;
    }
    for (AdpcmRun* r : {&a, &b}) {
        if (r->count == 0) continue;
        r->address = DecodeAdpcmRun(*r->d, r->address, r->out, r->count);
        r->out += r->count;
        r->count = 0;
    }
}

void Accumulate(int32_t* bus, const int32_t* y, uint16_t& volume, uint16_t delta) {
    if (delta == 0) {
        if (volume == 0) return;
        int32_t v = volume;
        for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) bus[k] += (y[k] * v) >> 15;
        return;
    }
    int32_t v = volume;
    auto d = static_cast<int16_t>(delta);
    for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) {
        bus[k] += (y[k] * v) >> 15;
        v = std::clamp(v + d, 0, 0xFFFF);
    }
    volume = static_cast<uint16_t>(v);
}

// A voice's share of one frame: its source samples (the two kept from the
// last frame, then the new ones), where the resampler stands in them, its
// filter and, once filtered, its output.
struct VoiceFrame {
    AXVPB* voice;
    uint32_t frac, ratio;
    // A voice without the filter runs with a0 = 1.0 and b0 = 0, which gives
    // the interpolated sample unchanged: (x << 15) >> 15 == x.
    int32_t a0, b0, prev;
    bool filter;       // the voice's filter state is kept
    bool clampFilter;  // a filter of gain above one, run after on its own
    uint32_t need;       // new source samples this frame
    uint32_t decoded;    // of them, decoded already (two voices at once)
    const int16_t* src;  // buf, or the voice's own samples where they serve
    int16_t buf[kMaxFetch + 2];
    int32_t y[AX_FRAME_SAMPLES];
};

// Output k of a voice is the source at frac + (k + 1) x ratio of buf
// (16.16), linearly interpolated, then through the one-pole low-pass. Two
// voices go through one loop: each filter is a chain of dependent
// multiplications, and two independent chains keep the core busy.
inline int32_t Interpolate(const int16_t* buf, uint32_t pos) {
    uint32_t i = pos >> 16;
    int32_t f = static_cast<int32_t>(pos & 0xFFFF);
    int32_t s0 = buf[i];
    return s0 + (((buf[i + 1] - s0) * f) >> 16);
}

void Resample2(VoiceFrame& a, VoiceFrame& b) {
    uint32_t posA = a.frac, posB = b.frac;
    const uint32_t ratioA = a.ratio, ratioB = b.ratio;
    const int32_t a0A = a.a0, b0A = a.b0, a0B = b.a0, b0B = b.b0;
    int32_t pA = a.prev, pB = b.prev;
    const int16_t* bufA = a.src;
    const int16_t* bufB = b.src;
    for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) {
        posA += ratioA;
        posB += ratioB;
        pA = (a0A * Interpolate(bufA, posA) + b0A * pA) >> 15;
        pB = (a0B * Interpolate(bufB, posB) + b0B * pB) >> 15;
        a.y[k] = pA;
        b.y[k] = pB;
    }
    a.prev = pA;
    b.prev = pB;
}

void Resample1(VoiceFrame& a) {
    uint32_t pos = a.frac;
    int32_t p = a.prev;
    for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) {
        pos += a.ratio;
        p = (a.a0 * Interpolate(a.src, pos) + a.b0 * p) >> 15;
        a.y[k] = p;
    }
    a.prev = p;
}

// A PCM voice whose frame lies before its end, and whose two samples kept
// from the last frame are those just before its current address (they are
// when the last frame read them there, unless it was moved), is read where
// it lies instead of copied.
// The comparison is of values, so the output is the same either way.
bool PcmInPlace(AXVPB& v, uint32_t need, const int16_t*& src) {
    AXPBADDR& a = v.pb.addr;
    const uint64_t cur = a.currentAddress;
    if (cur < 2 || cur != v.pcmFollowsAt || cur + need > uint64_t{a.endAddress} + 1 ||
        !Readable(cur * 2 - 4, cur * 2 - 1))
        return false;
    const auto* at = reinterpret_cast<const int16_t*>(ax_local::Bytes(static_cast<uint32_t>(cur * 2 - 4)));
    if (at[0] != v.hist[0] || at[1] != v.hist[1]) return false;
    src = at;
    a.currentAddress += need;
    v.pcmFollowsAt = a.currentAddress;
    return true;
}

// Asks for the bytes the voice will read next frame: with many voices the
// processor's own prefetcher loses track of their streams, and each frame
// would otherwise start with a miss. A prefetch never faults, so an address
// past the end is harmless.
void PrefetchNextFrame(const AXVPB& v, uint32_t need) {
    const AXPBADDR& a = v.pb.addr;
    const bool pcm = a.format == AX_PB_FORMAT_PCM16;
    uintptr_t first = pcm ? uintptr_t{a.currentAddress} * 2 : a.currentAddress / 2;
    uintptr_t last = first + (pcm ? need * 2 : need / 2 + 2);
    for (uintptr_t line = first & ~uintptr_t{63}; line <= last; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// Where the voice's frame starts; false when it does not play.
bool PrepareVoice(AXVPB& v, VoiceFrame& f) {
    AXPB& pb = v.pb;
    if (pb.state != AX_PB_STATE_RUN || !CheckVoiceRange(v)) return false;
    f.voice = &v;
    f.ratio = 0x10000;
    f.frac = 0;
    if (pb.srcSelect != AX_SRC_TYPE_NONE) {
        f.ratio = std::min<uint32_t>((uint32_t{pb.src.ratioHi} << 16) | pb.src.ratioLo, kMaxRatio);
        f.frac = v.frac;
    }
    f.need = (f.frac + f.ratio * AX_FRAME_SAMPLES) >> 16;
    assert(f.need <= kMaxFetch);
    f.src = f.buf;
    f.buf[0] = v.hist[0];
    f.buf[1] = v.hist[1];
    f.decoded = 0;
    return true;
}

// The first ADPCM run of two voices at once; the rest of each, with
// FetchSamples.
void FetchAdpcmPair(VoiceFrame& fa, VoiceFrame& fb) {
    AXVPB& va = *fa.voice;
    AXVPB& vb = *fb.voice;
    uint64_t availableA = 0, availableB = 0;
    uint32_t runA = NextAdpcmRun(va, fa.buf + 2, fa.need, availableA);
    uint32_t runB = runA != 0 ? NextAdpcmRun(vb, fb.buf + 2, fb.need, availableB) : 0;
    if (runB == 0) return;
    AdpcmRun a{&va.pb.adpcm, va.pb.addr.currentAddress, fa.buf + 2, runA};
    AdpcmRun b{&vb.pb.adpcm, vb.pb.addr.currentAddress, fb.buf + 2, runB};
    DecodeAdpcmRuns(a, b);
    EndAdpcmRun(va, a.address, runA, availableA);
    EndAdpcmRun(vb, b.address, runB, availableB);
    fa.decoded = runA;
    fb.decoded = runB;
}

// Reads the rest of the voice's source samples for the frame.
void FetchSamples(VoiceFrame& f) {
    AXVPB& v = *f.voice;
    AXPB& pb = v.pb;
    const uint32_t need = f.need;
    if (pb.addr.format == AX_PB_FORMAT_ADPCM) FetchAdpcm(v, f.buf + 2 + f.decoded, need - f.decoded);
    else if (!PcmInPlace(v, need, f.src)) FetchPcm16(v, f.buf + 2, need);
    v.hist[0] = f.src[need];
    v.hist[1] = f.src[need + 1];
    PrefetchNextFrame(v, need);

    f.filter = pb.lpf.on != AX_PB_LPF_OFF;
    f.a0 = pb.lpf.a0;
    f.b0 = pb.lpf.b0;
    f.prev = static_cast<int16_t>(pb.lpf.yn1);
    // A filter of gain at most one keeps every output within 16 bits and
    // runs in the same loop as the interpolation; another one is clamped.
    f.clampFilter = f.filter && f.a0 + f.b0 > 0x8000;
    if (!f.filter || f.clampFilter) {
        f.a0 = 0x8000;
        f.b0 = 0;
    }
}

// After the resampler: the clamped filter, the voice's running state, the
// envelope and the buses.
void FinishVoice(VoiceFrame& f) {
    AXVPB& v = *f.voice;
    AXPB& pb = v.pb;
    int32_t* y = f.y;
    if (f.clampFilter) {
        const int32_t a0 = pb.lpf.a0, b0 = pb.lpf.b0;
        int32_t prev = static_cast<int16_t>(pb.lpf.yn1);
        for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) y[k] = prev = Clamp16((a0 * y[k] + b0 * prev) >> 15);
        f.prev = prev;
    }
    if (f.filter) pb.lpf.yn1 = static_cast<uint16_t>(f.prev);
    v.frac = (f.frac + f.ratio * AX_FRAME_SAMPLES) & 0xFFFF;

    if (pb.ve.currentVolume != 0x7FFF || pb.ve.currentDelta != 0) {
        int32_t e = pb.ve.currentVolume;
        for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) {
            y[k] = (y[k] * e) >> 15;
            e = std::clamp(e + pb.ve.currentDelta, 0, 0x7FFF);
        }
        pb.ve.currentVolume = static_cast<uint16_t>(e);
    }

    using namespace ax_local;
    // The mix record holds (volume, delta) pairs in the buses' order.
    static_assert(sizeof(AXPBMIX) == BUS_COUNT * 2 * sizeof(uint16_t), "a pair per bus");
    constexpr Bus kOrder[BUS_COUNT] = {BUS_L,  BUS_R,  BUS_AL, BUS_AR, BUS_BL, BUS_BR,
                                       BUS_CL, BUS_CR, BUS_S,  BUS_AS, BUS_BS, BUS_CS};
    auto* pairs = reinterpret_cast<uint16_t*>(&pb.mix);
    for (uint32_t i = 0; i < BUS_COUNT; ++i) Accumulate(g_mixer.bus[kOrder[i]], y, pairs[2 * i], pairs[2 * i + 1]);
    if (pb.rmtOn != 0) {
        AXPBRMTMIX& r = pb.rmtMix;
        uint16_t* main[RMT_COUNT] = {&r.vMain0, &r.vMain1, &r.vMain2, &r.vMain3};
        uint16_t* aux[RMT_COUNT] = {&r.vAux0, &r.vAux1, &r.vAux2, &r.vAux3};
        uint16_t mainDelta[RMT_COUNT] = {r.vDeltaMain0, r.vDeltaMain1, r.vDeltaMain2, r.vDeltaMain3};
        uint16_t auxDelta[RMT_COUNT] = {r.vDeltaAux0, r.vDeltaAux1, r.vDeltaAux2, r.vDeltaAux3};
        for (uint32_t c = 0; c < RMT_COUNT; ++c) {
            Accumulate(g_mixer.rmtBus[c], y, *main[c], mainDelta[c]);
            Accumulate(g_mixer.rmtBus[c], y, *aux[c], auxDelta[c]);
        }
    }
}

void MixPair(VoiceFrame& a, VoiceFrame& b, bool adpcm) {
    if (adpcm) FetchAdpcmPair(a, b);
    FetchSamples(a);
    FetchSamples(b);
    Resample2(a, b);
    FinishVoice(a);
    FinishVoice(b);
}

// Every playing voice, two at a time, each paired with the next of its own
// format so that two ADPCM decoders run side by side too. The buses are sums
// of integers: the order the voices reach them in changes nothing.
void MixVoices() {
    VoiceFrame frames[3];
    int32_t waiting[2] = {-1, -1};  // a voice of each format waiting for its pair: ADPCM, PCM
    for (AXVPB& voice : ax_local::g_mixer.voices) {
        if (voice.priority == AX_PRIORITY_FREE) continue;
        int32_t slot = 0;
        while (slot == waiting[0] || slot == waiting[1]) ++slot;
        if (!PrepareVoice(voice, frames[slot])) continue;
        const int32_t kind = voice.pb.addr.format == AX_PB_FORMAT_ADPCM ? 0 : 1;
        if (waiting[kind] < 0) {
            waiting[kind] = slot;
            continue;
        }
        MixPair(frames[waiting[kind]], frames[slot], kind == 0);
        waiting[kind] = -1;
    }
    if (waiting[0] >= 0 && waiting[1] >= 0) {
        MixPair(frames[waiting[0]], frames[waiting[1]], false);
        return;
    }
    for (int32_t slot : waiting) {
        if (slot < 0) continue;
        FetchSamples(frames[slot]);
        Resample1(frames[slot]);
        FinishVoice(frames[slot]);
    }
}

void RunAux(uint32_t slot, uint32_t firstBus) {
    using namespace ax_local;
    const AuxSlot& aux = g_mixer.aux[slot];
    if (aux.callback == nullptr) return;
    int32_t* data[3] = {g_mixer.bus[firstBus], g_mixer.bus[firstBus + 1], g_mixer.bus[firstBus + 2]};
    aux.callback(data, aux.context);
    int32_t ret = aux.returnVolume;
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) g_mixer.bus[BUS_L + c][k] += (data[c][k] * ret) >> 15;
    }
}

// The remote buses at 32 kHz become 18 samples at 6 kHz: each the mean of
// the 5 or 6 input samples it covers.
void FeedRemotes() {
    using namespace ax_local;
    for (uint32_t c = 0; c < RMT_COUNT; ++c) {
        for (uint32_t j = 0; j < AX_RMT_FRAME_SAMPLES; ++j) {
            uint32_t from = j * AX_FRAME_SAMPLES / AX_RMT_FRAME_SAMPLES;
            uint32_t to = (j + 1) * AX_FRAME_SAMPLES / AX_RMT_FRAME_SAMPLES;
            int32_t sum = 0;
            for (uint32_t k = from; k < to; ++k) sum += g_mixer.rmtBus[c][k];
            g_mixer.rmtRing[c][(g_mixer.rmtWrite + j) % AX_RMT_BUFFER_SAMPLES] =
                static_cast<int16_t>(Clamp16(sum / static_cast<int32_t>(to - from)));
        }
    }
    g_mixer.rmtWrite += AX_RMT_FRAME_SAMPLES;
    // A reader that fell a whole ring behind loses the oldest samples.
    if (g_mixer.rmtWrite - g_mixer.rmtRead > AX_RMT_BUFFER_SAMPLES)
        g_mixer.rmtRead = g_mixer.rmtWrite - AX_RMT_BUFFER_SAMPLES;
}

}  // namespace

namespace ax_local {

void MixFrame(int16_t out[AX_FRAME_SAMPLES * 2]) {
    assert(OSInterruptsDisabledByMe() && "the audio frame runs under the interrupt lock");
    std::memset(g_mixer.bus, 0, sizeof(g_mixer.bus));
    std::memset(g_mixer.rmtBus, 0, sizeof(g_mixer.rmtBus));
    MixVoices();
    RunAux(0, BUS_AL);
    RunAux(1, BUS_BL);
    RunAux(2, BUS_CL);

    int32_t* l = g_mixer.bus[BUS_L];
    int32_t* r = g_mixer.bus[BUS_R];
    const int32_t* s = g_mixer.bus[BUS_S];
    constexpr int32_t kHalfPower = 0x5A82;  // 1 / sqrt(2)
    int32_t master = g_mixer.masterVolume;
    for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) {
        int32_t folded = (s[k] * kHalfPower) >> 15;
        int64_t left = l[k] + (g_mixer.mode == AX_MODE_DPL2 ? -folded : folded);
        int64_t right = r[k] + folded;
        if (g_mixer.mono) left = right = (left + right) / 2;
        left = (left * master) >> 15;
        right = (right * master) >> 15;
        out[2 * k] = static_cast<int16_t>(std::clamp<int64_t>(left, -32768, 32767));
        out[2 * k + 1] = static_cast<int16_t>(std::clamp<int64_t>(right, -32768, 32767));
    }
    FeedRemotes();
    ++g_mixer.frames;
    if (g_mixer.frameCallback != nullptr) g_mixer.frameCallback();
}

}  // namespace ax_local

void AXHostDecodeAdpcm(AXPBADPCM* adpcm, uint32_t nibbleAddress, int16_t* out, uint32_t count) {
    if ((nibbleAddress & 15) < 2) nibbleAddress = (nibbleAddress & ~15u);
    DecodeAdpcmRun(*adpcm, nibbleAddress, out, count);
}

uint32_t AXRmtGetSamples(int32_t channel, int16_t* out, uint32_t count) {
    if (channel < 0 || channel >= static_cast<int32_t>(ax_local::RMT_COUNT) || count > AX_RMT_BUFFER_SAMPLES)
        return 0;
    BOOL level = OSDisableInterrupts();
    uint32_t result = 0;
    if (g_mixer.rmtWrite - g_mixer.rmtRead >= count) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = g_mixer.rmtRing[channel][(g_mixer.rmtRead + i) % AX_RMT_BUFFER_SAMPLES];
        result = count;
    }
    OSRestoreInterrupts(level);
    return result;
}

void AXRmtAdvancePtr(uint32_t count) {
    BOOL level = OSDisableInterrupts();
    g_mixer.rmtRead += std::min(count, g_mixer.rmtWrite - g_mixer.rmtRead);
    OSRestoreInterrupts(level);
}
