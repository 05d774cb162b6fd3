// The engine object tables: filing, growth, the priority sort, clean-up of
// stale entries, clearing, and the script callback tables.
#include <algorithm>

#include "engine/world/object/eot.h"
#include "engine/world/object/tests/world_test_support.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;

// The tests fill pointer tables with objects and check which cells remain, in what order and with
// what cached flags. Most use a local table, which each test initialises and closes itself; the
// activation test attaches objects to the world and reads the world's own tables. A script
// priority serves as the object's label, so a whole table can be compared as a list of numbers.
// Start comes first in every test, before any object is created.
class EotTest : public WorldTest {
protected:
    OBJ_tdst_GameObject_* Scripted(uint8_t priority) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0x2020);
        o->pst_Extended->uc_AiPrio = priority;
        return Owned(o);
    }
};

// The walk ends at p_NextElem, one past the last used cell, not at the table's capacity. A hole is
// tested before its pointer is followed and gives -1, which no 8-bit priority can equal. Other
// cells must point to real objects with an extended part.
std::vector<int> Priorities(TAB_tdst_PFtable_* table) {
    std::vector<int> out;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        out.push_back(
            TAB_b_IsAHole(e->p_Pointer)
                ? -1
                : static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer)->pst_Extended->uc_AiPrio);
    }
    return out;
}

TEST_F(EotTest, ThePrioritySortOrdersAndCompacts) {
    Start();
    struct Case {
        const char* why;
        std::vector<int> priorities;  // -1: a hole
        std::vector<int> sorted;
    };
    const Case cases[] = {
        {"the example", {127, 0, 255, 127}, {0, 127, 127, 255}},
        {"already sorted", {1, 2, 3}, {1, 2, 3}},
        {"reversed, with cycles", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"one bucket", {4, 4, 4}, {4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TAB_tdst_PFtable_ table;
        // Sixteen cells hold the longest case, ten objects, so the plain add needs no growth.
        TAB_PFtable_Init(&table, 16, 0.1f);
        for (int p : c.priorities) {
            TAB_PFtable_AddElemWithData(&table, Scripted(static_cast<uint8_t>(p)), 0x20);
        }
        EOT_AISortWithPriority(&table);
        // Only the numbers are compared, so the order among objects of equal priority is not
        // checked.
        EXPECT_EQ(Priorities(&table), c.sorted);
        // Each used cell must carry the mark after the sort, including those that were already in
        // their place.
        for (TAB_tdst_PFelem_* e = table.p_Table; e < table.p_NextElem; ++e)
            EXPECT_TRUE(e->ul_Flags & EOT_C_PlacedMark);
        TAB_PFtable_Close(&table);
    }
}

TEST_F(EotTest, HolesInTheMiddleAreRemovedByTheSort) {
    Start();
    TAB_tdst_PFtable_ table;
    TAB_PFtable_Init(&table, 16, 0.1f);
    std::vector<OBJ_tdst_GameObject_*> objects;
    for (int p : {50, 40, 30, 20, 10}) {
        objects.push_back(Scripted(static_cast<uint8_t>(p)));
        TAB_PFtable_AddElemWithData(&table, objects.back(), 0x20);
    }
    TAB_PFtable_RemoveElemWithPointer(&table, objects[1]);
    TAB_PFtable_RemoveElemWithPointer(&table, objects[3]);
    // Removing 40 and 20 from the middle leaves cells 1 and 3 as holes instead of moving the later
    // cells down.
    ASSERT_EQ(table.ul_NbHoles, 2u);
    EOT_AISortWithPriority(&table);
    // Priorities would show a remaining hole as -1, so this list also proves that the three
    // objects are packed together.
    EXPECT_EQ(Priorities(&table), (std::vector<int>{10, 30, 50}));
    EXPECT_EQ(table.ul_NbHoles, 0u);
    TAB_PFtable_Close(&table);
}

TEST_F(EotTest, FilingGrowsAFullTableAsThePartSays) {
    Start();
    struct Case {
        uint32_t cells;
        uint32_t grown;
    };
    // The growth is not one fixed amount: 100 cells gain 51, while 1000 gain 102.
    for (const Case& c : {Case{100, 151}, Case{1000, 1102}}) {
        SCOPED_TRACE(c.cells);
        TAB_tdst_PFtable_ table;
        TAB_PFtable_Init(&table, c.cells, 0.1f);
        // p_LastPointer addresses the last cell itself, hence the + 1; this is the capacity, not
        // the number of cells in use.
        ASSERT_EQ(static_cast<uint32_t>(table.p_LastPointer - table.p_Table + 1), c.cells);
        // The filler pointers are distinct made-up addresses that are only stored, so this table
        // must not go to Priorities or the sort.
        for (uint32_t i = 0; i < c.cells; ++i)
            TAB_PFtable_AddElemWithData(&table, reinterpret_cast<void*>(uintptr_t{0x1000} + i * 8), 0);
        OBJ_tdst_GameObject_* o = Scripted(1);
        // The table is full, so this add has to grow it. The second add finds the object already
        // there: 100 fillers end as 101 elements, not 102.
        TAB_PFtable_AddElemWithDataAndResize(&table, o, 0);
        TAB_PFtable_AddElemWithDataAndResize(&table, o, 0);
        EXPECT_EQ(static_cast<uint32_t>(table.p_LastPointer - table.p_Table + 1), c.grown);
        EXPECT_EQ(table.ul_NbElems, c.cells + 1) << "the same object twice leaves one cell";
        TAB_PFtable_Close(&table);
    }
}

TEST_F(EotTest, ActivationFilesByIdentityAndCallbacks) {
    Start();
    // The script model's callback table: entry count and entries set per instance.
    struct Model {
        uint32_t count;
        uint32_t set;  // bit n: callback n set
    };
    // The table is static because the objects keep pointers into it after the test body ends. The
    // second model has bit 13 set but only 13 entries, numbered 0 to 12, so its count must keep it
    // out of the callback 13 table.
    static Model models[3] = {{14, 1u << 13 | 1u << 2}, {13, 1u << 13 | 1u << 2}, {3, 0}};
    OBJ_g_Services.AI_ul_CallbackCount = [](const AI_tdst_Instance_* i) {
        return reinterpret_cast<const Model*>(i)->count;
    };
    OBJ_g_Services.AI_b_HasCallback = [](const AI_tdst_Instance_* i, uint32_t n) {
        return (reinterpret_cast<const Model*>(i)->set >> n & 1u) != 0;
    };
    OBJ_tdst_GameObject_* objects[3];
    for (int i = 0; i < 3; ++i) {
        // Priorities run 10, 9, 8 in the order of attachment, so the sort checked below has to
        // reverse them.
        objects[i] = Scripted(static_cast<uint8_t>(10 - i));
        // The script instance and the identity flag are set before the attachment, because
        // attaching is what files the object.
        objects[i]->pst_Extended->pst_Ai = reinterpret_cast<AI_tdst_Instance_*>(&models[i]);
        objects[i]->ul_IdentityFlags |= OBJ_C_IdentityFlag_AI;
        WOR_World_AttachGameObject(m_world, objects[i], 1);
    }
    OBJ_tdst_GameObject_* bone = OBJ_GameObject_Create(0x1 | 0x2000 | 0x20);
    OBJ_tdst_GameObject_* inactive = OBJ_GameObject_Create(0x2020);
    inactive->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceInactive;
    OBJ_tdst_GameObject_* kept = OBJ_GameObject_Create(0x2020);
    kept->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_NeverActive;
    for (OBJ_tdst_GameObject_* o : {bone, inactive, kept}) {
        Owned(o);
        WOR_World_AttachGameObject(m_world, o, 1);
    }
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_AI), 3u)
        << "bones, inactive and kept-out objects are not filed";
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_AICallback13), 1u) << "exactly 13 callbacks is not enough";
    // The first two models both set callback 2 and have more than 2 entries; the third sets none.
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_AICallback2), 2u);
    EXPECT_EQ(m_world->b_AITablesDirty, 1u);
    EOT_AISortWithPriority(&m_world->st_EOT.st_AI);
    EXPECT_EQ(Priorities(&m_world->st_EOT.st_AI), (std::vector<int>{8, 9, 10}));

    // Table 10 survives a clear; the others are emptied.
    TAB_PFtable_AddElemWithDataAndResize(&m_world->st_EOT.st_ChildrenOfBones, objects[0], 0);
    EOT_SetOfEOT_Clear(&m_world->st_EOT);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_AI), 0u);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_ChildrenOfBones), 1u);
}

