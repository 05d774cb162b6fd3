// The effects manager: sorted insertion and the refused adds, ends and
// frees (the current effect never outlives its node), the parameter tables
// against the records they write, the draw pass with its ageing and its
// free-when-finished rule, and the scratch mesh that only grows.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/effects/gfx_fade.h"
#include "render/effects/gfx_flare.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

using ManagerTest = EffectsTest;

// Returns the ids in link order, so one comparison checks both which effects are listed and how
// they are sorted.
std::vector<int> Ids(GFX_tdst_List_* list) {
    std::vector<int> ids;
    for (; list != nullptr; list = list->pst_Next) ids.push_back(list->uw_Id);
    return ids;
}

// The list runs from the highest id to the lowest, so 5 goes in between 7 and 2, and the new
// effect becomes the current one. A used id is refused with -1 even for another kind, and the
// effect that holds it is left as it was.
TEST_F(ManagerTest, AnAddKeepsTheListSortedAndRefusesAUsedId) {
    for (int id : {9, 7, 2}) ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, id, nullptr), id);
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 5, nullptr), 5);
    EXPECT_EQ(Ids(*Sorted()), (std::vector<int>{9, 7, 5, 2}));
    EXPECT_EQ(GFX_gpst_Current, GFX_pst_FindById(Sorted(), 5));
    GFX_tdst_List_* seven = GFX_pst_FindById(Sorted(), 7);
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Diaphragm, 7, nullptr), -1);
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 7), seven) << "the first effect with the id stays";
    EXPECT_EQ(seven->c_Type, GFX_Fade);
    EXPECT_EQ(Count(*Sorted()), 4);
}

// Ids given by the counters are unique among a list's effects and stay in
// the list's range: the counter wraps within it, passes over live ids, and a
// range all in use refuses the add.
TEST_F(ManagerTest, CountedIdsStayUniqueAndInTheirListsRange) {
    GFX_tdst_List_* ordinary = nullptr;
    GFX_tdst_List_* transparent = nullptr;
    GFX_sguw_Id = 0;  // below its range: raised to it
    std::vector<int> ids;
    for (int k = 0; k < 5; ++k) ids.push_back(GFX_i_Add(&ordinary, GFX_Fade, nullptr));
    EXPECT_EQ(ids, (std::vector<int>{1024, 1025, 1026, 1027, 1028}));
    // The counter moves on: the id of an effect just ended is not the next one
    // given, so an id kept from it names no other effect at once.
    const int ended = GFX_i_Add(&ordinary, GFX_Fade, nullptr);
    GFX_Del(&ordinary, ended);
    EXPECT_NE(GFX_i_Add(&ordinary, GFX_Fade, nullptr), ended);
    // The add above was given 1030. Ending it leaves both 1029 and 1030 free, with only 1024 to
    // 1028 live, which the wrap below depends on.
    GFX_Del(&ordinary, ended + 1);
    // 2047 is the last id of the ordinary range. The add after it wraps to 1024, passes the five
    // live ids and stops at 1029.
    GFX_sguw_Id = 2047;
    EXPECT_EQ(GFX_i_Add(&ordinary, GFX_Fade, nullptr), 2047);
    EXPECT_EQ(GFX_i_Add(&ordinary, GFX_Fade, nullptr), 1029) << "wrapped within the range, past the live ids";
    GFX_Del(&ordinary, 1026);
    // The counter starts on 1025, which is live, and has to step to 1026, the id just freed.
    GFX_sguw_Id = 1025;
    EXPECT_EQ(GFX_i_Add(&ordinary, GFX_Fade, nullptr), 1026) << "a freed id is given again";

    // The largest 16-bit value is still a valid transparent id. Plain overflow would go on to 0,
    // so the counter has to return to 2048, the start of this list's range.
    GFX_sguw_IdTrans = 0xFFFF;
    EXPECT_EQ(GFX_i_AddTransparent(&transparent, GFX_Fade, nullptr), 0xFFFF);
    EXPECT_EQ(GFX_i_AddTransparent(&transparent, GFX_Fade, nullptr), 2048) << "not 0, in the sorted list's range";

    // Fill the ordinary range: 1024 effects with 1024 different ids, then none.
    int made = Count(ordinary);
    while (GFX_i_Add(&ordinary, GFX_Fade, nullptr) >= 0) ++made;
    // Both constants are exclusive ends, so the ordinary ids run from 1024 to 2047 and 2048 - 1024
    // = 1024 effects fit. The count began with the effects already listed.
    EXPECT_EQ(made, GFX_Ci_OrdinaryIdEnd - GFX_Ci_SortedIdEnd);
    std::vector<int> all = Ids(ordinary);
    // Sorting brings equal ids side by side, which is what adjacent_find needs to see a duplicate.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id given twice";
    EXPECT_EQ(all.front(), GFX_Ci_SortedIdEnd);
    EXPECT_EQ(all.back(), GFX_Ci_OrdinaryIdEnd - 1);
    EXPECT_EQ(Count(ordinary), made) << "the refused add made nothing";
    // These two lists have local heads, so they are emptied here before the heads go out of scope.
    // Mode 0 frees every effect, whoever owns it.
    GFX_Free(&ordinary, 0);
    GFX_Free(&transparent, 0);
    // The id counters are global, so they go back to the start of their ranges for the tests that
    // run later.
    GFX_sguw_Id = GFX_Ci_SortedIdEnd;
    GFX_sguw_IdTrans = GFX_Ci_OrdinaryIdEnd;
}

