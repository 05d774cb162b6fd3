// The recording display device: every operation appends one call record and
// then does what the base device does.
#include "render/model/gdi_recording.h"

#include <cstdio>

namespace {

// Turns virtual calls on the device into a list of names and argument texts, which Trace, Names
// and Count then read back. An entry is added before the base device is called, so operations that
// the base frame methods trigger follow their caller in the list. Where the base body is empty,
// the override only records. The small text helpers fix how numbers, colours and pointers look, so
// changing one changes the text that tests compare.
std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
    return text;
}
// Null gets its own word, so a test can check for it. Other pointers print as addresses, which may
// differ from run to run.
std::string Ptr(const void* p) { return p == nullptr ? "null" : Hex(reinterpret_cast<uintptr_t>(p)); }
// Widening to 64 bits keeps both signed and unsigned 32-bit values intact: -1 prints as -1, and
// 0xFFFFFFFF prints as 4294967295.
std::string Num(int64_t v) { return std::to_string(v); }
std::string Flt(double v) {
    char text[32];
    // This format keeps six significant digits and drops trailing zeros: 1.0 becomes 1, 0.5 stays
    // 0.5, and 1234567 becomes 1.23457e+06.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}
// Puts a comma before a part once the text is no longer empty, so "3" and "0x00000000" give
// "3,0x00000000". The parts must be non-empty, because an empty first part would leave no comma
// behind it.
template <class... T>
std::string Join(const T&... parts) {
    std::string out;
    ((out += (out.empty() ? "" : ","), out += parts), ...);
    return out;
}

}  // namespace

void GDI_RecordingDevice::Record(const char* name, std::string args) {
    // The empty braces give the entry a zeroed matrix; SetViewMatrix bypasses this helper to store
    // a real one.
    m_calls.push_back(Call{name, std::move(args), {}});
}

std::vector<std::string> GDI_RecordingDevice::Trace() const {
    std::vector<std::string> out;
    // A call without arguments still gets its brackets, as in "Flip()".
    for (const Call& c : m_calls) out.push_back(c.name + "(" + c.args + ")");
    return out;
}

std::vector<std::string> GDI_RecordingDevice::Names() const {
    std::vector<std::string> out;
    for (const Call& c : m_calls) out.push_back(c.name);
    return out;
}

size_t GDI_RecordingDevice::Count(const std::string& name) const {
    size_t n = 0;
    // The comparison adds 0 or 1 and needs the whole name, so "DrawRectangle" does not count
    // entries named "DrawRectangleEx".
    for (const Call& c : m_calls) n += c.name == name;
    return n;
}

