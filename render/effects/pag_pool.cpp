// The global particle pool (sections of 16 records handed out in runs,
// first fit) and the runtime records: sync with the resource, generator
// slots with their pool runs and side arrays, runtime generators added and
// removed by scripts, modifiers and sub-emitters. Main thread.
#include <cstring>

#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/math/tab.h"
#include "engine/base/mem.h"
#include "engine/base/random_manager.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/effects/pag_local.h"
#include "render/model/gro.h"
#include "render/model/mat.h"

// Gives particle generators their storage: particle records come from one fixed pool, everything
// else from the heap. PAG_AllocateBufferStruct forces a first sync, the sync rebuilds the slots
// whenever the resource's revision differs, and PAG_AllocateOneGenerator then gives a slot its
// pool run and the side arrays its settings call for. PAG_i_AddGenerator only claims a slot and
// returns an id by which the other calls find it. A slot's content must go through
// PAG_FreeGeneratorContent before the slot is cleared, or its run, owner handle and model copies
// are lost. The pool, its maps and the id counter are shared by all objects.
PAG_tdst_P_* PAG_g_GlobalParticlePool = nullptr;
// One bit per section, set while the section is in use. Each group of 64 sections takes two words,
// the upper half first, so 20 words have room for 640 sections.
uint32_t PAG_g_SectionMaps[20];
uint32_t PAG_sgi_GenId = PAG_C_GenIdFirst;

