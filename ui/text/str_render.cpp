// The draw of a text visual (the Render of graphic type 10): once per display
// frame and text object, every visible string becomes screen-space quads,
// one per letter plus an optional frame quad, batched by font into one
// element per font; the effects then change the finished quads, and the
// quads are drawn through the engine's own text object with the mesh render
// path. The quads live in this module's scratch geometry, kept from frame
// to frame and grown when a draw needs more. Main thread, inside the world
// draw pass.
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "ui/text/str.h"
#include "ui/text/str_local.h"

// Builds the quads in two passes over the visible strings. STR_Render first counts the sprites
// wanted per font, which sizes the vertex buffer and one index buffer per used font; DrawString
// then places the frame and letters and hands them to STR_AddSprite. The pivots below are shared
// state: DrawString loads them for a string, and STR_ComputeFrame and AlignLine shift them in
// place, so the loading has to come first. Effects run after the last sprite and before the vertex
// buffer is unlocked. Device flags, the matrix stack and the engine visual's object pointer are
// put back after the draw.
float STR_f_XFramePivot = 0.0f;
float STR_f_YFramePivot = 0.0f;
float STR_f_ZFramePivot = 0.0f;
int16_t STR_w_XPivot = 0;
int16_t STR_w_YPivot = 0;
int16_t STR_w_LetterDX = 0;
int16_t STR_w_LetterDY = 0;
uint32_t sul_SaveDrawMask = 0;
uint32_t sul_SaveDisplayInfo = 0;

