// The abstract display device: the one object every render module draws,
// sets matrices and lights and loads textures through. It keeps the render
// state the modules share (draw masks, current object, device camera, matrix
// stack, light list, attached world) and declares the 53 virtual operations
// a platform device implements (the base defaults do nothing). Used by the
// main thread, and by the thread that shows a disc-error screen.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "render/model/cam.h"
#include "render/model/gdi_modules.h"
#include "render/model/geo_buffers.h"
#include "render/model/soft.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct GEO_tdst_Object_;
struct GEO_tdst_ElementIndexedTriangles_;
struct GEO_tdst_ElementIndexedSprite_;
struct GEO_tdst_UV_;
struct LIGHT_tdst_Light_;
struct TEX_tdst_Data_;
struct TEX_tdst_File_Desc_;
struct TEX_tdst_Palette_;
struct GDI_tdst_RectExInfo_;
struct tagRECT;

// Device flags (GDInterface::ul_DisplayFlags).
constexpr uint32_t GDI_Cul_DF_DrawEmptyType = 0x20;     // draw resources of GRO type 0
constexpr uint32_t GDI_Cul_DF_DisplayCamera = 0x4;      // cameras say they have something to draw
constexpr uint32_t GDI_Cul_DF_DisplayLights = 0x2;      // lights say they have something to draw
constexpr uint32_t GDI_Cul_DF_DisplayOff = 0x80;        // no frame drawn, flipped or cleared
constexpr uint32_t GDI_Cul_DF_SkipNextFlip = 0x00200000;     // cleared when used
constexpr uint32_t GDI_Cul_DF_ClearDepthOnly = 0x00400000;   // next frame; cleared when used
constexpr uint32_t GDI_Cul_DF_LensFlareTests = 0x20000000;   // after the frame

constexpr uint32_t GDI_Cul_RF_FlashDrawing = 0x100000;

// Per-object state flags (GDInterface::ul_CurrentObjectFlags).
constexpr uint32_t GDI_Cul_OF_Transparent = 0x4;       // drawn from the transparent list
constexpr uint32_t GDI_Cul_OF_Projection = 0x8;        // texture-projection pass
constexpr uint32_t GDI_Cul_OF_ClearedPerObject = 0x400;
constexpr uint32_t GDI_Cul_OF_EffectLists = 0x800;     // the saved camera holds the view
constexpr uint32_t GDI_Cul_OF_ViewUnscaled = 0x00100000;

// Clear() flags.
constexpr uint32_t GDI_Cul_Clear_Color = 0x1;
constexpr uint32_t GDI_Cul_Clear_Depth = 0x2;
constexpr uint32_t GDI_Cul_Clear_ByQuad = 0x4;

// Request() ids named here.
constexpr uint32_t GDI_Cul_Request_SetFog = 1;

constexpr uint32_t GDI_Cul_InitialDrawMask = 0x052A517D;
// Console aspect settings (the system settings' value).
constexpr uint8_t GDI_Cuc_ConsoleAspect_4_3 = 0;
constexpr uint8_t GDI_Cuc_ConsoleAspect_16_9 = 1;
// Every render mode of the console has a 640-pixel frame buffer; the device
// draws 448 lines.
constexpr int32_t GDI_Cl_FrameBufferWidth = 640;
constexpr int32_t GDI_Cl_ScreenHeight = 448;
constexpr uint32_t GDI_Cul_TextureSlots = 1537;
constexpr uint32_t GDI_Cul_PaletteSlots = 1024;
constexpr uint32_t GDI_Cul_LightCapacity = 100;
constexpr uint32_t GDI_Cul_PushedBuffersMax = 8;
constexpr uint32_t GDI_Cul_LayerOverrides = 10;

enum GDI_TexGenSource : int32_t {};
enum GDI_LightType : int32_t {};

// The shared software compute block the device points at: first word cleared
// per object, second word the constant vertex colour.
struct SOFT_tdst_ComputingBuffers_ {
    uint32_t ul_Flags;
    uint32_t ul_ConstantColor;
    uint32_t ul_PerObject;
    uint32_t ul_ColorXor;
    // The per-vertex colours the lighting of the object being drawn adds
    // into (LIGHT_ComputeVertexColor restarts them); null with a count of 0
    // when the device lights the vertices itself.
    uint32_t* pul_VertexColors;
    uint32_t ul_NbVertexColors;
    void* p_Cursor;  // the device points it at the work area
    uint8_t auc_WorkArea[64];
};
// Allocated by the program's start-up; null until then.
extern SOFT_tdst_ComputingBuffers_* SOFT_gp_Compute;