namespace {

// Counts groups of 64 sections, that is pairs of map words and not single ones.
constexpr int32_t kMapWords = PAG_C_PoolSections / 64;

// Section 70 is group 1, bit 6, found in word 3; section 100 is group 1, bit 36, found as bit 4 of
// word 2. The index is not checked, so callers keep it in range.
bool SectionUsed(int32_t s) {
    const int32_t w = s / 64, k = s % 64;
    const uint32_t half = k < 32 ? PAG_g_SectionMaps[2 * w + 1] : PAG_g_SectionMaps[2 * w];
    return ((half >> (k & 31)) & 1u) != 0;
}

// Must use the same word order as SectionUsed, or a run would be marked in one place and looked
// for in another.
void SetSection(int32_t s, bool used) {
    const int32_t w = s / 64, k = s % 64;
    uint32_t& half = k < 32 ? PAG_g_SectionMaps[2 * w + 1] : PAG_g_SectionMaps[2 * w];
    if (used) half |= 1u << (k & 31);
    else half &= ~(1u << (k & 31));
}

// Lets the pool search pass over 64 sections in one step.
bool MapWordFull(int32_t w) { return PAG_g_SectionMaps[2 * w] == ~0u && PAG_g_SectionMaps[2 * w + 1] == ~0u; }

template <typename T>
bool AllocArray(T** array, int32_t count, uint32_t bytesEach, const char* tag) {
    // An array that exists is kept as it is, neither resized nor cleared. That holds as long as
    // the slot's capacity stays the same, and it makes a repeated call for the same slot harmless.
    // A new array is not cleared here.
    if (*array != nullptr) return true;
    *array = static_cast<T*>(_MEM_p_Alloc(static_cast<uint32_t>(count) * bytesEach, tag));
    return *array != nullptr;
}

void FreeArray(void* array) { _MEM_Free(array); }

void ReleaseOwner(PAG_tdst_Generator_* generator) {
    // The pointer is cleared after the release, so a second call does nothing.
    if (generator->pst_Owner != nullptr) LOA_g_HandleManager.ReleaseHandle(generator->pst_Owner);
    generator->pst_Owner = nullptr;
}

// The service is optional; without it, no reinitialisation counts as in progress.
bool ReinitInProgress() { return PAG_g_Services.pfn_ReinitInProgress != nullptr && PAG_g_Services.pfn_ReinitInProgress(); }

// Particles that need a colour of their own (a colour curve, or birth and
// life alphas that differ) each draw their own copy of the model.
bool NeedsModelCopies(const PAG_tdst_Struct_* r) {
    if (r->st_Object.pst_Model == nullptr) return false;
    const bool colourCurve = (r->ul_Flags2 & PAG_C_Flag2_CurveMode) && r->ast_Curves[PAG_C_CurveFrame].uw_NbKeys != 0;
    // Compares the alpha bytes only. 0xFF and 0x80 call for copies, while colours that differ only
    // in their lower 24 bits can still share the model.
    return colourCurve || (r->aul_Colors[2] >> 24) != (r->aul_Colors[0] >> 24);
}

// One copy of the model per particle in the current world, each with its own
// material so that one particle's transparency reaches no other. A copy that
// is itself a particle object runs, but only ever draws with its parent
// particle. Without a current world, or when the heap runs out, the
// particles left without a copy draw the shared model.
void MakeModelCopies(PAG_tdst_Struct_* r, PAG_tdst_Generator_* g, int32_t n) {
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    OBJ_tdst_GameObject_* model = r->st_Object.pst_Model;
    if (world == nullptr) return;
    GRO_tdst_Visu_* modelVisu = (model->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0 ? OBJ_GetVisu(model) : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        OBJ_tdst_GameObject_* copy =
            OBJ_GameObject_Duplicate(world, model, true, true, nullptr, 0, nullptr, ~OBJ_Duplicate_Flags{0});
        // The entries not reached stay null, as the caller cleared the array beforehand.
        if (copy == nullptr) return;
        // Stored at once, so that freeing the generator finds this copy even if a later one cannot
        // be made.
        g->dst_ObjectInfo[i].pst_Copy = copy;
        if (PAG_pst_GetGameObjectParticleGenerator(copy) != nullptr) {
            if (PAG_tdst_Buffers_* own = OBJ_GetVisu(copy)->pst_ParticleBuffers) {
                own->ul_RuntimeFlags |= PAG_C_Runtime_Active;
                own->ul_Flags2 |= PAG_C_Flag2_NeverRenderAlone | PAG_C_Flag2_DeactivateWhenSpent;
            }
        }
        copy->pst_World = world;
        GRO_tdst_Visu_* copyVisu = (copy->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0 ? OBJ_GetVisu(copy) : nullptr;
        if (modelVisu != nullptr && modelVisu->pst_Material != nullptr && copyVisu != nullptr) {
            GRO_tdst_Struct_* shared = copyVisu->pst_Material;
            // The copy gets a duplicate of the model's material in place of the one it came with.
            // The old reference is released only after the pointer has been replaced, so the copy
            // never points at a material it has given up.
            copyVisu->pst_Material = MAT_DuplicateMaterial(modelVisu->pst_Material);
            GRO_Release(shared);
        }
    }
}

// A generator has ended when it can emit no more and its last particle is gone. Stopping needs the
// stop bit on both the record and the generator. Only a budget of exactly 0 counts as spent, and a
// free slot is never finished.
bool Finished(const PAG_tdst_Buffers_* buffers, const PAG_tdst_Generator_& g) {
    const bool stopped = (buffers->ul_RuntimeFlags & PAG_C_Runtime_Stop) && (g.ul_RuntimeFlags & PAG_C_Runtime_Stop);
    return g.l_Id != 0 && (stopped || g.l_Budget == 0) && g.uw_NbLive == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Small shared helpers
// ---------------------------------------------------------------------------

float PAG_f_Rand(float a, float b) { return RandomManager::Instance().RandFloat(RandomManager::CLibrary, a, b); }
int32_t PAG_l_RandInt(int32_t a, int32_t b) { return RandomManager::Instance().RandInt(RandomManager::CLibrary, a, b); }

// Rounds to the nearest step: 0.5 becomes 128, while a faint 0.001 becomes 0.
uint8_t PAG_uc_FadeByte(const OBJ_tdst_GameObject_* object) {
    const float opacity = object->f_Opacity;
    // Written as a negated test so that a NaN opacity also gives 0 and never reaches the
    // conversion to an integer.
    if (!(opacity > 0.0f)) return 0;
    if (opacity >= 1.0f) return 255;
    return static_cast<uint8_t>(opacity * 255.0f + 0.5f);
}

void PAG_SetIdle(OBJ_tdst_GameObject_* object, bool idle) {
    if (object == nullptr) return;
    if (idle) object->c_MiscFlags |= PAG_C_MiscIdle;
    else object->c_MiscFlags &= static_cast<uint8_t>(~PAG_C_MiscIdle);
}

// Never returns null: an object that is missing or has no global matrix gets one shared identity
// matrix, built on the first call.
const MATH_tdst_Matrix_* PAG_pst_ObjectMatrix(OBJ_tdst_GameObject_* object) {
    static MATH_tdst_Matrix_ identity = [] {
        MATH_tdst_Matrix_ m;
        MATH_SetIdentityMatrix(&m);
        return m;
    }();
    return object != nullptr && object->pst_GlobalMatrix != nullptr ? object->pst_GlobalMatrix : &identity;
}

// The owner is held as a handle and looked up at each call, so callers should ask again instead of
// keeping the pointer. Without an owner the result is null.
OBJ_tdst_GameObject_* PAG_pst_GeneratorOwner(const PAG_tdst_Generator_* generator) {
    if (generator->pst_Owner == nullptr) return nullptr;
    OBJ_tdst_GameObject_* owner = nullptr;
    return LOA_g_HandleManager.GetGameObjectPtrFromHandle(generator->pst_Owner, &owner);
}

// Returns the current value and moves the counter on. When the wrap bit appears the counter starts
// over at the first id, so ids can come round again after a full cycle.
int32_t PAG_l_NextGenId() {
    const auto id = static_cast<int32_t>(PAG_sgi_GenId);
    ++PAG_sgi_GenId;
    if (PAG_sgi_GenId & PAG_C_GenIdWrap) PAG_sgi_GenId = PAG_C_GenIdFirst;
    return id;
}

// ---------------------------------------------------------------------------
// The pool
// ---------------------------------------------------------------------------

PAG_tdst_P_* PAG_Pool_GetHandleForParticles(int32_t count) {
    // Callers have to handle null: it is returned for a count of zero or less, before the pool
    // exists, and when no free run is long enough.
    if (count <= 0 || PAG_g_GlobalParticlePool == nullptr) return nullptr;
    // Rounds up to whole sections of 16: 16 particles take one section, 17 take two and 40 take
    // three.
    const int32_t needed = (count + PAG_C_SectionParticles - 1) / PAG_C_SectionParticles;
    if (needed > PAG_C_PoolSections) return nullptr;
    int32_t run = 0, first = 0;
    for (int32_t s = 0; s < PAG_C_PoolSections;) {
        // The shortcut is valid only at the start of a group. A full group also breaks the run
        // being counted.
        if (s % 64 == 0 && MapWordFull(s / 64)) {
            run = 0;
            s += 64;
            continue;
        }
        if (SectionUsed(s)) {
            run = 0;
        } else {
            // Remembers where the run began. If three sections are needed, 1 and 2 are free, 3 is
            // used and 4 to 6 are free, the count restarts at 4 and the result is the pool plus 64
            // records.
            if (run == 0) first = s;
            ++run;
        }
        if (run == needed) {
            // Marking the whole run is what reserves it. The records themselves are not cleared.
            for (int32_t k = first; k < first + needed; ++k) SetSection(k, true);
            return PAG_g_GlobalParticlePool + first * PAG_C_SectionParticles;
        }
        ++s;
    }
    return nullptr;
}

// The count must be the one the run was requested with, because the number of sections is worked
// out again from it. A smaller count would leave sections marked for good, and a larger one would
// free a neighbour's.
void PAG_Pool_ReleaseHandle(PAG_tdst_P_* particles, int32_t count) {
    if (particles == nullptr || PAG_g_GlobalParticlePool == nullptr || count <= 0) return;
    const ptrdiff_t index = particles - PAG_g_GlobalParticlePool;
    // A pointer from outside the pool is ignored, so it cannot clear bits that belong to other
    // runs.
    if (index < 0 || index >= PAG_C_PoolSections * PAG_C_SectionParticles) return;
    const int32_t first = static_cast<int32_t>(index) / PAG_C_SectionParticles;
    const int32_t sections = (count + PAG_C_SectionParticles - 1) / PAG_C_SectionParticles;
    for (int32_t s = first; s < first + sections && s < kMapWords * 64; ++s) SetSection(s, false);
}

// ---------------------------------------------------------------------------
// Generators
// ---------------------------------------------------------------------------

void PAG_FreeGeneratorContent(PAG_tdst_Generator_* g, bool removeCopies) {
    // Relies on l_Capacity still being the count used for the allocation, so the capacity must not
    // change while the slot holds a run.
    PAG_Pool_ReleaseHandle(g->dst_Particles, g->l_Capacity);
    g->dst_Particles = nullptr;
    ReleaseOwner(g);
    if (g->dst_ObjectInfo != nullptr) {
        for (int32_t i = 0; i < g->l_Capacity; ++i) {
            OBJ_tdst_GameObject_* copy = g->dst_ObjectInfo[i].pst_Copy;
            // The slot forgets the copy in every case. It is taken out of its world and removed
            // only if the caller asked for that and no reinitialisation is running.
            g->dst_ObjectInfo[i].pst_Copy = nullptr;
            if (copy == nullptr || !removeCopies || ReinitInProgress()) continue;
            if (copy->pst_World != nullptr) WOR_World_DetachObject(copy->pst_World, copy);
            OBJ_GameObject_Remove(copy, 0);
        }
    }
    PAG_DeleteGeneratorDisturberData(g);
    for (void* array : {static_cast<void*>(g->dst_ObjectInfo), static_cast<void*>(g->pul_Colors),
                        static_cast<void*>(g->pf_ObjectExtra), static_cast<void*>(g->puw_StripNext),
                        static_cast<void*>(g->puw_StripPrev), static_cast<void*>(g->puw_StripSegment),
                        static_cast<void*>(g->pst_StripExtra), static_cast<void*>(g->dst_Extra),
                        static_cast<void*>(g->puc_Frame), static_cast<void*>(g->pf_Attractor)}) {
        FreeArray(array);
    }
    // The pointers must become null, since AllocArray takes any other value for an array that
    // still exists.
    g->dst_ObjectInfo = nullptr;
    g->pul_Colors = nullptr;
    g->pf_ObjectExtra = nullptr;
    g->puw_StripNext = g->puw_StripPrev = g->puw_StripSegment = nullptr;
    g->pst_StripExtra = nullptr;
    g->dst_Extra = nullptr;
    g->puc_Frame = nullptr;
    g->pf_Attractor = nullptr;
    // Marks the slot as free. The live count, the capacity and the record's count of used slots
    // are left to the caller.
    g->l_Id = 0;
}

void PAG_FreeOneGenerator(PAG_tdst_Generator_* generator, PAG_tdst_Buffers_*, bool) {
    if (generator == nullptr) return;
    // Frees the content only, copies included. Unlike PAG_DelGenerator it does not clear the slot
    // or lower l_NbUsed.
    PAG_FreeGeneratorContent(generator, true);
}

void PAG_AllocateOneGenerator(PAG_tdst_Struct_* resource, PAG_tdst_Buffers_* buffers, int32_t slot) {
    if (resource == nullptr || buffers == nullptr || buffers->dst_Generators == nullptr || slot < 0 ||
        slot >= buffers->l_NbSlots)
        return;
    PAG_tdst_Generator_* g = &buffers->dst_Generators[slot];
    // Keeps a capacity the slot already has, so arrays from an earlier call still fit.
    if (g->l_Capacity <= 0) g->l_Capacity = buffers->l_ParticlesPerGenerator;
    const int32_t n = g->l_Capacity;
    // The old pointer is overwritten, so the slot must not hold a run at this point.
    g->dst_Particles = PAG_Pool_GetHandleForParticles(n);
    g->w_StripHead = PAG_C_StripNone;
    g->l_StripState = 2;
    // Without a run the side arrays are not tried either. The slot keeps its id, and the render
    // functions pass over it while its particle pointer is null.
    if (g->dst_Particles == nullptr) return;

    const uint32_t flags2 = resource->ul_Flags2;
    const bool curveFrames = (flags2 & PAG_C_Flag2_CurveMode) && resource->ast_Curves[PAG_C_CurveFrame].uw_NbKeys != 0;
    bool ok = true;
    if (resource->c_RenderKind == PAG_C_RenderObjects) {
        // Only a new array is cleared and filled with copies. Clearing one that was kept would
        // lose the copies it still holds.
        const bool fresh = g->dst_ObjectInfo == nullptr;
        ok = ok && AllocArray(&g->dst_ObjectInfo, n, sizeof(PAG_tdst_ObjectInfo_), "PAG object info");
        if (ok && fresh) {
            std::memset(g->dst_ObjectInfo, 0, static_cast<size_t>(n) * sizeof(PAG_tdst_ObjectInfo_));
            if (NeedsModelCopies(resource)) MakeModelCopies(resource, g, n);
        }
        if (resource->st_Object.uc_ModelFlags & 2) ok = ok && AllocArray(&g->pf_ObjectExtra, n, 4, "PAG object extra");
    }
    if (flags2 & (PAG_C_Flag2_ColorsB | PAG_C_Flag2_ColorStorage))
        ok = ok && AllocArray(&g->pul_Colors, n, 16, "PAG colours");
    if (resource->c_RenderKind == PAG_C_RenderStrips) {
        // The chain stops at the first array that fails; those already made are given back in the
        // failure branch below.
        ok = ok && AllocArray(&g->puw_StripNext, n, 2, "PAG strip") && AllocArray(&g->puw_StripPrev, n, 2, "PAG strip") &&
             AllocArray(&g->puw_StripSegment, n, 2, "PAG strip");
        // When this array exists, PAG_RenderStripParticles takes the ribbon's edges from it
        // instead of working them out from the facing direction.
        if (resource->st_Strip.ul_Extra != 0) ok = ok && AllocArray(&g->pst_StripExtra, n, 12, "PAG strip extra");
    }
    if ((flags2 & (PAG_C_Flag2_CurveMode | PAG_C_Flag2_Flutter | PAG_C_Flag2_Damper)) || resource->uc_AttractorKind == 4)
        ok = ok && AllocArray(&g->dst_Extra, n, sizeof(PAG_tdst_P_ExtraInfo_), "PAG extra info");
    if (curveFrames && resource->uc_CurveVariants != 0 && resource->uc_FrameColumns != 0 && resource->uc_FrameRows != 0)
        ok = ok && AllocArray(&g->puc_Frame, n, 1, "PAG frames");
    // Either flag word can switch the attractor on, but only kind 2 with a positive first
    // parameter needs a value per particle.
    const bool attractor = (flags2 & PAG_C_Flag2_AttractorActive) || (resource->ul_Flags & PAG_C_Flag_AttractorActive);
    if (attractor && resource->uc_AttractorKind == 2 && resource->af_AttractorParams[0] > 0.0f)
        ok = ok && AllocArray(&g->pf_Attractor, n, 4, "PAG attractor");
    if (!ok) {
        // A generator with a run but missing arrays would write through
        // null: it gives everything back and tries again at its next emission.
        LOG_Msg(0, 2, "PAG: no memory for a generator's arrays (%d particles)\n", n);
        // Freeing the content sets the id to 0 and releases the owner handle. Both are put aside
        // and restored afterwards, so the generator keeps its slot and can still be found by its
        // id.
        const int32_t id = g->l_Id;
        LOA_tdst_Handle_* owner = g->pst_Owner;
        // With the pointer null, ReleaseOwner leaves the handle alone, and it is still valid when
        // it is put back.
        g->pst_Owner = nullptr;
        // Copies made just now go too: the retry makes them again.
        PAG_FreeGeneratorContent(g, true);
        g->l_Id = id;
        g->pst_Owner = owner;
    }
}

// ---------------------------------------------------------------------------
// Runtime records
// ---------------------------------------------------------------------------

void PAG_FreeBuffers(PAG_tdst_Buffers_* buffers) {
    // Empties the record but does not free it; the next sync can fill it again.
    if (buffers == nullptr) return;
    for (int32_t s = 0; buffers->dst_Generators != nullptr && s < buffers->l_NbSlots; ++s) {
        PAG_tdst_Generator_* g = &buffers->dst_Generators[s];
        if (g->l_Id > 0) {
            PAG_FreeGeneratorContent(g, false);
            g->uw_NbLive = 0;
        } else {
            std::memset(g, 0, sizeof(*g));
        }
    }
    _MEM_Free(buffers->dst_Generators);
    buffers->dst_Generators = nullptr;
    buffers->l_NbUsed = 0;
    buffers->l_ParticlesPerGenerator = 0;
}

void PAG_SyncBufferWithGenerator(PAG_tdst_Struct_* resource, PAG_tdst_Buffers_* buffers) {
    // Equal revisions mean there is nothing to do, so the call costs little when it is repeated.
    if (resource == nullptr || buffers == nullptr || resource->l_Revision == buffers->l_SyncedRevision) return;
    // A new revision drops every generator of the object, including those added at run time, and
    // their ids stop being valid.
    PAG_FreeBuffers(buffers);
    // Written back into the resource itself, so at least one slot exists from here on.
    if (resource->l_NbGenerators <= 0) resource->l_NbGenerators = 1;
    buffers->l_NbSlots = resource->l_NbGenerators;
    buffers->l_ParticlesPerGenerator = resource->l_MaxParticles;
    buffers->ul_Flags = resource->ul_Flags;
    buffers->ul_Flags2 = resource->ul_Flags2;
    buffers->ul_RuntimeFlags = resource->ul_RuntimeFlags;
    // A maximum of 0 leaves the slot array null, which the other functions test before they use
    // it.
    if (resource->l_MaxParticles != 0) {
        const uint32_t bytes = static_cast<uint32_t>(buffers->l_NbSlots) * sizeof(PAG_tdst_Generator_);
        buffers->dst_Generators = static_cast<PAG_tdst_Generator_*>(_MEM_p_Alloc(bytes, "PAG generators"));
        if (buffers->dst_Generators == nullptr) {
            LOG_Msg(0, 2, "PAG: no memory for an object's generator slots\n");
        } else {
            // Zeroed slots have id 0 and so count as free.
            std::memset(buffers->dst_Generators, 0, bytes);
        }
    }
    if (PAG_tdst_Generator_* g = buffers->dst_Generators) {
        buffers->l_NbUsed = 1;
        g->ul_Flags = buffers->ul_Flags;
        g->ul_RuntimeFlags = buffers->ul_RuntimeFlags;
        // Slot 0 belongs to the object itself and has the fixed id 1; generators added later take
        // theirs from PAG_l_NextGenId.
        g->l_Id = 1;
        MATH_SetIdentityMatrix(&g->st_Matrix);
        // Type 0 tells the ribbon code to use the object's own matrix as the emitter.
        g->st_Matrix.lType = 0;
        g->l_Budget = buffers->l_ParticlesPerGenerator;
        g->l_Capacity = buffers->l_ParticlesPerGenerator;
        ReleaseOwner(g);
        g->w_StripHead = PAG_C_StripNone;
        g->l_StripState = 2;
    }
    // Recorded even if the slots could not be allocated, so the attempt is not repeated until the
    // revision changes.
    buffers->l_SyncedRevision = resource->l_Revision;
    buffers->f_PauseTimer = PAG_f_Rand(resource->f_PauseMin, resource->f_PauseMax);
    buffers->f_Frequency = PAG_f_Rand(resource->f_FrequencyMin, resource->f_FrequencyMax);
    buffers->f_EmissionTimer = PAG_f_Rand(resource->f_EmissionMin, resource->f_EmissionMax);
    resource->f_StartDelay = PAG_f_Rand(resource->f_StartDelayMin, resource->f_StartDelayMax);
    // This growth mode replaces the random frequency with one that fills the capacity within one
    // shortest lifetime: 30 particles with phases of 0.5, 2 and 0.5 give 30 / 3 = 10 per unit of
    // time.
    if (resource->c_RenderKind == PAG_C_RenderStrips && resource->st_Strip.uc_GrowthMode == 2) {
        const float lifetime = resource->f_LifeMin + resource->f_DeathMin + resource->f_BirthMin;
        if (lifetime > 0.0f) buffers->f_Frequency = static_cast<float>(buffers->l_ParticlesPerGenerator) / lifetime;
    }
    // Comes after the strip adjustment so that the current rate starts from the final frequency.
    buffers->f_CurrentRate = buffers->f_Frequency;
}

void PAG_AllocateBufferStruct(GRO_tdst_Visu_* visual) {
    if (visual == nullptr || visual->pst_Object == nullptr ||
        GRO_ul_Struct_GetType(visual->pst_Object) != GRO_Cul_ParticleGenerator)
        return;
    if (visual->pst_ParticleBuffers == nullptr) {
        auto* buffers = static_cast<PAG_tdst_Buffers_*>(_MEM_p_Alloc(sizeof(PAG_tdst_Buffers_), "PAG buffers"));
        if (buffers == nullptr) {
            LOG_Msg(0, 2, "PAG: no memory for an object's particle buffers\n");
            return;
        }
        // The sync below starts by freeing the old content, so the slot pointer has to be null in
        // a new record.
        std::memset(buffers, 0, sizeof(*buffers));
        visual->pst_ParticleBuffers = buffers;
    }
    // Differs from any revision other than -1, which forces the sync to rebuild even a record that
    // existed before.
    visual->pst_ParticleBuffers->l_SyncedRevision = -1;
    PAG_SyncBufferWithGenerator(reinterpret_cast<PAG_tdst_Struct_*>(visual->pst_Object), visual->pst_ParticleBuffers);
}

// Also serves as the test for a particle object: null comes back if any link from the object to
// its resource is missing or the resource is of another type.
PAG_tdst_Struct_* PAG_pst_GetGameObjectParticleGenerator(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || object->pst_Base == nullptr)
        return nullptr;
    GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
    if (visual == nullptr || visual->pst_Object == nullptr) return nullptr;
    if (GRO_ul_Struct_GetType(visual->pst_Object) != GRO_Cul_ParticleGenerator) return nullptr;
    return reinterpret_cast<PAG_tdst_Struct_*>(visual->pst_Object);
}

// Can be null for a particle object too, as long as its buffers have not been allocated.
PAG_tdst_Buffers_* PAG_pst_GetBuffers(OBJ_tdst_GameObject_* object) {
    if (PAG_pst_GetGameObjectParticleGenerator(object) == nullptr) return nullptr;
    return object->pst_Base->pst_Visu->pst_ParticleBuffers;
}

void PAG_ReclaimWorldBuffers(WOR_tdst_World_* world) {
    if (world == nullptr || world->st_AllWorldObjects.p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* e = world->st_AllWorldObjects.p_Table; e < world->st_AllWorldObjects.p_NextElem; ++e) {
        // Removed entries leave holes in the table, which must not be read as objects.
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        if (PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer))) {
            PAG_FreeBuffers(buffers);
            buffers->l_NbUsed = 0;
            // The record stays attached to its object, and the next sync builds its slots again.
            buffers->l_SyncedRevision = -1;
        }
    }
}