TEST_F(ManagerTest, RefusedAddsMakeNothing) {
    struct Case {
        int kind, id;
        const char* why;
    } cases[] = {
        {GFX_Fade, 1024, "ids of 1024 and above belong to the other lists"},
        {GFX_Fade, -1, "no negative id"},
        {0, 3, "kind 0 does not exist"},
        {GFX_Pillar, 3, "the pillar is made only by the unsorted add"},
        {28, 3, "past the last kind"},
        {GFX_Gao, 3, "an object effect needs an owner with a visual"},
    };
    // The list is empty before each case, so no refusal can come from a used id, and a refused add
    // must leave it empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(GFX_i_AddSorted(Sorted(), static_cast<char>(c.kind), c.id, nullptr), -1);
        EXPECT_EQ(*Sorted(), nullptr);
    }
}

TEST_F(ManagerTest, AnAddWithoutMemoryAddsNothingAndWorksOnceMemoryIsBack) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 1, nullptr), 1) << "the scratch object is made first";
    // Fill the engine heap down to its last small blocks.
    std::vector<void*> blocks;
    // Takes blocks of one size until the heap refuses, then halves the size, from 1 MB down to 8
    // bytes. At the end not even an 8-byte request succeeds.
    for (uint32_t size = 1u << 20; size >= 8; size /= 2)
        while (void* p = _MEM_p_Alloc(size, "test filler")) blocks.push_back(p);
    // The result is kept and the filler given back before anything is checked, so a failed check
    // can't leave the engine heap full.
    const int result = GFX_i_AddSorted(Sorted(), GFX_TransitionFade, 2, nullptr);
    for (void* p : blocks) _MEM_Free(p);
    EXPECT_EQ(result, -1);
    // The failed add must leave no partly made node behind, and id 2 must still be free for the
    // second try.
    EXPECT_EQ(Ids(*Sorted()), (std::vector<int>{1}));
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_TransitionFade, 2, nullptr), 2) << "and works once memory is back";
}

