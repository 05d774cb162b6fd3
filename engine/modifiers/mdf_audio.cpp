// The 3-D sound zone (mdf_audio.h): its record, the zone tests and the
// crossing that sends the entry and exit lists. Main thread, generic pass.
//
// Record (loader's byte order):
//   size (s32: the bytes after the version word)   version (s32)
//   version 5: audio flags (s32)
//              n (s32)   n x [event id, message kind, audio type] (3 x s32)
//              m (s32)   m x [event id, message kind, audio type]
//              entry zone kind (u8)   entry shape
//              [m > 0 and no portal flag: exit zone kind (u8), exit shape]
//              detection mode (s32)
//   versions 1 to 4: nothing more;  any other version: `size` bytes skipped
//   A shape is 4 floats for a sphere (centre, radius), 6 for a box (maximum
//   corner, minimum corner) and nothing for any other kind.
// A record whose counts, shapes or size run past the bytes present is
// refused whole, and the modifier keeps what it had.
#include "engine/modifiers/mdf_audio.h"

#include <cstring>
#include <new>

#include "engine/base/log.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_soundbank.h"
#include "engine/physics/col_int.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/wor.h"

// Sends one list of sound messages when a listener enters a zone fixed to the owner and another
// when it leaves. Load builds the lists and zones, Apply tests the actor and the microphone
// against them, and Launch hands a list to the audio manager through the hooks. Bits in
// ul_AudioFlags remember the last crossing, so it is not sent again on the next pass. The exit
// zone pointer is null, a block of its own or the address of the modifier's entry zone, and code
// that frees or copies zones must tell these apart.
MDF_tdst_AudioHooks_ MDF_g_AudioHooks{};

bool MDF_b_AudioActive() {
    return MDF_g_AudioHooks.CAudioManager_IsActive != nullptr && MDF_g_AudioHooks.CAudioManager_IsActive();
}

namespace {

constexpr uint32_t kLogCode = 0x1080;
constexpr int32_t kLogSeverity = 2;
constexpr int32_t kZoneVersion = 5;

// Reading, allocating and copying a shape all take their length from here, so a new kind must be
// added here first. A kind with length 0 has no shape, and the zone tests then report every point
// as outside.
uint32_t ShapeFloats(uint8_t kind) {
    return kind == AUDIO_C_ZoneSphere ? 4u : (kind == AUDIO_C_ZoneBox ? 6u : 0u);
}

void FreeShape(AUDIO_st_ZoneSound_* zone) {
    // The array form matches the new float[n] in CopyZone. Clearing the pointer makes a second
    // call harmless.
    delete[] zone->pf_Shape;
    zone->pf_Shape = nullptr;
}

// False without memory; the zone then has no shape.
bool CopyZone(AUDIO_st_ZoneSound_* to, const AUDIO_st_ZoneSound_& from) {
    to->uc_Kind = from.uc_Kind;
    // The old pointer is overwritten, not freed, so the target must be new or already emptied by
    // FreeZones.
    to->pf_Shape = nullptr;
    const uint32_t n = ShapeFloats(from.uc_Kind);
    if (n == 0 || from.pf_Shape == nullptr) return true;
    to->pf_Shape = new (std::nothrow) float[n];
    if (to->pf_Shape == nullptr) return false;
    std::memcpy(to->pf_Shape, from.pf_Shape, n * sizeof(float));
    return true;
}

void FreeZones(MDF_Audio* m) {
    // The exit pointer may be the address of the entry zone, which is a member and must not be
    // deleted. Its shape is then freed once, through the entry zone below.
    if (m->pst_ExitZone != nullptr && m->pst_ExitZone != &m->st_EntryZone) {
        FreeShape(m->pst_ExitZone);
        delete m->pst_ExitZone;
    }
    m->pst_ExitZone = nullptr;
    FreeShape(&m->st_EntryZone);
    m->st_EntryZone.uc_Kind = 0;
}

MATH_tdst_Vector_ ShapePoint(const float* f) { return {f[0], f[1], f[2]}; }

// A zone as read, before it is given to the modifier.
struct ReadZone {
    uint8_t kind = 0;
    // Six floats hold the largest shape, the box; a sphere uses the first four. With no heap
    // memory involved, a failed read has nothing to release.
    float shape[6] = {};
};

bool ReadZoneAt(OBJ_cl_Reader& r, ReadZone* zone) {
    zone->kind = r.U8();
    for (uint32_t i = 0; i < ShapeFloats(zone->kind); ++i) zone->shape[i] = r.F32();
    return !r.Failed();
}

bool ReadList(OBJ_cl_Reader& r, AUDIO_st_MessageList_* list) {
    const int32_t count = static_cast<int32_t>(r.U32());
    // Each message takes 12 bytes, so a count of 3 needs 36 bytes still present. The check comes
    // before the resizes so that a false count cannot ask for a huge allocation.
    if (r.Failed() || count < 0 || !r.NeedCount(static_cast<uint64_t>(count), 12)) return false;
    list->aul_Events.resize(static_cast<size_t>(count));
    list->aul_Kinds.resize(static_cast<size_t>(count));
    list->aul_Types.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        list->aul_Events[i] = r.U32();
        list->aul_Kinds[i] = r.U32();
        list->aul_Types[i] = r.U32();
    }
    return !r.Failed();
}

