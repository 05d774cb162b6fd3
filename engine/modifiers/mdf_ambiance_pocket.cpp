// Ambiance pockets and linkers (mdf_ambiance.h). Pockets blend their set by
// the distance of a reference object once per world render; a linker plays
// its side's glow when its owner is drawn and the camera has crossed its
// box.
//
// Pocket record (v the version, 0 to 4):
//   version  flags (u8 for v = 0, else u16)  near  far  reference key
//   then the set's groups as a zone's (mdf_ambiance.cpp), with the second
//   overlay colour from v >= 3, the spiral blur from v >= 2, group 0x800
//   from v >= 4, and no colour balance.
// Linker record (v the version, 0 to 5):
//   version  axis (u8)  [v >= 2: direction mode (u8), then per side: flags
//   (u8 below v = 3, else u16), threshold, fade-in, fade-out, hold, [0x4:
//   6 glow words] [0x80: f32] [0x400, v >= 4: 2 f32] [0x100: f32]
//   [0x800, v >= 5: 3 f32]; then the extra time]
#include <cmath>
#include <new>

#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_ambiance.h"
#include "engine/modifiers/mdf_ambiance_local.h"
#include "engine/physics/col_int.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "render/model/gdi.h"

// Pockets sit on a singly linked list that starts here: the constructor puts a pocket on it, the
// destructor takes it off, and the manager walks it, turning the distance to the reference object
// into a weight for the blend calls. Linkers have no list. Their Apply runs a timer, tests the
// camera against the owner's box, starts a side when the camera has passed its threshold, and ends
// in Update, which blends that side's glow. Both Load methods read into locals and store them
// after the whole record has been read, so a refused record leaves the modifier as it was.
MDF_AmbiancePocket* p_FirstActiveAmbiancePocket = nullptr;

namespace {

constexpr float kPocketPi = 3.1415f;

// The source arrives as an untyped pointer, so its type number is tested before the downcast; null
// or a modifier of another type gives a pocket with default values. Returns null when memory runs
// out.
MDF_Modifier* CreatePocket(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_AmbiancePocket* source = from != nullptr && from->i_Type == MDF_C_Modifier_AmbiancePocket
                                           ? static_cast<const MDF_AmbiancePocket*>(from)
                                           : nullptr;
    return new (std::nothrow) MDF_AmbiancePocket(owner, source);
}

MDF_Modifier* CreateLinker(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_AmbianceLinker* source = from != nullptr && from->i_Type == MDF_C_Modifier_AmbianceLinker
                                           ? static_cast<const MDF_AmbianceLinker*>(from)
                                           : nullptr;
    return new (std::nothrow) MDF_AmbianceLinker(owner, source);
}

// The walk comes first because linking a pocket twice would make the list loop on itself. New
// pockets go in at the head, so the manager blends the newest first.
void Link(MDF_AmbiancePocket* pocket) {
    for (MDF_AmbiancePocket* p = p_FirstActiveAmbiancePocket; p != nullptr; p = p->pst_NextActive)
        if (p == pocket) return;
    pocket->pst_NextActive = p_FirstActiveAmbiancePocket;
    p_FirstActiveAmbiancePocket = pocket;
    pocket->ul_Linked = 1;
}

// Walks the addresses of the links instead of the nodes, so removing the head needs no case of its
// own. A pocket that is not on the list just gets its link fields cleared.
void Unlink(MDF_AmbiancePocket* pocket) {
    for (MDF_AmbiancePocket** at = &p_FirstActiveAmbiancePocket; *at != nullptr; at = &(*at)->pst_NextActive) {
        if (*at != pocket) continue;
        *at = pocket->pst_NextActive;
        break;
    }
    pocket->pst_NextActive = nullptr;
    pocket->ul_Linked = 0;
}

// An index above 1 reads z; the linker's Load refuses axes above 2.
float AxisOf(const MATH_tdst_Vector_& v, uint8_t k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

}  // namespace

// ---------------------------------------------------------------------------
// Pockets
// ---------------------------------------------------------------------------

MDF_AmbiancePocket::MDF_AmbiancePocket(OBJ_tdst_GameObject_* owner, const MDF_AmbiancePocket* from)
    : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AmbiancePocket;
    ul_Flags = MDF_C_Modifier_ApplyGao;
    if (from != nullptr) {
        // The link fields are left out of the copy: taking over the source's next pointer would
        // splice this pocket into the list wrongly. Link below sets them. The reference object is
        // shared, not owned.
        st_Set = from->st_Set;
        f_Near = from->f_Near;
        f_Far = from->f_Far;
        pst_Reference = from->pst_Reference;
    }
    if (owner != nullptr) owner->uw_RuntimeFlags |= OBJ_C_Runtime_AmbiancePocket;
    Link(this);
}

