// The Flash- and video-texture modifiers (mdf_flashtex.h): record, class
// lists, texture and material swap, and the display steps over GX.
#include "engine/modifiers/mdf_flashtex.h"

#include <new>

#include "engine/base/log.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "platform/gx/gx.h"
#include "platform/gx/mtx.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_texture.h"
#include "render/model/gdi.h"
#include "render/model/mat.h"

namespace {

// Gives two movie-driven modifier kinds a device texture that stands in for the texture of the
// first layer of the owner's material. Load reads the size, Reinit makes the texture and finds the
// layer, and Apply and Unapply swap it in and out around the owner's draw. At display time
// CopyTexture moves the picture from the frame buffer's corner into the texture. The Flash kind
// must be copied before its AfterDisplay, which wipes the corner, while the video kind copies in
// AfterDisplay itself. Each modifier sits in its kind's class list from construction to
// destruction.
MDF_FlashTex* s_firstFlashTex = nullptr;
MDF_BinkTex* s_firstBinkTex = nullptr;

constexpr uint32_t kVersionMask = 0x7FFFFFFFu;
constexpr uint32_t kCustomTexture = MAT_Cul_XFlag_RenderTarget;
// A layer made for the texture: colour source bits 13 .. 15 set, blending
// bits 16 .. 19 clear.
constexpr uint32_t kColourSourceBits = 0xE000u;

// Holds a side to 1 .. most and drops the fraction, so 300.7 gives 300. The negated test also
// sends NaN to 1, which keeps it out of the integer cast.
uint16_t Side(float v, uint32_t most) {
    if (!(v >= 1.0f)) return 1;
    return v > static_cast<float>(most) ? static_cast<uint16_t>(most) : static_cast<uint16_t>(v);
}

MAT_tdst_MultiTexture_* MultiTexture(GRO_tdst_Struct_* material) {
    if (material == nullptr || MAT_ul_Type(material) != GRO_Cul_MaterialMultiTexture) return nullptr;
    return reinterpret_cast<MAT_tdst_MultiTexture_*>(material);
}

// Walks the links rather than the nodes, so the first entry needs no case of its own. A modifier
// that is not on the list changes nothing, so removing one twice is harmless.
template <class T>
void Unlink(T** first, T* modifier, T* T::*next) {
    for (T** link = first; *link != nullptr; link = &((*link)->*next)) {
        if (*link == modifier) {
            *link = modifier->*next;
            return;
        }
    }
}

}  // namespace

// Only settings from the record are copied. Texture, target and handle stay at their defaults,
// because each modifier makes and frees its own texture.
MDF_MovieTex::MDF_MovieTex(OBJ_tdst_GameObject_* owner, const MDF_MovieTex* from, int32_t type) : MDF_Modifier(owner) {
    i_Type = type;
    if (from != nullptr) {
        ul_LoadedWord = from->ul_LoadedWord;
        f_Width = from->f_Width;
        f_Height = from->f_Height;
        ul_RenderOption = from->ul_RenderOption;
    }
}

MDF_MovieTex::~MDF_MovieTex() {
    // A texture outlives no device: one that went first took its textures.
    if (p_Texture != nullptr && GDInterface::GetCurrent() == p_Device) GDInterface::GetCurrent()->FreeCustomTexture(p_Texture);
}

// Reads everything into locals first, so a refused record leaves the modifier as it was. Success
// returns the bytes read: 20 for version 0, 32 for version 1 and 24 from version 2 on. Failure
// returns available + 1, a count no good record can reach. Versions 0 and 1 keep the present
// render option.
uint32_t MDF_MovieTex::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t v = r.U32() & kVersionMask;
    const uint32_t word = r.U32();
    if (v == 1) r.Skip(12);
    const float w = r.F32(), h = r.F32(), third = r.F32();
    const uint32_t option = v > 1 ? r.U32() : ul_RenderOption;
    if (r.Failed()) {
        LOG_Msg(0x1000, 2, "MDF_MovieTex: record of type %d cut short; the object is refused", i_Type);
        return available + 1;
    }
    ul_LoadedWord = word;
    f_Width = w;
    f_Height = h;
    f_Third = third;
    ul_RenderOption = option;
    return r.Offset();
}

uint16_t MDF_MovieTex::Width() const { return Side(f_Width, GXHostEfbWidth); }
uint16_t MDF_MovieTex::Height() const { return Side(f_Height, GXHostEfbHeight); }

void MDF_MovieTex::Reinit() { CreateMaterial(); }