namespace {

constexpr uint32_t kDisplayFlagsDuringDraw = 0x8;
// Evaluates to 0x00010120, the bits taken out of the draw mask. A mask of 0xFFFFFFFF leaves
// STR_Render as 0xFEFEBEDF once kDrawMaskSet and kDrawMaskClearedAfter have been applied too.
constexpr uint32_t kDrawMaskCleared = ~0xFFFEFEDFu;
constexpr uint32_t kDrawMaskSet = 0x800;
constexpr uint32_t kDrawMaskClearedAfter = 0x01000000 | 0x4000;
constexpr uint32_t kDisplayFlagNeeded = 0x800;
constexpr uint32_t kDisplayFlagOtherwise = 0x200;
constexpr float kDepthBase = 0.06f;
constexpr float kDepthStep = 0.01f;
// The geometry is attached only for the draw: never left to a later list.
constexpr uint32_t kVisuNeverDeferred = 0x10000000;
// Without a material the visual's texture is drawn with alpha blending
// (blend mode 1), per-vertex colours, clamped, without depth writes.
constexpr uint32_t kTextureBlending = 0x00010000 | 0x6000 | 0x200;

GEO_tdst_Object_* s_geo = nullptr;
// Counted in sprites, so frame quads use it up as well as letters. The vertex buffer holds four
// vertices for each unit, and s_rects one entry.
uint32_t s_letterCapacity = 0;
STR_tdst_SpriteRect_* s_rects = nullptr;
// Indices written so far per element; the elements' commands keep their
// full size while they are filled, and get these counts at the end.
uint32_t s_indexCount[STR_Cul_MaxFonts];

// What the counting pass learns about one font. The letters count includes frame quads. A batch of
// -1 means the font has no element this frame, because nothing uses it or its record was not
// found.
struct FontBatch {
    uint32_t letters = 0;
    int32_t record = -1;  // index in the font table
    int32_t batch = -1;
};

struct DrawState {
    STR_tdst_Struct_* text;
    GDInterface* device;
    FontBatch fonts[STR_Cul_MaxFonts];
    uint32_t fontCount;
    uint32_t sprites;  // sprites added so far
};

// The modulo folds a font number beyond the material's fonts back into range: font 5 with three
// fonts gives 2. fontCount must not be zero, which STR_Render checks before its first call.
uint32_t FontIndex(const DrawState& d, uint32_t flags) {
    return ((flags & STR_Cul_LF_FontMask) >> STR_Cul_LF_FontShift) % d.fontCount;
}

// Resolves the stored index against the table at the time of the call, so the pointer should be
// used at once and not kept across a font lookup. Null means the font is to be skipped.
const STR_tdst_FontDesc_* Record(const DrawState& d, uint32_t font) {
    const int32_t r = d.fonts[font].record;
    return r >= 0 && r < STR_sgl_NumberOfFont ? STR_sgpst_Font + r : nullptr;
}

// The scratch geometry with room for `letters` sprites and `batches`
// elements; false when memory could not be had.
bool PrepareGeometry(uint32_t letters, uint32_t batches) {
    if (s_geo == nullptr) {
        s_geo = GEO_pst_Create(0, 0, static_cast<int32_t>(STR_Cul_MaxFonts), 0, 0, 0, 1);
        if (s_geo == nullptr) return false;
        for (int32_t e = 0; e < s_geo->l_NbElements; ++e) s_geo->dst_Element[e].l_MaterialId = static_cast<int16_t>(e);
        s_letterCapacity = 0;
    }
    if (letters > s_letterCapacity) {
        _MEM_Free(s_rects);
        s_rects = static_cast<STR_tdst_SpriteRect_*>(_MEM_p_Alloc(sizeof(STR_tdst_SpriteRect_) * letters, "text rects"));
        if (s_rects == nullptr ||
            !s_geo->o_VertexBuffer.CreateWithoutConstColor(GEO_VertexBuffer::Usage_Default, 4 * letters, 0, 4 * letters,
                                                           4 * letters, 0, GEO_VertexBuffer::Compression_None)) {
            s_letterCapacity = 0;
            return false;
        }
        s_letterCapacity = letters;
    }
    // Lowers the count to the elements in use this frame, although the geometry was created with
    // STR_Cul_MaxFonts of them. STR_AddSprite checks its batch against this value, and
    // STR_FreeDrawGeometry restores the full count.
    s_geo->l_NbElements = static_cast<int32_t>(batches);
    return true;
}

// The index count of an element's command (its header and the field).
void SetIndexCount(GEO_IndexBuffer& buffer, uint32_t count) {
    if (buffer.mp_Data == nullptr) return;
    buffer.mul_VertexCount = count;
    buffer.mp_Data[-2] = static_cast<uint8_t>(count >> 8);
    buffer.mp_Data[-1] = static_cast<uint8_t>(count);
}

// The corners are computed with y upward; this host's camera takes screen y
// downward from the top, so they are mirrored about its centre line (the
// text would otherwise stand upside down across the screen).
void Corner(CAM_tdst_Camera_* camera, float x, float y, float z, float out[3]) {
    // With a centre of 224, an upward y of 448 becomes 0, the top of the screen, and 0 becomes
    // 448.
    const MATH_tdst_Vector_ screen{x, 2.0f * camera->f_CenterY - y, z};
    MATH_tdst_Vector_ point;
    CAM_2Dto3DCamera2(camera, &point, &screen);
    out[0] = point.x;
    out[1] = point.y;
    out[2] = point.z;
}

// Alignment of one line about the pivot from its extent.
void AlignLine(STR_tdst_Struct_* text, int32_t index, const STR_tdst_String_& string, int32_t start) {
    const uint16_t align = string.uw_Flags & STR_Cuw_SF_HAlignMask;
    if (align == 0) return;
    int16_t min = 0, max = 0;
    STR_GetMinMaxOfLine(text, index, 0, -1, &min, &max, start);
    if (align == STR_Cuw_SF_HCentered) STR_w_XPivot = static_cast<int16_t>(STR_w_XPivot - (min + max) / 2);
    else if (align == STR_Cuw_SF_HRight) STR_w_XPivot = static_cast<int16_t>(STR_w_XPivot - (max - min));
}

// Emits one string's sprites in the order the counting pass of STR_Render assumed. The frame
// pivots are fractions of the screen while the letter pivots are pixels, which is why both sets
// exist.
void DrawString(DrawState& d, int32_t index, STR_tdst_String_& string) {
    STR_tdst_Struct_* text = d.text;
    const float width = text->uw_Width, height = text->uw_Height;
    STR_f_XFramePivot = string.f_PivotX;
    STR_f_YFramePivot = string.f_PivotY;
    STR_f_ZFramePivot = string.f_PivotZ;
    STR_w_XPivot = STR_w_Pixels(string.f_PivotX * width);
    STR_w_YPivot = STR_w_Pixels(string.f_PivotY * height);
    if (string.uw_PageLength == 0) return;
    // Applies the vertical alignment for the whole string; AlignLine then does the horizontal one
    // for the first line of the page. Both need the pivots loaded just above.
    STR_ComputeFrame(text, index, &string);
    AlignLine(text, index, string, string.uw_PageStart);

    if (string.uw_Flags & STR_Cuw_SF_Frame) {
        const uint32_t font = FontIndex(d, string.ul_FrameLetter);
        const STR_tdst_FontDesc_* record = Record(d, font);
        if (record == nullptr) return;
        const float border = string.f_FrameBorder;
        // The frame takes its sprite number before the letters, so within a shared batch its
        // triangles come first. Its edges are fractions with y downward, hence the subtraction
        // from one: top 0.2, pivot 0.5 and border 0.01 give 0.31.
        STR_AddSpriteFloat(d.sprites++, string.ul_FrameColor, &STR_Glyph(record, string.ul_FrameLetter & 0xFF),
                           static_cast<uint32_t>(d.fonts[font].batch), string.f_FrameLeft + STR_f_XFramePivot - border,
                           1.0f - (string.f_FrameTop + STR_f_YFramePivot - border),
                           string.f_FrameRight + STR_f_XFramePivot + border,
                           1.0f - (string.f_FrameBottom + STR_f_YFramePivot + border), STR_f_ZFramePivot);
    }

    const STR_tdst_Letter_* letters = text->dst_Letter + string.uw_First;
    const STR_tdst_Letter_& pageFirst = letters[string.uw_PageStart];
    int16_t pageDX = 0, pageDY = 0;
    if (string.uw_PageStart != 0) {
        // The page is drawn where the string begins.
        pageDX = static_cast<int16_t>(letters[0].x - pageFirst.x);
        // If the string starts at y 0 and the page at y 96, this is -96, which lifts the page to
        // the string's first line. The offset is kept in a variable because realigning a later
        // line starts again from the plain pivot.
        pageDY = static_cast<int16_t>(letters[0].y - pageFirst.y);
        STR_w_XPivot = static_cast<int16_t>(STR_w_XPivot + pageDX);
        STR_w_YPivot = static_cast<int16_t>(STR_w_YPivot + pageDY);
    }
    const uint32_t end = static_cast<uint32_t>(string.uw_PageStart) + string.uw_PageLength;
    // The second bound matters when the page length reaches past the string's last letter.
    // STR_Render counts with the same two bounds, and they must stay alike.
    for (uint32_t i = string.uw_PageStart; i < end && i < string.uw_Number; ++i) {
        const STR_tdst_Letter_& letter = letters[i];
        const uint32_t font = FontIndex(d, letter.ul_Flags);
        text->w_CurFont = static_cast<int16_t>(font);
        const STR_tdst_FontDesc_* record = Record(d, font);
        if (record == nullptr) continue;
        const STR_tdst_FontLetterDesc_& glyph = STR_Glyph(record, letter.ul_Flags & STR_Cul_LF_CharMask);
        // An x of zero marks the start of a new line. The page's first letter is left out because
        // its line was aligned before the loop.
        if (letter.x == 0 && i != string.uw_PageStart && (string.uw_Flags & STR_Cuw_SF_HAlignMask) != 0) {
            // Reloads the unaligned pivot, since AlignLine would otherwise add this line's shift
            // to the previous line's. That also discards the page offset, so it is added again
            // below.
            STR_w_XPivot = STR_w_Pixels(string.f_PivotX * width);
            AlignLine(text, index, string, static_cast<int32_t>(i));
            STR_w_XPivot = static_cast<int16_t>(STR_w_XPivot + pageDX);
        }
        const uint32_t f = letter.ul_Flags;
        // The half shift wins when both flags are set. A letter 24 wide then moves left by 12
        // pixels, or by 24 with the full shift alone.
        STR_w_LetterDX = static_cast<int16_t>((f & STR_Cul_LF_ShiftLeftHalf) ? letter.w / 2 : (f & STR_Cul_LF_ShiftLeft) ? letter.w : 0);
        STR_w_LetterDY = static_cast<int16_t>((f & STR_Cul_LF_ShiftUpHalf) ? letter.h / 2 : (f & STR_Cul_LF_ShiftUp) ? letter.h : 0);
        int32_t x0 = letter.x + STR_w_XPivot - STR_w_LetterDX;
        // Turns the downward layout y into the upward y that STR_AddSprite takes. With height 448,
        // letter y 20, pivot 100 and no shift this is 328; a letter 16 high then has its bottom
        // edge y1 at 312.
        const int32_t y0 = static_cast<int32_t>(height) - (letter.y + STR_w_YPivot - STR_w_LetterDY);
        int32_t x1 = x0 + letter.w;
        const int32_t y1 = y0 - letter.h;
        if (glyph.f_LeftSpacing != 0.0f || glyph.f_RightSpacing != 0.0f) {
            // The letter's width covers the glyph and its side spacing, but the texture rectangle
            // covers the glyph alone, so the quad is narrowed to match. A UV width of 0.5 with
            // 0.25 on both sides makes a cell of 1.0, and a letter 20 wide loses 5 pixels at
            // either end.
            const float cell = (glyph.f_UR - glyph.f_UL) + glyph.f_LeftSpacing + glyph.f_RightSpacing;
            if (cell != 0.0f) {
                x0 += STR_w_Pixels(letter.w * glyph.f_LeftSpacing / cell);
                x1 -= STR_w_Pixels(letter.w * glyph.f_RightSpacing / cell);
            }
        }
        const uint32_t sprite = d.sprites++;
        STR_AddSprite(sprite, letter.ul_Color, &glyph, static_cast<uint32_t>(d.fonts[font].batch), static_cast<float>(x0),
                      static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1), STR_f_ZFramePivot);
        // Indexed by the letter's place in the whole text, not in the string. Letters that are not
        // drawn keep the STR_Cul_NoSprite written by STR_Render.
        text->pul_SpriteIndex[string.uw_First + i] = sprite;
    }
}