MDF_AmbiancePocket::~MDF_AmbiancePocket() {
    // Must happen before the memory goes, since the manager follows the raw pointers on its next
    // run.
    Unlink(this);
    if (pst_GO != nullptr) pst_GO->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_AmbiancePocket);
}

// Does no blending; that is the manager's work. Drawing the owner just puts a pocket back on the
// list when its linked mark is 0.
void MDF_AmbiancePocket::Apply(GRO_tdst_Struct_*) {
    if (ul_Linked == 0) Link(this);
}

uint32_t MDF_AmbiancePocket::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t v = r.U32();
    MDF_tdst_AmbianceSet_ set;
    // One byte in version 0, so such a record cannot carry the flags from 0x100 up, brightness and
    // spiral blur among them.
    set.uw_Flags = v == 0 ? r.U8() : r.U16();
    const float nearDistance = r.F32(), farDistance = r.F32();
    const uint32_t key = r.U32();
    MDF_AmbianceReadSet(r, {v >= 3, false, v >= 2, v >= 4}, &set);
    // One byte more than was available is the answer for a refused record. This one test covers
    // the reads above, the set's groups included.
    if (r.Failed()) return available + 1;
    st_Set = set;
    f_Near = nearDistance;
    f_Far = farDistance;
    // Cleared first, so a record without a key drops the former reference. Keys 0 and 0xFFFFFFFF
    // mean no reference, and the manager then passes the pocket over.
    pst_Reference = nullptr;
    if (key != 0 && key != 0xFFFFFFFFu)
        (void)_LOA_MakeFileRef(key, &pst_Reference, &OBJ_ul_GameObjectCallback, 1, nullptr);
    if (pst_GO != nullptr) pst_GO->uw_RuntimeFlags |= OBJ_C_Runtime_AmbiancePocket;
    return r.Offset();
}

void AmbiancePocket_Modifier_Manager() {
    for (MDF_AmbiancePocket* p = p_FirstActiveAmbiancePocket; p != nullptr; p = p->pst_NextActive) {
        // A pocket with nothing to measure from is passed over; the pockets
        // after it still count.
        if (p->pst_GO == nullptr || p->pst_Reference == nullptr || p->pst_GO->pst_GlobalMatrix == nullptr ||
            p->pst_Reference->pst_GlobalMatrix == nullptr)
            continue;
        // An inactive or paused pocket goes on with weight 0, which leaves the live values as they
        // are but still lets an effect in edit mode copy them into the set. A pocket out of range
        // skips the blends altogether.
        float w = 0.0f;
        if ((p->ul_Flags & (MDF_C_Modifier_Inactive | MDF_C_Modifier_Paused)) == 0) {
            MATH_tdst_Vector_ d;
            MATH_SubVector(&d, OBJ_pst_GetAbsolutePosition(p->pst_Reference), OBJ_pst_GetAbsolutePosition(p->pst_GO));
            const float distance = MATH_f_NormVector(&d);
            if (!(distance < p->f_Far)) continue;
            // With near 2 and far 10, a distance of 4 gives (10 - 4) / 8 = 0.75. The division is
            // reached when the distance lies between near and far, so the divisor is above zero.
            // If near is not below far, the weight is 1 right up to far.
            w = distance > p->f_Near ? (p->f_Far - distance) / (p->f_Far - p->f_Near) : 1.0f;
        }
        MDF_tdst_AmbianceSet_* s = &p->st_Set;
        const uint16_t f = s->uw_Flags;
        // Each blend works on what the pockets before it left, so later ones weigh more: two
        // pockets at 0.5 leave 0.25 of the live value, 0.25 of the first set and 0.5 of the
        // second.
        if (f & MDF_C_Amb_Glow) Ambiance_Modifier_Blend_Glow(s, w);
        if (f & MDF_C_Amb_ColorBurn) Ambiance_Modifier_Blend_ColorBurn(s, w);
        if (f & MDF_C_Amb_Highlight) Ambiance_Modifier_Blend_Highlight(s, w);
        if (f & MDF_C_Amb_Monochrome) Ambiance_Modifier_Blend_Monochromatic(s, w);
        if (f & MDF_C_Amb_Colorize) Ambiance_Modifier_Blend_Colorize(s, w);
        if (f & MDF_C_Amb_Overlay) Ambiance_Modifier_Blend_Overlay(s, w);
        if (f & MDF_C_Amb_Contrast) Ambiance_Modifier_Blend_Contrast(s, w);
        if (f & MDF_C_Amb_Brightness) Ambiance_Modifier_Blend_Brightness(s, w);
        if (f & MDF_C_Amb_SmartBlur) Ambiance_Modifier_Blend_SmartBlur(s, w);
        if (f & MDF_C_Amb_SpiralBlur) Ambiance_Modifier_Blend_SpiralBlur(s, w);
    }
}

