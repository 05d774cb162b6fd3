// The GX texture-object calls that the software rasteriser is adding to
// platform/gx: not built yet. These bodies only fill and read the objects so
// that the texture-file reader can be used before it lands; loading a texture
// draws nothing. Delete this file at the merge.
#include "platform/tpl/tpl_gx_pending.h"

// Not built yet.
void GXInitTexObj(GXTexObj* object, void* image, uint16_t width, uint16_t height,
                  GXTexFmt format, GXTexWrapMode wrapS, GXTexWrapMode wrapT, GXBool mipmap) {
    *object = GXTexObj{};
    object->image = image;
    object->width = width;
    object->height = height;
    object->format = format;
    object->wrapS = wrapS;
    object->wrapT = wrapT;
    object->mipmap = mipmap;
}
// Not built yet.
void GXInitTexObjCI(GXTexObj* object, void* image, uint16_t width, uint16_t height,
                    GXCITexFmt format, GXTexWrapMode wrapS, GXTexWrapMode wrapT, GXBool mipmap,
                    uint32_t tlutName) {
    GXInitTexObj(object, image, width, height, static_cast<GXTexFmt>(format), wrapS, wrapT,
                 mipmap);
    object->format = format;
    object->colourIndexed = true;
    object->tlutName = tlutName;
}
// Not built yet.
void GXInitTexObjLOD(GXTexObj* object, GXTexFilter minFilter, GXTexFilter magFilter,
                     float minLod, float maxLod, float lodBias, GXBool, GXBool, GXAnisotropy) {
    object->minFilter = minFilter;
    object->magFilter = magFilter;
    object->minLod = minLod;
    object->maxLod = maxLod;
    object->lodBias = lodBias;
}
// Not built yet.
void* GXGetTexObjData(const GXTexObj* object) { return const_cast<void*>(object->image); }
// Not built yet.
uint16_t GXGetTexObjWidth(const GXTexObj* object) { return object->width; }
// Not built yet.
uint16_t GXGetTexObjHeight(const GXTexObj* object) { return object->height; }
// Not built yet.
uint32_t GXGetTexObjFmt(const GXTexObj* object) { return object->format; }
// Not built yet.
void GXLoadTexObj(const GXTexObj*, GXTexMapID) {}
// Not built yet.
void GXInitTlutObj(GXTlutObj* tlut, void* entries, GXTlutFmt format, uint16_t count) {
    tlut->data = entries;
    tlut->format = format;
    tlut->entries = count;
}
// Not built yet.
void GXLoadTlut(const GXTlutObj*, uint32_t) {}