bool GiveZone(AUDIO_st_ZoneSound_* to, const ReadZone& from) {
    AUDIO_st_ZoneSound_ source;
    source.uc_Kind = from.kind;
    // The temporary zone only borrows the array. CopyZone reads from it and makes its own heap
    // copy, so the const cast never leads to a write.
    source.pf_Shape = const_cast<float*>(from.shape);
    return CopyZone(to, source);
}

int Launch(OBJ_tdst_GameObject_* owner, const MDF_Audio* m, const AUDIO_st_MessageList_& list) {
    // Inactive audio counts as sent, so a caller that waits for success can go on. A missing send
    // hook or an empty list returns 0 instead.
    if (!MDF_b_AudioActive()) return 1;
    if (MDF_g_AudioHooks.CAudioManager_SendMessage == nullptr) return 0;
    const OBJ_tdst_GameObject_* object = (m->ul_AudioFlags & MDF_C_Audio_NoObject) ? nullptr : owner;
    int sent = 0;
    for (uint32_t i = 0; i < list.Count(); ++i) {
        const int32_t kind = static_cast<int32_t>(list.aul_Kinds[i]);
        // A stop message carries the value -1 in the pointer argument; it is a marker and must not
        // be dereferenced.
        void* extra = kind == AUDIO_C_MessageStop ? reinterpret_cast<void*>(static_cast<intptr_t>(-1)) : nullptr;
        // One message that does not return -1 makes the whole list count as sent; the loop still
        // goes through the rest.
        if (MDF_g_AudioHooks.CAudioManager_SendMessage(kind, list.aul_Events[i], object,
                                                       static_cast<int32_t>(list.aul_Types[i]), extra) != -1)
            sent = 1;
    }
    return sent;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

MDF_Audio::MDF_Audio(OBJ_tdst_GameObject_* owner, const MDF_Audio* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Sound3D;
    if (from != nullptr) AUDIO_ModifierSound_Duplicate(this, from);
    ul_Flags |= MDF_C_Modifier_ApplyGen;
    ul_DetectionMode = 0;
}

MDF_Audio::~MDF_Audio() {
    // The shapes and a separate exit zone are raw heap blocks that the members do not free by
    // themselves.
    FreeZones(this);
    ul_Flags = MDF_C_Modifier_Inactive;
}

void AUDIO_ModifierSound_Duplicate(MDF_Audio* copy, const MDF_Audio* source) {
    if (copy == nullptr || source == nullptr) return;
    copy->ul_AudioFlags = source->ul_AudioFlags;
    copy->st_Entry = source->st_Entry;
    copy->st_Exit = source->st_Exit;
    // Copy and source must be two different modifiers, because this empties the copy before the
    // source's zones are read.
    FreeZones(copy);
    (void)CopyZone(&copy->st_EntryZone, source->st_EntryZone);
    // A shared exit zone must point at the copy's own entry zone. Copying the pointer as it is
    // would tie the copy to the source's memory and leave it dangling once the source is gone.
    if (source->pst_ExitZone == &source->st_EntryZone) {
        copy->pst_ExitZone = &copy->st_EntryZone;
    } else if (source->pst_ExitZone != nullptr) {
        // If this allocation fails the exit zone stays null, which the zone test treats as
        // outside.
        copy->pst_ExitZone = new (std::nothrow) AUDIO_st_ZoneSound_;
        if (copy->pst_ExitZone != nullptr) (void)CopyZone(copy->pst_ExitZone, *source->pst_ExitZone);
    }
}

uint32_t MDF_Audio::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const int32_t size = static_cast<int32_t>(r.U32());
    const int32_t version = static_cast<int32_t>(r.U32());
    if (r.Failed()) return available + 1;
    if (version != kZoneVersion) {
        if (version < 1 || version > 4) {
            // A negative size would turn into an enormous unsigned skip, so it is refused first.
            // The size word is used only for these unknown versions.
            if (size < 0) return available + 1;
            r.Skip(static_cast<uint64_t>(size));
            if (r.Failed()) return available + 1;
        }
        // A record without version 5 data still loads, but leaves the modifier with empty lists
        // and no zones, so it sends nothing.
        ul_AudioFlags = 0;
        st_Entry = {};
        st_Exit = {};
        FreeZones(this);
    } else {
        const uint32_t flags = r.U32();
        AUDIO_st_MessageList_ entry, exit;
        ReadZone entryZone, exitZone;
        if (!ReadList(r, &entry) || !ReadList(r, &exit) || !ReadZoneAt(r, &entryZone)) return available + 1;
        // A separate exit zone is in the record only when there are exit messages and the zone is
        // not a portal. Reading it under any other condition would shift the detection mode that
        // follows.
        const bool ownExit = exit.Count() > 0 && (flags & MDF_C_Audio_Portal) == 0;
        if (ownExit && !ReadZoneAt(r, &exitZone)) return available + 1;
        const uint32_t mode = r.U32();
        if (r.Failed()) return available + 1;
        // Up to here only locals were filled, so each earlier return leaves the modifier
        // untouched.
        FreeZones(this);
        auto* exitSlot = ownExit ? new (std::nothrow) AUDIO_st_ZoneSound_ : &st_EntryZone;
        if (exitSlot == nullptr || !GiveZone(&st_EntryZone, entryZone) || (ownExit && !GiveZone(exitSlot, exitZone))) {
            // The new exit zone is not yet in pst_ExitZone, so FreeZones cannot see it and it has
            // to be deleted here. After this failure the old zones are gone too, while the flags
            // and lists keep their old values.
            if (ownExit) delete exitSlot;
            FreeZones(this);
            return available + 1;
        }
        pst_ExitZone = exitSlot;
        ul_AudioFlags = flags;
        st_Entry = std::move(entry);
        st_Exit = std::move(exit);
        ul_DetectionMode = mode;
    }
    // A failed check is only logged; the record is accepted all the same.
    if (!AUDIO_ModifierSound_ValidateZone(this)) {
        LOG_Msg(kLogCode, kLogSeverity,
                "3D sound(%s) : exit zone does not completely englobe entry zone. This may cause problems at runtime.",
                "object");
    }
    return r.Offset();
}

