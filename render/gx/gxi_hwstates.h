// The shadow of the GX states the device layer changes: every setter compares
// the request with the shadow and sends the GX call only when it changes
// something. Code that hands the GPU to an outside renderer saves a copy and
// restores it afterwards (GX_GXRestoreHwStates). GPU thread only.
#pragma once

#include <cstdint>

#include "platform/gx/gx.h"

constexpr uint32_t GXI_Cul_VtxAttrSlots = 256;
constexpr uint32_t GXI_Cul_TevStages = 16;

struct GXI_HW_States {
    uint8_t uc_ZCompare;
    uint32_t ul_ZFunction;
    uint8_t uc_ZUpdate;
    uint32_t aul_VtxDesc[GXI_Cul_VtxAttrSlots];  // GXAttrType by GXAttr
    uint32_t ul_AlphaComp0;
    uint8_t uc_AlphaRef0;
    uint32_t ul_AlphaOp;
    uint32_t ul_AlphaComp1;
    uint8_t uc_AlphaRef1;
    uint8_t uc_ZCompLoc;  // 1 before texturing, 0 after
    uint32_t ul_BlendType;
    uint32_t ul_BlendSource;
    uint32_t ul_BlendDestination;
    uint32_t ul_BlendLogicOp;
    uint8_t uc_NumChans;
    uint8_t uc_NumTexGens;
    uint8_t uc_NumTevStages;
    uint32_t ul_TevOrderStage;  // one stage only
    uint32_t ul_TevOrderCoord;
    uint32_t ul_TevOrderMap;
    uint32_t ul_TevOrderChannel;
    uint32_t ul_ChanCtrlChannel;
    uint8_t uc_ChanCtrlEnable;
    uint32_t ul_ChanCtrlAmbient;
    uint32_t ul_ChanCtrlMaterial;
    uint32_t ul_ChanCtrlLightMask;
    uint32_t ul_ChanCtrlDiffuse;
    uint32_t ul_ChanCtrlAttenuation;
    uint32_t ul_TevOpStage;
    uint32_t ul_TevOpMode;
    uint32_t ul_TevConstAlphaSwitch;
    uint8_t uc_TevConstAlpha;
    uint32_t aul_TevSwapRasterised[GXI_Cul_TevStages];
    uint32_t aul_TevSwapTexture[GXI_Cul_TevStages];
    uint32_t ul_MatColorChannel;
    GXColor st_MatColor;
    uint32_t ul_AmbColorChannel;
    GXColor st_AmbColor;
    uint32_t ul_CullMode;
    uint8_t uc_ColorUpdate;
    uint8_t uc_AlphaUpdate;
    // Array base addresses are host pointers (widened from the console's
    // 32-bit words).
    uintptr_t aul_ArrayBase[GXI_Cul_VtxAttrSlots];
    uint8_t auc_ArrayStride[GXI_Cul_VtxAttrSlots];
    uint32_t ul_CurrentMtx;
    float af_Viewport[6];  // x, y, width, height, near, far; NaN until set
};

extern GXI_HW_States g_GXI_HW_States;
// Set by code that programs TEV stages directly, so that the next TEV
// operation request is sent even when it looks unchanged.
extern uint32_t g_bTevDirty;
extern GXColor GX_WORK_COLOR;
extern uint32_t g_iColorBias;  // fourth colour input of the TEV operation
extern uint32_t g_iAlphaBias;  // fourth alpha input

// "Keep the shadow's value" for GX_GXSetZMode.
constexpr GXBool GXI_Cuc_ZKeep = 0xFF;
constexpr GXCompare GXI_Ce_ZFunctionKeep = static_cast<GXCompare>(0xFFFFFFFFu);

void GXI_HW_States_Init();
// Sends the whole record to GX without comparing.
void GX_GXApplyHwStates(GXI_HW_States* states);
// Copies the record into the shadow (when it is another one) and applies it.
void GX_GXRestoreHwStates(GXI_HW_States* states);

void GX_GXSetZMode(GXBool compare, GXCompare function, GXBool update);
void GX_GXSetBlendMode(GXBlendMode type, GXBlendFactor source, GXBlendFactor destination,
                       GXLogicOp op);
void GX_GXSetVtxDesc(GXAttr attr, GXAttrType type);
void GX_GXSetArray(GXAttr attr, const void* base, uint8_t stride);
void GX_GXSetChanCtrl(GXChannelID channel, GXBool enable, GXColorSrc ambient,
                      GXColorSrc material, uint32_t lightMask, GXDiffuseFn diffuse,
                      GXAttnFn attenuation);
void GX_GXSetNumChans(uint8_t count);
void GX_GXSetNumTexGens(uint8_t count);
void GX_GXSetNumTevStages(uint8_t count);
void GX_GXSetTevOrder(GXTevStageID stage, GXTexCoordID coord, GXTexMapID map,
                      GXChannelID channel);
void GX_GXSetChanMatColor(GXChannelID channel, GXColor colour);
void GX_GXSetChanAmbColor(GXChannelID channel, GXColor colour);
void GX_GXSetTevOp(GXTevStageID stage, GXTevMode mode);
// The states the render paths shadow in line, with the same skip rule.
void GX_GXSetAlphaCompare(GXCompare comp0, uint8_t ref0, GXAlphaOp op, GXCompare comp1,
                          uint8_t ref1);
void GX_GXSetZCompLoc(GXBool beforeTexture);
void GX_GXSetCullMode(GXCullMode mode);
void GX_GXSetColorUpdate(GXBool on);
void GX_GXSetAlphaUpdate(GXBool on);
void GX_GXSetTevSwapMode(GXTevStageID stage, GXTevSwapSel rasterised, GXTevSwapSel texture);
void GX_GXSetCurrentMtx(uint32_t matrix);
void GX_GXSetViewport(float x, float y, float width, float height, float nearZ, float farZ);