// One textured screen rectangle (DrawRectangle's batched form).
struct GDI_tdst_RectExInfo_ {
    MATH_tdst_Vector_ st_P0, st_P1, st_P2, st_P3;  // x and y used
    float f_Depth;
    float f_UA, f_VA, f_UB, f_VB;
    uint32_t ul_C0, ul_C1, ul_C2, ul_C3;
    uint32_t ul_Blending;
    uint32_t ul_Texture;
    uint32_t ul_Unused;
    uint32_t ul_Flags;  // bit 31 depth test, bit 30 render-target texture
};

// The fog record passed each frame to Request(GDI_Cul_Request_SetFog).
struct GDI_tdst_Fog_ {
    uint32_t ul_Flags;
    uint32_t ul_Color;
    float f_Start;
    float f_End;
};

class GDInterface {
public:
    // consoleAspect: the console's aspect setting (GDI_Cuc_ConsoleAspect_*).
    explicit GDInterface(uint8_t consoleAspect);
    GDInterface(const GDInterface&) = delete;
    GDInterface& operator=(const GDInterface&) = delete;

    // ---- virtual operations, in slot order -------------------------------
    virtual ~GDInterface();
    virtual int OnAttachDisplay(tagRECT* rect);
    virtual int OnDetachDisplay();
    virtual int OnReadaptDisplay(tagRECT* rect);
    virtual void BeforeDisplay();
    virtual void AfterDisplay();
    virtual void Clear(uint32_t flags, uint32_t colour);
    virtual void Flip();
    virtual void SetViewMatrix(MATH_tdst_Matrix_* matrix);
    virtual void SetProjectionMatrix(CAM_tdst_Camera_* camera);
    virtual void SetTexGen(GDI_TexGenSource source, MATH_tdst_Matrix_* matrix);
    virtual void BeforeStitching(OBJ_tdst_GameObject_* object);
    virtual uintptr_t Request(uint32_t id, uintptr_t parameter);
    virtual void SetMul2X(int on);
    virtual void SetTextureBlending(uint32_t texture, uint32_t blending, uint32_t flags, int extra);
    virtual void SetUseMipmaps(int on);
    virtual void EnableLighting(int on);
    virtual int IsLightingEnable();
    virtual void ResetLights();
    virtual void SetLight(LIGHT_tdst_Light_* light, GDI_LightType type);
    virtual void SetAmbientColor(uint32_t colour);
    virtual uint32_t GetAmbientColor();
    virtual void ModulateLightsAndAmbientWithColor(uint32_t colour);
    virtual void RestoreLightColor();
    virtual void ChangeLightColorForCartoon(LIGHT_tdst_Light_* light);
    virtual void DrawRectangle(float x, float y, float width, float height, uint32_t colour,
                               uint32_t flags);
    virtual void DrawRectangle(const GDI_tdst_RectExInfo_& info);
    virtual void DrawIndexedTriangles(GEO_tdst_ElementIndexedTriangles_* element,
                                      MATH_tdst_Vector_* points, GEO_tdst_UV_* uvs, uint32_t count);
    virtual void DrawIndexedSprites(GEO_tdst_ElementIndexedSprite_* element,
                                    MATH_tdst_Vector_* points, uint32_t count);
    virtual void DrawLineStrips(MATH_tdst_Vector_* points, uint32_t count, uint32_t colour,
                                uint32_t flags, uint32_t extra, float width);
    virtual void DrawTriangles();
    virtual void FlashDrawTriangles(int a, int b, int c, float (*uvs)[2]);
    virtual void OnDestroy(GEO_VertexBuffer* buffer);
    virtual void OnDestroy(GEO_IndexBuffer* buffer);
    virtual int InitTexture(uint32_t textures, uint32_t palettes);
    virtual void LoadTexture(TEX_tdst_Data_* data, TEX_tdst_File_Desc_* desc, uint32_t index);
    virtual int StoreTexture(TEX_tdst_Data_* data, TEX_tdst_File_Desc_* desc, uint32_t index);
    virtual void LoadPalette(TEX_tdst_Palette_* palette, uint32_t index);
    virtual void SetTexturePalette(uint32_t texture, uint32_t rawTexture, uint32_t palette,
                                   uint32_t alphaTexture);
    virtual void UnloadAllTextures();
    virtual void UnloadTexture(uint32_t index);
    virtual void UnloadPalette(uint32_t index);
    virtual void SetTextureTarget(uint32_t a, uint32_t b);
    virtual uint32_t GetTexel(uint32_t texture, const GEO_tdst_UV_& uv);
    virtual void* CreateCustomTexture(uint32_t width, uint32_t height, void* data, unsigned char format,
                                      void* palette);
    virtual void* CreateShadowTexture(uint32_t width, uint32_t height);
    virtual void* CreateFlashTexture(uint32_t width, uint32_t height);
    virtual void* CreateBinkTexture(uint32_t width, uint32_t height);
    virtual void FreeCustomTexture(void* texture);
    virtual void CopyToTexture(void* texture);
    virtual void* GetFrameMemory(uint32_t alignment, uint32_t size);
    virtual void BeforeDrawObject();
    virtual void AfterDrawObject();