// The framework has just marked a modifier that starts inactive; the zone
// keeps that mark and forgets only its own crossing.
void MDF_Audio::Reinit() {
    // The flag word is built anew, so bits not named here, such as the paused bit, are dropped.
    uint32_t flags = MDF_C_Modifier_ApplyGen;
    if (ul_Flags & MDF_C_Modifier_InitInactive) flags |= MDF_C_Modifier_InitInactive | MDF_C_Modifier_Inactive;
    ul_Flags = flags;
    ul_DetectionMode = 0;
    // With the run-time bits cleared the next Apply takes the listener as outside, so one already
    // standing in the zone sets off the entry list again.
    ul_AudioFlags &= ~MDF_C_Audio_RunTime;
}

// ---------------------------------------------------------------------------
// Zone tests
// ---------------------------------------------------------------------------

bool AUDIO_ModifierSound_bIncludeInZone(const MATH_tdst_Vector_* point, const MATH_tdst_Matrix_* owner,
                                        const AUDIO_st_ZoneSound_* zone, int) {
    if (point == nullptr || owner == nullptr || zone == nullptr || zone->pf_Shape == nullptr) return false;
    const float* s = zone->pf_Shape;
    if (zone->uc_Kind == AUDIO_C_ZoneSphere) {
        // Only the centre goes through the owner's matrix; the radius is used as stored, so
        // scaling the owner does not change it.
        const MATH_tdst_Vector_ local = ShapePoint(s);
        MATH_tdst_Vector_ centre;
        MATH_TransformVertex(&centre, owner, &local);
        return INT_PointSphere(&centre, s[3], point);
    }
    if (zone->uc_Kind == AUDIO_C_ZoneBox) {
        // The shape holds the maximum corner first, while the box test takes the minimum first.
        const MATH_tdst_Vector_ hi = ShapePoint(s), lo = ShapePoint(s + 3);
        return INT_GlobalPointAABBox(&lo, &hi, owner, point);
    }
    return false;
}

