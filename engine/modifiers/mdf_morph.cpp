// The morphing modifier (mdf_morph.h). Apply fills the embedded stream and
// hands it to the mesh draw through gpoMorphingVerticesBuffer; Unapply
// takes it back.
//
// Record (loader's byte order; v the version; "name" is 64 bytes that
// binary data leaves out):
//   version  kept  point count  [v >= 4: point count x 3 f32, dropped]
//   target count  channel count  [v >= 2: sweep period, softness]
//   [v >= 3: auto duration min, max, noise rate, noise scale]
//   per target:  point count  name  indices (u32 each)  offsets (3 f32 each)
//   per channel: list length  factor  progress  name  target indices (u32)
#include "engine/modifiers/mdf_morph.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/world/object/obj_reader.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"

namespace {

// Blends sets of vertex offsets into a private copy of a mesh's positions. Load or the copying
// constructor fills two owned arrays: targets hold the offsets, channels hold lists of target
// indexes with a weight and a progress. On each draw Apply lets Sweep set the progresses, copies
// the mesh's positions, adds one or two targets for each active channel, and only then publishes
// the stream through a global pointer. Unapply clears that pointer, and the mesh's own buffer is
// not written. Sweep and the automatic play share one time accumulator.
constexpr float kPi = 3.14159265f;
// Longer real steps are cut so that a slow frame does not make the morph jump. Sweep swaps them
// for kSweepStep, the automatic play for this cap.
constexpr float kStepCap = 0.0333f;
constexpr float kSweepStep = 0.033f;
constexpr uint32_t kNameBytes = 64;
constexpr uint32_t kTargetBytesPerPoint = 16;  // an index and an offset

MDF_Modifier* CreateMorphing(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    // The type number is compared before the cast because data may be a modifier of another kind,
    // which is then ignored in favour of the defaults.
    const MDF_Morphing* source =
        from != nullptr && from->i_Type == MDF_C_Modifier_Morphing ? static_cast<const MDF_Morphing*>(from) : nullptr;
    return new (std::nothrow) MDF_Morphing(owner, source);
}

// Returns zeroed memory, which lets the Free functions below run on arrays that were filled only
// in part. A count of 0 also gives null, so callers must look at the count before they take null
// for a failure.
template <typename T>
T* Allocate(uint64_t count, const char* what) {
    if (count == 0) return nullptr;
    void* p = _MEM_p_Alloc(static_cast<uint32_t>(count * sizeof(T)), what);
    if (p != nullptr) std::memset(p, 0, static_cast<size_t>(count * sizeof(T)));
    return static_cast<T*>(p);
}

// The count is that of the whole array, not of the targets already filled: entries never reached
// still hold null pointers and are passed over.
void FreeTargets(MDF_tdst_MorphTarget_* targets, int32_t count) {
    if (targets == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        if (targets[i].pul_Indices != nullptr) _MEM_Free(targets[i].pul_Indices);
        if (targets[i].pst_Offsets != nullptr) _MEM_Free(targets[i].pst_Offsets);
    }
    _MEM_Free(targets);
}

void FreeChannels(MDF_tdst_MorphChannel_* channels, int32_t count) {
    if (channels == nullptr) return;
    for (int32_t i = 0; i < count; ++i)
        if (channels[i].pl_Targets != nullptr) _MEM_Free(channels[i].pl_Targets);
    _MEM_Free(channels);
}

// Lists of 2 get room for 4, lists of 9 room for 9, so morph keys can write their pairs without
// reallocating.
int32_t ListRoom(int32_t length) { return length > MDF_C_MorphChannelMinList ? length : MDF_C_MorphChannelMinList; }

float RealStep() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetRealDT() : 0.0f;
}

// The sweep's soft step, 0 at x = -S and 1 at x = 1.
float Soft(float x, float s) { return 0.5f + 0.5f * std::sin(kPi * (x + s) / (1.0f + s) - kPi / 2.0f); }

// Reads each position back from the output stream, not from the mesh, so that targets moving the
// same vertex add up.
void AddTarget(GEO_VertexBuffer& out, const MDF_tdst_MorphTarget_& target, float t, uint32_t points) {
    for (int32_t k = 0; k < target.l_NbPoints; ++k) {
        const uint32_t v = target.pul_Indices[k];
        if (v >= points) continue;
        float p[3];
        out.GetPositionCmpr(v, p);
        const MATH_tdst_Vector_& o = target.pst_Offsets[k];
        if (t == 1.0f) {
            p[0] += o.x, p[1] += o.y, p[2] += o.z;
        } else {
            p[0] += t * o.x, p[1] += t * o.y, p[2] += t * o.z;
        }
        out.SetPosition(v, p);
    }
}

}  // namespace

