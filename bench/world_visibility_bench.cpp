// One frame's visibility pass over 5,000 objects in 50 rooms (a 10 x 5 grid
// of rooms joined by doors to their neighbours, 100 objects each), seen from
// a camera in a corner room looking down a row. Compared with the plain way
// on the same objects: a frustum test of every object's world box. Plain
// and measured passes alternate; the ratio compares their medians (above 1:
// the tree is faster than testing every object).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/visibility/vis_node.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"
#include "bench/bench_stats.h"

namespace {

using namespace VisibilityManagement;

// Rooms are numbered row by row as y * kRoomsX + x, and the door links and object placement below
// rely on that order. kObjects comes to 10 * 5 * 100 = 5,000 and leaves out the room and door
// elements.
constexpr int kRoomsX = 10, kRoomsY = 5, kPerRoom = 100;
constexpr float kRoom = 40.0f;
constexpr int kObjects = kRoomsX * kRoomsY * kPerRoom;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using bench::Median;

// Shared state: Aim() fills this camera and GetCamera() hands out a copy of it, so Aim() has to
// run before whatever reads the camera for a frame.
VIS_tdst_Camera_ g_camera{};
void GetCamera(GDInterface*, VIS_tdst_Camera_* out) { *out = g_camera; }
// A made-up non-null handle with no object behind it. GetCamera() ignores its display argument, so
// nothing in this bench reads through the pointer, and nothing added here may do so.
GDInterface* Display() { return reinterpret_cast<GDInterface*>(uintptr_t{0x1000}); }

// Eye at p looking along +x, 90 degrees both ways, z up.
void Aim(const MATH_tdst_Vector_& p) {
    VIS_tdst_Camera_& c = g_camera;
    c.ul_Flags = VIS_Cul_Camera_Perspective;
    c.f_NearPlane = 1.0f;
    c.f_FarPlane = 1000.0f;
    c.f_ScreenScaleX = c.f_ScreenScaleY = 1.0f;
    c.f_DoubledWidth = c.f_DoubledHeight = 2.0f;
    // The side planes are unit normals in camera space, tilted 45 degrees and passing through the
    // eye. For the first, a point at height y and depth z gives k * (y + z): at depth 10, y = -5
    // gives a positive value (inside) and y = -15 a negative one (outside).
    const float k = 1.0f / std::sqrt(2.0f);
    c.ast_SidePlanes[0] = {0, k, k};
    c.ast_SidePlanes[1] = {0, -k, k};
    c.ast_SidePlanes[2] = {k, 0, k};
    c.ast_SidePlanes[3] = {-k, 0, k};
    MATH_tdst_Matrix_& m = c.st_Matrix;
    MATH_SetIdentityMatrix(&m);
    m.Ix = 0, m.Iy = -1, m.Iz = 0;  // right
    m.Jx = 0, m.Jy = 0, m.Jz = 1;   // up
    m.Kx = 1, m.Ky = 0, m.Kz = 0;   // forward
    m.T = p;
    m.lType = MATH_Ci_Translation | MATH_Ci_Rotation;
    MATH_InvertMatrix(&c.st_InverseMatrix, &m);
    c.st_InverseMatrix.lType = MATH_Ci_Translation | MATH_Ci_Rotation;
    // Comes last because it is given the finished camera: planes, matrix and inverse must all be
    // set for the new eye by then.
    VIS_UpdateCullingVars(&c);
}

// Holds everything one run needs. The session is declared first and so destroyed last, after the
// destructor's body has released the objects and the world. ok stays false unless the constructor
// reaches its end with the expected number of rooms.
struct Scene {
    BigfileSession session;
    WOR_tdst_World_* world = nullptr;
    WOR_tdst_View_ view{};
    std::unique_ptr<CTimeManager> clock;
    std::vector<OBJ_tdst_GameObject_*> elements, objects;
    bool ok = false;

    // Takes a box in world space, puts the object at its centre and stores the bounds relative to
    // that centre, minimum first. The first room, (0, 0, -10) to (40, 40, 10), gets position (20,
    // 20, 0) and bounds of -20, -20, -10 to 20, 20, 10.
    OBJ_tdst_GameObject_* Element(uint32_t kind, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
        const MATH_tdst_Vector_ c = {0.5f * (min.x + max.x), 0.5f * (min.y + max.y), 0.5f * (min.z + max.z)};
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        const float box[6] = {min.x - c.x, min.y - c.y, min.z - c.z, max.x - c.x, max.y - c.y, max.z - c.z};
        std::memcpy(o->pst_BV, box, sizeof(box));
        OBJ_SetAbsolutePosition(o, &c);
        if (!OBJ_GameObject_CreateExtendedIfNot(o)) std::abort();  // the set-up ran out of memory
        auto* e = new MDF_SectoElement(o, nullptr);
        e->ul_ElementKind = kind;
        MDF_Modifier_AddToGameObject(o, e);
        GAO_ModifierSectorisationElement_Register(e);
        elements.push_back(o);
        return o;
    }

