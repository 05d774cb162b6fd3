// The soft body: its record and refusals, the clamped step, Verlet
// integration, distance constraints, seams, and the pushes out of planes,
// spheres, boxes, cylinders, meshes and bone ellipsoids with friction.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/modifiers/mdf_softbody.h"
#include "engine/modifiers/tests/bone_rig.h"
#include "engine/physics/col.h"
#include "engine/physics/col_int.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "tools/object/bone_writer.h"

namespace fxtest {
namespace {

using ObjWriter::Form;

// Builds small soft bodies from written records and checks where their vertices end up, against
// numbers worked by hand. A record is loaded, Reinit ties each vertex to a matrix translation, and
// then either Apply runs a whole step or a solver or collision function is called directly, so
// that its effect is seen alone. Tests share the body, its owner and its bones: moving a bone's
// translation moves the vertex, and the solver's answer is read back from the same place. The
// later fixtures build on this one, adding a single-vertex body with a chosen previous position,
// then a triangle to collide with.
class SoftBodyTest : public BoneRig {
protected:
    // A body over `points` bones of the group, the owner at the origin.
    MDF_SoftBody* Body(const std::vector<MATH_tdst_Vector_>& points, ObjWriter::SoftBody record = {}) {
        m_owner = Make();
        for (size_t i = 0; i < points.size(); ++i) {
            m_bones.push_back(Make(0, points[i]));
            // Points beyond the record's own vertices get default ones, so a test lists vertices
            // only when it needs flags or partners.
            if (record.vertices.size() <= i) record.vertices.push_back({});
            // Whatever bone number the test wrote is replaced by the bone's place in the group, so
            // the vertex lists in tests calling Body can leave that field at 0.
            record.vertices[i].bone = AddToGroup(m_bones.back());
        }
        auto* b = Loaded<MDF_SoftBody>(MDF_C_Modifier_SoftBody, m_owner, ObjWriter::WriteSoftBody(record, Form::Ordinary));
        // A refused record gives null, which is passed on for the caller to assert. Reinit has to
        // come before any step or collision call, because it is what gives the vertices their
        // positions.
        if (b != nullptr) b->Reinit();
        return b;
    }
    // A reference to the live translation, not a copy: assigning to it places the vertex for the
    // next call. The index matches the vertex only while Body is called once per test, since
    // m_bones is appended to.
    MATH_tdst_Vector_& At(size_t i) { return m_bones[i]->pst_GlobalMatrix->T; }