// An existing texture ends the call at once, so a repeated Reinit neither makes a second texture
// nor overwrites the saved layer id. If no texture could be made, the next Reinit runs the whole
// search again.
void MDF_MovieTex::CreateMaterial() {
    if (p_Texture != nullptr) return;
    pst_TargetMaterial = nullptr;
    GRO_tdst_Visu_* visu = pst_GO != nullptr && (pst_GO->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0 &&
                                   pst_GO->pst_Base != nullptr
                               ? pst_GO->pst_Base->pst_Visu
                               : nullptr;
    GRO_tdst_Struct_* material = visu != nullptr ? visu->pst_Material : nullptr;
    pst_TargetMaterial = MultiTexture(material);
    // The sub-material must itself be a multi-texture material; otherwise the target stays null
    // and the swap does nothing.
    if (pst_TargetMaterial == nullptr && TakesSubMaterial() && material != nullptr &&
        MAT_ul_Type(material) == GRO_Cul_MaterialMulti) {
        auto* multi = reinterpret_cast<MAT_tdst_Multi_*>(material);
        if (multi->l_NumberOfSubMaterials > 0 && multi->dpst_SubMaterial != nullptr && multi->dpst_SubMaterial[0] != nullptr)
            pst_TargetMaterial = MultiTexture(&multi->dpst_SubMaterial[0]->st_Id);
    }
    GDInterface* device = GDInterface::GetCurrent();
    if (device != nullptr) {
        p_Texture = CreateTexture(Width(), Height());
        p_Device = device;
        // Only the GX device's textures are copied into and named by a handle.
        auto* gx = dynamic_cast<GXInterface*>(device);
        // A handle of -1 is the single sign that there is no usable GX texture; Apply, Unapply and
        // CopyTexture all test it.
        l_Handle = p_Texture != nullptr && gx != nullptr ? static_cast<int32_t>(static_cast<GXITexture*>(p_Texture)->Handle())
                                                         : -1;
    }
    if (pst_TargetMaterial == nullptr) return;
    // A material without layers gets one here, so that Apply has a place to put the handle.
    if (MAT_b_LayerEnd(pst_TargetMaterial->pst_FirstLevel)) {
        MAT_tdst_MTLevel_* level = MAT_pst_CreateLevel();
        if (level == nullptr) {
            pst_TargetMaterial = nullptr;
            return;
        }
        level->ul_LayerFlags = (level->ul_LayerFlags | kColourSourceBits) & ~MDF_C_LayerBlendingField;
        pst_TargetMaterial->pst_FirstLevel = level;
    }
    // Must be read before the first Apply, since from then on the layer holds the movie's handle.
    l_SavedTexture = pst_TargetMaterial->pst_FirstLevel->s_TextureId;
}

// Without a texture a layer has nothing to name, and keeps its own.
void MDF_MovieTex::Apply(GRO_tdst_Struct_*) {
    if (l_Handle < 0 || pst_TargetMaterial == nullptr || MAT_b_LayerEnd(pst_TargetMaterial->pst_FirstLevel)) return;
    MAT_tdst_MTLevel_* level = pst_TargetMaterial->pst_FirstLevel;
    level->s_TextureId = l_Handle;
    level->ul_Flags |= kCustomTexture;
}

// Repeats the tests of Apply, so a swap that did not happen is not undone. The layer gets back the
// id saved by CreateMaterial and loses the custom-texture flag.
void MDF_MovieTex::Unapply(GRO_tdst_Struct_*) {
    if (l_Handle < 0 || pst_TargetMaterial == nullptr || MAT_b_LayerEnd(pst_TargetMaterial->pst_FirstLevel)) return;
    MAT_tdst_MTLevel_* level = pst_TargetMaterial->pst_FirstLevel;
    level->s_TextureId = l_SavedTexture;
    level->ul_Flags &= ~kCustomTexture;
}

const uint8_t* MDF_MovieTex::GetTexels() const {
    if (p_Texture == nullptr || dynamic_cast<GXInterface*>(static_cast<GDInterface*>(p_Device)) == nullptr) return nullptr;
    return static_cast<const uint8_t*>(static_cast<GXITexture*>(p_Texture)->m_pImage);
}

// A handle of 0 or more is set only for a GX texture, which makes the cast valid. The copied size
// is the texture's own, fixed when it was made, and not the present Width and Height.
void MDF_MovieTex::CopyTexture() {
    if (l_Handle < 0) return;
    auto* texture = static_cast<GXITexture*>(p_Texture);
    if (texture->m_pImage == nullptr) return;
    // The copy reads the frame buffer, so drawing has to be finished first. The GX_FALSE of
    // GXCopyTex leaves the corner uncleared, and GXPixModeSync holds later pixel work back until
    // the copy is through.
    GXDrawDone();
    GXSetTexCopySrc(0, 0, texture->m_uwWidth, texture->m_uwHeight);
    GXSetTexCopyDst(texture->m_uwWidth, texture->m_uwHeight, GX_TF_RGBA8, GX_FALSE);
    GXCopyTex(texture->m_pImage, GX_FALSE);
    GXPixModeSync();
}

// ---------------------------------------------------------------------------

MDF_FlashTex::MDF_FlashTex(OBJ_tdst_GameObject_* owner, const MDF_FlashTex* from)
    : MDF_MovieTex(owner, from, MDF_C_Modifier_FlashTex) {
    pst_NextFlashTex = s_firstFlashTex;
    s_firstFlashTex = this;
}

// Leaves the list before the base destructor frees the texture, so a walk over the list does not
// meet a modifier without one.
MDF_FlashTex::~MDF_FlashTex() { GAO_ModifierFlashTex_RemoveFromFLTList(this); }

void* MDF_FlashTex::CreateTexture(uint32_t width, uint32_t height) {
    return GDInterface::GetCurrent()->CreateFlashTexture(width, height);
}

// Call this before the movie draws. The RGBA6 format gives the frame buffer an alpha channel, and
// with constant destination alpha off the movie's own alpha reaches the copy. The copy filter is
// off so that neighbouring lines are not blended. None of this state is put back here.
void MDF_FlashTex::BeforeDisplay() {
    const uint16_t w = Width(), h = Height();
    GXSetPixelFmt(GX_PF_RGBA6_Z24, GX_ZC_LINEAR);
    GXSetAlphaUpdate(GX_TRUE);
    GXSetDstAlpha(GX_FALSE, 0);
    GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GXSetCopyFilter(GX_FALSE, nullptr, GX_FALSE, nullptr);
    GXSetViewport(0.0f, 0.0f, float(w), float(h), 0.0f, 1.0f);
    GXSetScissor(0, 0, w, h);
}

// The projection maps -1 .. 1 onto the viewport, so the quad covers exactly the area BeforeDisplay
// set; that viewport must still be in force. Blending is off, so the zero colour and alpha replace
// the old pixels instead of mixing with them.
void MDF_FlashTex::AfterDisplay() {
    Mtx44 projection;
    C_MTXOrtho(projection, 1.0f, -1.0f, -1.0f, 1.0f, 0.0f, 255.0f);
    GXSetProjection(projection, GX_ORTHOGRAPHIC);
    GXSetCurrentMtx(GX_IDENTITY);
    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_COPY);
    GXSetChanMatColor(GX_COLOR0A0, GXColor{0, 0, 0, 0});
    GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, GX_LIGHT_NULL, GX_DF_NONE, GX_AF_NONE);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxAttrFmt(GX_VTXFMT7, GX_VA_POS, GX_POS_XY, GX_F32, 0);
    GXSetNumTevStages(1);
    GXSetNumTexGens(0);
    GXSetNumChans(1);
    GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GXBegin(GX_QUADS, GX_VTXFMT7, 4);
    GXPosition2f32(1.0f, 1.0f);
    GXPosition2f32(1.0f, -1.0f);
    GXPosition2f32(-1.0f, -1.0f);
    GXPosition2f32(-1.0f, 1.0f);
    GXEnd();
}