int GDI_RecordingDevice::OnAttachDisplay(tagRECT* rect) {
    Record("OnAttachDisplay", Ptr(rect));
    // Returns the test's chosen value in place of the base's 1, and AttachDisplay passes it on to
    // its caller.
    return m_attachResult;
}
int GDI_RecordingDevice::OnDetachDisplay() {
    Record("OnDetachDisplay");
    return GDInterface::OnDetachDisplay();
}
int GDI_RecordingDevice::OnReadaptDisplay(tagRECT* rect) {
    Record("OnReadaptDisplay", Ptr(rect));
    return GDInterface::OnReadaptDisplay(rect);
}
void GDI_RecordingDevice::BeforeDisplay() {
    // Recorded first, so the projection, clear and fog entries made by the base appear after this
    // one. With the display off the base makes none of those three.
    Record("BeforeDisplay");
    GDInterface::BeforeDisplay();
}
void GDI_RecordingDevice::AfterDisplay() {
    Record("AfterDisplay");
    // The base decides whether to flip, so a trace with no Flip entry after this one shows that
    // the flip was skipped.
    GDInterface::AfterDisplay();
}
void GDI_RecordingDevice::Clear(uint32_t flags, uint32_t colour) { Record("Clear", Join(Num(flags), Hex(colour))); }
void GDI_RecordingDevice::Flip() { Record("Flip"); }
void GDI_RecordingDevice::SetViewMatrix(MATH_tdst_Matrix_* matrix) {
    // The matrix is copied at the moment of the call, so the entry keeps its values even if the
    // caller reuses the storage. A null matrix is stored as zeros and told apart by the text
    // "null".
    m_calls.push_back(Call{"SetViewMatrix", Ptr(matrix), matrix != nullptr ? *matrix : MATH_tdst_Matrix_{}});
}
void GDI_RecordingDevice::SetProjectionMatrix(CAM_tdst_Camera_* camera) { Record("SetProjectionMatrix", Ptr(camera)); }
void GDI_RecordingDevice::SetTexGen(GDI_TexGenSource source, MATH_tdst_Matrix_* matrix) {
    Record("SetTexGen", Join(Num(source), Ptr(matrix)));
}
void GDI_RecordingDevice::BeforeStitching(OBJ_tdst_GameObject_* object) { Record("BeforeStitching", Ptr(object)); }
uintptr_t GDI_RecordingDevice::Request(uint32_t id, uintptr_t parameter) {
    // For the fog request made at frame start, the parameter is the address of the device's fog
    // record, so the text identifies the record but not its contents.
    Record("Request", Join(Num(id), Hex(parameter)));
    return GDInterface::Request(id, parameter);
}
void GDI_RecordingDevice::SetMul2X(int on) { Record("SetMul2X", Num(on)); }
void GDI_RecordingDevice::SetTextureBlending(uint32_t texture, uint32_t blending, uint32_t flags, int extra) {
    Record("SetTextureBlending", Join(Num(texture), Hex(blending), Hex(flags), Num(extra)));
}
void GDI_RecordingDevice::SetUseMipmaps(int on) { Record("SetUseMipmaps", Num(on)); }
void GDI_RecordingDevice::EnableLighting(int on) { Record("EnableLighting", Num(on)); }
int GDI_RecordingDevice::IsLightingEnable() {
    Record("IsLightingEnable");
    return GDInterface::IsLightingEnable();
}
void GDI_RecordingDevice::ResetLights() { Record("ResetLights"); }
void GDI_RecordingDevice::SetLight(LIGHT_tdst_Light_* light, GDI_LightType type) {
    Record("SetLight", Join(Ptr(light), Num(type)));
}
void GDI_RecordingDevice::SetAmbientColor(uint32_t colour) { Record("SetAmbientColor", Hex(colour)); }
uint32_t GDI_RecordingDevice::GetAmbientColor() {
    Record("GetAmbientColor");
    return GDInterface::GetAmbientColor();
}
void GDI_RecordingDevice::ModulateLightsAndAmbientWithColor(uint32_t colour) {
    Record("ModulateLightsAndAmbientWithColor", Hex(colour));
}
void GDI_RecordingDevice::RestoreLightColor() { Record("RestoreLightColor"); }
void GDI_RecordingDevice::ChangeLightColorForCartoon(LIGHT_tdst_Light_* light) {
    Record("ChangeLightColorForCartoon", Ptr(light));
}
void GDI_RecordingDevice::DrawRectangle(float x, float y, float width, float height, uint32_t colour, uint32_t flags) {
    Record("DrawRectangle", Join(Flt(x), Flt(y), Flt(width), Flt(height), Hex(colour), Hex(flags)));
}
// This overload is recorded under a name of its own, because both forms would otherwise share one
// in Names and Count.
void GDI_RecordingDevice::DrawRectangle(const GDI_tdst_RectExInfo_& info) { Record("DrawRectangleEx", Ptr(&info)); }
void GDI_RecordingDevice::DrawIndexedTriangles(GEO_tdst_ElementIndexedTriangles_* element, MATH_tdst_Vector_* points,
                                               GEO_tdst_UV_* uvs, uint32_t count) {
    // Only the addresses and the count are kept. A test that needs the points or the UVs must look
    // at them while the caller's arrays still hold them.
    Record("DrawIndexedTriangles", Join(Ptr(element), Ptr(points), Ptr(uvs), Num(count)));
}
void GDI_RecordingDevice::DrawIndexedSprites(GEO_tdst_ElementIndexedSprite_* element, MATH_tdst_Vector_* points,
                                             uint32_t count) {
    Record("DrawIndexedSprites", Join(Ptr(element), Ptr(points), Num(count)));
}
void GDI_RecordingDevice::DrawLineStrips(MATH_tdst_Vector_* points, uint32_t count, uint32_t colour, uint32_t flags,
                                         uint32_t extra, float width) {
    Record("DrawLineStrips", Join(Ptr(points), Num(count), Hex(colour), Hex(flags), Num(extra), Flt(width)));
}
void GDI_RecordingDevice::DrawTriangles() { Record("DrawTriangles"); }
void GDI_RecordingDevice::FlashDrawTriangles(int a, int b, int c, float (*uvs)[2]) {
    Record("FlashDrawTriangles", Join(Num(a), Num(b), Num(c), Ptr(uvs)));
}
// The two overloads differ only in argument type, which the text would not show, so the buffer's
// kind goes into the name.
void GDI_RecordingDevice::OnDestroy(GEO_VertexBuffer* buffer) { Record("OnDestroyVertexBuffer", Ptr(buffer)); }
void GDI_RecordingDevice::OnDestroy(GEO_IndexBuffer* buffer) { Record("OnDestroyIndexBuffer", Ptr(buffer)); }
int GDI_RecordingDevice::InitTexture(uint32_t textures, uint32_t palettes) {
    // AttachDisplay calls this after OnAttachDisplay, so the two entries appear in that order.
    Record("InitTexture", Join(Num(textures), Num(palettes)));
    return GDInterface::InitTexture(textures, palettes);
}
void GDI_RecordingDevice::LoadTexture(TEX_tdst_Data_* data, TEX_tdst_File_Desc_* desc, uint32_t index) {
    Record("LoadTexture", Join(Ptr(data), Ptr(desc), Num(index)));
}
int GDI_RecordingDevice::StoreTexture(TEX_tdst_Data_* data, TEX_tdst_File_Desc_* desc, uint32_t index) {
    // Storing is recorded but nothing is kept, and the base's 0 is returned.
    Record("StoreTexture", Join(Ptr(data), Ptr(desc), Num(index)));
    return GDInterface::StoreTexture(data, desc, index);
}
void GDI_RecordingDevice::LoadPalette(TEX_tdst_Palette_* palette, uint32_t index) {
    Record("LoadPalette", Join(Ptr(palette), Num(index)));
}
void GDI_RecordingDevice::SetTexturePalette(uint32_t texture, uint32_t rawTexture, uint32_t palette,
                                            uint32_t alphaTexture) {
    // An absent index arrives as 0xFFFFFFFF and prints as 4294967295. Texture 5 with raw 7,
    // palette 2 and no alpha texture reads "5,7,2,4294967295".
    Record("SetTexturePalette", Join(Num(texture), Num(rawTexture), Num(palette), Num(alphaTexture)));
}
void GDI_RecordingDevice::UnloadAllTextures() { Record("UnloadAllTextures"); }
void GDI_RecordingDevice::UnloadTexture(uint32_t index) { Record("UnloadTexture", Num(index)); }
void GDI_RecordingDevice::UnloadPalette(uint32_t index) { Record("UnloadPalette", Num(index)); }
void GDI_RecordingDevice::SetTextureTarget(uint32_t a, uint32_t b) { Record("SetTextureTarget", Join(Num(a), Num(b))); }
uint32_t GDI_RecordingDevice::GetTexel(uint32_t texture, const GEO_tdst_UV_& uv) {
    // The coordinates are recorded by address, not by value.
    Record("GetTexel", Join(Num(texture), Ptr(&uv)));
    return GDInterface::GetTexel(texture, uv);
}
void* GDI_RecordingDevice::CreateCustomTexture(uint32_t width, uint32_t height, void* data, unsigned char format,
                                               void* palette) {
    // The format is an unsigned char, and passing it through Num prints its number: 65 appears as
    // "65", not as a letter.
    Record("CreateCustomTexture", Join(Num(width), Num(height), Ptr(data), Num(format), Ptr(palette)));
    return nullptr;
}
void* GDI_RecordingDevice::CreateShadowTexture(uint32_t width, uint32_t height) {
    Record("CreateShadowTexture", Join(Num(width), Num(height)));
    return nullptr;
}
void* GDI_RecordingDevice::CreateFlashTexture(uint32_t width, uint32_t height) {
    Record("CreateFlashTexture", Join(Num(width), Num(height)));
    return nullptr;
}
void* GDI_RecordingDevice::CreateBinkTexture(uint32_t width, uint32_t height) {
    Record("CreateBinkTexture", Join(Num(width), Num(height)));
    return nullptr;
}
void GDI_RecordingDevice::FreeCustomTexture(void* texture) { Record("FreeCustomTexture", Ptr(texture)); }
void GDI_RecordingDevice::CopyToTexture(void* texture) { Record("CopyToTexture", Ptr(texture)); }
void* GDI_RecordingDevice::GetFrameMemory(uint32_t alignment, uint32_t size) {
    // No memory stands behind this device, so code under test receives null and must cope with it.
    Record("GetFrameMemory", Join(Num(alignment), Num(size)));
    return nullptr;
}
void GDI_RecordingDevice::BeforeDrawObject() { Record("BeforeDrawObject"); }
void GDI_RecordingDevice::AfterDrawObject() { Record("AfterDrawObject"); }