    OBJ_tdst_GameObject_* m_owner = nullptr;
    std::vector<OBJ_tdst_GameObject_*> m_bones;
};

// The limits show in the first two cases: 0.1 comes down to 0.0333333 and 0.001 goes up to 0.005,
// while 0.02 lies between them and passes unchanged.
TEST_F(SoftBodyTest, TheFrameTimeIsClampedBeforeItIsSmoothed) {
    ObjWriter::SoftBody r;
    r.gravity = {0, 0, 0};
    MDF_SoftBody* b = Body({{0, 0, 0}}, r);
    ASSERT_NE(b, nullptr);
    const struct {
        float frame, used;
    } cases[] = {{0.1f, 0.0333333f}, {0.001f, 0.005f}, {0.02f, 0.02f}};
    // The order of the cases matters: the last one leaves 0.02 as the smoothed time, which the
    // check after the loop starts from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        m_clock->SetDT(c.frame);
        b->Apply(nullptr);
        EXPECT_FLOAT_EQ(b->f_SmoothedDT, c.used) << "smoothing 1 takes the clamped frame time";
    }
    // Half the old value and half the new: 0.5 x 0.02 + 0.5 x 0.01 = 0.015.
    b->f_Smoothing = 0.5f;
    m_clock->SetDT(0.01f);
    b->Apply(nullptr);
    EXPECT_FLOAT_EQ(b->f_SmoothedDT, 0.015f);
}

// The default gravity pulls 30 down z, so one step of 0.02 adds 30 x 0.0004 = 0.012. The first
// step ends at 9.988; the second repeats that 0.012 and adds another, ending at 9.964, three times
// 0.012 below the start. A leading 1 in a vertex's record fixes it.
TEST_F(SoftBodyTest, AFreeVertexFallsFromRestAndAFixedOneStays) {
    ObjWriter::SoftBody r;
    r.vertices = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    MDF_SoftBody* b = Body({{0, 0, 10}, {1, 0, 10}}, r);
    ASSERT_NE(b, nullptr);
    m_clock->SetDT(0.02f);
    b->Apply(nullptr);
    EXPECT_NEAR(At(0).z, 10.0f - 30.0f * 0.02f * 0.02f, 1e-5f) << "first step: no velocity, a h^2";
    b->Apply(nullptr);
    EXPECT_NEAR(At(0).z, 10.0f - 3.0f * 30.0f * 0.02f * 0.02f, 1e-5f) << "second: the velocity carries on";
    EXPECT_FLOAT_EQ(At(1).z, 10.0f);
}

TEST_F(SoftBodyTest, DistanceConstraintsShareTheErrorBetweenFreeEnds) {
    ObjWriter::SoftBody r;
    r.relaxation = 1;
    r.vertices = {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
    r.constraints = {{0, 1, 1.0f}, {1, 2, 1.0f}};
    MDF_SoftBody* b = Body({{0, 0, 0}, {2, 0, 0}, {3, 0, 0}}, r);
    ASSERT_NE(b, nullptr);
    // The loaded pair is cut down to a single constraint, so that each call's result comes from
    // one correction and not from two pulling on vertex 1.
    b->dst_Constraints = {{0, 1, 1.0f}};
    GAO_ModifierSoftBody_Normalize(b);
    EXPECT_FLOAT_EQ(At(0).x, 0.0f) << "the fixed end stays";
    EXPECT_FLOAT_EQ(At(1).x, 1.0f) << "the free end takes the whole error";
    At(2).x = 4.0f;  // 3 from vertex 1
    // The length is 3 against a rest length of 1. The error of 2 is split evenly as both ends are
    // free: vertex 1 goes from 1 to 2 and vertex 2 from 4 to 3.
    b->dst_Constraints = {{1, 2, 1.0f}};
    GAO_ModifierSoftBody_Normalize(b);
    EXPECT_FLOAT_EQ(At(1).x, 2.0f);
    EXPECT_FLOAT_EQ(At(2).x, 3.0f);
}

TEST_F(SoftBodyTest, ASeamMovesItsPartnerWhichIsThenNotIntegrated) {
    ObjWriter::SoftBody r;
    r.gravity = {0, 0, -30};
    r.vertices = {{2, 0, 0, 0, 1}, {2, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {2, 0, 0, 0, 3}, {2, 0, 0, 0, 2}};
    // Vertex 3 and 4 are the highest pair: they hang fixed as the pivot.
    r.vertices.resize(5);
    // Indices 2 and 4 now name each other and both sit at z = 5, above the pair 0 and 1 at z = 1,
    // while index 3 has no seam. That makes 2 and 4 the pair to hang from.
    r.vertices[2] = {2, 0, 0, 0, 4};
    r.vertices[4] = {2, 0, 0, 0, 2};
    r.vertices[3] = {0, 0, 0, 0, 0};
    MDF_SoftBody* b = Body({{0, 0, 1}, {0.5f, 0, 1}, {0, 0, 5}, {3, 0, 0}, {0, 1, 5}}, r);
    ASSERT_NE(b, nullptr);
    // Partners are pointers into the body's own vertex array, so that array must not be
    // reallocated once they are set.
    ASSERT_EQ(b->dst_Vertices[0].pst_Partner, &b->dst_Vertices[1]);
    EXPECT_EQ(b->dst_Vertices[1].pst_Partner, &b->dst_Vertices[0]);
    ASSERT_NE(b->pst_Pivot, nullptr);
    // Compared for equality rather than by mask: the seam flag from the record is replaced by the
    // fixed one, not joined to it.
    EXPECT_EQ(b->pst_Pivot->ul_Flags, MDF_C_SoftVertex_Fixed) << "the top of the seam hangs fixed";
    EXPECT_EQ(b->dst_Vertices[4].ul_Flags, MDF_C_SoftVertex_Fixed);
    m_clock->SetDT(0.02f);
    b->Apply(nullptr);
    // Vertex 1 started at x = 0.5, so equal x values mean it was really moved onto its partner.
    EXPECT_FLOAT_EQ(At(1).x, At(0).x) << "integrating the first put the second on it";
    EXPECT_FLOAT_EQ(At(1).z, At(0).z);
    EXPECT_NEAR(At(0).z, 1.0f - 30.0f * 0.02f * 0.02f, 1e-5f) << "once, not twice";
    EXPECT_EQ(b->dst_Vertices[1].ul_Flags & MDF_C_SoftVertex_MovedByPartner, 0u) << "cleared after the step";
}

TEST_F(SoftBodyTest, RecordsWithIndicesOutsideTheVerticesAreRefused) {
    m_owner = Make();
    ObjWriter::SoftBody good;
    // Only vertex 1 declares the seam. Vertex 0 has no flag, yet loading must link it back, as the
    // two partner checks below require.
    good.vertices = {{0, 0, 0.5f, 0.25f, 0}, {2, 1, 0, 0, 0}};
    good.constraints = {{0, 1, 1.0f}};
    good.planes = {{0, 0, 1, -2}};
    good.boneChannels = {3};
    auto* b = Loaded<MDF_SoftBody>(MDF_C_Modifier_SoftBody, m_owner, ObjWriter::WriteSoftBody(good, Form::Ordinary));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->dst_Vertices.size(), 2u);
    EXPECT_FLOAT_EQ(b->dst_Vertices[0].f_NoiseU, 0.5f);
    EXPECT_EQ(b->dst_Vertices[1].pst_Partner, &b->dst_Vertices[0]) << "the seam joined both ways";
    EXPECT_EQ(b->dst_Vertices[0].pst_Partner, &b->dst_Vertices[1]);
    EXPECT_FLOAT_EQ(b->dst_Planes[0].f_Distance, -2.0f);
    EXPECT_EQ(b->dst_Bones[0].ul_Channel, 3u);

    // Each bad record is the good one with a single change, so a refusal can come from nothing
    // else.
    ObjWriter::SoftBody badConstraint = good, badPartner = good, newer = good;
    // With two vertices the valid indices are 0 and 1, so 2 is the first one outside and tests the
    // edge of the range check.
    badConstraint.constraints = {{0, 2, 1.0f}};
    badPartner.vertices[1].partner = 7;
    newer.version = 11;
    std::vector<uint8_t> cut = ObjWriter::WriteSoftBody(good, Form::Ordinary);
    cut.resize(cut.size() - 2);
    std::vector<uint8_t> huge = ObjWriter::WriteSoftBody(good, Form::Ordinary);
    // The count must be weighed against the bytes that remain before vertices are read; trusting
    // it would run past the end of the record.
    huge[4 + 4 + 4 + 8] = 0xFF;  // the vertex count's low byte: 255 vertices cannot fit
    const struct {
        std::vector<uint8_t> record;
        const char* why;
    } cases[] = {
        {ObjWriter::WriteSoftBody(badConstraint, Form::Ordinary), "a constraint names vertex 2 of 2"},
        {ObjWriter::WriteSoftBody(badPartner, Form::Ordinary), "a partner names vertex 7"},
        {ObjWriter::WriteSoftBody(newer, Form::Ordinary), "version 11"},
        {cut, "cut short"},
        {huge, "more vertices than bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Loaded<MDF_SoftBody>(MDF_C_Modifier_SoftBody, m_owner, c.record), nullptr);
    }
}

// Unlike a bad index, an excessive count does not refuse the record. The two counts are held
// separately: one past the cap with 3 gives the cap and 3, and a relaxation of 0 stays 0.
TEST_F(SoftBodyTest, IterationAndPassCountsPastTheCapAreHeldThere) {
    m_owner = Make();
    const struct {
        uint32_t iterations, relaxation, keptIterations, keptRelaxation;
    } cases[] = {{2, 2, 2, 2},
                 {MDF_C_SoftBodyMaxPasses, 0, MDF_C_SoftBodyMaxPasses, 0},
                 {MDF_C_SoftBodyMaxPasses + 1, 3, MDF_C_SoftBodyMaxPasses, 3},
                 {512, 0x01020000u, MDF_C_SoftBodyMaxPasses, MDF_C_SoftBodyMaxPasses}};
    // The last case has a relaxation whose low 16 bits are all zero. Narrowing it before comparing
    // would give 0 instead of the cap, so the comparison has to use the full 32 bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relaxation);
        ObjWriter::SoftBody r;
        r.iterations = c.iterations;
        r.relaxation = c.relaxation;
        r.vertices = {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
        r.constraints = {{0, 1, 1.0f}};
        auto* b = Loaded<MDF_SoftBody>(MDF_C_Modifier_SoftBody, m_owner, ObjWriter::WriteSoftBody(r, Form::Ordinary));
        ASSERT_NE(b, nullptr) << "the body is kept";
        EXPECT_EQ(b->ul_Iterations, c.keptIterations);
        EXPECT_EQ(b->ul_Relaxation, c.keptRelaxation);
    }
}

TEST_F(SoftBodyTest, ABodyWithoutGroupOrGizmosDoesNotMove) {
    m_owner = Make();
    ObjWriter::SoftBody r;
    r.vertices = {{0, 0, 0, 0, 0}};
    MDF_Modifier* m = MDF_pst_Modifier_Create(m_owner, MDF_C_Modifier_SoftBody, nullptr);
    ASSERT_NE(m, nullptr);
    m_modifiers.push_back(m);
    std::vector<uint8_t> bytes = ObjWriter::WriteSoftBody(r, Form::Ordinary);
    // Load returns how much it took; a result no larger than the record's size means the record
    // was accepted.
    ASSERT_LE(m->Load(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size())), bytes.size());
    m->Reinit();
    // These steps run while the vertex has no position, so Apply must cope with a null pointer
    // instead of writing through it.
    Step(m, 4);
    EXPECT_EQ(static_cast<MDF_SoftBody*>(m)->dst_Vertices[0].pst_Position, nullptr);
}

// An animated owner whose own gizmos carry the soft body: re-initialising
// puts each gizmo with a skeleton bone on that bone's position, marks it
// translated and mirrors every gizmo through the origin; gizmos on bones and
// an owner without a skeleton are left as they were.
TEST_F(SoftBodyTest, ReinitPlacesTheOwnersGizmosOnItsSkeletonMirrored) {
    const MATH_tdst_Vector_ bonesAt[] = {{1, 2, 3}, {-4, 5, 6}};
    // One gizmo more than there are bones. Gizmo 0 goes to bone (1, 2, 3) and ends at (-1, -2,
    // -3); gizmo 2 has no bone, so its own (13, 14, 15) is mirrored to (-13, -14, -15) without
    // being marked translated.
    const MATH_tdst_Vector_ gizmoAt[] = {{7, 8, 9}, {10, 11, 12}, {13, 14, 15}};
    const struct {
        const char* why;
        bool skeleton, onBones;
    } cases[] = {{"own gizmos over a skeleton", true, false},
                 {"no skeleton table", false, false},
                 {"gizmos on bones", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        OBJ_tdst_GameObject_* owner = Make(OBJ_C_IdentityFlag_Anims);
        ASSERT_NE(owner->pst_Base->pst_GameObjectAnim, nullptr);
        TAB_tdst_PFtable_ skeleton{};
        TAB_PFtable_Init(&skeleton, 4, 0.0f);
        for (const MATH_tdst_Vector_& at : bonesAt) TAB_PFtable_AddElemWithDataAndResize(&skeleton, Make(0, at), 0);
        // The owner borrows the address of a table on the stack, so it must be detached before the
        // loop body ends. The table is filled in every case, but attached only where the case
        // wants a skeleton.
        if (c.skeleton) owner->pst_Base->pst_GameObjectAnim->pst_Skeleton = &skeleton;
        // The last argument decides what the gizmo array holds: matrices themselves, or pointers
        // to matrices kept elsewhere. Each later access has to cast accordingly.
        OBJ_GameObject_AllocateGizmo(owner, 3, c.onBones);
        MATH_tdst_Matrix_ pointed[3];
        for (uint32_t i = 0; i < 3; ++i) {
            MATH_tdst_Matrix_* m = &static_cast<MATH_tdst_Matrix_*>(owner->pst_Base->pst_AddMatrix->dst_Gizmo)[i];
            if (c.onBones) {
                m = &pointed[i];
                static_cast<OBJ_tdst_GizmoPtr_*>(owner->pst_Base->pst_AddMatrix->dst_Gizmo)[i].pst_Matrix = m;
            }
            MATH_SetIdentityMatrix(m);
            // Cleared after the identity is set, so a translation bit found later can only have
            // been put there by Reinit.
            m->lType = 0;
            m->T = gizmoAt[i];
        }
        auto* b = static_cast<MDF_SoftBody*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_SoftBody, nullptr));
        ASSERT_NE(b, nullptr);
        m_modifiers.push_back(b);
        ObjWriter::SoftBody r;
        // The second field is the bone number, here 2, which without a group picks the owner's
        // gizmo 2.
        r.vertices = {{0, 2, 0, 0, 0}};
        std::vector<uint8_t> bytes = ObjWriter::WriteSoftBody(r, Form::Ordinary);
        ASSERT_LE(b->Load(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size())), bytes.size());
        b->Reinit();
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const MATH_tdst_Matrix_& m =
                c.onBones ? pointed[i] : static_cast<MATH_tdst_Matrix_*>(owner->pst_Base->pst_AddMatrix->dst_Gizmo)[i];
            MATH_tdst_Vector_ want = gizmoAt[i];
            if (!c.onBones && c.skeleton) {
                // Placing comes before mirroring, so the first two gizmos expect the negated bone
                // position, not their own negated one.
                if (i < 2) want = bonesAt[i];
                want = {-want.x, -want.y, -want.z};
            }
            EXPECT_FLOAT_EQ(m.T.x, want.x);
            EXPECT_FLOAT_EQ(m.T.y, want.y);
            EXPECT_FLOAT_EQ(m.T.z, want.z);
            EXPECT_EQ(m.lType & MATH_Ci_Translation, (!c.onBones && c.skeleton && i < 2) ? MATH_Ci_Translation : 0);
        }
        EXPECT_EQ(b->dst_Vertices[0].pst_Position,
                  c.onBones ? &pointed[2].T : &static_cast<MATH_tdst_Matrix_*>(owner->pst_Base->pst_AddMatrix->dst_Gizmo)[2].T)
            << "the vertex works on gizmo 2's translation";
        // The owner outlives this pass of the loop, so its pointer is cleared before the table is
        // closed.
        owner->pst_Base->pst_GameObjectAnim->pst_Skeleton = nullptr;
        TAB_PFtable_Close(&skeleton);
        // The gizmo pointers lead to the local array `pointed`, so they are dropped before it goes
        // out of scope.
        if (c.onBones) OBJ_GameObject_AllocateGizmo(owner, 0, false);
    }
}