TEST_F(EotTest, StaleEntriesAreRemovedByTheirCachedBit) {
    Start();
    TAB_tdst_PFtable_ table;
    TAB_PFtable_Init(&table, 8, 0.1f);
    OBJ_tdst_GameObject_* a = Scripted(1);
    OBJ_tdst_GameObject_* b = Scripted(2);
    OBJ_tdst_GameObject_* c = Scripted(3);
    // Each cell caches bit 0x4 as set, whatever the object itself says. Only b then gets the bit,
    // so a and c disagree with their cells.
    for (OBJ_tdst_GameObject_* o : {a, b, c}) TAB_PFtable_AddElemWithData(&table, o, o->ul_IdentityFlags | 0x4);
    b->ul_IdentityFlags |= 0x4;  // agrees with its cached bit
    EOT_RemoveObjectFromTableIfBadFlag(&table, 0x4);
    // c was the last cell: the table shrinks; a becomes a hole.
    EXPECT_EQ(table.p_NextElem - table.p_Table, 2);
    EXPECT_TRUE(TAB_b_IsAHole(table.p_Table[0].p_Pointer));
    // b keeps its cell: the clean-up leaves a hole before it and does not compact, unlike the
    // sort.
    EXPECT_EQ(table.p_Table[1].p_Pointer, b);
    // Cell 0 is a hole during this refresh, so only b's cell has an object to take flags from.
    EOT_UpdateIdentityFlagsOfTable(&table);
    EXPECT_EQ(table.p_Table[1].ul_Flags, b->ul_IdentityFlags);
    TAB_PFtable_Close(&table);
}

}  // namespace
