// The character-effects record, the arrays' refresh, copies, destruction and
// the searches by id (mdf_cfx.h).
//
// Record (32-bit words in the loader's byte order; "name" is a 128-byte
// editor name that binary data leaves out; v is the version):
//   header   v (0..20), particles, alphas, beams (v>=2), sounds (v>=3),
//            after-effects (v>=5), groups, live capacity (v>=16, else 10)
//   particle id, canal, flags, offset[3], rotation[3], name, object key
//   alpha    id, material, level, flags, start, end, duration f32, name
//   beam     id, canal, flags, offset[3], rotation[3], name, template key,
//            [v<4: drive u8], fade-in, hold, fade-out, [v>=4: scale[3],
//            options], [v>=13: noise amplitude, noise frequency]
//   sound    id, flags, audio type, event, [v>=18 stop-with-group],
//            [v>=10 stop event], duration, name
//   after-effect flags, id, second, kind, vector[3], duration, name, values
//   group    id, [v>=12: slot count, slots, variant], alpha links,
//            particle links, [v>=2 beam], [v>=3 sound], [v>=5 after-effect]
//            link counts, flags, name; then every group's links
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/modifiers/mdf_cfx.h"
#include "engine/modifiers/mdf_cfx_local.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "foundation/float_convert.h"
#include "render/model/gro.h"
#include "render/model/mat.h"

