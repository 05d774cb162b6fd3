// The camera graphic resource (GRO type 6) that worlds load, and the shared
// iso camera. CreateFromBuffer runs on the loading thread; the rest on the
// main thread.
#include <cstring>

#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"

// Plugs camera resources into the engine's resource type table and sets up the shared iso camera.
// CAM_Init stores the reader, release and display query in the camera entry, so it has to run
// before cameras are handled through that table.
CAM_tdst_Camera_ CAM_gst_IsoNoClip;

void CAM_Init() {
    GRO_tdst_Interface_& entry = GRO_gast_Interface[GRO_Cul_Camera];
    entry.CreateFromBuffer = &CAM_p_CreateFromBuffer;
    entry.Release = &CAM_Free;
    entry.HasSomethingToRender = &CAM_l_HasSomethingToRender;

    // Fields not assigned below become zero, so a repeated call drops earlier changes.
    CAM_gst_IsoNoClip = CAM_tdst_Camera_{};
    CAM_gst_IsoNoClip.ul_Flags = CAM_Cul_Flags_IsoNoClip;
    CAM_gst_IsoNoClip.f_NearPlane = 1.0f;
    CAM_gst_IsoNoClip.f_FarPlane = 0.0f;
    CAM_gst_IsoNoClip.f_AspectFactor = 1.0f;
    CAM_gst_IsoNoClip.f_IsoSize = 80.0f;
}

GRO_tdst_Struct_* CAM_p_CreateFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_*, uint32_t) {
    auto* camera = static_cast<CAM_tdst_CameraObject_*>(_MEM_p_Alloc(sizeof(CAM_tdst_CameraObject_), "CAM"));
    // Must precede GRO_Struct_Init, whose header it would otherwise wipe.
    std::memset(camera, 0, sizeof(*camera));
    GRO_Struct_Init(&camera->st_Id, GRO_Cul_Camera);
    camera->ul_Flags = _LOA_ReadULong(cursor, LOA_eBinFlags_Field);
    // The array's length sets how many floats are consumed, so resizing it changes the record
    // layout.
    for (float& value : camera->af_Values) value = _LOA_ReadFloat(cursor, LOA_eBinFlags_Field);
    return &camera->st_Id;
}

void CAM_Free(GRO_tdst_Struct_* camera) {
    // Null or a resource of another type is left untouched.
    if (camera == nullptr || GRO_ul_Struct_GetType(camera) != GRO_Cul_Camera) return;
    GRO_ReleaseBlock(camera);
}

int32_t CAM_l_HasSomethingToRender(GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) {
    if (mesh != nullptr) *mesh = nullptr;
    const GDInterface* device = GDInterface::GetCurrent();
    // Yields the masked bit itself, 4 rather than 1, so test for nonzero.
    return device != nullptr ? static_cast<int32_t>(device->ul_DisplayFlags & GDI_Cul_DF_DisplayCamera) : 0;
}
