// Duplication and deletion: what the copy takes and shares, the order
// serial, and the four-frame delayed release of visuals (nothing freed
// early, nothing leaked).
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/tests/resource_counts.h"
#include "engine/world/object/tests/world_test_support.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;

// Copies game objects with OBJ_GameObject_Duplicate and checks what the copy takes over, what it
// shares with the source and what happens to both on delete. Each test starts a world, builds a
// source, copies it with varied attach, initial-state, position and flag arguments, then deletes
// the objects and compares byte totals, ring indices or reference counts. Service lambdas in
// OBJ_g_Services capture nothing, so what they record lives in static variables. The delayed
// release of visuals is a shared state too: a test switches it off, steps the display frame
// counter, or forces a pass before it counts.
class DupTest : public WorldTest {};

// Fills the object with recognisable values, so that a field the copy misses or wrongly takes
// shows up in a comparison. The caller deletes the object.
OBJ_tdst_GameObject_* Source() {
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0x5000 | 0x2000 | 0x10000 | 0x4000000 | 0x40000);
    // The design block is written through further down without any allocation here, so this change
    // of identity has to come before that write.
    OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags | OBJ_C_IdentityFlag_DesignStruct, 0xFFFFFFFF);
    // The value covers the two initial-state bits 0x60000000 and the sector bit 0x20000, which the
    // copies are later checked to keep or lose.
    o->ul_StatusAndControlFlags = 0x7FFFFF00u | OBJ_C_ControlFlag_SnPRegistered;
    // Five bits are set so the copy's 0x0F shows that bit 0x10 is left behind.
    o->uc_ProcessBits = 0x1F;
    o->uc_FileByteB = 3;
    o->uc_FileByteC = 0x80;
    o->uc_VisiByte = 0x25;
    o->c_MiscFlags = 0x40;
    o->f_VisibilityFactor = 0.5f;
    o->f_Opacity = 0.25f;
    MATH_tdst_Vector_ p = {1, 2, 3};
    OBJ_SetAbsolutePosition(o, &p);
    GRO_tdst_Visu_* v = o->pst_Base->pst_Visu;
    v->ul_NbColors = 2;
    // Two colours of four bytes each need 8 bytes. The block has to be in place before the colours
    // are written through GRO_pul_VisuColors.
    v->p_Content = _MEM_p_Alloc(8, "test");
    GRO_pul_VisuColors(v)[0] = 0x11;
    GRO_pul_VisuColors(v)[1] = 0x22;
    // A made-up address: a source holding null could not show that the copy's slot is cleared
    // rather than copied.
    v->p_LightOcclusion = reinterpret_cast<void*>(uintptr_t{0x1234});
    o->pst_Extended->pst_Design->aul_Last[3] = 42;
    o->pst_Extended->uc_AiPrio = 3;
    o->pst_BV[3] = 9.0f;
    return o;
}

