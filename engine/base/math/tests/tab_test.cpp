// Holed pointer tables (growth, holes, compaction), pointer tables, linked
// lists and the tables manager.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "engine/base/math/tab.h"
#include "engine/testing/engine_memory.h"

namespace {

// Drives the engine's table containers through their public calls and checks the resulting fields
// directly, so the tests pin memory layout as well as behaviour. Elements are made-up addresses,
// and small helpers turn a table's raw cell pointers into capacity, used length and live contents.
// One test replays random adds and removals against a std::map that acts as the reference. The
// manager test depends on call order, because the registration list is a global that exists only
// between TAB_InitModule and TAB_CloseModule.
class TabTest : public EngineBaseMemoryTest {};

// Distinct, aligned fake elements (the table never dereferences them).
void* Ptr(uintptr_t i) { return reinterpret_cast<void*>(0x10000 + i * 16); }

// p_LastPointer addresses the last cell itself, not one past it, hence the plus one.
uint32_t Capacity(const TAB_tdst_PFtable_& t) {
    return static_cast<uint32_t>(t.p_LastPointer - t.p_Table) + 1;
}
// p_NextElem is one past the last cell in use, so holes before it count as used.
uint32_t Used(const TAB_tdst_PFtable_& t) { return static_cast<uint32_t>(t.p_NextElem - t.p_Table); }

// The live pointers in order, holes skipped.
std::vector<void*> Live(const TAB_tdst_PFtable_& t) {
    std::vector<void*> live;
    for (const TAB_tdst_PFelem_* c = t.p_Table; c < t.p_NextElem; ++c)
        if (!TAB_b_IsAHole(c->p_Pointer)) live.push_back(c->p_Pointer);
    return live;
}

}  // namespace

TEST_F(TabTest, InitAndResizeSizes) {
    TAB_tdst_PFtable_ t;
    // Asking for no cells still yields two, the starting size for the sums below.
    TAB_PFtable_Init(&t, 0, 1.0f);
    EXPECT_EQ(Capacity(t), 2u);
    EXPECT_EQ(t.c_Type, TAB_Cul_PFtableType);
    TAB_PFtable_AddElemWithData(&t, Ptr(1), 11);
    // Going from 2 to 3 cells is a change of 1, under the 50-cell minimum, so the result is 2 + 50
    // + 1 = 53.
    TAB_PFtable_Resize(&t, 3);
    EXPECT_EQ(Capacity(t), 53u) << "a change below 50 cells becomes 50 more, plus one";
    EXPECT_EQ(t.p_Table[0].p_Pointer, Ptr(1));
    EXPECT_EQ(t.p_Table[0].ul_Flags, 11u);
    EXPECT_EQ(Used(t), 1u);
    // From 53 to 200 the change is 147, so the request stands and only the extra cell is added:
    // 201.
    TAB_PFtable_Resize(&t, 200);
    EXPECT_EQ(Capacity(t), 201u);
    TAB_PFtable_Close(&t);
    EXPECT_EQ(t.p_Table, nullptr);

    TAB_tdst_Ptable_ p;
    TAB_Ptable_Init(&p, 1, 1.0f);
    EXPECT_EQ(p.p_LastPointer - p.p_Table + 1, 2);
    TAB_Ptable_Resize(&p, 200);
    EXPECT_EQ(p.p_LastPointer - p.p_Table + 1, 200) << "pointer tables make n cells";
    TAB_Ptable_Close(&p);
}