// ---------------------------------------------------------------------------
// Runtime generators
// ---------------------------------------------------------------------------

void PAG_RecycleFinished(PAG_tdst_Buffers_* buffers) {
    // Starts at 1, so the object's own generator in slot 0 is never recycled here, even when it
    // has finished.
    for (int32_t s = 1; buffers->dst_Generators != nullptr && s < buffers->l_NbSlots; ++s) {
        PAG_tdst_Generator_* g = &buffers->dst_Generators[s];
        if (!Finished(buffers, *g)) continue;
        PAG_FreeGeneratorContent(g, true);
        std::memset(g, 0, sizeof(*g));
        --buffers->l_NbUsed;
    }
}

int PAG_i_AddGenerator(PAG_tdst_Struct_* resource, OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position,
                       MATH_tdst_Vector_* axisX, MATH_tdst_Vector_* axisY, MATH_tdst_Vector_* axisZ,
                       OBJ_tdst_GameObject_* owner, float value) {
    PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(object);
    // A record without slots (maximum 0) has nowhere to put a generator.
    if (resource == nullptr || buffers == nullptr || buffers->dst_Generators == nullptr) return -1;
    // Finished generators are cleared out first, so the array grows only when every slot is really
    // taken.
    if (buffers->l_NbUsed >= buffers->l_NbSlots) PAG_RecycleFinished(buffers);
    if (buffers->l_NbUsed >= buffers->l_NbSlots) {
        if (buffers->l_NbSlots >= PAG_C_MaxSlots) return -1;
        // Two more, but never past the 32 a record may have (from one slot,
        // steps of two would reach 33).
        const int32_t slots = buffers->l_NbSlots + 2 < PAG_C_MaxSlots ? buffers->l_NbSlots + 2 : PAG_C_MaxSlots;
        auto* grown = static_cast<PAG_tdst_Generator_*>(
            _MEM_p_Alloc(static_cast<uint32_t>(slots) * sizeof(PAG_tdst_Generator_), "PAG generators"));
        if (grown == nullptr) {
            LOG_Msg(0, 2, "PAG: no memory for more generator slots\n");
            return -1;
        }
        // The generators move byte for byte and their arrays and runs go with them, so the old
        // block is freed without freeing any content. Pointers to slots taken before this call
        // become invalid, while ids stay good.
        std::memcpy(grown, buffers->dst_Generators, static_cast<size_t>(buffers->l_NbSlots) * sizeof(*grown));
        std::memset(grown + buffers->l_NbSlots, 0, static_cast<size_t>(slots - buffers->l_NbSlots) * sizeof(*grown));
        for (int32_t s = buffers->l_NbSlots; s < slots; ++s) {
            grown[s].ul_Flags = buffers->ul_Flags;
            grown[s].ul_RuntimeFlags = buffers->ul_RuntimeFlags;
        }
        _MEM_Free(buffers->dst_Generators);
        buffers->dst_Generators = grown;
        buffers->l_NbSlots = slots;
    }
    // The object has something to emit again, so its idle mark is removed.
    PAG_SetIdle(object, false);
    PAG_tdst_Generator_* g = nullptr;
    for (int32_t s = 0; s < buffers->l_NbSlots && g == nullptr; ++s) {
        if (buffers->dst_Generators[s].l_Id == 0) g = &buffers->dst_Generators[s];
    }
    if (g == nullptr) return -1;
    ++buffers->l_NbUsed;
    std::memset(g, 0, sizeof(*g));
    // The slot takes the record's flags (a limited budget makes a burst).
    g->ul_Flags = buffers->ul_Flags;
    // Only the slot is claimed here. Its particle pointer stays null until
    // PAG_AllocateOneGenerator gives it a run.
    g->l_Id = PAG_l_NextGenId();
    g->l_Budget = buffers->l_ParticlesPerGenerator;
    g->l_Capacity = buffers->l_ParticlesPerGenerator;
    g->w_StripHead = PAG_C_StripNone;
    g->l_StripState = 2;
    // The slot holds this handle until ReleaseOwner gives it back.
    g->pst_Owner = owner != nullptr ? LOA_g_HandleManager.GetHandleForPtr(owner, 1) : nullptr;

    MATH_tdst_Vector_ origin = {0, 0, 0};
    if (position != nullptr) origin = *position;
    const MATH_tdst_Vector_ one = {1, 1, 1};
    // Axes count only if all three are given and X is not zero; a partial set is treated like
    // none.
    const bool noAxes = axisX == nullptr || (axisX->x == 0.0f && axisX->y == 0.0f && axisX->z == 0.0f) ||
                        axisY == nullptr || axisZ == nullptr;
    if (noAxes && owner != nullptr) {
        const MATH_tdst_Vector_ x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1};
        MATH_SetMatrixWithType(&g->st_Matrix, &x, &y, &z, &origin, &one, 6);
    } else if (noAxes) {
        // Takes the object's matrix as it is now, and a given position replaces only the
        // translation. With an owner, the branch above uses the plain unit axes instead.
        g->st_Matrix = *PAG_pst_ObjectMatrix(object);
        if (position != nullptr) g->st_Matrix.T = origin;
        g->st_Matrix.lType |= 2;
    } else {
        MATH_SetMatrixWithType(&g->st_Matrix, axisX, axisY, axisZ, &origin, &one, 6);
    }
    g->st_LocalMatrix = g->st_Matrix;
    g->f_Value = value;
    return g->l_Id;
}