// Copy a is attached, given a position and made without the initial states; copy b is left
// unattached, keeps the initial states and takes the source's position. Comparing the two tells
// which argument causes which effect.
TEST_F(DupTest, TheCopyTakesWhatThePartSays) {
    Start();
    OBJ_tdst_GameObject_* source = Source();
    const MATH_tdst_Vector_ at = {10, 20, 30};
    OBJ_tdst_GameObject_* a = OBJ_GameObject_Duplicate(m_world, source, true, false, &at, 0, nullptr, 0);
    OBJ_tdst_GameObject_* b = OBJ_GameObject_Duplicate(m_world, source, false, true, nullptr, 0, nullptr, 0);
    // The expected identity is the source's with the Generated bit added and the Links bit
    // removed. Other bits must come across unchanged.
    EXPECT_EQ(a->ul_IdentityFlags, (source->ul_IdentityFlags | OBJ_C_IdentityFlag_Generated) &
                                       ~OBJ_C_IdentityFlag_Links);
    EXPECT_EQ(a->uc_ProcessBits, 0x0F);
    EXPECT_EQ(a->uc_FileByteB, 3);
    EXPECT_EQ(a->uc_FileByteC, 0x80);
    EXPECT_EQ(a->uc_VisiByte, 0x25);
    EXPECT_EQ(a->f_Opacity, 0.25f);
    EXPECT_EQ(a->ul_StatusAndControlFlags & 0x60000000u, 0u) << "initial states only with keep-initial-state";
    EXPECT_EQ(b->ul_StatusAndControlFlags & 0x60000000u, 0x60000000u);
    EXPECT_TRUE(a->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine);
    EXPECT_EQ(a->ul_StatusAndControlFlags & 0x20000u, 0u) << "sector admission is not copied";
    EXPECT_TRUE(a->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) << "attached and activated";
    EXPECT_EQ(a->pst_World, m_world);
    // The new position has to reach three matrices. A different component is read from each, 10,
    // 20 and 30, while b, made without a position, stays at the source's x of 1.
    EXPECT_EQ(a->pst_GlobalMatrix->T.x, 10.0f);
    EXPECT_EQ(OBJ_pst_GetInitialAbsoluteMatrix(a)->T.y, 20.0f);
    EXPECT_EQ(OBJ_pst_GetFlashMatrix(a)->T.z, 30.0f);
    EXPECT_EQ(b->pst_GlobalMatrix->T.x, 1.0f);
    ASSERT_NE(a->pst_Base->pst_Visu, source->pst_Base->pst_Visu);
    EXPECT_NE(a->pst_Base->pst_Visu->p_Content, source->pst_Base->pst_Visu->p_Content) << "own colour block";
    EXPECT_EQ(GRO_pul_VisuColors(a->pst_Base->pst_Visu)[1], 0x22u);
    EXPECT_EQ(a->pst_Base->pst_Visu->p_LightOcclusion, nullptr);
    EXPECT_EQ(a->pst_Extended->pst_Design->aul_Last[3], 42u);
    EXPECT_EQ(a->pst_Extended->uc_AiPrio, 3);
    EXPECT_EQ(a->pst_BV[3], 9.0f);
    // The counter's value is handed out first and advanced afterwards, so a and b get 1 and 2.
    // Another duplicate made above these lines would shift both numbers.
    EXPECT_EQ(a->pst_Extended->ul_OrderWord, 1u) << "the first duplicate";
    EXPECT_EQ(b->pst_Extended->ul_OrderWord, 2u);
    // With the top bit set, the next serial is 0x80000005 & 0x7FFFFFFF = 5. It is 5 and not 6
    // because the counter is read before it advances.
    sgul_ExtendedDuplicationOrder = 0x80000005u;
    OBJ_tdst_GameObject_* c = OBJ_GameObject_Duplicate(m_world, source, false, false, nullptr, 0, nullptr, 0);
    EXPECT_EQ(c->pst_Extended->ul_OrderWord, 5u) << "masked to 31 bits";
    // Copy a is the one that was attached and activated, so it is taken out of activity before the
    // deletes.
    WOR_DeactivateObject(a, m_world);
    // With the delay on, the visuals of the copies would wait in the ring and still count as bytes
    // in use, and the comparison with m_startBytes would fail.
    OBJ_GameObject_SetDelayedVisualFreeState(false);
    for (OBJ_tdst_GameObject_* o : {a, b, c, source}) OBJ_GameObject_Delete(o, 0);
    EXPECT_EQ(BytesInUse(), m_startBytes);
}