    Scene() {
        if (!session.Start(nullptr, 4u << 20)) return;
        world = WOR_pst_World_Create();
        // 64 is enough here although the scene has 5,000 objects: they are handed to the
        // visibility manager, and this set-up does not file them in the world's tables.
        WOR_World_InitTables(world, 64);
        MATH_SetIdentityMatrix(&view.st_ViewPoint);
        view.uc_Flags = WOR_C_ViewFlag_Active;
        world->pst_CurrentView = &view;
        clock = std::make_unique<CTimeManager>();
        clock->SetDT(1.0f / 60.0f);
        // Must be in place before the first Frame(), whose visibility pass gets its camera through
        // this service.
        VIS_g_Services.GDI_GetCamera = &GetCamera;
        VisibilityManager::sm_Instance.Initialize();
        NodeUniverse* root = VisibilityManager::sm_Instance.root;
        std::vector<OBJ_tdst_GameObject_*> rooms;
        for (int y = 0; y < kRoomsY; ++y) {
            for (int x = 0; x < kRoomsX; ++x) {
                rooms.push_back(Element(MDF_SectoElement::Sector, {x * kRoom, y * kRoom, -10},
                                        {(x + 1) * kRoom, (y + 1) * kRoom, 10}));
            }
        }
        // a and b are indexes into rooms. The door's node is looked up by its object, so
        // Element(), which registers it, has to run first.
        auto door = [&](int a, int b, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
            OBJ_tdst_GameObject_* o = Element(MDF_SectoElement::Door, min, max);
            NodeDoor* d = root->FindDoor(o);
            d->m_firstSector = rooms[static_cast<size_t>(a)];
            d->m_secondSector = rooms[static_cast<size_t>(b)];
        };
        for (int y = 0; y < kRoomsY; ++y) {
            for (int x = 0; x < kRoomsX; ++x) {
                const float cx = (x + 0.5f) * kRoom, cy = (y + 0.5f) * kRoom;
                // Linking only towards +x and +y gives each shared wall one door, 9 * 5 + 10 * 4 =
                // 85 in all; the last column and row have no further neighbour. A door straddles
                // its wall: between rooms 0 and 1 it spans x 39.9 to 40.1 and y 14 to 26.
                if (x + 1 < kRoomsX)
                    door(y * kRoomsX + x, y * kRoomsX + x + 1, {(x + 1) * kRoom - 0.1f, cy - 6, -5},
                         {(x + 1) * kRoom + 0.1f, cy + 6, 5});
                if (y + 1 < kRoomsY)
                    door(y * kRoomsX + x, (y + 1) * kRoomsX + x,
                         {cx - 6, (y + 1) * kRoom - 0.1f, -5}, {cx + 6, (y + 1) * kRoom + 0.1f, 5});
            }
        }
        std::mt19937 random(22);
        // The margin of 2 keeps each object's box, half a unit to either side, at least 1.5 from
        // the walls, so no object lies across two rooms.
        std::uniform_real_distribution<float> inRoom(2.0f, kRoom - 2.0f);
        for (int r = 0; r < kRoomsX * kRoomsY; ++r) {
            // Undoes the row-by-row numbering: room 23 is column 3, row 2, so its corner is at
            // (120, 80).
            const float x0 = (r % kRoomsX) * kRoom, y0 = (r / kRoomsX) * kRoom;
            for (int i = 0; i < kPerRoom; ++i) {
                OBJ_tdst_GameObject_* o =
                    OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
                const float box[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
                std::memcpy(o->pst_BV, box, sizeof(box));
                const MATH_tdst_Vector_ p = {x0 + inRoom(random), y0 + inRoom(random), 0.0f};
                OBJ_SetAbsolutePosition(o, &p);
                o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
                // Spreads three priorities evenly through each room: of 100 objects, 25 get 13, 25
                // get 3 and 50 get 15.
                OBJ_SetVisibilityPriority(o, static_cast<uint8_t>(i % 4 == 0 ? 13 : (i % 4 == 1 ? 3 : 15)));
                o->f_Opacity = -1.0f;
                VisibilityManager::sm_Instance.AddObject(o);
                objects.push_back(o);
            }
        }
        Frame(0);  // refresh the tree and link the doors
        ok = root->m_sectors.size() == static_cast<size_t>(kRoomsX * kRoomsY);
    }
    // The visibility manager is shut down while the objects it was given still exist; only then
    // are they deleted, and the world after them. Resetting the services drops the pointer to
    // GetCamera().
    ~Scene() {
        VisibilityManager::sm_Instance.Shutdown();
        for (OBJ_tdst_GameObject_* o : objects) OBJ_GameObject_Delete(o, 0);
        for (OBJ_tdst_GameObject_* o : elements) OBJ_GameObject_Delete(o, 0);
        clock.reset();
        if (world != nullptr) {
            WOR_World_CloseTables(world);
            _MEM_Free(world);
        }
        VIS_g_Services = VIS_tdst_Services_{};
    }
    // The eye in the first room of the middle row, stepping a little each frame.
    MATH_tdst_Vector_ Eye(int frame) const { return {5.0f + static_cast<float>(frame % 8), 2.5f * kRoom, 0.0f}; }
    // Moves the world's view point and the camera to the same eye before the pass. The eye repeats
    // every eight frames, with x from 5 to 12 and y at 100, so it stays inside room 20.
    void Frame(int frame) {
        const MATH_tdst_Vector_ eye = Eye(frame);
        view.st_ViewPoint.T = eye;
        Aim(eye);
        VisibilityManager::sm_Instance.UpdateVisibility(Display(), world);
    }
    // The plain way: every object's world box against the frustum, into a
    // table of its own (the tree's marks are left alone).
    int Plain(std::vector<uint8_t>& culled) {
        // Tests against the culling state left by the last Aim(), so the caller aims first. culled
        // needs an entry for each object, since it is written by index.
        int visible = 0;
        for (size_t i = 0; i < objects.size(); ++i) {
            MATH_tdst_Vector_ min, max;
            (void)ExtractBV(objects[i], &min, &max);
            culled[i] = static_cast<uint8_t>(OBJ_CullingAABBox(&min, &max, nullptr) != 0);
            visible += culled[i] == 0;
        }
        return visible;
    }
};

void BM_VisibilityPass(benchmark::State& state) {
    auto scene = std::make_unique<Scene>();
    // A failed set-up is reported as an error and the timing loop is not entered.
    if (!scene->ok) {
        state.SkipWithError("the scene did not build");
        return;
    }
    std::vector<double> plainTimes, measured;
    std::vector<uint8_t> plainCulled(scene->objects.size());
    // Frame 0 was already spent in the constructor, so the first timed pass does not pay for the
    // initial refresh and door linking.
    int frame = 1;
    int plainVisible = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Plain() does not aim the camera itself. Aiming at this frame's eye gives both sides the
        // same view; this call is outside the plain timing, while Frame() aims again inside the
        // measured one.
        Aim(scene->Eye(frame));
        auto start = std::chrono::steady_clock::now();
        plainVisible = scene->Plain(plainCulled);
        plainTimes.push_back(Seconds(start));
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        scene->Frame(frame);
        measured.push_back(Seconds(start));
        ++frame;
    }
    int shown = 0;
    // Reads the marks left by the last Frame(). plainVisible comes from the same iteration, so
    // both counters describe one eye position.
    for (OBJ_tdst_GameObject_* o : scene->objects)
        shown += (o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Culled) == 0;
    state.SetItemsProcessed(state.iterations() * kObjects);
    // Seconds per pass to nanoseconds per object: a median of 0.001 s gives 1,000,000 / 5,000 =
    // 200.
    state.counters["ns_per_object"] = Median(measured) * 1e9 / kObjects;
    state.counters["plain_ns_per_object"] = Median(plainTimes) * 1e9 / kObjects;
    state.counters["ratio_vs_plain"] = Median(plainTimes) / Median(measured);
    state.counters["shown"] = shown;
    state.counters["plain_in_frustum"] = plainVisible;
}

}  // namespace

// The library may call the function several times while settling on an iteration count; each call
// builds a new scene and starts with empty timing lists.
BENCHMARK(BM_VisibilityPass)->Unit(benchmark::kMicrosecond);
