// The character-effects groups: refresh, start, per-frame advance, search
// and stop (mdf_cfx.h). A group's clock starts its links' entries at their
// delays; the entries themselves start in the same Apply, in their kind's
// step.
#include <algorithm>
#include <cstring>

#include "engine/base/keyref/loa.h"
#include "engine/base/mem.h"
#include "engine/modifiers/mdf_cfx.h"
#include "engine/modifiers/mdf_cfx_local.h"
#include "engine/modifiers/mdf_transform.h"
#include "render/effects/pag.h"

namespace {

// Plays timed sets of effects: a group holds links, each pairing an entry of the modifier with a
// delay. UpdateOneGroup must come first, as it resolves the link ids to entry pointers and
// computes the group's length. ApplyGroup then resets the clock and starts the links with no
// delay, and UpdateGroup advances the clock and starts the rest as they fall due. Particles,
// alphas, sounds and after-effects are started there through flags on the shared entry, while
// beams are created directly. StopGroup clears that state again, and l_Started keeps a link from
// starting twice in one run.
MDF_CharacterFX* AsFX(MDF_Modifier* m) { return static_cast<MDF_CharacterFX*>(m); }

// An entry already triggered is left out, since its start is pending and would otherwise happen
// twice.
bool Startable(uint32_t entryFlags, float delay) { return (entryFlags & MDF_C_CFXEntry_Triggered) == 0 && delay <= 0.0f; }

// A missing slot array counts as holding nothing. Value 0 stands for a free slot in the group
// search.
bool HasSlot(const tdstCharacterFX_GroupManager_* g, uint32_t value) {
    for (int16_t s = 0; g->pul_Slots != nullptr && s < g->w_NbSlots; ++s)
        if (g->pul_Slots[s] == value) return true;
    return false;
}

}  // namespace

// The links keep the pointers found here, so this has to run again whenever the entries they point
// to move. An id that is not found leaves a null entry, which the other methods skip and which
// adds nothing to the length.
void GAO_ModifierCharacterFX_UpdateOneGroup(MDF_CharacterFX* m, tdstCharacterFX_GroupManager_* g) {
    g->f_Total = 0.0f;
    MDF_CFX_Resize(g->pst_Particles, g->w_NbParticles);
    MDF_CFX_Resize(g->pst_Alphas, g->w_NbAlphas);
    MDF_CFX_Resize(g->pst_Beams, g->w_NbBeams);
    MDF_CFX_Resize(g->pst_Sounds, g->w_NbSounds);
    MDF_CFX_Resize(g->pst_AfterEffects, g->w_NbAfterEffects);
    // The length is the latest end among the resolved links, not their sum: ends at 3 and 6 give
    // 6.
    const auto reach = [g](float end) { g->f_Total = std::max(g->f_Total, end); };
    for (int16_t i = 0; g->pst_Particles != nullptr && i < g->w_NbParticles; ++i) {
        tdstCharacterFX_ParticleLink_& l = g->pst_Particles[i];
        l.pst_Entry = GAO_ModifierCharacterFX_FindParticle(m, l.ul_Id);
        if (l.pst_Entry != nullptr) reach(l.f_Delay + l.f_Duration + MDF_C_CFXGroupTail);
    }
    for (int16_t i = 0; g->pst_Alphas != nullptr && i < g->w_NbAlphas; ++i) {
        tdstCharacterFX_AlphaLink_& l = g->pst_Alphas[i];
        l.pst_Entry = GAO_ModifierCharacterFX_FindAlpha(m, l.ul_Id);
        // An alpha ends with its entry's own duration, not one held by the link, and gets no tail.
        if (l.pst_Entry != nullptr) reach(l.f_Delay + l.pst_Entry->f_Duration);
    }
    const auto fx = [&](tdstCharacterFX_FxLink_* links, int16_t count, auto find) {
        for (int16_t i = 0; links != nullptr && i < count; ++i) {
            links[i].p_Entry = find(m, links[i].ul_Id);
            if (links[i].p_Entry != nullptr) reach(links[i].f_Delay + links[i].f_Value + MDF_C_CFXGroupTail);
        }
    };
    // p_Entry carries no type, and later methods cast it by the list it sits in. Each list must
    // therefore be resolved with the find function of its own kind.
    fx(g->pst_Beams, g->w_NbBeams, &GAO_ModifierCharacterFX_FindBeam);
    fx(g->pst_Sounds, g->w_NbSounds, &GAO_ModifierCharacterFX_FindSound);
    fx(g->pst_AfterEffects, g->w_NbAfterEffects, &GAO_ModifierCharacterFX_FindAfterEffect);
    MDF_CFX_Resize(g->pul_Slots, g->w_NbSlots);
}