TEST_F(DupTest, LightsAreSharedOrOwned) {
    Start();
    static int duplicated = 0;
    // Its address and the one after it serve as two distinct light pointers. They are compared and
    // never read through.
    static char light;
    OBJ_g_Services.LIGHT_Duplicate = [](OBJ_tdst_GameObject_* target, const OBJ_tdst_GameObject_*, int) {
        ++duplicated;
        target->pst_Extended->pst_Light = reinterpret_cast<GRO_tdst_Struct_*>(&light + 1);
    };
    OBJ_tdst_GameObject_* source = OBJ_GameObject_Create(0x2010);
    source->pst_Extended->pst_Light = reinterpret_cast<GRO_tdst_Struct_*>(&light);
    OBJ_tdst_GameObject_* shared = OBJ_GameObject_Duplicate(m_world, source, false, false, nullptr, 0, nullptr, 0);
    // The last argument is what sends this copy through LIGHT_Duplicate. The plain copy above
    // takes the source's pointer, which is why the service is expected to run once for two copies.
    OBJ_tdst_GameObject_* own = OBJ_GameObject_Duplicate(m_world, source, false, false, nullptr, 0,
                                                         nullptr, OBJ_C_Duplicate_OwnLight);
    EXPECT_EQ(shared->pst_Extended->pst_Light, source->pst_Extended->pst_Light);
    EXPECT_EQ(own->pst_Extended->pst_Light, reinterpret_cast<GRO_tdst_Struct_*>(&light + 1));
    EXPECT_EQ(duplicated, 1);
    // Every holder of the source's light releases it once on delete: the
    // shared copy holds a reference of its own.
    static int heldSourceLight = 1;
    // These counting services go in after shared and own were made, so the hold that shared took
    // is not in heldSourceLight. The count of 1 stands for the source alone, and second raises it
    // to 2.
    OBJ_g_Services.GRO_AddRef = [](GRO_tdst_Struct_* l) {
        if (l == reinterpret_cast<GRO_tdst_Struct_*>(&light)) ++heldSourceLight;
    };
    OBJ_g_Services.GRO_Release = [](GRO_tdst_Struct_* l) {
        if (l == reinterpret_cast<GRO_tdst_Struct_*>(&light)) --heldSourceLight;
    };
    OBJ_tdst_GameObject_* second = OBJ_GameObject_Duplicate(m_world, source, false, false, nullptr, 0, nullptr, 0);
    EXPECT_EQ(heldSourceLight, 2);
    OBJ_GameObject_Delete(second, 0);
    EXPECT_EQ(heldSourceLight, 1);
    // The counter is not checked after this loop: shared and source both release the source's
    // light, but the hold of shared was not counted.
    for (OBJ_tdst_GameObject_* o : {shared, own, source}) OBJ_GameObject_Delete(o, 0);
    OBJ_g_Services.GRO_AddRef = nullptr;
    OBJ_g_Services.GRO_Release = nullptr;
}

TEST_F(DupTest, VisualsOfRuntimeObjectsOutliveThemByFourDisplayFrames) {
    Start();
    static std::vector<GRO_tdst_Visu_*> freed;
    // The vector is static because the lambda cannot capture, so entries from an earlier run of
    // the test in the same process must be dropped.
    freed.clear();
    // The service gets a reference to the caller's pointer. It has to free the block itself, or
    // the final byte check would report a leak, and it clears the pointer as the owner will find
    // it.
    OBJ_g_Services.GRO_FreeVisu = [](GRO_tdst_Visu_*& v) {
        freed.push_back(v);
        _MEM_Free(v);
        v = nullptr;
    };
    // The copy is deleted while this counter stands at 100, and that is the frame its visual's
    // waiting time is counted from.
    OBJ_gul_DisplayFrameCounter = 100;
    OBJ_tdst_GameObject_* source = OBJ_GameObject_Create(0x5000);
    OBJ_tdst_GameObject_* copy = OBJ_GameObject_Duplicate(m_world, source, false, false, nullptr, 0, nullptr, 0);
    GRO_tdst_Visu_* visual = copy->pst_Base->pst_Visu;
    const uint32_t withCopy = BytesInUse();
    OBJ_GameObject_Delete(copy, 0);
    EXPECT_TRUE(freed.empty()) << "the visual waits in the ring";
    // The current index is the next slot to write: one queued visual sits in slot 0 and the index
    // moves to 1.
    EXPECT_EQ(OBJ_g_CurrentDelayIndex, 1u);
    EXPECT_EQ(OBJ_g_DelayedFreeVisuList[0].pst_Visu, visual);
    // The total drops although the visual is still held, because the object's other blocks are
    // freed by the delete itself.
    EXPECT_LT(BytesInUse(), withCopy);
    // Frames 100 to 103 are 0 to 3 frames after the delete and must free nothing. Frame 104 is the
    // fourth, 104 - 100 = 4, and releases the visual.
    for (uint32_t frame = 100; frame < 104; ++frame) {
        OBJ_gul_DisplayFrameCounter = frame;
        OBJ_GameObject_DoDelayedVisualFree(false);
        EXPECT_TRUE(freed.empty()) << "frame " << frame;
    }
    OBJ_gul_DisplayFrameCounter = 104;
    OBJ_GameObject_DoDelayedVisualFree(false);
    EXPECT_EQ(freed, std::vector<GRO_tdst_Visu_*>{visual});
    // Once the ring is empty both indices return to 0, instead of the start index resting at 1
    // behind the released entry.
    EXPECT_EQ(OBJ_g_StartDelayIndex, 0u);
    EXPECT_EQ(OBJ_g_CurrentDelayIndex, 0u);

    // A loaded object's visual goes at once.
    freed.clear();
    // The pointer is saved first, as the object cannot be read after its delete.
    GRO_tdst_Visu_* loadedVisual = source->pst_Base->pst_Visu;
    OBJ_GameObject_Delete(source, 0);
    EXPECT_EQ(freed, std::vector<GRO_tdst_Visu_*>{loadedVisual});
    EXPECT_EQ(BytesInUse(), m_startBytes) << "nothing leaked";
}

