// Event-track records, track-list loading in both forms and reference
// resolution, with lists made by the track-list writer.
#include <cstring>
#include <limits>

#include "engine/anim/tests/eve_test_support.h"
#include "tools/bigfile/bigfile_writer.h"

namespace evetest {
namespace {

// The word packs two values: the low twelve bits are a signed gizmo number, the top four a level
// of detail. 0x0800 has its sign bit set and extends to 0xF800, while 0x07FF stays positive;
// 0x27FF splits into gizmo 0x07FF and level 2. The magic box is the full word 0xFFFF, so a gizmo
// that merely reads as -1 does not count.
TEST(EveRecords, GizmoAndLevelOfDetailWords) {
    struct Case {
        uint16_t word;
        uint16_t gizmo;
        bool magicBox;
        uint16_t lod;
    } cases[] = {
        {0x0FFF, 0xFFFF, false, 0},  // reads as -1 but is not the magic box
        {0xFFFF, 0xFFFF, true, 15},
        {0x1005, 0x0005, false, 1},
        {0x27FF, 0x07FF, false, 2},
        {0x0800, 0xF800, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EVE_tdst_Track_ t{};
        t.uw_Gizmo = c.word;
        EXPECT_EQ(t.GetGizmo(), c.gizmo);
        EXPECT_EQ(t.IsMagicBoxGizmo(), c.magicBox);
        EXPECT_EQ(t.GetLOD(), c.lod);
    }
    EVE_tdst_Track_ t{};
    t.uw_Gizmo = 0x1005;
    // Setting the level replaces the top four bits and must leave the gizmo alone: 0x1005 becomes
    // 0x3005.
    t.SetLOD(3);
    EXPECT_EQ(t.uw_Gizmo, 0x3005);
}

// A list is shared by count: deleting it gives up one reference, and the tracks must outlive that
// while another user remains. Run states are kept outside the list, one per track in each user's
// own data.
TEST_F(EveTest, ListReferencesAreCountedAndRunStatesSizedByTheList) {
    EVE_tdst_ListTracks_* list = Load(ListOf({TrackOf({tw::EmptyEvent(6)})}), tw::Form::Portable);
    ASSERT_NE(list, nullptr);
    // Two users are set up by hand, so the delete below gives back one reference and leaves the
    // list readable for the rest of the test.
    list->l_NbRef = 2;
    EVE_DeleteListTracks(list);
    EXPECT_EQ(list->l_NbRef, 1);  // still alive: one user left

    EVE_tdst_Data_ data{};
    EVE_tdst_ListTracks_ empty{};
    // A list without tracks is a success and not a failure: there is nothing to size, so the array
    // stays null with a count of 0.
    ASSERT_TRUE(EVE_InitData(&data, &empty));
    EXPECT_EQ(data.pst_Params, nullptr);
    EXPECT_EQ(data.uw_NbParams, 0);
    ASSERT_TRUE(EVE_InitData(&data, list));
    ASSERT_NE(data.pst_Params, nullptr);
    EXPECT_EQ(data.uw_NbParams, 1);
    EXPECT_EQ(data.pst_Params[0].uw_Flags, 0) << "every track is stopped until re-initialised";
    // The data lives on the stack, but its run-state array came from the engine's heap and has to
    // be given back here.
    _MEM_Free(data.pst_Params);
}

// The same list in both forms: keys of every kind the loader reads.
tw::List EveryKind(tw::Form form) {
    // With a start slope of 2 the curve maps 0.25 to 0.5, which tells it apart from a key without
    // a curve.
    tw::Curve curve;
    curve.s0 = 2.0f;
    // Track 0 holds positions and a scale, track 1 rotations and a compressed position, track 2
    // the events that carry parameters or references. The form is handed to the quaternion key
    // because its record differs between the two forms; the other keys are built alike.
    tw::List list = ListOf({
        TrackOf({tw::PositionKey(30, {1, 2, 3}), tw::PositionKey(30, {4, 5, 6}, tw::kKey, &curve),
                 tw::CubicKey(30, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}), tw::ScaleKey(0, {1, 1, 1})}),
        TrackOf({tw::QuaternionKey(30, {0, 0, 0, 1}, form), tw::MatrixKey(30, {1, 0, 0, 0, 1, 0, 0, 0, 1}),
                 tw::UnitQuaternionKey(30, {0, 0, 0}), tw::DeltaRotationKey(30, 0x0100, 100, 0, 0),
                 tw::CompressedPositionKey(30, 0x3000, {1024, 0, -1024})}),
        TrackOf({tw::AIFunction(10, {{5, 0, tw::kCategValue}, {0, 0, tw::kCategCall}, {0, 0, tw::kCategEnd}}),
                 tw::MagicKey(10, 1, 0x3F800000, 1, 2), tw::MorphKey(10, 0, 1, 2, 0.5f, 1.0f),
                 tw::EmptyEvent(10, tw::kGoto | tw::Label(1)), tw::SharedKey(10, 0, 0)}),
    });
    return list;
}

// Each form is written, loaded and read back through the same accessors with the same expected
// values, so a difference in either reader shows up under its trace name.
TEST_F(EveTest, BothFormsLoadTheSameKeys) {
    for (tw::Form form : {tw::Form::Portable, tw::Form::Binary}) {
        SCOPED_TRACE(form == tw::Form::Portable ? "portable" : "binary");
        EVE_tden_LoadResult_ result;
        EVE_tdst_ListTracks_* list = Load(EveryKind(form), form, &result);
        ASSERT_NE(list, nullptr) << EVE_LoadResultText(result);
        ASSERT_EQ(list->uw_NumTracks, 3);
        EVE_tdst_Track_* t0 = &list->pst_AllTracks[0];
        EVE_tdst_Track_* t1 = &list->pst_AllTracks[1];
        // The key accessors are given only an event, so the track it belongs to has to be made
        // current first, and again whenever the test moves to another track.
        EVE_gpst_CurrentTrack = t0;
        const MATH_tdst_Vector_* p = EVE_pst_Event_InterpolationKey_GetPos(&t0->pst_AllEvents[0], tw::kPosition);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->z, 3.0f);
        EXPECT_FLOAT_EQ(EVE_f_Event_InterpolationKey_InterpolateTime(&t0->pst_AllEvents[1], 0.25f), 0.5f);
        EVE_gpst_CurrentTrack = t1;
        MATH_tdst_Quaternion_ q;
        // The quaternion, the matrix and the unit quaternion all describe no rotation, so w is 1;
        // the unit form stores three components, and w follows from the unit length. The fourth
        // event is a small delta rotation, which brings w just below 1. The tolerance leaves room
        // for packed values.
        for (int e = 0; e < 4; ++e) {
            EVE_Event_InterpolationKey_GetQuaternion(&q, &t1->pst_AllEvents[e]);
            EXPECT_NEAR(q.w, e == 3 ? 0.9999f : 1.0f, 2e-3f) << "event " << e;
        }
        // Compressed components are integers in steps of 1/1024: the stored 1024 reads as 1.0 and
        // -1024 as -1.0.
        const MATH_tdst_Vector_* c = EVE_pst_Event_InterpolationKey_GetPos(&t1->pst_AllEvents[4], 0x3001);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->x, 1.0f);
        EXPECT_EQ(c->z, -1.0f);
        // The script call and the shared key of this track refer to things outside their own
        // records, and the flag marks the track as having references to resolve.
        EXPECT_EQ(list->pst_AllTracks[2].uw_Flags & EVE_C_Track_HasRefs, EVE_C_Track_HasRefs);
        EXPECT_EQ(EVE_Event_MagicKey_GetParam(&list->pst_AllTracks[2].pst_AllEvents[1])->f_Far, 2.0f);
        EXPECT_EQ(EVE_Event_MorphKey_GetParam(&list->pst_AllTracks[2].pst_AllEvents[2])[3], 2);