TEST_F(TabTest, RemovingMakesHolesExceptAtTheEnd) {
    TAB_tdst_PFtable_ t;
    TAB_PFtable_Init(&t, 8, 1.0f);
    for (uintptr_t i = 1; i <= 4; ++i) TAB_PFtable_AddElemWithData(&t, Ptr(i), uint32_t(i));

    // Cell 1 has live cells after it, so it becomes a hole: the used length stays 4 while the live
    // count drops to 3.
    TAB_PFtable_RemoveElemWithPointer(&t, Ptr(2));
    EXPECT_EQ(t.ul_NbHoles, 1u);
    EXPECT_EQ(t.ul_NbElems, 3u);
    EXPECT_TRUE(TAB_b_IsAHole(t.p_Table[1].p_Pointer));
    EXPECT_EQ(t.p_Table[1].ul_Flags, 0u);
    EXPECT_EQ(Used(t), 4u);

    TAB_PFtable_RemoveElemWithPointer(&t, Ptr(4));
    EXPECT_EQ(Used(t), 3u) << "the last cell in use shortens the table";
    EXPECT_EQ(t.ul_NbHoles, 1u);
    EXPECT_EQ(t.ul_NbElems, 2u);

    // Cell 1 is already a hole and cell 2 still holds Ptr(3), so neither the counters nor the used
    // length may move.
    TAB_PFtable_RemoveElem(&t, &t.p_Table[1]);
    EXPECT_EQ(t.ul_NbHoles, 1u) << "removing a hole again counts nothing";
    TAB_PFtable_RemoveElemWithPointer(&t, Ptr(3));
    // With Ptr(3) gone nothing live follows the hole in cell 1, so this call drops the cell and
    // takes its hole off the count.
    TAB_PFtable_RemoveElem(&t, &t.p_Table[1]);
    EXPECT_EQ(Used(t), 1u) << "a hole at the end goes too";
    EXPECT_EQ(t.ul_NbHoles, 0u);
    EXPECT_EQ(TAB_ul_PFtable_GetElemIndexWithPointer(&t, Ptr(1)), 0u);
    EXPECT_EQ(TAB_ul_PFtable_GetElemIndexWithPointer(&t, Ptr(3)), TAB_Cul_NotFound);
    TAB_PFtable_Close(&t);
}

