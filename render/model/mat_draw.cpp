// Drawing one mesh element with its material: the layer loop with its
// colour sources and two-pass layers, the UV animation of a layer (scale,
// position, scrolling, stepped and continuous rotation about a pivot,
// strips and atlases) stepped at most once per device frame, the
// texture-coordinate modes and the lightmap pass. Main thread, inside the
// frame's render pass; nothing here allocates.
#include <cmath>
#include <cstring>

#include "engine/base/timemanager.h"
#include "render/model/gdi.h"
#include "render/model/gdi_drawlist.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/sprite.h"

namespace {

// Takes a mesh element from the choice of its material to the device's draw calls.
// MAT_DrawIndexedTriangle picks the sub-material, and MAT_DrawIndexedTriangle_MT sets colour,
// alpha and blending for each active layer, calls MAT_ComputeUV and draws. MAT_ComputeUV has
// MAT_VUDecompress unpack the layer's words into a transform, which MAT_ComputeTexGen passes to
// the device as a texture matrix. The steps share their state through the device, so pushed
// buffers and light changes are undone before the next layer. The animation accumulators live in
// the layers, with a frame mark in the motion word.
constexpr uint32_t kDrawNothing = 0x02000000;
constexpr uint32_t kDrawLayers = 0x1;
constexpr uint32_t kForcedColour = 0x100;
constexpr uint32_t kForcedColourOff = 0x40;
constexpr uint32_t kMirroredEnvironment = 0x8000;
constexpr uint32_t kOverrideOffsets = 0x1;
constexpr uint32_t kOverrideAlpha = 0x2;
constexpr uint32_t kObjectUVsLikePoints = 0x2;
constexpr uint32_t kObjectLayerFlag = 0x10;
constexpr uint32_t kStatusNeverActive = 0x04000000;
constexpr float kTwoPi = 6.2831853f;
constexpr float kOverlayDepthOffset = -0.00001f;

// Entry k is the sine of k sixteenths of a turn, so entry 4 is a quarter turn, 1.0. The cosine is
// read four entries further on, modulo 16.
constexpr float kSinTable[16] = {0.0f,        0.38268343f,  0.70710678f,  0.92387953f, 1.0f,         0.92387953f,
                                 0.70710678f, 0.38268343f,  0.0f,         -0.38268343f, -0.70710678f, -0.92387953f,
                                 -1.0f,       -0.92387953f, -0.70710678f, -0.38268343f};

float WordFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// The position (or speed) float of a U or V word.
float PositionOf(uint32_t w) { return w == 0 || w == MAT_Cul_NoPos ? 0.0f : WordFloat(w << 16); }
// A U or V word packs two floats cut to their upper bits: the scale in the top 15 bits, the
// position or speed in the low 16. 0x3F803F00 gives scale 1.0 and position 0.5. Bit 16 is masked
// off because MAT_ComputeRotationMatrix reads it as part of the rotation.
float ScaleOf(uint32_t w) { return WordFloat(w & ~0x1FFFFu); }

// Without a clock the step is 0, so the accumulators stand still.
float FrameStep() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetDT() : 0.0f;
}

// The clock's total is scaled by 1e-6, so 2500000 becomes 2.5.
float GameSeconds() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? static_cast<float>(clock->GetTotalScaledTime()) * 1e-6f : 0.0f;
}

// Accumulators move only while the engine runs and the drawn object can be
// active.
bool MayAdvance(GDInterface* device) {
    if (device->pst_CurrentGameObject == nullptr) return false;
    if (GRO_g_ObjectAccess.pfn_GetStatusFlags != nullptr &&
        (GRO_g_ObjectAccess.pfn_GetStatusFlags(device->pst_CurrentGameObject) & kStatusNeverActive) != 0)
        return false;
    // With no hook installed the engine counts as running.
    return GDI_g_Hooks.pfn_EngineRunning == nullptr || GDI_g_Hooks.pfn_EngineRunning() != 0;
}

// The mark has four bits in the motion word, so the frame counter is kept modulo 16: frame 35 is
// marked 3.
uint32_t FrameNibble(const GDInterface* device) { return device->ul_FrameCounter & 15; }
bool AdvancedThisFrame(const GDInterface* device, const MAT_tdst_MTLevel_* layer) {
    return ((layer->ul_MotionWord >> 16) & 15) == FrameNibble(device);
}

GRO_tdst_Visu_* CurrentVisu(GDInterface* device) {
    OBJ_tdst_GameObject_* object = device->pst_CurrentGameObject;
    return object != nullptr && GRO_g_ObjectAccess.pfn_GetVisu != nullptr ? GRO_g_ObjectAccess.pfn_GetVisu(object) : nullptr;
}