// Draws the scratch geometry's batches with the visual's own texture (the
// road of a text visual without a material).
void DrawWithTexture(GDInterface* device, int16_t texture) {
    device->ul_PushedBufferCount = 0;
    device->apo_PushedBuffers[device->ul_PushedBufferCount++] = &s_geo->o_VertexBuffer;
    device->pst_CurrentMesh = s_geo;
    device->pst_CurrentGameObject = STR_sgpst_GO;
    const uint32_t savedColourMode = device->ul_VertexColorMode;
    device->ul_VertexColorMode = 1;
    device->SetTextureBlending(static_cast<uint32_t>(static_cast<int32_t>(texture)), kTextureBlending, 0, 0);
    for (int32_t e = 0; e < s_geo->l_NbElements; ++e) {
        device->po_CurrentIndexBuffer = &s_geo->dst_Element[e].o_IndexBuffer;
        device->DrawTriangles();
    }
    device->po_CurrentIndexBuffer = nullptr;
    device->ul_VertexColorMode = savedColourMode;
    device->SetTextureBlending(0xFFFFFFFFu, 0, 0, 0);
}

}  // namespace

// Null until the first draw that has sprites, and again after STR_FreeDrawGeometry.
GEO_tdst_Object_* STR_pst_DrawGeometry() { return s_geo; }