// Collision functions are called without a step, so no gravity or integration mixes into the
// result.
class SoftCollisionTest : public SoftBodyTest {
protected:
    MDF_SoftBody* One(MATH_tdst_Vector_ at, MATH_tdst_Vector_ previous, float staticF = 0.5f, float dynamicF = 0.95f) {
        ObjWriter::SoftBody r;
        r.staticFriction = staticF;
        r.dynamicFriction = dynamicF;
        MDF_SoftBody* b = Body({at}, r);
        // Set after Body, because Reinit starts the vertex at rest. The gap between position and
        // previous position is its motion, which is what friction scales.
        if (b != nullptr) b->dst_Vertices[0].st_Previous = previous;
        return b;
    }
};

TEST_F(SoftCollisionTest, PlanesPushOutWithFrictionAndLeaveAPointOnThemAlone) {
    MDF_SoftBody* b = One({0, 0, 0}, {0, 0, 0});
    ASSERT_NE(b, nullptr);
    b->dst_Planes = {{{0, 0, 1}, 0.0f}};
    GAO_ModifierSoftBody_CollisionPlanes(b);
    EXPECT_EQ(At(0).z, 0.0f) << "s = 0 is not inside";
    // Sliding fast along the plane while under it: dynamic friction (0.95).
    At(0) = {1.0f, 0.0f, -0.5f};
    // The vertex moved 1 along x. With a factor of 0.95 the previous x becomes 1 x 0.05 + 0 x 0.95
    // = 0.05, so 0.95 of the motion is kept: a factor of 1 would keep it whole and 0 would stop
    // it.
    b->dst_Vertices[0].st_Previous = {0.0f, 0.0f, -0.5f};
    GAO_ModifierSoftBody_CollisionPlanes(b);
    EXPECT_FLOAT_EQ(At(0).z, 0.0f);
    EXPECT_NEAR(b->dst_Vertices[0].st_Previous.x, 0.05f, 1e-6f) << "previous = p (1 - f) + previous f";
    // Barely sliding: static friction 0 stops the vertex.
    b->f_StaticFriction = 0.0f;
    At(0) = {0.0f, 0.0f, -0.5f};
    // A slide of 0.001 is slow enough for the static factor. The dynamic one would leave 0.001 x
    // 0.95 = 0.00095, so the exact zero expected below shows which was chosen.
    b->dst_Vertices[0].st_Previous = {0.001f, 0.0f, 0.0f};
    GAO_ModifierSoftBody_CollisionPlanes(b);
    EXPECT_FLOAT_EQ(b->dst_Vertices[0].st_Previous.x, 0.0f);
    EXPECT_FLOAT_EQ(b->dst_Vertices[0].st_Previous.z, 0.0f);
}

