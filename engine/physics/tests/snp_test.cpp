// The broad phase against a brute-force box oracle: random sequences of
// additions, moves, removals and updates keep every detection list equal
// to the set of registered objects whose boxes overlap (pairs of two static
// objects only as of the last full rebuild), plus the id and edge
// bookkeeping the manager promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/base/log.h"
#include "engine/physics/col.h"
#include "engine/physics/snp.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"

namespace {

// Make sets this bit on moving objects and leaves it off static ones. The difference matters
// below, because a pair of two static objects follows other rules than a pair with a moving one.
constexpr uint32_t kMoving = 0x100000;
constexpr uint32_t kRegistered = 0x80 | 0x40000 | 0x1;

struct Box {
    float min[3], max[3];
};

// Keeps the session, the manager and the created objects for one test. Objects from Make are not
// yet known to the manager: a test adds them itself, changes their boxes, calls Update and then
// reads the lists.
class SnPTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        m_snp = std::make_unique<SnP::Manager>();
    }
    // Tears down in the reverse of the order of creation: the objects, then the manager, and last
    // the session that was started first.
    void TearDown() override {
        for (OBJ_tdst_GameObject_* o : m_objects) {
            COL_Free(o);
            OBJ_GameObject_Remove(o, 0);
        }
        m_objects.clear();
        m_snp.reset();
        m_session.Stop();
    }

    // The matrix is the identity, so the box given here is already in world coordinates and
    // Overlap can compare the raw values. An object made without a list can still appear in the
    // lists of others, but ListOf must not be called on it.
    OBJ_tdst_GameObject_* Make(bool moving, bool withList, const Box& box) {
        OBJ_tdst_GameObject_* o =
            OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
        EXPECT_NE(o, nullptr);
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        o->ul_StatusAndControlFlags = kRegistered | (moving ? kMoving : 0u);
        if (withList) {
            COL_AllocDetectionList(o);
            o->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Detection;
        }
        SetBox(o, box);
        m_objects.push_back(o);
        return o;
    }
    // A box volume is stored as three minimums followed by three maximums.
    static void SetBox(OBJ_tdst_GameObject_* o, const Box& b) {
        for (int a = 0; a < 3; ++a) {
            o->pst_BV[a] = b.min[a];
            o->pst_BV[3 + a] = b.max[a];
        }
    }
    // Returned as a set because the order of a detection list is not part of what these tests
    // require.
    static std::set<OBJ_tdst_GameObject_*> ListOf(OBJ_tdst_GameObject_* o) {
        auto* list = static_cast<COL_tdst_DetectionList_*>(o->pst_Extended->pst_Col->pst_DetectionList);
        return {list->dpst_Objects, list->dpst_Objects + list->ul_Count};
    }
    // The comparison is strict, so boxes that merely touch overlap: a maximum of 2 against a
    // minimum of 2 counts.
    static bool Overlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) {
        for (int k = 0; k < 3; ++k)
            if (a->pst_BV[k] > b->pst_BV[3 + k] || b->pst_BV[k] > a->pst_BV[3 + k]) return false;
        return true;
    }

    BigfileSession m_session;
    std::unique_ptr<SnP::Manager> m_snp;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

Box RandomBox(std::mt19937& rng) {
    std::uniform_real_distribution<float> at(-50.0f, 50.0f), size(1.0f, 15.0f);
    Box b;
    for (int a = 0; a < 3; ++a) {
        b.min[a] = at(rng);
        b.max[a] = b.min[a] + size(rng);
    }
    return b;
}