// Indexed by sprite number, in pixels with y upward, as passed to STR_AddSprite; STR_MoveCorner
// does not update them. The pointer goes stale when a later draw grows the storage.
STR_tdst_SpriteRect_* STR_pst_SpriteRects() { return s_rects; }

// Shifts one finished corner by screen pixels at its own depth. Vertex is four times the sprite
// number plus the corner: 0 top left, 1 bottom left, 2 bottom right, 3 top right. The buffer has
// to be locked, as it is while STR_Render runs the effects.
void STR_MoveCorner(uint32_t vertex, float right, float down) {
    GDInterface* device = GDInterface::GetCurrent();
    if (s_geo == nullptr || device == nullptr || vertex >= 4 * s_letterCapacity) return;
    const CAM_tdst_Camera_& camera = device->st_Camera;
    float point[3];
    s_geo->o_VertexBuffer.GetPositionCmpr(vertex, point);
    // The camera's screen y runs downward (see Corner).
    if ((camera.ul_Flags & CAM_Cul_Flags_Perspective) != 0 && camera.f_FactorX != 0.0f && camera.f_FactorY != 0.0f) {
        // Undoes the perspective divide: at depth 0.08 with a factor of 500, ten pixels become
        // 0.0016 camera units.
        point[0] += right * point[2] / camera.f_FactorX;
        point[1] -= down * point[2] / camera.f_FactorY;
    } else {
        // Converts two screen points at the same depth and keeps their difference, so the camera's
        // centre offset cancels out and just the movement remains.
        const MATH_tdst_Vector_ origin{0, 0, point[2]}, moved{right, down, point[2]};
        MATH_tdst_Vector_ a, b;
        CAM_2Dto3DCamera2(const_cast<CAM_tdst_Camera_*>(&camera), &a, &origin);
        CAM_2Dto3DCamera2(const_cast<CAM_tdst_Camera_*>(&camera), &b, &moved);
        point[0] += b.x - a.x;
        point[1] += b.y - a.y;
    }
    s_geo->o_VertexBuffer.SetPosition(vertex, point);
}

