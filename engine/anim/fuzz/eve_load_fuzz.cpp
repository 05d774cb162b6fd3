// Fuzzes the track-list reader: the first byte of an input picks the form
// (even: portable data, odd: native binary data as a speed-mode read), the
// rest is a track-list file. A list the reader accepts is resolved and run
// for a few frames (forwards, over several events, backwards) by an owner
// object with an animation, a skeleton of four bones and a morphing
// modifier, so that every key it plays is read through the players; then it
// is freed. Seeds are made by the track-list writer into
// TRACKS_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_morph.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "tools/tracks/tracks_writer.h"

namespace {

namespace tw = TrackWriter;

// Loads arbitrary bytes as a track list and plays what is accepted on one lasting rig, whose
// owner, bones, morph channels and script hooks give the keys something to act on. Each input
// attaches its list to the owner's event data, resolves it, runs it plain and mirrored, duplicates
// it, and then puts the former list back before deleting its own. The playing functions take their
// context from EVE globals, which RunFrames sets before each step and clears at the end. The read
// mode is global too and returns to direct on both the refused and the accepted path.
void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("TRACKS_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (tw::Form form : {tw::Form::Portable, tw::Form::Binary}) {
        const uint8_t mode = form == tw::Form::Portable ? 0 : 1;
        const std::string suffix = form == tw::Form::Portable ? "_portable" : "_binary";
        tw::Curve curve;
        curve.s0 = 2.0f;
        curve.more = {{0.1f, 0.5f}};
        tw::List keys;
        tw::Track moves;
        moves.flags = 0x3;
        moves.events = {tw::PositionKey(6, {0, 0, 0}), tw::CubicKey(6, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}),
                        tw::PositionKey(6, {4, 0, 0}, tw::kKey, &curve), tw::ScaleKey(6, {1, 1, 1}),
                        tw::SharedKey(6, 0, 0)};
        tw::Track turns;
        turns.flags = 0x5;
        turns.gizmo = 2;
        // The form is passed to the quaternion key as well as to the final write, so both have to
        // agree for the seed to be valid.
        turns.events = {tw::QuaternionKey(6, {0, 0, 0, 1}, form), tw::MatrixKey(6, {1, 0, 0, 0, 1, 0, 0, 0, 1}),
                        tw::UnitQuaternionKey(6, {100, 0, 0}), tw::DeltaRotationKey(6, 0x0200, 50, 3, -3),
                        tw::CompressedPositionKey(6, 0x4000, {512, 4, -4})};
        tw::Track kinds;
        kinds.flags = 0x3;
        kinds.events = {tw::AIFunction(3, {{9, 0, tw::kCategValue}, {0, 0, tw::kCategCallOnObject}, {0, 0x1BC0, tw::kCategCall},
                                           {0, 0, tw::kCategEnd}}),
                        tw::MagicKey(3, 2, 0xFF0000FF, 1, 2), tw::MagicKey(3, 2, 0x00FF00FF, 3, 4),
                        tw::MorphKey(3, 0, 1, 2, 0.5f, 1.0f, 0, tw::kMorph, &curve), tw::MorphKey(3, 0, 2, 1, 0.5f, 1.0f),
                        tw::EmptyEvent(3, tw::Label(2)), tw::EmptyEvent(3, tw::kGoto | tw::Label(2)),
                        tw::EmptyEvent(3, tw::kGotoAll | tw::Label(2))};
        keys.tracks = {moves, turns, kinds};
        (void)fuzzseeds::Write(folder, "keys" + suffix, tw::Write(keys, form), {mode});

        tw::List compact;
        compact.formatWord = 0x8001;
        tw::Track positions;
        positions.flags = 0x2A03;
        positions.fast = true;
        positions.events.push_back(tw::PositionKey(4, {0, 0, 0}));
        // The first key is written in full and the next three as compact followers; the last one,
        // at i = 3, has a length of 0 frames.
        for (int i = 1; i < 4; ++i)
            positions.events.push_back(tw::CompactFollowing(tw::PositionKey(i == 3 ? 0 : 4, {float(i), 0, 0}), true));
        tw::Track rotations;
        rotations.flags = 0x3003;
        rotations.gizmo = 1;
        rotations.fast = true;
        rotations.events.push_back(tw::QuaternionKey(4, {0, 0, 0, 1}, form));
        rotations.events.push_back(tw::CompactFollowing(tw::QuaternionKey(4, {0, 1, 0, 0}, form), false));
        compact.tracks = {positions, rotations};
        compact.shared = {tw::Track{0x1, 0xFFFF, 0, true, "", false, 0, {tw::EmptyEvent(9)}}};
        compact.sharedKey = 0x51000002;
        (void)fuzzseeds::Write(folder, "compact" + suffix, tw::Write(compact, form), {mode});
    }
}

