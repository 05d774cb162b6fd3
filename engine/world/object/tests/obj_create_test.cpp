// Creation, the change of identity and its parts, per-frame marks, and the
// object's world.
#include <cstring>

#include "engine/base/timemanager.h"
#include "engine/base/timers.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/tests/world_test_support.h"
#include "foundation/testing/forwarding_hook.h"
#include "foundation/testing/recorders.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;

class ObjCreateTest : public WorldTest {};

TEST_F(ObjCreateTest, CreationAppliesNoImplication) {
    Start();
    struct Case {
        const char* why;
        uint32_t identity;
        uint32_t stored;
        bool base;
        bool visual;
        bool gizmo;
        uint32_t matrices;
    };
    // Each row gives the identity asked for and the one stored. 0x5002 loses bit 0x2 because a
    // visual excludes the animation, and 0x1001000 gains 0x200000. In the last row bits 0x10000
    // and 0x4000000 each add a matrix behind the global one, which makes 3.
    const Case cases[] = {
        {"a visual drops the animation", 0x5002, 0x5000, true, true, false, 1},
        {"gizmos on bones imply gizmos", 0x1001000, 0x1201000, true, false, true, 1},
        {"a visual without base part makes nothing", 0x4000, 0x4000, false, false, false, 1},
        {"initial and flash matrices", 0x4010000, 0x4010000, false, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(c.identity);
        EXPECT_EQ(o->ul_IdentityFlags, c.stored);
        EXPECT_EQ(o->pst_Base != nullptr, c.base);
        EXPECT_EQ(o->pst_Base != nullptr && o->pst_Base->pst_Visu != nullptr, c.visual);
        EXPECT_EQ(o->pst_Base != nullptr && o->pst_Base->pst_AddMatrix != nullptr, c.gizmo);
        EXPECT_EQ(o->pst_Base != nullptr && o->pst_Base->pst_GameObjectAnim != nullptr, false);
        EXPECT_EQ(o->uw_SnPId, 0xFFFF);
        EXPECT_EQ(o->f_VisibilityFactor, 1.0f);
        EXPECT_EQ(o->f_Opacity, 1.0f);
        // Covers every matrix of the block, since the initial and flash matrices must start with
        // clear type bits just as the global one does.
        for (uint32_t i = 0; i < c.matrices; ++i) EXPECT_EQ(o->pst_GlobalMatrix[i].lType & 0x3C, 0);
        if (c.visual) {
            EXPECT_EQ(o->pst_Base->pst_Visu->l_Index, -1);
            EXPECT_EQ(o->pst_Base->pst_Visu->w_TextureIndex, -1);
            EXPECT_EQ(o->pst_Base->pst_Visu->uc_DrawFlags & 0x10, 0x10);
        }
        OBJ_GameObject_Delete(o, 0);
    }
    EXPECT_EQ(BytesInUse(), m_startBytes) << "creation and deletion leave the heaps as they were";
}

// The engine heap runs out at each allocation of a creation in turn (and
// stays out): no object, every byte given back, one console line naming the
// part. Parts made through a module's own entry count as parts too.
TEST_F(ObjCreateTest, CreationThatRunsOutOfMemoryKeepsNothingAndSaysWhy) {
    Start();
    // The stub takes its 16 bytes from the engine heap, so the mask counts as one more allocation
    // that can be made to fail, and its loss would show in the byte count.
    OBJ_g_Services.ANI_cl_Animask_Create = [] { return static_cast<ANI_cl_Animask*>(_MEM_p_Alloc(16, "test")); };
    OBJ_g_Services.ANI_cl_Animask_Destroy = [](ANI_cl_Animask* mask) { _MEM_Free(mask); };
    using memtest::FailingHook;
    struct Case {
        const char* why;
        uint32_t identity;
        uint32_t allocations;  // record, matrix block, volume and the parts
    };
    // Each count is three for the record, matrix block and volume, plus one per part. The second
    // row adds the base part, animation record and mask, giving 6; the third adds the base part
    // and hierarchy, giving 5. A creation that allocates something new needs its count changed
    // here.
    const Case cases[] = {
        {"visual, hierarchy, gizmos, oriented volume, extended part with collision base and message block",
         0x1000 | 0x4000 | 0x400000 | 0x200000 | 0x80000 | 0x2000 | 0x100 | 0x8000 | 0x10000 | 0x4000000, 10},
        {"animation record with its mask", 0x1000 | 0x2 | 0x800, 6},
        {"matrices and hierarchy said not to be owned", 0x1000 | 0x400000 | OBJ_C_IdentityFlag_DontOwnMatrices, 5},
    };
    const uint32_t startBytes = BytesInUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // This plan fails nothing and merely counts, so the loop below knows how many points of
        // failure there are to go through.
        FailingHook counter(FailingHook::Plan{FailingHook::kAnySize, 0, 0});
        OBJ_tdst_GameObject_* whole = nullptr;
        {
            // The hook is active for the creation alone. Leaving the block removes it, so the
            // checks and the deletion run on the normal heap.
            memtest::ScopedHook scope(counter);
            whole = OBJ_GameObject_Create(c.identity);
        }
        ASSERT_NE(whole, nullptr);
        whole->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_DontOwnMatrices;  // deletion then frees all creation made
        OBJ_GameObject_Delete(whole, 0);
        ASSERT_EQ(counter.Matched(), c.allocations);
        for (uint32_t at = 0; at < counter.Matched(); ++at) {
            SCOPED_TRACE(testing::Message() << "out of memory from allocation " << at);
            FailingHook hook(FailingHook::Plan{FailingHook::kAnySize, at, FailingHook::kEvery});
            memtest::ReportRecorder reports;
            OBJ_tdst_GameObject_* o = nullptr;
            {
                memtest::ScopedHook scope(hook);
                o = OBJ_GameObject_Create(c.identity);
            }
            EXPECT_EQ(o, nullptr);
            EXPECT_GE(hook.Failed(), 1u);
            EXPECT_TRUE(reports.Saw("OBJ: no memory for the ")) << "the failure reaches the console";
            EXPECT_EQ(BytesInUse(), startBytes);
        }
    }
    // The extended part alone, by its size: the message names it.
    FailingHook extended(FailingHook::Plan{static_cast<uint32_t>(sizeof(OBJ_tdst_Extended_)), 0, 1});
    memtest::ReportRecorder reports;
    {
        memtest::ScopedHook scope(extended);
        EXPECT_EQ(OBJ_GameObject_Create(OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Msg), nullptr);
    }
    EXPECT_EQ(extended.Failed(), 1u);
    EXPECT_TRUE(reports.Saw("no memory for the extended part of a new game object (identity a000)"));
    EXPECT_EQ(BytesInUse(), startBytes);
}