void STR_FreeDrawGeometry() {
    if (s_geo != nullptr) {
        s_geo->st_Id.ul_NbReferences = 0;
        // The last draw may have left a smaller count; restoring it lets GEO_Free see the elements
        // that the geometry was created with.
        s_geo->l_NbElements = static_cast<int32_t>(STR_Cul_MaxFonts);
        GEO_Free(&s_geo->st_Id);
    }
    s_geo = nullptr;
    s_letterCapacity = 0;
    _MEM_Free(s_rects);
    s_rects = nullptr;
}

// Reports something to draw whatever the visual holds, and hands out no mesh, because the quads
// are not built until STR_Render runs.
int32_t STR_l_HasSomethingToRender(GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) {
    if (mesh != nullptr) *mesh = nullptr;
    return 1;
}

// Takes pixels with y upward, y0 being the top edge. A sprite that does not fit the capacity, the
// batch or the batch's index room is dropped without a report, so the counting pass decides what
// can appear.
void STR_AddSprite(uint32_t sprite, uint32_t color, const STR_tdst_FontLetterDesc_* glyph, uint32_t batch, float x0,
                   float y0, float x1, float y1, float depth) {
    GDInterface* device = GDInterface::GetCurrent();
    if (s_geo == nullptr || device == nullptr || sprite >= s_letterCapacity ||
        batch >= static_cast<uint32_t>(s_geo->l_NbElements))
        return;
    GEO_IndexBuffer& indices = s_geo->dst_Element[batch].o_IndexBuffer;
    if (indices.mp_Data == nullptr || s_indexCount[batch] + 6 > indices.mul_VertexCount) return;
    GEO_VertexBuffer& vertices = s_geo->o_VertexBuffer;
    const float z = kDepthBase + kDepthStep * depth;
    // The camera converts x and y apart: two conversions give the four
    // corners (x0, y0), (x0, y1), (x1, y1), (x1, y0).
    float a[3], b[3];
    Corner(&device->st_Camera, x0, y0, z, a);
    Corner(&device->st_Camera, x1, y1, z, b);
    // Takes the depth of the first conversion for all four corners, which keeps the quad flat.
    const float corners[4][3] = {{a[0], a[1], a[2]}, {a[0], b[1], a[2]}, {b[0], b[1], a[2]}, {b[0], a[1], a[2]}};
    const float uvs[4][2] = {{glyph->f_UL, glyph->f_VUp},
                             {glyph->f_UL, glyph->f_VLow},
                             {glyph->f_UR, glyph->f_VLow},
                             {glyph->f_UR, glyph->f_VUp}};
    // The scratch buffer is uncompressed: entries are plain floats and words.
    for (uint32_t k = 0; k < 4; ++k) {
        std::memcpy(vertices.StreamEntry(GEO_VertexBuffer::Stream_Positions, 4 * sprite + k), corners[k], 12);
        std::memcpy(vertices.StreamEntry(GEO_VertexBuffer::Stream_UV0, 4 * sprite + k), uvs[k], 8);
        std::memcpy(vertices.StreamEntry(GEO_VertexBuffer::Stream_Colors, 4 * sprite + k), &color, 4);
    }
    s_rects[sprite] = {x0, y0, x1, y1};
    // Each index names the position, colour and UV of one corner: written
    // straight into the element's command (16-bit big-endian indices when
    // the command is wide).
    static constexpr uint32_t kCorners[6] = {0, 1, 2, 0, 2, 3};
    const uint32_t at = s_indexCount[batch];
    const uint8_t slots[3] = {indices.muc_Slots[GEO_IndexBuffer::Slot_Position],
                              indices.muc_Slots[GEO_IndexBuffer::Slot_Color],
                              indices.muc_Slots[GEO_IndexBuffer::Slot_UV0]};
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t v = 4 * sprite + kCorners[i];
        uint8_t* entry = indices.mp_Data + static_cast<uintptr_t>(at + i) * indices.muc_VertexSize;
        for (const uint8_t slot : slots) {
            if (slot == GEO_IndexBuffer::Cuc_NoSlot) continue;
            if (indices.ml_WideIndices != 0) {
                // High byte first: corner 3 of sprite 300 is vertex 1203, written as 0x04, 0xB3.
                entry[slot] = static_cast<uint8_t>(v >> 8);
                entry[slot + 1] = static_cast<uint8_t>(v);
            } else {
                entry[slot] = static_cast<uint8_t>(v);
            }
        }
    }
    s_indexCount[batch] = at + 6;
}