// Several members point at others in the same struct: info at lod and mirror, group at cells,
// channels at lists. It therefore has to stay at one address and must not be copied or moved.
struct Rig {
    BigfileSession session;
    CTimeManager* clock = nullptr;
    OBJ_tdst_GameObject_* owner = nullptr;
    std::vector<OBJ_tdst_GameObject_*> bones;
    TAB_tdst_PFelem_ cells[4] = {};
    TAB_tdst_PFtable_ group{};
    uint8_t lod[4] = {1, 2, 3, 4};
    // Bones 2 and 3 mirror each other, while 0 and 1 mirror themselves.
    uint8_t mirror[4] = {0, 1, 3, 2};
    ANI_tdst_SkeletonInfo_ info{4, lod, mirror};
    int32_t lists[8][2] = {};
    MDF_tdst_MorphChannel_ channels[8] = {};
    MDF_Morphing morph;
};
Rig* g_rig = nullptr;

// Builds the rig in dependency order: session and clock, then the event module, then the hooks,
// and last the objects that the keys act on.
Rig* StartRig() {
    auto* rig = new Rig;
    if (!rig->session.Start(nullptr)) std::abort();
    rig->clock = new CTimeManager;
    EVE_InitModule();
    EVE_g_ScriptHooks.AI_uw_IdToIndex = [](int32_t id) { return static_cast<uint16_t>(id); };
    EVE_g_ScriptHooks.AI_uw_CategoryId = [](uint32_t index) { return static_cast<uint16_t>(index & 0xFF); };
    EVE_g_ScriptHooks.AI_uw_FunctionId = [](uint32_t index) { return static_cast<uint16_t>(index); };
    EVE_g_ScriptHooks.Call = [](uint16_t, uint32_t, OBJ_tdst_GameObject_*, const EVE_tdst_CallArgs_* args) {
        // Reads each argument up to the stated count, so a count that disagrees with the argument
        // data shows up as a bad read.
        for (uint32_t k = 0; k < args->ul_Count; ++k) (void)args->Int(k);
    };
    rig->owner = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject |
                                       OBJ_C_IdentityFlag_Anims);
    if (rig->owner == nullptr) std::abort();
    MATH_SetIdentityMatrix(rig->owner->pst_GlobalMatrix);
    // The events flag is added by hand after creation, and the event data is then allocated; the
    // fuzz entry relies on pst_Events being there.
    rig->owner->ul_IdentityFlags |= OBJ_C_IdentityFlag_Events;
    EVE_AllocateMainStruct(rig->owner);
    for (int i = 0; i < 4; ++i) {
        OBJ_tdst_GameObject_* bone = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
        if (bone == nullptr) std::abort();
        MATH_SetIdentityMatrix(bone->pst_GlobalMatrix);
        rig->bones.push_back(bone);
        rig->cells[i] = {bone, 0};
    }
    rig->group.p_Table = rig->cells;
    // With four cells, the next-element pointer is one past the end, at cells + 4, and the last
    // pointer is on the final cell, at cells + 3.
    rig->group.p_NextElem = rig->cells + 4;
    rig->group.p_LastPointer = rig->cells + 3;
    rig->group.ul_NbElems = 4;
    ANI_st_GameObjectAnim* anim = rig->owner->pst_Base->pst_GameObjectAnim;
    anim->pst_Skeleton = &rig->group;
    anim->pst_SkeletonInfo = &rig->info;
    // Each channel gets its own list of two entries, both 0, which is a valid index among the four
    // targets.
    for (int i = 0; i < 8; ++i) rig->channels[i] = {2, rig->lists[i], 0.0f, 0.0f};
    rig->morph.l_NbTargets = 4;
    rig->morph.l_NbChannels = 8;
    rig->morph.pst_Channels = rig->channels;
    // The lambda cannot capture the local rig, so it goes through g_rig. That is assigned only
    // after this function returns, so nothing may ask for the morphing before then.
    EVE_gpfn_GetMorphing = [](OBJ_tdst_GameObject_*) { return &g_rig->morph; };
    return rig;
}