        // After resolution the shared event plays the key of track 0, event 0.
        EVE_ResolveListTrackRef(list, 1);
        // The words themselves are compared, not the values behind them: the shared event points
        // at the very same key bytes and gets no copy.
        EXPECT_EQ(list->pst_AllTracks[2].pst_AllEvents[4].p_Data, t0->pst_AllEvents[0].p_Data);
        // The global would otherwise keep pointing at a track of this list after the test has
        // moved on.
        EVE_gpst_CurrentTrack = nullptr;
    }
}

// Each block loads one variant of the track layout. A reader that takes a wrong width or skips a
// wrong number of bytes shifts all that follows, so the checks look at later events as well as the
// first.
TEST_F(EveTest, FileLayoutVariants) {
    // A format word: the count follows and event flags are 32-bit words.
    tw::List wide = ListOf({TrackOf({tw::EmptyEvent(3, 0x10000 | tw::Label(2)), tw::EmptyEvent(4)})});
    wide.formatWord = 0x8003;
    EVE_tdst_ListTracks_* list = Load(wide, tw::Form::Portable);
    ASSERT_NE(list, nullptr);
    // The bit above the low sixteen is in the file but not in the loaded flags. Had the reader
    // taken 16-bit flags here, the next event's duration of 4 would be misread too.
    EXPECT_EQ(list->pst_AllTracks[0].pst_AllEvents[0].w_Flags, tw::Label(2));
    EXPECT_EQ(list->pst_AllTracks[0].pst_AllEvents[1].uw_NumFrames, 4);

    // One-byte durations, the first event's flags for all (minus flash),
    // compact keys: the keys sit 12 bytes apart in the key-data block.
    tw::Track compact;
    compact.flags = 0x2A01;
    // Only this first event writes its flags. Flash is set on it so that the checks can tell an
    // inherited flag word from an exact copy.
    compact.events.push_back(tw::PositionKey(5, {0, 0, 0}, tw::kKey | tw::kFlash));
    for (int i = 1; i < 5; ++i)
        compact.events.push_back(tw::CompactFollowing(tw::PositionKey(5, {float(i), 0, 0}), true));
    list = Load(ListOf({compact}), tw::Form::Portable);
    ASSERT_NE(list, nullptr);
    EVE_tdst_Track_* t = &list->pst_AllTracks[0];
    // Compact keys are bare vectors of three floats without a record header: 5 keys of 12 bytes
    // make 60.
    EXPECT_EQ(t->ul_KeyDataSize, 5u * 12u);
    EXPECT_EQ(t->pst_AllEvents[0].w_Flags, tw::kKey | tw::kFlash);
    EXPECT_EQ(t->pst_AllEvents[3].w_Flags, tw::kKey);
    EVE_gpst_CurrentTrack = t;
    const MATH_tdst_Vector_* fourth = EVE_pst_Event_InterpolationKey_GetPos(&t->pst_AllEvents[3], tw::kPosition);
    // Key 3 starts at 3 * 12 = 36 bytes, and its x is 3 because the loop above wrote the key's
    // index there.
    EXPECT_EQ(reinterpret_cast<const char*>(fourth) - t->pc_KeyData, 36);
    EXPECT_EQ(fourth->x, 3.0f);

    // Shared rotations: every key lives in its event's data word.
    tw::Track rotations;
    rotations.flags = 0x3001;
    rotations.events.push_back(tw::QuaternionKey(5, {0, 0, 0, 1}, tw::Form::Binary));
    rotations.events.push_back(tw::CompactFollowing(tw::QuaternionKey(5, {1, 0, 0, 0}, tw::Form::Binary), false));
    list = Load(ListOf({rotations}), tw::Form::Binary);
    ASSERT_NE(list, nullptr);
    t = &list->pst_AllTracks[0];
    // With the values held in the events there is no key-data block at all, so code that handles
    // such a track must expect a null pointer.
    EXPECT_EQ(t->pc_KeyData, nullptr);
    // This bit is what distinguishes a data word holding a value from one holding an address.
    EXPECT_EQ(t->uw_KeyFormat & EVE_C_KeyFormat_SharedRotation, EVE_C_KeyFormat_SharedRotation);
    EVE_gpst_CurrentTrack = t;
    MATH_tdst_Quaternion_ q;
    // The second key is read because it is the one written in the short following form; its x of 1
    // differs from the first key, which has w of 1.
    EVE_Event_InterpolationKey_GetQuaternion(&q, &t->pst_AllEvents[1]);
    EXPECT_NEAR(q.x, 1.0f, 1e-3f);

    // No object key: with format bits nothing is skipped, without them one word.
    for (uint16_t flags : {uint16_t{0x0001}, uint16_t{0x0201}}) {
        // The duration comes after the place where the object would be, so a reader that skips one
        // word too many or too few does not find 9.
        tw::Track bare = TrackOf({tw::EmptyEvent(9)}, flags);
        bare.noObject = true;
        list = Load(ListOf({bare}), tw::Form::Portable);
        ASSERT_NE(list, nullptr) << flags;
        EXPECT_EQ(list->pst_AllTracks[0].pst_AllEvents[0].uw_NumFrames, 9) << flags;
    }
    EVE_gpst_CurrentTrack = nullptr;
}