// The object's own colours stand in for the mesh's only on the mesh they
// were made for, and only when they cover each of its vertices: a visual
// drawn with another mesh (a level of detail, a sub-mesh) or whose colours
// were kept for another vertex count leaves the mesh's colours in place.
GEO_VertexBuffer* OwnColours(GRO_tdst_Visu_* visu, const GEO_tdst_Object_* mesh) {
    if (visu == nullptr || mesh == nullptr || visu->pst_Object != reinterpret_cast<const GRO_tdst_Struct_*>(mesh))
        return nullptr;
    GEO_VertexBuffer& own = GRO_VisuVertexBuffer(visu);
    if (!own.HasStream(GEO_VertexBuffer::Stream_Colors) || own.GetNumColor() < mesh->o_VertexBuffer.GetNumPosition())
        return nullptr;
    return &own;
}

// A true result means one entry was added to the device's stack and the caller must take it off
// again after drawing. On false the stack is unchanged and the mesh's own colours are used.
bool PushOwnColours(GDInterface* device, GRO_tdst_Visu_* visu, const GEO_tdst_Object_* mesh) {
    GEO_VertexBuffer* own = OwnColours(visu, mesh);
    if (own == nullptr || device->ul_PushedBufferCount >= GDI_Cul_PushedBuffersMax) return false;
    device->apo_PushedBuffers[device->ul_PushedBufferCount++] = own;
    return true;
}

// A mesh with a position stream is drawn from the device's buffers; any other mesh passes its
// point and UV arrays by hand.
void DrawElement(GDInterface* device, GEO_tdst_Object_* mesh, GEO_tdst_ElementIndexedTriangles_* element) {
    if (mesh->o_VertexBuffer.HasStream(GEO_VertexBuffer::Stream_Positions))
        device->DrawTriangles();
    else
        device->DrawIndexedTriangles(element, device->pst_CurrentPoints, mesh->dst_UV,
                                     static_cast<uint32_t>(mesh->l_NbPoints));
}

void SetConstantColour(GDInterface* device, uint32_t colour) {
    if (device->pst_ComputingBuffers != nullptr) device->pst_ComputingBuffers->ul_ConstantColor = colour;
}
uint32_t ConstantColour(const GDInterface* device) {
    return device->pst_ComputingBuffers != nullptr ? device->pst_ComputingBuffers->ul_ConstantColor : 0;
}
void ClearXor(GDInterface* device) {
    if (device->pst_ComputingBuffers != nullptr) device->pst_ComputingBuffers->ul_ColorXor = 0;
}

void Identity(MATH_tdst_Matrix_* m) {
    std::memset(m, 0, sizeof *m);
    m->Ix = m->Jy = m->Kz = 1.0f;
    m->w = 1.0f;
}

// out's 3x3 part = a's x b's, rows I, J, K; out's other words are kept.
void Mul33(MATH_tdst_Matrix_* out, const MATH_tdst_Matrix_& a, const MATH_tdst_Matrix_& b) {
    const float ra[3][3] = {{a.Ix, a.Iy, a.Iz}, {a.Jx, a.Jy, a.Jz}, {a.Kx, a.Ky, a.Kz}};
    const float rb[3][3] = {{b.Ix, b.Iy, b.Iz}, {b.Jx, b.Jy, b.Jz}, {b.Kx, b.Ky, b.Kz}};
    float r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = ra[i][0] * rb[0][j] + ra[i][1] * rb[1][j] + ra[i][2] * rb[2][j];
    out->Ix = r[0][0], out->Iy = r[0][1], out->Iz = r[0][2];
    out->Jx = r[1][0], out->Jy = r[1][1], out->Jz = r[1][2];
    out->Kx = r[2][0], out->Ky = r[2][1], out->Kz = r[2][2];
}

const MATH_tdst_Matrix_* MatrixOf(OBJ_tdst_GameObject_* object) {
    return object != nullptr && GRO_g_ObjectAccess.pfn_GetGlobalMatrix != nullptr
               ? GRO_g_ObjectAccess.pfn_GetGlobalMatrix(object)
               : nullptr;
}

// The cartoon ramp under the first light: the light's colour goes to the
// constant colour, and the ramp's first column follows the direction toward
// the light, turned with the object.
void CartoonLight(GDInterface* device, OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* a) {
    LIGHT_tdst_Light_* light = device->pst_FirstLight;
    device->ChangeLightColorForCartoon(light);
    const MATH_tdst_Matrix_* lightMatrix = MatrixOf(device->pst_FirstLightObject);
    const MATH_tdst_Matrix_* objectMatrix = MatrixOf(object);
    MATH_tdst_Vector_ l{};
    if (lightMatrix != nullptr) {
        // An omni light's direction runs from the object's origin to the light, so it changes as
        // the object moves. Other types use the reverse of the light's J row, the same for all
        // objects.
        if ((light->ul_Flags & LIGHT_Cul_TypeMask) == LIGHT_Cul_Omni) {
            const MATH_tdst_Vector_ at = objectMatrix != nullptr ? objectMatrix->T : MATH_tdst_Vector_{};
            MATH_SubVector(&l, &lightMatrix->T, &at);
        } else {
            l = {-lightMatrix->Jx, -lightMatrix->Jy, -lightMatrix->Jz};
        }
    }
    const float length = MATH_f_NormVector(&l);
    // Without a light matrix, or with the object exactly at an omni light, the vector stays zero
    // and the ramp's first column is zero too.
    if (length > 0.0f) MATH_ScaleVector(&l, &l, 1.0f / length);
    MATH_tdst_Matrix_ c = *a;
    c.Ix = -l.x;
    c.Jx = -l.y;
    c.Kx = -l.z;
    // The rotation's translation is cleared, so the product keeps C's.
    MATH_tdst_Matrix_ rotation;
    Identity(&rotation);
    if (objectMatrix != nullptr) {
        rotation.Ix = objectMatrix->Ix, rotation.Iy = objectMatrix->Iy, rotation.Iz = objectMatrix->Iz;
        rotation.Jx = objectMatrix->Jx, rotation.Jy = objectMatrix->Jy, rotation.Jz = objectMatrix->Jz;
        rotation.Kx = objectMatrix->Kx, rotation.Ky = objectMatrix->Ky, rotation.Kz = objectMatrix->Kz;
    }
    *a = c;
    // Multiplying by the object's rows on the left turns the columns of c into the object's own
    // axes. The first column becomes minus the dot product of each object row with the light
    // direction. The copy just before supplies the translation, which Mul33 does not write.
    Mul33(a, rotation, c);
}

}  // namespace