// A change of identity that cannot have the part its new flags need gains
// none of those flags, so the word never names a part that is not there.
TEST_F(ObjCreateTest, AChangeOfIdentityWithoutMemoryForItsPartGainsNothing) {
    Start();
    using memtest::FailingHook;
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0);
    ASSERT_NE(o, nullptr);
    struct Case {
        const char* why;
        uint32_t size;
        uint32_t gained;
    };
    // The size picks the allocation that fails. Both rows use the same object, which works because
    // a refused change leaves its identity at 0 for the next one.
    const Case cases[] = {
        {"extended part for a message block", static_cast<uint32_t>(sizeof(OBJ_tdst_Extended_)),
         OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Msg},
        {"base part for a hierarchy", static_cast<uint32_t>(sizeof(OBJ_tdst_Base_)),
         OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FailingHook hook(FailingHook::Plan{c.size, 0, 1});
        memtest::ReportRecorder reports;
        {
            memtest::ScopedHook scope(hook);
            OBJ_ChangeIdentityFlags(o, c.gained, 0xFFFFFFFFu);
        }
        // Proves that the allocation was really tried, so the unchanged identity is due to the
        // failure and not to the request being turned down earlier.
        EXPECT_EQ(hook.Failed(), 1u);
        EXPECT_EQ(o->ul_IdentityFlags, 0u);
        EXPECT_EQ(o->pst_Base, nullptr);
        EXPECT_EQ(o->pst_Extended, nullptr);
        EXPECT_TRUE(reports.Saw("gains none of its parts"));
    }
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(ObjCreateTest, FlashAndInitialMatricesComeAndGoKeepingTheirContents) {
    Start();
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0);
    MATH_tdst_Vector_ p = {1, 2, 3};
    OBJ_SetAbsolutePosition(o, &p);
    // A copy, not a pointer: gaining or losing a matrix can move the block. For the same reason
    // the matrices are fetched again after each change of identity.
    const MATH_tdst_Matrix_ global = *o->pst_GlobalMatrix;
    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags | OBJ_C_IdentityFlag_FlashMatrix, 0xFFFFFFFF);
    ASSERT_NE(OBJ_pst_GetFlashMatrix(o), nullptr);
    EXPECT_EQ(OBJ_pst_GetFlashMatrix(o), o->pst_GlobalMatrix + 1);
    EXPECT_EQ(OBJ_pst_GetFlashMatrix(o)->T.x, 0.0f) << "the new flash matrix is the identity";
    EXPECT_EQ(std::memcmp(o->pst_GlobalMatrix, &global, sizeof(global)), 0);

    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags | OBJ_C_IdentityFlag_HasInitialPos, 0xFFFFFFFF);
    // The block is ordered global, initial, flash. Gaining the initial matrix pushes the flash
    // matrix from place 1 to place 2, and losing it brings it back down.
    EXPECT_EQ(OBJ_pst_GetFlashMatrix(o), o->pst_GlobalMatrix + 2);
    MATH_tdst_Vector_ q = {7, 8, 9};
    MATH_SetTranslation(OBJ_pst_GetFlashMatrix(o), &q);
    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags & ~OBJ_C_IdentityFlag_HasInitialPos, 0xFFFFFFFF);
    EXPECT_EQ(OBJ_pst_GetFlashMatrix(o), o->pst_GlobalMatrix + 1);
    EXPECT_EQ(OBJ_pst_GetFlashMatrix(o)->T.z, 9.0f) << "the flash matrix moved down before the block shrank";
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(ObjCreateTest, ChangeOfIdentityRefusesWhatOnlyLoadingGives) {
    Start();
    // Base part and animation, bits 0x1000 and 0x2, so that the visual asked for next meets an
    // animation record already in place.
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0x1002);
    ASSERT_NE(o->pst_Base->pst_GameObjectAnim, nullptr);
    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags | OBJ_C_IdentityFlag_Visu, 0xFFFFFFFF);
    EXPECT_FALSE(o->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) << "no visual while animated";
    EXPECT_EQ(o->pst_Base->pst_Visu, nullptr);
    // The four requested flags are refused, but the request is not without effect: the extended
    // part they imply stays, and so does the detection status that comes with script.
    OBJ_ChangeIdentityFlags(o,
                            o->ul_IdentityFlags | OBJ_C_IdentityFlag_AI | OBJ_C_IdentityFlag_Group |
                                OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ColMap,
                            0xFFFFFFFF);
    EXPECT_EQ(o->ul_IdentityFlags & (OBJ_C_IdentityFlag_AI | OBJ_C_IdentityFlag_Group |
                                     OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ColMap),
              0u);
    EXPECT_TRUE(o->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) << "implied by the requests";
    EXPECT_TRUE(o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Detection)
        << "gaining script gives the detection status";
    // Losing the animation then allows a visual.
    OBJ_ChangeIdentityFlags(o, (o->ul_IdentityFlags & ~OBJ_C_IdentityFlag_Anims) | OBJ_C_IdentityFlag_Visu, 0xFFFFFFFF);
    EXPECT_NE(o->pst_Base->pst_Visu, nullptr);
    EXPECT_EQ(o->pst_Base->pst_GameObjectAnim, nullptr);
    // Oriented volume: the record is reallocated, the box kept.
    o->pst_BV[3] = 2.0f;
    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags | OBJ_C_IdentityFlag_OBBox, 0xFFFFFFFF);
    EXPECT_EQ(o->pst_BV[3], 2.0f);
    OBJ_GameObject_Delete(o, 0);
    EXPECT_EQ(BytesInUse(), m_startBytes);
}