namespace {

// Bytes an entry takes at least in binary data; counts the remaining bytes
// cannot hold refuse the record before anything is allocated.
constexpr uint32_t kMinParticle = 40, kMinAlpha = 28, kMinBeam = 48, kMinSound = 20, kMinAfter = 36,
                   kMinGroup = 12, kMinLink = 8;
// Above this the live-beam array would be larger than any character carries.
constexpr int32_t kMaxLiveCapacity = 1024;
// Passed with each name skip, so that the reader passes over the 128 bytes only in data that has
// them. This is why the minimum sizes above leave names out.
constexpr LOA_eBinFlags_ kName = static_cast<LOA_eBinFlags_>(LOA_eBinFlags_Field | LOA_eBinFlags_NotInBinary);

// Copies the entries byte for byte into a new array, so pointers and handles inside them still
// belong to the source and the caller must replace them. The result is null for a null source, a
// count of 0 or less, or a failed allocation; the caller's count is not touched.
template <typename T>
T* Copy(const T* from, int32_t count) {
    if (from == nullptr || count <= 0) return nullptr;
    const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(T);
    auto* array = static_cast<T*>(_MEM_p_Alloc(bytes, "CFX"));
    if (array != nullptr) std::memcpy(static_cast<void*>(array), from, bytes);
    return array;
}

// Keys 0 and 0xFFFFFFFF both stand for "no object" and give null without asking the manager. A
// handle obtained here is given back through Release.
LOA_tdst_Handle_* HandleForKey(uint32_t key) {
    if (key == 0 || key == 0xFFFFFFFFu) return nullptr;
    return LOA_g_HandleManager.GetHandleForKey(key, 1);
}

// Goes back through the key to ask the manager for a handle of the copy's own. Sharing the
// source's pointer would have both owners release one request.
LOA_tdst_Handle_* HandleAgain(LOA_tdst_Handle_* handle) {
    if (handle == nullptr) return nullptr;
    return LOA_g_HandleManager.GetHandleForKey(LOA_g_HandleManager.GetKeyFromHandle(handle), 1);
}

// Turns a handle into the object pointer it leads to at this moment. A null handle gives null, so
// callers can pass on the result of HandleForKey unchecked.
OBJ_tdst_GameObject_* Resolve(LOA_tdst_Handle_* handle) {
    if (handle == nullptr) return nullptr;
    OBJ_tdst_GameObject_* object = nullptr;
    return LOA_g_HandleManager.GetGameObjectPtrFromHandle(handle, &object);
}

// Takes the handle by reference and nulls it, so a second call on the same field does nothing.
void Release(LOA_tdst_Handle_*& handle) {
    if (handle != nullptr) LOA_g_HandleManager.ReleaseHandle(handle);
    handle = nullptr;
}

// The factory for effect modifiers: data is an optional modifier to copy. The type is checked
// before the cast, so a modifier of another kind gives an empty effect instead of a misread one.
// The result is null when memory runs out.
MDF_Modifier* CreateFX(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    return new (std::nothrow) MDF_CharacterFX(
        owner, from != nullptr && from->i_Type == MDF_C_Modifier_CharacterFX ? static_cast<MDF_CharacterFX*>(from)
                                                                           : nullptr);
}

// Same pattern as CreateFX, with the reference type checked before the cast.
MDF_Modifier* CreateRef(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    return new (std::nothrow) MDF_CharacterFxRef(
        owner, from != nullptr && from->i_Type == MDF_C_Modifier_CharacterFxRef ? static_cast<MDF_CharacterFxRef*>(from)
                                                                              : nullptr);
}

// Copies in two levels. The first byte copy leaves each new group pointing at the source's link
// and slot arrays; the loop then replaces every one of those pointers with an array of the copy's
// own. A pointer left out here would be shared, and both effects would end up freeing it. A new
// array member in the group therefore needs a line in the loop.
void CopyGroups(MDF_CharacterFX* to, const MDF_CharacterFX* from) {
    to->l_NbGroups = from->l_NbGroups;
    to->pst_Groups = Copy(from->pst_Groups, from->l_NbGroups);
    if (to->pst_Groups == nullptr) {
        // With no group array the count must drop to 0 as well, or the Refresh at the end of the
        // copy constructor would allocate zeroed groups in place of the missing ones.
        to->l_NbGroups = 0;
        return;
    }
    for (int32_t g = 0; g < to->l_NbGroups; ++g) {
        tdstCharacterFX_GroupManager_& group = to->pst_Groups[g];
        const tdstCharacterFX_GroupManager_& source = from->pst_Groups[g];
        group.pst_Particles = Copy(source.pst_Particles, source.w_NbParticles);
        group.pst_Alphas = Copy(source.pst_Alphas, source.w_NbAlphas);
        group.pst_Beams = Copy(source.pst_Beams, source.w_NbBeams);
        group.pst_Sounds = Copy(source.pst_Sounds, source.w_NbSounds);
        group.pst_AfterEffects = Copy(source.pst_AfterEffects, source.w_NbAfterEffects);
        group.pul_Slots = Copy(source.pul_Slots, source.w_NbSlots);
        // The byte copy carried over the source's target; the new group starts with none.
        group.pst_Target = nullptr;
    }
}

// Reads a fixed head of eight words, then a run of values whose length depends on kind and
// version. Kind 1 has 6 values, 7 from version 6 and 8 from version 8. Kinds 2 and 4 have 11 from
// version 7 and 12 from version 11. Kind 3 has 8 from version 14 and 14 from version 17. Other
// combinations have none. Returns false once the reader has failed, which ends the caller's loop.
bool ReadAfterEffect(OBJ_cl_Reader& r, uint32_t v, tdstCharacterFX_AfterEffectManager_& e) {
    e.ul_Flags = r.U32();
    e.ul_Id = r.U32();
    e.ul_Second = r.U32();
    e.ul_Kind = r.U32();
    r.Vector(&e.st_Vector);
    e.f_Duration = r.F32();
    r.Skip(MDF_C_CFXNameBytes, kName);
    uint32_t n = 0;
    // The word is read even when aul_Values is full: surplus values are dropped, but the reader
    // still moves on, so the next entry starts at the right place.
    auto word = [&] {
        const uint32_t w = r.U32();
        if (n < std::size(e.aul_Values)) e.aul_Values[n++] = w;
    };
    if (e.ul_Kind == 1) {
        for (int i = 0; i < 6; ++i) word();
        if (v >= 6) word();
        if (v >= 8) word();
    } else if ((e.ul_Kind == 2 || e.ul_Kind == 4) && v >= 7) {
        for (int i = 0; i < 11; ++i) word();
        if (v >= 11) word();
    } else if (e.ul_Kind == 3 && v >= 14) {
        for (int i = 0; i < 4; ++i) word();
        // Version 14 alone stores the colour as three floats; later versions store one word. Both
        // forms fill a single value, so the values after it keep their index. The colour (1, 0, 1)
        // packs to 0xFF000000 + 0xFF + 0xFF0000 = 0xFFFF00FF, with x in the lowest byte.
        if (v == 14) {
            MATH_tdst_Vector_ c{};
            r.Vector(&c);
            // Each component is one byte of the colour: one outside 0 to 1
            // (or not a number) stays in its own byte.
            const auto byte = [](float f) { return uint32_t{Vorn::SaturatingCast<uint8_t>(f * 255.0f)}; };
            const uint32_t packed = 0xFF000000u + byte(c.x) + byte(c.y) * 0x100u + byte(c.z) * 0x10000u;
            if (n < std::size(e.aul_Values)) e.aul_Values[n++] = packed;
        } else {
            word();
        }
        for (int i = 0; i < 3; ++i) word();
        if (v >= 17)
            for (int i = 0; i < 6; ++i) word();
    }
    // Triggered and Running describe a moment of play, not the data, so a loaded entry starts with
    // both clear.
    e.ul_Flags &= ~(MDF_C_CFXEntry_Triggered | MDF_C_CFXEntry_Running);
    return !r.Failed();
}

}  // namespace

