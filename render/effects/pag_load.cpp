// The particle resource: its bigfile record and version rules, the type
// table's entry, duplication, copying, release, reset, and the curves.
// Records are read on the loader thread; everything else on the main thread.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "render/effects/pag_local.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"
#include "render/model/mat.h"

// Builds particle resources from versioned records and looks after them until their last reference
// goes. Loading reads the fields strictly in record order, checks the result once at the end and
// only then files the object references. Copies own their curve tables, which release frees before
// the block itself. Reinit and reset raise a revision number and may bring the buffers of the
// object being initialised up to date. The installed hooks make PAG_Init reachable; it registers
// the type's functions and finds the shared particle pool.
PAG_tdst_Services_ PAG_g_Services;

namespace {

constexpr uint32_t kSoundEventNone = 0xFFFFFFFFu;
// Set on records older than version 16, in addition to the flags they store.
constexpr uint32_t kFlagsBefore16 = 0x80000000u;
// The fade floor for records that carry none of their own.
constexpr float kDefaultRateFloor = 0.5f;

// Everything starts at zero, so fields that an old record lacks read as 0. The sound event is the
// exception: emission takes any value but 0xFFFFFFFF as an event to send.
PAG_tdst_Struct_* NewResource() {
    auto* resource = static_cast<PAG_tdst_Struct_*>(_MEM_p_Alloc(sizeof(PAG_tdst_Struct_), "PAG resource"));
    if (resource == nullptr) return nullptr;
    std::memset(resource, 0, sizeof(*resource));
    resource->ul_SoundEvent = kSoundEventNone;
    GRO_Struct_Init(&resource->st_Id, static_cast<int32_t>(GRO_Cul_ParticleGenerator));
    return resource;
}

// Leaves every curve empty, not just freed, so the resource can be filled again or released
// afterwards.
void FreeCurves(PAG_tdst_Struct_* resource) {
    for (PAG_tdst_TimebaseProperty& curve : resource->ast_Curves) {
        _MEM_Free(curve.pf_Keys);
        curve.pf_Keys = nullptr;
        curve.uw_NbKeys = 0;
    }
}

// A curve of n pairs; false when the record ends before them or memory is
// short (the curve then stays empty).
bool ReadCurve(GEO_Reader& r, PAG_tdst_TimebaseProperty* curve) {
    const uint16_t n = r.U16();
    // The size is checked before allocating, so a wrong count cannot request memory for data that
    // is not there. Three pairs need 24 bytes. A count of zero is a valid, empty curve.
    if (n == 0 || !r.Has(static_cast<uint64_t>(n) * 8)) return r.ok;
    auto* keys = static_cast<float*>(_MEM_p_Alloc(static_cast<uint32_t>(n) * 8, "PAG curve"));
    if (keys == nullptr) return false;
    // Pairs are stored as time, then value, which is the layout Evalutate indexes.
    for (uint32_t k = 0; k < 2u * n; ++k) keys[k] = r.F32();
    curve->pf_Keys = keys;
    curve->uw_NbKeys = n;
    return true;
}

void Range(GEO_Reader& r, float* min, float* max) {
    *min = r.F32();
    *max = r.F32();
}

// The frame speed of records before version 47: one byte doubled, negative
// for forward speeds above 1; up to version 20 four times that, at most 127.
int8_t OldFrameSpeed(uint8_t stored, uint32_t version) {
    // The doubling matches the halving done at emission: a stored 3 becomes 6, then -6, and
    // emission works with -3. At version 20 or below the same byte gives -24.
    const auto doubled = static_cast<int8_t>(static_cast<uint8_t>(stored * 2));
    int32_t speed = doubled > 1 ? -doubled : doubled;
    if (version <= 20) {
        speed *= 4;
        if (speed > 127) speed = 127;
        // Wrapping a large negative speed would turn it around.
        if (speed < -128) speed = -128;
    }
    return static_cast<int8_t>(speed);
}

// Where an object key lands; the reference is filed only once the whole
// record has been read, so a refused record leaves nothing in the ring.
struct PendingKey {
    uint32_t key;
    // Points into the resource being built, so it is valid only until that block is freed.
    OBJ_tdst_GameObject_** field;
};

}  // namespace