// Returns 0 for no special mode, 1 for vertex colours, 2 for a lightmap and 3 for bit 0x20 without
// bit 0x40. A mask of 0x60 gives 2 when the visual names a texture and 1 when its index is -1.
int32_t GEO_l_VisualLightingMode(const GRO_tdst_Visu_* visu) {
    if (visu == nullptr || (visu->ul_DrawMask & 0x20) == 0) return 0;
    if ((visu->ul_DrawMask & 0x40) == 0) return 3;
    return visu->w_TextureIndex == -1 ? 1 : 2;
}

void MAT_DrawIndexedTriangle(GEO_tdst_Object_* mesh, GRO_tdst_Struct_* material,
                             GEO_tdst_ElementIndexedTriangles_* element) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || mesh == nullptr || element == nullptr) return;
    if (device->ul_CurrentDrawMask & kDrawNothing) return;
    device->pst_CurrentMesh = mesh;
    GRO_tdst_Struct_* m = material != nullptr ? MAT_pst_SubMaterial(material, element->l_MaterialId) : nullptr;
    // A missing material, or a multi-material with no sub-materials, falls back to the default, so
    // the element is still drawn.
    if (m == nullptr) m = &MAT_gst_DefaultSingleMaterial.st_Id;
    if (MAT_ul_Type(m) == GRO_Cul_MaterialMultiTexture)
        MAT_DrawIndexedTriangle_MT(device, mesh, reinterpret_cast<MAT_tdst_MultiTexture_*>(m), element);
    // An overlay material leaves a depth offset on the device; clearing it here keeps it from
    // reaching whatever is drawn next.
    device->f_DepthOffset = 0.0f;
    ClearXor(device);
}

