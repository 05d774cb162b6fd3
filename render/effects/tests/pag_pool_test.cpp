// The particle pool's runs of sections (first fit, across map words, never
// across a full word), and the runtime record's slots: the 32-slot limit,
// recycling of a finished slot, the id counter's wrap, and a resource
// without particles.
#include "render/effects/tests/pag_test_support.h"

namespace gfxtest {
namespace {

using PagPoolTest = ParticleTest;

// Joins two 32-bit map entries, the even one as the high half, so that bit n of the result stands
// for section 64 x w + n. Section 0 is therefore bit 0 of entry 1, not of entry 0.
uint64_t MapWord(int w) {
    return (uint64_t{PAG_g_SectionMaps[2 * w]} << 32) | PAG_g_SectionMaps[2 * w + 1];
}

// The pointer difference counts particles, and the division turns it into a section index. The
// pointer must come from the pool, so callers check for null first.
int32_t SectionOf(const PAG_tdst_P_* p) {
    return static_cast<int32_t>(p - PAG_g_GlobalParticlePool) / PAG_C_SectionParticles;
}

TEST_F(PagPoolTest, RunsAreWholeSectionsAndAreGivenBackExactly) {
    PAG_tdst_P_* a = PAG_Pool_GetHandleForParticles(17);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SectionOf(a), 0);
    EXPECT_EQ(MapWord(0), 0x3u) << "17 particles take 2 sections";
    EXPECT_EQ(PAG_g_SectionMaps[1], 0x3u) << "the low half is the map word's second half";
    EXPECT_EQ(PAG_Pool_GetHandleForParticles(0), nullptr);
    EXPECT_EQ(PAG_Pool_GetHandleForParticles(641 * 16), nullptr) << "more than the pool";