uint32_t AUDIO_ModifierSound_bIncludeInPortalZone(const MATH_tdst_Vector_* point, const MATH_tdst_Matrix_* owner,
                                                  const AUDIO_st_ZoneSound_* zone, const MATH_tdst_Vector_* axis) {
    if (axis == nullptr || !AUDIO_ModifierSound_bIncludeInZone(point, owner, zone, 1)) return 0;
    // The dividing plane passes through the owner's position for a box, even when the box is off
    // centre, and through the transformed centre for a sphere. The zone test above has already
    // ruled out a null owner.
    MATH_tdst_Vector_ origin = owner->T;
    if (zone->uc_Kind == AUDIO_C_ZoneSphere) {
        const MATH_tdst_Vector_ local = ShapePoint(zone->pf_Shape);
        MATH_TransformVertex(&origin, owner, &local);
    }
    MATH_tdst_Vector_ d;
    MATH_SubVector(&d, point, &origin);
    // The sign tells the side of the plane: with the origin at 0 and axis (0, 1, 0), the point (0,
    // 2, 0) gives 2 and is on the entry side. A point exactly on the plane gives 0 and counts as
    // exit.
    return MATH_f_DotProduct(&d, axis) > 0.0f ? MDF_C_Audio_PortalEntry : MDF_C_Audio_PortalExit;
}

