// The character-effects modifier's per-frame pass, its entries' starts and
// fades, and its reinitialisation (mdf_cfx.h). A material level's alpha is
// the byte the draw reads as the layer alpha (bits 8..15 of the level's
// extended flags); the 5-bit value is that byte's top five bits.
#include <cmath>

#include "engine/base/keyref/loa.h"
#include "engine/base/math/mth.h"
#include "engine/modifiers/mdf_cfx.h"
#include "engine/modifiers/mdf_cfx_local.h"
#include "engine/modifiers/mdf_transform.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_parts.h"
#include "render/effects/pag.h"
#include "render/model/gdi.h"
#include "render/model/mat.h"

namespace {

// Advances a library of effect entries on one object once per pass. Triggers set on groups and
// entries are consumed here: an enabled one is started, and on later passes a running one is timed
// by its own time scale until it ends. Groups go first, then particles, alpha fades, live beams
// and sounds. Handles are resolved to objects again before use, and fades look up their material
// level anew each time, so a missing visual merely skips the write. Reinit takes the entries back
// to an idle state.
constexpr uint32_t kRecycleFinished = 8;
// While the particle buffers carry this bit, a restart leaves the previous generator in place and
// the entry is not timed.
constexpr uint32_t kBudgetLimited = 0x10000;
constexpr uint32_t kAlphaShift = 8;
constexpr uint32_t kAlphaMask = 0xFFu << kAlphaShift;
// The five-bit field starts at bit 11 and so shares bits 11 to 15 with the alpha byte.
constexpr uint32_t kFiveBitShift = kAlphaShift + 3;
constexpr uint32_t kFiveBitMask = 0x1Fu << kFiveBitShift;
constexpr float kSoundStopFade = 0.2f;

OBJ_tdst_GameObject_* ResolveHandle(LOA_tdst_Handle_* handle) {
    if (handle == nullptr) return nullptr;
    OBJ_tdst_GameObject_* object = nullptr;
    return LOA_g_HandleManager.GetGameObjectPtrFromHandle(handle, &object);
}

// Gives null when the owner has no visual, no material or no such level; callers must test the
// result before writing.
MAT_tdst_MTLevel_* LevelOf(MDF_CharacterFX* m, const tdstCharacterFX_AlphaManager_& e) {
    OBJ_tdst_GameObject_* owner = m->pst_GO;
    if (owner == nullptr || (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0) return nullptr;
    GRO_tdst_Visu_* visual = OBJ_GetVisu(owner);
    if (visual == nullptr || visual->pst_Material == nullptr) return nullptr;
    MAT_tdst_MTLevel_* level = nullptr;
    if (MAT_GetMtxLvlPtr(visual->pst_Material, &level, e.ul_Material, e.ul_Level) == nullptr) return nullptr;
    return level;
}

void WriteAlpha(MAT_tdst_MTLevel_* level, const tdstCharacterFX_AlphaManager_& e, int32_t value) {
    // Keeps the low byte without clamping, so 256 becomes 0 and -1 becomes 255.
    const auto byte = static_cast<uint32_t>(value) & 0xFFu;
    if ((e.ul_Flags & MDF_C_CFXAlpha_ColourAlpha) != 0) level->ul_Flags = (level->ul_Flags & ~kAlphaMask) | byte << kAlphaShift;
    // A value of 200 is stored as 25. With this mode alone the low three bits of the alpha byte
    // keep what they held; with both modes the two writes agree.
    if ((e.ul_Flags & MDF_C_CFXAlpha_FiveBitAlpha) != 0)
        level->ul_Flags = (level->ul_Flags & ~kFiveBitMask) | ((byte / 8) & 0x1Fu) << kFiveBitShift;
}

void EndSound(tdstCharacterFX_SoundManager_& e, OBJ_tdst_GameObject_* object) {
    // 0xFFFFFFFF stands for no stop event. With a stop event the playing value is kept; without
    // one the sound is faded out directly and forgotten.
    if (e.ul_StopEventKey != 0xFFFFFFFFu) {
        if (MDF_g_CFXAudio.SendEvent != nullptr) (void)MDF_g_CFXAudio.SendEvent(e.ul_StopEventKey, e.ul_AudioType, object, -1);
        return;
    }
    if (MDF_g_CFXAudio.StopEvent != nullptr) MDF_g_CFXAudio.StopEvent(e.p_Playing, kSoundStopFade);
    e.p_Playing = nullptr;
}

void UpdateSound(MDF_CharacterFX* m, tdstCharacterFX_SoundManager_& e) {
    e.f_Elapsed += e.f_TimeScale * GAO_GetDT(m->pst_GO);
    if (e.f_Elapsed > e.f_Duration && e.p_Playing != nullptr &&
        e.f_Elapsed > static_cast<float>(e.l_StopWithGroup)) {
        // Cleared so that Apply stops calling this function and the sound is ended just once.
        e.ul_Flags &= ~MDF_C_CFXEntry_Running;
        EndSound(e, m->pst_GO);
    }
}

}  // namespace

// Picks the object an effect is attached to. -1 is the owner and -3 the given target; other
// negative values, and -3 without a target, give the animation reference. From 0 up it is the bone
// on that channel, falling back to the reference when there is none. Without an owner or the
// reference service the result can be null.
OBJ_tdst_GameObject_* GAO_ModifierCharacterFX_GetGAOFromChannel(MDF_CharacterFX* m, int32_t canal,
                                                                OBJ_tdst_GameObject_* target) {
    OBJ_tdst_GameObject_* owner = m->pst_GO;
    if (canal == -1) return owner;
    if (canal == -3 && target != nullptr) return target;
    if (owner == nullptr || OBJ_g_Services.ANI_pst_GetReference == nullptr) return nullptr;
    OBJ_tdst_GameObject_* reference = OBJ_g_Services.ANI_pst_GetReference(owner);
    if (canal < 0 || reference == nullptr) return reference;
    const bool animated = reference->pst_Base != nullptr && reference->pst_Base->pst_Visu != nullptr;
    if (animated && OBJ_g_Services.ANI_pst_GetObjectByAICanal != nullptr) {
        // Just the low byte selects the channel, so 259 would select channel 3.
        if (OBJ_tdst_GameObject_* bone =
                OBJ_g_Services.ANI_pst_GetObjectByAICanal(reference, static_cast<unsigned char>(canal & 0xFF)))
            return bone;
    }
    return reference;
}

void GAO_ModifierCharacterFX_EndGenerator(tdstCharacterFX_ParticleManager_* e, bool remove) {
    if (e->l_GeneratorKey != -1 && e->pst_Object != nullptr) {
        if (PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(e->pst_Object)) {
            if (!remove && (buffers->ul_RuntimeFlags & kRecycleFinished) != 0)
                PAG_SetGeneratorRuntimeFlag(buffers, e->l_GeneratorKey, kRecycleFinished, 1);
            else
                PAG_DelGenerator(buffers, e->l_GeneratorKey);
        }
    }
    // The key is dropped on each path, including when the generator is left to finish, so this
    // entry can no longer reach it and a second call does nothing.
    e->l_GeneratorKey = -1;
}

// Needs pst_Object already resolved from the handle, as Apply does beforehand. If the object, its
// generator resource or the attachment object is missing, it returns with the entry's state
// unchanged.
void GAO_ModifierCharacterFX_ApplyParticle(MDF_CharacterFX* m, tdstCharacterFX_ParticleManager_* e,
                                           OBJ_tdst_GameObject_* target) {
    if (e->pst_Object == nullptr) return;
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(e->pst_Object);
    OBJ_tdst_GameObject_* canal = GAO_ModifierCharacterFX_GetGAOFromChannel(m, e->l_Canal, target);
    if (resource == nullptr || canal == nullptr) return;
    MATH_tdst_Matrix_ r;
    MDF_CFX_RotationXYZ(&r, e->st_Rotation);
    PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(e->pst_Object);
    // A retrigger replaces the entry's earlier generator instead of adding another beside it.
    if (e->l_GeneratorKey != -1 && buffers != nullptr && (buffers->ul_Flags & kBudgetLimited) == 0)
        PAG_DelGenerator(buffers, e->l_GeneratorKey);
    float value = 0.0f;
    GDInterface* device = GDInterface::GetCurrent();
    if (device != nullptr && device->pst_CurrentGameObject != nullptr &&
        device->pst_CurrentGameObject->pst_GlobalMatrix != nullptr) {
        value = device->pst_CurrentGameObject->pst_GlobalMatrix->T.z;
        // 0 is what gets passed when there is no current object, so a real height of 0 is nudged
        // to keep the two cases apart.
        if (value == 0.0f) value = 0.001f;
    }
    // The rotation's rows are copied out because the generator takes three separate axis vectors.
    MATH_tdst_Vector_ rows[3] = {{r.Ix, r.Iy, r.Iz}, {r.Jx, r.Jy, r.Jz}, {r.Kx, r.Ky, r.Kz}};
    e->l_GeneratorKey =
        PAG_i_AddGenerator(resource, e->pst_Object, &e->st_Offset, &rows[0], &rows[1], &rows[2], canal, value);
    // A new generator starts with the recycle flag off; EndGenerator turns it on when the
    // generator should finish by itself.
    if (e->l_GeneratorKey != -1 && buffers != nullptr)
        PAG_SetGeneratorRuntimeFlag(buffers, e->l_GeneratorKey, kRecycleFinished, 0);
    e->f_Elapsed = 0.0f;
    e->ul_Flags &= ~MDF_C_CFXEntry_Running;
    // Only a running entry is timed by Apply. With a duration under MDF_C_CFXShortest, such as 0,
    // the generator goes on until something else ends it.
    if (e->l_GeneratorKey != -1 && (buffers == nullptr || (buffers->ul_Flags & kBudgetLimited) == 0) &&
        e->f_Duration >= MDF_C_CFXShortest)
        e->ul_Flags |= MDF_C_CFXEntry_Running;
}

void GAO_ModifierCharacterFX_ApplyAlpha(MDF_CharacterFX* m, tdstCharacterFX_AlphaManager_* e) {
    e->f_Elapsed = 0.0f;
    // Cleared before the level lookup, so a start that finds no level leaves no fade running.
    e->ul_Flags &= ~MDF_C_CFXAlpha_Running;
    MAT_tdst_MTLevel_* level = LevelOf(m, *e);
    if (level == nullptr) return;
    // Taken at the first start only. A later start could find an off flag written by the fade
    // itself, and Reinit would then restore the wrong state.
    if ((e->ul_Flags & MDF_C_CFXAlpha_Captured) == 0) {
        e->ul_Captured = level->ul_LayerFlags & MAT_Cul_LF_Off;
        e->ul_Flags |= MDF_C_CFXAlpha_Captured;
    }
    // An instant fade writes its end value and returns without running, so neither the start nor
    // the end option on the off flag is applied.
    const bool instant = e->f_Duration < MDF_C_CFXShortest;
    WriteAlpha(level, *e, instant ? e->l_End : e->l_Start);
    if (instant) return;
    e->ul_Flags |= MDF_C_CFXAlpha_Running;
    if ((e->ul_Flags & MDF_C_CFXAlpha_ClearOffAtStart) != 0) level->ul_LayerFlags &= ~MAT_Cul_LF_Off;
}

void GAO_ModifierCharacterFX_UpdateAlpha(MDF_CharacterFX* m, tdstCharacterFX_AlphaManager_* e) {
    e->f_Elapsed += e->f_TimeScale * GAO_GetDT(m->pst_GO);
    MAT_tdst_MTLevel_* level = LevelOf(m, *e);
    bool endMark = false;
    int32_t value;
    // Past the duration the exact end value is written, which avoids overshoot from a long frame.
    if (e->f_Elapsed > e->f_Duration) {
        e->ul_Flags &= ~MDF_C_CFXAlpha_Running;
        value = e->l_End;
        endMark = (e->ul_Flags & MDF_C_CFXAlpha_SetOffAtEnd) != 0;
    } else {
        // The change is truncated towards zero. From 255 to 0 over 2 seconds, at 0.5 seconds the
        // change is -63.75, cut to -63, giving 192.
        value = e->l_Start + static_cast<int32_t>(static_cast<float>(e->l_End - e->l_Start) * e->f_Elapsed / e->f_Duration);
    }
    // Checked only after the timing, so a fade still runs out while its level is unavailable.
    if (level == nullptr) return;
    WriteAlpha(level, *e, value);
    const uint32_t lf = level->ul_LayerFlags;
    // Read back from the level after the write, so the tests below see what is really stored.
    const uint32_t alpha = (level->ul_Flags & kAlphaMask) >> kAlphaShift;
    const uint32_t five = (level->ul_Flags & kFiveBitMask) >> kFiveBitShift;
    const bool inverted = (lf & MAT_Cul_LF_InvertAlpha) != 0;
    // With alpha testing, the byte's extreme turns the level off: 0 when alpha is inverted, 255
    // when it is not.
    const bool colourOff = (lf & MAT_Cul_LF_AlphaTest) != 0 && (e->ul_Flags & MDF_C_CFXAlpha_ColourAlpha) != 0 &&
                           ((inverted && alpha == 0) || (!inverted && alpha == 255));
    // The five-bit test applies to inverted layer alpha only. It reaches 0 early, since any byte
    // from 0 to 7 is stored as 0.
    const bool fiveOff = (lf & MAT_Cul_LF_LayerAlpha) != 0 && (e->ul_Flags & MDF_C_CFXAlpha_FiveBitAlpha) != 0 &&
                         inverted && five == 0;
    // The off flag is decided afresh on each update, so a level comes back as soon as its alpha
    // leaves the extreme, and a fade ending without the end option can leave it on.
    if (endMark || colourOff || fiveOff)
        level->ul_LayerFlags |= MAT_Cul_LF_Off;
    else
        level->ul_LayerFlags &= ~MAT_Cul_LF_Off;
}

void GAO_ModifierCharacterFX_ApplySound(MDF_CharacterFX* m, tdstCharacterFX_SoundManager_* e) {
    if (m->pst_GO == nullptr) return;
    // With no audio layer the playing value is null, which UpdateSound takes as nothing to end.
    e->p_Playing = MDF_g_CFXAudio.SendEvent != nullptr
                       ? MDF_g_CFXAudio.SendEvent(e->ul_EventKey, e->ul_AudioType, m->pst_GO, -1)
                       : nullptr;
    e->f_Elapsed = 0.0f;
    // A sound with a shorter duration is not marked for timing here and plays until its own end or
    // a stop from elsewhere.
    if (e->f_Duration >= MDF_C_CFXShortest) e->ul_Flags |= MDF_C_CFXEntry_Running;
}

void MDF_CharacterFX::Apply(GRO_tdst_Struct_*) {
    if ((ul_Flags & MDF_C_Modifier_Paused) != 0) return;
    // Groups run before the entry loops, so an entry that a group leaves running is already
    // advanced in this same pass.
    for (int32_t g = 0; pst_Groups != nullptr && g < l_NbGroups; ++g) {
        tdstCharacterFX_GroupManager_& group = pst_Groups[g];
        if ((group.ul_Flags & MDF_C_CFXGroup_Triggered) != 0) {
            // The trigger is consumed even when the group is disabled; enabling it later does not
            // replay an old request.
            group.ul_Flags &= ~MDF_C_CFXGroup_Triggered;
            if ((group.ul_Flags & MDF_C_CFXGroup_Disabled) == 0) GAO_ModifierCharacterFX_ApplyGroup(this, &group);
        } else if ((group.ul_Flags & (MDF_C_CFXGroup_Disabled | MDF_C_CFXGroup_Updating)) == MDF_C_CFXGroup_Updating) {
            GAO_ModifierCharacterFX_UpdateGroup(this, &group);
        }
    }
    const float dt = GAO_GetDT(pst_GO);
    for (int32_t i = 0; pst_Particles != nullptr && i < l_NbParticles; ++i) {
        tdstCharacterFX_ParticleManager_& e = pst_Particles[i];
        // Resolved before the flags are looked at, because both starting and ending a generator
        // read pst_Object.
        e.pst_Object = ResolveHandle(e.pst_Handle);
        // Starting and timing are alternatives, so an entry triggered here gets its first time
        // step on the next pass.
        if ((e.ul_Flags & MDF_C_CFXEntry_Triggered) != 0) {
            e.ul_Flags &= ~MDF_C_CFXEntry_Triggered;
            if ((e.ul_Flags & MDF_C_CFXEntry_Disabled) == 0) GAO_ModifierCharacterFX_ApplyParticle(this, &e, nullptr);
        } else if ((e.ul_Flags & (MDF_C_CFXEntry_Running | MDF_C_CFXEntry_Disabled)) == MDF_C_CFXEntry_Running) {
            e.f_Elapsed += e.f_TimeScale * dt;
            if (e.f_Elapsed >= e.f_Duration && e.l_GeneratorKey != -1) {
                GAO_ModifierCharacterFX_EndGenerator(&e, false);
                e.ul_Flags &= ~MDF_C_CFXEntry_Running;
            }
        }
    }
    for (int32_t i = 0; pst_Alphas != nullptr && i < l_NbAlphas; ++i) {
        tdstCharacterFX_AlphaManager_& e = pst_Alphas[i];
        // Alpha entries share the disabled and triggered bits with the other kinds, but have their
        // own running bit, since 0x4 means ClearOffAtStart for them.
        if ((e.ul_Flags & MDF_C_CFXEntry_Triggered) != 0) {
            e.ul_Flags &= ~MDF_C_CFXEntry_Triggered;
            if ((e.ul_Flags & MDF_C_CFXEntry_Disabled) == 0) GAO_ModifierCharacterFX_ApplyAlpha(this, &e);
        } else if ((e.ul_Flags & (MDF_C_CFXAlpha_Running | MDF_C_CFXEntry_Disabled)) == MDF_C_CFXAlpha_Running) {
            GAO_ModifierCharacterFX_UpdateAlpha(this, &e);
        }
    }
    // Templates are refreshed before the live beams that refer to these entries are updated.
    for (int32_t i = 0; pst_Beams != nullptr && i < l_NbBeams; ++i)
        pst_Beams[i].pst_Template = ResolveHandle(pst_Beams[i].pst_Handle);
    // After a destroy the index stays put, so an instance moved into the slot is not skipped. This
    // relies on the destroy call lowering l_NbLive.
    for (int32_t i = 0; pst_Live != nullptr && i < l_NbLive;) {
        MDF_CharacterFX_UpdateBeamInstance(this, &pst_Live[i]);
        if ((pst_Live[i].ul_State & MDF_C_CFXLive_Finished) != 0)
            MDF_CharacterFX_DestroyBeamInstance(pst_GO, this, i);
        else
            ++i;
    }
    for (int32_t i = 0; pst_Sounds != nullptr && i < l_NbSounds; ++i) {
        tdstCharacterFX_SoundManager_& e = pst_Sounds[i];
        if ((e.ul_Flags & MDF_C_CFXEntry_Triggered) != 0) {
            e.ul_Flags &= ~MDF_C_CFXEntry_Triggered;
            if ((e.ul_Flags & MDF_C_CFXEntry_Disabled) == 0) GAO_ModifierCharacterFX_ApplySound(this, &e);
        } else if ((e.ul_Flags & (MDF_C_CFXEntry_Running | MDF_C_CFXEntry_Disabled)) == MDF_C_CFXEntry_Running) {
            UpdateSound(this, e);
        }
    }
    // After-effect entries have nothing to start here, so their trigger is simply consumed.
    for (int32_t i = 0; pst_AfterEffects != nullptr && i < l_NbAfterEffects; ++i)
        pst_AfterEffects[i].ul_Flags &= ~MDF_C_CFXEntry_Triggered;
}

void MDF_CharacterFX::Reinit() {
    for (int32_t i = 0; pst_Particles != nullptr && i < l_NbParticles; ++i) {
        tdstCharacterFX_ParticleManager_& e = pst_Particles[i];
        e.pst_Object = ResolveHandle(e.pst_Handle);
        if ((e.ul_Flags & MDF_C_CFXEntry_Running) != 0 && e.l_GeneratorKey != -1)
            GAO_ModifierCharacterFX_EndGenerator(&e, false);
        // A zero duration lies below MDF_C_CFXShortest, so the next start is not timed unless a
        // new duration is set first.
        e.f_Duration = 0.0f;
        e.ul_Flags &= ~(MDF_C_CFXEntry_Running | MDF_C_CFXEntry_Triggered);
    }
    for (int32_t i = 0; pst_Alphas != nullptr && i < l_NbAlphas; ++i) {
        tdstCharacterFX_AlphaManager_& e = pst_Alphas[i];
        e.ul_Flags &= ~(MDF_C_CFXAlpha_Running | MDF_C_CFXEntry_Triggered);
        // Fades that never started have no stored off flag to restore. The captured bit is kept,
        // so the first state found remains the reference.
        if ((e.ul_Flags & MDF_C_CFXAlpha_Captured) == 0) continue;
        // Only the off flag is put back; the alpha written by the fade stays in the level.
        if (MAT_tdst_MTLevel_* level = LevelOf(this, e))
            level->ul_LayerFlags = (level->ul_LayerFlags & ~MAT_Cul_LF_Off) | (e.ul_Captured & MAT_Cul_LF_Off);
    }
    for (int32_t i = 0; pst_Beams != nullptr && i < l_NbBeams; ++i) {
        pst_Beams[i].pst_Template = ResolveHandle(pst_Beams[i].pst_Handle);
        // Clears bits 0x2 and 0x4 and leaves 0x1, so a frozen beam entry stays frozen.
        pst_Beams[i].ul_Flags &= ~0x6u;
    }
    // Has to come before the wipe below, while the live slots still hold their object pointers.
    UnregisterAllBeamInstances(pst_GO, this);
    // Wipes the full capacity, not just the slots in use.
    for (int32_t i = 0; pst_Live != nullptr && i < l_LiveCapacity; ++i) pst_Live[i] = {};
    l_NbLive = 0;
    for (int32_t i = 0; pst_Sounds != nullptr && i < l_NbSounds; ++i) {
        pst_Sounds[i].f_Duration = 0.0f;
        // The playing value is forgotten here without sending a stop.
        pst_Sounds[i].p_Playing = nullptr;
        pst_Sounds[i].ul_Flags &= ~(MDF_C_CFXEntry_Running | MDF_C_CFXEntry_Triggered);
    }
    for (int32_t i = 0; pst_AfterEffects != nullptr && i < l_NbAfterEffects; ++i) {
        pst_AfterEffects[i].f_Duration = 0.0f;
        pst_AfterEffects[i].ul_Flags &= ~(MDF_C_CFXEntry_Running | MDF_C_CFXEntry_Triggered);
    }
}