TEST_F(SoftCollisionTest, SpheresBoxesAndCylindersPushToTheirNearestSurface) {
    MDF_SoftBody* b = One({0, 0, 0}, {0, 0, 0});
    ASSERT_NE(b, nullptr);
    INT_tdst_Sphere_ sphere{{0, 0, 0}, 1.0f};
    EXPECT_EQ(GAO_ModifierSoftBody_CollideSphere(b, &sphere), 0) << "at the centre: no direction";
    // Halfway out along x, the vertex is carried along its own direction from the centre to radius
    // 1. The return value tells whether it was pushed.
    At(0) = {0.5f, 0.0f, 0.0f};
    EXPECT_EQ(GAO_ModifierSoftBody_CollideSphere(b, &sphere), 1);
    EXPECT_FLOAT_EQ(At(0).x, 1.0f);
    EXPECT_FLOAT_EQ(b->dst_Vertices[0].st_Previous.x, 1.0f) << "the vertex stops";

    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    // The box is narrowest in x, so from the centre the x faces at distance 1 beat the others at
    // 2. At y = 1.9 the y face is only 0.1 away and wins over x.
    const MATH_tdst_Vector_ lo{-1, -2, -2}, hi{1, 2, 2};
    const struct {
        MATH_tdst_Vector_ from, to;
        const char* why;
    } boxes[] = {
        {{0, 0, 0}, {-1, 0, 0}, "equally far from both x faces: x min"},
        {{0.8f, 0, 0}, {1, 0, 0}, "x max"},
        {{0, 1.9f, 0}, {0, 2, 0}, "y max, nearer than x"},
        {{0, 0, -1.95f}, {0, 0, -2}, "z min"},
    };
    for (const auto& c : boxes) {
        SCOPED_TRACE(c.why);
        At(0) = c.from;
        EXPECT_EQ(GAO_ModifierSoftBody_CollideBox(b, &m, &lo, &hi), 1);
        EXPECT_FLOAT_EQ(At(0).x, c.to.x);
        EXPECT_FLOAT_EQ(At(0).y, c.to.y);
        EXPECT_FLOAT_EQ(At(0).z, c.to.z);
    }
    // A vertex already pushed onto a face therefore is not pushed again by the same box.
    At(0) = {1.0f, 0.0f, 0.0f};
    EXPECT_EQ(GAO_ModifierSoftBody_CollideBox(b, &m, &lo, &hi), 0) << "on a face is not strictly inside";

    // The caps lie at z = 1 and z = -1. The shorter way out wins: at (0, 0.1, 0.9) the top is 0.1
    // away and the side 0.9.
    COL_tdst_Cylinder_ cyl{{0, 0, 0}, 1.0f, 1.0f};
    const struct {
        MATH_tdst_Vector_ from, to;
        const char* why;
    } cylinders[] = {
        {{0.5f, 0, 0}, {1, 0, 0}, "out through the side"},
        {{0, 0.1f, 0.9f}, {0, 0.1f, 1}, "out through the top"},
        {{0.1f, 0, -0.95f}, {0.1f, 0, -1}, "out through the bottom"},
    };
    for (const auto& c : cylinders) {
        SCOPED_TRACE(c.why);
        At(0) = c.from;
        EXPECT_EQ(GAO_ModifierSoftBody_CollideCylinder(b, &cyl), 1);
        EXPECT_NEAR(At(0).x, c.to.x, 1e-6f);
        EXPECT_NEAR(At(0).y, c.to.y, 1e-6f);
        EXPECT_NEAR(At(0).z, c.to.z, 1e-6f);
    }
}