// Returns the resource's header, or null for a refused record, in which case `cursor` has not
// moved. Each version test mirrors the record layout: reading a field too many or too few shifts
// everything after it.
GRO_tdst_Struct_* PAG_p_CreateFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_*, uint32_t passed) {
    const char* end = GEO_GetRecordEnd();
    if (end == nullptr) {
        LOG_Msg(0, 2, "PAG: record %x refused: no bound for its bytes\n", LOA_ul_GetCurrentKey());
        return nullptr;
    }
    PAG_tdst_Struct_* p = NewResource();
    if (p == nullptr) {
        LOG_Msg(0, 2, "PAG: record %x refused: no memory\n", LOA_ul_GetCurrentKey());
        return nullptr;
    }
    GEO_Reader r(*cursor, end, LOA_IsBinaryData());
    // Seven keys are the most one record can file: emitter, trail, death start, two death
    // spawners, model and attractor. Another key field needs this size checked again.
    PendingKey keys[8];
    int nbKeys = 0;
    const auto key = [&](OBJ_tdst_GameObject_** field) { keys[nbKeys++] = {r.U32(), field}; };
    bool memoryShort = false;

    int32_t max = r.S32();
    if (max < 0) max = 0;
    // Counts above 32 are rounded down to a multiple of 32 unless bit 0x10 is set: 45 becomes 32,
    // while 50 stays 50.
    if (max > 32 && (max & 0x10) == 0) max &= ~31;
    p->l_MaxParticles = max;
    // Below 21 the version is stored in the record itself; from 21 on the caller knows it. Tests
    // on `passed` further down therefore concern only records of the second sort.
    const uint32_t v = passed < 21 ? r.U32() : passed;
    p->ul_Flags = r.U32();
    if (v < 16) p->ul_Flags |= kFlagsBefore16;
    p->ul_Flags2 = v >= 20 ? r.U32() : 0;
    p->c_EmitterShape = static_cast<int8_t>(r.U8());
    p->c_SpeedKind = static_cast<int8_t>(r.U8());
    p->ul_RuntimeFlags = PAG_C_Runtime_Active;
    if (v >= 37) p->c_RenderKind = static_cast<int8_t>(r.U8());
    else p->c_RenderKind = (p->ul_Flags & PAG_C_Flag_ObjectRelative) ? PAG_C_RenderObjects : PAG_C_RenderSprites;
    // Before version 29 only the third offset was stored; the first two stay zero.
    if (v >= 29) {
        p->af_EmitterOffset[0] = r.F32();
        p->af_EmitterOffset[1] = r.F32();
    }
    p->af_EmitterOffset[2] = r.F32();
    if (v >= 30) {
        p->f_FloorSpin = r.F32();
        p->f_CeilingSpin = r.F32();
        p->f_SpinFriction = r.F32();
    }
    for (float& size : p->af_ShapeSize) size = r.F32();
    if (v >= 36) {
        Range(r, &p->f_EmissionMin, &p->f_EmissionMax);
        Range(r, &p->f_FrequencyMin, &p->f_FrequencyMax);
        Range(r, &p->f_PauseMin, &p->f_PauseMax);
    } else {
        // Older records hold a single frequency, used for both ends of the range. Their emission
        // and pause ranges stay zero.
        p->f_FrequencyMin = p->f_FrequencyMax = r.F32();
    }
    Range(r, &p->f_SpeedMin, &p->f_SpeedMax);
    if (v >= 26) p->f_InheritFactor = r.F32();
    if (v >= 27) p->f_WindFactor = r.F32();
    p->f_Spread1 = r.F32();
    p->f_Spread2 = r.F32();
    Range(r, &p->f_WidthMin, &p->f_WidthMax);
    Range(r, &p->f_HeightMin, &p->f_HeightMax);
    if (v >= 31) {
        p->f_StretchX = r.F32();
        p->f_StretchY = r.F32();
    }
    // Only the lower bound is here; the upper one comes much later in the record, with the
    // dampers.
    if (v >= 32) p->f_FlutterPeriodMin = r.F32();
    Range(r, &p->f_LifeMin, &p->f_LifeMax);
    Range(r, &p->f_DeathMin, &p->f_DeathMax);
    Range(r, &p->f_BirthMin, &p->f_BirthMax);
    p->st_Gravity.x = r.F32();
    p->st_Gravity.y = r.F32();
    p->st_Gravity.z = r.F32();
    p->f_Friction = r.F32();
    p->f_DeathGrowth = r.F32();
    // The file's order is birth start, life start, life end, death end.
    static constexpr int kColourSlot[4] = {2, 0, 1, 3};
    for (int slot : kColourSlot) p->aul_Colors[slot] = r.U32();
    // The second set is in the record only when the flag is set, in the same order, and lands in
    // slots 4 to 7.
    if (p->ul_Flags2 & PAG_C_Flag2_ColorsB) {
        for (int slot : kColourSlot) p->aul_Colors[4 + slot] = r.U32();
    }
    p->f_FloorHeight = r.F32();
    p->f_FloorBounce = r.F32();
    p->f_CeilingHeight = r.F32();
    p->f_CeilingBounce = r.F32();
    for (float& f : p->af_Rotation) f = r.F32();
    p->uc_FrameColumns = r.U8();
    p->uc_FrameRows = r.U8();
    const uint8_t speedByte = r.U8();
    if (v >= 47) {
        p->c_FrameSpeedMin = static_cast<int8_t>(speedByte);
        p->c_FrameSpeedMax = static_cast<int8_t>(r.U8());
    } else {
        // One stored byte gives both bounds, so such a resource has a fixed frame speed.
        p->c_FrameSpeedMin = p->c_FrameSpeedMax = OldFrameSpeed(speedByte, v);
    }
    if (v >= 42) p->uc_MirrorMode = r.U8();
    key(&p->pst_EmitterObject);
    if (v >= 49) {
        key(&p->pst_TrailSpawner);
        p->uw_TrailThreshold = r.U16();
    }
    key(&p->pst_DeathStartSpawner);
    p->uw_DeathStartCount = r.U16();
    key(&p->apst_DeathSpawner[0]);
    p->auw_DeathThreshold[0] = r.U16();
    if (v >= 16) {
        key(&p->apst_DeathSpawner[1]);
        p->auw_DeathThreshold[1] = r.U16();
    }
    // These bytes are present only for object particles, so the test on the kind is part of the
    // layout. Version 37 has just the model and its flags.
    if (v >= 37 && p->c_RenderKind == PAG_C_RenderObjects) {
        key(&p->st_Object.pst_Model);
        p->st_Object.uc_ModelFlags = r.U8();
        if (v >= 38) {
            p->st_Object.uc_AnimParam = r.U8();
            p->st_Object.af_ParamRate[0] = r.F32();
            p->st_Object.af_ParamRate[1] = r.F32();
        }
        if (v >= 40) Range(r, &p->st_Object.f_ScaleMin, &p->st_Object.f_ScaleMax);
    }
    if (v >= 37 && p->c_RenderKind == PAG_C_RenderStrips) {
        if (v >= 39) p->st_Strip.l_Mode = static_cast<int8_t>(r.U8());
        // The same value changed size: one signed byte in version 45, a full word from 46 on.
        if (v == 45) p->st_Strip.l_GrowingSegment = static_cast<int8_t>(r.U8());
        else if (v >= 46) p->st_Strip.l_GrowingSegment = r.S32();
        if (v >= 46) p->st_Strip.ul_Extra = r.U32();
        if (v >= 48) p->st_Strip.uc_GrowthMode = r.U8();
    }
    if (v >= 14 && v < 37) {
        // Read in every case, kept only for object particles.
        const uint32_t model = r.U32();
        if (p->c_RenderKind == PAG_C_RenderObjects) keys[nbKeys++] = {model, &p->st_Object.pst_Model};
        // Old records have no byte for the model flags, so bit 1 is derived from the cross-fade
        // flag.
        p->st_Object.uc_ModelFlags = (p->ul_Flags2 & PAG_C_Flag2_CrossFade) ? 1 : 0;
    }
    if (v >= 15) {
        for (float& f : p->af_Rotation2) f = r.F32();
        for (float& f : p->af_Rotation3) f = r.F32();
    }
    if (v >= 17) {
        p->uc_AxisA = r.U8();
        p->uc_AxisB = r.U8();
    }
    if (v >= 18) p->ul_SoundEvent = r.U32();
    p->l_NbGenerators = v >= 19 ? r.S32() : 1;
    if (v >= 47) p->uc_AnimRate = r.U8();
    if (v >= 22) {
        p->uc_AttractorKind = r.U8();
        if (v >= 28) key(&p->pst_AttractorObject);
        for (int k = 0; k < 5; ++k) p->af_AttractorParams[k] = r.F32();
        // Version 22 stored five parameters directly followed by the point; the sixth was placed
        // between them in 23.
        if (v >= 23) p->af_AttractorParams[5] = r.F32();
        p->st_AttractorPoint.x = r.F32();
        p->st_AttractorPoint.y = r.F32();
        p->st_AttractorPoint.z = r.F32();
    }
    if (v >= 24) {
        p->f_DamperVelocity = r.F32();
        p->f_DamperSpin = r.F32();
        p->f_FlutterPeriodMax = r.F32();
    }
    if (v >= 25) {
        p->f_PushLimitFront = r.F32();
        p->f_PushLimitSide = r.F32();
    }
    // The flag first tells whether a floor is stored. Records without one get the default and the
    // flag as well, so every loaded resource limits its rate by the fade.
    if (p->ul_Flags2 & PAG_C_Flag2_RateFollowsFade) {
        p->f_RateFloor = r.F32();
    } else {
        p->ul_Flags2 |= PAG_C_Flag2_RateFollowsFade;
        p->f_RateFloor = kDefaultRateFloor;
    }
    // Whatever count the record held, one generator is used. The field still had to be read above
    // to keep the position right.
    p->l_NbGenerators = 1;
    if (p->l_MaxParticles > PAG_C_MaxParticles) p->l_MaxParticles = PAG_C_MaxParticles;
    // The resource was marked active at the start of reading, so this flag has to take the bit
    // away again.
    if (p->ul_Flags2 & PAG_C_Flag2_StartInactive) p->ul_RuntimeFlags &= ~PAG_C_Runtime_Active;
    const bool curves = (p->ul_Flags2 & PAG_C_Flag2_CurveMode) != 0;
    if (passed > 32 && curves) {
        Range(r, &p->f_CurveLifeMin, &p->f_CurveLifeMax);
        // Stops at the first curve that runs out of data; those after it stay empty, and the whole
        // record is refused below.
        for (int c = 0; c < PAG_C_CurveFrame && r.ok; ++c) memoryShort |= !ReadCurve(r, &p->ast_Curves[c]);
    }
    // The frame curve came one version later than the others, so it is read apart from them, after
    // its variant count.
    if (passed > 33 && curves) {
        p->uc_CurveVariants = r.U8();
        memoryShort |= !ReadCurve(r, &p->ast_Curves[PAG_C_CurveFrame]);
    }
    if (passed >= 35) {
        for (float& f : p->af_EmissionAngles) f = r.F32();
    }
    if (passed >= 40) Range(r, &p->f_StartDelayMin, &p->f_StartDelayMax);
    if (passed >= 41) {
        p->l_ZGroupOrder = r.S32();
        p->l_ZGroupId = r.S32();
    }
    if (passed >= 44) {
        p->f_PivotX = r.F32();
        p->f_PivotY = r.F32();
    }

    if (!r.ok || memoryShort) {
        LOG_Msg(0, 2, "PAG: record %x refused: %s (version %u)\n", LOA_ul_GetCurrentKey(),
                memoryShort ? "no memory for its curves" : "it ends before its last field", v);
        // The curves go first because the block holds the only pointers to them. No reference has
        // been filed yet, so none can point into the freed block.
        FreeCurves(p);
        _MEM_Free(p);
        return nullptr;
    }
    for (int k = 0; k < nbKeys; ++k) {
        *keys[k].field = nullptr;
        // Key 0 means no object, and the field simply stays null.
        if (keys[k].key != 0) {
            (void)_LOA_MakeFileRef(keys[k].key, keys[k].field, OBJ_ul_GameObjectCallback, LOA_C_ReportMissing,
                                   nullptr);
        }
    }
    *cursor = r.cur;
    return &p->st_Id;
}