// A list can borrow the tracks of another; they are appended after its own, so a track's index in
// the loaded list depends on how many it owns. Both ways of storing the shared list must give the
// same order.
TEST_F(EveTest, SharedListsFollowTheOwnTracks) {
    // The durations serve as labels: 1 to 3 mark borrowed tracks, 10 and 20 own ones, and the
    // expected order below can be read from them.
    const std::vector<tw::Track> shared = {TrackOf({tw::EmptyEvent(1)}), TrackOf({tw::EmptyEvent(2)}),
                                           TrackOf({tw::EmptyEvent(3)})};
    tw::List own = ListOf({TrackOf({tw::EmptyEvent(10)}), TrackOf({tw::EmptyEvent(20)})});
    const uint16_t frames[] = {10, 20, 1, 2, 3};

    // Portable: the shared list is its own file of the bigfile.
    tw::List byKey = own;
    byKey.sharedKey = 0x51000002;
    BigWriter::ArchiveWriter archive;
    archive.AddFile(0x51000001, tw::Write(byKey, tw::Form::Portable));
    // The shared list goes in under the key the first one names, since loading the first has to
    // fetch this file as well.
    archive.AddFile(0x51000002, tw::Write(ListOf(shared), tw::Form::Portable));
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(archive.Build(&bytes, &error)) << error;
    RestartWithArchive(bytes);
    auto* loaded = reinterpret_cast<EVE_tdst_ListTracks_*>(EVE_ul_CallbackLoadListTracks(0x51000001));
    ASSERT_NE(loaded, nullptr);
    // This list came through the callback and not through the fixture's Load, so it is handed to
    // the fixture's lists by hand.
    m_lists.push_back(loaded);
    ASSERT_EQ(loaded->uw_NumTracks, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(loaded->pst_AllTracks[i].pst_AllEvents[0].uw_NumFrames, frames[i]) << i;
    // The callback returns the list's address as an integer, so 0 stands for failure.
    EXPECT_EQ(EVE_ul_CallbackLoadListTracks(0x51000009), 0u) << "a key without a file gives no list";

    // Binary: nested in the record, the fast-track bits over all five.
    tw::List nested = own;
    nested.shared = shared;
    nested.sharedKey = 0x51000002;
    // The fast bits are numbered over the joined list: own track 1 keeps index 1, and shared track
    // 2 becomes 2 + 2 = 4. Bits counted per list would mark the wrong tracks.
    nested.tracks[1].fast = true;
    nested.shared[2].fast = true;
    EVE_tdst_ListTracks_* list = Load(nested, tw::Form::Binary);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->uw_NumTracks, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->pst_AllTracks[i].pst_AllEvents[0].uw_NumFrames, frames[i]) << i;
        EXPECT_EQ((list->pst_AllTracks[i].uw_KeyFormat & EVE_C_KeyFormat_Fast) != 0, i == 1 || i == 4) << i;
    }
}