// One triangle in the plane z = 0 facing +z, in an object whose collision
// map the body meets through its detection list.
class SoftMeshTest : public SoftCollisionTest {
protected:
    void SetUp() override {
        SoftCollisionTest::SetUp();
        m_points[0] = {-5, -5, 0}, m_points[1] = {5, -5, 0}, m_points[2] = {0, 5, 0};
        m_normal = {0, 0, 1};
        // The corners run counter-clockwise seen from +z, in agreement with the stored normal, and
        // no edge has a neighbouring triangle.
        m_triangle = {{0, 1, 2}, {COL_C_NoNeighbour, COL_C_NoNeighbour, COL_C_NoNeighbour}};
        m_element = {1, 0, 0, &m_triangle};
        m_geometry = {3, 1, 1, m_points, &m_normal, &m_element, nullptr, nullptr};
        m_cob.uc_Type = COL_C_Cob_Triangles;
        m_cob.pst_TriangleCob = &m_geometry;
        m_cobs[0] = &m_cob;
        m_map.uc_NbOfCob = 1;
        // One bit per entry of the cob list: 1 enables the single mesh here, and a list of two
        // needs 3.
        m_map.uc_Activation = 1;
        m_map.dpst_Cob = m_cobs;
    }
    void TearDown() override {
        // The collision base belongs to the fixture, not to the objects, so it is taken off them
        // before the rig's own teardown deals with them.
        for (OBJ_tdst_GameObject_* o : m_floors) o->pst_Extended->pst_Col = nullptr;
        SoftCollisionTest::TearDown();
    }
    OBJ_tdst_GameObject_* Floor(uint16_t flags) {
        OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_ColMap);
        m_floors.push_back(o);
        // Every floor made in a test shares this one base and map, so changing m_map afterwards
        // changes what they all collide as.
        m_base = {nullptr, nullptr, &m_map};
        o->pst_Extended->pst_Col = &m_base;
        o->pst_Extended->uw_ExtraFlags = flags;
        // A radius of 10 encloses the whole triangle, whose farthest corner is about 7.1 from the
        // origin, so the bounding volume does not hide the mesh.
        OBJ_BV_InitSphereBV(o->pst_BV, &m_origin, 10.0f, nullptr);
        return o;
    }
    std::vector<OBJ_tdst_GameObject_*> m_floors;
    // Linked by pointers from m_base through m_map, m_cobs, m_cob, m_geometry and m_element to the
    // triangle. They must stay members so that they last as long as the objects using them.
    MATH_tdst_Vector_ m_points[3]{}, m_normal{}, m_origin{};
    COL_tdst_IndexedTriangle_ m_triangle{};
    COL_tdst_ElementIndexedTriangles_ m_element{};
    COL_tdst_IndexedTriangles_ m_geometry{};
    COL_tdst_Cob_ m_cob{};
    COL_tdst_Cob_* m_cobs[1]{};
    COL_tdst_ColMap_ m_map{};
    COL_tdst_Base_ m_base{};
};

