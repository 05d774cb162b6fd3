// The character-effects live beams: duplicates of beam templates placed at a
// bone, faded in, held and faded out, driving the duplicate's beam generator
// or light by the fade; the global pair table of owners and duplicates;
// beam-entry freezing and OBJ_FreezeModifierEx (mdf_cfx.h). Main thread; the
// pair table changes only inside critical section 15, and worlds are left
// after the section.
#include <cmath>
#include <utility>

#include "engine/base/cs.h"
#include "engine/base/math/mth_module.h"
#include "engine/modifiers/mdf_beamgen.h"
#include "engine/modifiers/mdf_cfx.h"
#include "engine/modifiers/mdf_cfx_local.h"
#include "engine/modifiers/mdf_transform.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/model/light.h"

// Turns a beam entry into a live object and runs it until its end. Creation duplicates the entry's
// template, places it through the entry's matrix, wakes its generator, then records it both in the
// modifier's pst_Live array and in the table below. Each update advances the record's clock and
// fade state, works out a ratio and hands it to Drive, which writes it into the duplicate.
// Destruction undoes both records and removes the object. Both arrays are kept packed by moving
// the last element into the gap, so an index or position in them does not stay valid across a
// removal.
CFXLink s_astCFXLinks[MDF_C_CFXLinkCount];
// Entries 0 to count - 1 are in use; removal clears the slot it vacates.
uint32_t s_ulCFXLinksCount = 0;
// Optional hook: it stays null until it is set, and creation then skips the call.
void (*MDF_g_pfn_ReinitOneObject)(OBJ_tdst_GameObject_* object, int32_t mode) = nullptr;