// Every cut of a valid file, and lists whose counts or sizes claim more
// than the bytes hold, are refused whole.
TEST_F(EveTest, MalformedListsAreRefused) {
    for (tw::Form form : {tw::Form::Portable, tw::Form::Binary}) {
        const tw::Bytes whole = tw::Write(EveryKind(form), form);
        // Lengths start at 0, so the empty file is tried too, and go up to two bytes short of the
        // whole.
        for (size_t cut = 0; cut + 1 < whole.size(); ++cut) {
            tw::Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            // The result starts as a success so that the check below proves the loader reported
            // the failure itself.
            EVE_tden_LoadResult_ result = EVE_e_LoadOk;
            EXPECT_EQ(LoadBytes(part, form, &result), nullptr) << "cut at " << cut;
            EXPECT_NE(result, EVE_e_LoadOk);
        }
    }
    struct Case {
        const char* what;
        tw::List list;
    };
    tw::List tooManyEvents = ListOf({TrackOf({tw::EmptyEvent(1)})});
    tw::List hugeBlock = ListOf({TrackOf({tw::PositionKey(1, {0, 0, 0})})});
    // This size is still positive as a signed 32-bit number, so testing the sign is not enough to
    // refuse it; it has to be compared with the bytes that are really there.
    hugeBlock.tracks[0].keyDataSize = 0x7FFFFFF0;
    tw::List smallBlock = ListOf({TrackOf({tw::PositionKey(1, {0, 0, 0}), tw::PositionKey(1, {0, 0, 0})})});
    // Two positions need 24 bytes for their floats alone, so the first key fits into 20 bytes and
    // the second cannot.
    smallBlock.tracks[0].keyDataSize = 20;
    tw::List oddRecord = ListOf({TrackOf({tw::PositionKey(1, {0, 0, 0}), tw::PositionKey(1, {0, 0, 0})})});
    oddRecord.tracks[0].events[0].fields[0] = 15;  // the next record would start unaligned
    tw::List backwards = ListOf({TrackOf({tw::MorphKey(1, 0, 0, 0, 0, 0)})});
    // The size is stored low byte first, so F0 FF is 0xFFF0, which is -16 as a signed 16-bit
    // number.
    backwards.tracks[0].events[0].fields[0] = 0xF0;
    backwards.tracks[0].events[0].fields[1] = 0xFF;  // size -16: the offset would go below the block
    const Case cases[] = {
        {"a key-data block larger than the file could fill", hugeBlock},
        {"a second key past the end of its block", smallBlock},
        {"a record size that misaligns the next key", oddRecord},
        {"a record size that moves before the block", backwards},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EVE_tden_LoadResult_ result = EVE_e_LoadOk;
        EXPECT_EQ(Load(c.list, tw::Form::Portable, &result), nullptr);
        EXPECT_NE(result, EVE_e_LoadOk);
    }
    tw::Bytes bytes = tw::Write(tooManyEvents, tw::Form::Portable);
    // The count is patched in the finished bytes because the writer derives it from the events it
    // is given. One event now claims to be 255, far more than the file holds.
    bytes[4 + 2 + 2 + 8 + 4 + 16] = 0xFF;  // the event count's low byte
    EXPECT_EQ(LoadBytes(bytes, tw::Form::Portable), nullptr);
}