TEST_F(SnPTest, RandomSequencesKeepListsEqualToTheOracle) {
    std::mt19937 rng(1402);
    std::vector<OBJ_tdst_GameObject_*> pool;
    std::vector<bool> moving;
    // Even indices move and odd ones are static. Indices with i % 3 == 2 have no list, which gives
    // both kinds some objects that are only ever seen through the lists of others.
    for (int i = 0; i < 80; ++i) {
        const bool dyn = i % 2 == 0;
        pool.push_back(Make(dyn, i % 3 != 2, RandomBox(rng)));
        moving.push_back(dyn);
    }
    std::set<OBJ_tdst_GameObject_*> staticsAtRebuild;
    // Static objects added immediately since the last update: a list rebuild
    // without a full sort runs before the insertion sort places their edges.
    std::set<OBJ_tdst_GameObject_*> unsortedStatics;
    // Out of ten draws, 0 and 1 add, 2 removes and the other seven move. A second draw from op
    // splits the additions evenly between deferred and immediate.
    std::uniform_int_distribution<int> pick(0, 79), op(0, 9);
    int checks = 0;
    for (int step = 0; step < 1500; ++step) {
        const int i = pick(rng);
        OBJ_tdst_GameObject_* o = pool[size_t(i)];
        const bool registered = o->uw_SnPId != SnP::C_NoId;
        switch (op(rng)) {
            case 0:
            case 1:
                if (!registered) {
                    const int deferred = op(rng) < 5 ? 1 : 0;
                    m_snp->AddObject(o, deferred);
                    if (deferred == 0 && !moving[size_t(i)]) unsortedStatics.insert(o);
                }
                break;
            case 2:
                if (registered) m_snp->RemoveObject(o, 1);
                break;
            default:
                // Static objects keep their boxes. A moving one gets the same shift on minimum and
                // maximum, so its size is preserved, and it drifts even while unregistered.
                if (moving[size_t(i)]) {
                    Box b{};
                    std::uniform_real_distribution<float> nudge(-4.0f, 4.0f);
                    for (int a = 0; a < 3; ++a) {
                        const float d = nudge(rng);
                        b.min[a] = o->pst_BV[a] + d;
                        b.max[a] = o->pst_BV[3 + a] + d;
                    }
                    SetBox(o, b);
                }
                break;
        }
        // Up to five operations pile up before an update, so additions, moves and removals also
        // meet within one.
        if (step % 5 != 4) continue;
        // Together with the check above, this forces a rebuild only at steps 4, 489, 974 and 1459.
        // The updates in between must keep the lists right incrementally.
        const int rebuild = step % 97 == 4 ? 1 : 0;
        // Read before Update, because the oracle needs the pending work that this update starts
        // from, not the flags it leaves behind.
        const uint16_t flags = m_snp->Flags();
        const bool fullSort = (flags & SnP::C_Flag_FullSort) != 0;
        m_snp->Update(rebuild);
        if (fullSort || rebuild != 0 || (flags & SnP::C_Flag_RebuildLists) != 0) {
            staticsAtRebuild.clear();
            for (size_t k = 0; k < pool.size(); ++k) {
                if (moving[k] || pool[k]->uw_SnPId == SnP::C_NoId) continue;
                // A full sort places the edges of the registered static objects before the lists
                // are built. Without one, static objects added immediately since the last update
                // are not in place yet and must wait for a later rebuild.
                if (fullSort || unsortedStatics.count(pool[k]) == 0) staticsAtRebuild.insert(pool[k]);
            }
        }
        unsortedStatics.clear();
        for (size_t a = 0; a < pool.size(); ++a) {
            OBJ_tdst_GameObject_* x = pool[a];
            if (x->uw_SnPId == SnP::C_NoId || (x->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Detection) == 0) continue;
            std::set<OBJ_tdst_GameObject_*> expected;
            for (size_t b = 0; b < pool.size(); ++b) {
                OBJ_tdst_GameObject_* y = pool[b];
                if (b == a || y->uw_SnPId == SnP::C_NoId || !Overlap(x, y)) continue;
                // Two static objects are expected in each other's lists only if both took part in
                // the last rebuild; a pair with a moving object is expected as soon as the boxes
                // overlap.
                if (!moving[a] && !moving[b] && (staticsAtRebuild.count(x) == 0 || staticsAtRebuild.count(y) == 0))
                    continue;
                expected.insert(y);
            }
            // Stops at the first difference, since the lists carry over from step to step and a
            // later mismatch could be a mere consequence.
            ASSERT_EQ(ListOf(x), expected) << "object " << a << " after step " << step;
            ++checks;
        }
    }
    EXPECT_GT(checks, 1000) << "the sequence must keep objects registered long enough to check them";
}