void GAO_ModifierCharacterFX_ApplyGroup(MDF_Modifier* modifier, tdstCharacterFX_GroupManager_* g) {
    MDF_CharacterFX* m = AsFX(modifier);
    // Applying a group that is already playing restarts its clock and reconsiders each link from
    // the beginning.
    g->f_Elapsed = 0.0f;
    // Fits the group's length into the wanted duration: a total of 6 over a duration of 3 gives 2,
    // so delays pass twice as fast. A duration too short to divide by leaves the speed at 1.
    g->f_TimeScale = g->f_Duration > MDF_C_CFXShortest ? g->f_Total / g->f_Duration : 1.0f;
    const float scale = g->f_TimeScale;
    for (int16_t i = 0; g->pst_Particles != nullptr && i < g->w_NbParticles; ++i) {
        tdstCharacterFX_ParticleLink_& l = g->pst_Particles[i];
        l.l_Started = 0;
        // A link passed over here keeps l_Started at 0 and is left to UpdateGroup.
        if (l.pst_Entry == nullptr || !Startable(l.pst_Entry->ul_Flags, l.f_Delay)) continue;
        l.pst_Entry->f_TimeScale = scale;
        l.pst_Entry->f_Duration = l.f_Duration;
        l.l_Started = 1;
        // A disabled entry is still marked as started, so enabling it halfway through does not set
        // it off late.
        if ((l.pst_Entry->ul_Flags & MDF_C_CFXEntry_Disabled) == 0)
            GAO_ModifierCharacterFX_ApplyParticle(m, l.pst_Entry, g->pst_Target);
    }
    for (int16_t i = 0; g->pst_Alphas != nullptr && i < g->w_NbAlphas; ++i) {
        tdstCharacterFX_AlphaLink_& l = g->pst_Alphas[i];
        l.l_Started = 0;
        if (l.pst_Entry == nullptr || !Startable(l.pst_Entry->ul_Flags, l.f_Delay)) continue;
        // No duration is written for alphas, as the entry's own one applies.
        l.pst_Entry->f_TimeScale = scale;
        l.l_Started = 1;
        if ((l.pst_Entry->ul_Flags & MDF_C_CFXEntry_Disabled) == 0) GAO_ModifierCharacterFX_ApplyAlpha(m, l.pst_Entry);
    }
    for (int16_t i = 0; g->pst_Beams != nullptr && i < g->w_NbBeams; ++i) {
        tdstCharacterFX_FxLink_& l = g->pst_Beams[i];
        l.l_Started = 0;
        auto* entry = static_cast<tdstCharacterFX_BeamManager_*>(l.p_Entry);
        if (entry == nullptr || !Startable(entry->ul_Flags, l.f_Delay)) continue;
        l.l_Started = 1;
        // Life and scale go to the new live beam and not into the entry, so beams already running
        // from the same entry are not altered.
        if ((entry->ul_Flags & MDF_C_CFXBeam_Frozen) == 0)
            MDF_CharacterFX_CreateBeamInstance(m, entry, g->pst_Target, l.f_Value, scale);
    }
    for (int16_t i = 0; g->pst_Sounds != nullptr && i < g->w_NbSounds; ++i) {
        tdstCharacterFX_FxLink_& l = g->pst_Sounds[i];
        l.l_Started = 0;
        auto* entry = static_cast<tdstCharacterFX_SoundManager_*>(l.p_Entry);
        if (entry == nullptr || !Startable(entry->ul_Flags, l.f_Delay)) continue;
        entry->f_TimeScale = scale;
        entry->f_Duration = l.f_Value;
        l.l_Started = 1;
        if ((entry->ul_Flags & MDF_C_CFXEntry_Disabled) == 0) GAO_ModifierCharacterFX_ApplySound(m, entry);
    }
    for (int16_t i = 0; g->pst_AfterEffects != nullptr && i < g->w_NbAfterEffects; ++i) {
        tdstCharacterFX_FxLink_& l = g->pst_AfterEffects[i];
        l.l_Started = 0;
        auto* entry = static_cast<tdstCharacterFX_AfterEffectManager_*>(l.p_Entry);
        if (entry == nullptr || !Startable(entry->ul_Flags, l.f_Delay)) continue;
        entry->f_TimeScale = scale;
        entry->f_Duration = l.f_Value;
        l.l_Started = 1;
    }
    // The target serves only the links started in this call; delayed beams are created with a null
    // target. Clearing it keeps the next start from picking up an old one.
    g->pst_Target = nullptr;
    g->ul_Flags |= MDF_C_CFXGroup_Playing | MDF_C_CFXGroup_Updating;
}