TEST_F(DupTest, AFullRingReleasesAtOnceAndAForcedPassEmptiesIt) {
    Start();
    OBJ_tdst_GameObject_* source = OBJ_GameObject_Create(0x5000);
    const uint32_t before = BytesInUse();
    // The ring takes one entry less than its size. Each round makes a copy and deletes it straight
    // away, so what is left behind is one waiting visual.
    for (uint32_t i = 0; i < OBJ_C_DelayedFreeSize - 1; ++i) {
        OBJ_GameObject_Delete(OBJ_GameObject_Duplicate(m_world, source, false, false, nullptr, 0, nullptr, 0), 0);
    }
    ASSERT_EQ(OBJ_g_CurrentDelayIndex, OBJ_C_DelayedFreeSize - 1);
    // This total includes the waiting visuals, so another copy whose visual was queued instead of
    // freed would leave it higher.
    const uint32_t queued = BytesInUse();
    OBJ_tdst_GameObject_* last = OBJ_GameObject_Duplicate(m_world, source, false, false, nullptr, 0, nullptr, 0);
    OBJ_GameObject_Delete(last, 0);
    EXPECT_EQ(OBJ_g_CurrentDelayIndex, OBJ_C_DelayedFreeSize - 1) << "full: not queued";
    EXPECT_EQ(BytesInUse(), queued) << "its visual went at once";
    // Shows that the loop really left visuals waiting; without that, the equal totals would prove
    // nothing about the ring.
    EXPECT_GT(queued, before);
    // The frame counter is not moved in this test, so it is the forced argument and not age that
    // lets these entries go.
    OBJ_GameObject_DoDelayedVisualFree(true);
    EXPECT_EQ(OBJ_g_StartDelayIndex, 0u);
    EXPECT_EQ(OBJ_g_CurrentDelayIndex, 0u);
    EXPECT_EQ(BytesInUse(), before);
    OBJ_GameObject_Delete(source, 0);
}