// A key whose value is not a finite number would carry its owner nowhere
// (a camera at NaN draws nothing and places the listener nowhere): the list
// is refused, in both forms, and says so; the same list with finite values
// loads.
TEST_F(EveTest, AKeyOfANumberThatIsNotFiniteRefusesItsList) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    tw::Curve curve;
    // The first number of the pair is valid and the second is not, so the check has to cover a
    // curve's additional points and not just its start.
    curve.more = {{0.5f, nan}};
    struct Case {
        const char* what;
        tw::Event bad;
    };
    const Case cases[] = {
        {"a position's x", tw::PositionKey(30, {nan, 0, 0})},
        {"a position's z, infinite", tw::PositionKey(30, {0, 0, -inf})},
        {"a cubic key's second tangent", tw::CubicKey(30, {0, 0, 0}, {1, 0, 0}, {0, nan, 0})},
        {"a scale", tw::ScaleKey(30, {1, inf, 1})},
        {"a matrix row", tw::MatrixKey(30, {1, 0, 0, 0, nan, 0, 0, 0, 1})},
        {"a time curve's slope", tw::PositionKey(30, {0, 0, 0}, tw::kKey, &curve)},
    };
    for (tw::Form form : {tw::Form::Portable, tw::Form::Binary}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (form == tw::Form::Portable ? ", portable" : ", binary"));
            EVE_tden_LoadResult_ result = EVE_e_LoadOk;
            // The bad key stands between two good ones, so a check of only the first or last key
            // would miss it.
            EXPECT_EQ(Load(ListOf({TrackOf({tw::PositionKey(30, {1, 2, 3}), c.bad, tw::PositionKey(0, {0, 0, 0})})}),
                           form, &result),
                      nullptr);
            // The exact reason is asserted: a refusal for a wrong size or a short file would mean
            // the key was never examined for its numbers.
            EXPECT_EQ(result, EVE_e_LoadNotFinite) << EVE_LoadResultText(result);
        }
    }
    // The counterpart: values as large as 1e30 are still finite and must load, so the check is not
    // a limit on magnitude.
    curve.more = {{0.5f, 0.25f}};
    EVE_tden_LoadResult_ result = EVE_e_LoadOk;
    EXPECT_NE(Load(ListOf({TrackOf({tw::CubicKey(30, {0, 0, 0}, {1, 0, 0}, {0, 1e30f, 0}),
                                    tw::PositionKey(30, {-1e30f, 0, 0}, tw::kKey, &curve)})}),
                   tw::Form::Portable, &result),
              nullptr)
        << EVE_LoadResultText(result);
}