TEST_F(TabTest, RemoveHolesKeepsTheOrder) {
    struct Case {
        const char* why;
        std::vector<uintptr_t> cells;  // 0: counted hole, 9: uncounted null
        std::vector<uintptr_t> live;
    } cases[] = {
        {"A hole B hole C", {1, 0, 2, 0, 3}, {1, 2, 3}},
        {"holes at both ends", {0, 0, 1, 2, 0}, {1, 2}},
        {"no holes", {1, 2, 3}, {1, 2, 3}},
        {"only holes", {0, 0}, {}},
        {"an uncounted null pointer", {1, 9, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TAB_tdst_PFtable_ t;
        TAB_PFtable_Init(&t, 8, 1.0f);
        // Zeros go in as Ptr(0), a real pointer that can be repeated, so the cases rely on this
        // add appending duplicates; otherwise the indices used for removal below would not match
        // the cells.
        for (uintptr_t v : c.cells) TAB_PFtable_AddElemWithData(&t, v == 9 ? nullptr : Ptr(v), uint32_t(v));
        // Removal runs upwards, so a zero in the final position shortens the table instead of
        // leaving a hole. For {0, 0} the first becomes a counted hole and the second, being last,
        // goes at once.
        for (size_t i = 0; i < c.cells.size(); ++i)
            if (c.cells[i] == 0) TAB_PFtable_RemoveElem(&t, &t.p_Table[i]);
        // In the case {1, 9, 2} ul_NbHoles does not include the null cell, so compaction has to
        // look at the pointers and cannot stop just because the count is zero.
        TAB_PFtable_RemoveHoles(&t);
        EXPECT_EQ(t.ul_NbHoles, 0u);
        // An assertion, so that a wrong length ends the test before the loop compares cells beyond
        // the used range.
        ASSERT_EQ(Used(t), c.live.size());
        for (size_t i = 0; i < c.live.size(); ++i) {
            EXPECT_EQ(t.p_Table[i].p_Pointer, Ptr(c.live[i]));
            EXPECT_EQ(t.p_Table[i].ul_Flags, c.live[i]) << "the data word moves with its pointer";
        }
        TAB_PFtable_Close(&t);
    }
}

TEST_F(TabTest, GrowthAndCompactionKeepEveryLiveEntry) {
    // A fixed seed with mt19937, whose output the standard defines, makes each run replay the same
    // operations.
    std::mt19937 rng(5);
    TAB_tdst_PFtable_ t;
    TAB_PFtable_Init(&t, 0, 1.0f);
    std::map<void*, uint32_t> reference;
    for (int step = 0; step < 5000; ++step) {
        // 700 ids over 5000 steps make repeated adds and removals of absent pointers frequent, and
        // both must leave the counters right.
        const uintptr_t id = rng() % 700;
        if (rng() % 3 != 0) {
            const uint32_t data = uint32_t(rng());
            // emplace keeps the old value when the key exists, the same rule the table follows, so
            // the reference needs no special case for duplicates.
            const bool fresh = reference.emplace(Ptr(id), data).second;
            TAB_PFtable_AddElemWithDataAndResize(&t, Ptr(id), data);
            if (!fresh) {
                ASSERT_NE(TAB_pst_PFtable_GetElemWithPointer(&t, Ptr(id)), nullptr);
                EXPECT_EQ(TAB_pst_PFtable_GetElemWithPointer(&t, Ptr(id))->ul_Flags, reference[Ptr(id)])
                    << "adding a pointer already there changes nothing";
            }
        } else {
            TAB_PFtable_RemoveElemWithPointer(&t, Ptr(id));
            reference.erase(Ptr(id));
        }
        // Compacts at steps 0, 997, 1994 and so on, so later adds and removals also run on freshly
        // compacted tables.
        if (step % 997 == 0) TAB_PFtable_RemoveHoles(&t);
        ASSERT_EQ(t.ul_NbElems, reference.size());
        // Each used cell is either live or a counted hole; this holds here because no null pointer
        // is ever added.
        ASSERT_EQ(t.ul_NbElems + t.ul_NbHoles, Used(t));
    }
    const std::vector<void*> before = Live(t);
    TAB_PFtable_RemoveHoles(&t);
    EXPECT_EQ(Live(t), before);
    EXPECT_EQ(Used(t), reference.size());
    for (const auto& [p, data] : reference) {
        const TAB_tdst_PFelem_* cell = TAB_pst_PFtable_GetElemWithPointer(&t, p);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->ul_Flags, data);
    }
    TAB_PFtable_Close(&t);
}

TEST_F(TabTest, PointerTable) {
    TAB_tdst_Ptable_ t;
    TAB_Ptable_Init(&t, 2, 1.0f);
    void** first = TAB_ppv_Ptable_AddElemWithResize(&t, Ptr(1));
    TAB_ppv_Ptable_AddElemWithResize(&t, Ptr(2));
    TAB_ppv_Ptable_AddElemWithResize(&t, Ptr(3));
    EXPECT_EQ(t.ul_NbElems, 3u);
    EXPECT_EQ(TAB_ppv_Ptable_AddElemWithResize(&t, Ptr(2)), t.p_Table + 1) << "already there";
    EXPECT_EQ(t.ul_NbElems, 3u);
    (void)first;

    TAB_Ptable_RemoveElemWithPointer(&t, Ptr(2));
    EXPECT_EQ(t.ul_NbHoles, 1u);
    // Ptr(3) sits in the last used cell, so the length drops from 3 to 2; the hole left by Ptr(2)
    // in cell 1 is still inside it.
    TAB_Ptable_RemoveElemWithPointer(&t, Ptr(3));
    EXPECT_EQ(t.p_NextElem - t.p_Table, 2);
    EXPECT_EQ(t.p_Table[2], Ptr(3)) << "the last cell keeps its value";
    // The old value is still in cell 2, so the search must stop at p_NextElem and not at the end
    // of the allocation.
    EXPECT_EQ(TAB_ppv_Ptable_GetElemWithPointer(&t, Ptr(3)), nullptr);
    TAB_Ptable_Close(&t);
}

TEST_F(TabTest, ResizeThatCannotBeServedGoesToTheFatalHookAndKeepsTheTable) {
    TAB_tdst_PFtable_ t;
    TAB_PFtable_Init(&t, 4, 1.0f);
    TAB_PFtable_AddElemWithData(&t, Ptr(1), 1);
    TAB_tdst_PFelem_* const cells = t.p_Table;
    // Each cell holds at least a pointer and a 32-bit word, so this many cells need more bytes
    // than a 32-bit size can express. A wrapped product must not pass for a small request.
    TAB_PFtable_Resize(&t, 0xFFFFFF00u);
    // The fixture records the fatal call and execution carries on, which lets the checks below
    // confirm that the old cells survived.
    ASSERT_EQ(Fatals().size(), 1u);
    EXPECT_EQ(t.p_Table, cells);
    EXPECT_EQ(t.p_Table[0].p_Pointer, Ptr(1));
    TAB_PFtable_Close(&t);
}

TEST_F(TabTest, DoublyLinkedList) {
    TAB_tdst_DLlist_ list;
    TAB_DLlist_Create(&list);
    for (uintptr_t i = 1; i <= 3; ++i) TAB_DLlist_CreateAndAddElem(&list, Ptr(i));
    EXPECT_EQ(list.ul_NbElems, 3u);
    // Takes out the middle of three, so the neighbours must be joined in both directions.
    TAB_DLlist_RemoveElem(&list, list.pst_First->pst_Next);
    EXPECT_EQ(list.pst_First->pst_Next, list.pst_Last);
    EXPECT_EQ(list.pst_Last->pst_Prev, list.pst_First);
    EXPECT_EQ(list.pst_Last->p_Data, Ptr(3));
    TAB_DLlist_RemoveElem(&list, list.pst_Last);
    EXPECT_EQ(list.pst_Last, list.pst_First);
    TAB_DLlist_Remove(&list);
    EXPECT_EQ(list.pst_First, nullptr);
    EXPECT_EQ(list.ul_NbElems, 0u);
    TAB_DLlist_CreateAndAddElem(&list, Ptr(9));
    EXPECT_EQ(list.pst_First->p_Data, Ptr(9)) << "usable again after Remove";
    TAB_DLlist_Remove(&list);
}

TEST_F(TabTest, SinglyLinkedListOrdering) {
    static auto compare = [](TAB_tdst_LListElem_* a, TAB_tdst_LListElem_* b) {
        // Dropping the low 8 bits gives 0x100 and 0x110 the same key, 1, which makes two distinct
        // pointers compare equal.
        const uintptr_t ka = reinterpret_cast<uintptr_t>(a->p_Data) >> 8;
        const uintptr_t kb = reinterpret_cast<uintptr_t>(b->p_Data) >> 8;
        return ka < kb ? -1 : (ka > kb ? 1 : 0);
    };
    TAB_tdst_LList_ list;
    // The unary plus turns the captureless lambda into a plain function pointer.
    TAB_LList_Init(&list, +compare);
    void* a = reinterpret_cast<void*>(0x200);
    void* b = reinterpret_cast<void*>(0x100);
    void* equalToB = reinterpret_cast<void*>(0x110);
    void* c = reinterpret_cast<void*>(0x300);
    for (void* p : {a, b, c, equalToB}) TAB_LList_InsertElementWithPtr(&list, p);
    std::vector<void*> order;
    for (auto* e = list.pst_First; e; e = e->pst_Next) order.push_back(e->p_Data);
    EXPECT_EQ(order, (std::vector<void*>{equalToB, b, a, c})) << "the newest first among equals";
    EXPECT_EQ(list.pst_Last->p_Data, c);

    // Nodes have no back link, so removing the tail must also find its predecessor and make that
    // pst_Last.
    TAB_LList_RemoveElementWithPtr(&list, c);
    EXPECT_EQ(list.pst_Last->p_Data, a);
    TAB_LList_RemoveElementWithPtr(&list, equalToB);
    EXPECT_EQ(list.pst_First->p_Data, b);
    EXPECT_EQ(list.ul_NbElems, 2u);
    TAB_LList_RemoveElementWithPtr(&list, b);
    TAB_LList_RemoveElementWithPtr(&list, a);
    EXPECT_EQ(list.pst_First, nullptr);
    EXPECT_EQ(list.pst_Last, nullptr);

    TAB_tdst_LList_ plain;
    // Without a comparison function elements are appended: 0x200 stays ahead of 0x100, which
    // sorting would reverse.
    TAB_LList_Init(&plain, nullptr);
    for (void* p : {a, b, c}) TAB_LList_InsertElementWithPtr(&plain, p);
    EXPECT_EQ(plain.pst_First->p_Data, a);
    EXPECT_EQ(plain.pst_Last->p_Data, c);
    for (void* p : {a, b, c}) TAB_LList_RemoveElementWithPtr(&plain, p);
}

TEST_F(TabTest, TablesWithARatioRegisterWhileTheModuleRuns) {
    TAB_tdst_PFtable_ before;
    TAB_PFtable_Init(&before, 4, 2.0f);
    TAB_InitModule();
    EXPECT_EQ(gst_TablesManagerList.ul_NbElems, 0u) << "made before the module started";

    TAB_tdst_PFtable_ ratio, plain;
    TAB_tdst_Ptable_ pointers;
    TAB_PFtable_Init(&ratio, 4, 1.5f);
    TAB_PFtable_Init(&plain, 4, 1.0f);
    // A ratio below one registers too; of the three tables made here only the one with exactly 1.0
    // stays out.
    TAB_Ptable_Init(&pointers, 4, 0.5f);
    EXPECT_EQ(gst_TablesManagerList.ul_NbElems, 2u);
    TAB_PFtable_Close(&ratio);
    EXPECT_EQ(gst_TablesManagerList.ul_NbElems, 1u);
    EXPECT_EQ(gst_TablesManagerList.pst_First->p_Data, &pointers);
    TAB_CloseModule();
    EXPECT_EQ(gb_TablesManagerListInitialized, 0);
    EXPECT_EQ(gst_TablesManagerList.pst_First, nullptr);
    // The list is already gone, so closing must work both for a table that was registered and for
    // those that never were.
    TAB_Ptable_Close(&pointers);
    TAB_PFtable_Close(&plain);
    TAB_PFtable_Close(&before);
}