// Straight-line interpolation between keys. With keys (0, 0) and (2, 10), t = 0.5 gives 2.5 and t
// = 3 gives the last value, 10; looping turns 3 into 1 and gives 5. A curve without keys is 0
// everywhere.
float PAG_tdst_TimebaseProperty::Evalutate(float t, bool loop) const {
    if (pf_Keys == nullptr) return 0.0f;
    // A single key holds for all times; index 1 is its value.
    if (uw_NbKeys < 2) return pf_Keys[1];
    const int last = uw_NbKeys - 1;
    const auto time = [this](int k) { return pf_Keys[2 * k]; };
    const auto value = [this](int k) { return pf_Keys[2 * k + 1]; };
    // A last key at time zero would make fmod return NaN, so such a curve is not looped.
    if (loop && time(last) > 0.0f) t = std::fmod(t, time(last));
    int k = 1;
    while (k < last && !(t < time(k))) ++k;
    const float span = time(k) - time(k - 1);
    // Two keys at the same time form a step: the later value is taken, and the division is
    // avoided.
    if (span == 0.0f) return value(k);
    const float clamped = t < time(k) ? t : time(k);
    return value(k - 1) + (clamped - time(k - 1)) / span * (value(k) - value(k - 1));
}

// The copy has its own header from NewResource and starts with no references; the caller must
// count its first user. Null means no memory or no source.
PAG_tdst_Struct_* PAG_Duplicate(PAG_tdst_Struct_* resource, char*, unsigned long) {
    if (resource == nullptr) return nullptr;
    PAG_tdst_Struct_* copy = NewResource();
    if (copy == nullptr) return nullptr;
    PAG_CopyFrom(copy, resource);
    copy->st_Id.ul_NbReferences = 0;
    return copy;
}

