// What a resource is, whatever its kind: whether it plays forever once
// started (containers answer by their elements) and how long it plays.
// Asked by the play layer, the voices and the players above; takes the data
// lock (re-entrant) for each element it resolves.
#include <cstring>

#include "sound/base/snd_atomic.h"

namespace {

// Resources name each other by data, so a damaged container may hold
// itself: a chain this deep is taken as not looping rather than followed.
constexpr uint32_t kMaxDepth = 64;

int32_t IsLooping(const _tdstBlockResourceMem& mem, uint32_t depth);

// The element's resource, resolved under the caller's data lock; null when
// it is not loaded.
const _tdstBlockResourceMem* Element(const _tdstBlockResourceMem& mem, uint32_t i) {
    const SND_tdstElementsMem& e = mem.stElements;
    const uint32_t stride = e.ulElementStride != 0 ? e.ulElementStride : 4;
    uint32_t index;
    std::memcpy(&index, mem.Data() + e.ulElementOffset + size_t{stride} * i, 4);
    return static_cast<const _tdstBlockResourceMem*>(Vusk::Private::ObjectIndexView{index}.GetObjectInternal());
}

int32_t AnyElementLoops(const _tdstBlockResourceMem& mem, uint32_t depth) {
    const SND_tdstElementsMem& e = mem.stElements;
    if (e.ulElementCount == 0 || e.ulElementOffset == SND_C_NoOffset || depth >= kMaxDepth) return 0;
    for (uint32_t i = 0; i < e.ulElementCount; ++i) {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* element = Element(mem, i);
        if (element != nullptr && IsLooping(*element, depth + 1) != 0) return 1;
    }
    return 0;
}

int32_t IsLooping(const _tdstBlockResourceMem& mem, uint32_t depth) {
    switch (mem.ulKind) {
        case SND_RESOURCE_SAMPLE: return mem.stSample.ulLoop != 0 ? 1 : 0;
        case SND_RESOURCE_SEQUENCE: return mem.stSequence.ulLooping != 0 ? 1 : 0;
        case SND_RESOURCE_SWITCH:
        case SND_RESOURCE_RANDOM:
        case SND_RESOURCE_MULTILAYER: return AnyElementLoops(mem, depth);
        // A theme of no pass count plays for ever.
        case SND_RESOURCE_THEME: return mem.stTheme.ulPassCount == 0 ? 1 : 0;
        case SND_RESOURCE_MULTITRACK: return mem.stMultiTrack.ulLoop != 0 ? 1 : 0;
        default: return 0;
    }
}

float Length(const _tdstBlockResourceMem& mem, uint32_t depth) {
    switch (mem.ulKind) {
        case SND_RESOURCE_SAMPLE:
            // Both sections; the writer keeps the whole sound in the first.
            return mem.stSample.ulSampleRate != 0
                       ? static_cast<float>(mem.stSample.ulFirstSamples + mem.stSample.ulLoopSamples) /
                             static_cast<float>(mem.stSample.ulSampleRate)
                       : -1.0f;
        case SND_RESOURCE_SEQUENCE: return mem.stSequence.fLength;
        case SND_RESOURCE_SILENCE: return mem.stSilence.fLength;
        case SND_RESOURCE_MULTILAYER: {
            const SND_tdstElementsMem& e = mem.stElements;
            if (e.ulElementCount != 1 || e.ulElementOffset == SND_C_NoOffset || depth >= kMaxDepth) return -1.0f;
            VuskDataAutoLock lock;
            const _tdstBlockResourceMem* element = Element(mem, 0);
            return element != nullptr ? Length(*element, depth + 1) : -1.0f;
        }
        case SND_RESOURCE_THEME: return mem.stTheme.fLength;
        case SND_RESOURCE_MULTITRACK: {
            // Its tracks run together: the first one's length is the whole's.
            const _tdstMultiTrackElement* tracks = mem.GetTracks();
            if (mem.stMultiTrack.GetNbTracks() == 0 || tracks == nullptr || tracks[0].ulSampleRate == 0) return -1.0f;
            return static_cast<float>(tracks[0].ulLengthSamples) / static_cast<float>(tracks[0].ulSampleRate);
        }
        default: return -1.0f;
    }
}

}  // namespace

int32_t _tdstBlockResourceMem::IsLoopingResource() const { return IsLooping(*this, 0); }

float _tdstBlockResourceMem::GetResourceLength() const { return Length(*this, 0); }