TEST_F(ObjCreateTest, ABoneThatLosesItsVisualGivesBackItsParticleBuffers) {
    Start();
    static int freedBuffers;
    freedBuffers = 0;
    // The stub counts the call and frees nothing. Since the heap is back at its starting level at
    // the end, the 64-byte record allocated below must be freed by the engine code itself.
    OBJ_g_Services.PAG_FreeBuffers = [](PAG_tdst_Buffers_*) { ++freedBuffers; };
    OBJ_tdst_GameObject_* bone =
        OBJ_GameObject_Create(OBJ_C_IdentityFlag_Bone | OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    ASSERT_NE(bone->pst_Base, nullptr);
    ASSERT_NE(bone->pst_Base->pst_Visu, nullptr);
    bone->pst_Base->pst_Visu->pst_ParticleBuffers = static_cast<PAG_tdst_Buffers_*>(_MEM_p_Alloc(64, "test"));
    OBJ_ChangeIdentityFlags(bone, bone->ul_IdentityFlags & ~OBJ_C_IdentityFlag_Visu, 0xFFFFFFFF);
    EXPECT_EQ(bone->pst_Base->pst_Visu, nullptr);
    EXPECT_EQ(freedBuffers, 1);
    OBJ_GameObject_Delete(bone, 0);
    EXPECT_EQ(BytesInUse(), m_startBytes);
}

TEST_F(ObjCreateTest, LosingDynamicsOrScriptLeavesTheirTables) {
    Start();
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0x3024 | OBJ_C_IdentityFlag_Events);
    OBJ_g_Services.DYN_pst_Dyna_Create = []() { return reinterpret_cast<DYN_tdst_Dyna_*>(_MEM_p_Alloc(92, "test")); };
    OBJ_g_Services.DYN_Dyna_Close = [](DYN_tdst_Dyna_* d) { _MEM_Free(d); };
    // The object was created before the dynamics stubs were set. Dropping and regaining the flag
    // makes its dynamics record through the stub, which the tables and the later loss of the flag
    // then work on.
    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags & ~OBJ_C_IdentityFlag_Dyna, 0xFFFFFFFF);
    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags | OBJ_C_IdentityFlag_Dyna, 0xFFFFFFFF);
    ASSERT_NE(o->pst_Base->pst_Dyna, nullptr);
    WOR_World_AttachGameObject(m_world, o, 1);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_Dyna), 1u);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_AI), 1u);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_Events), 1u);
    // Both flags go while the object is in the world, so their table entries must go in the same
    // call; an entry left behind would have a later pass work on a part that is gone.
    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags & ~(OBJ_C_IdentityFlag_Dyna | OBJ_C_IdentityFlag_AI), 0xFFFFFFFF);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_Dyna), 0u);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_AI), 0u);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_Events), 1u) << "the events stay";
    // The world keeps a copy of the identity next to each active object. Index 0 is right here
    // because this is the one object attached.
    EXPECT_EQ(m_world->st_ActivObjects.p_Table[0].ul_Flags, o->ul_IdentityFlags) << "cached identity refreshed";
    WOR_DeactivateObject(o, m_world);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(ObjCreateTest, ProcessMarksReadThroughTheFrameParity) {
    Start();
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0);
    // Two consecutive frames cover an even and an odd number, as the meaning of a stored bit turns
    // over with the parity. A mark set in frame 10 thus reads as unset in frame 11 with nothing
    // cleared in between.
    for (const uint32_t frame : {10u, 11u}) {
        SCOPED_TRACE(frame);
        // The reset comes first because a bit left at zero does not mean unprocessed in both
        // parities.
        OBJ_ResetProcess(o, frame, OBJ_C_ProcessedHie | OBJ_C_ProcessedDyn);
        EXPECT_FALSE(OBJ_b_HasBeenProcess(o, frame, OBJ_C_ProcessedHie));
        OBJ_SetProcess(o, frame, OBJ_C_ProcessedHie);
        EXPECT_TRUE(OBJ_b_HasBeenProcess(o, frame, OBJ_C_ProcessedHie));
        EXPECT_FALSE(OBJ_b_HasBeenProcess(o, frame + 1, OBJ_C_ProcessedHie)) << "the next frame reads it unprocessed";
        EXPECT_FALSE(OBJ_b_HasBeenProcess(o, frame, OBJ_C_ProcessedDyn)) << "other bits untouched";
        OBJ_ResetProcess(o, frame, OBJ_C_ProcessedHie);
        EXPECT_FALSE(OBJ_b_HasBeenProcess(o, frame, OBJ_C_ProcessedHie));
    }
    OBJ_SetVisibilityPriority(o, 0xF7);
    o->uc_VisiByte |= 0x30;
    // The result 0x35 shows three things: the F of 0xF7 was not stored, the 3 set by hand is
    // preserved, and the old 7 is replaced by 5 rather than combined with it, which would give
    // 0x37.
    OBJ_SetVisibilityPriority(o, 0x05);
    EXPECT_EQ(o->uc_VisiByte, 0x35);
    EXPECT_EQ(OBJ_ul_FlagsControlGet(o), 0u);
    // The word splits into status in the low 16 bits and control in the high 16, except for bit
    // 0x80, which is returned by both: 0x56FF and 0x12340080.
    o->ul_StatusAndControlFlags = 0x123456FF;
    EXPECT_EQ(OBJ_ul_FlagsStatusGet(o), 0x56FFu);
    EXPECT_EQ(OBJ_ul_FlagsControlGet(o), 0x12340080u);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(ObjCreateTest, ReinitRestoresTheInitialPlaceFatherFirst) {
    Start();
    OBJ_tdst_GameObject_* father = OBJ_GameObject_Create(0x10000);
    OBJ_tdst_GameObject_* child = OBJ_GameObject_Create(0x411000);
    MATH_tdst_Vector_ start = {0, 5, 0};
    MATH_SetTranslation(OBJ_pst_GetInitialAbsoluteMatrix(father), &start);
    MATH_tdst_Vector_ local = {1, 0, 0};
    MATH_SetTranslation(OBJ_pst_GetInitialAbsoluteMatrix(child), &local);
    // The initial father is set as well as the current one, since the child's starting place is
    // worked out from the hierarchy at the start.
    child->pst_Base->pst_Hierarchy->pst_FatherInit = father;
    child->pst_Base->pst_Hierarchy->pst_Father = father;
    MATH_tdst_Vector_ moved = {9, 9, 9};
    // With the father away from its start, the order shows: placing the child before the father is
    // back would give (10, 9, 9) instead of (1, 5, 0). Only the child is reinitialised below, so
    // the father's return is part of that call.
    OBJ_SetAbsolutePosition(father, &moved);
    child->l_SectorIndex = 7;
    child->uw_RuntimeFlags = OBJ_C_Runtime_InSector;
    OBJ_Reinit(child);
    EXPECT_EQ(father->pst_GlobalMatrix->T.y, 5.0f);
    EXPECT_EQ(child->pst_GlobalMatrix->T.x, 1.0f);
    EXPECT_EQ(child->pst_GlobalMatrix->T.y, 5.0f) << "local x father's initial place";
    EXPECT_EQ(child->l_SectorIndex, 0);
    EXPECT_EQ(child->uw_RuntimeFlags, 0);
    OBJ_GameObject_Delete(child, 0);
    OBJ_GameObject_Delete(father, 0);
}

