// A whole scene made by the object writer and loaded from a bigfile: three
// rooms in a row joined by two doors, a quadtree over the yard beside the
// rooms with a wall occluder in it, and about 500 objects. A camera
// walks through the rooms and then turns; every frame the world is drawn
// (the draw pass runs the visibility update), and each object's culled
// bit, factor and opacity are compared with a model of the rules written
// here from scratch: planes through the eye and the door outlines, the
// classes' factors, fading by the frame time and camera cuts.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/tests/vis_test_support.h"
#include "engine/world/wor_display.h"

namespace {

using namespace VisibilityManagement;
using ObjWriter::SectoElement;
using V = MATH_tdst_Vector_;

constexpr uint32_t kSector[3] = {0x01100000, 0x01100001, 0x01100002};
constexpr uint32_t kDoor01 = 0x01200001, kDoor12 = 0x01200002;
constexpr uint32_t kWall = 0x01300001;
constexpr uint32_t kYard = 0x01400001;
constexpr uint32_t kFirstObject = 0x01500000;
// The model fades by this much per frame, so it has to equal the frame time the engine runs with
// here, or the opacities drift apart. A full fade takes ten frames.
constexpr float kDT = 0.1f;

// ---------------------------------------------------------------------------
// The scene as data
// ---------------------------------------------------------------------------

struct Box3 {
    V min, max;
};
// Neighbouring rooms share a wall, at y = 50 and y = 150, and the door boxes below straddle those
// walls by 0.1 on both sides.
const Box3 kRooms[3] = {{{-50, -50, -10}, {50, 50, 10}},
                        {{-50, 50, -10}, {50, 150, 10}},
                        {{-50, 150, -10}, {50, 250, 10}}};
const Box3 kDoorBoxes[2] = {{{-12, 49.9f, -6}, {12, 50.1f, 6}}, {{-12, 149.9f, -6}, {12, 150.1f, 6}}};
const Box3 kWallBox = {{89.9f, 0, -10}, {90.1f, 40, 10}};
// The node boxes of doors and the wall: their quads' bounds.
const Box3 kDoorQuadBoxes[2] = {{{-12, 50, -6}, {12, 50, 6}}, {{-12, 150, -6}, {12, 150, 6}}};
const Box3 kWallQuadBox = {{90, 0, -10}, {90, 40, 10}};
// The yard starts at x = 60, clear of the rooms that end at x = 50, so no object belongs to both.
const Box3 kYardBox = {{60, -50, -20}, {200, 250, 20}};

// The first three values double as room indices and are cast both ways, so they must stay first
// and in room order.
enum class Where { Room0, Room1, Room2, Yard, Outside };

// One object to be written and modelled: a cube given by its centre and half its edge, with its
// visibility class and the region that decides which culling rule applies to it.
struct Planned {
    V position;
    float half;
    uint8_t priority;
    Where where;
};

// Builds the list that the writer, the loader and the model all index alike. It holds 120 objects
// for each of the three rooms, 30 behind the wall, 112 elsewhere in the yard and 10 outside: 512
// in all.
std::vector<Planned> PlanObjects() {
    std::vector<Planned> out;
    for (int room = 0; room < 3; ++room) {
        // The rows run from y0 to y0 + 70, for the first room -30 to 40, so the cubes stay clear
        // of the shared walls.
        const float y0 = -30.0f + 100.0f * static_cast<float>(room);
        for (int iy = 0; iy < 8; ++iy) {
            for (int ix = 0; ix < 10; ++ix) {
                const float x = -45.0f + 10.0f * static_cast<float>(ix);
                const float y = y0 + 10.0f * static_cast<float>(iy);
                // About a third get class 3, which fades with distance; the others are class 15,
                // which the model keeps at full opacity as long as they are in view.
                const uint8_t priority = (ix + iy) % 3 == 0 ? 3 : 15;
                out.push_back({{x, y, 0}, 1.0f, priority, static_cast<Where>(room)});
                if (ix % 2 == 0) out.push_back({{x, y, 6}, 0.5f, 15, static_cast<Where>(room)});
            }
        }
    }
    // Things behind the wall, of the screen-ratio class, looking smaller than
    // the wall: hidden by it.
    for (int ix = 0; ix < 5; ++ix) {
        for (int iy = 0; iy < 3; ++iy) {
            for (int iz = 0; iz < 2; ++iz) {
                // The class matters: the wall hides only what has a factor no larger than its own,
                // and a class 15 object has factor 1. These cubes sit at x 110 to 126, within the
                // wall's span of y 0 to 40.
                out.push_back({{110.0f + 4.0f * ix, 14.0f + 6.0f * iy, -2.0f + 4.0f * iz}, 1.5f, 13, Where::Yard});
            }
        }
    }
    for (int ix = 0; ix < 9; ++ix) {
        for (int iy = 0; iy < 8; ++iy) {
            out.push_back({{70.0f + 15.0f * ix, 100.0f + 20.0f * iy, 0}, 1.0f, 15, Where::Yard});
            if (ix % 2 == 0) out.push_back({{70.0f + 15.0f * ix, 100.0f + 20.0f * iy, 5}, 0.5f, 15, Where::Yard});
        }
    }
    // At x = -300 these lie in no room and not in the yard, so they should simply stay culled.
    for (int i = 0; i < 10; ++i) out.push_back({{-300, 20.0f * i, 0}, 1.0f, 15, Where::Outside});
    return out;
}

// Turns a world box into an object placed at the box's centre with bounds relative to it. The
// second room, y 50 to 150, becomes position 100 with bounds -50 to 50.
ObjWriter::GameObject ElementObject(const Box3& box, const SectoElement& element) {
    ObjWriter::GameObject g;
    g.identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject;
    const V c = {0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y), 0.5f * (box.min.z + box.max.z)};
    g.global.t = {c.x, c.y, c.z};
    g.global.type = MATH_Ci_Translation;
    g.boxMin = {box.min.x - c.x, box.min.y - c.y, box.min.z - c.z};
    g.boxMax = {box.max.x - c.x, box.max.y - c.y, box.max.z - c.z};
    g.extended.modifiers.push_back(ObjWriter::SectoElementModifier(element));
    return g;
}