// Takes fractions of the camera's width and height, so 0.25 on a 640 wide camera is 160. It does
// not flip y; the caller passes it upward already.
void STR_AddSpriteFloat(uint32_t sprite, uint32_t color, const STR_tdst_FontLetterDesc_* glyph, uint32_t batch,
                        float x0, float y0, float x1, float y1, float depth) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    const float w = device->st_Camera.f_Width, h = device->st_Camera.f_Height;
    STR_AddSprite(sprite, color, glyph, batch, x0 * w, y0 * h, x1 * w, y1 * h, depth);
}

// Shifts the vertical letter pivot and both frame pivots in place, so it must run once per string
// after DrawString has loaded them. With STR_Cuw_SF_FrameFromLetters it also overwrites the
// string's stored frame edges; otherwise those are used as they stand.
void STR_ComputeFrame(STR_tdst_Struct_* text, int32_t index, STR_tdst_String_* string) {
    const uint16_t flags = string->uw_Flags;
    const uint16_t vertical = flags & STR_Cuw_SF_VAlignMask;
    if ((flags & STR_Cuw_SF_FrameFromLetters) != 0 || vertical != 0) {
        MATH_tdst_Vector_ min, max;
        STR_GetRectShort(text, index, 0, -1, &min, &max);
        if (flags & STR_Cuw_SF_FrameFromLetters) {
            string->f_FrameLeft = min.x / text->uw_Width;
            string->f_FrameTop = min.y / text->uw_Height;
            string->f_FrameRight = max.x / text->uw_Width;
            string->f_FrameBottom = max.y / text->uw_Height;
        }
        const int32_t y0 = static_cast<int32_t>(min.y), y1 = static_cast<int32_t>(max.y);
        // Letters spanning 0 to 40 about a pivot of 224 give 204 when centred and 184 when bottom
        // aligned.
        if (vertical == STR_Cuw_SF_VCentered) STR_w_YPivot = static_cast<int16_t>(STR_w_YPivot - (y0 + y1) / 2);
        else if (vertical == STR_Cuw_SF_VBottom) STR_w_YPivot = static_cast<int16_t>(STR_w_YPivot - (y1 - y0));
    }
    if ((flags & STR_Cuw_SF_Frame) == 0) return;
    const uint16_t horizontal = flags & STR_Cuw_SF_HAlignMask;
    // The same rule as for letters, in screen fractions: a frame from 0 to 0.5 centred on a pivot
    // of 0.5 moves the pivot to 0.25, so it covers 0.25 to 0.75.
    if (horizontal == STR_Cuw_SF_HCentered) STR_f_XFramePivot -= (string->f_FrameLeft + string->f_FrameRight) / 2;
    else if (horizontal == STR_Cuw_SF_HRight) STR_f_XFramePivot -= string->f_FrameRight - string->f_FrameLeft;
    if (vertical == STR_Cuw_SF_VCentered) STR_f_YFramePivot -= (string->f_FrameTop + string->f_FrameBottom) / 2;
    else if (vertical == STR_Cuw_SF_VBottom) STR_f_YFramePivot -= string->f_FrameBottom - string->f_FrameTop;
}