void MAT_DrawIndexedTriangle_MT(GDInterface* device, GEO_tdst_Object_* mesh, MAT_tdst_MultiTexture_* own,
                                GEO_tdst_ElementIndexedTriangles_* element) {
    MAT_tdst_MultiTexture_* m = own;
    if (device->pst_OverrideMaterial != nullptr) {
        GRO_tdst_Struct_* override = device->pst_OverrideMaterial;
        // Under an override only materials that carry the flag are drawn, except in the shadow
        // material's case, where each one is. Nothing has been set up on the device for layers
        // yet, so these returns need no cleanup.
        if (override != device->pst_ShadowMaterial && (own->ul_Flags & MAT_Cul_Flag_UnderOverride) == 0) return;
        if (MAT_ul_Type(override) != GRO_Cul_MaterialMultiTexture) return;
        m = reinterpret_cast<MAT_tdst_MultiTexture_*>(override);
    }
    device->pst_CurrentMaterial = &m->st_Id;

    // With no layers, or with layers switched off in the draw mask, the element is drawn once
    // without a texture. The element's own material becomes the current one, even under an
    // override.
    if (MAT_b_LayerEnd(m->pst_FirstLevel) || (device->ul_CurrentDrawMask & kDrawLayers) == 0) {
        device->pst_CurrentMaterial = &own->st_Id;
        device->SetTextureBlending(0xFFFFFFFFu, 7, 0, 0);
        DrawElement(device, mesh, element);
    } else {
        GRO_tdst_Visu_* visu = CurrentVisu(device);
        // Shadow rendering forces mode 0, so neither the visual's vertex colours nor its lightmap
        // come into play.
        const int32_t mode = device->l_ShadowRendering != 0 ? 0 : GEO_l_VisualLightingMode(visu);
        // Saved once before the loop, so a layer that switches lighting can put back the state the
        // element started with.
        const int lighting = device->IsLightingEnable();
        bool wantsLightmap = false;
        device->w_CurrentLayer = -1;
        const bool glowPass = DrawListManager::s_Instance != nullptr && DrawListManager::s_Instance->IsFlushingGlow();
        for (MAT_tdst_MTLevel_* layer = m->pst_FirstLevel; !MAT_b_LayerEnd(layer); layer = layer->pst_NextLevel) {
            // Counted before the skips below, so the index is the layer's place in the chain. If
            // the first layer is off, the second still reads the overrides at index 1.
            ++device->w_CurrentLayer;
            const uint32_t flags = layer->ul_LayerFlags;
            if (flags & MAT_Cul_LF_Off) continue;
            if (glowPass && (layer->ul_MotionWord & MAT_Cul_MW_AlphaGlow) == 0) continue;
            // With this flag the texture id is a render target's handle, not a list index, so it
            // must not be looked up in the texture list.
            const uint32_t renderTarget = layer->ul_Flags & MAT_Cul_XFlag_RenderTarget;
            const TEX_tdst_Data_* entry = layer->s_TextureId >= 0 && renderTarget == 0
                                              ? TEX_List_GetTexture(static_cast<int16_t>(layer->s_TextureId))
                                              : nullptr;
            const bool spriteLayer = entry != nullptr && (entry->uw_Flags & TEX_Cuw_Flag_SpriteGen) != 0;

            ClearXor(device);
            if ((device->ul_CurrentDrawMask & kForcedColour) != 0 && (device->ul_CurrentDrawMask & kForcedColourOff) == 0)
                SetConstantColour(device, device->ul_ForcedColor);

            uint32_t source = MAT_ul_ColorSource(flags);
            // In lightmap mode the default source becomes plain white, so the material's lighting
            // colour is not modulated in; the lightmap is added after the loop.
            if (mode == 2 && source == 0) source = 4;
            device->ul_ConstantColorFlag = 0;
            bool modulated = false, pushed = false, lightingChanged = false;
            switch (source) {
            case 0:
                if ((m->ul_Ambiant >> 24) != 0 && m->ul_Ambiant != 0x2B959595u && mode != 1) {
                    device->ModulateLightsAndAmbientWithColor(m->ul_Ambiant);
                    modulated = true;
                }
                if (mode == 1) {
                    pushed = PushOwnColours(device, visu, mesh);
                    device->ul_VertexColorMode = 1;
                } else {
                    // White with a zero top byte. Unless the layer brings its own alpha, the byte
                    // is filled in below, giving 0xFFFFFFFF.
                    SetConstantColour(device, 0x00FFFFFF);
                    device->ul_VertexColorMode = 0;
                }
                break;
            case 1:
                device->SetAmbientColor(device->ul_DefaultAmbientColor);
                // This source forces lighting on and resets the lights, so the saved lighting
                // state is restored after the draw.
                device->EnableLighting(1);
                device->ResetLights();
                device->ul_VertexColorMode = 1;
                lightingChanged = true;
                break;
            case 2: {
                // The top byte of the diffuse colour is dropped: 0x80FF0000 becomes 0x00FF0000,
                // and the alpha step below makes it 0xFFFF0000 for a layer without its own alpha.
                const uint32_t constant = m->ul_Diffuse & 0x00FFFFFFu;
                SetConstantColour(device, constant);
                device->ul_VertexColorMode = 0;
                device->ul_ConstantColorFlag = 1;
                if (constant != 0x66E5E5E5u && mode != 1) {
                    device->ModulateLightsAndAmbientWithColor(constant);
                    modulated = true;
                }
                break;
            }
            case 3:
                // If the visual's colours cannot be pushed, the vertex colour mode is set all the
                // same and the mesh's colours are used.
                pushed = PushOwnColours(device, visu, mesh);
                device->ul_VertexColorMode = 1;
                break;
            case 4:
                SetConstantColour(device, 0x00FFFFFF);
                device->ul_VertexColorMode = 0;
                // Mode 3 draws this source unlit, so lighting goes off for this layer only.
                if (mode == 3) {
                    device->EnableLighting(0);
                    lightingChanged = true;
                }
                break;
            default: break;
            }

            if (flags & MAT_Cul_LF_LayerAlpha) {
                const auto index = static_cast<uint16_t>(device->w_CurrentLayer);
                // An entry of 0xFFFF means no override for that layer. Otherwise the alpha is bits
                // 8 to 15 of the extended flags: 0x00018000 gives 0x80, or 128.
                const bool overridden = (device->ul_LayerOverrideFlags & kOverrideAlpha) != 0 &&
                                        index < GDI_Cul_LayerOverrides && device->auw_LayerAlpha[index] != 0xFFFF;
                device->uc_LayerAlpha = overridden ? static_cast<uint8_t>(device->auw_LayerAlpha[index])
                                                   : static_cast<uint8_t>(layer->ul_Flags >> 8);
            } else if (source != 1) {
                SetConstantColour(device, ConstantColour(device) | 0xFF000000u);
            }
            // Only an opaque layer, with blend mode 0 and no alpha test, asks for the lightmap,
            // which is then drawn once however many such layers there are.
            if (mode == 2 && MAT_ul_BlendMode(flags) == 0 && (flags & MAT_Cul_LF_AlphaTest) == 0) wantsLightmap = true;

            uint32_t blending = flags;
            // An overlay lies on a surface already drawn, so it leaves the depth buffer alone and
            // is shifted slightly in depth to keep the two apart.
            if (m->ul_Flags & MAT_Cul_Flag_Overlay) {
                blending |= MAT_Cul_LF_NoDepthWrite;
                device->f_DepthOffset = kOverlayDepthOffset;
            } else {
                device->f_DepthOffset = 0.0f;
            }
            // A two-pass layer is first drawn with colour writes off. The second pass turns colour
            // back on and switches off depth writes and the alpha test, so it works against the
            // depth the first pass left.
            if (flags & MAT_Cul_LF_TwoPass) blending |= MAT_Cul_LF_NoColorWrite;
            const auto texture = static_cast<uint32_t>(layer->s_TextureId);
            device->SetTextureBlending(texture, blending, layer->ul_MotionWord, static_cast<int>(renderTarget));
            // Comes once before either pass, so both passes use the same texture matrix and the
            // animation does not step between them.
            MAT_ComputeUV(mesh, element, layer);
            if (spriteLayer) {
                MAT_RasterizeUV(device, mesh, layer, element);
            } else {
                DrawElement(device, mesh, element);
                if (flags & MAT_Cul_LF_TwoPass) {
                    blending = (blending | MAT_Cul_LF_NoDepthWrite) & ~MAT_Cul_LF_NoColorWrite;
                    device->SetTextureBlending(texture, blending & ~MAT_Cul_LF_AlphaTest, layer->ul_MotionWord,
                                               static_cast<int>(renderTarget));
                    DrawElement(device, mesh, element);
                }
            }
            // The undo steps run before the next layer; otherwise a pushed buffer or a changed
            // light would carry over into its colours.
            if (pushed) --device->ul_PushedBufferCount;
            if (lightingChanged) device->EnableLighting(lighting);
            if (modulated) device->RestoreLightColor();
        }
        device->w_CurrentLayer = 0;
        if (wantsLightmap) MAT_DrawLightmap();
    }
    // 0x12 is the two object flags that MAT_ComputeUV works on, 0x2 and 0x10. Clearing them and
    // the UV pointer keeps this mesh's choices from reaching the next element.
    device->ul_CurrentObjectFlags &= ~0x12u;
    device->pst_DrawUVs = nullptr;
    device->SetTextureBlending(0xFFFFFFFFu, 7, 0, 0);
}