// Timers follow their objects' state through the world's connection, and
// an object's deletion takes its timers, not the others', with it.
TEST_F(ObjCreateTest, ADeletedObjectTakesItsTimersWithIt) {
    Start();
    CTimeManager clock;
    ASSERT_EQ(CTimeManager::GetInstance(), &clock);
    // Connected before the first timer is added, because the marking of objects and the access
    // functions used below work through this connection.
    OBJ_ConnectTimers();
    OBJ_tdst_GameObject_* doomed = OBJ_GameObject_Create(OBJ_C_IdentityFlag_ExtendedObject);
    OBJ_tdst_GameObject_* kept = OBJ_GameObject_Create(0);
    ASSERT_NE(doomed, nullptr);
    ASSERT_NE(kept, nullptr);
    CTimerList* list = clock.GetTimerList();
    // The doomed object's timers are added on both sides of the kept one's, so its deletion has to
    // remove the first and the last entry and step over the one between.
    list->AddTimer(1, doomed, 5.0f);
    list->AddTimer(2, kept, 5.0f);
    list->AddTimer(3, doomed, 5.0f);
    EXPECT_NE(doomed->uw_RuntimeFlags & OBJ_C_Runtime_Timers, 0) << "marked by its timers";

    float factor = 0.0f;
    doomed->pst_Extended->f_TimeFactor = 0.5f;
    // The result tells whether the object has a time factor at all; the factor is passed back
    // through the pointer and is meaningful only when the result is true.
    ASSERT_TRUE(CTimerList::GetObjectAccess()->pfn_GetTimeFactor(doomed, &factor));
    EXPECT_EQ(factor, 0.5f);
    EXPECT_FALSE(CTimerList::GetObjectAccess()->pfn_GetTimeFactor(kept, &factor)) << "no extended part";
    kept->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Active;
    EXPECT_TRUE(CTimerList::GetObjectAccess()->pfn_IsTicking(kept));
    // Active is still set at this point, so the second answer shows that NeverActive outweighs it.
    kept->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_NeverActive;
    EXPECT_FALSE(CTimerList::GetObjectAccess()->pfn_IsTicking(kept)) << "kept out of the tables";

    OBJ_GameObject_Delete(doomed, 0);
    EXPECT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(list->FindTimer(1), nullptr);
    EXPECT_NE(list->FindTimer(2), nullptr);
    // Drops the timer that still refers to the kept object before the connection is taken away and
    // the object deleted.
    list->Clear();
    OBJ_DisconnectTimers();
    OBJ_GameObject_Delete(kept, 0);
}

}  // namespace
