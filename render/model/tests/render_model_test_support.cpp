#include "render/model/tests/render_model_test_support.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/math/mth_module.h"
#include "engine/world/object/obj_parts.h"
#include "engine/base/mem.h"
#include "foundation/memory/mem_allocators.h"
#include "render/model/gdi_aftereffects.h"
#include "render/model/gdi_drawlist.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/gro_world.h"

namespace rmtest {

std::vector<RenderSeen> g_rendered;
std::vector<std::string> g_events;
int32_t g_hasSomethingToRender = 1;

// Holds only for pointers that came from FakeObject::Object(); a real game object, as used after
// ConnectWorld, would be misread.
FakeObject* Fake(OBJ_tdst_GameObject_* object) { return reinterpret_cast<FakeObject*>(object); }

namespace {

void TestRender(OBJ_tdst_GameObject_* object) {
    const GDInterface* device = GDInterface::pst_Instance;
    // The manager may be absent, in which case both flushing flags are recorded as false.
    const DrawListManager* lists = DrawListManager::s_Instance;
    // The matrix is copied by value, so later pushes and pops do not alter what was recorded.
    g_rendered.push_back({Fake(object), *device->st_MatrixStack.pst_CurrentMatrix, device->st_MatrixStack.uw_Depth,
                          device->ul_CurrentObjectFlags, device->ul_CurrentDrawMask,
                          lists != nullptr && lists->IsFlushingTransparent(),
                          lists != nullptr && lists->IsFlushingGlow()});
    g_events.push_back("Render");
}

// Clears the mesh pointer, so the caller gets null whatever the answer is.
int32_t TestHasSomething(GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) {
    *mesh = nullptr;
    return g_hasSomethingToRender;
}

GRO_tdst_Visu_* GetVisu(OBJ_tdst_GameObject_* object) { return Fake(object)->visu; }
uint32_t GetStatus(const OBJ_tdst_GameObject_* object) {
    return reinterpret_cast<const FakeObject*>(object)->status;
}
const MATH_tdst_Matrix_* GetGlobal(const OBJ_tdst_GameObject_* object) {
    return &reinterpret_cast<const FakeObject*>(object)->global;
}
void Centre(const OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* centre) {
    *centre = reinterpret_cast<const FakeObject*>(object)->bvCentre;
}
// Group and order are written even when the answer is false.
bool ParticleSort(OBJ_tdst_GameObject_* object, int32_t* group, int32_t* order) {
    const FakeObject* fake = Fake(object);
    *group = fake->sortGroup;
    *order = fake->sortOrder;
    return fake->particle;
}
void RenderCallback(OBJ_tdst_GameObject_*) { g_events.push_back("RenderCallback"); }

}  // namespace

void RenderModelTest::SetUp() {
    memtest::EngineMemoryTest::SetUp();
    MATH_InitModule();
    // Emptying the tables first keeps pointers from an earlier test out of this one.
    GDI_g_Hooks = GDI_tdst_Hooks_{};
    GRO_g_ObjectAccess = GRO_tdst_ObjectAccess_{};
    GDI_AfterEffects::Reset();
    GDInterface::InitModule();
    // These patches follow the module initialisation so that the test type's entry keeps them.
    GRO_gast_Interface[kTestType].Render = &TestRender;
    GRO_gast_Interface[kTestType].HasSomethingToRender = &TestHasSomething;
    // The stand-in resources are bare headers, not meshes.
    GRO_gast_Interface[kTestType].Release = &GRO_UnknownRelease;
    GRO_g_ObjectAccess.pfn_GetVisu = &GetVisu;
    GRO_g_ObjectAccess.pfn_GetStatusFlags = &GetStatus;
    GRO_g_ObjectAccess.pfn_GetGlobalMatrix = &GetGlobal;
    GRO_g_ObjectAccess.pfn_ComputeBVCenter = &Centre;
    GDI_g_Hooks.pfn_GetParticleSort = &ParticleSort;
    GDI_g_Hooks.pfn_ExecRenderCallback = &RenderCallback;
    g_rendered.clear();
    g_events.clear();
    g_hasSomethingToRender = 1;
    m_device = new GDI_RecordingDevice();
    m_device->AttachDisplay(nullptr);
    DrawListManager::CreateInstance();
    // Drops what attaching and creating the lists recorded, so a test counts only its own calls.
    m_device->ClearCalls();
}

void RenderModelTest::TearDown() {
    for (FakeObject* object : m_objects) {
        if (object->visu != nullptr) {
            // The resource goes before the visual record, which holds the pointer to it.
            GRO_UnknownRelease(object->visu->pst_Object);
            GRO_FreeVisu(object->visu);
        }
        delete object;
    }
    m_objects.clear();
    DrawListManager::DestroyInstance();
    delete m_device;
    // Otherwise the current device could still be the one just deleted.
    GDInterface::SetCurrent(nullptr);
    GDI_g_Hooks = GDI_tdst_Hooks_{};
    GRO_DisconnectFromWorld();
    OBJ_g_Services = OBJ_tdst_Services_{};
    GDI_AfterEffects::Reset();
    memtest::EngineMemoryTest::TearDown();
}

void RenderModelTest::ConnectWorld() { GRO_ConnectToWorld(); }

uint32_t RenderModelTest::BytesInUse() {
    uint32_t total = Vorn::MemDefaultAllocator::Instance().Walk().inUseBytes;
    // The second heap is counted only if it exists; the cast relies on its allocator being of this
    // type.
    if (auto* mem2 = static_cast<Vorn::MemAllocDl283*>(GetMEM2Allocator())) total += mem2->Walk().inUseBytes;
    return total;
}

FakeObject& RenderModelTest::MakeObject(const MATH_tdst_Vector_& position) {
    auto* object = new FakeObject();
    object->global = Translation(position.x, position.y, position.z);
    object->bvCentre = position;
    object->visu = _GRO_AllocVisu("test");
    // A bare header in a zeroed block as large as a mesh record: code that
    // reads a geometric resource's mesh fields finds a mesh without flags
    // or elements rather than the bytes after a header.
    void* block = _MEM_p_Alloc(sizeof(GEO_tdst_Object_), "test resource");
    std::memset(block, 0, sizeof(GEO_tdst_Object_));
    object->visu->pst_Object = static_cast<GRO_tdst_Struct_*>(block);
    GRO_Struct_Init(object->visu->pst_Object, kTestType);
    object->visu->w_TextureIndex = -1;
    // From here the fixture owns the object. Each is allocated singly, so the returned reference
    // survives growth of the vector and ends at TearDown.
    m_objects.push_back(object);
    return *object;
}

::testing::AssertionResult MatrixNear(const MATH_tdst_Matrix_& a, const MATH_tdst_Matrix_& b, float eps) {
    // Only these twelve floats count: w and the type bits are ignored, and eps is an absolute
    // difference.
    const float av[] = {a.Ix, a.Iy, a.Iz, a.Jx, a.Jy, a.Jz, a.Kx, a.Ky, a.Kz, a.T.x, a.T.y, a.T.z};
    const float bv[] = {b.Ix, b.Iy, b.Iz, b.Jx, b.Jy, b.Jz, b.Kx, b.Ky, b.Kz, b.T.x, b.T.y, b.T.z};
    for (int i = 0; i < 12; ++i)
        if (std::fabs(av[i] - bv[i]) > eps)
            return ::testing::AssertionFailure() << "element " << i << ": " << av[i] << " vs " << bv[i];
    return ::testing::AssertionSuccess();
}

MATH_tdst_Matrix_ Translation(float x, float y, float z) {
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    const MATH_tdst_Vector_ t = {x, y, z};
    MATH_SetTranslation(&m, &t);
    return m;
}

}  // namespace rmtest