void MAT_ComputeUV(GEO_tdst_Object_* mesh, GEO_tdst_ElementIndexedTriangles_* element, MAT_tdst_MTLevel_* layer) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    const auto mode = static_cast<uint8_t>(MAT_ul_TexCoordMode(layer->ul_LayerFlags));
    device->ul_CurrentObjectFlags &= ~kObjectLayerFlag;
    const uint32_t u = layer->ScaleSPeedPosU, v = layer->ScaleSPeedPosV;
    // A layer is still when both words are exactly scale 1.0, or when either word is 0 and it has
    // no atlas. It then gets no transform, and its accumulators and frame mark are left alone.
    const bool still = (u == MAT_Cul_ScaleOne && v == MAT_Cul_ScaleOne) ||
                       ((u == 0 || v == 0) && (layer->ul_LayerFlags & MAT_Cul_LF_Atlas) == 0);
    MAT_tdst_Decompressed_UVMatrix_ transform{};
    if (!still) MAT_VUDecompress(layer, &transform, 1);
    MAT_ComputeTexGen(mode, mesh, element, layer->ul_Flags, still ? nullptr : &transform);
    // Only mode 1 reads the mesh's second UV set; the other modes select the first, also when the
    // coordinates are generated.
    if (mode == 1) {
        device->pst_DrawUVs = static_cast<GEO_tdst_UV_*>(mesh->dst_SecondUV);
        device->l_UVSetSelector = 1;
    } else {
        device->ul_CurrentObjectFlags &= ~kObjectUVsLikePoints;
        device->pst_DrawUVs = mesh->dst_UV;
        device->l_UVSetSelector = 0;
    }
}