// Copies the contents but not the identity: the target keeps its header, with its references, and
// its place in the z order. Copying a resource onto itself must stop here, since freeing the
// target's curves would destroy the source's.
void PAG_CopyFrom(PAG_tdst_Struct_* target, PAG_tdst_Struct_* source) {
    if (target == nullptr || source == nullptr || target == source) return;
    const GRO_tdst_Struct_ header = target->st_Id;
    const int32_t order = target->l_ZGroupOrder;
    const int32_t id = target->l_ZGroupId;
    // Must come before the memcpy, which overwrites the only pointers to the target's old tables.
    FreeCurves(target);
    std::memcpy(static_cast<void*>(target), source, sizeof(*target));
    target->st_Id = header;
    target->l_ZGroupOrder = order;
    target->l_ZGroupId = id;
    // Every table is duplicated, curve mode or not: sharing one would free
    // it twice when the second resource goes.
    for (PAG_tdst_TimebaseProperty& curve : target->ast_Curves) {
        if (curve.pf_Keys == nullptr || curve.uw_NbKeys == 0) {
            // Also drops a pointer taken from the source when its key count is zero, so that it is
            // not freed twice.
            curve = {};
            continue;
        }
        const uint32_t bytes = static_cast<uint32_t>(curve.uw_NbKeys) * 8;
        auto* keys = static_cast<float*>(_MEM_p_Alloc(bytes, "PAG curve"));
        if (keys != nullptr) std::memcpy(keys, curve.pf_Keys, bytes);
        else LOG_Msg(0, 2, "PAG: a copied curve is lost: no memory\n");
        curve.pf_Keys = keys;
        // A failed table leaves an empty curve, which evaluates to 0; the rest of the copy goes
        // on.
        if (keys == nullptr) curve.uw_NbKeys = 0;
    }
}