TEST_F(SoftMeshTest, AVertexJustBehindAFaceComesOntoItAndOneDeeperStays) {
    MDF_SoftBody* b = One({1, 1, -0.1f}, {1, 1, -0.1f});
    ASSERT_NE(b, nullptr);
    OBJ_BV_InitSphereBV(m_owner->pst_BV, &m_origin, 1.0f, nullptr);
    // Apply is not called here, so the test fills in the owner's inverse matrix itself.
    MATH_InvertMatrix(&b->st_InvOwner, m_owner->pst_GlobalMatrix);
    OBJ_tdst_GameObject_* floor = Floor(0x8000);
    EXPECT_EQ(GAO_ModifierSoftBody_CollideGao(b, floor), 1);
    EXPECT_NEAR(At(0).z, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(At(0).x, 1.0f);
    // The reach behind a face lies somewhere between 0.1, which was pushed out, and 0.25, which is
    // left alone.
    At(0) = {1, 1, -0.25f};
    EXPECT_EQ(GAO_ModifierSoftBody_CollideGao(b, floor), 0) << "0.25 behind: out of reach";
    EXPECT_FLOAT_EQ(At(0).z, -0.25f);
    // Back at the depth that was pushed out before, so clearing the flag is the only difference.
    At(0) = {1, 1, -0.1f};
    floor->pst_Extended->uw_ExtraFlags = 0;
    EXPECT_EQ(GAO_ModifierSoftBody_CollideGao(b, floor), 0) << "not a soft-body collider";
}

TEST_F(SoftMeshTest, ASeamedBodyIgnoresAnObjectWhoseCobIsACylinder) {
    MDF_SoftBody* b = One({1, 1, -0.1f}, {1, 1, -0.1f});
    ASSERT_NE(b, nullptr);
    OBJ_BV_InitSphereBV(m_owner->pst_BV, &m_origin, 1.0f, nullptr);
    // The cylinder surrounds the vertex, so a result of 0 cannot be explained by a plain miss.
    COL_tdst_Cylinder_ cyl{{1, 1, 0}, 1.0f, 1.0f};
    COL_tdst_Mathematical_ math{&cyl, 0};
    COL_tdst_Cob_ cylinder{};
    cylinder.uc_Type = COL_C_Zone_Cylinder;
    cylinder.pst_MathCob = &math;
    COL_tdst_Cob_* both[2] = {&cylinder, &m_cob};
    OBJ_tdst_GameObject_* floor = Floor(0x8000);
    m_map.uc_NbOfCob = 2;
    m_map.uc_Activation = 3;
    m_map.dpst_Cob = both;
    // Set by hand, since a body of one vertex has no seam of its own. The seamed call leaves the
    // vertex at -0.1, so the second call starts from the same place with only this value changed.
    b->ul_HasSeams = 1;
    EXPECT_EQ(GAO_ModifierSoftBody_CollideGao(b, floor), 0);
    EXPECT_FLOAT_EQ(At(0).z, -0.1f) << "not even the mesh after it";
    b->ul_HasSeams = 0;
    EXPECT_EQ(GAO_ModifierSoftBody_CollideGao(b, floor), 1);
}

TEST_F(SoftCollisionTest, ABoneEllipsoidPushesAVertexOntoItsSurface) {
    MDF_SoftBody* b = One({0.5f, 0, 3}, {0.5f, 0, 3}, 0.0f, 0.0f);
    ASSERT_NE(b, nullptr);
    OBJ_tdst_GameObject_* bone = Make(0, {0, 0, 3});
    auto* coll = static_cast<MDF_SoftBodyColl*>(MDF_pst_Modifier_Create(bone, MDF_C_Modifier_SoftBodyColl, nullptr));
    ASSERT_NE(coll, nullptr);
    coll->st_Radii = {2.0f, 1.0f, 1.0f};
    // The body is given the bone, not the ellipsoid, so the modifier has to be attached to that
    // bone to be found.
    MDF_Modifier_AddToGameObject(bone, coll);
    b->dst_Bones = {{0, bone}};
    MATH_InvertMatrix(&b->st_InvOwner, m_owner->pst_GlobalMatrix);
    // The vertex is 0.5 from the bone along x, a quarter of the half axis of 2. Pushing it to the
    // surface scales that quarter up to 1, which puts x at 2 and leaves z at the bone's height of
    // 3.
    GAO_ModifierSoftBody_CollisionDress(b);
    EXPECT_NEAR(At(0).x, 2.0f, 1e-5f) << "along x the half axis is 2";
    EXPECT_NEAR(At(0).z, 3.0f, 1e-5f);
    EXPECT_NEAR(b->dst_Vertices[0].st_Previous.x, 2.0f, 1e-5f) << "friction 0 stops it";
}

}  // namespace
}  // namespace fxtest
