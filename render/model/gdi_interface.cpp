// The abstract display device: construction, the render modules' start and
// close, display and world attachment, the frame begin and end, and the
// vertex-buffer selection. The base virtual operations do nothing and
// return 0, 1 or null. Main thread (and the disc-error screen's thread).
#include "render/model/gdi.h"
#include "render/model/pro.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/sprite.h"

// Holds the hardware-independent half of a display device: it builds the shared state, attaches
// screens and worlds, and frames each image, while drawing is left to overrides. AttachDisplay
// records the current device and the screen size, which the camera steps in BeforeDisplay read, so
// it belongs before the first frame. AttachWorld starts the texture loading when the list has new
// entries. BeforeDisplay and AfterDisplay then bracket the drawing, reaching Clear, Request and
// Flip through virtual calls. During drawing, GetVertexBuffers picks the vertex streams from the
// buffers pushed so far.
GDInterface* GDInterface::pst_Instance = nullptr;
// The constructor copies this pointer once, so a block installed later is not seen by a device
// that already exists. Null is allowed and leaves the device without compute buffers.
SOFT_tdst_ComputingBuffers_* SOFT_gp_Compute = nullptr;

GDInterface::GDInterface(uint8_t consoleAspect) {
    st_ScreenFormat.ul_Flags = GDI_Cul_SFF_HeightBased;
    st_ScreenFormat.f_PixelYoverX = 1.0f;
    st_ScreenFormat.f_ScreenYoverX = 1.0f;
    // Only these two aspect values choose a ratio constant; another value passes through without
    // setting the field here.
    if (consoleAspect == GDI_Cuc_ConsoleAspect_4_3) st_ScreenFormat.l_ScreenRatioConst = GDI_Cl_AspectMode_4_3;
    else if (consoleAspect == GDI_Cuc_ConsoleAspect_16_9) st_ScreenFormat.l_ScreenRatioConst = GDI_Cl_AspectMode_16_9;
    CAM_Engine_Init(&st_Camera);
    SOFT_l_MatrixStack_Init(&st_MatrixStack);
    // The light list gets its array here and gives it back in the destructor, so a device must not
    // be copied bytewise.
    LIGHT_List_Init(&st_LightList, GDI_Cul_LightCapacity);
    TEX_Manager_Init(&st_TexManager);
    pst_ComputingBuffers = SOFT_gp_Compute;
    // Rewinds the work area to its start, so a block that served an earlier device is used from
    // the beginning again.
    if (pst_ComputingBuffers != nullptr) pst_ComputingBuffers->p_Cursor = pst_ComputingBuffers->auc_WorkArea;
}

// The compute block belongs to the program's display buffer: the device only
// forgets it.
GDInterface::~GDInterface() {
    SOFT_MatrixStack_Destroy(&st_MatrixStack);
    LIGHT_List_Close(&st_LightList);
    pst_ComputingBuffers = nullptr;
    // The pointer is cleared only when it names this device: if B was attached after A, destroying
    // A leaves B current.
    if (pst_Instance == this) pst_Instance = nullptr;
}

// This 1 is what AttachDisplay hands back to its caller unless a derived device returns something
// else.
int GDInterface::OnAttachDisplay(tagRECT*) { return 1; }
int GDInterface::OnDetachDisplay() { return 1; }
int GDInterface::OnReadaptDisplay(tagRECT*) { return 1; }