MDF_Morphing::MDF_Morphing(OBJ_tdst_GameObject_* owner, const MDF_Morphing* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Morphing;
    ul_Flags &= ~MDF_C_Modifier_NotGeometry;
    if (from == nullptr) return;
    ul_Version = from->ul_Version;
    ul_Kept = from->ul_Kept;
    ul_NbPoints = from->ul_NbPoints;
    f_SweepPeriod = from->f_SweepPeriod;
    f_SweepSoftness = from->f_SweepSoftness;
    f_AutoDurationMin = from->f_AutoDurationMin;
    f_AutoDurationMax = from->f_AutoDurationMax;
    f_AutoNoiseRate = from->f_AutoNoiseRate;
    f_AutoNoiseScale = from->f_AutoNoiseScale;
    f_TimeAccumulator = from->f_TimeAccumulator;
    f_CurrentAutoDuration = from->f_CurrentAutoDuration;
    // A copy that cannot get its memory keeps no targets and no channels,
    // which Apply reads as nothing to do.
    pst_Targets = Allocate<MDF_tdst_MorphTarget_>(static_cast<uint64_t>(from->l_NbTargets), "MDF morph targets");
    // The count is set only once the array exists, so the loops here and in the destructor never
    // walk a null array.
    if (pst_Targets != nullptr) {
        l_NbTargets = from->l_NbTargets;
        for (int32_t i = 0; i < l_NbTargets; ++i) {
            const MDF_tdst_MorphTarget_& s = from->pst_Targets[i];
            MDF_tdst_MorphTarget_& d = pst_Targets[i];
            d.pul_Indices = Allocate<uint32_t>(static_cast<uint64_t>(s.l_NbPoints), "MDF morph indices");
            d.pst_Offsets = Allocate<MATH_tdst_Vector_>(static_cast<uint64_t>(s.l_NbPoints), "MDF morph offsets");
            // The count of this target stays 0, which makes AddTarget do nothing for it; whichever
            // array was obtained is released by the destructor.
            if (d.pul_Indices == nullptr || d.pst_Offsets == nullptr) continue;
            d.l_NbPoints = s.l_NbPoints;
            std::memcpy(d.pul_Indices, s.pul_Indices, sizeof(uint32_t) * static_cast<size_t>(s.l_NbPoints));
            std::memcpy(d.pst_Offsets, s.pst_Offsets, sizeof(MATH_tdst_Vector_) * static_cast<size_t>(s.l_NbPoints));
        }
    }
    pst_Channels = Allocate<MDF_tdst_MorphChannel_>(static_cast<uint64_t>(from->l_NbChannels), "MDF morph channels");
    if (pst_Channels != nullptr) {
        l_NbChannels = from->l_NbChannels;
        for (int32_t i = 0; i < l_NbChannels; ++i) {
            const MDF_tdst_MorphChannel_& s = from->pst_Channels[i];
            MDF_tdst_MorphChannel_& d = pst_Channels[i];
            d.f_Weight = s.f_Weight;
            d.f_Progress = s.f_Progress;
            // Sized by ListRoom like the lists made in Load, since the copy's channels may receive
            // the same key writes.
            d.pl_Targets = Allocate<int32_t>(static_cast<uint64_t>(ListRoom(s.l_NbTargets)), "MDF morph list");
            if (d.pl_Targets == nullptr || s.pl_Targets == nullptr) continue;
            d.l_NbTargets = s.l_NbTargets;
            std::memcpy(d.pl_Targets, s.pl_Targets, sizeof(int32_t) * static_cast<size_t>(s.l_NbTargets));
        }
    }
}

MDF_Morphing::~MDF_Morphing() {
    // The global may still point at the stream embedded in this object, and would dangle once the
    // object is gone.
    if (gpoMorphingVerticesBuffer == &o_Morphed) gpoMorphingVerticesBuffer = nullptr;
    FreeTargets(pst_Targets, l_NbTargets);
    FreeChannels(pst_Channels, l_NbChannels);
}

MDF_Morphing* MDF_Morphing::Get(OBJ_tdst_GameObject_* object) {
    return static_cast<MDF_Morphing*>(MDF_pst_GetByType(object, MDF_C_Modifier_Morphing, 0, 0));
}