// ---------------------------------------------------------------------------
// The model of the rules
// ---------------------------------------------------------------------------

struct Plane {
    V n, p;  // inside: (x - p) . n >= 0
};

V Sub(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V Cross(const V& a, const V& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The corner farthest along the normal is behind: the box is outside.
bool Outside(const Box3& b, const Plane& pl) {
    const V far = {pl.n.x >= 0 ? b.max.x : b.min.x, pl.n.y >= 0 ? b.max.y : b.min.y, pl.n.z >= 0 ? b.max.z : b.min.z};
    return Dot(Sub(far, pl.p), pl.n) < 0.0f;
}
// The nearest corner is behind: the box crosses the plane.
bool Crosses(const Box3& b, const Plane& pl) {
    const V near = {pl.n.x >= 0 ? b.min.x : b.max.x, pl.n.y >= 0 ? b.min.y : b.max.y, pl.n.z >= 0 ? b.min.z : b.max.z};
    return Dot(Sub(near, pl.p), pl.n) < 0.0f;
}
// Being behind a single plane is enough to be outside. The test goes plane by plane, so a box near
// a corner of the view can pass although it is not really in it.
bool OutsideAny(const Box3& b, const std::vector<Plane>& planes) {
    for (const Plane& p : planes) {
        if (Outside(b, p)) return true;
    }
    return false;
}
// This is also true for a box wholly behind a plane, so it tells a partly visible box from a fully
// visible one only after OutsideAny has returned false.
bool CrossesAny(const Box3& b, const std::vector<Plane>& planes) {
    for (const Plane& p : planes) {
        if (Crosses(b, p)) return true;
    }
    return false;
}

struct Eye {
    V position;
    V forward;  // horizontal, unit
};

// The view: the sight plane and four planes of a 90-degree pyramid.
std::vector<Plane> ViewPlanes(const Eye& e) {
    const V f = e.forward, r = {f.y, -f.x, 0}, up = {0, 0, 1};
    // Adding the sight direction to a side direction tilts the normal by 45 degrees. Looking along
    // +y, right plus forward is (1, 1, 0), which keeps points with x >= -y: the left side of a
    // 90-degree view.
    auto mix = [&](const V& a) { return V{a.x + f.x, a.y + f.y, a.z + f.z}; };
    return {{f, e.position},
            {mix(up), e.position},
            {mix({-up.x, -up.y, -up.z}), e.position},
            {mix(r), e.position},
            {mix({-r.x, -r.y, -r.z}), e.position}};
}

// Planes through the eye and each edge of a quad, facing its middle.
std::vector<Plane> QuadPlanes(const V& eye, const V quad[4]) {
    const V middle = {0.25f * (quad[0].x + quad[1].x + quad[2].x + quad[3].x),
                      0.25f * (quad[0].y + quad[1].y + quad[2].y + quad[3].y),
                      0.25f * (quad[0].z + quad[1].z + quad[2].z + quad[3].z)};
    std::vector<Plane> out;
    for (int i = 0; i < 4; ++i) {
        V n = Cross(Sub(quad[i], eye), Sub(quad[(i + 1) % 4], eye));
        if (Dot(n, Sub(middle, eye)) < 0) n = {-n.x, -n.y, -n.z};
        out.push_back({n, eye});
    }
    return out;
}

// A y-thin quad at the middle of a box, and an x-thin one.
void YQuad(const Box3& b, V quad[4]) {
    const float m = 0.5f * (b.min.y + b.max.y);
    quad[0] = {b.min.x, m, b.min.z};
    quad[1] = {b.max.x, m, b.min.z};
    quad[2] = {b.max.x, m, b.max.z};
    quad[3] = {b.min.x, m, b.max.z};
}
void XQuad(const Box3& b, V quad[4]) {
    const float m = 0.5f * (b.min.x + b.max.x);
    quad[0] = {m, b.min.y, b.min.z};
    quad[1] = {m, b.max.y, b.min.z};
    quad[2] = {m, b.max.y, b.max.z};
    quad[3] = {m, b.min.y, b.max.z};
}

// The screen measure of a box, from the camera (clip x = camera x / depth
// over the projected depth term; near 1 x 0.05, far 1000).
struct Screen {
    float ratio;
    bool off;
};
Screen Measure(const Eye& e, const Box3& b) {
    const float n = 0.05f, f = 1000.0f, p22 = (f + n) / (f - n);
    const V r = {e.forward.y, -e.forward.x, 0};
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (int i = 0; i < 8; ++i) {
        const V corner = {i < 4 ? b.max.x : b.min.x, ((i >> 1) & 1) == 0 ? b.max.y : b.min.y,
                          (i & 1) == 0 ? b.max.z : b.min.z};
        const V d = Sub(corner, e.position);
        const float cx = Dot(d, r), cy = d.z, cz = Dot(d, e.forward);
        float x = 0, y = 0;
        // A corner at or behind the eye keeps (0, 0), the middle of the screen. This avoids
        // dividing by zero or a negative depth and matches what the transform is expected to do in
        // the rules test.
        if (cz > 0) {
            const float depth = p22 - n / cz;
            x = (cx / cz) / depth;
            y = (-cy / cz) / depth;
        }
        minX = std::fmin(minX, x), maxX = std::fmax(maxX, x), minY = std::fmin(minY, y), maxY = std::fmax(maxY, y);
    }
    // The spans are limited to the screen's width of 2 but not cut at its edges: a box from 0.5 to
    // 1.5 counts as 1 wide, although half of it is off the screen.
    return {std::fmin(maxX - minX, 2.0f) * std::fmin(maxY - minY, 2.0f) * 0.25f,
            maxX <= -1 || minX >= 1 || maxY <= -1 || minY >= 1};
}

float Length(const V& v) { return std::sqrt(Dot(v, v)); }

// A node (door, wall) by its fading rule: culled, and its factor.
bool NodeVisible(const Eye& e, const Box3& b, const std::vector<Plane>& planes, float* factor) {
    *factor = 0;
    if (OutsideAny(b, planes)) return false;
    const V c = {0.5f * (b.min.x + b.max.x), 0.5f * (b.min.y + b.max.y), 0.5f * (b.min.z + b.max.z)};
    // The distance runs to the sphere round the box, not to its centre, and can be negative. The
    // first door has a half diagonal of about 13.4, so from 26 away it counts as 12.6 and gets
    // factor 1 without being measured.
    const float d = Length(Sub(c, e.position)) - 0.5f * Length(Sub(b.max, b.min));
    if (d < 15.0f) {
        *factor = 1;
        return true;
    }
    const Screen s = Measure(e, b);
    *factor = s.ratio;
    // Beyond 200 a door or wall must still cover at least 0.03 of the screen. The factor is filled
    // in even on a false result, so callers rely on it only after true.
    return !(s.off || (d > 200 && s.ratio < 0.03f));
}

// What the model remembers of an object between frames. The defaults equal the values the test
// writes into the loaded objects, and an opacity of -1 means it was culled, so that it reappears
// without fading in.
struct State {
    bool culled = false;
    float factor = -1;
    float opacity = 0;
};

// The rules written a second time, independently of the engine. The fade switch is set once per
// frame; everything that lasts longer is kept in State.
struct Model {
    bool disableFade = false;
    float Opacity(float factor, float current, float distance, float threshold) const {
        // A negative opacity is the mark of a cull, and it is settled before the distance and
        // camera cut rules.
        if (current < 0) return factor < threshold ? 0.0f : 1.0f;
        float target = 1;
        if (factor < threshold) {
            target = 0;
            if (current == 0) return 0;
        } else {
            if (distance < 15.00005f) return 1;
            if (current == 1) return 1;
        }
        if (disableFade) return target;
        // The step is held to one frame time either way, so 0.95 goes to 1 and not to 1.05.
        return current + std::fmin(std::fmax(target - current, -kDT), kDT);
    }
    // The factor and opacity of one object seen from the eye.
    void Factor(const Eye& e, const Planned& o, State* s, bool* off) const {
        *off = false;
        const V d = Sub(o.position, e.position);
        const float d2 = Dot(d, d);
        if (o.priority == 15) {
            s->factor = s->opacity = 1;
            return;
        }
        if (o.priority == 3) {
            // Between 60 and 80, 3600 and 6400 squared, neither line applies and the last factor
            // stays. An object that was hidden has factor 0, so it stays invisible at 70 until the
            // eye comes within 60.
            if (d2 <= 3600) s->factor = 1;
            else if (d2 >= 6400) s->factor = 0;
            // The huge distance keeps the rule for nearby objects from firing, so this class fades
            // even close to the eye. The threshold of 0.5 just separates factor 0 from factor 1.
            s->opacity = Opacity(s->factor, s->opacity, 3.402822e38f, 0.5f);
            return;
        }
        const float distance = std::sqrt(d2);
        // Half the diagonal: a cube with half edge 1.5 gives about 2.6, which is taken off the
        // distance before it is compared with 15 and 200.
        const float extent = 0.5f * Length({2 * o.half, 2 * o.half, 2 * o.half});
        const float near = distance - extent;
        const Box3 b = {{o.position.x - o.half, o.position.y - o.half, o.position.z - o.half},
                        {o.position.x + o.half, o.position.y + o.half, o.position.z + o.half}};
        if (near < 15) {
            s->factor = 1;
        } else if (near > 200) {
            s->factor = 0;
        } else {
            const Screen m = Measure(e, b);
            s->factor = m.ratio;
            *off = m.off;
        }
        // Off the screen the opacity is left as it was, and the caller decides what becomes of it.
        if (!*off) s->opacity = Opacity(s->factor, s->opacity, distance, 0.0002f);
    }
    // One object culled against planes (the node's culling).
    void Cull(const Eye& e, const Planned& o, const std::vector<Plane>& planes, State* s) const {
        const Box3 b = {{o.position.x - o.half, o.position.y - o.half, o.position.z - o.half},
                        {o.position.x + o.half, o.position.y + o.half, o.position.z + o.half}};
        // Culled is the starting answer and is cleared only at the end, after all the tests are
        // passed.
        s->culled = true;
        if (OutsideAny(b, planes)) {
            s->factor = 0, s->opacity = -1;
            return;
        }
        bool off = false;
        Factor(e, o, s, &off);
        if (off) {
            s->factor = 0, s->opacity = -1;
            return;
        }
        // An object too faint to draw, at most about 0.016, is culled but keeps its opacity
        // instead of getting -1. It therefore fades in again later, while one that left the view
        // comes back at full opacity.
        if (s->opacity <= 4.0f / 255.0f) {
            s->factor = 0;
            return;
        }
        s->culled = false;
    }
    static void Hide(State* s) {
        s->culled = true;
        s->factor = 0;
        s->opacity = -1;
    }
};

// ---------------------------------------------------------------------------
// The test
// ---------------------------------------------------------------------------

class VisSceneTest : public vistest::VisTest {
protected:
    void TearDown() override {
        // The manager was handed the loaded objects, so it is shut down before they are deleted,
        // and the fixture's own cleanup comes last.
        VisibilityManager::sm_Instance.Shutdown();
        for (OBJ_tdst_GameObject_* o : m_loaded) OBJ_GameObject_Delete(o, 0);
        WOR_Display_ResetFog();
        VisTest::TearDown();
    }
    std::vector<OBJ_tdst_GameObject_*> m_loaded;
};

TEST_F(VisSceneTest, CameraWalkThroughRoomsDoorsOccluderAndYard) {
    // Write the scene.
    BigWriter::ArchiveWriter archive;
    for (int i = 0; i < 3; ++i) {
        archive.AddFile(kSector[i], ObjWriter::WriteGameObject(ElementObject(kRooms[i], {4, MDF_SectoElement::Sector}),
                                                              ObjWriter::Form::Ordinary));
    }
    // A door names its two rooms by key, not by pointer; the links are found when the elements are
    // registered after loading.
    archive.AddFile(kDoor01, ObjWriter::WriteGameObject(
                                 ElementObject(kDoorBoxes[0], {4, MDF_SectoElement::Door, 0, kSector[0], kSector[1]}),
                                 ObjWriter::Form::Ordinary));
    archive.AddFile(kDoor12, ObjWriter::WriteGameObject(
                                 ElementObject(kDoorBoxes[1], {3, MDF_SectoElement::Door, 0, kSector[1], kSector[2]}),
                                 ObjWriter::Form::Ordinary));
    archive.AddFile(kWall, ObjWriter::WriteGameObject(ElementObject(kWallBox, {4, MDF_SectoElement::Occluder}),
                                                     ObjWriter::Form::Ordinary));
    archive.AddFile(kYard, ObjWriter::WriteGameObject(ElementObject(kYardBox, {2, MDF_SectoElement::Quadtree}),
                                                     ObjWriter::Form::Ordinary));
    const std::vector<Planned> plan = PlanObjects();
    // A floor under the scene's size, so that a change to the plan cannot quietly shrink the test;
    // the plan now gives 512.
    ASSERT_GE(plan.size(), 480u);
    for (size_t i = 0; i < plan.size(); ++i) {
        ObjWriter::GameObject g;
        g.identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu;
        g.visibility = plan[i].priority;
        g.global.t = {plan[i].position.x, plan[i].position.y, plan[i].position.z};
        g.global.type = MATH_Ci_Translation;
        const float h = plan[i].half;
        g.boxMin = {-h, -h, -h};
        g.boxMax = {h, h, h};
        // Keys follow the plan's order, so an object's index in the plan is also its offset from
        // the first key.
        archive.AddFile(kFirstObject + static_cast<uint32_t>(i),
                        ObjWriter::WriteGameObject(g, ObjWriter::Form::Ordinary));
    }
    StartScene(&archive);

    // Load it, register the elements as the world does after attaching each
    // object, then make the other objects visible.
    // One loading pass, as a world's objects are loaded.
    std::vector<uint32_t> keys = {kSector[0], kSector[1], kSector[2], kDoor01, kDoor12, kWall, kYard};
    for (size_t i = 0; i < plan.size(); ++i) keys.push_back(kFirstObject + static_cast<uint32_t>(i));
    // Sized in advance, because the loader is given the address of each slot and the vector must
    // not move before the references are resolved.
    std::vector<uintptr_t> slots(keys.size(), 0);
    m_session.Manager().BeforeLoading();
    for (size_t i = 0; i < keys.size(); ++i) {
        _LOA_MakeFileRef(keys[i], &slots[i], &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
    }
    LOA_Resolve();
    std::vector<OBJ_tdst_GameObject_*> elements, objects;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto* o = reinterpret_cast<OBJ_tdst_GameObject_*>(slots[i]);
        ASSERT_NE(o, nullptr) << std::hex << keys[i];
        o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;  // the world's activation
        m_loaded.push_back(o);
        (i < 7 ? elements : objects).push_back(o);
    }
    for (OBJ_tdst_GameObject_* e : elements) {
        // Registration waits until all the files are loaded, since a door looks up its sectors by
        // key.
        GAO_ModifierSectorisationElement_Register(MDF_pst_GetByType(e, MDF_C_Modifier_SectoElement, 1, 0));
    }
    // As the world's activation leaves them.
    for (OBJ_tdst_GameObject_* o : objects) {
        o->f_VisibilityFactor = -1.0f;
        o->f_Opacity = 0.0f;
        VisibilityManager::sm_Instance.AddObject(o);
    }
    NodeUniverse* root = VisibilityManager::sm_Instance.root;
    ASSERT_EQ(root->m_sectors.size(), 3u);
    ASSERT_EQ(root->m_doors.size(), 2u);
    EXPECT_EQ(root->m_doors[0]->GetFirstSector(), elements[0]) << "the door found its sectors by key";
    ASSERT_EQ(root->m_quadtrees.size(), 1u);

    // The view the draw pass draws, on the fake display.
    m_world->pst_View = &m_view;
    m_world->ul_NbViews = 1;
    m_view.pst_DisplayDatas = vistest::FakeDisplay();

    // The camera path: a walk along +y through the three rooms, a cut back
    // into the middle room facing the yard, and a slow turn.
    std::vector<Eye> path;
    // Steps of 8 stay below the 10 that counts as a camera cut. They also pass y = 50 and 150
    // without landing there (48 then 56, 144 then 152), which keeps the eye out of the doors'
    // planes.
    for (float y = -40; y <= 232; y += 8) path.push_back({{0, y, 0}, {0, 1, 0}});
    for (int i = 0; i < 8; ++i) {
        // A turn of 0.08 a frame is far below the 30 degrees of a cut, so of these eight frames
        // only the first, which jumps and changes direction, starts one.
        const float a = 0.08f * static_cast<float>(i);  // radians, turning right from +x
        path.push_back({{40, 20, 0}, {std::cos(a), -std::sin(a), 0}});
    }

    V doorQuad[2][4];
    YQuad(kDoorBoxes[0], doorQuad[0]);
    YQuad(kDoorBoxes[1], doorQuad[1]);
    V wallQuad[4];
    XQuad(kWallBox, wallQuad);
    // Kept across frames because fading and the class 3 factor depend on the past; one wrong frame
    // therefore spoils those after it.
    std::vector<State> expected(plan.size());
    bool roomCulled[3] = {false, false, false};
    Model model;
    V previousEye = {0, 0, 0}, previousSight = {0, 0, 0};
    uint32_t disable = 0;
    int framesWithOcclusion = 0, framesWithThirdRoom = 0;

    for (size_t frame = 0; frame < path.size(); ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Eye& e = path[frame];
        Look(e.position, e.forward.x, e.forward.y);
        // The engine draws the frame first; the model then works out the same frame from its own
        // state and the two are compared below.
        WOR_Render(m_world, vistest::FakeDisplay());

        // Camera cuts.
        if (Dot(Sub(previousEye, e.position), Sub(previousEye, e.position)) >= 100.0f) disable = 4;
        // 0.866 is the cosine of 30 degrees. The previous sight starts as zero, so the product is
        // 0 and the first frame counts as a cut.
        if (Dot(e.forward, previousSight) < 0.866f) disable = 4;
        previousEye = e.position, previousSight = e.forward;
        model.disableFade = disable != 0;

        // Which rooms the walk reaches, and through which planes.
        const std::vector<Plane> view = ViewPlanes(e);
        std::vector<Plane> sideOnly(view.begin() + 1, view.end());
        int eyeRoom = -1;
        for (int r = 0; r < 3; ++r) {
            // The rooms are grown by 0.005 so that an eye on a wall still has a room. Where two
            // overlap, the later one wins, as the loop does not stop at a hit.
            const Box3 grown = {{kRooms[r].min.x - 0.005f, kRooms[r].min.y - 0.005f, kRooms[r].min.z - 0.005f},
                                {kRooms[r].max.x + 0.005f, kRooms[r].max.y + 0.005f, kRooms[r].max.z + 0.005f}};
            const V& p = e.position;
            if (p.x >= grown.min.x && p.x <= grown.max.x && p.y >= grown.min.y && p.y <= grown.max.y &&
                p.z >= grown.min.z && p.z <= grown.max.z) {
                eyeRoom = r;
            }
        }
        ASSERT_GE(eyeRoom, 0);
        // For each room, the planes that bound what the eye sees of it; they mean something only
        // where isReached is true.
        std::vector<std::vector<Plane>> reached(3);
        std::vector<bool> isReached(3, false);
        reached[eyeRoom] = view;
        isReached[eyeRoom] = true;
        // Through each door in walk order, from a reached room into the next
        // one, the door tested with its own plane as the front plane.
        for (int step = 0; step < 2; ++step) {
            // One pass is enough to go from room 0 to 2, as the doors come in that order. From
            // room 2 the first pass reaches only room 1, and the second goes on to room 0.
            for (int d = 0; d < 2; ++d) {
                // Door d joins rooms d and d + 1. It leads from the reached one to the other; with
                // both or neither reached there is nothing to do.
                const int from = isReached[d] && !isReached[d + 1]
                                     ? d
                                     : (isReached[d + 1] && !isReached[d] ? d + 1 : -1);
                if (from < 0) continue;
                const int to = from == d ? d + 1 : d;
                // The first entry is still the sight plane, even in a narrowed list, because door
                // planes are added only at the end.
                std::vector<Plane> doorTest(reached[from].begin() + 1, reached[from].end());
                float factor = 0;
                if (!NodeVisible(e, kDoorQuadBoxes[d], doorTest, &factor)) continue;
                // The next room inherits the planes of the last one and adds four for the door: 5
                // in the eye's room, 9 behind one door, 13 behind two.
                std::vector<Plane> narrowed = reached[from];
                for (const Plane& p : QuadPlanes(e.position, doorQuad[d])) narrowed.push_back(p);
                reached[to] = narrowed;
                isReached[to] = true;
            }
        }
        if (isReached[2] && eyeRoom == 0) ++framesWithThirdRoom;

        // The wall: applied while some room is visible and it looks large
        // enough; its shadow is behind its plane, inside the planes through
        // the eye and its edges. Only the yard's objects can be occluded.
        float wallFactor = 0;
        // Looking straight at the wall from (40, 20), 50 away, it spans 0.8 by 0.4 in clip space:
        // a factor of about 0.08, above the limit of 0.05.
        const bool wallApplied = NodeVisible(e, kWallQuadBox, view, &wallFactor) && wallFactor > 0.05f;
        std::vector<Plane> shadow = QuadPlanes(e.position, wallQuad);
        const V wallCentre = {90, 20, 0};
        // The normal points away from the eye, so the shadow begins behind the wall: from x = 40
        // it is the side with x >= 90.
        const V away = {Sub(wallCentre, e.position).x >= 0 ? 1.0f : -1.0f, 0, 0};
        shadow.push_back({away, wallCentre});

        bool hiddenByWall = false;
        for (size_t i = 0; i < plan.size(); ++i) {
            const Planned& o = plan[i];
            State& s = expected[i];
            const Box3 b = {{o.position.x - o.half, o.position.y - o.half, o.position.z - o.half},
                            {o.position.x + o.half, o.position.y + o.half, o.position.z + o.half}};
            switch (o.where) {
                case Where::Room0:
                case Where::Room1:
                case Where::Room2: {
                    const int r = static_cast<int>(o.where);
                    if (!isReached[r] || OutsideAny(kRooms[r], reached[r])) {
                        // Done only in the frame in which the room drops out of view. Its objects
                        // are not touched again until the room is reached, so they keep the hidden
                        // state.
                        if (!roomCulled[r]) Model::Hide(&s);
                        break;
                    }
                    // A room wholly inside the planes needs no test per object, only the factors
                    // and the check for faintness. A room that is cut by a plane has its objects
                    // tested one by one.
                    if (!CrossesAny(kRooms[r], reached[r])) {
                        // The result is not looked at here, as the rooms hold only classes 3 and
                        // 15, which never set it.
                        bool off = false;
                        s.culled = false;
                        model.Factor(e, o, &s, &off);
                        if (s.opacity <= 4.0f / 255.0f) s.culled = true, s.factor = 0;
                    } else {
                        model.Cull(e, o, reached[r], &s);
                    }
                    break;
                }
                case Where::Yard:
                    if (!isReached[0] && !isReached[1] && !isReached[2]) {
                        Model::Hide(&s);
                    } else {
                        // No door leads to the yard, so its objects are culled against the eye's
                        // plain view and not a list narrowed by a doorway.
                        model.Cull(e, o, view, &s);
                    }
                    break;
                case Where::Outside:
                    s.culled = true;  // outside every visible room: marked culled, nothing else
                    break;
            }
            // The occluder, after the culling.
            if (wallApplied && !s.culled && o.where == Where::Yard && s.factor <= wallFactor) {
                // The whole box must lie in the shadow. The corner tested is the least far inside
                // a plane, so if it passes, the others do too: a cube at x = 110 starts at 108.5,
                // still 18.5 behind the wall.
                bool inShadow = true;
                for (const Plane& p : shadow) {
                    const V near = {p.n.x >= 0 ? b.min.x : b.max.x, p.n.y >= 0 ? b.min.y : b.max.y,
                                    p.n.z >= 0 ? b.min.z : b.max.z};
                    if (Dot(Sub(near, p.p), p.n) < 0) inShadow = false;
                }
                if (inShadow) {
                    // This also sets the opacity to -1, so an object that comes out from behind
                    // the wall shows at once and does not fade in.
                    Model::Hide(&s);
                    hiddenByWall = true;
                }
            }
        }
        // Updated only after the objects are done, because the loop above needs to know how the
        // rooms stood in the frame before.
        for (int r = 0; r < 3; ++r) roomCulled[r] = !isReached[r] || OutsideAny(kRooms[r], reached[r]);
        if (hiddenByWall) ++framesWithOcclusion;
        // Counting down at the end of the frame makes a cut last for its own frame and three more.
        if (disable != 0) --disable;

        int mismatches = 0;
        // Five reports are enough to see a pattern; the search stops there so that one wrong rule
        // does not print hundreds of lines.
        for (size_t i = 0; i < plan.size() && mismatches < 5; ++i) {
            const OBJ_tdst_GameObject_* o = objects[i];
            const bool culled = (o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Culled) != 0;
            // For the objects outside only the culled bit is compared, since the model does not
            // follow their factor and opacity.
            const bool factorOk = plan[i].where == Where::Outside ||
                                  std::fabs(o->f_VisibilityFactor - expected[i].factor) < 1e-5f;
            const bool opacityOk = plan[i].where == Where::Outside ||
                                   std::fabs(o->f_Opacity - expected[i].opacity) < 1e-5f;
            if (culled != expected[i].culled || !factorOk || !opacityOk) {
                ++mismatches;
                ADD_FAILURE() << "object " << i << " at (" << plan[i].position.x << ", "
                              << plan[i].position.y << ", " << plan[i].position.z << ") class "
                              << int(plan[i].priority) << ": culled " << culled << " factor "
                              << o->f_VisibilityFactor << " opacity " << o->f_Opacity
                              << ", expected culled " << expected[i].culled << " factor "
                              << expected[i].factor << " opacity " << expected[i].opacity;
            }
        }
        // Later frames build on this one's state, so they would mostly repeat the same
        // differences.
        if (mismatches != 0) break;
    }
    // Without these two counts the test could pass on a path where the wall never hides anything
    // and the far room is never seen through both doors.
    EXPECT_GT(framesWithOcclusion, 0) << "the path must show the wall hiding things";
    EXPECT_GT(framesWithThirdRoom, 0) << "the path must see the third room through both doors";
}

}  // namespace