// Prepares a frame in dependency order: camera, projection, matrix stack, clear, fog. With the
// display off, that whole block is skipped and the frame counter stands still.
void GDInterface::BeforeDisplay() {
    if ((ul_DisplayFlags & GDI_Cul_DF_DisplayOff) == 0) {
        if (GDI_g_Hooks.pfn_ModifierShadowApplyAll != nullptr) GDI_g_Hooks.pfn_ModifierShadowApplyAll();
        // The camera is fitted to the screen size first, because the projection set on the next
        // line is made from that camera.
        CAM_AssignCameraToDevice(&st_ScreenFormat, &st_Camera, l_ScreenWidth, l_ScreenHeight);
        SetProjectionMatrix(&st_Camera);
        // The matrix stack restarts from st_InverseMatrix, so the inversion has to come before the
        // reset or the stack would begin with last frame's view.
        CAM_Inverse(&st_Camera);
        SOFT_MatrixStack_Reset(&st_MatrixStack, &st_Camera.st_InverseMatrix);
        // Stays 0 as the clear colour when no world is attached or the object framework has
        // installed no colour function.
        uint32_t colour = 0;
        if (pst_World != nullptr && GRO_g_ObjectAccess.pfn_GetWorldBackgroundColor != nullptr)
            colour = GRO_g_ObjectAccess.pfn_GetWorldBackgroundColor(pst_World);
        if (ul_DisplayFlags & GDI_Cul_DF_ClearDepthOnly) {
            Clear(GDI_Cul_Clear_Depth, colour);
            // The request for a depth-only clear holds for one frame. It keeps the colours already
            // in the buffer, and the next frame clears both again unless the flag is set anew.
            ul_DisplayFlags &= ~GDI_Cul_DF_ClearDepthOnly;
        } else {
            Clear(GDI_Cul_Clear_Color | GDI_Cul_Clear_Depth, colour);
        }
        Request(GDI_Cul_Request_SetFog, reinterpret_cast<uintptr_t>(&st_Fog));
        ++ul_FrameCounter;
    }
    // Placed outside the display test, so last frame's lights are dropped even when nothing is
    // shown. Lights for a frame must therefore be added after this call.
    LIGHT_List_Reset(&st_LightList);
}

void GDInterface::AfterDisplay() {
    if ((ul_DisplayFlags & GDI_Cul_DF_LensFlareTests) && pst_World != nullptr && GDI_g_Hooks.pfn_EffectsTest != nullptr)
        GDI_g_Hooks.pfn_EffectsTest(pst_World);
    if (GDI_g_Hooks.pfn_HomeMenuLoop != nullptr) GDI_g_Hooks.pfn_HomeMenuLoop();
    // Either flag suppresses the flip, but only the skip request is used up here; display-off
    // stays until other code clears it. The effects and menu hooks above have already run by then.
    if (ul_DisplayFlags & (GDI_Cul_DF_SkipNextFlip | GDI_Cul_DF_DisplayOff)) {
        ul_DisplayFlags &= ~GDI_Cul_DF_SkipNextFlip;
        return;
    }
    // The media check runs just before a real flip, and not on frames that return above.
    if (GDI_g_Hooks.pfn_CheckMediaError != nullptr) GDI_g_Hooks.pfn_CheckMediaError();
    Flip();
}

void GDInterface::Clear(uint32_t, uint32_t) {}
void GDInterface::Flip() {}
void GDInterface::SetViewMatrix(MATH_tdst_Matrix_*) {}
void GDInterface::SetProjectionMatrix(CAM_tdst_Camera_*) {}
void GDInterface::SetTexGen(GDI_TexGenSource, MATH_tdst_Matrix_*) {}
void GDInterface::BeforeStitching(OBJ_tdst_GameObject_*) {}
uintptr_t GDInterface::Request(uint32_t, uintptr_t) { return 0; }
void GDInterface::SetMul2X(int) {}
void GDInterface::SetTextureBlending(uint32_t, uint32_t, uint32_t, int) {}
void GDInterface::SetUseMipmaps(int) {}
void GDInterface::EnableLighting(int) {}
int GDInterface::IsLightingEnable() { return 0; }
void GDInterface::ResetLights() {}
void GDInterface::SetLight(LIGHT_tdst_Light_*, GDI_LightType) {}
void GDInterface::SetAmbientColor(uint32_t) {}
uint32_t GDInterface::GetAmbientColor() { return 0; }
void GDInterface::ModulateLightsAndAmbientWithColor(uint32_t) {}
void GDInterface::RestoreLightColor() {}
void GDInterface::ChangeLightColorForCartoon(LIGHT_tdst_Light_*) {}
void GDInterface::DrawRectangle(float, float, float, float, uint32_t, uint32_t) {}
void GDInterface::DrawRectangle(const GDI_tdst_RectExInfo_&) {}
void GDInterface::DrawIndexedTriangles(GEO_tdst_ElementIndexedTriangles_*, MATH_tdst_Vector_*,
                                       GEO_tdst_UV_*, uint32_t) {}