// Parses the whole record into new arrays and swaps them in at the end, so a refused record leaves
// the current morph untouched. Failure is reported as available + 1, a size that no successful
// read can consume.
uint32_t MDF_Morphing::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    const uint32_t kept = r.U32();
    const uint32_t points = r.U32();
    if (version >= 4 && r.NeedCount(points, 12)) r.Skip(static_cast<uint64_t>(points) * 12);
    const uint32_t targetCount = r.U32();
    const uint32_t channelCount = r.U32();
    float sweep[2] = {0.0f, 0.0f}, automatic[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (version >= 2)
        for (float& v : sweep) v = r.F32();
    if (version >= 3)
        for (float& v : automatic) v = r.F32();
    // Every target and channel takes at least its count word: counts the
    // bytes cannot hold are refused before anything is allocated.
    if (r.Failed() || targetCount > INT32_MAX || channelCount > INT32_MAX ||
        !r.NeedCount(static_cast<uint64_t>(targetCount) + channelCount, 4))
        return available + 1;

    auto* targets = Allocate<MDF_tdst_MorphTarget_>(targetCount, "MDF morph targets");
    auto* channels = Allocate<MDF_tdst_MorphChannel_>(channelCount, "MDF morph channels");
    // Null counts as a failure only for a nonzero count, because Allocate gives null for an empty
    // array as well.
    bool bad = (targetCount != 0 && targets == nullptr) || (channelCount != 0 && channels == nullptr);
    for (uint32_t i = 0; i < targetCount && !bad; ++i) {
        MDF_tdst_MorphTarget_& t = targets[i];
        const uint32_t n = r.U32();
        r.Skip(kNameBytes, OBJ_C_TextOnly);
        // Tested before allocating, so a corrupt count cannot ask for more memory than the record
        // could fill: 100 points need 1600 bytes still unread.
        if (r.Failed() || n > INT32_MAX || !r.NeedCount(n, kTargetBytesPerPoint)) {
            bad = true;
            break;
        }
        t.pul_Indices = Allocate<uint32_t>(n, "MDF morph indices");
        t.pst_Offsets = Allocate<MATH_tdst_Vector_>(n, "MDF morph offsets");
        if (n != 0 && (t.pul_Indices == nullptr || t.pst_Offsets == nullptr)) {
            bad = true;
            break;
        }
        // Set after both arrays are known to exist, since a nonzero count promises readable
        // indexes and offsets.
        t.l_NbPoints = static_cast<int32_t>(n);
        for (uint32_t k = 0; k < n; ++k) {
            t.pul_Indices[k] = r.U32();
            // The loop runs on after a bad index, so each one in this target is logged before the
            // record is refused.
            if (t.pul_Indices[k] >= points) {
                LOG_Msg(0, 2, "MDF: morph target %u moves vertex %u of %u\n", i, t.pul_Indices[k], points);
                bad = true;
            }
        }
        for (uint32_t k = 0; k < n; ++k) r.Vector(&t.pst_Offsets[k]);
    }
    for (uint32_t i = 0; i < channelCount && !bad; ++i) {
        MDF_tdst_MorphChannel_& c = channels[i];
        const uint32_t length = r.U32();
        c.f_Weight = r.F32();
        c.f_Progress = r.F32();
        r.Skip(kNameBytes, OBJ_C_TextOnly);
        if (r.Failed() || length > INT32_MAX || !r.NeedCount(length, 4)) {
            bad = true;
            break;
        }
        c.pl_Targets = Allocate<int32_t>(static_cast<uint64_t>(ListRoom(static_cast<int32_t>(length))), "MDF morph list");
        if (c.pl_Targets == nullptr) {
            bad = true;
            break;
        }
        c.l_NbTargets = static_cast<int32_t>(length);
        // Target indexes are not checked here; Apply tests them at each use, as channels can also
        // be rewritten later. A stored 0xFFFFFFFF becomes -1, which Apply treats as an empty slot.
        for (uint32_t k = 0; k < length; ++k) c.pl_Targets[k] = static_cast<int32_t>(r.U32());
    }
    if (bad || r.Failed()) {
        FreeTargets(targets, static_cast<int32_t>(targetCount));
        FreeChannels(channels, static_cast<int32_t>(channelCount));
        return available + 1;
    }
    // From here nothing can fail, so the old arrays can go. The time accumulator and the current
    // automatic duration are kept across a reload.
    FreeTargets(pst_Targets, l_NbTargets);
    FreeChannels(pst_Channels, l_NbChannels);
    ul_Version = version;
    ul_Kept = kept;
    ul_NbPoints = points;
    l_NbTargets = static_cast<int32_t>(targetCount);
    pst_Targets = targets;
    l_NbChannels = static_cast<int32_t>(channelCount);
    pst_Channels = channels;
    f_SweepPeriod = sweep[0], f_SweepSoftness = sweep[1];
    f_AutoDurationMin = automatic[0], f_AutoDurationMax = automatic[1];
    f_AutoNoiseRate = automatic[2], f_AutoNoiseScale = automatic[3];
    return r.Offset();
}

