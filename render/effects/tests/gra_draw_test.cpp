// Grass drawing on a fake clock: one cache entry per patch across frames,
// rebuilds on a new version, take-over after 5 s and loss after 10 s, the
// release of streams a frame later, the swap of the disturber lists, and
// the instance records as the recording device receives them.
#include <cmath>

#include "render/effects/tests/gra_test_support.h"

namespace gfxtest {
namespace {

class GraDraw : public GrassTest {
protected:
    // A 2 x 1 field of 4 m patches with one blade kind and no sway.
    GRA_tdst_GrassField* Field(uint32_t elements = 16) {
        GraWriter::Field source = GraWriter::Flat(2, 1, 4.0f, 1.0f, Model());
        source.levels = {{50, elements}, {100, elements / 4}};
        source.parameters[0] = 0.0f;  // sway frequency: the blades stand still
        GRA_tdst_GrassField* f = Load(source);
        if (f != nullptr) f->kinds[0].mesh = Blade();
        return f;
    }
    // One world render of the field object.
    void Frame(OBJ_tdst_GameObject_* object) {
        m_clock->Update();
        GRA_GrassField_BeforeDraw();
        GRA_GrassField_Render(object);
    }
    void Seconds(OBJ_tdst_GameObject_* object, float seconds) {
        for (int n = static_cast<int>(seconds * 64.0f); n > 0; --n) m_clock->Update();
        (void)object;
    }
    static size_t Pending() {
        return GRA_PatchCache::sm_StreamsToDelete[0].size() + GRA_PatchCache::sm_StreamsToDelete[1].size();
    }
};

TEST_F(GraDraw, APatchKeepsItsEntryAndBuffersAcrossFrames) {
    GRA_tdst_GrassField* f = Field();
    ASSERT_NE(f, nullptr);
    OBJ_tdst_GameObject_* object = Show(f);
    Frame(object);
    ASSERT_EQ(f->cache->entries.size(), 2u);
    GEO_cl_InstanceStream* first = f->cache->entries[0].streams.streams[0];
    ASSERT_NE(first, nullptr);
    const uint32_t updates = first->mul_UpdateCount;
    Frame(object);
    EXPECT_EQ(f->cache->entries.size(), 2u);
    EXPECT_EQ(f->cache->entries[0].streams.streams[0], first);
    EXPECT_EQ(first->mul_UpdateCount, updates) << "built once";
    EXPECT_EQ(Pending(), 0u);

    // A new version rebuilds at the next drawing; the old stream waits one
    // frame before it is deleted.
    GRA_GrassPatch* patch = f->cache->entries[0].patch;
    ++patch->version;
    Frame(object);
    EXPECT_NE(f->cache->entries[0].streams.streams[0], first);
    EXPECT_EQ(f->cache->entries[0].builtVersion, patch->version);
    EXPECT_EQ(Pending(), 4u) << "all four stream pointers, null ones too";
    Frame(object);
    EXPECT_EQ(Pending(), 0u);
}

TEST_F(GraDraw, UnusedEntriesAreTakenOverAfterFiveSecondsAndDroppedAfterTen) {
    GRA_tdst_GrassField* f = Field();
    ASSERT_NE(f, nullptr);
    GRA_GrassPatch& a = f->tree->patches[0];
    GRA_GrassPatch& b = f->tree->patches[1];
    m_clock->Update();
    GRA_PatchCacheEntry* ea = f->cache->GetPatchCacheEntry(&a);
    ASSERT_EQ(f->cache->entries.size(), 1u);
    GEO_cl_InstanceStream* old = ea->streams.streams[0];
    Seconds(nullptr, 4.9f);
    f->cache->GetPatchCacheEntry(&b);
    EXPECT_EQ(f->cache->entries.size(), 2u) << "at 4.9 s the entry is not stale yet";
    f->cache->InvalidatePatchCacheEntry(&b);
    f->cache->entries.pop_back();
    Seconds(nullptr, 0.2f);
    GRA_PatchCacheEntry* eb = f->cache->GetPatchCacheEntry(&b);
    EXPECT_EQ(f->cache->entries.size(), 1u);
    EXPECT_EQ(eb->patch, &b) << "after 5 s the entry goes to another patch";
    EXPECT_EQ(b.cacheSlot, 0u);
    EXPECT_NE(eb->streams.streams[0], old);

    // Ten seconds without use: freed by the next frame's start, its streams
    // deleted by the start of the frame after.
    GRA_GrassField_BeforeDraw();
    GRA_GrassField_BeforeDraw();
    ASSERT_EQ(Pending(), 0u);
    Seconds(nullptr, 9.9f);
    GRA_GrassField_BeforeDraw();
    EXPECT_EQ(f->cache->entries[0].patch, &b);
    Seconds(nullptr, 0.2f);
    GRA_GrassField_BeforeDraw();
    EXPECT_EQ(f->cache->entries[0].patch, nullptr);
    EXPECT_EQ(Pending(), 4u) << "its four streams wait (null ones too)";
    GRA_GrassField_BeforeDraw();
    EXPECT_EQ(Pending(), 0u) << "and are gone a frame later";
}

// Released streams wait for the start of the next drawing, but the last
// field may go with no drawing after it, as at the program's end, where the
// worlds close after the last frame: its streams go with it.
TEST_F(GraDraw, TheLastFieldFreedTakesEveryWaitingStreamWithIt) {
    GRA_tdst_GrassField* a = Field();
    GRA_tdst_GrassField* b = Field();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    OBJ_tdst_GameObject_* showsA = Show(a);
    OBJ_tdst_GameObject_* showsB = Show(b, {20, 0, 0});
    Frame(showsA);
    GRA_GrassField_Render(showsB);
    ASSERT_EQ(a->cache->entries.size(), 2u);
    ASSERT_EQ(b->cache->entries.size(), 2u);
    ASSERT_EQ(WaitingStreams(), 0u);

    Drop(a);
    EXPECT_EQ(WaitingStreams(), 2u) << "while a field lives, the freed one's streams wait for the next drawing";
    Drop(b);
    EXPECT_EQ(WaitingStreams(), 0u) << "no drawing comes after the last field to delete them";
    EXPECT_TRUE(GRA_PatchCache::sm_StreamsToDelete[0].empty() && GRA_PatchCache::sm_StreamsToDelete[1].empty());
}

TEST_F(GraDraw, DisturbersLiveOneFrameAndTouchTheRootBox) {
    GRA_tdst_GrassField* f = Field();
    ASSERT_NE(f, nullptr);
    OBJ_tdst_GameObject_* object = Show(f, {10, 0, 0});
    OBJ_tdst_GameObject_* mover = Blade();
    mover->pst_GlobalMatrix->T = {14, 2, 0};
    auto* key = reinterpret_cast<MDF_Disturber*>(mover);
    GRA_tdst_DisturberGrass grass;
    grass.pendingWord = 5;
    GRA_DisturbGrass(mover, key, &grass);
    EXPECT_EQ(grass.previousWord, 5u);
    EXPECT_EQ(grass.pendingWord, 0u);
    const auto& read = [] { return g_GRA_Disturbers.lists[g_GRA_Disturbers.current]; };
    EXPECT_TRUE(read().empty()) << "added during frame n, read in frame n + 1";
    Frame(object);
    ASSERT_EQ(read().size(), 1u);
    EXPECT_EQ(read()[0].touching, 1);
    EXPECT_FLOAT_EQ(read()[0].fieldPosition.x, 4.0f);
    EXPECT_FLOAT_EQ(read()[0].fieldPosition.z, 0.2f) << "raised by the height offset";
    Frame(object);
    EXPECT_TRUE(read().empty()) << "gone in frame n + 2";

    mover->pst_GlobalMatrix->T = {40, 2, 0};
    GRA_DisturbGrass(mover, key, &grass);
    Frame(object);
    EXPECT_EQ(read()[0].touching, 0) << "too far from the field";

    // Removing withdraws every record of the disturber from both lists.
    GRA_DisturbGrass(mover, key, &grass);
    GRA_DisturbGrass(mover, key, &grass);
    GRA_DisturbGrass(object, reinterpret_cast<MDF_Disturber*>(object), &grass);
    GRA_RemoveDisturber(key);
    EXPECT_TRUE(read().empty());
    ASSERT_EQ(g_GRA_Disturbers.lists[g_GRA_Disturbers.current ^ 1].size(), 1u);
    EXPECT_EQ(g_GRA_Disturbers.lists[g_GRA_Disturbers.current ^ 1][0].disturber, reinterpret_cast<MDF_Disturber*>(object));
}

TEST_F(GraDraw, AFieldWithoutNodesDrawsNothing) {
    GraWriter::Field source;
    source.levels = {{10, 4}};
    GRA_tdst_GrassField* f = Load(source);
    ASSERT_NE(f, nullptr);
    OBJ_tdst_GameObject_* object = Show(f);
    OBJ_tdst_GameObject_* mover = Blade();
    GRA_tdst_DisturberGrass grass;
    GRA_DisturbGrass(mover, reinterpret_cast<MDF_Disturber*>(mover), &grass);
    m_device->ClearCalls();
    Frame(object);
    EXPECT_EQ(g_GRA_Disturbers.lists[g_GRA_Disturbers.current][0].touching, 0);
    EXPECT_EQ(m_device->Count("SetViewMatrix"), 2u) << "only the offset's push and pop";
}

// Every record from the level's start to the end is drawn once, with its
// matrix as the record holds it (no wind, no sway, no disturber).
TEST_F(GraDraw, TheDeviceReceivesEveryRecordOfTheLevel) {
    GRA_tdst_GrassField* f = Field(16);
    ASSERT_NE(f, nullptr);
    OBJ_tdst_GameObject_* object = Show(f);
    CAM_tdst_Camera_& camera = m_device->st_Camera;
    const struct {
        float distance;
        int level;
    } views[] = {{10, 0}, {75, 1}, {200, -1}};
    for (const auto& view : views) {
        SCOPED_TRACE(testing::Message() << "camera at " << view.distance);
        camera.st_Matrix.T = {4, -view.distance, 0};
        m_device->ClearCalls();
        Frame(object);
        std::vector<const MATH_tdst_Matrix_*> drawn;
        for (const GDI_RecordingDevice::Call& c : m_device->Calls())
            if (c.name == "SetViewMatrix") drawn.push_back(&c.matrix);
        std::vector<const GRA_Instance*> expected;
        if (view.level >= 0) {
            for (GRA_GrassPatch& patch : f->tree->patches) {
                const GRA_PatchStreams& s = *f->cache->GetPatchStreams(&patch);
                for (uint32_t i = s.levelStart[0][view.level]; i < Instances(s, 0); ++i) expected.push_back(&Records(s, 0)[i]);
            }
        }
        // The offset's push first and its pop last; one per record between.
        ASSERT_EQ(drawn.size(), expected.size() + 2);
        if (view.level == 1) {
            EXPECT_LT(expected.size(), 16u);
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            const MATH_tdst_Matrix_& m = *drawn[i + 1];
            const GRA_Instance& r = *expected[i];
            EXPECT_FLOAT_EQ(m.Ix, r.m[0][0]);
            EXPECT_FLOAT_EQ(m.Jy, r.m[1][1]);
            EXPECT_FLOAT_EQ(m.Kz, r.m[2][2]);
            EXPECT_FLOAT_EQ(m.T.x, r.m[0][3]);
            EXPECT_FLOAT_EQ(m.T.y, r.m[1][3]);
        }
    }
}

TEST_F(GraDraw, AKindWhoseLevelStartsAtItsEndIsNotDrawn) {
    GRA_tdst_GrassField* f = Field(16);
    ASSERT_NE(f, nullptr);
    OBJ_tdst_GameObject_* object = Show(f);
    Frame(object);
    for (GRA_PatchCacheEntry& e : f->cache->entries)
        for (uint32_t& start : e.streams.levelStart[0]) start = e.streams.streams[0]->mul_InstanceCount;
    m_device->ClearCalls();
    GRA_GrassField_Render(object);
    EXPECT_EQ(m_device->Count("SetViewMatrix"), 2u);
}

}  // namespace
}  // namespace gfxtest