// Two objects share one list, and resolution rewrites the event words in place. A second pass
// would take words that are already resolved for references, so the list is resolved for its first
// user and left alone for the next.
TEST_F(EveTest, ResolutionHappensOncePerList) {
    int resolved = 0;
    // The hooks are plain function pointers, so the lambdas cannot capture; a static pointer lets
    // them reach the local counter.
    static int* counter = nullptr;
    counter = &resolved;
    EVE_g_ScriptHooks.AI_uw_IdToIndex = [](int32_t id) { return static_cast<uint16_t>(id); };
    EVE_g_ScriptHooks.AI_ul_ResolveOneRef = [](int, uint32_t value, int) {
        ++*counter;
        return value;
    };
    // One value node gives exactly one call of the resolve hook per pass. The shared key names
    // event 9 of a track that has two.
    EVE_tdst_ListTracks_* list = Load(
        ListOf({TrackOf({tw::AIFunction(5, {{7, 0, tw::kCategValue}, {0, 0, tw::kCategEnd}}), tw::SharedKey(5, 0, 9)})}),
        tw::Form::Portable);
    ASSERT_NE(list, nullptr);
    OBJ_tdst_GameObject_* a = MakeObject();
    OBJ_tdst_GameObject_* b = MakeObject();
    Attach(a, list);
    list->l_NbRef++;  // b's reference, as a second world object naming the same key
    b->ul_IdentityFlags |= OBJ_C_IdentityFlag_Events;
    EVE_AllocateMainStruct(b);
    // The new event structure arrives with a list of its own, which has to be released before the
    // pointer is replaced or it would leak.
    EVE_DeleteListTracks(b->pst_Extended->pst_Events->pst_ListTracks);
    b->pst_Extended->pst_Events->pst_ListTracks = list;
    EVE_ResolveRefs(b, 0);
    EXPECT_EQ(resolved, 1);
    // The count is a's reference plus the one added by hand for b; resolving takes none and drops
    // none.
    EXPECT_EQ(list->l_NbRef, 2);
    EXPECT_EQ(list->pst_AllTracks[0].pst_AllEvents[1].p_Data, 0u) << "a reference past the track's events";
    // Skipping the shared part must not skip the object's own: b still gets its run states, and
    // its track is started.
    ASSERT_NE(b->pst_Extended->pst_Events->pst_Params, nullptr);
    EXPECT_EQ(b->pst_Extended->pst_Events->pst_Params[0].uw_Flags & EVE_C_Params_Running, EVE_C_Params_Running);
}