// One period raises the channels one after another, then lowers them in the same order. The
// accumulator is mapped to w, from 0 to twice the channel count, and each channel sees w less its
// own index. With 2 channels, a period of 4 s and softness 0, 1.5 s gives w = 1.5: channel 0 is at
// 1 and channel 1 at Soft(0.5) = 0.5. A period that is not positive turns the sweep off and leaves
// the progresses to others.
void MDF_Morphing::Sweep(float dt) {
    const float period = f_SweepPeriod, s = f_SweepSoftness;
    if (!(period > 0.0f) || pst_Channels == nullptr) return;
    if (dt > kStepCap) dt = kSweepStep;
    f_TimeAccumulator += dt;
    if (f_TimeAccumulator > period) f_TimeAccumulator -= period;
    const auto n = static_cast<float>(l_NbChannels);
    float w = f_TimeAccumulator * 2.0f * n / period;
    // Rising half. The loop takes 1 from w for each channel, so it ends n lower, just as the other
    // branch does, and the falling half can start from the same origin.
    if (w <= n) {
        for (int32_t c = 0; c < l_NbChannels; ++c, w -= 1.0f)
            pst_Channels[c].f_Progress = w >= 1.0f ? 1.0f : (w <= -s ? 0.0f : Soft(w, s));
    } else {
        w -= n;
    }
    // Falling half, entered already s before the middle so that the first fall overlaps the last
    // rise. In the example above, 2.5 s gives w = 0.5 here, and channel 0 drops to 0.5.
    if (w >= -s) {
        for (int32_t c = 0; c < l_NbChannels; ++c, w -= 1.0f) {
            if (w >= 1.0f) {
                pst_Channels[c].f_Progress = 0.0f;
                continue;
            }
            // Channels from here on have not begun to fall and keep the progress they already
            // have.
            if (w <= -s) break;
            pst_Channels[c].f_Progress = 1.0f - Soft(w, s);
        }
    }
    // Once all channels have been passed, w is measured from the end of the cycle. Within s of it
    // channel 0 starts rising again, so the wrap to the next period is as soft as the other steps.
    if (l_NbChannels > 1 && w >= -s) pst_Channels[0].f_Progress = Soft(w, s);
}