    // ---- module and device management ----------------------------------
    // Starts the render modules in their order (the framework's table first).
    static void InitModule();
    static void CloseModule();
    // The platform device (through GDI_g_Hooks.pfn_CreateDevice); null
    // when none is registered.
    static GDInterface* Create();
    static GDInterface* GetCurrent() { return pst_Instance; }
    static void SetCurrent(GDInterface* device) { pst_Instance = device; }
    // A view's new focal: the device camera takes it as its field of view, is
    // fitted to the screen again and loaded as the projection, and the device
    // becomes current (before the projection when asked).
    void FitCameraToFocale(float focale, bool currentFirst);

    // Makes this the current device, sizes the screen (640 x 448), fits the
    // camera; returns OnAttachDisplay's result.
    int AttachDisplay(tagRECT* rect);
    // Returns 1.
    int AttachWorld(WOR_tdst_World_* world);
    int DetachWorld();
    // Reads, converts and loads into this device every texture and palette
    // the world uses that the device does not hold yet; in streamed order it
    // then passes over the rest of the world's texture section.
    void LoadWorldTextures(WOR_tdst_World_* world);
    // One texture's file information, with what it pulls into the work list
    // (frames, raw textures, a generator's source); 0 when unreadable.
    int ReadInfoForTexture(TEX_tdst_Data_* texture, TEX_tdst_File_Desc_* descriptor, uint32_t* count,
                           uint32_t* capacity, uint32_t** workList, TEX_tdst_File_Desc_** descriptors,
                           char** usedFlags);
    // A raw paletted image through its palette into 32-bit colour.
    void TransformUnsupportedRawPal(TEX_tdst_Data_* texture, TEX_tdst_File_Desc_* descriptor,
                                    TEX_tdst_File_Desc_* sourceDescriptor);
    // The buffers of the current draw: the pushed buffer (last pushed first)
    // holding each attribute the index buffer has a slot for; null otherwise.
    void GetVertexBuffers(GEO_VertexBuffer*& positions, GEO_VertexBuffer*& normals,
                          GEO_VertexBuffer*& colours, GEO_VertexBuffer*& uv0,
                          GEO_VertexBuffer*& uv1);

    static GDInterface* pst_Instance;