    // Sections 2..62 taken, then a run of two starts at 63 and ends at 64.
    PAG_tdst_P_* fill = PAG_Pool_GetHandleForParticles(61 * 16);
    PAG_tdst_P_* across = PAG_Pool_GetHandleForParticles(32);
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(SectionOf(across), 63);
    EXPECT_EQ(MapWord(0), ~uint64_t{0});
    EXPECT_EQ(MapWord(1), 0x1u);
    PAG_Pool_ReleaseHandle(across, 32);
    EXPECT_EQ(MapWord(0), ~uint64_t{0} >> 1) << "bit 63 freed";
    EXPECT_EQ(MapWord(1), 0u) << "and bit 0 of the next word";
    // The count is rounded up as in the request: 17 particles give back 2 sections, bits 0 and 1.
    PAG_Pool_ReleaseHandle(a, 17);
    EXPECT_EQ(MapWord(0) & 0x3u, 0u) << "exactly the two sections";
    PAG_Pool_ReleaseHandle(fill, 61 * 16);
    EXPECT_EQ(MapWord(0), 0u);
    PAG_Pool_ReleaseHandle(nullptr, 16);
}

TEST_F(PagPoolTest, AFullMapWordBreaksEveryRun) {
    // Sections 60..63 free, 64..127 all used, 128..131 free, the rest used.
    std::vector<PAG_tdst_P_*> runs;
    // Each request takes one section and the lowest free one comes first, so runs[s] is section s
    // and the index serves as a section number below.
    for (int s = 0; s < PAG_C_PoolSections; ++s) runs.push_back(PAG_Pool_GetHandleForParticles(16));
    for (int s : {60, 61, 62, 63, 128, 129, 130, 131}) PAG_Pool_ReleaseHandle(runs[static_cast<size_t>(s)], 16);
    // Eight sections are free in all, but as two stretches of four, at the top of word 0 and the
    // bottom of word 2.
    EXPECT_EQ(PAG_Pool_GetHandleForParticles(5 * 16), nullptr) << "no stretch of five, and none across the full word";
    PAG_tdst_P_* four = PAG_Pool_GetHandleForParticles(4 * 16);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(SectionOf(four), 60) << "first fit: the lowest stretch";
    PAG_Pool_ReleaseHandle(four, 4 * 16);
    for (int s = 0; s < PAG_C_PoolSections; ++s) {
        // The eight sections skipped here were already given back above; releasing them again
        // would free them twice.
        if ((s < 60 || s > 63) && (s < 128 || s > 131)) PAG_Pool_ReleaseHandle(runs[static_cast<size_t>(s)], 16);
    }
}

TEST_F(PagPoolTest, ThirtyTwoSlotsAtMostAndAFinishedSlotIsReused) {
    OBJ_tdst_GameObject_* object = Make(Still(8, 0.0f));
    ASSERT_NE(object, nullptr);
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    MATH_tdst_Vector_ at = {1, 2, 3};
    std::vector<int> ids;
    // Slot 0 holds the object's own generator, so ids[k] lands in slot k + 1, and 31 additions
    // fill 32 slots.
    for (int k = 0; k < 31; ++k) ids.push_back(PAG_i_AddGenerator(r, object, &at, nullptr, nullptr, nullptr, nullptr, 0));
    // Growth runs 1, 3, 5 and so on up to 31 after fifteen steps of two; a further two would pass
    // the limit, so the last step is one.
    EXPECT_EQ(Buffers(object)->l_NbSlots, 32) << "one slot, grown by two, and by one to stop at 32";
    EXPECT_EQ(Buffers(object)->l_NbUsed, 32);
    EXPECT_EQ(ids.front(), 2) << "ids start at 2";
    EXPECT_EQ(Slot(object, 1).st_Matrix.T.z, 3.0f) << "without axes: the object's matrix at the position";
    EXPECT_EQ(PAG_i_AddGenerator(r, object, &at, nullptr, nullptr, nullptr, nullptr, 0), -1) << "a 33rd: refused";

    // Slot 5 stops and has no particle left: it is finished.
    Buffers(object)->ul_RuntimeFlags |= PAG_C_Runtime_Stop;
    // With a birth rate of 0 the slot never held a particle, so once stopped it has nothing left
    // to wait for.
    Slot(object, 5).ul_RuntimeFlags |= PAG_C_Runtime_Stop;
    const int id = PAG_i_AddGenerator(r, object, &at, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_GT(id, 0);
    EXPECT_EQ(Slot(object, 5).l_Id, id) << "the finished slot takes the new generator";
    EXPECT_EQ(Buffers(object)->l_NbUsed, 32);

    PAG_DelGenerator(Buffers(object), id);
    // An id of 0 marks a free slot, which is why the counter must never hand out 0 when it wraps.
    EXPECT_EQ(Slot(object, 5).l_Id, 0);
    EXPECT_EQ(Buffers(object)->l_NbUsed, 31);
    PAG_DelGenerator(Buffers(object), 12345);  // unknown: ignored
    PAG_SetGeneratorFlag(Buffers(object), ids[3], 0x10000, 1);
    EXPECT_EQ(Slot(object, 4).ul_Flags & 0x10000, 0x10000u);
    PAG_SetGeneratorRuntimeFlag(Buffers(object), ids[3], PAG_C_Runtime_Stop, 1);
    EXPECT_NE(Slot(object, 4).ul_RuntimeFlags & PAG_C_Runtime_Stop, 0u);
}

TEST_F(PagPoolTest, IdsWrapFromTheLastTo2AndAnEmptyResourceHasNoSlots) {
    // The counter holds the next id to hand out, so the last value is still returned once before
    // the wrap.
    PAG_sgi_GenId = 0x07FFFFFF;
    EXPECT_EQ(PAG_l_NextGenId(), 0x07FFFFFF);
    EXPECT_EQ(PAG_l_NextGenId(), 2);

    OBJ_tdst_GameObject_* empty = Make(Still(0, 10.0f));
    ASSERT_NE(empty, nullptr);
    PAG_tdst_Buffers_* b = Buffers(empty);
    EXPECT_EQ(b->dst_Generators, nullptr);
    EXPECT_EQ(b->l_NbUsed, 0);
    // The slot count stays 1 though there is no array, so a loop over the slots has to test the
    // pointer as well.
    EXPECT_EQ(b->l_NbSlots, 1);
    MATH_tdst_Vector_ at = {0, 0, 0};
    EXPECT_EQ(PAG_i_AddGenerator(PAG_pst_GetGameObjectParticleGenerator(empty), empty, &at, nullptr, nullptr, nullptr,
                                 nullptr, 0),
              -1)
        << "no slots to add to";
    Frame(empty);
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u);
}

TEST_F(PagPoolTest, AResyncRebuildsTheRecordAndReclaimGivesEverythingBack) {
    OBJ_tdst_GameObject_* object = Make(Still(48, 1000.0f));
    ASSERT_NE(object, nullptr);
    Frame(object);
    ASSERT_GT(Slot(object).uw_NbLive, 0);
    EXPECT_EQ(MapWord(0), 0x7u) << "a run of 48 is 3 sections";
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    // PAG_Reset is given only the resource, which several objects may share; this global names the
    // object to reset and is cleared straight after.
    OBJ_g_pCurrentInitObject = object;
    PAG_Reset(r, 0);
    OBJ_g_pCurrentInitObject = nullptr;
    EXPECT_EQ(Slot(object).uw_NbLive, 0) << "the reset object's particles are gone";
    EXPECT_EQ(MapWord(0), 0u);
    // The reset leaves the pool empty; it is the next frame that takes a run again.
    Frame(object);
    EXPECT_NE(MapWord(0), 0u);
    PAG_FreeBuffers(Buffers(object));
    EXPECT_EQ(MapWord(0), 0u);
    EXPECT_EQ(Buffers(object)->dst_Generators, nullptr);
}

}  // namespace
}  // namespace gfxtest