void GDInterface::DrawIndexedSprites(GEO_tdst_ElementIndexedSprite_*, MATH_tdst_Vector_*, uint32_t) {}
void GDInterface::DrawLineStrips(MATH_tdst_Vector_*, uint32_t, uint32_t, uint32_t, uint32_t, float) {}
void GDInterface::DrawTriangles() {}
void GDInterface::FlashDrawTriangles(int, int, int, float (*)[2]) {}
void GDInterface::OnDestroy(GEO_VertexBuffer*) {}
void GDInterface::OnDestroy(GEO_IndexBuffer*) {}
int GDInterface::InitTexture(uint32_t, uint32_t) { return 0; }
void GDInterface::LoadTexture(TEX_tdst_Data_*, TEX_tdst_File_Desc_*, uint32_t) {}
int GDInterface::StoreTexture(TEX_tdst_Data_*, TEX_tdst_File_Desc_*, uint32_t) { return 0; }
void GDInterface::LoadPalette(TEX_tdst_Palette_*, uint32_t) {}
void GDInterface::SetTexturePalette(uint32_t, uint32_t, uint32_t, uint32_t) {}
void GDInterface::UnloadAllTextures() {}
void GDInterface::UnloadTexture(uint32_t) {}
void GDInterface::UnloadPalette(uint32_t) {}
void GDInterface::SetTextureTarget(uint32_t, uint32_t) {}
uint32_t GDInterface::GetTexel(uint32_t, const GEO_tdst_UV_&) { return 0; }
void* GDInterface::CreateCustomTexture(uint32_t, uint32_t, void*, unsigned char, void*) { return nullptr; }
void* GDInterface::CreateShadowTexture(uint32_t, uint32_t) { return nullptr; }
void* GDInterface::CreateFlashTexture(uint32_t, uint32_t) { return nullptr; }
void* GDInterface::CreateBinkTexture(uint32_t, uint32_t) { return nullptr; }
void GDInterface::FreeCustomTexture(void*) {}
void GDInterface::CopyToTexture(void*) {}
void* GDInterface::GetFrameMemory(uint32_t, uint32_t) { return nullptr; }
void GDInterface::BeforeDrawObject() {}
void GDInterface::AfterDrawObject() {}

// ---------------------------------------------------------------------------
// Modules and attachment
// ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kTextureMemoryBudget = 20000000;

// Treats a hook that was not installed as a module with nothing to do, so the start and close
// sequences need no tests of their own.
void CallHook(void (*hook)()) {
    if (hook != nullptr) hook();
}
}  // namespace

// Hooks must be installed before this call: a null one is passed over silently, and its module is
// not started later from here.
void GDInterface::InitModule() {
    GRO_Struct_InitInterfaces();
    MAT_Init();
    LIGHT_Init();
    GEO_Init();
    GEO_StaticLOD_Init();
    CAM_Init();
    WAY_Init();
    CallHook(GDI_g_Hooks.pfn_TextInit);
    CallHook(GDI_g_Hooks.pfn_ParticleInit);
    TEX_Memory_Init(kTextureMemoryBudget);
    TEX_List_Init();
    TEX_Procedural_Init();
    GEO_SubGeometryInit();
    PRO_ProjectorInit();
    PRO_TextureProjectorInit();
    CallHook(GDI_g_Hooks.pfn_GrassFieldInit);
}

void GDInterface::CloseModule() {
    CallHook(GDI_g_Hooks.pfn_TextClose);
    CallHook(GDI_g_Hooks.pfn_ParticleClose);
    CallHook(GDI_g_Hooks.pfn_EffectsEnd);
    TEX_Memory_Close();
    TEX_List_Free();
    MAT_SpriteGen_Close();
}