// Gives up one reference; with more than one left nothing else happens. A header of another type
// is ignored, which matters because the cast below relies on it.
void PAG_Free(GRO_tdst_Struct_* header) {
    if (header == nullptr || GRO_ul_Struct_GetType(header) != GRO_Cul_ParticleGenerator) return;
    if (header->ul_NbReferences > 1) {
        --header->ul_NbReferences;
        return;
    }
    auto* resource = reinterpret_cast<PAG_tdst_Struct_*>(header);
    // The tables are blocks of their own, so they must go while the resource can still be read.
    FreeCurves(resource);
    GRO_Struct_Free(header);
    // The count is set to one after the header's own clean-up, so the block goes to its release as
    // the last reference.
    header->ul_NbReferences = 1;
    GRO_ReleaseBlock(header);
}

namespace {

// Applies the resource to the buffers of the object now being initialised. Without such an object,
// a generator on it or buffers, there is nothing to do.
void SyncCurrentInitObject(PAG_tdst_Struct_* resource) {
    OBJ_tdst_GameObject_* object = OBJ_g_pCurrentInitObject;
    if (object == nullptr || PAG_pst_GetGameObjectParticleGenerator(object) == nullptr) return;
    if (PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(object)) PAG_SyncBufferWithGenerator(resource, buffers);
}

GRO_tdst_Struct_* DuplicateEntry(GRO_tdst_Struct_* resource, const char*, uint32_t flags) {
    PAG_tdst_Struct_* copy = PAG_Duplicate(reinterpret_cast<PAG_tdst_Struct_*>(resource), nullptr, flags);
    return copy != nullptr ? &copy->st_Id : nullptr;
}

// The textures are found through the material alone; the particle resource names none.
void TexturesUsed(GRO_tdst_Struct_*, char* used, GRO_tdst_Struct_* material) {
    if (material != nullptr) MAT_TestUsedForMat(material, used);
}

// Answers 1 even without live particles and reports no mesh, since particles have no geometry
// object to hand out.
int32_t HasSomethingToRender(GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) {
    if (mesh != nullptr) *mesh = nullptr;
    return 1;
}

}  // namespace