// ---------------------------------------------------------------------------
// Linkers
// ---------------------------------------------------------------------------

MDF_AmbianceLinker::MDF_AmbianceLinker(OBJ_tdst_GameObject_* owner, const MDF_AmbianceLinker* from)
    : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AmbianceLinker;
    ul_Flags = MDF_C_Modifier_ApplyGao;
    // Settings are copied but not the running state. A copy therefore starts unarmed and idle, and
    // the camera must be outside its box once before it can fire.
    if (from == nullptr) return;
    uc_Axis = from->uc_Axis;
    uc_DirectionMode = from->uc_DirectionMode;
    ast_Sides[0] = from->ast_Sides[0];
    ast_Sides[1] = from->ast_Sides[1];
    f_ExtraTime = from->f_ExtraTime;
}

uint32_t MDF_AmbianceLinker::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t v = r.U32();
    const uint8_t axis = r.U8();
    uint8_t mode = 0;
    Side sides[2];
    float extra = 0.0f;
    // Older records hold just the axis; both sides then keep empty flags and no glow is played.
    if (v >= 2) {
        mode = r.U8();
        for (Side& s : sides) {
            s.uw_Flags = v < 3 ? r.U8() : r.U16();
            s.f_Threshold = r.F32();
            s.f_FadeIn = r.F32();
            s.f_FadeOut = r.F32();
            s.f_Hold = r.F32();
            MDF_tdst_AmbianceSet_& values = s.st_Values;
            // Groups other than the glow are read although they are not played, because the next
            // side starts right after them. In version 2, flags 0x84 make a side of 1 + 16 + 24 +
            // 4 = 45 bytes.
            values.uw_Flags = s.uw_Flags;
            if (s.uw_Flags & MDF_C_Amb_Glow)
                for (uint32_t& w : values.aul_Glow) w = r.U32();
            if (s.uw_Flags & MDF_C_Amb_Contrast) values.f_Contrast = r.F32();
            if ((s.uw_Flags & MDF_C_Amb_ColorBalance) && v >= 4)
                for (float& f : values.af_ColorBalance) f = r.F32();
            if (s.uw_Flags & MDF_C_Amb_Brightness) values.f_Brightness = r.F32();
            if ((s.uw_Flags & MDF_C_Amb_Kept800) && v >= 5)
                for (float& f : values.af_Kept800) f = r.F32();
        }
        extra = r.F32();
    }
    // An axis past z would index past a vector: the record is refused.
    if (r.Failed() || axis > 2) return available + 1;
    uc_Axis = axis;
    uc_DirectionMode = mode;
    ast_Sides[0] = sides[0];
    ast_Sides[1] = sides[1];
    f_ExtraTime = extra;
    return r.Offset();
}

float MDF_AmbianceLinker::Weight(int side) const {
    const Side& s = ast_Sides[side];
    const float t = f_Timer;
    if (t < s.f_FadeIn) return t / s.f_FadeIn;
    if (t < s.f_FadeIn + s.f_Hold) return 1.0f;
    if (t < s.f_FadeIn + s.f_Hold + s.f_FadeOut) return 1.0f - (t - s.f_FadeIn - s.f_Hold) / s.f_FadeOut;
    return 0.0f;
}