// Builds the transform in a fixed order: scale, then atlas or position and scrolling, then
// rotation, then the device's offsets. Strips leave early and use none of the later steps, nor the
// frame mark.
void MAT_VUDecompress(MAT_tdst_MTLevel_* layer, MAT_tdst_Decompressed_UVMatrix_* out, int advance) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    const uint32_t flags = layer->ul_LayerFlags;
    if (flags & MAT_Cul_LF_Strip) {
        out->UU = out->VV = 1.0f;
        out->UV = out->VU = 0.0f;
        // For a strip the position float holds the frame count in hundredths, rounded to the
        // nearest: a low half of 0x3DCD is about 0.1001 and gives 10 frames. A count below 1 is
        // treated as 1, so the divisions stay valid.
        const auto frames = static_cast<int32_t>(100.0f * PositionOf(layer->ScaleSPeedPosU) + 0.5f);
        const float n = frames > 0 ? static_cast<float>(frames) : 1.0f;
        out->AddV = 0.0f;
        // The strip has its own full frame stamp, so several elements sharing the layer move its
        // timer once per frame.
        if (layer->ul_StripStamp != device->ul_FrameCounter) {
            layer->ul_StripStamp = device->ul_FrameCounter;
            // The speed bits give the time of the whole strip in tenths: 20 with 10 frames makes
            // 0.2 per frame.
            const float period = 0.1f * static_cast<float>(layer->ul_MotionWord & MAT_Cul_MW_SpeedMask) / n;
            const float dt = FrameStep();
            if (dt > period) {
                // A step longer than one period skips frames: 0.5 over a period of 0.2 advances 2.
                // Running past the end restarts at frame 0 without carrying the excess. A period
                // of 0 adds nothing.
                layer->f_StripFrame += period > 0.0f ? std::trunc(dt / period) : 0.0f;
                if (layer->f_StripFrame >= n) layer->f_StripFrame = 0.0f;
                layer->f_StripTimer = 0.0f;
            } else if (layer->f_StripTimer > period) {
                layer->f_StripFrame += 1.0f;
                if (layer->f_StripFrame >= n) layer->f_StripFrame = 0.0f;
                layer->f_StripTimer = 0.0f;
            } else {
                layer->f_StripTimer += dt;
            }
        }
        out->AddU = layer->f_StripFrame / n;
        return;
    }
    out->UU = ScaleOf(layer->ScaleSPeedPosU);
    out->VV = ScaleOf(layer->ScaleSPeedPosV);
    out->UV = out->VU = 0.0f;
    if (flags & MAT_Cul_LF_Atlas) {
        MAT_VUComputeAnimTex(layer, out, advance);
    } else {
        // The position is multiplied by the scale, so scale 2 with position 0.25 gives 0.5. For a
        // scrolling layer the same value is a speed, which MAT_VUDecompressSpeed replaces with the
        // accumulated offset.
        out->AddU = out->UU * PositionOf(layer->ScaleSPeedPosU);
        out->AddV = out->VV * PositionOf(layer->ScaleSPeedPosV);
        if (flags & (MAT_Cul_LF_ScrollU | MAT_Cul_LF_ScrollV)) MAT_VUDecompressSpeed(layer, out, advance);
    }
    MAT_ComputeRotationMatrix(layer, out);
    const auto index = static_cast<uint16_t>(device->w_CurrentLayer);
    // Added after the rotation has wrapped the offsets, so these are not turned with the texture
    // and the sum may leave the range 0 to 1.
    if ((device->ul_LayerOverrideFlags & kOverrideOffsets) != 0 && index < GDI_Cul_LayerOverrides) {
        out->AddU += device->af_LayerUVOffset[index][0];
        out->AddV += device->af_LayerUVOffset[index][1];
    }
    // Must stay last: scrolling and rotation both test this mark, and setting it sooner would stop
    // them from moving.
    layer->ul_MotionWord = (layer->ul_MotionWord & ~0xF0000u) | (FrameNibble(device) << 16);
}

// On entry the offsets in out hold speeds, on return the accumulated positions. A second call in
// the same frame, or one for an object that may not advance, returns the stored position
// unchanged.
void MAT_VUDecompressSpeed(MAT_tdst_MTLevel_* layer, MAT_tdst_Decompressed_UVMatrix_* out, int advance) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    const bool fresh = !AdvancedThisFrame(device, layer) && MayAdvance(device);
    const float dt = FrameStep();
    const auto step = [&](uint32_t flag, float& accumulator, float& offset) {
        if ((layer->ul_LayerFlags & flag) == 0) return;
        if (fresh) {
            accumulator += offset * dt;
            // Dropping whole turns keeps the accumulator between -1 and 1: 0.98 plus a speed of
            // 0.5 over a step of 0.1 gives 1.03, stored as 0.03.
            if (advance) accumulator -= std::trunc(accumulator);
        }
        offset = accumulator;
    };
    step(MAT_Cul_LF_ScrollU, layer->f_OffsetU, out->AddU);
    step(MAT_Cul_LF_ScrollV, layer->f_OffsetV, out->AddV);
}

