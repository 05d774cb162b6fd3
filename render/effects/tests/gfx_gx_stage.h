// The stage the effects' pixel tests draw on: the GX device on the software
// rasteriser, the engine's start camera (at (0, -20, 2) looking along +y)
// loaded as projection and view, and the frame buffer filled with one
// colour in an orthographic pass. Main thread; GXTestRig_Stop undoes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "render/gx/gx_interface.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/gx/testing/gx_squares.h"
#include "render/model/cam.h"

namespace gfxtest {

// `background` is RGBA as GX takes it.
inline GXInterface* StartGXStage(uint32_t background) {
    GXInterface* gx = GXTestRig_Start(GXHostBackEnd::Raster);
    gx->AttachDisplay(nullptr);
    CAM_tdst_Camera_& camera = gx->st_Camera;
    CAM_Engine_Init(&camera);
    CAM_AssignCameraToDevice(&gx->st_ScreenFormat, &camera, gx->l_ScreenWidth, gx->l_ScreenHeight);
    gx->BeforeDisplay();
    gx->SetProjectionMatrix(&camera);
    CAM_Inverse(&camera);
    SOFT_MatrixStack_Reset(&gx->st_MatrixStack, &camera.st_InverseMatrix);
    gx->SetViewMatrix(&camera.st_InverseMatrix);
    camera.pst_ObjectToCameraMatrix = &camera.st_InverseMatrix;
    float projection[7];
    GXGetProjectionv(projection);
    GXTest_DrawSquares([background](int, int, int, int) { return background; }, [](int, int) { return -0.99f; });
    GXSetProjectionv(projection);
    GXI_HW_States_Init();
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
    return gx;
}

// The frame buffer's red, green and blue at (x, y).
inline std::array<int, 3> StagePixel(int x, int y) {
    const uint8_t* efb = GXHostEfbColour();
    const size_t i = (static_cast<size_t>(y) * GXHostEfbWidth + static_cast<size_t>(x)) * 4;
    return {efb[i], efb[i + 1], efb[i + 2]};
}

}  // namespace gfxtest