void GAO_ModifierCharacterFX_UpdateGroup(MDF_Modifier* modifier, tdstCharacterFX_GroupManager_* g) {
    MDF_CharacterFX* m = AsFX(modifier);
    // Elapsed time is in the group's own scaled time, the same unit as the delays and f_Total.
    g->f_Elapsed += g->f_TimeScale * GAO_GetDT(m->pst_GO);
    const float t = g->f_Elapsed;
    const float scale = g->f_TimeScale;
    // A link whose entry is already running counts as started; one due now
    // asks its entry to start in this Apply.
    const auto step = [&](int32_t& started, float delay, uint32_t& flags, uint32_t running, float& timeScale) {
        // The earlier request has not been taken up yet, so neither a second one is made nor the
        // link marked.
        if ((flags & MDF_C_CFXEntry_Triggered) != 0) return false;
        // Tested before the delay, so an entry set running by something else is not restarted when
        // this link falls due.
        if ((flags & running) != 0) started = 1;
        // With delay 0.5, time scale 2 and frames of 0.1, elapsed runs 0.2, 0.4, 0.6 and the link
        // starts on the third frame.
        if (started != 0 || delay > t) return false;
        flags |= MDF_C_CFXEntry_Triggered;
        timeScale = scale;
        started = 1;
        return true;
    };
    for (int16_t i = 0; g->pst_Particles != nullptr && i < g->w_NbParticles; ++i) {
        tdstCharacterFX_ParticleLink_& l = g->pst_Particles[i];
        if (l.pst_Entry == nullptr) continue;
        // The duration is written only when this link starts the entry; an entry that is already
        // running keeps the duration it was started with.
        if (step(l.l_Started, l.f_Delay, l.pst_Entry->ul_Flags, MDF_C_CFXEntry_Running, l.pst_Entry->f_TimeScale))
            l.pst_Entry->f_Duration = l.f_Duration;
    }
    for (int16_t i = 0; g->pst_Alphas != nullptr && i < g->w_NbAlphas; ++i) {
        tdstCharacterFX_AlphaLink_& l = g->pst_Alphas[i];
        // Alphas mark running with a flag of their own, so the shared step is given that one.
        if (l.pst_Entry != nullptr)
            (void)step(l.l_Started, l.f_Delay, l.pst_Entry->ul_Flags, MDF_C_CFXAlpha_Running, l.pst_Entry->f_TimeScale);
    }
    for (int16_t i = 0; g->pst_Sounds != nullptr && i < g->w_NbSounds; ++i) {
        tdstCharacterFX_FxLink_& l = g->pst_Sounds[i];
        auto* e = static_cast<tdstCharacterFX_SoundManager_*>(l.p_Entry);
        if (e != nullptr && step(l.l_Started, l.f_Delay, e->ul_Flags, MDF_C_CFXEntry_Running, e->f_TimeScale))
            e->f_Duration = l.f_Value;
    }
    for (int16_t i = 0; g->pst_AfterEffects != nullptr && i < g->w_NbAfterEffects; ++i) {
        tdstCharacterFX_FxLink_& l = g->pst_AfterEffects[i];
        auto* e = static_cast<tdstCharacterFX_AfterEffectManager_*>(l.p_Entry);
        if (e != nullptr && step(l.l_Started, l.f_Delay, e->ul_Flags, MDF_C_CFXEntry_Running, e->f_TimeScale))
            e->f_Duration = l.f_Value;
    }
    for (int16_t i = 0; g->pst_Beams != nullptr && i < g->w_NbBeams; ++i) {
        tdstCharacterFX_FxLink_& l = g->pst_Beams[i];
        auto* e = static_cast<tdstCharacterFX_BeamManager_*>(l.p_Entry);
        // An entry with bit 0x2 set is skipped without marking the link, so the link is tried
        // again on the next update.
        if (e == nullptr || (e->ul_Flags & 0x2u) != 0 || l.l_Started != 0 || l.f_Delay > t) continue;
        l.l_Started = 1;
        // The link counts as started even when a frozen entry makes no beam, so unfreezing does
        // not produce it later in the same run.
        if ((e->ul_Flags & MDF_C_CFXBeam_Frozen) == 0) MDF_CharacterFX_CreateBeamInstance(m, e, nullptr, l.f_Value, scale);
    }
    // Playing ends one tail before the total length and Updating only after it. In between the
    // group no longer counts as playing, yet its clock still runs. A negative clock ends both.
    if (t < 0.0f || t + MDF_C_CFXGroupTail > g->f_Total) g->ul_Flags &= ~MDF_C_CFXGroup_Playing;
    if (t < 0.0f || t > g->f_Total) g->ul_Flags &= ~MDF_C_CFXGroup_Updating;
}

