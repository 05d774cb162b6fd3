// The snake chain's records (versions 1 to 5 and the refusals), its links
// following the head at their rest lengths and bending under gravity, and
// the spring settling in its box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "engine/modifiers/mdf_snake.h"
#include "engine/modifiers/tests/bone_rig.h"
#include "foundation/testing/temp_folder.h"
#include "tools/object/bone_writer.h"

namespace fxtest {
namespace {

using SnakeTest = BoneRig;
using ObjWriter::Form;

// Length between the global positions of two objects. MATH_f_NormVector returns the length, so the
// order of a and b does not matter.
float Distance(const OBJ_tdst_GameObject_* a, const OBJ_tdst_GameObject_* b) {
    MATH_tdst_Vector_ d;
    MATH_SubVector(&d, &a->pst_GlobalMatrix->T, &b->pst_GlobalMatrix->T);
    return MATH_f_NormVector(&d);
}

TEST_F(SnakeTest, EveryRecordVersionReadsItsOwnFields) {
    OBJ_tdst_GameObject_* owner = Make();
    struct Case {
        uint32_t version;
        uint32_t flags;
        // What is left of the flags after loading. Flag 1 picks the axes in versions 1 and 3 and
        // is then cleared, so 0x3 in version 3 is kept as 0x2.
        uint32_t keptFlags;
        uint8_t main, secondary;
        float twist;
        float boxMax;  // the plane's box maximum x
        const char* why;
    } cases[] = {
        {1, 0x3, 0x0, 1, 2, 2.0f, 0.0f, "v1: no plane, flag 2 cleared, flag 1: Y along the chain, Z follows"},
        {1, 0x0, 0x0, 2, 4, 2.0f, 0.0f, "v1 without flag 1: Z along the chain, -Y follows"},
        {2, 0x2, 0x2, 2, 4, 2.0f, 1000.0f, "v2: a plane limited to the box of 1000"},
        {3, 0x3, 0x2, 1, 2, 2.0f, 7.0f, "v3: the plane's own box"},
        {4, 0x2, 0x2, 2, 4, 2.0f, 7.0f, "v4: one rank per link"},
        {5, 0x2, 0x2, 5, 0, 0.5f, 7.0f, "v5: twist rate and axis codes of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ObjWriter::Snake s;
        s.version = c.version;
        s.ranks = {4, 5, 6};
        s.bendRate = 2.0f;
        s.stretchRate = 0.25f;
        s.bendStep = -0.5f;
        s.gravityRate = 3.0f;
        s.twistRate = 0.5f;
        s.flags = c.flags;
        s.boxMax = {7, 7, 7};
        // These codes come through in version 5 alone; in the older cases the axes follow from
        // flag 1.
        s.mainAxis = 5;
        s.secondaryAxis = 0;
        auto* m = Loaded<MDF_Snake>(MDF_C_Modifier_Snake, owner, ObjWriter::WriteSnake(s, Form::Ordinary));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->ul_Count, 3u);
        EXPECT_EQ(m->aul_Rank[2], 6u);
        // The slot just past the three ranks stays 0.
        EXPECT_EQ(m->aul_Rank[3], 0u);
        EXPECT_EQ(m->ul_SnakeFlags, c.keptFlags);
        EXPECT_EQ(m->uc_MainAxis, c.main);
        EXPECT_EQ(m->uc_SecondaryAxis, c.secondary);
        EXPECT_FLOAT_EQ(m->f_TwistRate, c.twist);
        // Version 1 has no gravity, so the 3 given to the writer must not arrive.
        EXPECT_FLOAT_EQ(m->f_GravityRate, c.version >= 2 ? 3.0f : 0.0f);
        EXPECT_FLOAT_EQ(m->st_Plane.st_BoxMax.x, c.boxMax);
        EXPECT_FLOAT_EQ(m->f_BendStep, -0.5f);
        EXPECT_NE(m->ul_Flags & MDF_C_Modifier_ApplyGao, 0u);
    }
}

// A refusal is seen as a null from Loaded. The causes are a count beyond what the chain holds, an
// axis code out of range, a version above 5 and a record that ends too early.
TEST_F(SnakeTest, RecordsThatDoNotFitTheChainAreRefused) {
    OBJ_tdst_GameObject_* owner = Make();
    ObjWriter::Snake tooMany;
    tooMany.version = 4;
    tooMany.ranks.assign(26, 1);
    ObjWriter::Snake badAxis;
    badAxis.ranks = {1, 2};
    badAxis.mainAxis = 6;
    ObjWriter::Snake newer;
    newer.version = 6;
    newer.ranks = {1, 2};
    std::vector<uint8_t> cut = ObjWriter::WriteSnake(badAxis, Form::Ordinary);
    cut.resize(cut.size() - 3);
    const struct {
        std::vector<uint8_t> record;
        const char* why;
    } cases[] = {
        {ObjWriter::WriteSnake(tooMany, Form::Ordinary), "26 links"},
        {ObjWriter::WriteSnake(badAxis, Form::Ordinary), "axis code 6"},
        {ObjWriter::WriteSnake(newer, Form::Ordinary), "version 6"},
        {cut, "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Loaded<MDF_Snake>(MDF_C_Modifier_Snake, owner, c.record), nullptr);
    }
}

// A horizontal chain of three links along +x from a head at the origin.
struct Chain {
    // MakeChain fills the first three entries, head first, and the fourth stays null.
    OBJ_tdst_GameObject_* links[4];
    // Null when the record was refused, so a test asserts it before use.
    MDF_Snake* snake;
};

// Builds a small chain whose rates are chosen per test. A rate of 0 switches its effect off, so a
// test can look at gravity, bending or stretching by itself.
class SnakeChainTest : public SnakeTest {
protected:
    // The head owns the modifier and is also the first rank. The objects are put into the group
    // first, because the record names links by the rank AddToGroup returns. Reinit then turns the
    // ranks into objects and measures the rest lengths, which is why the links must already stand
    // at their places, 1 apart.
    Chain MakeChain(float bend, float gravity, float stretch, bool repeatSecond = false) {
        Chain c{};
        for (int i = 0; i < 3; ++i) c.links[i] = Make(0, {static_cast<float>(i), 0.0f, 0.0f});
        ObjWriter::Snake s;
        s.ranks = {AddToGroup(c.links[0]), AddToGroup(c.links[1])};
        // The middle link is named twice, giving the ranks head, middle, middle, last: four
        // entries for three objects.
        if (repeatSecond) s.ranks.push_back(s.ranks[1]);
        s.ranks.push_back(AddToGroup(c.links[2]));
        s.bendRate = bend;
        s.gravityRate = gravity;
        s.stretchRate = stretch;
        // No twist, so the links' positions and main axes are all that the tests have to follow.
        s.twistRate = 0.0f;
        s.mainAxis = 0;  // X along the chain: the head's X is the first rest direction
        s.secondaryAxis = 2;
        c.snake = Loaded<MDF_Snake>(MDF_C_Modifier_Snake, c.links[0], ObjWriter::WriteSnake(s, Form::Ordinary));
        if (c.snake != nullptr) c.snake->Reinit();
        return c;
    }
};

// With a bend rate of 0 nothing pulls the chain straight again, so gravity alone turns the
// segments. The lengths must hold to 1e-4 all the same, since a stretch rate of 0 brings each
// segment back to its rest length.
TEST_F(SnakeChainTest, LinksKeepTheirRestLengthsWhileGravityPullsThemDown) {
    Chain c = MakeChain(0.0f, 2.0f, 0.0f);
    ASSERT_NE(c.snake, nullptr);
    ASSERT_EQ(c.snake->pst_Head, c.links[0]);
    // A rest length is stored at the index of the segment's far link: entry 2 is the distance from
    // link 1 to link 2.
    EXPECT_FLOAT_EQ(c.snake->af_RestLength[2], 1.0f);
    // A step is 1/64 second, so 16 of them make a quarter of a second of falling.
    Step(c.snake, 16);
    EXPECT_NEAR(Distance(c.links[0], c.links[1]), 1.0f, 1e-4f);
    EXPECT_NEAR(Distance(c.links[1], c.links[2]), 1.0f, 1e-4f);
    EXPECT_LT(c.links[1]->pst_GlobalMatrix->T.z, -0.1f) << "the first segment turned towards the ground";
    EXPECT_LT(c.links[2]->pst_GlobalMatrix->T.z, c.links[1]->pst_GlobalMatrix->T.z);
    // The main axis (X) of a link points along its segment.
    MATH_tdst_Vector_ along, x;
    // The segment is 1 long, so its dot product with the link's unit X axis is the cosine between
    // them, and 1 means they are aligned.
    MATH_SubVector(&along, &c.links[2]->pst_GlobalMatrix->T, &c.links[1]->pst_GlobalMatrix->T);
    MATH_GetRowI(&x, c.links[2]->pst_GlobalMatrix);
    EXPECT_NEAR(MATH_f_DotProduct(&along, &x), 1.0f, 1e-4f);
}

// The head is moved but not turned, so its X axis still points along +x and the straight chain
// behind it runs through (1, 0, 1) and (2, 0, 1). There is no gravity to hold it off that line.
TEST_F(SnakeChainTest, TheChainFollowsItsHeadAndStraightensBehindIt) {
    Chain c = MakeChain(8.0f, 0.0f, 0.0f);
    ASSERT_NE(c.snake, nullptr);
    // The head jumps up by 1: the links are pulled after it.
    c.links[0]->pst_GlobalMatrix->T.z = 1.0f;
    // 64 steps make one second, over which the bend rate of 8 closes the gap. The direction is
    // approached over many frames, so it gets a wider tolerance than the length.
    Step(c.snake, 64);
    EXPECT_NEAR(Distance(c.links[0], c.links[1]), 1.0f, 1e-4f);
    EXPECT_NEAR(c.links[1]->pst_GlobalMatrix->T.z, 1.0f, 0.05f) << "straightened along the head's X";
    EXPECT_NEAR(c.links[2]->pst_GlobalMatrix->T.x, 2.0f, 0.05f);
}

// The gravity rate of 2 would move the links in a frame of any length, so unchanged positions show
// that the motion scales with the frame time and that a time of 0 is handled.
TEST_F(SnakeChainTest, AZeroFrameTimeMovesNoLink) {
    Chain c = MakeChain(0.0f, 2.0f, 0.0f);
    ASSERT_NE(c.snake, nullptr);
    m_clock->SetDT(0.0f);
    // Apply is called directly with the clock held at 0, and twice, so that the second call works
    // on what the first one left.
    c.snake->Apply(nullptr);
    c.snake->Apply(nullptr);
    EXPECT_FLOAT_EQ(c.links[1]->pst_GlobalMatrix->T.z, 0.0f);
    EXPECT_FLOAT_EQ(c.links[2]->pst_GlobalMatrix->T.x, 2.0f);
}

// The repeated entry would make a segment from the middle link to itself, with no length and no
// direction. It is passed over, and the last link is measured from the middle one at the normal
// length of 1.
TEST_F(SnakeChainTest, ALinkNamedTwiceIsSkippedAndTheNextMeasuresFromIt) {
    Chain c = MakeChain(0.0f, 2.0f, 0.0f, true);
    ASSERT_NE(c.snake, nullptr);
    ASSERT_EQ(c.snake->ul_Count, 4u);
    Step(c.snake, 8);
    EXPECT_NEAR(Distance(c.links[1], c.links[2]), 1.0f, 1e-4f);
    EXPECT_LT(c.links[2]->pst_GlobalMatrix->T.z, c.links[1]->pst_GlobalMatrix->T.z);
}

// The rate of 64 over a step of 1/64 second is the full share, so the segment keeps the length it
// was pulled to: 3.5 - 1 = 2.5. At a rate of 0 it would go back to 1.
TEST_F(SnakeChainTest, AStretchRateOfOneKeepsTheCurrentLength) {
    Chain c = MakeChain(0.0f, 0.0f, 64.0f);  // rate x dt = 1
    ASSERT_NE(c.snake, nullptr);
    c.links[2]->pst_GlobalMatrix->T.x = 3.5f;
    Step(c.snake, 1);
    EXPECT_NEAR(Distance(c.links[1], c.links[2]), 2.5f, 1e-4f);
}

// The plane is filled in by hand after loading: it passes through the floor object at z = -0.5,
// faces up, and its box of 10 each way is wide enough to hold the whole chain.
TEST_F(SnakeChainTest, ACollisionPlaneKeepsTheLinksAboveIt) {
    Chain c = MakeChain(0.0f, 4.0f, 0.0f);
    ASSERT_NE(c.snake, nullptr);
    OBJ_tdst_GameObject_* floor = Make(0, {0.0f, 0.0f, -0.5f});
    c.snake->ul_SnakeFlags |= MDF_C_Snake_Collision;
    c.snake->st_Plane.pst_Object = floor;
    c.snake->st_Plane.st_Normal = {0.0f, 0.0f, 1.0f};
    c.snake->st_Plane.st_BoxMin = {-10.0f, -10.0f, -10.0f};
    c.snake->st_Plane.st_BoxMax = {10.0f, 10.0f, 10.0f};
    Step(c.snake, 64);
    // Each push brings the segment's end back towards the plane at full
    // length, so a link sinks only a little under it.
    EXPECT_GE(c.links[1]->pst_GlobalMatrix->T.z, -0.6f);
    // The limit is the plane's height of -0.5 less 0.1 for the sinking.
    EXPECT_GE(c.links[2]->pst_GlobalMatrix->T.z, -0.6f);
    EXPECT_NEAR(Distance(c.links[1], c.links[2]), 1.0f, 1e-3f);
    // Without its object the plane has no frame and is skipped.
    c.snake->st_Plane.pst_Object = nullptr;
    // The collision flag is still set, so it is the missing object alone that lets the chain fall
    // through.
    Step(c.snake, 64);
    EXPECT_LT(c.links[2]->pst_GlobalMatrix->T.z, -0.6f);
}

// The father is at x = 5 without rotation, so the bob's local position is its global one less 5 in
// x, and the rest offset is (0, 1, 1). The box limits apply to that local position.
TEST_F(SnakeTest, ASpringSettlesInsideItsBox) {
    OBJ_tdst_GameObject_* father = Make(0, {5.0f, 0.0f, 0.0f});
    OBJ_tdst_GameObject_* bob = Make(0, {5.0f, 1.0f, 1.0f});
    Hang(bob, father);
    ObjWriter::Spring s;  // the defaults: box (-2, 0, 0) .. (2, 2, 2), gravity -10
    auto* spring = Loaded<MDF_Spring>(MDF_C_Modifier_Spring, bob, ObjWriter::WriteSpring(s, Form::Ordinary));
    ASSERT_NE(spring, nullptr);
    spring->Reinit();
    EXPECT_FLOAT_EQ(spring->st_RestOffset.z, 1.0f);
    // A pull of 1.5 from the rest point stays inside the box limit of 2, so the swing starts from
    // an allowed place.
    bob->pst_GlobalMatrix->T.x = 6.5f;  // pulled aside: it swings back
    MATH_tdst_Vector_ previous{};
    // 1200 steps of 1/64 second are 18.75 seconds, long enough for the swing to die out.
    for (int f = 0; f < 1200; ++f) {
        // Kept so that after the loop the last frame's movement can be measured.
        previous = bob->pst_GlobalMatrix->T;
        Step(spring);
        const MATH_tdst_Vector_& l = bob->pst_Base->pst_Hierarchy->st_LocalMatrix.T;
        // Checked after each step and not just at the end, since the bob must stay in the box
        // during the swing as well. The assert stops at the first frame that leaves it.
        ASSERT_GE(l.z, 0.0f);
        ASSERT_LE(l.x, 2.0f);
        ASSERT_GE(l.x, -2.0f);
    }
    MATH_tdst_Vector_ move;
    MATH_SubVector(&move, &bob->pst_GlobalMatrix->T, &previous);
    EXPECT_LT(MATH_f_NormVector(&move), 1e-3f) << "at rest";
    // Rest below the rest point, where the spring holds gravity: 10 x 1 stiffness... z = 1 - 10/10.
    EXPECT_NEAR(bob->pst_GlobalMatrix->T.z, 0.0f, 0.02f);
    // Gravity has no part along x, so there the bob returns to the rest point itself, straight
    // under its father's x.
    EXPECT_NEAR(bob->pst_GlobalMatrix->T.x, 5.0f, 0.02f);
}

// Each version adds a field: the stiffness from 1, the wind factor from 2, the flags from 3. The
// written 3, 9 and 4 all differ from the defaults 10, 5 and 0, so each check tells a field that
// was read from one that was left alone.
TEST_F(SnakeTest, SpringRecordVersionsKeepTheFieldsTheyDoNotCarry) {
    OBJ_tdst_GameObject_* owner = Make();
    ObjWriter::Spring s;
    s.flags = 4;
    s.stiffness = 3.0f;
    s.windFactor = 9.0f;
    for (uint32_t version : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(version);
        s.version = version;
        auto* m = Loaded<MDF_Spring>(MDF_C_Modifier_Spring, owner, ObjWriter::WriteSpring(s, Form::Ordinary));
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->f_Stiffness, version >= 1 ? 3.0f : 10.0f);
        EXPECT_FLOAT_EQ(m->f_WindFactor, version >= 2 ? 9.0f : 5.0f);
        EXPECT_EQ(m->ul_SpringFlags, version >= 3 ? 4u : 0u);
    }
}

// The manifest words write the same records as the writers, and a word that
// is wrong names its line.
TEST(BoneManifestTest, TheWordsWriteTheWritersRecordsAndRefuseBadOnes) {
    const testkit::TempFolder folder("bone_words");
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("bone_words.manifest");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when BuildFromManifest opens it.
    std::ofstream(path) << "object 0x01000001\n  identity 0x00003000\n"
                           "  snake version=2 ranks=3,4 bend=2 gravity=1.5 flags=2 plane=1 normal=0,0,1 distance=0.5\n"
                           "  spring version=2 stiffness=4 boxmin=-1,0,0\n"
                           "  pendulum flags=1 x=0.5,1\nend\n";
    std::vector<std::pair<uint32_t, ObjWriter::Bytes>> records;
    std::string error;
    ASSERT_TRUE(ObjWriter::BuildFromManifest(path, Form::Ordinary, &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    // The structs set the values that the manifest spells out; a field named in neither place,
    // such as the spring's gravity, has to get the same default from both.
    ObjWriter::Snake snake;
    snake.version = 2;
    snake.ranks = {3, 4};
    snake.bendRate = 2.0f;
    snake.gravityRate = 1.5f;
    snake.flags = 2;
    snake.planeRank = 1;
    snake.distance = 0.5f;
    ObjWriter::Spring spring;
    spring.version = 2;
    spring.stiffness = 4.0f;
    spring.boxMin = {-1, 0, 0};
    ObjWriter::Pendulum pendulum;
    pendulum.flags = 1;
    pendulum.axes[0] = {0.5f, 1.0f};
    // This holds the bytes of the whole object, of which the modifier records are a part.
    const ObjWriter::Bytes& object = records[0].second;
    for (const ObjWriter::Bytes& record : {ObjWriter::WriteSnake(snake, Form::Ordinary),
                                          ObjWriter::WriteSpring(spring, Form::Ordinary),
                                          ObjWriter::WritePendulum(pendulum)}) {
        // Each record is looked for as one unbroken run of bytes, so the test does not depend on
        // where in the object it sits.
        EXPECT_NE(std::search(object.begin(), object.end(), record.begin(), record.end()), object.end());
    }
    const struct {
        const char* line;
        const char* error;
    } bad[] = {
        {"snake version=6 ranks=1,2", "version is 1 to 5"},
        {"snake ranks=1,2 colour=3", "unknown word"},
        {"softbody vertices=1:2:3", "groups of 5"},
        {"spring gravity=1,2", "groups of 3"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.line);
        std::ofstream(path) << "object 0x01000001\n  identity 0x00003000\n  " << b.line << "\nend\n";
        EXPECT_FALSE(ObjWriter::BuildFromManifest(path, Form::Ordinary, &records, &error));
        EXPECT_NE(error.find("line 3"), std::string::npos) << error;
        // The error must also give the reason, so a refusal for some other cause does not pass.
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace fxtest