void PAG_Reinit(GRO_tdst_Struct_* header) {
    auto* resource = reinterpret_cast<PAG_tdst_Struct_*>(header);
    if (resource == nullptr) return;
    // The raised number lets holders of derived data see that the resource has changed.
    ++resource->l_Revision;
    SyncCurrentInitObject(resource);
}

// Mode -1 only raises the revision; any other mode also updates the object being initialised.
void PAG_Reset(PAG_tdst_Struct_* resource, int mode) {
    if (resource == nullptr) return;
    ++resource->l_Revision;
    if (mode != -1) SyncCurrentInitObject(resource);
}

// Must run once BIG_BinBuffer exists, because the pool is a part of that buffer at a fixed offset
// and not an allocation of its own. Without the buffer the pool stays null and the problem is
// logged.
void PAG_Init() {
    GRO_tdst_Interface_& entry = GRO_gast_Interface[GRO_Cul_ParticleGenerator];
    entry.CreateFromBuffer = &PAG_p_CreateFromBuffer;
    entry.Duplicate = &DuplicateEntry;
    entry.Release = &PAG_Free;
    entry.GetTexturesUsed = &TexturesUsed;
    entry.HasSomethingToRender = &HasSomethingToRender;
    entry.Render = &PAG_Render;
    entry.Reinit = &PAG_Reinit;
    std::memset(PAG_g_SectionMaps, 0, sizeof(PAG_g_SectionMaps));
    PAG_g_GlobalParticlePool =
        BIG_BinBuffer != nullptr ? reinterpret_cast<PAG_tdst_P_*>(BIG_BinBuffer + PAG_C_PoolOffset) : nullptr;
    if (PAG_g_GlobalParticlePool == nullptr) LOG_Msg(0, 2, "PAG_Init: no shared buffer: particles cannot live\n");
}

void PAG_Close() {}

// ---------------------------------------------------------------------------
// The script library's view of the resource
// ---------------------------------------------------------------------------