void STR_Render(OBJ_tdst_GameObject_* object) {
    GDInterface* device = GDInterface::GetCurrent();
    STR_tdst_Struct_* text = STR_pst_Get(object);
    if (device == nullptr || text == nullptr || STR_sgpst_GO == nullptr) return;
    GRO_tdst_Visu_* engine = OBJ_GetVisu(STR_sgpst_GO);
    GRO_tdst_Visu_* own = OBJ_GetVisu(object);
    if (engine == nullptr || own == nullptr) return;
    // A second call in the same display frame ends here. The stamp is taken before anything is
    // built, so a draw that fails for lack of memory is not repeated until the next frame.
    if (text->ul_LastFrame == device->ul_FrameCounter) return;
    text->ul_LastFrame = device->ul_FrameCounter;
    text->uw_Width = static_cast<uint16_t>(device->l_ScreenWidth);
    text->uw_Height = static_cast<uint16_t>(device->l_ScreenHeight);

    MATH_tdst_Matrix_ identity;
    MATH_SetIdentityMatrix(&identity);
    // The corners are already in camera space, so the view must not transform them again.
    device->SetViewMatrix(&identity);
    // From here on there is no early return: the restoring lines at the end have to run whatever
    // the build does.
    sul_SaveDrawMask = device->ul_CurrentDrawMask;
    sul_SaveDisplayInfo = device->ul_DisplayFlags;
    device->ul_DisplayFlags |= kDisplayFlagsDuringDraw;
    device->ul_CurrentDrawMask = ((device->ul_CurrentDrawMask & ~kDrawMaskCleared) | kDrawMaskSet) & ~kDrawMaskClearedAfter;

    STR_UseMaterialOf(text, object);
    SOFT_MatrixStack_PopAll(&device->st_MatrixStack);
    if ((device->ul_DisplayFlags & kDisplayFlagNeeded) == 0) device->ul_DisplayFlags |= kDisplayFlagOtherwise;

    GRO_tdst_Struct_* material = engine->pst_Material;
    const int16_t texture = engine->w_TextureIndex;
    DrawState d{text, device, {}, 0, 0};
    // Without a material the single texture counts as one font, and FontIndex maps every letter to
    // it. A count of zero skips the build, which also protects the modulo there.
    d.fontCount = material != nullptr ? static_cast<uint32_t>(STR_l_MaterialFontCount(material))
                                      : (texture != -1 ? 1u : 0u);
    bool built = false;
    if (d.fontCount != 0 && text->dst_Letter != nullptr) {
        // This pass must skip and bound exactly as DrawString does, as it sizes the buffers. A
        // framed string of 10 letters with page start 4 and page length 8 counts letters 4 to 9
        // and the frame: 7 sprites, 28 vertices.
        uint32_t total = 0;
        for (uint32_t s = 0; s < text->uc_NbMaxStrings; ++s) {
            const STR_tdst_String_& string = text->dst_String[s];
            if ((string.uw_Flags & STR_Cuw_SF_Hidden) != 0 || string.uw_PageLength == 0) continue;
            if (string.uw_Flags & STR_Cuw_SF_Frame) {
                ++d.fonts[FontIndex(d, string.ul_FrameLetter)].letters;
                ++total;
            }
            const STR_tdst_Letter_* letters = text->dst_Letter + string.uw_First;
            const uint32_t end = static_cast<uint32_t>(string.uw_PageStart) + string.uw_PageLength;
            for (uint32_t i = string.uw_PageStart; i < end && i < string.uw_Number; ++i) {
                ++d.fonts[FontIndex(d, letters[i].ul_Flags)].letters;
                ++total;
            }
        }
        uint32_t batches = 0;
        for (uint32_t f = 0; f < d.fontCount; ++f) {
            FontBatch& font = d.fonts[f];
            if (font.letters == 0) continue;
            // Looked up by index: a lookup may grow the table and move it.
            const STR_tdst_FontDesc_* record = STR_pst_CurrentFontDesc(text, static_cast<int32_t>(f));
            if (record == nullptr) {
                // Takes the font's sprites out of the total; its record and batch stay -1, so
                // DrawString passes over them.
                total -= font.letters;
                font.letters = 0;
                continue;
            }
            font.record = STR_l_FontIndexOf(record);
            // Batch numbers run without gaps: if fonts 0 and 2 are in use they get batches 0 and
            // 1.
            font.batch = static_cast<int32_t>(batches++);
        }
        if (total != 0 && PrepareGeometry(total, batches)) {
            for (uint32_t f = 0; f < d.fontCount; ++f) {
                const FontBatch& font = d.fonts[f];
                if (font.batch < 0) continue;
                GEO_tdst_ElementIndexedTriangles_& element = s_geo->dst_Element[font.batch];
                // Carries the font number, not the batch number, so batch 1 holding font 2 still
                // draws with material 2.
                element.l_MaterialId = static_cast<int16_t>(f);
                if (!element.o_IndexBuffer.Create(GEO_IndexBuffer::Usage_Mem2, 6 * font.letters, s_geo->o_VertexBuffer, 0, 0))
                    element.o_IndexBuffer.Clear();
                s_indexCount[font.batch] = 0;
            }
            s_geo->o_VertexBuffer.Lock();
            // Clears last frame's numbers first, so letters now hidden or off the page do not
            // point at another letter's quad.
            for (uint32_t i = 0; i < text->ul_NbMaxLetters; ++i) text->pul_SpriteIndex[i] = STR_Cul_NoSprite;
            for (uint32_t s = 0; s < text->uc_NbMaxStrings; ++s) {
                STR_tdst_String_& string = text->dst_String[s];
                if ((string.uw_Flags & STR_Cuw_SF_Hidden) == 0) DrawString(d, static_cast<int32_t>(s), string);
            }
            // Fewer sprites may have been written than were reserved, so the counts are cut to
            // what was filled before drawing.
            for (uint32_t b = 0; b < batches; ++b) SetIndexCount(s_geo->dst_Element[b].o_IndexBuffer, s_indexCount[b]);
            built = true;
        }
    }
    if (built) {
        STR_Effect_TreatAll(text);
        s_geo->o_VertexBuffer.Unlock();
        GRO_tdst_Struct_* saved = engine->pst_Object;
        // Lends the scratch geometry to the engine's text visual for the draw; the previous object
        // is put back right after.
        engine->pst_Object = &s_geo->st_Id;
        engine->ul_DrawMask |= kVisuNeverDeferred;
        if (material != nullptr) {
            if (GRO_gast_Interface[GRO_Cul_Geometric].Render != nullptr) GRO_gast_Interface[GRO_Cul_Geometric].Render(STR_sgpst_GO);
        } else {
            DrawWithTexture(device, texture);
        }
        engine->pst_Object = saved;
    }
    device->ul_DisplayFlags = sul_SaveDisplayInfo;
    device->ul_CurrentDrawMask = sul_SaveDrawMask;
    SOFT_MatrixStack_UnPopAll(&device->st_MatrixStack);
}