// GFX_i_SetDeath returns 1 when the effect stays to fade out and 0 when it is freed at once or
// there is none. Both flares carry the fade-out flag, so their kind alone makes the difference.
TEST_F(ManagerTest, KillingAFlareThatFadesOutOnlyMarksItDying) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Flare, 4, nullptr), 4);
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_ComplexFlare, 3, nullptr), 3);
    GFX_Seti(Sorted(), 4, 4100, 0);  // upper flags: none
    auto* simple = Record<GFX_tdst_Flare_>(4);
    simple->ul_Flags |= GFX_Cul_Flare_FadeOutOnDeath;
    // Reaches the complex flare through the simple flare's type, which relies on the head of its
    // record having the same layout.
    Record<GFX_tdst_Flare_>(3)->ul_Flags |= GFX_Cul_Flare_FadeOutOnDeath;

    EXPECT_EQ(GFX_i_SetDeath(Sorted(), GFX_pst_FindById(Sorted(), 4)), 1);
    EXPECT_NE(simple->ul_Flags & GFX_Cul_Flare_Dying, 0u);
    EXPECT_NE(GFX_pst_FindById(Sorted(), 4), nullptr);
    // Made current on purpose, so that the check below shows the kill clearing the pointer to the
    // freed node.
    GFX_gpst_Current = GFX_pst_FindById(Sorted(), 3);
    EXPECT_EQ(GFX_i_SetDeath(Sorted(), GFX_pst_FindById(Sorted(), 3)), 0) << "only the simple flare fades out";
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 3), nullptr);
    EXPECT_EQ(GFX_gpst_Current, nullptr) << "no current effect after a kill";
    EXPECT_EQ(GFX_i_SetDeath(Sorted(), nullptr), 0);
}

TEST_F(ManagerTest, AReinitialisationKeepsOnlyTheEffectsOfSurvivingOwners) {
    OBJ_tdst_GameObject_* survivor = OBJ_GameObject_Create(0);
    OBJ_tdst_GameObject_* doomed = OBJ_GameObject_Create(0);
    ASSERT_NE(survivor, nullptr);
    ASSERT_NE(doomed, nullptr);
    doomed->ul_StatusAndControlFlags |= GFX_Cul_OwnerDiesOnReinit;
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 3, survivor), 3);
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 2, doomed), 2);
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 1, nullptr), 1);
    // An effect survives this mode only if it has an owner without the dies-on-reinit flag. Effect
    // 2 goes because of its owner's flag and effect 1 because it has no owner at all.
    GFX_Free(Sorted(), GFX_Ci_FreeReinitMode);
    EXPECT_EQ(Ids(*Sorted()), (std::vector<int>{3}));
    EXPECT_EQ(GFX_gpst_Current, nullptr) << "the current effect was freed";
    GFX_Free(Sorted(), 0);
    EXPECT_EQ(*Sorted(), nullptr);
    // The owners are removed last, because a listed effect still points to its owner.
    OBJ_GameObject_Remove(survivor, 0);
    OBJ_GameObject_Remove(doomed, 0);
}

TEST_F(ManagerTest, ParametersWriteTheRecordFieldsTheirTablesName) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_BorderFade, 14, nullptr), 14);
    // The parameter index follows the kind and not the id: this effect has id 5, yet its
    // parameters start at 4000.
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_ComplexFlare, 5, nullptr), 5);
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_TransitionFade, 25, nullptr), 25);
    auto* border = Record<GFX_tdst_BorderFade_>(14);
    auto* flare = Record<GFX_tdst_ComplexFlare_>(5);
    auto* transition = Record<GFX_tdst_TransitionFade_>(25);
    struct FloatCase {
        int id, index;
        // Points straight into the live record, so a write by index that is read back here proves
        // which field the table entry leads to.
        const float* field;
    } floats[] = {
        {14, 14000, &border->f_Left},        {14, 14003, &border->f_Bottom},     {14, 14006, &border->f_FadeOut},
        {14, 14007, &border->f_InsetX},      {14, 14011, &border->f_Thickness},  {5, 4000, &flare->st_Head.f_Size},
        {5, 4002, &flare->st_Head.f_SampleRadius}, {5, 4003, &flare->af_Place[0]}, {5, 4020, &flare->af_Size[8]},
        {25, 25000, &transition->f_FadeIn},  {25, 25001, &transition->f_Hold},   {25, 25002, &transition->f_FadeOut},
    };
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(c.index);
        GFX_Setf(Sorted(), c.id, c.index, 12.5f);
        EXPECT_EQ(*c.field, 12.5f);
    }
    struct IntCase {
        int id, index;
        const uint32_t* field;
        // Equals the written value except for 4100, which sets the upper 16 bits and keeps the
        // lower ones: 0x12340000 with the old 0x000E gives 0x1234000E.
        uint32_t expected;
    } ints[] = {
        {14, 14100, &border->ul_Flags, 0x1234},
        {14, 14102, &border->ul_BracketColor, 0x1234},
        {5, 4100, &flare->st_Head.ul_Flags, (0x1234u << 16) | (0x0100000Eu & 0xFFFF)},  // the upper half only
        {5, 4102, &flare->aul_Material[0], 0x1234},
        {5, 4119, &flare->aul_Color[8], 0x1234},
        {25, 25100, &transition->ul_Color, 0x1234},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.index);
        GFX_Seti(Sorted(), c.id, c.index, 0x1234);
        EXPECT_EQ(*c.field, c.expected);
    }
    // The whole record is compared afterwards, so a stray write to any of its fields shows up, not
    // only one to the field next to the table's end.
    const GFX_tdst_TransitionFade_ before = *transition;
    GFX_Seti(Sorted(), 25, 25101, 7);   // First + Number
    GFX_Setf(Sorted(), 25, 24999, 7.0f);
    GFX_Setf(Sorted(), 25, 25003, 7.0f);
    GFX_Seti(Sorted(), 99, 25100, 7);   // no such effect
    EXPECT_EQ(std::memcmp(&before, transition, sizeof before), 0) << "out-of-range indices change nothing";
}