TEST_F(DupTest, ACopyNeverGetsWaypointLinks) {
    Start();
    static int freedLinks = 0;
    OBJ_g_Services.WAY_FreeStruct = [](OBJ_tdst_GameObject_*) { ++freedLinks; };
    OBJ_tdst_GameObject_* source = OBJ_GameObject_Create(0x42000);
    // A marker address is enough, because the installed WAY_FreeStruct counts its calls and does
    // not touch the links.
    source->pst_Extended->pst_Links_Way = reinterpret_cast<WAY_tdst_Struct_*>(uintptr_t{0x40});
    OBJ_tdst_GameObject_* copy = OBJ_GameObject_Duplicate(m_world, source, false, false, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(copy->ul_IdentityFlags & OBJ_C_IdentityFlag_Links);
    EXPECT_EQ(copy->pst_Extended->pst_Links_Way, nullptr);
    OBJ_GameObject_Delete(copy, 0);
    EXPECT_EQ(freedLinks, 0);
    OBJ_GameObject_Delete(source, 0);
    EXPECT_EQ(freedLinks, 1);
}

// Every visual holding a mesh or a material holds a count of it: a loaded
// object once it is attached, each copy (attached or not) from the copy on.
// The holders' releases bring each count back to zero and never below: a
// bone skin copied into a character's skeleton is freed once.
TEST_F(DupTest, EveryVisualHoldingAMeshOrMaterialCountsIt) {
    Start();
    worldtest::ResourceCounts counts;
    constexpr int kMesh = 0, kMaterial = 1;
    // Releases must happen during the deletes, as the counts are read right after them with no
    // pass over the ring.
    OBJ_GameObject_SetDelayedVisualFreeState(false);
    OBJ_tdst_GameObject_* bone = OBJ_GameObject_Create(0x5000);
    bone->pst_Base->pst_Visu->pst_Object = counts.Resource(kMesh);
    bone->pst_Base->pst_Visu->pst_Material = counts.Resource(kMaterial);
    WOR_World_AttachGameObject(m_world, bone, 1);
    EXPECT_EQ(counts.Count(kMesh), 1);
    EXPECT_EQ(counts.Count(kMaterial), 1);
    // The totals go from 1 to 3: one count for the attached bone and one for each copy, whether
    // the copy joins the world or not.
    OBJ_tdst_GameObject_* attached = OBJ_GameObject_Duplicate(m_world, bone, true, false, nullptr, 0, nullptr, 0xFF);
    OBJ_tdst_GameObject_* loose = OBJ_GameObject_Duplicate(m_world, bone, false, false, nullptr, 0, nullptr, 0xFF);
    EXPECT_EQ(counts.Count(kMesh), 3);
    EXPECT_EQ(counts.Count(kMaterial), 3);
    // The source is deleted between its two copies, so the loose copy outlives it and must release
    // a count it took itself.
    for (OBJ_tdst_GameObject_* o : {attached, bone, loose}) OBJ_GameObject_Delete(o, 0);
    EXPECT_EQ(counts.Count(kMesh), 0);
    EXPECT_EQ(counts.Count(kMaterial), 0);
    EXPECT_EQ(counts.Below(), 0) << "a release without a count of its own";
}

// Two loaded light objects naming the same light file: each holds the
// light once attached, so the second delete finds a count of its own.
TEST_F(DupTest, AttachedLightObjectsSharingALightEachHoldIt) {
    Start();
    worldtest::ResourceCounts counts;
    constexpr int kLight = 2;
    OBJ_tdst_GameObject_* lights[2];
    for (OBJ_tdst_GameObject_*& o : lights) {
        o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Lights);
        o->pst_Extended->pst_Light = counts.Resource(kLight);
        WOR_World_AttachGameObject(m_world, o, 1);
    }
    EXPECT_EQ(counts.Count(kLight), 2);
    OBJ_tdst_GameObject_* copy = OBJ_GameObject_Duplicate(m_world, lights[0], true, false, nullptr, 0, nullptr, 0);
    EXPECT_EQ(counts.Count(kLight), 3) << "an attached copy is counted once, by its duplication";
    // The copied light object goes first, while the copy and the second light still hold the
    // resource. Three deletes take the count from 3 to 0.
    for (OBJ_tdst_GameObject_* o : {lights[0], copy, lights[1]}) OBJ_GameObject_Delete(o, 0);
    EXPECT_EQ(counts.Count(kLight), 0);
    EXPECT_EQ(counts.Below(), 0) << "a release without a count of its own";
}

// A file's record may carry the "made at run time" mark too: such an object
// is no copy, so it counts what it holds when it is attached, and its delete
// (which queues its visual in the ring, as for any object with that mark)
// releases each once.
TEST_F(DupTest, AnObjectMarkedMadeAtRunTimeButNotCopiedCountsWhatItHoldsWhenAttached) {
    Start();
    worldtest::ResourceCounts counts;
    constexpr int kMesh = 0, kMaterial = 1, kLight = 2;
    // The Generated bit is given at creation, with no call to the duplication code, which is what
    // separates this object from a copy.
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu |
                                                    OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Lights |
                                                    OBJ_C_IdentityFlag_Generated);
    ASSERT_NE(o, nullptr);
    o->pst_Base->pst_Visu->pst_Object = counts.Resource(kMesh);
    o->pst_Base->pst_Visu->pst_Material = counts.Resource(kMaterial);
    o->pst_Extended->pst_Light = counts.Resource(kLight);
    WOR_World_AttachGameObject(m_world, o, 1);
    for (const int r : {kMesh, kMaterial, kLight}) EXPECT_EQ(counts.Count(r), 1) << "resource " << r;
    OBJ_GameObject_Delete(o, 0);
    // The queued visual still holds its mesh and material. The forced pass releases them, so it
    // must run before the counts are compared with 0.
    OBJ_GameObject_DoDelayedVisualFree(true);
    for (const int r : {kMesh, kMaterial, kLight}) EXPECT_EQ(counts.Count(r), 0) << "resource " << r;
    EXPECT_EQ(counts.Below(), 0) << "a release without a count of its own";
}

}  // namespace
