/*
 * Prepares a recording device and fonts for text tests; TextRig_Start initialises the modules and
 * hooks, and TextRig_AddFont then registers a texture and a font description under the same key.
 */
#include "ui/text/testing/text_rig.h"

#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "render/model/gro_world.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"
#include "ui/text/str.h"

GDI_RecordingDevice* TextRig_Start() {
    MATH_InitModule();
    LOA_SetIsSwapperActive(1);
    GRO_ConnectToWorld();
    STR_InstallHooks();
    GDInterface::InitModule();
    auto* device = new GDI_RecordingDevice();
    device->AttachDisplay(nullptr);
    // Gives 0xFDFFFFFF, a mask with one bit off.
    device->ul_CurrentDrawMask = 0xFFFFFFFFu & ~0x02000000u;
    CAM_tdst_Camera_& cam = device->st_Camera;
    cam.ul_Flags = CAM_Cul_Flags_Perspective;
    cam.f_CenterX = 320;
    // Mirroring about 224 maps heights 0 to 448 onto each other.
    cam.f_CenterY = 224;
    cam.f_FactorX = cam.f_FactorY = 500;
    return device;
}

int16_t TextRig_AddFont(uint32_t key) {
    const int16_t texture = TEX_w_List_AddTexture(key, false, false);
    TEX_tdst_File_Desc_ desc{};
    desc.uw_Width = desc.uw_Height = 256;
    STR_AddFont(key, &desc);
    return texture;
}