// A sphere (or cylinder) volume enters the sweep as the box around the
// sphere: its centre taken through the object's matrix, the radius on each
// side; a box volume is moved by the matrix's translation only.
TEST_F(SnPTest, SphereVolumesEnterAsTheBoxAroundTheSphere) {
    // A sphere volume keeps its centre in the first three floats and its radius in the fourth. The
    // marker is an integer in the sixth, copied bytewise so that it is not converted to a float.
    const auto sphere = [](OBJ_tdst_GameObject_* o, const MATH_tdst_Vector_& centre, float radius, int32_t marker) {
        o->pst_BV[0] = centre.x;
        o->pst_BV[1] = centre.y;
        o->pst_BV[2] = centre.z;
        o->pst_BV[3] = radius;
        std::memcpy(&o->pst_BV[5], &marker, sizeof marker);
    };
    OBJ_tdst_GameObject_* o = Make(true, true, Box{{0, 0, 0}, {1, 1, 1}});
    // Turned a quarter about z (x goes to y) and moved to (10, 0, 0).
    MATH_tdst_Matrix_* m = o->pst_GlobalMatrix;
    m->Ix = 0, m->Iy = 1, m->Iz = 0;
    m->Jx = -1, m->Jy = 0, m->Jz = 0;
    m->T = {10, 0, 0};
    m->lType = MATH_Ci_Translation | MATH_Ci_Rotation;
    for (const int32_t marker : {OBJ_C_BV_SphereMarker, OBJ_C_BV_CylinderMarker}) {
        SCOPED_TRACE(marker);
        sphere(o, {1, 2, 3}, 0.5f, marker);
        float coords[6];
        // The result holds the maximum before the minimum for each axis: x is 8 with a radius of
        // 0.5, giving 8.5 and then 7.5.
        SnP::GetBVCoords(o, coords);
        // The centre (1, 2, 3) turned is (-2, 1, 3), moved (8, 1, 3).
        const float expected[6] = {8.5f, 7.5f, 1.5f, 0.5f, 3.5f, 2.5f};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(coords[i], expected[i], 1e-5f) << i;
    }
    SetBox(o, Box{{-1, -2, -3}, {1, 2, 3}});
    float coords[6];
    SnP::GetBVCoords(o, coords);
    // Only the translation is applied: x from -1 to 1 becomes 11 and 9. Had the quarter turn
    // counted too, the y extent of 2 would have given 12 and 8.
    const float box[6] = {11, 9, 2, -2, 3, -3};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(coords[i], box[i]) << i;

    // Two unit spheres pair while their boxes overlap, and only then.
    MATH_SetIdentityMatrix(m);
    sphere(o, {0, 0, 0}, 1.0f, OBJ_C_BV_SphereMarker);
    OBJ_tdst_GameObject_* other = Make(true, true, Box{{0, 0, 0}, {1, 1, 1}});
    sphere(other, {2.5f, 0, 0}, 1.0f, OBJ_C_BV_SphereMarker);
    m_snp->AddObject(o, 1);
    m_snp->AddObject(other, 1);
    m_snp->Update(0);
    // On x the boxes span -1 to 1 and 1.5 to 3.5, so they are apart; at a distance of 1.5 the
    // second starts at 0.5 and they overlap.
    EXPECT_TRUE(ListOf(o).empty()) << "2.5 apart";
    sphere(other, {1.5f, 0, 0}, 1.0f, OBJ_C_BV_SphereMarker);
    m_snp->Update(0);
    EXPECT_EQ(ListOf(o), std::set<OBJ_tdst_GameObject_*>{other}) << "1.5 apart";
}

TEST_F(SnPTest, StaticPairsAppearOnlyAfterAFullRebuild) {
    const Box b{{0, 0, 0}, {2, 2, 2}};
    const Box c{{1, 1, 1}, {3, 3, 3}};
    OBJ_tdst_GameObject_* a = Make(false, true, b);
    OBJ_tdst_GameObject_* s = Make(false, true, c);
    // The additions are immediate and have an update between them, so the second object is placed
    // by the insertion sort and not by a full sort.
    m_snp->AddObject(a, 0);
    m_snp->Update(0);
    m_snp->AddObject(s, 0);
    m_snp->Update(0);
    EXPECT_TRUE(ListOf(a).empty()) << "the insertion sort never pairs two static objects";
    m_snp->Update(1);
    EXPECT_EQ(ListOf(a), std::set<OBJ_tdst_GameObject_*>{s});
    EXPECT_EQ(ListOf(s), std::set<OBJ_tdst_GameObject_*>{a});
}