MDF_tdst_CFXAudio_ MDF_g_CFXAudio{};

// Builds an empty effect, or a copy that owns its arrays and handles. The arrays are copied before
// Refresh runs, because Refresh allocates zeroed arrays wherever the pointer is still null. Live
// beams are not taken over: only their capacity is copied, and Refresh allocates that array empty.
MDF_CharacterFX::MDF_CharacterFX(OBJ_tdst_GameObject_* owner, const MDF_CharacterFX* source) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_CharacterFX;
    ul_Flags = MDF_C_Modifier_ApplyGao;
    if (source == nullptr) return;
    l_NbParticles = source->l_NbParticles;
    l_NbAlphas = source->l_NbAlphas;
    l_NbBeams = source->l_NbBeams;
    l_NbSounds = source->l_NbSounds;
    l_NbAfterEffects = source->l_NbAfterEffects;
    l_LiveCapacity = source->l_LiveCapacity;
    pst_Particles = Copy(source->pst_Particles, l_NbParticles);
    pst_Alphas = Copy(source->pst_Alphas, l_NbAlphas);
    pst_Beams = Copy(source->pst_Beams, l_NbBeams);
    pst_Sounds = Copy(source->pst_Sounds, l_NbSounds);
    pst_AfterEffects = Copy(source->pst_AfterEffects, l_NbAfterEffects);
    // The byte copy brought the source's handle, generator key and run state. Each is replaced, so
    // that the copy neither releases the source's handle nor refers to its generator.
    for (int32_t i = 0; pst_Particles != nullptr && i < l_NbParticles; ++i) {
        pst_Particles[i].pst_Handle = HandleAgain(pst_Particles[i].pst_Handle);
        pst_Particles[i].l_GeneratorKey = -1;
        pst_Particles[i].ul_Flags &= ~(MDF_C_CFXEntry_Triggered | MDF_C_CFXEntry_Running);
    }
    // Beams need handles of their own for the same reason; the destructor releases one per beam.
    for (int32_t i = 0; pst_Beams != nullptr && i < l_NbBeams; ++i)
        pst_Beams[i].pst_Handle = HandleAgain(pst_Beams[i].pst_Handle);
    // The playing sound belongs to the source, so the copy must not keep a pointer to it.
    for (int32_t i = 0; pst_Sounds != nullptr && i < l_NbSounds; ++i) pst_Sounds[i].p_Playing = nullptr;
    CopyGroups(this, source);
    GAO_ModifierCharacterFX_Refresh(this);
}

// Tears down in two stages. Whatever still needs the entries runs first: beam handles, live beams,
// Reinit, particle handles. Then the counts are set to 0 and Refresh, which frees the array of any
// count that is 0, does the freeing.
MDF_CharacterFX::~MDF_CharacterFX() {
    for (int32_t i = 0; pst_Beams != nullptr && i < l_NbBeams; ++i) Release(pst_Beams[i].pst_Handle);
    // Counts down, so that the indexes still to come stay valid even if destroying an instance
    // takes it out of the array.
    for (int32_t i = l_NbLive - 1; i >= 0; --i) MDF_CharacterFX_DestroyBeamInstance(pst_GO, this, i);
    Reinit();
    for (int32_t i = 0; pst_Particles != nullptr && i < l_NbParticles; ++i) Release(pst_Particles[i].pst_Handle);
    UnregisterAllBeamInstances(pst_GO, this);
    l_NbParticles = l_NbAlphas = l_NbBeams = l_NbSounds = l_NbAfterEffects = l_LiveCapacity = l_NbLive = 0;
    // Each group has arrays of its own, which must be dealt with while pst_Groups still exists.
    // That is why l_NbGroups is set to 0 only after this loop and not with the other counts.
    for (int32_t g = 0; pst_Groups != nullptr && g < l_NbGroups; ++g) {
        tdstCharacterFX_GroupManager_& group = pst_Groups[g];
        group.w_NbParticles = group.w_NbAlphas = group.w_NbBeams = group.w_NbSounds = group.w_NbAfterEffects =
            group.w_NbSlots = 0;
        GAO_ModifierCharacterFX_UpdateOneGroup(this, &group);
    }
    l_NbGroups = 0;
    GAO_ModifierCharacterFX_Refresh(this);
}

