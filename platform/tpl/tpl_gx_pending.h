// The GX texture objects and look-up tables that the software rasteriser is
// adding to platform/gx, declared here with their final names and signatures
// until it lands: not built yet. Delete this file at the merge (platform/gx/gx.h
// then declares all of it).
#pragma once

#include <cstdint>

#include "platform/gx/gx.h"

// Texel formats; copy formats add 0x20 (colour copies) or 0x10 (depth).
enum GXTexFmt : uint32_t {
    GX_TF_I4 = 0x0, GX_TF_I8 = 0x1, GX_TF_IA4 = 0x2, GX_TF_IA8 = 0x3, GX_TF_RGB565 = 0x4,
    GX_TF_RGB5A3 = 0x5, GX_TF_RGBA8 = 0x6, GX_TF_CMPR = 0xE,
    GX_TF_Z8 = 0x11, GX_TF_Z16 = 0x13, GX_TF_Z24X8 = 0x16,
    GX_CTF_R4 = 0x20, GX_CTF_RA4 = 0x22, GX_CTF_RA8 = 0x23, GX_CTF_A8 = 0x27,
    GX_CTF_R8 = 0x28, GX_CTF_G8 = 0x29, GX_CTF_B8 = 0x2A, GX_CTF_RG8 = 0x2B, GX_CTF_GB8 = 0x2C,
    GX_TF_A8 = GX_CTF_A8
};
enum GXCITexFmt : uint32_t { GX_TF_C4 = 0x8, GX_TF_C8 = 0x9, GX_TF_C14X2 = 0xA };
enum GXTlutFmt : uint32_t { GX_TL_IA8, GX_TL_RGB565, GX_TL_RGB5A3 };
enum GXTlut : uint32_t { GX_TLUT0 = 0, GX_BIGTLUT0 = 16 };
enum GXTexWrapMode : uint32_t { GX_CLAMP, GX_REPEAT, GX_MIRROR };
enum GXTexFilter : uint32_t {
    GX_NEAR, GX_LINEAR, GX_NEAR_MIP_NEAR, GX_LIN_MIP_NEAR, GX_NEAR_MIP_LIN, GX_LIN_MIP_LIN
};
enum GXAnisotropy : uint32_t { GX_ANISO_1, GX_ANISO_2, GX_ANISO_4 };

// A texture object: where the texels are and how they are read. Initialise
// it with GXInitTexObj or GXInitTexObjCI before use.
struct GXTexObj {
    const void* image = nullptr;
    uint16_t width = 0, height = 0;
    uint32_t format = GX_TF_I8;  // a GXTexFmt or a GXCITexFmt
    bool colourIndexed = false;
    uint32_t tlutName = 0;
    GXTexWrapMode wrapS = GX_CLAMP, wrapT = GX_CLAMP;
    GXBool mipmap = GX_FALSE;
    GXTexFilter minFilter = GX_LINEAR, magFilter = GX_LINEAR;
    float minLod = 0.0f, maxLod = 0.0f, lodBias = 0.0f;
};

// A colour look-up table in memory: 16-bit entries, big-endian.
struct GXTlutObj {
    const void* data = nullptr;
    GXTlutFmt format = GX_TL_RGB565;
    uint16_t entries = 0;
};

void GXInitTexObj(GXTexObj* object, void* image, uint16_t width, uint16_t height,
                  GXTexFmt format, GXTexWrapMode wrapS, GXTexWrapMode wrapT, GXBool mipmap);
void GXInitTexObjCI(GXTexObj* object, void* image, uint16_t width, uint16_t height,
                    GXCITexFmt format, GXTexWrapMode wrapS, GXTexWrapMode wrapT, GXBool mipmap,
                    uint32_t tlutName);
void GXInitTexObjLOD(GXTexObj* object, GXTexFilter minFilter, GXTexFilter magFilter,
                     float minLod, float maxLod, float lodBias, GXBool biasClamp,
                     GXBool edgeLod, GXAnisotropy anisotropy);
void* GXGetTexObjData(const GXTexObj* object);
uint16_t GXGetTexObjWidth(const GXTexObj* object);
uint16_t GXGetTexObjHeight(const GXTexObj* object);
uint32_t GXGetTexObjFmt(const GXTexObj* object);
void GXLoadTexObj(const GXTexObj* object, GXTexMapID map);
void GXInitTlutObj(GXTlutObj* tlut, void* entries, GXTlutFmt format, uint16_t count);
void GXLoadTlut(const GXTlutObj* tlut, uint32_t name);