// A track of shared rotations keeps each key's value in its data word: a
// shared key of an ordinary track (whose words are addresses) cannot take
// it, and names no key; one of another shared-rotation track of the same
// format takes it as it is.
TEST_F(EveTest, ASharedKeyTakesAWordOnlyFromATrackThatKeepsItsWordsAlike) {
    tw::Track rotations;
    rotations.flags = 0x3001;
    rotations.events.push_back(tw::QuaternionKey(5, {0, 0, 0, 1}, tw::Form::Binary));
    rotations.events.push_back(tw::CompactFollowing(tw::QuaternionKey(5, {1, 0, 0, 0}, tw::Form::Binary), false));
    // Copying the whole track keeps its format flags, which is what makes its words compatible;
    // only the second event is swapped for a reference to track 0, event 1.
    tw::Track alike = rotations;
    alike.events[1] = tw::SharedKey(5, 0, 1);
    const tw::Track positions = TrackOf({tw::PositionKey(5, {1, 2, 3}), tw::SharedKey(5, 0, 1)});
    EVE_tdst_ListTracks_* list = Load(ListOf({rotations, alike, positions}), tw::Form::Binary);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->pst_AllTracks[0].uw_KeyFormat, list->pst_AllTracks[1].uw_KeyFormat);
    EVE_ResolveListTrackRef(list, 1);
    const uintptr_t word = list->pst_AllTracks[0].pst_AllEvents[1].p_Data;
    // An unresolved key is 0, so the source word must differ from 0 for the equality below to
    // prove anything.
    EXPECT_NE(word, 0u);
    EXPECT_EQ(list->pst_AllTracks[1].pst_AllEvents[1].p_Data, word);
    EXPECT_EQ(list->pst_AllTracks[2].pst_AllEvents[1].p_Data, 0u) << "an inline value taken as an address";
}

// A duplicate must survive its source: it has its own list and key blocks, and event words that
// were addresses have to be moved over to the new blocks.
TEST_F(EveTest, DuplicateOwnsItsCopyAndPlaysAlike) {
    EVE_tdst_ListTracks_* list = Load(EveryKind(tw::Form::Portable), tw::Form::Portable);
    ASSERT_NE(list, nullptr);
    OBJ_tdst_GameObject_* source = MakeObject();
    EVE_tdst_Data_* data = Attach(source, list);
    // Resolving first means that shared events already hold addresses when the list is copied, the
    // harder case for the duplicate.
    EVE_ResolveListTrackRef(list, 1);
    EVE_tdst_Data_* copy = EVE_pst_DuplicateData(data);
    ASSERT_NE(copy, nullptr);
    EVE_tdst_ListTracks_* copied = copy->pst_ListTracks;
    ASSERT_NE(copied, list);
    for (int t = 0; t < list->uw_NumTracks; ++t) {
        const EVE_tdst_Track_& a = list->pst_AllTracks[t];
        const EVE_tdst_Track_& b = copied->pst_AllTracks[t];
        ASSERT_NE(a.pc_KeyData, b.pc_KeyData);
        for (int e = 0; e < a.uw_NumEvents; ++e) {
            // The type is read through the current track, so the global is switched between the
            // source and the copy before each call.
            EVE_gpst_CurrentTrack = const_cast<EVE_tdst_Track_*>(&a);
            const uint16_t type = EVE_w_Event_InterpolationKey_GetType(&a.pst_AllEvents[e]);
            EVE_gpst_CurrentTrack = const_cast<EVE_tdst_Track_*>(&b);
            EXPECT_EQ(EVE_w_Event_InterpolationKey_GetType(&b.pst_AllEvents[e]), type) << t << "/" << e;
            const uintptr_t word = b.pst_AllEvents[e].p_Data;
            // A word counts as pointing into the source if it lies from the block's start up to,
            // but not including, its end. A track without a block has no such range.
            const bool inSource = a.pc_KeyData != nullptr && word >= reinterpret_cast<uintptr_t>(a.pc_KeyData) &&
                                  word < reinterpret_cast<uintptr_t>(a.pc_KeyData) + a.ul_KeyDataSize;
            EXPECT_FALSE(inSource) << "the copy points into the source " << t << "/" << e;
        }
    }
    // The global still points at a track of the copy, which is about to be deleted.
    EVE_gpst_CurrentTrack = nullptr;
    // With the count at 0 the delete finds no other user and releases the list. The run states are
    // freed before the structure, since their pointer is read from it.
    copied->l_NbRef = 0;
    EVE_DeleteListTracks(copied);
    _MEM_Free(copy->pst_Params);
    _MEM_Free(copy);
}

}  // namespace
}  // namespace evetest