namespace {

// Zero is a valid offset, so the largest size_t marks a parameter without a field.
constexpr size_t kNoField = ~size_t{0};
#define PAG_FIELD(member) offsetof(PAG_tdst_Struct_, member)
// Parameter n's float, by offset.
constexpr size_t kParameterField[44] = {
    PAG_FIELD(af_EmitterOffset[0]), PAG_FIELD(af_EmitterOffset[1]), PAG_FIELD(af_EmitterOffset[2]),
    PAG_FIELD(af_ShapeSize[0]),     PAG_FIELD(af_ShapeSize[1]),     PAG_FIELD(af_ShapeSize[2]),
    PAG_FIELD(f_Spread1),           PAG_FIELD(f_Spread2),           PAG_FIELD(f_WidthMin),
    PAG_FIELD(f_WidthMax),          PAG_FIELD(f_HeightMin),         PAG_FIELD(f_HeightMax),
    PAG_FIELD(f_LifeMin),           PAG_FIELD(f_LifeMax),           PAG_FIELD(f_DeathMin),
    PAG_FIELD(f_DeathMax),          PAG_FIELD(f_BirthMin),          PAG_FIELD(f_BirthMax),
    PAG_FIELD(st_Gravity.x),        PAG_FIELD(st_Gravity.y),        PAG_FIELD(st_Gravity.z),
    PAG_FIELD(f_Friction),          PAG_FIELD(f_DeathGrowth),       PAG_FIELD(f_FloorHeight),
    PAG_FIELD(f_FloorBounce),       PAG_FIELD(f_CeilingHeight),     PAG_FIELD(f_CeilingBounce),
    PAG_FIELD(af_Rotation[0]),      PAG_FIELD(af_Rotation[1]),      PAG_FIELD(af_Rotation[2]),
    PAG_FIELD(af_Rotation[3]),      PAG_FIELD(f_EmissionMin),       PAG_FIELD(f_EmissionMax),
    PAG_FIELD(f_FrequencyMin),      PAG_FIELD(f_FrequencyMax),      PAG_FIELD(f_PauseMin),
    PAG_FIELD(f_PauseMax),          kNoField,                       PAG_FIELD(f_StretchX),
    PAG_FIELD(f_StretchY),          PAG_FIELD(f_InheritFactor),     PAG_FIELD(f_WindFactor),
    PAG_FIELD(f_SpeedMin),          PAG_FIELD(f_SpeedMax),
};
#undef PAG_FIELD

}  // namespace

// The number indexes the table directly: 18 gives gravity x, while 37 has no field and gives null.
// The pointer leads into the resource, so it dies with it, and writing through it does not raise
// the revision.
float* PAG_pf_ScriptParameter(PAG_tdst_Struct_* resource, int32_t parameter) {
    if (resource == nullptr || parameter < 0 || parameter >= 44 || kParameterField[parameter] == kNoField)
        return nullptr;
    // The offsets count bytes, hence the step through char*.
    return reinterpret_cast<float*>(reinterpret_cast<char*>(resource) + kParameterField[parameter]);
}

int8_t* PAG_pc_ScriptByte(PAG_tdst_Struct_* resource) {
    return resource != nullptr ? &resource->c_EmitterShape : nullptr;
}

// Words 0 to 3 are the first colour set and 4 to 7 the second, which emission blends in only with
// the ColorsB flag.
uint32_t* PAG_pul_ScriptColor(PAG_tdst_Struct_* resource, uint32_t word) {
    if (resource == nullptr || word >= 8) return nullptr;
    return &resource->aul_Colors[word];
}

// ---------------------------------------------------------------------------
// Hooks the layers below call
// ---------------------------------------------------------------------------

void PAG_InstallHooks() {
    GDI_g_Hooks.pfn_ParticleInit = &PAG_Init;
    GDI_g_Hooks.pfn_ParticleClose = &PAG_Close;
    GDI_g_Hooks.pfn_GetParticleSort = [](OBJ_tdst_GameObject_* object, int32_t* group, int32_t* order) {
        const PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
        // On false both outputs are left as they were, so the caller must not read them.
        if (resource == nullptr) return false;
        *group = resource->l_ZGroupId;
        *order = resource->l_ZGroupOrder;
        return true;
    };
    OBJ_g_Services.PAG_FreeBuffers = &PAG_FreeBuffers;
    OBJ_g_Services.PAG_AllocateBufferStruct = &PAG_AllocateBufferStruct;
    WOR_g_Services.WOR_ReclaimPagBuffers = &PAG_ReclaimWorldBuffers;
}

// Clears the same six entries that PAG_InstallHooks sets; a hook added there must be added here as
// well, or it would go on pointing at this module.
void PAG_UninstallHooks() {
    GDI_g_Hooks.pfn_ParticleInit = nullptr;
    GDI_g_Hooks.pfn_ParticleClose = nullptr;
    GDI_g_Hooks.pfn_GetParticleSort = nullptr;
    OBJ_g_Services.PAG_FreeBuffers = nullptr;
    OBJ_g_Services.PAG_AllocateBufferStruct = nullptr;
    WOR_g_Services.WOR_ReclaimPagBuffers = nullptr;
}