// Free slots hold id 0, so a search for 0 is refused; it would otherwise return an unused slot.
PAG_tdst_Generator_* PAG_pst_FindGenerator(PAG_tdst_Buffers_* buffers, int32_t id) {
    if (buffers == nullptr || buffers->dst_Generators == nullptr || id == 0) return nullptr;
    for (int32_t s = 0; s < buffers->l_NbSlots; ++s) {
        if (buffers->dst_Generators[s].l_Id == id) return &buffers->dst_Generators[s];
    }
    return nullptr;
}

// An unknown id is ignored, so deleting the same generator twice does not lower the count twice.
void PAG_DelGenerator(PAG_tdst_Buffers_* buffers, int32_t id) {
    PAG_tdst_Generator_* g = PAG_pst_FindGenerator(buffers, id);
    if (g == nullptr) return;
    PAG_FreeGeneratorContent(g, true);
    std::memset(g, 0, sizeof(*g));
    --buffers->l_NbUsed;
}

// Sets or clears every bit of the mask in this one generator; the record's own flags, which later
// generators start from, do not change.
void PAG_SetGeneratorFlag(PAG_tdst_Buffers_* buffers, int32_t id, uint32_t mask, int set) {
    if (PAG_tdst_Generator_* g = PAG_pst_FindGenerator(buffers, id)) {
        g->ul_Flags = set ? (g->ul_Flags | mask) : (g->ul_Flags & ~mask);
    }
}

// Setting the stop bit here is not enough for the slot to be recycled: Finished also wants it on
// the record, unless the budget is spent.
void PAG_SetGeneratorRuntimeFlag(PAG_tdst_Buffers_* buffers, int32_t id, uint32_t mask, int set) {
    if (PAG_tdst_Generator_* g = PAG_pst_FindGenerator(buffers, id)) {
        g->ul_RuntimeFlags = set ? (g->ul_RuntimeFlags | mask) : (g->ul_RuntimeFlags & ~mask);
    }
}