TEST_F(SnPTest, LeavingOnOneAxisAndEnteringOnTheLastActInTheSameUpdate) {
    OBJ_tdst_GameObject_* wall = Make(false, true, Box{{0, 0, 0}, {10, 10, 10}});
    OBJ_tdst_GameObject_* mover = Make(true, true, Box{{2, 2, 2}, {3, 3, 3}});
    m_snp->AddObject(wall, 1);
    m_snp->AddObject(mover, 1);
    m_snp->Update(0);
    ASSERT_EQ(ListOf(wall), std::set<OBJ_tdst_GameObject_*>{mover});
    // On y the mover now starts at 11, past the wall's 10, while x and z still overlap. Losing one
    // axis must end the pair.
    SetBox(mover, Box{{2, 11, 2}, {3, 12, 3}});
    m_snp->Update(0);
    EXPECT_TRUE(ListOf(wall).empty());
    EXPECT_TRUE(ListOf(mover).empty());
    // In one update the mover comes back on y but leaves on z, since 12 is past 10. Reacting to
    // the y crossing alone would add a pair that does not overlap.
    SetBox(mover, Box{{2, 5, 12}, {3, 6, 13}});
    m_snp->Update(0);
    EXPECT_TRUE(ListOf(wall).empty());
    SetBox(mover, Box{{2, 5, 9}, {3, 6, 13}});
    m_snp->Update(0);
    EXPECT_EQ(ListOf(wall), std::set<OBJ_tdst_GameObject_*>{mover}) << "entering on Z, the last axis, adds it";
}

TEST_F(SnPTest, RemovalMarksListsAndIdsAreReusedOrCompacted) {
    OBJ_tdst_GameObject_* a = Make(true, true, Box{{0, 0, 0}, {1, 1, 1}});
    OBJ_tdst_GameObject_* b = Make(true, true, Box{{0.5f, 0.5f, 0.5f}, {2, 2, 2}});
    OBJ_tdst_GameObject_* c = Make(true, false, Box{{5, 5, 5}, {6, 6, 6}});
    for (OBJ_tdst_GameObject_* o : {a, b, c}) m_snp->AddObject(o, 1);
    m_snp->Update(0);
    // An object has two edges per axis, so three objects make 6. The ids follow the order of the
    // additions.
    EXPECT_EQ(m_snp->EdgeCount(), 6);
    EXPECT_EQ(b->uw_SnPId, 1);

    m_snp->RemoveObject(b, 1);
    EXPECT_EQ(b->uw_SnPId, SnP::C_NoId);
    EXPECT_NE(m_snp->Flags() & SnP::C_Flag_ListsMayHoldRemoved, 0) << "a ray cast must rebuild first";
    EXPECT_EQ(ListOf(a), std::set<OBJ_tdst_GameObject_*>{b}) << "lists keep the removed object until rebuilt";
    // A deferred add of the same kind takes the freed id and its edges.
    m_snp->AddObject(b, 1);
    EXPECT_EQ(b->uw_SnPId, 1);
    EXPECT_EQ(m_snp->EdgeCount(), 6);
    m_snp->Update(0);
    EXPECT_EQ(ListOf(a), std::set<OBJ_tdst_GameObject_*>{b});

    // An immediate add after a removal compacts first and appends.
    m_snp->RemoveObject(a, 1);
    // Update closes the hole left by a: c moves from id 2 down to 0 and the edges drop to two
    // objects times two. Ids can therefore change in an update and must be read again from the
    // object.
    m_snp->Update(0);
    EXPECT_EQ(m_snp->EdgeCount(), 4);
    EXPECT_EQ(m_snp->DynamicIdCount(), 2) << "the last moving id moved down into the hole";
    EXPECT_EQ(c->uw_SnPId, 0);
    EXPECT_TRUE(ListOf(b).empty());
    m_snp->AddObject(a, 0);
    m_snp->Update(0);
    // After the compaction b and c hold ids 0 and 1, so the immediate addition is appended as 2
    // and does not get its old id 0.
    EXPECT_EQ(a->uw_SnPId, 2);
    EXPECT_EQ(ListOf(b), std::set<OBJ_tdst_GameObject_*>{a});

    for (OBJ_tdst_GameObject_* o : {a, b, c}) m_snp->RemoveObject(o, 1);
    m_snp->Update(0);
    EXPECT_EQ(m_snp->EdgeCount(), 0);
    EXPECT_EQ(m_snp->DynamicIdCount(), 0) << "with no edges left the moving ids restart at 0";
    m_snp->AddObject(c, 0);
    EXPECT_EQ(c->uw_SnPId, 0);
}