MDF_BinkTex::MDF_BinkTex(OBJ_tdst_GameObject_* owner, const MDF_BinkTex* from)
    : MDF_MovieTex(owner, from, MDF_C_Modifier_BinkTex) {
    pst_NextBinkTex = s_firstBinkTex;
    s_firstBinkTex = this;
}

MDF_BinkTex::~MDF_BinkTex() { GAO_ModifierBinkTex_RemoveFromFLTList(this); }

void* MDF_BinkTex::CreateTexture(uint32_t width, uint32_t height) {
    return GDInterface::GetCurrent()->CreateBinkTexture(width, height);
}

// ---------------------------------------------------------------------------

MDF_FlashTex* MDF_pst_FirstFlashTex() { return s_firstFlashTex; }
MDF_BinkTex* MDF_pst_FirstBinkTex() { return s_firstBinkTex; }

void GAO_ModifierFlashTex_RemoveFromFLTList(MDF_FlashTex* modifier) {
    Unlink(&s_firstFlashTex, modifier, &MDF_FlashTex::pst_NextFlashTex);
}
void GAO_ModifierBinkTex_RemoveFromFLTList(MDF_BinkTex* modifier) {
    Unlink(&s_firstBinkTex, modifier, &MDF_BinkTex::pst_NextBinkTex);
}

// The type number is what justifies the static_cast, so no other class may use it. An object
// without extended data has no modifiers and gives null.
MDF_FlashTex* MDF_pst_GetFlashTex(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr) return nullptr;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        if (m->i_Type == MDF_C_Modifier_FlashTex) return static_cast<MDF_FlashTex*>(m);
    }
    return nullptr;
}

void MDF_MovieTex_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_FlashTex,
                             remove ? nullptr : &MDF_pst_CreateOfKind<MDF_FlashTex, MDF_C_Modifier_FlashTex>);
    MDF_RegisterModifierKind(MDF_C_Modifier_BinkTex,
                             remove ? nullptr : &MDF_pst_CreateOfKind<MDF_BinkTex, MDF_C_Modifier_BinkTex>);
}