// Brings each array into line with its count: a count of 0 or less frees it, and a positive count
// allocates it zeroed if there is none. An array that exists is kept with its contents, so
// repeated calls are harmless, but going from one positive count to another does not change its
// size. The groups' own arrays and the id range follow, since both depend on pst_Groups.
void GAO_ModifierCharacterFX_Refresh(MDF_CharacterFX* m) {
    // Noted before the resize, because only a newly zeroed array needs its generator keys set to
    // -1. Entries that were already there may hold a key in use, which must survive a refresh.
    const bool newParticles = m->pst_Particles == nullptr;
    MDF_CFX_Resize(m->pst_Particles, m->l_NbParticles);
    if (newParticles && m->pst_Particles != nullptr)
        for (int32_t i = 0; i < m->l_NbParticles; ++i) m->pst_Particles[i].l_GeneratorKey = -1;
    MDF_CFX_Resize(m->pst_Alphas, m->l_NbAlphas);
    MDF_CFX_Resize(m->pst_Beams, m->l_NbBeams);
    MDF_CFX_Resize(m->pst_Live, m->l_LiveCapacity);
    MDF_CFX_Resize(m->pst_Sounds, m->l_NbSounds);
    MDF_CFX_Resize(m->pst_AfterEffects, m->l_NbAfterEffects);
    MDF_CFX_Resize(m->pst_Groups, m->l_NbGroups);
    for (int32_t g = 0; m->pst_Groups != nullptr && g < m->l_NbGroups; ++g)
        GAO_ModifierCharacterFX_UpdateOneGroup(m, &m->pst_Groups[g]);
    GAO_ModifierCharacterFX_UpdateIDRanges(m);
}

// Stores the smallest and largest group id. The first group sets both, so ids 7, 3, 9 give 3 and 9
// instead of a minimum stuck at the initial 0. Without groups both are 0, which is also what a
// single group with id 0 gives, so the range alone does not prove that a group exists.
void GAO_ModifierCharacterFX_UpdateIDRanges(MDF_CharacterFX* m) {
    m->l_GroupMin = m->l_GroupMax = 0;
    for (int32_t g = 0; m->pst_Groups != nullptr && g < m->l_NbGroups; ++g) {
        const uint32_t id = m->pst_Groups[g].ul_Id;
        if (g == 0 || id < m->l_GroupMin) m->l_GroupMin = id;
        if (g == 0 || id > m->l_GroupMax) m->l_GroupMax = id;
    }
}

// A linear search in which the first match wins, so a later entry with a duplicate id is never
// returned. A null array counts as empty. The result points into the array and is valid only until
// that array is freed.
template <typename T>
static T* FindById(T* array, int32_t count, uint32_t id) {
    for (int32_t i = 0; array != nullptr && i < count; ++i)
        if (array[i].ul_Id == id) return &array[i];
    return nullptr;
}

// Like the four searches below, accepts a null modifier and returns null for it, the same answer
// as for an unknown id.
tdstCharacterFX_ParticleManager_* GAO_ModifierCharacterFX_FindParticle(MDF_CharacterFX* m, uint32_t id) {
    return m != nullptr ? FindById(m->pst_Particles, m->l_NbParticles, id) : nullptr;
}
tdstCharacterFX_AlphaManager_* GAO_ModifierCharacterFX_FindAlpha(MDF_CharacterFX* m, uint32_t id) {
    return m != nullptr ? FindById(m->pst_Alphas, m->l_NbAlphas, id) : nullptr;
}
tdstCharacterFX_BeamManager_* GAO_ModifierCharacterFX_FindBeam(MDF_CharacterFX* m, uint32_t id) {
    return m != nullptr ? FindById(m->pst_Beams, m->l_NbBeams, id) : nullptr;
}
tdstCharacterFX_SoundManager_* GAO_ModifierCharacterFX_FindSound(MDF_CharacterFX* m, uint32_t id) {
    return m != nullptr ? FindById(m->pst_Sounds, m->l_NbSounds, id) : nullptr;
}
tdstCharacterFX_AfterEffectManager_* GAO_ModifierCharacterFX_FindAfterEffect(MDF_CharacterFX* m, uint32_t id) {
    return m != nullptr ? FindById(m->pst_AfterEffects, m->l_NbAfterEffects, id) : nullptr;
}