void MDF_Morphing::Apply(GRO_tdst_Struct_* object) {
    if (l_NbChannels <= 0 || ul_NbPoints == 0 || pst_Channels == nullptr || object == nullptr ||
        GRO_ul_Struct_GetType(object) != GRO_Cul_Geometric)
        return;
    auto* mesh = reinterpret_cast<GEO_tdst_Object_*>(object);
    const GEO_VertexBuffer& source = mesh->o_VertexBuffer;
    const uint32_t count = source.GetNumPosition();
    // Returning before the global is set means the mesh is drawn with its own positions.
    if (ul_NbPoints > count) {
        LOG_Msg(0, 2, "MDF: a morph of %u points on a mesh of %u vertices is not drawn\n", ul_NbPoints, count);
        return;
    }
    // Time advances by one real step per call, so the speed of the sweep depends on Apply running
    // once a frame.
    Sweep(RealStep());

    // The stream holds every vertex of the mesh, not only the first point
    // count, so that a draw indexing past the morphed points reads the
    // mesh's own positions rather than past the stream.
    if (!o_Morphed.CreateWithoutConstColor(GEO_VertexBuffer::Usage_FrameMemory, count, 0, 0, 0, 0,
                                           source.me_Compression) &&
        !o_Morphed.CreateWithoutConstColor(GEO_VertexBuffer::Usage_Default, count, 0, 0, 0, 0, source.me_Compression))
        return;
    o_Morphed.Lock();
    for (uint32_t i = 0; i < count; ++i) {
        float p[3];
        source.GetPositionCmpr(i, p);
        o_Morphed.SetPosition(i, p);
    }

    for (int32_t ci = 0; ci < l_NbChannels; ++ci) {
        MDF_tdst_MorphChannel_& channel = pst_Channels[ci];
        const int32_t length = channel.l_NbTargets;
        const float factor = channel.f_Weight;
        float p = channel.f_Progress;
        if (length <= 0 || channel.pl_Targets == nullptr || factor == 0.0f || p == 0.0f) continue;
        // Automatic play runs channel 0 through its whole list in the current duration. With 4
        // targets, 2 s and 0.5 s elapsed, p = 4 * 0.5 / 2 = 1. It overrides the stored progress.
        if (ci == 0 && f_AutoDurationMin > 0.0f) {
            float dt = RealStep();
            if (dt > kStepCap) dt = kStepCap;
            f_TimeAccumulator += dt;
            if (f_CurrentAutoDuration == 0.0f) f_CurrentAutoDuration = f_AutoDurationMin;
            p = static_cast<float>(length) * f_TimeAccumulator / f_CurrentAutoDuration;
            if (p > static_cast<float>(length)) {
                // Only the finished duration is taken off, so the excess time carries into the
                // next pass, whose length is varied by noise.
                f_TimeAccumulator -= f_CurrentAutoDuration;
                const float next = f_CurrentAutoDuration + (f_AutoDurationMax - f_AutoDurationMin) * f_AutoNoiseScale *
                                                               MDF_f_Noise1(MDF_f_UnpausedSeconds() * f_AutoNoiseRate);
                // The negated test also sends a NaN to the minimum, which is above 0 here, so the
                // division above never gets a zero duration.
                f_CurrentAutoDuration =
                    !(next >= f_AutoDurationMin) ? f_AutoDurationMin : (next > f_AutoDurationMax ? f_AutoDurationMax : next);
                p -= static_cast<float>(length);
            }
            channel.f_Progress = p;
        }
        // Channels can be written between frames, so an entry is checked at each draw before it
        // indexes the targets.
        const auto valid = [&](int32_t k) {
            const int32_t t = channel.pl_Targets[k];
            return pst_Targets != nullptr && t >= 0 && t < l_NbTargets;
        };
        // A progress of k + 1 means that entry k is fully shown, and fractions blend from the
        // entry before. The search takes j as the first usable entry at or after the whole part,
        // and n as the last usable one before it.
        const int32_t whole = MDF_l_FloatToInt(p);
        const int32_t from = whole < 0 ? 0 : (whole > length ? length : whole);
        int32_t j = -1, n = -1;
        float o = 1.0f;
        for (int32_t k = from; k < length && j < 0; ++k)
            if (valid(k)) j = k;
        // Past the end, or with only unusable entries ahead, the last usable target is held in
        // full, as o stays 1 and n stays -1.
        if (j < 0) {
            for (int32_t k = length - 1; k >= 0 && j < 0; --k)
                if (valid(k)) j = k;
            if (j < 0) continue;
        } else {
            for (int32_t k = from - 1; k >= 0 && n < 0; --k)
                if (valid(k)) n = k;
            // Unusable entries widen the blend instead of breaking it. For a list of 5, -1, 7 and
            // p = 1.5, j = 2 and n = 0, so o = (1.5 - 0 - 1) / 2 = 0.25. Before the first usable
            // entry n is -1, and o = p / (j + 1) fades in from the plain mesh.
            o = (p - static_cast<float>(n) - 1.0f) / static_cast<float>(j - n);
        }
        if (o > 0.0f) AddTarget(o_Morphed, pst_Targets[channel.pl_Targets[j]], factor * o, ul_NbPoints);
        // The two shares add up to the channel's weight; with o = 0.25 the earlier target gets
        // 0.75 of it.
        if (n >= 0 && 1.0f - o > 0.0f)
            AddTarget(o_Morphed, pst_Targets[channel.pl_Targets[n]], factor * (1.0f - o), ul_NbPoints);
    }
    o_Morphed.Unlock();
    // Published last, so the mesh draw cannot pick up a stream that is locked or half filled.
    gpoMorphingVerticesBuffer = &o_Morphed;
}

// Clears the global even when Apply returned early, so the next mesh drawn does not take these
// positions.
void MDF_Morphing::Unapply(GRO_tdst_Struct_*) { gpoMorphingVerticesBuffer = nullptr; }

void MDF_Morphing_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_Morphing, remove ? nullptr : &CreateMorphing);
}