TEST_F(ManagerTest, FlagsAreSetByBitNumberBelowSixteen) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 11, nullptr), 11);
    GFX_tdst_List_* node = GFX_pst_FindById(Sorted(), 11);
    EXPECT_EQ(node->uw_Flags, GFX_Cuw_FreeWhenFinished);
    EXPECT_EQ(GFX_FlagSet(Sorted(), 11, 0, 1), 1);
    // Bit 3 is 0x08, free-when-finished. Clearing it leaves only bit 0, the shown flag set just
    // before.
    EXPECT_EQ(GFX_FlagSet(Sorted(), 11, 3, 0), 1);
    EXPECT_EQ(node->uw_Flags, GFX_Cuw_Shown);
    // The return value tells only whether the effect was found, so it is 1 here although a 16-bit
    // field has no bit 16 to set.
    EXPECT_EQ(GFX_FlagSet(Sorted(), 11, 16, 1), 1);
    EXPECT_EQ(node->uw_Flags, GFX_Cuw_Shown) << "bit numbers 16 and above change nothing";
    EXPECT_EQ(GFX_FlagSet(Sorted(), 12, 0, 1), 0);
    EXPECT_EQ(GFX_gpst_Current, nullptr) << "the scan found nothing";
}

TEST_F(ManagerTest, AHiddenFadeIsNotDrawnAndAShownTransitionIs) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 11, nullptr), 11);
    // The cast is needed because the colour has its top bit set and doesn't fit a positive int.
    GFX_Seti(Sorted(), 11, 11100, static_cast<int>(0xFF0000FFu));
    GFX_Setf(Sorted(), 11, 11000, 1.0f);
    Frame(Sorted());
    EXPECT_TRUE(Rectangles().empty()) << "kind 11 starts hidden";
    GFX_FlagSet(Sorted(), 11, 0, 1);
    Frame(Sorted());
    EXPECT_EQ(Rectangles(), (std::vector<uint32_t>{0xFF0000FFu}));
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_TransitionFade, 25, nullptr), 25);
    Frame(Sorted());
    EXPECT_EQ(Rectangles().size(), 2u) << "kind 25 is drawn at once";
}