// Returns the number of bytes read, or available + 1 to refuse the record. The order is fixed by
// the data: counts, entries, all group headers, then all links. Each array is allocated only after
// its count has been held against the remaining bytes. A refusal part way leaves the arrays
// allocated so far on the object, where the destructor frees them.
uint32_t MDF_CharacterFX::Load(char* cursor, uint32_t available) {
    const uint32_t refused = available + 1;
    // Only an empty effect can be loaded. Refresh keeps existing arrays, so a second record with
    // larger counts would be read into arrays sized for the first.
    if (pst_Particles != nullptr || pst_Groups != nullptr || pst_Beams != nullptr) return refused;
    OBJ_cl_Reader r(cursor, available);
    const uint32_t v = r.U32();
    if (r.Failed()) return refused;
    if (v > MDF_C_CFXRecordVersion) {
        LOG_Msg(0, 2, "MDF_CharacterFX: record version %u is unknown; the object is refused", v);
        return refused;
    }
    const int32_t particles = static_cast<int32_t>(r.U32());
    const int32_t alphas = static_cast<int32_t>(r.U32());
    // Counts that an older version does not store are 0, apart from the live capacity, which has a
    // fixed value before version 16.
    const int32_t beams = v >= 2 ? static_cast<int32_t>(r.U32()) : 0;
    const int32_t sounds = v >= 3 ? static_cast<int32_t>(r.U32()) : 0;
    const int32_t afters = v >= 5 ? static_cast<int32_t>(r.U32()) : 0;
    const int32_t groups = static_cast<int32_t>(r.U32());
    const int32_t live = v >= 16 ? static_cast<int32_t>(r.U32()) : MDF_C_CFXOldLiveBeams;
    if (r.Failed()) return refused;
    // Multiplies in 64 bits, since a 32-bit product could wrap: 0x10000000 beams of 48 bytes would
    // come out as 0 and pass. Counts of 0 or less fit here and are raised to 0 below.
    auto fits = [&](int32_t count, uint32_t each) {
        return count <= 0 || static_cast<uint64_t>(count) * each <= r.Remaining();
    };
    // Each count is held against all the remaining bytes on its own, not against what the other
    // arrays leave. This bounds each allocation; a record whose arrays are too long together is
    // caught by the reader's failure checks further on.
    if (!fits(particles, kMinParticle) || !fits(alphas, kMinAlpha) || !fits(beams, kMinBeam) ||
        !fits(sounds, kMinSound) || !fits(afters, kMinAfter) || !fits(groups, kMinGroup) || live > kMaxLiveCapacity) {
        LOG_Msg(0, 2, "MDF_CharacterFX: entry counts do not fit the record; the object is refused");
        return refused;
    }
    l_NbParticles = std::max(particles, 0);
    l_NbAlphas = std::max(alphas, 0);
    l_NbBeams = std::max(beams, 0);
    l_NbSounds = std::max(sounds, 0);
    l_NbAfterEffects = std::max(afters, 0);
    // Kept at 0 for now, so that this Refresh allocates no groups. They are created after the
    // entries, when their count can be checked against fewer remaining bytes.
    l_NbGroups = 0;
    l_LiveCapacity = std::max(live, 0);
    l_NbLive = 0;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    GAO_ModifierCharacterFX_Refresh(this);

    // Handles are taken only once the whole record has been read, so that a
    // refused record holds none.
    std::vector<uint32_t> particleKeys(static_cast<size_t>(l_NbParticles)), beamKeys(static_cast<size_t>(l_NbBeams));
    for (int32_t i = 0; i < l_NbParticles && pst_Particles != nullptr; ++i) {
        tdstCharacterFX_ParticleManager_& e = pst_Particles[i];
        e.ul_Id = r.U32();
        e.l_Canal = static_cast<int32_t>(r.U32());
        e.ul_Flags = r.U32() & ~(MDF_C_CFXEntry_Triggered | MDF_C_CFXEntry_Running);
        r.Vector(&e.st_Offset);
        r.Vector(&e.st_Rotation);
        r.Skip(MDF_C_CFXNameBytes, kName);
        particleKeys[static_cast<size_t>(i)] = r.U32();
        e.l_GeneratorKey = -1;
    }
    // Used below to note the present state of the material levels; stays null for an object
    // without a visual.
    GRO_tdst_Visu_* visual = pst_GO != nullptr && (pst_GO->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0
                                 ? OBJ_GetVisu(pst_GO)
                                 : nullptr;
    for (int32_t i = 0; i < l_NbAlphas && pst_Alphas != nullptr; ++i) {
        tdstCharacterFX_AlphaManager_& e = pst_Alphas[i];
        e.ul_Id = r.U32();
        e.ul_Material = r.U32();
        e.ul_Level = r.U32();
        e.ul_Flags = r.U32() & ~(MDF_C_CFXEntry_Triggered | MDF_C_CFXAlpha_Running | MDF_C_CFXAlpha_Captured);
        // Records up to version 18 are forced to ColourAlpha with FiveBitAlpha off. Only from
        // version 19 are the two bits taken as stored.
        if (v <= 18) e.ul_Flags = (e.ul_Flags | MDF_C_CFXAlpha_ColourAlpha) & ~MDF_C_CFXAlpha_FiveBitAlpha;
        e.l_Start = static_cast<int32_t>(r.U32());
        e.l_End = static_cast<int32_t>(r.U32());
        e.f_Duration = r.F32();
        r.Skip(MDF_C_CFXNameBytes, kName);
        // Keeps the level's Off bit as it is at load time. Without a visual, a material or the
        // level asked for, ul_Captured stays 0 from the zeroed array.
        MAT_tdst_MTLevel_* level = nullptr;
        if (visual != nullptr && visual->pst_Material != nullptr &&
            MAT_GetMtxLvlPtr(visual->pst_Material, &level, e.ul_Material, e.ul_Level) != nullptr && level != nullptr)
            e.ul_Captured = level->ul_LayerFlags & MAT_Cul_LF_Off;
    }
    for (int32_t i = 0; i < l_NbBeams && pst_Beams != nullptr; ++i) {
        tdstCharacterFX_BeamManager_& e = pst_Beams[i];
        e.ul_Id = r.U32();
        e.l_Canal = static_cast<int32_t>(r.U32());
        e.ul_Flags = r.U32() & ~0x6u;
        r.Vector(&e.st_Offset);
        r.Vector(&e.st_Rotation);
        r.Skip(MDF_C_CFXNameBytes, kName);
        beamKeys[static_cast<size_t>(i)] = r.U32();
        // This byte exists only before version 4 and sits between the key and the fade times, so
        // it must be read here although it is used further down. Its lowest bit becomes the Drive
        // option.
        const uint8_t drive = v < 4 ? r.U8() : 0;
        e.f_FadeIn = r.F32();
        e.f_Hold = r.F32();
        e.f_FadeOut = r.F32();
        if (v >= 4) {
            r.Vector(&e.st_Scale);
            e.ul_Options = r.U32();
        } else {
            e.st_Scale = {1.0f, 1.0f, 1.0f};
            e.ul_Options = (drive & 1) != 0 ? MDF_C_CFXBeam_Drive : 0;
        }
        // Older records leave both noise values at 0, as the zeroed array has them.
        if (v >= 13) {
            e.f_NoiseAmplitude = r.F32();
            e.f_NoiseFrequency = r.F32();
        }
    }
    for (int32_t i = 0; i < l_NbSounds && pst_Sounds != nullptr; ++i) {
        tdstCharacterFX_SoundManager_& e = pst_Sounds[i];
        e.ul_Id = r.U32();
        e.ul_Flags = r.U32() & ~(MDF_C_CFXEntry_Triggered | MDF_C_CFXEntry_Running);
        e.ul_AudioType = r.U32();
        e.ul_EventKey = r.U32();
        // The word added in version 18 comes before the one added in version 10, so the two reads
        // cannot be put in version order.
        e.l_StopWithGroup = v >= 18 ? static_cast<int32_t>(r.U32()) : 0;
        e.ul_StopEventKey = v >= 10 ? r.U32() : 0;
        e.f_Duration = r.F32();
        r.Skip(MDF_C_CFXNameBytes, kName);
    }
    for (int32_t i = 0; i < l_NbAfterEffects && pst_AfterEffects != nullptr; ++i)
        if (!ReadAfterEffect(r, v, pst_AfterEffects[i])) break;
    if (r.Failed()) return refused;

    // Repeats the earlier check, now that the entries have used up their part of the record.
    if (!fits(groups, kMinGroup)) return refused;
    l_NbGroups = std::max(groups, 0);
    // Only the group array is allocated here. The link arrays have to wait until each header has
    // given its counts.
    MDF_CFX_Resize(pst_Groups, l_NbGroups);
    for (int32_t g = 0; g < l_NbGroups && pst_Groups != nullptr; ++g) {
        tdstCharacterFX_GroupManager_& group = pst_Groups[g];
        group.ul_Id = r.U32();
        const uint32_t slots = v >= 12 ? r.U32() : 0;
        group.w_NbSlots = static_cast<int16_t>(slots);
        // The 32-bit value is tested here because w_NbSlots holds only 16 bits. NeedCount asks for
        // 4 bytes per slot before anything is allocated.
        if (slots > 0xFFFF || !r.NeedCount(slots, 4)) return refused;
        if (group.w_NbSlots > 0) {
            MDF_CFX_Resize(group.pul_Slots, group.w_NbSlots);
            if (group.pul_Slots == nullptr) return refused;
        }
        // Runs over the full count from the record, not over w_NbSlots. A count of 40000 becomes
        // -25536 in 16 bits and gets no array, yet all 40000 words are still read, so that
        // ul_Variant comes from the right place.
        for (uint32_t s = 0; s < slots; ++s) {
            const uint32_t value = r.U32();
            if (group.pul_Slots != nullptr && static_cast<int16_t>(s) < group.w_NbSlots && s < 0x8000)
                group.pul_Slots[s] = value;
        }
        group.ul_Variant = v >= 12 ? r.U32() : 0;
        // The counts are stored with alphas before particles, while the links further down come
        // with particles first.
        group.w_NbAlphas = static_cast<int16_t>(r.U32());
        group.w_NbParticles = static_cast<int16_t>(r.U32());
        group.w_NbBeams = v >= 2 ? static_cast<int16_t>(r.U32()) : 0;
        group.w_NbSounds = v >= 3 ? static_cast<int16_t>(r.U32()) : 0;
        group.w_NbAfterEffects = v >= 5 ? static_cast<int16_t>(r.U32()) : 0;
        group.ul_Flags = r.U32() & ~(MDF_C_CFXGroup_Triggered | MDF_C_CFXGroup_Updating);
        // Neither value is in the record, and the zeroed array would leave both at 0.
        group.f_Duration = -1.0f;
        group.f_TimeScale = 1.0f;
        r.Skip(MDF_C_CFXNameBytes, kName);
        if (r.Failed()) return refused;
        // Checks the links of this group before the Refresh below, which follows the counts. Three
        // particle and two alpha links need at least 5 * 8 = 40 remaining bytes. A negative count
        // adds nothing, so it cannot hide a large one.
        const int32_t links = std::max<int32_t>(group.w_NbParticles, 0) + std::max<int32_t>(group.w_NbAlphas, 0) +
                              std::max<int32_t>(group.w_NbBeams, 0) + std::max<int32_t>(group.w_NbSounds, 0) +
                              std::max<int32_t>(group.w_NbAfterEffects, 0);
        if (!fits(links, kMinLink)) return refused;
    }
    // Now that all link counts are known, this passes every group through UpdateOneGroup. The
    // loops below need the link arrays and skip any that is null.
    if (l_NbGroups != 0) GAO_ModifierCharacterFX_Refresh(this);
    for (int32_t g = 0; g < l_NbGroups && pst_Groups != nullptr; ++g) {
        tdstCharacterFX_GroupManager_& group = pst_Groups[g];
        // A particle link grows with the version: 8 bytes in version 0, 12 from version 1 and 16
        // from version 20. The last word is reduced to 0 or 1.
        for (int16_t i = 0; group.pst_Particles != nullptr && i < group.w_NbParticles; ++i) {
            tdstCharacterFX_ParticleLink_& l = group.pst_Particles[i];
            l.ul_Id = r.U32();
            l.f_Delay = r.F32();
            if (v >= 1) l.f_Duration = r.F32();
            if (v >= 20) l.l_RemoveAtStop = r.U32() != 0 ? 1 : 0;
        }
        for (int16_t i = 0; group.pst_Alphas != nullptr && i < group.w_NbAlphas; ++i) {
            group.pst_Alphas[i].ul_Id = r.U32();
            group.pst_Alphas[i].f_Delay = r.F32();
        }
        // Shared by the three link kinds with the same layout. Each call below passes true for
        // withValue, since version 2 or later also satisfies v >= 1, so these links take 12 bytes
        // each.
        auto fx = [&](tdstCharacterFX_FxLink_* links, int16_t count, bool withValue) {
            for (int16_t i = 0; links != nullptr && i < count; ++i) {
                links[i].ul_Id = r.U32();
                links[i].f_Delay = r.F32();
                if (withValue) links[i].f_Value = r.F32();
            }
        };
        if (v >= 2) fx(group.pst_Beams, group.w_NbBeams, v >= 1);
        if (v >= 3) fx(group.pst_Sounds, group.w_NbSounds, v >= 1);
        if (v >= 5) fx(group.pst_AfterEffects, group.w_NbAfterEffects, true);
    }
    if (r.Failed()) return refused;
    for (int32_t i = 0; pst_Particles != nullptr && i < l_NbParticles; ++i) {
        pst_Particles[i].pst_Handle = HandleForKey(particleKeys[static_cast<size_t>(i)]);
        // A particle without a key has a null handle and therefore a null object.
        pst_Particles[i].pst_Object = Resolve(pst_Particles[i].pst_Handle);
    }
    for (int32_t i = 0; pst_Beams != nullptr && i < l_NbBeams; ++i) {
        pst_Beams[i].pst_Handle = HandleForKey(beamKeys[static_cast<size_t>(i)]);
        pst_Beams[i].pst_Template = Resolve(pst_Beams[i].pst_Handle);
    }
    GAO_ModifierCharacterFX_Refresh(this);
    return r.Offset();
}

// ---------------------------------------------------------------------------

MDF_CharacterFxRef::MDF_CharacterFxRef(OBJ_tdst_GameObject_* owner, const MDF_CharacterFxRef* source)
    : MDF_Modifier(owner) {
    // A copy takes over only the link to the source object. The private effect in pst_CharacterFX
    // stays with the other reference; this one makes its own when UpdateFromSourcePointer first
    // succeeds.
    i_Type = MDF_C_Modifier_CharacterFxRef;
    ul_Flags = MDF_C_Modifier_ApplyGao;
    if (source == nullptr) return;
    pst_Handle = HandleAgain(source->pst_Handle);
    pst_Source = Resolve(pst_Handle);
}

// The private effect is owned by this reference, so it is destroyed here, while the source object
// is only let go through its handle.
MDF_CharacterFxRef::~MDF_CharacterFxRef() {
    Release(pst_Handle);
    if (pst_CharacterFX != nullptr) MDF_Modifier_Destroy(pst_CharacterFX);
    pst_CharacterFX = nullptr;
}

// The record is two words, and the first is read only to get past it. The failure check comes
// before Release, so a refused record leaves the old handle in place.
uint32_t MDF_CharacterFxRef::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32();
    const uint32_t key = r.U32();
    if (r.Failed()) return available + 1;
    Release(pst_Handle);
    pst_Handle = HandleForKey(key);
    pst_Source = Resolve(pst_Handle);
    return r.Offset();
}