bool AUDIO_ModifierSound_ValidateZone(MDF_Modifier* modifier) {
    auto* m = dynamic_cast<MDF_Audio*>(modifier);
    if (m == nullptr) return true;
    const AUDIO_st_ZoneSound_* in = &m->st_EntryZone;
    const AUDIO_st_ZoneSound_* out = m->pst_ExitZone;
    if (out == in) return true;
    const bool handled = out != nullptr && in->pf_Shape != nullptr && out->pf_Shape != nullptr;
    // Without two shapes there is nothing to compare, so the result is true and only a message is
    // logged.
    if (!handled) {
        LOG_Msg(kLogCode, kLogSeverity,
                "3D sound(%s) : The Entry or Exit zone type is not handled by the sound modifier validation. It is "
                "assumed that the zones are positionned correctly.",
                "object");
        return true;
    }
    // Both shapes are in the owner's space, so they can be compared without its matrix.
    const float* a = in->pf_Shape;
    const float* b = out->pf_Shape;
    MATH_tdst_Vector_ corners[2];
    if (in->uc_Kind == AUDIO_C_ZoneSphere) {
        if (out->uc_Kind == AUDIO_C_ZoneSphere) {
            const MATH_tdst_Vector_ ca = ShapePoint(a), cb = ShapePoint(b);
            MATH_tdst_Vector_ d;
            MATH_SubVector(&d, &cb, &ca);
            // The exit sphere must reach past the far side of the entry sphere: with an entry
            // radius of 2 and centres 3 apart it needs a radius of at least 5.
            return b[3] >= a[3] + MATH_f_NormVector(&d);
        }
        // The entry sphere is replaced by the box around it: centre 0 and radius 2 give corners at
        // -2 and 2 on each axis.
        corners[0] = {a[0] - a[3], a[1] - a[3], a[2] - a[3]};
        corners[1] = {a[0] + a[3], a[1] + a[3], a[2] + a[3]};
    } else {
        corners[0] = ShapePoint(a + 3);
        corners[1] = ShapePoint(a);
    }
    for (const MATH_tdst_Vector_& p : corners) {
        if (out->uc_Kind == AUDIO_C_ZoneSphere) {
            const MATH_tdst_Vector_ centre = ShapePoint(b);
            if (!INT_PointSphere(&centre, b[3], &p)) return false;
        } else {
            // For a box exit zone two opposite corners are enough, since both boxes are aligned to
            // the same axes.
            const MATH_tdst_Vector_ hi = ShapePoint(b), lo = ShapePoint(b + 3);
            if (!INT_LocalPointAABBox(&lo, &hi, &p)) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Crossing
// ---------------------------------------------------------------------------

int AUDIO_ModifierSound_LaunchTheEntryEvent(OBJ_tdst_GameObject_* owner, MDF_Audio* modifier) {
    return Launch(owner, modifier, modifier->st_Entry);
}

int AUDIO_ModifierSound_LaunchTheExitEvent(OBJ_tdst_GameObject_* owner, MDF_Audio* modifier) {
    return Launch(owner, modifier, modifier->st_Exit);
}

void MDF_Audio::Apply(GRO_tdst_Struct_*) {
    if (!MDF_b_AudioActive() || (ul_Flags & MDF_C_Modifier_Paused) != 0) return;
    if (pst_GO == nullptr || pst_GO->pst_GlobalMatrix == nullptr) return;
    const MATH_tdst_Matrix_* owner = pst_GO->pst_GlobalMatrix;
    // Without the position hook the microphone counts as standing at the world origin.
    MATH_tdst_Vector_ mic = {0.0f, 0.0f, 0.0f};
    if (MDF_g_AudioHooks.CMicrophone_GetPosition != nullptr) MDF_g_AudioHooks.CMicrophone_GetPosition(&mic);
    OBJ_tdst_GameObject_* reference = MDF_g_AudioHooks.CMicrophone_GetReferenceObject != nullptr
                                          ? MDF_g_AudioHooks.CMicrophone_GetReferenceObject()
                                          : nullptr;
    const MATH_tdst_Vector_* actor =
        reference != nullptr && reference->pst_GlobalMatrix != nullptr ? &reference->pst_GlobalMatrix->T : nullptr;

    if (ul_AudioFlags & MDF_C_Audio_Portal) {
        // A portal follows the actor alone; the microphone and the detection mode play no part.
        if (actor == nullptr) return;
        const MATH_tdst_Vector_ axis = {owner->Jx, owner->Jy, owner->Jz};
        const uint32_t side = AUDIO_ModifierSound_bIncludeInPortalZone(actor, owner, &st_EntryZone, &axis);
        if (side == MDF_C_Audio_PortalEntry) {
            // The side bit stops the list from being sent again while the actor stays on that
            // side. It is set only when the launch succeeds, so a refused list is tried again on
            // the next pass.
            if ((ul_AudioFlags & MDF_C_Audio_PortalEntry) == 0 && AUDIO_ModifierSound_LaunchTheEntryEvent(pst_GO, this))
                ul_AudioFlags = (ul_AudioFlags | MDF_C_Audio_PortalEntry) & ~MDF_C_Audio_PortalExit;
        } else if (side == MDF_C_Audio_PortalExit) {
            if ((ul_AudioFlags & MDF_C_Audio_PortalExit) == 0 && AUDIO_ModifierSound_LaunchTheExitEvent(pst_GO, this))
                ul_AudioFlags = (ul_AudioFlags | MDF_C_Audio_PortalExit) & ~MDF_C_Audio_PortalEntry;
        } else {
            // Outside the zone both sides are forgotten without a message, so coming back on
            // either side sends its list again.
            ul_AudioFlags &= ~(MDF_C_Audio_PortalEntry | MDF_C_Audio_PortalExit);
        }
        return;
    }

    // Mode 0 tests the actor only, mode 1 the microphone only, and any other value tests both.
    const bool useActor = ul_DetectionMode != 1;
    const bool useMic = ul_DetectionMode != 0;
    auto in = [&](const AUDIO_st_ZoneSound_* zone, const MATH_tdst_Vector_* p) {
        // A missing actor is in no zone: it cannot enter, and it counts as having left when the
        // mode uses the actor.
        return p != nullptr && AUDIO_ModifierSound_bIncludeInZone(p, owner, zone, zone == &st_EntryZone);
    };
    if (ul_AudioFlags & MDF_C_Audio_Inside) {
        // Leaving is tested against the exit zone and entering against the entry zone, so a larger
        // exit zone stops flicker at the border. With radii 5 and 7 the listener enters within 5,
        // is still inside at 6 and leaves beyond 7.
        const bool left = (useActor && !in(pst_ExitZone, actor)) || (useMic && !in(pst_ExitZone, &mic));
        if (left) {
            (void)AUDIO_ModifierSound_LaunchTheExitEvent(pst_GO, this);
            // Cleared whatever the launch returned, so the exit list is sent once and not retried.
            ul_AudioFlags &= ~MDF_C_Audio_Inside;
        }
        return;
    }
    const bool entered = (useActor && in(&st_EntryZone, actor)) || (useMic && in(&st_EntryZone, &mic));
    // Unlike the exit, a failed entry launch leaves the bit clear and is tried again on the next
    // pass.
    if (entered && AUDIO_ModifierSound_LaunchTheEntryEvent(pst_GO, this)) ul_AudioFlags |= MDF_C_Audio_Inside;
}

void AUDIO_ModifierSound_Stop(MDF_Modifier* modifier) {
    // A modifier of the sound zone's type that is not one has no crossing.
    auto* m = dynamic_cast<MDF_Audio*>(modifier);
    if (m == nullptr || (m->ul_AudioFlags & MDF_C_Audio_Inside) == 0) return;
    // Sends the exit list as a real crossing would. The run-time bits are cleared afterwards, so a
    // second call sends nothing.
    if ((m->ul_AudioFlags & MDF_C_Audio_Portal) == 0) (void)AUDIO_ModifierSound_LaunchTheExitEvent(m->pst_GO, m);
    m->ul_AudioFlags &= ~MDF_C_Audio_RunTime;
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

void MDF_AudioKinds_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_Sound3D,
                             remove ? nullptr : &MDF_pst_CreateOfKind<MDF_Audio, MDF_C_Modifier_Sound3D>);
    MDF_RegisterModifierKind(MDF_C_Modifier_AudioReverbZone,
                             remove ? nullptr
                                    : &MDF_pst_CreateOfKind<MDF_AudioReverbZone, MDF_C_Modifier_AudioReverbZone>);
    MDF_RegisterModifierKind(MDF_C_Modifier_SoundBank,
                             remove ? nullptr : &MDF_pst_CreateOfKind<MDF_SoundBank, MDF_C_Modifier_SoundBank>);
    // The service pointer is set and cleared along with the sound bank kind, so it does not
    // outlast the registration.
    WOR_g_Services.MDF_SoundBank_AddRefAll = remove ? nullptr : &MDF_SoundBank_AddRefAll;
}
