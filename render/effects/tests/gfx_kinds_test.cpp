// Every kind of this folder through the manager over seeded frames: the
// scratch mesh's vertex and triangle counts worked by hand from each
// kind's emission rule, and every vertex within the distance of its place
// that its sizes allow.
#include <vector>

#include "engine/world/object/obj.h"
#include "platform/os/crt.h"
#include "render/effects/gfx_pillar.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

using KindsTest = EffectsTest;

// One parameter written through the manager: integer, float or vector.
struct KindWrite {
    // Tells which of the value fields holds the parameter: 'i' for i, 'f' for f and 'v' for v. The
    // helpers below zero the fields they don't use, and the test's loop takes any letter other
    // than 'i' and 'f' as a vector.
    char what;
    int index;
    int i;
    float f;
    MATH_tdst_Vector_ v;
};
KindWrite ParamI(int index, int value) { return {'i', index, value, 0, {}}; }
KindWrite ParamF(int index, float value) { return {'f', index, 0, value, {}}; }
KindWrite ParamV(int index, MATH_tdst_Vector_ value) { return {'v', index, 0, 0, value}; }

TEST_F(KindsTest, EachKindDrawsTheVerticesAndTrianglesItsRulesGive) {
    MATH_tdst_Matrix_ matrix;
    MATH_SetIdentityMatrix(&matrix);
    // The ripple and speed cases write no place of their own yet are expected around (0, 0, 6), so
    // their place comes from this translation.
    matrix.T = {0, 0, 6};
    OBJ_tdst_GameObject_ owner{};
    owner.pst_GlobalMatrix = &matrix;
    // A zeroed owner has level of detail 0, which counts as not drawn this frame and would hide
    // the effects it owns.
    owner.uc_LOD = 1;
    uint32_t spans = 3;
    // Four path points half a unit apart are the ends of the three spans, so this array and the
    // span count must change together.
    const MATH_tdst_Vector_ path[4] = {{0, 0, 5}, {0, 0, 5.5f}, {0, 0, 6}, {0, 0, 6.5f}};
    MATH_tdst_Vector_ drawn[4];
    struct Case {
        const char* why;
        char kind;
        std::vector<KindWrite> setup;
        // The run is long enough for the last emission and too short for the next. Ripple's 40
        // frames make 40/64 = 0.625 s, past 0.25 and 0.5 but short of 0.75. Explosion's 10 frames
        // pass 64ths 0, 4 and 8 but stop before 12.
        int frames;
        // A separate quad takes 4 points and 2 triangles, so three explosion quads give 12 and 6.
        // A strip shares its pairs of points: the profiler's four sections give 8 points, and the
        // three gaps between them 6 triangles.
        int points, triangles;
        MATH_tdst_Vector_ centre;
        float reach;
    } cases[] = {
        {"line: one quad, the width about its ends", GFX_Line, {}, 1, 4, 2, {0, 5, 0}, 11.3f},
        {"lightning: 15 points, 17 pairs, 32 triangles within twice the amplitude (a level adds half its parent's) and the width",
         GFX_Lightning, {ParamV(2200, {-1, 0, 6}), ParamV(2201, {1, 0, 6})}, 3, 34, 32, {0, 0, 6}, 1 + 2 * 2.0f + 0.1f},
        {"ripple: at 0.25 s a 64th past 0.25 and 0.5, two squares", GFX_Ripple, {ParamI(20100, 4), ParamF(20002, 0.25f)}, 40, 8,
         4, {0, 0, 6}, 1.0f},
        {"sand: due at 0 and 0.1 within ten 64ths", GFX_SandGenerator,
         {ParamI(22100, 4), ParamF(22003, 0.1f), ParamF(22005, 5.0f), ParamF(22000, 0.2f), ParamF(22001, 0.2f), ParamV(22200, {0, 0, 6})}, 10, 8, 4,
         {0, 0, 6}, 0.3f},
        {"smoke: two puffs emitted", GFX_Smoke, {ParamI(6100, 3), ParamV(6200, {0, 0, 6}), ParamI(6103, 1), ParamI(6103, 1)}, 4, 8, 4,
         {0, 0, 6}, 0.6f},
        {"explosion: due at 0, 4 and 8 64ths, three of the four slots", GFX_Explode,
         {ParamI(13100, 4), ParamI(13106, 3), ParamF(13008, 0.0625f), ParamF(13003, 10.0f), ParamF(13004, 10.0f), ParamF(13005, 0.1f), ParamF(13006, 0.1f),
          ParamV(13200, {0, 0, 6})},
         10, 12, 6, {0, 0, 6}, 0.15f},
        {"spark: at the first 64th and when a tenth has run out again", GFX_Spark, {ParamI(9100, 5), ParamV(9200, {0, 0, 6})}, 10,
         8, 4, {0, 0, 6}, 10 * 4 / 64.0f + 2.0f},
        {"water: three trails, a triangle each", GFX_Water,
         {ParamI(10100, 3), ParamI(10102, 0), ParamF(10000, 10.0f), ParamF(10001, 0.5f), ParamV(10201, {1, 0, 0}), ParamV(10200, {0, 0, 6}),
          ParamI(10102, 0), ParamF(10000, 10.0f), ParamF(10001, 0.5f), ParamV(10201, {1, 0, 0}), ParamV(10200, {0, 0, 6}), ParamI(10102, 0),
          ParamF(10000, 10.0f), ParamF(10001, 0.5f), ParamV(10201, {1, 0, 0}), ParamV(10200, {0, 0, 6})},
         2, 9, 3, {0, 0, 6}, 0.6f},
        {"speed: one quad from its second render", GFX_Speed, {ParamF(8002, 6.0f)}, 2, 4, 2, {0, 0, 6}, 0.5f},
        {"table: two rows of three cells", GFX_Table, {ParamI(7101, 2), ParamI(7102, 3), ParamV(7200, {0.5f, 0.5f, 2.0f})}, 1, 24, 12,
         {0.6f, -0.28f, 2}, 0.7f},
        {"profiler: started, three renders: four sections, three pairs", GFX_Profiler,
         {ParamI(12100, 2), ParamI(12101, 1), ParamI(12102, 8), ParamV(12203, {0, 0, 6}), ParamI(12105, 0), ParamI(12107, 1), ParamI(12103, 1)}, 3, 8, 6,
         {0, 0, 3}, 3.1f},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Seeded again for each case, so that its random values don't depend on how many the cases
        // before it used up.
        crt::srand(1234);
        ++id;
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), c.kind, id, &owner), id);
        GFX_FlagSet(Sorted(), id, 0, 1);
        // The writes go out in list order, and the order counts: smoke repeats 6103 once for each
        // puff, and water repeats its group of parameters once for each trail.
        for (const KindWrite& w : c.setup) {
            if (w.what == 'i') GFX_Seti(Sorted(), id, w.index, w.i);
            else if (w.what == 'f') GFX_Setf(Sorted(), id, w.index, w.f);
            else GFX_Setv(Sorted(), id, w.index, w.v);
        }
        // Only this case's effect draws: the earlier ones are hidden.
        for (int f = 0; f < c.frames; ++f) Frame(Sorted());
        // The scratch mesh is shared and keeps only the last geometry asked for, so these counts
        // belong to the final frame of this case.
        EXPECT_EQ(GFX_gpst_Geo->l_NbPoints, c.points);
        EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, c.triangles);
        const MATH_tdst_Vector_* p = GFX_pst_Points();
        for (int i = 0; i < c.points; ++i) {
            const MATH_tdst_Vector_ d = GFX_Sub(p[i], c.centre);
            EXPECT_LE(std::sqrt(GFX_Dot(d, d)), c.reach) << "point " << i;
        }
        // The effect stays listed, so it must be hidden or its later renders would overwrite the
        // mesh that the next case reads.
        GFX_FlagSet(Sorted(), id, 0, 0);
    }
    // The pillar, made only by the unsorted add: the round tube of 6
    // segments over 3 spans.
    GFX_tdst_List_** ordinary = &m_lists[GFX_Ci_OrdinaryList];
    // The unsorted add picks the id itself, so the returned value is the only handle for the
    // lookup and the writes below.
    const int pillar = GFX_i_Add(ordinary, GFX_Pillar, &owner);
    GFX_Pillar_Attach(static_cast<GFX_tdst_Pillar_*>(GFX_pst_FindById(ordinary, pillar)->p_Data), &spans, path, drawn,
                      GFX_Cuc_Pillar_Shown);
    GFX_Seti(ordinary, pillar, 27103, 0);
    Frame(ordinary, 0);
    // Four rings of 6 points make 24, plus one more point. The three spans take 3 * 6 * 2 = 36
    // triangles, and the 6 left over match one fan around that extra point.
    EXPECT_EQ(GFX_gpst_Geo->l_NbPoints, 25);
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, 42);
}

}  // namespace
}  // namespace gfxtest