void MAT_VUComputeAnimTex(MAT_tdst_MTLevel_* layer, MAT_tdst_Decompressed_UVMatrix_* out, int advance) {
    GDInterface* device = GDInterface::GetCurrent();
    // The atlas word holds columns, rows and the upper half of a float duration: 0x04023E00 means
    // 4 columns, 2 rows and 0.125 per cell, so one cell scales U by 0.25 and V by 0.5.
    const uint32_t columns = layer->ul_AtlasWord >> 24;
    const uint32_t rows = (layer->ul_AtlasWord >> 16) & 0xFF;
    const float duration = layer->ul_AtlasWord == 0 ? 0.0f : WordFloat((layer->ul_AtlasWord & 0xFFFFu) << 16);
    out->UU = columns != 0 ? 1.0f / static_cast<float>(columns) : 1.0f;
    out->VV = rows != 0 ? 1.0f / static_cast<float>(rows) : 1.0f;
    out->AddU = out->AddV = 0.0f;
    const float now = GameSeconds();
    // Time is measured against the layer's own stamp, so a second call at the same clock time
    // finds a difference of 0 and does not step again. However long the gap, one call moves at
    // most one cell.
    if (now - layer->f_AtlasStamp > duration) {
        layer->f_AtlasStamp = now;
        if (layer->l_AtlasFrame < -1) layer->l_AtlasFrame = 0;
        const uint32_t last = columns * rows - 1;
        // The cast turns a frame of -1 into the largest unsigned value, so for an atlas with cells
        // it restarts at frame 0 with both offsets cleared.
        if (static_cast<uint32_t>(layer->l_AtlasFrame) > last) {
            layer->l_AtlasFrame = 0;
            layer->f_OffsetU = layer->f_OffsetV = 0.0f;
        } else {
            ++layer->l_AtlasFrame;
            if (advance) {
                if (columns > 0) layer->f_OffsetU += 1.0f / static_cast<float>(columns);
                // Past the last column U returns to the start and V goes down one row, wrapping at
                // 0. In a 4 by 2 atlas, U 0.75 and V 0 become U 0 and V 0.5.
                if (layer->f_OffsetU >= 1.0f) {
                    layer->f_OffsetU -= 1.0f;
                    if (rows > 0) layer->f_OffsetV -= 1.0f / static_cast<float>(rows);
                    if (layer->f_OffsetV < 0.0f) layer->f_OffsetV += 1.0f;
                }
            }
        }
    }
    if (device != nullptr && MayAdvance(device)) {
        out->AddU += layer->f_OffsetU;
        out->AddV += layer->f_OffsetV;
    }
}

void MAT_ComputeRotationMatrix(MAT_tdst_MTLevel_* layer, MAT_tdst_Decompressed_UVMatrix_* out) {
    GDInterface* device = GDInterface::GetCurrent();
    float s, c;
    if (layer->ul_MotionWord & MAT_Cul_MW_Rotate) {
        if (device != nullptr && !AdvancedThisFrame(device, layer) && MayAdvance(device)) {
            // The factor is a tenth of a degree in radians, so a speed of 900 turns the texture 90
            // degrees per unit of the clock's step.
            layer->f_Angle += 0.0017453333f * static_cast<float>(layer->ul_MotionWord & MAT_Cul_MW_SpeedMask) * FrameStep();
            if (layer->f_Angle > kTwoPi) layer->f_Angle -= kTwoPi;
            if (layer->f_Angle < -kTwoPi) layer->f_Angle += kTwoPi;
        }
        s = std::sin(layer->f_Angle);
        c = std::cos(layer->f_Angle);
    } else {
        const uint32_t u = layer->ScaleSPeedPosU, v = layer->ScaleSPeedPosV;
        // A fixed rotation is a number of sixteenths spread over bits 16 and 0 of both words. With
        // only bit 0 of the U word set, k is 4, so the sine is 1 and the cosine 0, a quarter turn.
        const uint32_t k = 8 * ((u >> 16) & 1) + 4 * (u & 1) + 2 * ((v >> 16) & 1) + (v & 1);
        s = kSinTable[k];
        c = kSinTable[(k + 4) & 15];
        // Clears the speed bits in the layer itself. Strips read their time from those bits, and
        // they return from MAT_VUDecompress before reaching this.
        layer->ul_MotionWord &= ~MAT_Cul_MW_SpeedMask;
    }
    const float pu = layer->f_PivotU, pv = layer->f_PivotV;
    // Shifts the offsets so that the turn is about the pivot instead of the origin; with no
    // rotation both corrections are 0. A quarter turn about (0.5, 0.5) leaves AddU as it was and
    // adds 1 to AddV, which the wrap below takes off again.
    out->AddU -= s * pu + c * pv - pv;
    out->AddV -= c * pu - s * pv - pu;
    if (out->AddU >= 1.0f) out->AddU -= 1.0f;
    if (out->AddU < 0.0f) out->AddU += 1.0f;
    if (out->AddV >= 1.0f) out->AddV -= 1.0f;
    if (out->AddV < 0.0f) out->AddV += 1.0f;
    // All four old terms are copied first, because each is needed again after the entry it came
    // from has been overwritten.
    const float a = out->UU, b = out->UV, t = out->VU, uu = out->VV;
    out->UU = c * a - s * t;
    out->UV = c * b - s * uu;
    out->VU = s * a + c * t;
    out->VV = s * b + c * uu;
}