// The end takes three draws: the first draws at elapsed 0, the second marks the effect finished
// and draws nothing, and the third frees it if bit 3 is set. Effect 1 differs from effect 2 only
// in that bit.
TEST_F(ManagerTest, AnEndedEffectIsFreedAtTheNextDrawOnlyWhenAskedTo) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 2, nullptr), 2);
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Fade, 1, nullptr), 1);
    GFX_FlagSet(Sorted(), 2, 0, 1);
    GFX_FlagSet(Sorted(), 1, 0, 1);
    GFX_FlagSet(Sorted(), 1, 3, 0);  // not freed when finished
    // Five phases of 0: colour 0 at elapsed 0, the end at the next draw.
    Frame(Sorted());
    EXPECT_EQ(Rectangles().size(), 2u);
    Frame(Sorted());
    EXPECT_TRUE(Rectangles().empty());
    EXPECT_EQ(Count(*Sorted()), 2) << "finished, still listed";
    Frame(Sorted());
    EXPECT_EQ(Ids(*Sorted()), (std::vector<int>{1})) << "freed at the next draw";
    EXPECT_NE(GFX_pst_FindById(Sorted(), 1)->uw_Flags & GFX_Cuw_Finished, 0);
    Frame(Sorted());
    EXPECT_EQ(Ids(*Sorted()), (std::vector<int>{1})) << "without flag 0x08 it stays, undrawn";
    EXPECT_TRUE(Rectangles().empty());
}

TEST_F(ManagerTest, AnEffectWhoseLifetimeRunsOutIsFreed) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_TransitionFade, 7, nullptr), 7);
    // A long hold keeps the transition from ending by itself, so only the lifetime can remove it.
    GFX_Setf(Sorted(), 7, 25001, 100.0f);
    // One and a half steps: half a step is left after the first frame, and the second frame uses
    // it up and frees the effect in the same pass.
    GFX_pst_FindById(Sorted(), 7)->f_LifeTime = 1.5f * kStep;
    Frame(Sorted());
    EXPECT_EQ(Count(*Sorted()), 1);
    Frame(Sorted());
    EXPECT_EQ(*Sorted(), nullptr);
    EXPECT_EQ(GFX_gpst_Current, nullptr);
}

// A request sets the counts in use, while the arrays and the recorded maxima only go up. Code that
// keeps a pointer into the mesh must read it again after a larger request, since growing may move
// the arrays.
TEST_F(ManagerTest, TheScratchMeshOnlyGrows) {
    ASSERT_TRUE(GFX_NeedGeomEx(8, 6, 2, 10, 1));
    GEO_tdst_Object_* mesh = GFX_gpst_Geo;
    ASSERT_NE(mesh, nullptr);
    void* points = mesh->dst_Point;
    EXPECT_EQ(GFX_pul_RLI[0], 8u);
    // With zero points the call succeeds but ignores its other arguments too, so the 9 elements
    // and 100 triangles asked for here change nothing.
    ASSERT_TRUE(GFX_NeedGeomEx(0, 100, 9, 100, 1));
    EXPECT_EQ(mesh->l_NbPoints, 8) << "no points asks for nothing";
    ASSERT_TRUE(GFX_NeedGeomEx(4, 4, 1, 2, 0));
    EXPECT_EQ(mesh->dst_Point, points) << "a smaller request keeps the arrays";
    EXPECT_EQ(mesh->l_NbPoints, 4);
    EXPECT_EQ(mesh->dst_Element[0].l_NbTriangles, 2);
    EXPECT_EQ(mesh->l_NbElements, 1);
    EXPECT_EQ(mesh->dul_PointColors, nullptr) << "asked without colours";
    // The maxima still hold the first request, 8 points and 10 triangles, although only 4 and 2
    // are in use now.
    EXPECT_EQ(GFX_ul_MaxPoints, 8u);
    EXPECT_EQ(GFX_aul_MaxTriangles[0], 10u);
    ASSERT_TRUE(GFX_NeedGeomEx(4, 4, 3, 2, 1));
    ASSERT_TRUE(GFX_NeedGeomExElem(2, 5));
    // Triangle 4 is the last of the five just asked for. Growing to nine has to carry it over, and
    // its third vertex index, 3, is read back to prove it.
    GFX_SetTriangle(2, 4, 1, 2, 3, 0, 1, 2);
    ASSERT_TRUE(GFX_NeedGeomExElem(2, 9));
    EXPECT_EQ(mesh->dst_Element[2].dst_Triangle[4].auw_Index[2], 3) << "an element's triangles grow with their contents";
    // The mesh was last asked for three elements, so the valid element numbers are 0 to 2.
    EXPECT_FALSE(GFX_NeedGeomExElem(3, 1)) << "past the element count";
}

}  // namespace
}  // namespace gfxtest