namespace {

// Belongs to the upper 16 bits of ul_StatusAndControlFlags, so it is shifted by 16 when set: 0x100
// becomes 0x01000000.
constexpr uint16_t kGeneratedControl = 0x100;
constexpr int32_t kReinitDuplicate = 13;
// Indexes into af_Parameters that follow the fade; the duplicate's other parameters are left as
// they are.
constexpr int kDrivenParameters[] = {0, 3, 4};

// Writes only the four elements of the turning plane, so the identity must be set first. With 90
// degrees about axis 0, Jy and Kz become about 0, Jz 1 and Ky -1: the J axis turns onto +Z.
void Rotation(MATH_tdst_Matrix_* m, float angle, int axis) {
    constexpr float kDegrees = 0.017453333f;
    MATH_SetIdentityMatrix(m);
    const float c = std::cos(angle * kDegrees), s = std::sin(angle * kDegrees);
    if (axis == 0) m->Jy = c, m->Jz = s, m->Ky = -s, m->Kz = c;
    if (axis == 1) m->Ix = c, m->Iz = -s, m->Kx = s, m->Kz = c;
    if (axis == 2) m->Ix = c, m->Iy = s, m->Jx = -s, m->Jy = c;
}

// Climbs from a bone to its first ancestor that is not a bone, since the mirror flag is kept in
// that object's animation data. A null owner, or one without animation data, counts as not
// mirrored.
bool OwnerMirrored(OBJ_tdst_GameObject_* owner) {
    OBJ_tdst_GameObject_* o = owner;
    while (o != nullptr && (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) != 0) o = OBJ_pst_GetFather(o);
    if (o == nullptr || (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || o->pst_Base == nullptr ||
        o->pst_Base->pst_GameObjectAnim == nullptr)
        return false;
    return (o->pst_Base->pst_GameObjectAnim->uc_AnimFlags & ANI_C_FlagMirror) != 0;
}

void Detach(OBJ_tdst_GameObject_* object) {
    WOR_tdst_World_* super = WOR_GetSuperWorld();
    // The super world is left to the next step, so an object whose own world is the super world is
    // not detached from it twice.
    if (object->pst_World != nullptr && object->pst_World != super) WOR_World_DetachObject(object->pst_World, object);
    if (super != nullptr) WOR_World_DetachObject(super, object);
}

void Drive(tdstCharacterFX_BeamInstance_* live) {
    tdstCharacterFX_BeamManager_* entry = live->pst_Entry;
    OBJ_tdst_GameObject_* copy = live->pst_Object;
    if (copy == nullptr || (entry->ul_Options & MDF_C_CFXBeam_Drive) == 0) return;
    // With neither a fade nor the hold state set, as after the fade-out has ended, the driven
    // values below become 0.
    const uint32_t fading = live->ul_State & (MDF_C_CFXLive_FadeIn | MDF_C_CFXLive_FadeOut);
    const uint32_t holding = live->ul_State & MDF_C_CFXLive_Hold;
    if ((copy->ul_IdentityFlags & OBJ_C_IdentityFlag_Lights) != 0) {
        auto* light = copy->pst_Extended != nullptr ? reinterpret_cast<LIGHT_tdst_Light_*>(copy->pst_Extended->pst_Light)
                                                    : nullptr;
        // Only light types 0 to 2, held in the low four bits, are driven.
        if (light == nullptr || (light->ul_Flags & 0xF) >= 3) return;
        const OBJ_tdst_GameObject_* tpl = entry->pst_Template;
        const auto* source = tpl != nullptr && tpl->pst_Extended != nullptr
                                 ? reinterpret_cast<const LIGHT_tdst_Light_*>(tpl->pst_Extended->pst_Light)
                                 : nullptr;
        // The base is read from the template because the duplicate's multiplier is overwritten on
        // each call; scaling that one again would compound the ratio. A template value of 2 at
        // ratio 0.5 gives 1 however often this runs.
        const float base = source != nullptr ? source->f_Multiplier : light->f_Multiplier;
        light->f_Multiplier = (fading | holding) != 0 ? base * live->f_Ratio : 0.0f;
        return;
    }
    auto* from = static_cast<MDF_BeamGen*>(MDF_pst_GetByType(entry->pst_Template, MDF_C_Modifier_BeamGen, 0, 0));
    auto* to = static_cast<MDF_BeamGen*>(MDF_pst_GetByType(copy, MDF_C_Modifier_BeamGen, 0, 0));
    if (from == nullptr || to == nullptr) return;
    for (int p : kDrivenParameters) {
        const float value = from->af_Parameters[p];
        // Unlike the light, a holding generator gets the template's plain value without the ratio,
        // so noise shows on it only during the fades.
        to->af_Parameters[p] = fading != 0 ? value * live->f_Ratio : holding != 0 ? value : 0.0f;
    }
}

}  // namespace

// Multiplies the three axis matrices in the order x, y, z; another order gives another orientation
// as soon as two angles are non-zero.
void MDF_CFX_RotationXYZ(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_& degrees) {
    MATH_tdst_Matrix_ rx, ry, rz, xy;
    Rotation(&rx, degrees.x, 0);
    Rotation(&ry, degrees.y, 1);
    Rotation(&rz, degrees.z, 2);
    MATH_MulMatrixMatrix(&xy, &rx, &ry);
    MATH_MulMatrixMatrix(m, &xy, &rz);
}

// One-dimensional gradient noise, a pure function of its arguments: two beams with the same
// elapsed time and frequency flicker alike. It is 0 at whole values of s and repeats after 256
// steps.
float MDF_CharacterFX_NoiseRatio(float elapsed, float frequency) {
    const CPerlinNoise& n = g_PerlinNoiseMaker;
    // The offset keeps s positive for ordinary times, where the integer cast rounds down. Being a
    // multiple of 256 it does not shift the table index: elapsed 0.5 at frequency 3 gives s =
    // 4097.5, index 1 and f = 0.5.
    const float s = 4096.0f + elapsed * frequency;
    const int i = static_cast<int>(s);
    const float f = s - static_cast<float>(i);
    const float g0 = n.g1[n.p[i & 255]] * f;
    const float g1 = n.g1[n.p[(i + 1) & 255]] * (f - 1.0f);
    // Blends the two gradients with the smooth weight 3f² - 2f³, which is 0.5 at f = 0.5 and flat
    // at both ends, so neighbouring steps join without a kink.
    return g0 + f * f * (3.0f - 2.0f * f) * (g1 - g0);
}

void GAO_ModifierCharacterFX_BeamGetMatrix(MATH_tdst_Matrix_* result, OBJ_tdst_GameObject_* canal,
                                           tdstCharacterFX_BeamManager_* entry, OBJ_tdst_GameObject_* owner) {
    MATH_tdst_Matrix_ scale, rotation, a;
    MATH_SetIdentityMatrix(&scale);
    scale.Ix = entry->st_Scale.x;
    scale.Jy = entry->st_Scale.y;
    scale.Kz = entry->st_Scale.z;
    // Negating the x scale mirrors the beam in its own space, before the entry's rotation is
    // applied.
    if ((entry->ul_Options & MDF_C_CFXBeam_Mirror) != 0 && OwnerMirrored(owner)) scale.Ix = -scale.Ix;
    MDF_CFX_RotationXYZ(&rotation, entry->st_Rotation);
    MATH_MulMatrixMatrix(&a, &scale, &rotation);
    // Added after scale and rotation, so the offset itself is neither scaled nor turned by the
    // entry. T is changed directly here, hence the refresh of the translation type before the
    // matrix is used further.
    MATH_AddVector(&a.T, &a.T, &entry->st_Offset);
    MATH_UpdateTranslationType(&a);
    // In this branch the bone's rotation and scale are ignored and the offset counts along world
    // axes: offset (1,0,0) on a bone at (5,0,2) gives (6,0,2). Without a bone matrix the entry's
    // own matrix is the result.
    if ((entry->ul_Options & MDF_C_CFXBeam_PositionOnly) != 0 || canal == nullptr || canal->pst_GlobalMatrix == nullptr) {
        if (canal != nullptr && canal->pst_GlobalMatrix != nullptr) MATH_AddVector(&a.T, &a.T, &canal->pst_GlobalMatrix->T);
        MATH_UpdateTranslationType(&a);
        *result = a;
        return;
    }
    MATH_MulMatrixMatrix(result, &a, canal->pst_GlobalMatrix);
}

void MDF_CharacterFX_CreateBeamInstance(MDF_Modifier* modifier, tdstCharacterFX_BeamManager_* entry,
                                        OBJ_tdst_GameObject_* target, float life, float timeScale) {
    auto* m = static_cast<MDF_CharacterFX*>(modifier);
    // A full live array drops the request silently; nothing is queued or replaced.
    if (m->pst_Live == nullptr || m->l_NbLive >= m->l_LiveCapacity || entry->pst_Template == nullptr) return;
    OBJ_tdst_GameObject_* canal = GAO_ModifierCharacterFX_GetGAOFromChannel(m, entry->l_Canal, target);
    if (canal == nullptr || canal->pst_GlobalMatrix == nullptr || WOR_gpst_CurrentWorld == nullptr) return;
    // A duplicate that cannot be entered in the pair table could never be
    // found again by its owner: the live beam is refused before it is made.
    if (s_ulCFXLinksCount >= static_cast<uint32_t>(MDF_C_CFXLinkCount)) return;
    OBJ_tdst_GameObject_* copy = OBJ_GameObject_Duplicate(WOR_gpst_CurrentWorld, entry->pst_Template, true, false,
                                                         &canal->pst_GlobalMatrix->T, 0, nullptr, 0xFFFFFFFFu);
    if (copy == nullptr) return;
    MATH_tdst_Matrix_ placement;
    GAO_ModifierCharacterFX_BeamGetMatrix(&placement, canal, entry, m->pst_GO);
    // The placement becomes the initial position first and is then restored from there, so a later
    // reset of the object returns it to the bone and not to the template's place.
    OBJ_SetInitialAbsoluteMatrix(copy, &placement);
    OBJ_RestoreInitialPos(copy);
    // A template without an initial position keeps none to restore.
    if ((copy->ul_IdentityFlags & OBJ_C_IdentityFlag_HasInitialPos) == 0) OBJ_SetAbsoluteMatrix(copy, &placement);
    if (MDF_g_pfn_ReinitOneObject != nullptr) MDF_g_pfn_ReinitOneObject(copy, kReinitDuplicate);
    MDF_Reinit(copy);
    OBJ_SetWorldOfObject(copy, entry->pst_Template);
    // A freeze value of 0 clears the inactive flag, so the duplicate's generator runs even if the
    // template's is kept inactive.
    OBJ_FreezeModifierEx(copy, MDF_C_Modifier_BeamGen, 0, 0);
    // Life and time scale are stored per live beam, so several beams of one entry can run at
    // different speeds and lengths.
    m->pst_Live[m->l_NbLive++] = {entry, copy, MDF_C_CFXLive_FadeIn, life, 0.0f, timeScale, 0.0f};
    CriticalSections::AutoSection section(CriticalSections::BeamsAndSoftBodies);
    s_astCFXLinks[s_ulCFXLinksCount++] = {m->pst_GO, copy};
    copy->ul_StatusAndControlFlags |= static_cast<uint32_t>(kGeneratedControl) << 16;
}

void MDF_CharacterFX_UpdateBeamInstance(MDF_Modifier* modifier, tdstCharacterFX_BeamInstance_* live) {
    auto* m = static_cast<MDF_CharacterFX*>(modifier);
    tdstCharacterFX_BeamManager_* e = live->pst_Entry;
    const float a = e->f_FadeIn, h = e->f_Hold, d = e->f_FadeOut;
    // Elapsed time is scaled, and fades, hold and life are all measured against it: a time scale
    // of 2 halves their real length.
    live->f_Elapsed += live->f_TimeScale * GAO_GetDT(live->pst_Object);
    constexpr uint32_t kStates = MDF_C_CFXLive_FadeIn | MDF_C_CFXLive_Hold | MDF_C_CFXLive_FadeOut;
    // An entry with no times at all has no fade: it holds at full ratio until its life runs out.
    if (a == 0.0f && h == 0.0f && d == 0.0f) {
        live->f_Ratio = 1.0f;
        live->ul_State = (live->ul_State & ~kStates) | MDF_C_CFXLive_Hold;
    } else if ((live->ul_State & MDF_C_CFXLive_FadeIn) != 0) {
        // The test avoids a division by zero. At most one state is left per update, so a zero
        // fade-in still spends this update at ratio 1 before the hold is examined.
        live->f_Ratio = a <= 0.0f ? 1.0f : std::fmin(live->f_Elapsed / a, 1.0f);
        if (live->f_Ratio >= 1.0f) live->ul_State = (live->ul_State & ~MDF_C_CFXLive_FadeIn) | MDF_C_CFXLive_Hold;
    } else if ((live->ul_State & MDF_C_CFXLive_Hold) != 0) {
        if (h <= 0.0f || live->f_Elapsed - a >= h)
            live->ul_State = (live->ul_State & ~MDF_C_CFXLive_Hold) | MDF_C_CFXLive_FadeOut;
        live->f_Ratio = 1.0f;
    } else if ((live->ul_State & MDF_C_CFXLive_FadeOut) != 0) {
        // With fade-in 0.5, hold 1 and fade-out 0.5, elapsed 1.75 gives t = 0.5 and ratio 0.5; at
        // 2.0 the ratio is 0 and the state is cleared.
        const float t = d <= 0.0f ? 1.0f : (live->f_Elapsed - a - h) / d;
        live->f_Ratio = std::fmax(0.0f, 1.0f - t);
        if (live->f_Ratio <= 0.0f) live->ul_State &= ~MDF_C_CFXLive_FadeOut;
    }
    // Noise is proportional to the ratio, so a beam faded to 0 stays dark. The branches above set
    // the ratio afresh, which keeps the noise from accumulating between updates.
    if ((e->ul_Options & MDF_C_CFXBeam_Noise) != 0)
        live->f_Ratio += e->f_NoiseAmplitude * live->f_Ratio * MDF_CharacterFX_NoiseRatio(live->f_Elapsed, e->f_NoiseFrequency);
    // Life is independent of the fade: a short one finishes the beam in mid-fade, a long one keeps
    // a dark beam alive. The record is only marked here, not removed.
    if (live->f_Elapsed >= live->f_Life) live->ul_State |= MDF_C_CFXLive_Finished;
    // Without this option the beam stays where it was created, even if the bone moves.
    if ((e->ul_Options & MDF_C_CFXBeam_Follow) != 0 && live->pst_Object != nullptr) {
        if (OBJ_tdst_GameObject_* canal = GAO_ModifierCharacterFX_GetGAOFromChannel(m, e->l_Canal, nullptr)) {
            MATH_tdst_Matrix_ placement;
            GAO_ModifierCharacterFX_BeamGetMatrix(&placement, canal, e, m->pst_GO);
            OBJ_SetAbsoluteMatrix(live->pst_Object, &placement);
        }
    }
    // Freezing withholds only the driven values; clock, state and position go on, so an unfrozen
    // beam resumes at the point its clock has reached.
    if ((e->ul_Flags & MDF_C_CFXBeam_Frozen) == 0) Drive(live);
}

void UnregisterBeamInstance(OBJ_tdst_GameObject_* owner, tdstCharacterFX_BeamInstance_* live) {
    OBJ_tdst_GameObject_* copy = live->pst_Object;
    if (copy == nullptr) return;
    {
        CriticalSections::AutoSection section(CriticalSections::BeamsAndSoftBodies);
        for (uint32_t i = 0; i < s_ulCFXLinksCount; ++i) {
            if (s_astCFXLinks[i].pst_Owner != owner || s_astCFXLinks[i].pst_Generated != copy) continue;
            // The last pair fills the gap, so the table's order is not kept. When the match is
            // itself the last pair, it is copied onto itself and then cleared.
            s_astCFXLinks[i] = s_astCFXLinks[--s_ulCFXLinksCount];
            s_astCFXLinks[s_ulCFXLinksCount] = {};
            break;
        }
    }
    // Detached whether or not the pair was found: a duplicate left in a
    // world after its live beam ends would be drawn for good; and freed,
    // as nothing else holds it once its live beam is gone.
    Detach(copy);
    OBJ_GameObject_Remove(copy, 0);
    // The null pointer makes a second call on the same record return early.
    live->pst_Object = nullptr;
}

void UnregisterAllBeamInstances(OBJ_tdst_GameObject_* owner, MDF_CharacterFX* m) {
    // Walks the whole capacity, not just the live count, relying on unused slots having a null
    // object. l_NbLive is left unchanged.
    for (int32_t i = 0; m->pst_Live != nullptr && i < m->l_LiveCapacity; ++i) UnregisterBeamInstance(owner, &m->pst_Live[i]);
}

void MDF_CharacterFX_DestroyBeamInstance(OBJ_tdst_GameObject_* owner, MDF_CharacterFX* m, int index) {
    if (m->pst_Live == nullptr || index < 0 || index >= m->l_NbLive) return;
    // Must come before the overwrite below, which would lose the only pointer to the duplicate
    // held in this record.
    UnregisterBeamInstance(owner, &m->pst_Live[index]);
    const int32_t last = m->l_NbLive - 1;
    // With three live beams, destroying index 0 moves record 2 there and leaves a count of 2. A
    // caller that loops must examine the same index again.
    m->pst_Live[index] = m->pst_Live[last];
    m->pst_Live[last] = {};
    m->l_NbLive = last;
}

void GAO_ModifierCharacterFX_FreezeObjectFX(MDF_CharacterFX* m, int32_t index) {
    if (m == nullptr || m->pst_Beams == nullptr || index < 0 || index >= m->l_NbBeams) return;
    // The flag sits on the entry, so it affects all its live beams, and groups create no new ones
    // from it while it is set.
    m->pst_Beams[index].ul_Flags |= MDF_C_CFXBeam_Frozen;
}

void GAO_ModifierCharacterFX_UnFreezeObjectFX(MDF_CharacterFX* m, int32_t index) {
    if (m == nullptr || m->pst_Beams == nullptr || index < 0 || index >= m->l_NbBeams) return;
    m->pst_Beams[index].ul_Flags &= ~MDF_C_CFXBeam_Frozen;
}

void OBJ_FreezeModifierEx(OBJ_tdst_GameObject_* object, int32_t type, int32_t index, int freeze) {
    if (object == nullptr) return;
    // Type and index may come swapped when one of them is -1: type -1 with index 7 is read as type
    // 7 with index -1, meaning all modifiers of type 7.
    if (type == -1) std::swap(type, index);
    const auto set = [freeze](MDF_Modifier* m) {
        m->ChangeFlags(freeze != 0 ? m->ul_Flags | MDF_C_Modifier_Inactive : m->ul_Flags & ~MDF_C_Modifier_Inactive);
    };
    const auto canal255 = [object]() -> OBJ_tdst_GameObject_* {
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || OBJ_g_Services.ANI_pst_GetReference == nullptr ||
            OBJ_g_Services.ANI_pst_GetObjectByAICanal == nullptr)
            return nullptr;
        return OBJ_g_Services.ANI_pst_GetObjectByAICanal(OBJ_g_Services.ANI_pst_GetReference(object), 255);
    };
    if (index == -1) {
        OBJ_tdst_GameObject_* holder = object;
        for (int32_t k = 0;; ++k) {
            MDF_Modifier* m = MDF_pst_GetByType(holder, type, 1, k);
            // Once the object yields no further match, the search moves on to the object at canal
            // 255. A lookup that fails there too ends the loop.
            if (m == nullptr && holder == object) {
                holder = canal255();
                m = holder != nullptr ? MDF_pst_GetByType(holder, type, 1, k) : nullptr;
            }
            if (m == nullptr) return;
            set(m);
        }
    }
    MDF_Modifier* m = MDF_pst_GetByType(object, type, 0, index);
    if (m == nullptr) {
        // Fallback when the given index matches nothing: an animated object is searched through
        // its canal 255, any other object again by itself, taking the first match of the type.
        OBJ_tdst_GameObject_* holder = (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 ? canal255() : object;
        m = MDF_pst_GetByType(holder, type, 1, 0);
    }
    if (m != nullptr) set(m);
}
