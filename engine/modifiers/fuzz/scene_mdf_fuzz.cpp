// Fuzzes the records of the disturber, pre-depth pass and sector-element
// modifiers as they stand in an object's modifier list: the input is the
// list, read by the list reader with those kinds registered. Every modifier
// read is put to work on its owner, a drawn object with a material: the
// disturber measures and sends for three frames (with the grass layer and
// the particle generators listening), the pre-depth pass brackets a draw on
// a recording device, a sector element registers with the visibility
// manager, is duplicated onto a second object and is looked up for its
// light partition. Then both objects are removed: the manager must hold
// no element and the engine heap must be back where it was.
// Seeds are made by the object writer into SCENE_MDF_FUZZ_SEED_DIR when it
// is set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_disturber.h"
#include "engine/modifiers/mdf_predepth.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/visibility/vis_node.h"
#include "render/effects/gra.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/gdi.h"
#include "render/model/gdi_recording.h"
#include "render/model/gro.h"
#include "render/model/gro_world.h"
#include "render/model/mat.h"
#include "tools/object/object_writer.h"

namespace {

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SCENE_MDF_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using namespace ObjWriter;
    auto seed = [&](const std::string& name, const std::vector<Modifier>& list) {
        (void)fuzzseeds::Write(folder, name, WriteModifierList(list));
    };
    for (uint32_t version : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u}) {
        Disturber d;
        d.version = version;
        d.randomMode = version & 1;
        d.randomPeriod = 0.5f;
        d.particles = version >= 8 ? 1 : 0;
        d.particle[0] = 2.0f;
        d.grass = version >= 11 ? 1 : 0;
        seed("disturber" + std::to_string(version), {DisturberModifier(d)});
    }
    seed("predepth", {PreDepthPassModifier()});
    for (uint32_t version = 0; version <= 4; ++version) {
        for (uint32_t kind = 0; kind <= 3; ++kind) {
            SectoElement e;
            e.version = version;
            e.kind = kind;
            e.firstKey = 0x10;
            e.secondKey = 0x11;
            seed("sector" + std::to_string(version) + "_" + std::to_string(kind), {SectoElementModifier(e)});
        }
    }
    Disturber d;
    d.grass = 1;
    d.particles = 1;
    Modifier masked = PreDepthPassModifier();
    masked.fileFlags = 0x20000000u;
    masked.targetMask = 0xFFFFFFFFu;
    seed("all", {DisturberModifier(d), masked, SectoElementModifier({4, 1, 0, 0x10, 0x11, 6, 7, 0}),
                 SectoElementModifier({4, 0, 0, 0, 0, 4, 4, 0})});
}

struct Rig {
    GDI_RecordingDevice* device = nullptr;
    // Kept to the end of the process: the engine it runs in is never shut down.
    CTimeManager* clock = nullptr;
};

Rig& StartRig() {
    static Rig rig;
    if (fuzzrig::StartOnce()) {
        MATH_InitModule();
        GDInterface::InitModule();
        GRO_ConnectToWorld();
        rig.device = new GDI_RecordingDevice();
        rig.device->AttachDisplay(nullptr);
        rig.device->st_Camera.st_Matrix.T = {0.0f, -6.0f, 0.0f};
        CTimeManager::SetFixedStep(16667);
        rig.clock = new CTimeManager();
        MDF_Disturber_Register(false);
        MDF_PreDepthPass_Register(false);
        VisibilityManagement::VisibilityManager::sm_Instance.Initialize();
        GRA_GrassField_Reset();
    }
    return rig;
}

OBJ_tdst_GameObject_* Owner(float x) {
    OBJ_tdst_GameObject_* o =
        OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Visu);
    if (o == nullptr) std::abort();
    MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
    const MATH_tdst_Vector_ at = {x, 0.0f, 0.0f};
    MATH_SetTranslation(o->pst_GlobalMatrix, &at);
    const float box[6] = {-1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 2.0f};
    for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
    o->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible | 0x40000;
    MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture("fuzz");
    if (material == nullptr) std::abort();
    material->pst_FirstLevel = MAT_pst_CreateLevel();
    GRO_AddRef(&material->st_Id);
    o->pst_Base->pst_Visu->pst_Material = &material->st_Id;
    return o;
}

size_t ElementsHeld() {
    const VisibilityManagement::NodeUniverse* root = VisibilityManagement::VisibilityManager::sm_Instance.root;
    if (root == nullptr) std::abort();
    return root->m_sectors.size() + root->m_doors.size() + root->m_occluders.size() + root->m_quadtrees.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = StartRig();
    const uint32_t before = fuzzrig::HeapInUse();
    OBJ_tdst_GameObject_* owner = Owner(0.0f);
    OBJ_tdst_GameObject_* copy = Owner(3.0f);
    std::vector<char> list(data, data + size);
    MDF_tden_LoadResult_ result = MDF_e_LoadOk;
    MDF_Modifier* first = nullptr;
    const uint32_t used =
        MDF_ul_Modifier_Load(&first, list.data(), 1, owner, static_cast<uint32_t>(list.size()), &result);
    LOA_ResetRing();
    if (used > list.size()) std::abort();
    owner->pst_Extended->pst_Modifiers = first;
    MDF_Reinit(owner);
    for (MDF_Modifier* m = first; m != nullptr; m = m->pst_Next) {
        if (m->pst_GO != owner) std::abort();
        if (m->i_Type == MDF_C_Modifier_SectoElement) GAO_ModifierSectorisationElement_Register(m);
    }
    for (int frame = 0; frame < 3; ++frame) {
        rig.clock->Update();
        const MATH_tdst_Vector_ at = {0.0f, 0.5f * float(frame), -2.0f * float(frame)};
        MATH_SetTranslation(owner->pst_GlobalMatrix, &at);
        for (MDF_Modifier* m = first; m != nullptr; m = m->pst_Next) {
            if (m->i_Type == MDF_C_Modifier_SectoElement) continue;
            m->Apply(nullptr);
            m->Unapply(nullptr);
        }
        GRA_GrassField_Reset();
    }
    VisibilityManagement::VisibilityManager::sm_Instance.root->RefreshSectoElements();
    (void)MDF_SectoElement_pv_LightPartitionOf(owner);
    // A duplicate registers on its own object and goes with it.
    MDF_Modifier_DuplicateList(copy, first);
    for (MDF_Modifier* m = copy->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next)
        if (m->i_Type == MDF_C_Modifier_SectoElement) GAO_ModifierSectorisationElement_Register(m);
    OBJ_GameObject_Remove(copy, 0);
    OBJ_GameObject_Remove(owner, 0);
    if (ElementsHeld() != 0) std::abort();
    if (fuzzrig::HeapInUse() != before) std::abort();
    rig.device->ClearCalls();
    return 0;
}