TEST_F(SnPTest, CrowdedListsGrowInsteadOfDropping) {
    OBJ_tdst_GameObject_* hub = Make(true, true, Box{{0, 0, 0}, {10, 10, 10}});
    m_snp->AddObject(hub, 1);
    std::set<OBJ_tdst_GameObject_*> crowd;
    for (int i = 0; i < 105; ++i) {
        // The last box starts at 0.05 * 104 = 5.2 and ends at 6.2, so the whole crowd lies within
        // the hub's 0 to 10. The crowd is static and has no lists, which leaves the hub's list as
        // the one under load.
        const float at = 0.05f * float(i);
        OBJ_tdst_GameObject_* o = Make(false, false, Box{{at, at, at}, {at + 1, at + 1, at + 1}});
        m_snp->AddObject(o, 1);
        crowd.insert(o);
    }
    m_snp->Update(0);
    EXPECT_EQ(ListOf(hub), crowd) << "past 100 entries the list grows";
}

TEST_F(SnPTest, KeysOrderLikeFloatsAndFullTablesLeaveObjectsUnregistered) {
    const float values[] = {-1e30f, -2.5f, -0.0f, 0.0f, 1e-30f, 3.0f, 1e30f};
    for (size_t i = 1; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i]);
        // Equality is allowed because -0.0 and 0.0 are equal as floats, whether or not their keys
        // differ.
        EXPECT_LE(SnP::ConvertCoord(values[i - 1]), SnP::ConvertCoord(values[i]));
    }
    // Negative floats need their own strict check: their raw bit patterns grow with the magnitude,
    // so using the bits unchanged would reverse the order.
    EXPECT_LT(SnP::ConvertCoord(-2.5f), SnP::ConvertCoord(-1.0f));

    OBJ_tdst_GameObject_* extra = Make(true, false, Box{{0, 0, 0}, {1, 1, 1}});
    // These objects only use up the moving ids, so they share one matrix and one volume. They are
    // locals and are not in m_objects, so TearDown does not free them.
    OBJ_tdst_GameObject_ stand[SnP::C_MaxDynamicObjects]{};
    for (OBJ_tdst_GameObject_& s : stand) {
        s.ul_StatusAndControlFlags = kRegistered | kMoving;
        s.uw_SnPId = SnP::C_NoId;
        s.pst_GlobalMatrix = extra->pst_GlobalMatrix;
        s.pst_BV = extra->pst_BV;
        m_snp->AddObject(&s, 1);
    }
    // The counter is static because a lambda must capture nothing to be passed as a plain function
    // pointer. It is reset by hand since a static keeps its value if the test is repeated in one
    // process.
    static int s_logged = 0;
    s_logged = 0;
    // Installed only once the table is full, so the count covers the refused object alone, and the
    // previous sink is put back before the checks.
    const LOG_tdpfn_Sink previous = LOG_SetSink([](uint32_t, eMSGSeverity, const char*) { ++s_logged; });
    m_snp->AddObject(extra, 1);
    LOG_SetSink(previous);
    EXPECT_EQ(extra->uw_SnPId, SnP::C_NoId) << "the 1,025th moving object gets no id";
    EXPECT_EQ(s_logged, 1) << "and the log says so";
    // The manager outlives this function, but the local objects do not. Reinit makes it let go of
    // them, as the cleared id shows.
    m_snp->Reinit();
    EXPECT_EQ(stand[0].uw_SnPId, SnP::C_NoId);
}

}  // namespace