void MAT_ComputeTexGen(uint8_t mode, GEO_tdst_Object_*, GEO_tdst_ElementIndexedTriangles_*, uint32_t,
                       MAT_tdst_Decompressed_UVMatrix_* transform) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    MATH_tdst_Matrix_ a, b;
    Identity(&a);
    Identity(&b);
    if (transform != nullptr) {
        // Generated coordinates need the transform applied after their own matrix, so it waits in
        // b; modes 0 and 1 use it directly as the texture matrix.
        MATH_tdst_Matrix_& t = mode > 1 ? b : a;
        t.Ix = transform->UU;
        t.Iy = transform->UV;
        t.Iz = 0.0f;
        t.Jx = transform->VU;
        t.Jy = transform->VV;
        t.Jz = 0.0f;
        t.Kx = t.Ky = t.Kz = 0.0f;
        t.T = {transform->AddU, transform->AddV, 1.0f};
    }
    int32_t source = 0;
    const MATH_tdst_Matrix_& view = device->st_Camera.st_InverseMatrix;
    switch (mode) {
    case 2:
        // The factor of one half and the offset 0.5 bring a component between -1 and 1 into 0 to
        // 1: a view component of 1 lands on 0 and one of -1 on 1.
        a.Ix = -0.5f * view.Ix;
        a.Iy = -0.5f * view.Iy;
        a.Iz = 0.0f;
        a.Jx = -0.5f * view.Jx;
        a.Jy = -0.5f * view.Jy;
        a.Jz = 0.0f;
        a.Kx = -0.5f * view.Kx;
        a.Ky = -0.5f * view.Ky;
        a.Kz = 0.0f;
        if (device->ul_CurrentDrawMask & kMirroredEnvironment) {
            a.Ix = -a.Ix;
            a.Iy = -a.Iy;
        }
        a.T = {0.5f, 0.5f, 1.0f};
        source = 2;
        break;
    case 3:
    case 13: {
        // The ramp is read along the object's bounding-volume vector seen
        // from the camera.
        OBJ_tdst_GameObject_* object = device->pst_CurrentGameObject;
        const float* bv = object != nullptr && GRO_g_ObjectAccess.pfn_GetBV != nullptr
                              ? GRO_g_ObjectAccess.pfn_GetBV(object)
                              : nullptr;
        MATH_tdst_Vector_ d{};
        if (bv != nullptr) {
            const MATH_tdst_Vector_ first{bv[0], bv[1], bv[2]};
            const MATH_tdst_Matrix_& m = device->st_Camera.st_Matrix;
            d = {first.x * m.Ix + first.y * m.Jx + first.z * m.Kx, first.x * m.Iy + first.y * m.Jy + first.z * m.Ky,
                 first.x * m.Iz + first.y * m.Jz + first.z * m.Kz};
        }
        const float length = MATH_f_NormVector(&d);
        if (length > 0.0f) MATH_ScaleVector(&d, &d, 1.0f / length);
        a.Ix = 0.0f;
        // Only the second coordinate varies, as 1 minus the dot product with d: for a unit vector
        // it is 0 along d and 1 at right angles. Without a bounding volume d is zero and the
        // coordinate stays at 1.
        a.Iy = -d.x;
        a.Iz = 0.0f;
        a.Jx = 0.0f;
        a.Jy = -d.y;
        a.Jz = 0.0f;
        a.Kx = 0.0f;
        a.Ky = -d.z;
        a.Kz = 0.0f;
        a.T = {0.0f, 1.0f, 1.0f};
        source = 2;
        if (mode == 13) {
            // CartoonLight needs both a first light and an object. Without either, the mode drops
            // back to source 0.
            if (device->pst_FirstLight != nullptr && object != nullptr) {
                CartoonLight(device, object, &a);
            } else {
                source = 0;
            }
        }
        break;
    }
    case 12:
        a = device->st_ProjectedTextureMatrix;
        source = 1;
        break;
    default: break;
    }
    if (transform != nullptr && mode > 1) {
        MATH_tdst_Matrix_ product = a;
        Mul33(&product, a, b);
        // The layer's offsets are added to the generated ones and its scale does not touch them:
        // 0.5 from the environment mode plus an AddU of 0.25 gives 0.75.
        product.T.x += b.T.x;
        product.T.y += b.T.y;
        product.w = 1.0f;
        a = product;
    }
    device->SetTexGen(static_cast<GDI_TexGenSource>(source), &a);
}

GEO_tdst_Object_* MAT_pst_LightmapMesh(GRO_tdst_Visu_* visu) {
    if (visu == nullptr || visu->w_TextureIndex == -1 || visu->pst_Object == nullptr) return nullptr;
    GEO_tdst_Object_* mesh = GRO_p_GetMainGeo(visu->pst_Object);
    return mesh != nullptr && mesh->o_VertexBuffer.HasStream(GEO_VertexBuffer::Stream_UV1) ? mesh : nullptr;
}

// Expects to run right after the layer loop, while the element's mesh is still set up on the
// device; the caller resets the blending afterwards.
void MAT_DrawLightmap() {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    GRO_tdst_Visu_* visu = CurrentVisu(device);
    if (MAT_pst_LightmapMesh(visu) == nullptr) return;
    // The word 0x00080007 selects blend mode 8 and sets both repeat bits; its colour source and
    // texture-coordinate fields are 0.
    device->SetTextureBlending(static_cast<uint32_t>(visu->w_TextureIndex), 0x00080007, 0, 0);
    SetConstantColour(device, 0x00FFFFFF);
    // The lightmap is laid out in the second UV set, and the null matrix on the next line keeps
    // the last layer's scrolling or rotation from moving it.
    device->l_UVSetSelector = 1;
    device->SetTexGen(static_cast<GDI_TexGenSource>(0), nullptr);
    device->EnableLighting(0);
    device->ul_VertexColorMode = 0;
    device->DrawTriangles();
}