namespace evetest {
namespace {

// Track lists can be described in a text manifest, which the builder turns into one record per
// list in the manifest's order.
TEST_F(EveTest, ManifestListsLoadInBothForms) {
    const std::string path = m_root + "/lists.tracks";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the builder opens the file.
    std::ofstream(path) << "# a camera path and a shared track\n"
                           "list 0x52000002\n"
                           "track flags=0x3\n"
                           "empty 30\n"
                           "end\n"
                           "list 0x52000001 shared=0x52000002 flags=0x1\n"
                           "track flags=0x3 name=camera\n"
                           "pos 60 0 -6 1.6\n"
                           "pos 60 2 -6 1.6 flags=0x800\n"
                           "quat 60 0 0 0 1\n"
                           "goto 0 label=2\n"
                           "track flags=0x1 object=0x23000004\n"
                           "call 1 fn=0x1BC0 args=2.5\n"
                           "magic 10 kind=1 value=0x3F800000 near=1 far=2\n"
                           "end\n";
    for (tw::Form form : {tw::Form::Portable, tw::Form::Binary}) {
        std::vector<std::pair<uint32_t, tw::Bytes>> records;
        std::string error;
        ASSERT_TRUE(tw::BuildFromManifest(path, form, &records, &error)) << error;
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].first, 0x52000001u);
        // The binary form nests the shared list; the portable one names it.
        if (form == tw::Form::Portable) continue;
        EVE_tdst_ListTracks_* list = LoadBytes(records[1].second, form);
        ASSERT_NE(list, nullptr);
        // Two own tracks and the one borrowed from the shared list.
        ASSERT_EQ(list->uw_NumTracks, 3);
        EXPECT_EQ(list->pst_AllTracks[0].uw_NumEvents, 4);
        // The manifest's 0x800 is added to the key flag and does not replace it.
        EXPECT_EQ(list->pst_AllTracks[0].pst_AllEvents[1].w_Flags, tw::kKey | tw::kCut);
        // The borrowed track comes last, recognised by its 30 frames.
        EXPECT_EQ(list->pst_AllTracks[2].pst_AllEvents[0].uw_NumFrames, 30);
        LOA_ResetRing();  // the track's object reference stays unresolved here
    }
    // Each text breaks a single rule of the manifest, and the message must name it.
    struct Bad {
        const char* text;
        const char* why;
    } bad[] = {
        {"track\n", "track outside a list"},
        {"list 1\npos 6 1 2 3\nend\n", "pos before a track"},
        {"list 1\ntrack\npos 6 1 2\nend\n", "pos needs 3 numbers"},
        {"list 1\ntrack\nspin 6\nend\n", "unknown command spin"},
        {"list 1 shared=2\ntrack\nend\n", "no shared list"},
        {"list 1\ntrack\n", "list without end"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        std::ofstream(path) << b.text;
        std::vector<std::pair<uint32_t, tw::Bytes>> records;
        std::string error;
        EXPECT_FALSE(tw::BuildFromManifest(path, tw::Form::Portable, &records, &error));
        // The reason is searched for within the message, which leaves the builder free to add
        // details around it.
        EXPECT_NE(error.find(b.why), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace evetest