// Makes two passes of five steps, ten runs in all, the second pass with mirroring on.
void RunFrames(EVE_tdst_Data_* data) {
    Rig& rig = *g_rig;
    // At 60 frames per second, 0.05 is 3 frames, half of a 6-frame key, and 0.5 is 30 frames, the
    // length of five such keys. The negative step plays backwards and 3.0 runs far past the short
    // seed tracks.
    const float steps[] = {0.0f, 0.05f, 0.5f, -0.2f, 3.0f};
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
        // Starts the mirrored pass from reset parameters instead of where the plain pass stopped.
        EVE_ReinitData(data);
        for (float dt : steps) {
            rig.clock->SetDT(dt);
            EVE_gpst_OwnerGAO = rig.owner;
            EVE_gpst_CurrentData = data;
            EVE_gpst_CurrentListTracks = data->pst_ListTracks;
            EVE_gpst_CurrentRefMatrix = nullptr;
            EVE_gb_PlayMirrored = mirrored;
            float left = 0.0f;
            (void)EVE_b_RunAllTracks(data, &left);
            // Moves the times to 0.3 after each run, so the next step does not simply carry on
            // from the last.
            EVE_SetAllTimesTo(0.3f);
        }
    }
    // The list is deleted soon after, so the globals must not keep pointing at it.
    EVE_gpst_CurrentData = nullptr;
    EVE_gpst_CurrentListTracks = nullptr;
    EVE_gpst_OwnerGAO = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    g_rig = StartRig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 1 || size > (1u << 20)) return 0;
    // Has to be set before the load, because the reader takes the form from this global and not
    // from an argument.
    BIG_gi_ReadMode = (data[0] & 1) ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
    // Comes from the engine's allocator because the list is later released by _MEM_Free or
    // EVE_DeleteListTracks.
    auto* list = static_cast<EVE_tdst_ListTracks_*>(_MEM_p_Alloc(sizeof(EVE_tdst_ListTracks_), "fuzz"));
    *list = {};
    // A copy the size of the input, so that reading past it is caught.
    std::vector<char> bytes(data + 1, data + size);
    // Receives how many bytes the list took; what lies after them is passed on to mark the
    // fast-interpolation tracks.
    uint32_t used = 0;
    const EVE_tden_LoadResult_ result =
        EVE_LoadListTracks(list, bytes.data(), static_cast<uint32_t>(bytes.size()), &used);
    LOA_ResetRing();
    if (result != EVE_e_LoadOk) {
        // Only the list itself is freed on a refusal, so the reader has to leave nothing attached
        // to it when it fails.
        _MEM_Free(list);
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        return 0;
    }
    EVE_MarkFastInterpolationKeyTracks(list, bytes.data() + used, static_cast<uint32_t>(bytes.size()) - used);
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    EVE_tdst_Data_* events = g_rig->owner->pst_Extended->pst_Events;
    EVE_tdst_ListTracks_* previous = events->pst_ListTracks;
    // Attached before resolving, since EVE_ResolveRefs is given the owner and not the list.
    events->pst_ListTracks = list;
    EVE_ResolveRefs(g_rig->owner, 1);
    RunFrames(events);
    if (EVE_tdst_Data_* copy = EVE_pst_DuplicateData(events)) {
        // The copy's reference count is cleared before its list is deleted. That list is deleted
        // apart from the input's own, so the two must not be the same.
        copy->pst_ListTracks->l_NbRef = 0;
        EVE_DeleteListTracks(copy->pst_ListTracks);
        // The parameters are reached through the copy, so they go before it.
        _MEM_Free(copy->pst_Params);
        _MEM_Free(copy);
    }
    // Putting the former list back first keeps the owner from holding a freed one between inputs.
    events->pst_ListTracks = previous;
    EVE_DeleteListTracks(list);
    return 0;
}