// An exact slot match wins over list order. With group A holding slot 0 before group B holding
// slot 5, slot 5 returns B, while slot 7 falls back to A. Without either kind of match the result
// is null.
tdstCharacterFX_GroupManager_* GAO_ModifierCharacterFX_FindSuitableGroup(MDF_CharacterFX* m, int32_t id,
                                                                        int32_t slot, int32_t variant) {
    if (m == nullptr || m->pst_Groups == nullptr) return nullptr;
    // Every group of the id is a candidate, however many share it, so that a
    // group past the 64th stays reachable.
    tdstCharacterFX_GroupManager_* firstFree = nullptr;
    for (int32_t g = 0; g < m->l_NbGroups; ++g) {
        tdstCharacterFX_GroupManager_* group = &m->pst_Groups[g];
        if (group->ul_Id != static_cast<uint32_t>(id)) continue;
        // A variant of 0 on either side matches anything; only two different non-zero variants
        // exclude the group.
        if (variant != 0 && group->ul_Variant != 0 && group->ul_Variant != static_cast<uint32_t>(variant)) continue;
        if (slot != 0 && HasSlot(group, static_cast<uint32_t>(slot))) return group;
        // Only a group with no slots, or with a slot of 0, can be the fallback, and the first such
        // one is kept. A group whose slots all hold other values is never returned for a slot it
        // lacks.
        if (firstFree == nullptr && (group->w_NbSlots <= 0 || HasSlot(group, 0))) firstFree = group;
    }
    return firstFree;
}