    // ---- fields, in order -------------------------------------------------
    uint32_t ul_VertexColorMode = 0;
    uint32_t ul_ConstantColorFlag = 0;
    GEO_VertexBuffer o_OwnVertexBuffer;
    int32_t l_OwnBufferFilled = 0;
    int32_t l_UVSetSelector = 0;
    void* pst_CurrentTextureProjector = nullptr;
    OBJ_tdst_GameObject_* pst_CurrentProjectorObject = nullptr;
    GEO_VertexBuffer* apo_PushedBuffers[GDI_Cul_PushedBuffersMax] = {};
    uint32_t ul_PushedBufferCount = 0;
    GEO_IndexBuffer* po_CurrentIndexBuffer = nullptr;
    GEO_tdst_StitchBucket_* pst_StitchBuckets = nullptr;
    uint8_t uc_StitchBucketCount = 0;
    uint32_t ul_DrawMask = GDI_Cul_InitialDrawMask;  // the whole frame's
    uint32_t ul_CurrentObjectFlags = 0;
    MATH_tdst_Vector_* pst_CurrentPoints = nullptr;
    uint32_t ul_CurrentDrawMask = GDI_Cul_InitialDrawMask;
    uint32_t ul_DefaultAmbientColor = 0;
    float f_ColorScale = 0.0f;  // 255 / max(width, height)
    uint32_t ul_ForcedColor = 0;
    GRO_tdst_Struct_* pst_CurrentMaterial = nullptr;
    OBJ_tdst_GameObject_* pst_CurrentGameObject = nullptr;
    OBJ_tdst_GameObject_* pst_SharedLightingObject = nullptr;
    // The character whose bones are being drawn or given new visuals (set
    // and cleared by the skeletal animation), and whether it is drawn with
    // a reflection plane.
    OBJ_tdst_GameObject_* pst_CurrentAnimatedObject = nullptr;
    int32_t l_Reflection = 0;
    GEO_tdst_Object_* pst_CurrentMesh = nullptr;
    uint8_t uc_DrawingBones = 0;
    GRO_tdst_Struct_* pst_OverlayMaterial = nullptr;
    int32_t l_ScreenWidth = 0;
    int32_t l_ScreenHeight = 0;
    GDI_tdst_ScreenFormat_ st_ScreenFormat{};
    CAM_tdst_Camera_ st_Camera{};
    CAM_tdst_Camera_ st_SavedCamera{};
    LIGHT_tdst_List_ st_LightList{};
    SOFT_tdst_MatrixStack_ st_MatrixStack{};
    SOFT_tdst_ComputingBuffers_* pst_ComputingBuffers = nullptr;
    GDI_tdst_Fog_ st_Fog{};
    TEX_tdst_Manager_ st_TexManager{};
    uint32_t aul_TexturesLoaded[2] = {};
    uint32_t ul_CurrentAmbientColor = 0;
    uint32_t ul_LitColorAmbient = 0;
    uint32_t ul_DisplayFlags = 0;
    // Set to 1 before each view's visibility pass.
    uint8_t uc_VisibilityPass = 0;
    // Multiplies the level of detail the visibility pass gives an object
    // (its size on screen in pixels at 1).
    float f_LODScale = 1.0f;
    // The projectors' word, cleared before each static receiver is drawn.
    uint32_t ul_ProjectionWord = 0;
    // Bit 0x100000 (GDI_Cul_RF_FlashDrawing): the Flash renderer is drawing.
    uint32_t ul_RenderFlags = 0;
    WOR_tdst_World_* pst_World = nullptr;
    MATH_tdst_Matrix_ st_ProjectedTextureMatrix{};
    GRO_tdst_Struct_* pst_OverrideMaterial = nullptr;
    uint32_t ul_FrameCounter = 0;
    float af_LayerUVOffset[GDI_Cul_LayerOverrides][2] = {};
    uint16_t auw_LayerAlpha[GDI_Cul_LayerOverrides] = {};
    int16_t w_CurrentLayer = 0;
    uint32_t ul_LayerOverrideFlags = 0;
    // The material drawing's per-layer state the platform device reads: the
    // layer alpha byte (layer flag 0x400), the depth offset of overlay
    // materials, the UVs of the draw; the shadow material (the one override
    // every material draws with) and whether a shadow is being rendered.
    uint8_t uc_LayerAlpha = 0xFF;
    float f_DepthOffset = 0.0f;
    GEO_tdst_UV_* pst_DrawUVs = nullptr;
    GRO_tdst_Struct_* pst_ShadowMaterial = nullptr;
    int32_t l_ShadowRendering = 0;
    // The ambient colour of the object being drawn (the cartoon light reads it).
    uint32_t ul_ObjectAmbientColor = 0;
    // The first light sent for the object being drawn, and the object that
    // carries it (the cartoon ramp shades along it); null when none was sent.
    LIGHT_tdst_Light_* pst_FirstLight = nullptr;
    OBJ_tdst_GameObject_* pst_FirstLightObject = nullptr;
};