// Creates the private copy once: while one exists, the call does nothing. If the source object,
// its effect modifier or the new copy is missing, pst_CharacterFX stays null and the next call
// tries again. The copy is created on this reference's own object, not on the source.
void MDF_CharacterFxRef::UpdateFromSourcePointer() {
    if (pst_Source == nullptr || pst_CharacterFX != nullptr) return;
    MDF_Modifier* source = MDF_pst_GetByType(pst_Source, MDF_C_Modifier_CharacterFX, 1, 0);
    if (source == nullptr) return;
    MDF_Modifier* copy = MDF_pst_Modifier_Create(pst_GO, MDF_C_Modifier_CharacterFX, source);
    pst_CharacterFX = static_cast<MDF_CharacterFX*>(copy);
}

// Resolves the handle on every call, so a source that appears later is picked up. Once the copy
// exists it no longer needs the source and goes on being applied even if the handle resolves to
// null.
void MDF_CharacterFxRef::Apply(GRO_tdst_Struct_* object) {
    if ((ul_Flags & MDF_C_Modifier_Paused) != 0) return;
    pst_Source = Resolve(pst_Handle);
    UpdateFromSourcePointer();
    if (pst_CharacterFX != nullptr) pst_CharacterFX->Apply(object);
}

// Drops the private copy and makes a new one, so that later changes to the source's effect are
// taken over. If the source cannot be resolved, the reference is left without an effect. The
// pointer must be nulled first, because UpdateFromSourcePointer returns at once while it is set.
void MDF_CharacterFxRef::Reinit() {
    pst_Source = Resolve(pst_Handle);
    if (pst_CharacterFX != nullptr) MDF_Modifier_Destroy(pst_CharacterFX);
    pst_CharacterFX = nullptr;
    UpdateFromSourcePointer();
}

// Registers both factories, or clears both by passing null.
void MDF_CharacterFX_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_CharacterFX, remove ? nullptr : &CreateFX);
    MDF_RegisterModifierKind(MDF_C_Modifier_CharacterFxRef, remove ? nullptr : &CreateRef);
}