// Works on the entries, which links of other groups may share, so stopping one group also stops
// what another started from the same entry. The links' l_Started marks stay until the next
// ApplyGroup resets them.
void GAO_ModifierCharacterFX_StopGroup(OBJ_tdst_GameObject_* owner, MDF_CharacterFX* m,
                                       tdstCharacterFX_GroupManager_* g, int kill) {
    if (m == nullptr || g == nullptr) return;
    g->ul_Flags &= ~(MDF_C_CFXGroup_Playing | MDF_C_CFXGroup_Triggered | MDF_C_CFXGroup_Updating);
    for (int16_t i = 0; g->pst_Particles != nullptr && i < g->w_NbParticles; ++i) {
        tdstCharacterFX_ParticleLink_& l = g->pst_Particles[i];
        tdstCharacterFX_ParticleManager_* e = l.pst_Entry;
        if (e == nullptr) continue;
        // A key of -1 means there is no generator to end. The object is looked up again through
        // its handle, because it may have gone since the generator was started.
        if (e->l_GeneratorKey != -1 && e->pst_Handle != nullptr) {
            OBJ_tdst_GameObject_* object = nullptr;
            e->pst_Object = LOA_g_HandleManager.GetGameObjectPtrFromHandle(e->pst_Handle, &object);
            // The generator is told to remove itself if either the caller asks for a kill or the
            // link is set to remove at stop.
            if (e->pst_Object != nullptr) GAO_ModifierCharacterFX_EndGenerator(e, kill != 0 || l.l_RemoveAtStop != 0);
        }
        // Reset even when the object was not found, so that a second stop does not try to end the
        // same generator again.
        e->l_GeneratorKey = -1;
        e->ul_Flags &= ~(MDF_C_CFXEntry_Running | MDF_C_CFXEntry_Triggered);
    }
    for (int16_t i = 0; g->pst_Alphas != nullptr && i < g->w_NbAlphas; ++i)
        if (g->pst_Alphas[i].pst_Entry != nullptr)
            g->pst_Alphas[i].pst_Entry->ul_Flags &= ~(MDF_C_CFXAlpha_Running | MDF_C_CFXEntry_Triggered);
    for (int16_t i = 0; g->pst_Beams != nullptr && i < g->w_NbBeams; ++i) {
        auto* e = static_cast<tdstCharacterFX_BeamManager_*>(g->pst_Beams[i].p_Entry);
        if (e == nullptr) continue;
        // The index advances only when nothing was destroyed, since destroying moves the last live
        // beam into slot k. Stopped beams vanish at once, without their fade-out, whatever kill
        // says.
        for (int32_t k = 0; m->pst_Live != nullptr && k < m->l_NbLive;) {
            if (m->pst_Live[k].pst_Entry == e)
                MDF_CharacterFX_DestroyBeamInstance(owner, m, k);
            else
                ++k;
        }
        // Clears bits 0x2 and 0x4. The first is the one that makes UpdateGroup skip the entry's
        // beam links.
        e->ul_Flags &= ~0x6u;
    }
    for (int16_t i = 0; g->pst_Sounds != nullptr && i < g->w_NbSounds; ++i) {
        auto* e = static_cast<tdstCharacterFX_SoundManager_*>(g->pst_Sounds[i].p_Entry);
        if (e == nullptr) continue;
        e->ul_Flags &= ~(MDF_C_CFXEntry_Running | MDF_C_CFXEntry_Triggered);
        // A sound not tied to the group plays on, although its entry's flags are already cleared
        // and it may be started again.
        if (e->p_Playing == nullptr || e->l_StopWithGroup == 0) continue;
        // The key 0xFFFFFFFF means no stop event is set. With a real key the event is sent and
        // p_Playing is kept; without one the sound is stopped directly and the pointer dropped.
        if (e->ul_StopEventKey != 0xFFFFFFFFu) {
            // The stop goes to the object the sound plays on; a sound that
            // has already ended has none, and nothing is left to stop.
            OBJ_tdst_GameObject_* object =
                MDF_g_CFXAudio.GetGameObject != nullptr ? MDF_g_CFXAudio.GetGameObject(e->p_Playing) : nullptr;
            if (object != nullptr && MDF_g_CFXAudio.SendEvent != nullptr)
                (void)MDF_g_CFXAudio.SendEvent(e->ul_StopEventKey, e->ul_AudioType, object, -1);
        } else {
            if (MDF_g_CFXAudio.StopEvent != nullptr) MDF_g_CFXAudio.StopEvent(e->p_Playing, 0.2f);
            e->p_Playing = nullptr;
        }
    }
    for (int16_t i = 0; g->pst_AfterEffects != nullptr && i < g->w_NbAfterEffects; ++i)
        if (auto* e = static_cast<tdstCharacterFX_AfterEffectManager_*>(g->pst_AfterEffects[i].p_Entry))
            e->ul_Flags &= ~(MDF_C_CFXEntry_Running | MDF_C_CFXEntry_Triggered);
}

// Runs over the groups whether they play or not. Live beams whose entry is linked by no group are
// not reached.
void GAO_ModifierCharacterFX_StopGroupAll(OBJ_tdst_GameObject_* owner, MDF_CharacterFX* m, int kill) {
    if (m == nullptr || m->pst_Groups == nullptr) return;
    for (int32_t g = 0; g < m->l_NbGroups; ++g) GAO_ModifierCharacterFX_StopGroup(owner, m, &m->pst_Groups[g], kill);
}