// Returns null when no creation hook is installed, so the caller has to test the result before
// using the device.
GDInterface* GDInterface::Create() {
    return GDI_g_Hooks.pfn_CreateDevice != nullptr ? GDI_g_Hooks.pfn_CreateDevice() : nullptr;
}

// Sets the field of vision and rebuilds the projection. The flag only decides whether the device
// becomes current before or after SetProjectionMatrix; SetCurrent runs exactly once either way.
// The screen size must already be set by AttachDisplay.
void GDInterface::FitCameraToFocale(float focale, bool currentFirst) {
    st_Camera.f_FieldOfVision = focale;
    CAM_AssignCameraToDevice(&st_ScreenFormat, &st_Camera, l_ScreenWidth, l_ScreenHeight);
    if (currentFirst) SetCurrent(this);
    SetProjectionMatrix(&st_Camera);
    if (!currentFirst) SetCurrent(this);
}

int GDInterface::AttachDisplay(tagRECT* rect) {
    // Set before OnAttachDisplay, so code reached from the derived device's attachment already
    // finds this device as the current one.
    pst_Instance = this;
    l_ScreenWidth = GDI_Cl_FrameBufferWidth;
    l_ScreenHeight = GDI_Cl_ScreenHeight;
    const int32_t larger = l_ScreenWidth > l_ScreenHeight ? l_ScreenWidth : l_ScreenHeight;
    // Maps the longer screen side onto 0 to 255. With a longer side of 640 the scale is about
    // 0.398, and 640 times that gives 255 again. The cast keeps the division in floating point.
    f_ColorScale = 255.0f / static_cast<float>(larger);
    CAM_AssignCameraToDevice(&st_ScreenFormat, &st_Camera, l_ScreenWidth, l_ScreenHeight);
    const int result = OnAttachDisplay(rect);
    // Runs whatever OnAttachDisplay returned, and its own result is not passed on; the caller sees
    // only the attachment's result.
    InitTexture(GDI_Cul_TextureSlots, GDI_Cul_PaletteSlots);
    return result;
}

// Replaces the attached world. Null is accepted and amounts to a detach, and the result is 1 in
// either case.
int GDInterface::AttachWorld(WOR_tdst_World_* world) {
    if (pst_World != nullptr) {
        // The procedural textures are reset while pst_World still names the old world, before the
        // new one replaces it.
        TEX_Procedural_Reinit(this);
        pst_World = nullptr;
    }
    pst_World = world;
    if (world != nullptr) {
        // Loading depends on the texture list having new entries, not on the world being new, so a
        // world that brings none causes no reading. The hook below runs after the load and can
        // rely on it.
        if (TEX_List_HasNewTextures()) LoadWorldTextures(world);
        if (GDI_g_Hooks.pfn_WorldAttached != nullptr) GDI_g_Hooks.pfn_WorldAttached(world);
    }
    return 1;
}

int GDInterface::DetachWorld() {
    if (pst_World != nullptr) {
        TEX_Procedural_Reinit(this);
        pst_World = nullptr;
    }
    return 1;
}

namespace {

GEO_VertexBuffer* LastHolding(GEO_VertexBuffer* const* pushed, uint32_t count, GEO_VertexBuffer::Stream stream) {
    // Searches from the newest push down, so the last buffer that holds the stream wins. The
    // decrement inside the test suits an unsigned counter: a count of 3 visits 2, 1, 0, and a
    // count of 0 visits nothing.
    for (uint32_t i = count; i-- > 0;)
        if (pushed[i] != nullptr && pushed[i]->HasStream(stream)) return pushed[i];
    return nullptr;
}

}  // namespace