void MDF_AmbianceLinker::Update(const MATH_tdst_Vector_*, const MATH_tdst_Vector_* sight) {
    if (ul_Enabled == 0) return;
    const int side = aul_Active[0] != 0 ? 0 : (aul_Active[1] != 0 ? 1 : -1);
    if (side < 0) return;
    float w = Weight(side);
    // Bit 0 of the mode makes side 0 depend on the view direction, bit 1 side 1.
    if ((uc_DirectionMode >> side) & 1u && sight != nullptr) {
        const float length = MATH_f_NormVector(sight), sk = AxisOf(*sight, uc_Axis);
        const float c = length > 0.0f ? std::fabs(sk) / length : 0.0f;
        // Amounts to 1 - angle / pi, measured from the positive axis: looking along it gives 1,
        // across it 0.5, against it 0. At 60 degrees side 0 gets about 0.67 and side 1 about 0.33.
        // A sight vector of zero length counts as across.
        const float f = sk > 0.0f ? 1.0f - std::acos(c) / kPocketPi : std::acos(c) / kPocketPi;
        w *= side == 0 ? f : 1.0f - f;
    }
    if (ast_Sides[side].uw_Flags & MDF_C_Amb_Glow) Ambiance_Modifier_Blend_Glow(&ast_Sides[side].st_Values, w);
}

void MDF_AmbianceLinker::Apply(GRO_tdst_Struct_*) {
    if (ul_Enabled == 0 || pst_GO == nullptr || pst_GO->pst_GlobalMatrix == nullptr || pst_GO->pst_BV == nullptr)
        return;
    const CTimeManager* clock = CTimeManager::GetInstance();
    // The time runs on while no side is active, which does no harm because an activation resets
    // it. The expiry test comes before the new activations, so it judges the old side by its own
    // duration.
    f_Timer += clock != nullptr ? clock->GetDT() : 0.0f;
    if ((aul_Active[0] != 0 || aul_Active[1] != 0) && f_Timer > f_Duration) aul_Active[0] = aul_Active[1] = 0;

    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    MATH_tdst_Vector_ p;
    // Position difference without the owner's rotation: the box is tested along the world axes,
    // around the owner's position.
    MATH_SubVector(&p, &device->st_Camera.st_Matrix.T, OBJ_pst_GetAbsolutePosition(pst_GO));
    const MATH_tdst_Vector_ lo = {pst_GO->pst_BV[0], pst_GO->pst_BV[1], pst_GO->pst_BV[2]};
    const MATH_tdst_Vector_ hi = {pst_GO->pst_BV[3], pst_GO->pst_BV[4], pst_GO->pst_BV[5]};
    const bool inside = INT_LocalPointAABBox(&lo, &hi, &p);
    // Kept from the first frame inside; the sign of its axis coordinate tells from which end the
    // camera came in. The test needs last frame's ul_Inside, so that is updated afterwards.
    if (inside && ul_Inside == 0) st_Entry = p;
    ul_Inside = inside ? 1 : 0;
    // With a side 0 threshold of 0.5, a camera that came in at -2 fires side 0 once it is past
    // 0.5. Side 1 is the mirror case. An entry at exactly 0 fires neither.
    if (ul_Armed != 0 && inside) {
        const float entry = AxisOf(st_Entry, uc_Axis), at = AxisOf(p, uc_Axis);
        if (entry < 0.0f && at > ast_Sides[0].f_Threshold) aul_Requested[0] = 1;
        if (entry > 0.0f && at < ast_Sides[1].f_Threshold) aul_Requested[1] = 1;
    }
    for (int side = 0; side < 2; ++side) {
        if (aul_Requested[side] == 0) continue;
        LOG_Message(0x1000, static_cast<eMSGSeverity>(1), __FILE__, __LINE__, 0, 0,
                    side == 0 ? "Activation A\n" : "Activation B\n");
        aul_Active[side] = 1;
        f_Timer = 0.0f;
        const Side& s = ast_Sides[side];
        // The extra time keeps the side active after its fade-out, at weight 0.
        f_Duration = s.f_FadeIn + s.f_FadeOut + s.f_Hold + f_ExtraTime;
        aul_Requested[side] = 0;
        // One firing for a visit: the camera has to leave the box, which arms the linker again
        // below, before another can follow.
        ul_Armed = 0;
    }
    if (!inside) {
        ul_Armed = 1;
        aul_Requested[0] = aul_Requested[1] = 0;
    }
    const MATH_tdst_Matrix_& cm = device->st_Camera.st_Matrix;
    const MATH_tdst_Vector_ sight = {cm.Kx, cm.Ky, cm.Kz};
    // Runs whether or not the camera is inside, so a glow that has begun plays out after the
    // camera has left. The camera's K axis serves as the view direction.
    Update(&p, &sight);
}

void MDF_AmbianceLinker_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_AmbianceLinker, remove ? nullptr : &CreateLinker);
}

void MDF_AmbiancePocket_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_AmbiancePocket, remove ? nullptr : &CreatePocket);
}