// Fills the five outputs with the buffer for each stream, or null where a stream is not to be
// used. The index slots say which streams the geometry refers to, and the pushed buffers say who
// holds them.
void GDInterface::GetVertexBuffers(GEO_VertexBuffer*& positions, GEO_VertexBuffer*& normals,
                                   GEO_VertexBuffer*& colours, GEO_VertexBuffer*& uv0, GEO_VertexBuffer*& uv1) {
    positions = normals = colours = uv0 = uv1 = nullptr;
    const GEO_IndexBuffer* slots = nullptr;
    // While stitching is active, the first bucket's index buffer decides the slots in place of the
    // current one.
    if (uc_StitchBucketCount != 0 && pst_StitchBuckets != nullptr) slots = &pst_StitchBuckets[0].o_IndexBuffer;
    else slots = po_CurrentIndexBuffer;
    if (slots == nullptr) return;

    // The count is capped at the array's capacity, so pushes counted beyond it cannot lead the
    // search past the end.
    const uint32_t count = ul_PushedBufferCount < GDI_Cul_PushedBuffersMax
                               ? ul_PushedBufferCount
                               : GDI_Cul_PushedBuffersMax;
    const auto has = [slots](GEO_IndexBuffer::Slot slot) {
        return slots->muc_Slots[slot] != GEO_IndexBuffer::Cuc_NoSlot;
    };
    if (has(GEO_IndexBuffer::Slot_Position))
        positions = LastHolding(apo_PushedBuffers, count, GEO_VertexBuffer::Stream_Positions);
    if (has(GEO_IndexBuffer::Slot_Normal))
        normals = LastHolding(apo_PushedBuffers, count, GEO_VertexBuffer::Stream_Normals);
    // At most one UV stream is returned: selector 0 can give uv0, selector 1 can give uv1, and
    // another value gives neither.
    if (has(GEO_IndexBuffer::Slot_UV0) && l_UVSetSelector == 0)
        uv0 = LastHolding(apo_PushedBuffers, count, GEO_VertexBuffer::Stream_UV0);
    if (has(GEO_IndexBuffer::Slot_UV1) && l_UVSetSelector == 1)
        uv1 = LastHolding(apo_PushedBuffers, count, GEO_VertexBuffer::Stream_UV1);

    // Constant colours are kept in an object's visual, so without a current object the flag is
    // dropped. This changes the member, not a local copy.
    if (pst_CurrentGameObject == nullptr) ul_ConstantColorFlag = 0;
    // Per-vertex colours need a colour slot, a nonzero colour mode and no constant-colour request.
    // The constant path below needs the opposite mode, 0, with the flag set.
    if (has(GEO_IndexBuffer::Slot_Color) && ul_VertexColorMode != 0 && ul_ConstantColorFlag == 0) {
        colours = LastHolding(apo_PushedBuffers, count, GEO_VertexBuffer::Stream_Colors);
        return;
    }
    if (ul_VertexColorMode != 0 || ul_ConstantColorFlag == 0 || pst_CurrentGameObject == nullptr ||
        GRO_g_ObjectAccess.pfn_GetVisu == nullptr)
        return;
    GRO_tdst_Visu_* visu = GRO_g_ObjectAccess.pfn_GetVisu(pst_CurrentGameObject);
    if (visu == nullptr) return;
    GEO_VertexBuffer& own = GRO_VisuVertexBuffer(visu);
    // The constant stream is made at first use, with one colour for each position of the mesh, and
    // stays with the visual for later calls.
    if (!own.HasStream(GEO_VertexBuffer::Stream_ConstColors) && pst_CurrentMesh != nullptr)
        own.AllocColorConst(pst_CurrentMesh->o_VertexBuffer.GetNumPosition());
    // Still absent when there was no mesh to size it from or the allocation gave nothing; colours
    // then stays null.
    if (!own.HasStream(GEO_VertexBuffer::Stream_ConstColors)) return;
    colours = &own;
    const uint32_t colour = pst_ComputingBuffers != nullptr ? pst_ComputingBuffers->ul_ConstantColor : 0;
    // The stream is refilled on each call because the constant colour may differ from the last
    // draw's. The writes stay between Lock and Unlock.
    own.Lock();
    // At the stream's stride: the constant colours may lie beside the
    // visual's own colours.
    for (uint32_t i = 0; i < own.mul_Counts[GEO_VertexBuffer::Stream_ConstColors]; ++i) own.SetConstColor(i, colour);
    own.Unlock();
}
