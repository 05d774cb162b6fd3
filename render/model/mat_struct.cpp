// Material records: creation, the two file forms, references, release,
// duplication, the validated mask and the transparency tests, the textures
// a material uses, and the packing of the UV animation words.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/world/wor.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/sprite.h"
#include "render/model/tex_list.h"

// Builds, copies, validates and frees two kinds of material record. A multi holds an array of
// sub-material pointers; a multi-texture holds colours, flags and a linked chain of layers, each
// naming a texture by its list index. MAT_Init puts the functions into GRO_gast_Interface, and
// UserMask calls back through that table, so it has to run before masks are asked for. A layer
// without the render-target flag owns one texture reference, taken on load or duplication and
// given back by FreeLayers. The mask that drawing queries read is cached by
// MAT_Validate_Multitexture, so a change to layers or flags needs a new call to it.
MAT_tdst_MultiTexture_ MAT_gst_DefaultSingleMaterial = {{nullptr, 0}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0.0f, 0,
                                                        nullptr, 0};
// All zero until MAT_Init sets its texture id to -1; zero would name entry 0 of the texture list.
MAT_tdst_MTLevel_ MAT_gst_DefaultMatMTLevel = {};

namespace {

constexpr uint32_t kNoKey = 0xFFFFFFFFu;

// Checked cast that doubles as a type test: null for a null pointer or for another type. Here and
// in AsMT the cast relies on st_Id being the first member of the record.
MAT_tdst_Multi_* AsMulti(GRO_tdst_Struct_* m) {
    return m != nullptr && MAT_ul_Type(m) == GRO_Cul_MaterialMulti ? reinterpret_cast<MAT_tdst_Multi_*>(m) : nullptr;
}
MAT_tdst_MultiTexture_* AsMT(GRO_tdst_Struct_* m) {
    return m != nullptr && MAT_ul_Type(m) == GRO_Cul_MaterialMultiTexture ? reinterpret_cast<MAT_tdst_MultiTexture_*>(m)
                                                                          : nullptr;
}

// No constructor runs, so T must be valid with every byte zero. A field whose empty value is not
// zero has to be set by the caller, as MAT_pst_CreateLevel does for s_TextureId.
template <typename T>
T* AllocZero(const char* tag) {
    void* block = _MEM_p_Alloc(static_cast<uint32_t>(sizeof(T)), tag);
    if (block == nullptr) return nullptr;
    std::memset(block, 0, sizeof(T));
    return static_cast<T*>(block);
}

// The address is dropped from the manager before the memory is given back, so that it does not
// stay registered for a block that is gone.
void ForgetAndFree(GRO_tdst_Struct_* resource) {
    if (BFManager* manager = BFManager::GetInstance(); manager != nullptr)
        manager->DeleteAddress(reinterpret_cast<uintptr_t>(resource));
    _MEM_Free(resource);
}

// Goes through the type's table entry, so it serves both material types here. A null material, or
// a type that sets no User_0, gives 0, meaning no bit set.
uint32_t UserMask(GRO_tdst_Struct_* material, uint32_t element) {
    if (material == nullptr || material->i->User_0 == nullptr) return 0;
    return material->i->User_0(material, element);
}

// One layer record, with its fix-ups. Returns the next marker.
int16_t ReadLayer(GEO_Reader& r, uint32_t version, uint32_t materialFlags, MAT_tdst_MTLevel_* layer) {
    // The reads follow the file order, so none can be moved or left out; fields a version lacks
    // are skipped by its test. This first word tells whether another layer follows, and it is
    // returned only once the whole layer has been read.
    const int16_t next = static_cast<int16_t>(r.U16());
    layer->ul_Flags = version >= 7 ? r.U32() : r.U16();
    layer->ul_LayerFlags = r.U32();
    layer->ScaleSPeedPosU = r.U32();
    layer->ScaleSPeedPosV = r.U32();
    layer->ul_AtlasWord = version >= 10 ? r.U32() : 0;
    // Before version 9 these four fields keep the zeros that MAT_pst_CreateLevel gave them.
    if (version >= 9) {
        layer->uc_FileByte = r.U8();
        layer->f_FileFloat = r.F32();
        layer->f_PivotU = r.F32();
        layer->f_PivotV = r.F32();
    }
    layer->ul_MotionWord = version >= 3 ? r.U32() : 0;
    const uint32_t textureKey = r.U32();
    // Leaves before the texture is taken, so a layer cut short holds no reference and the caller
    // can simply free its memory.
    if (!r.ok) return 0;

    // The id set below comes with a counted reference. Were this bit kept from the file,
    // FreeLayers would take the id for a render target and not give the reference back.
    layer->ul_Flags &= ~MAT_Cul_XFlag_RenderTarget;
    layer->ul_MotionWord &= ~0x7000u;
    // Up to version 4 the two fields are laid out differently. Blend modes above 2 move down by
    // one, so 4 becomes 3 and is written as 0x30000. The four bits from bit 12 become three bits
    // from bit 13: 5 is written as 0xA000, and 9 is first turned into 7, giving 0xE000. Bits 12 to
    // 19 are cleared beforehand.
    if (version <= 4) {
        uint32_t blend = MAT_ul_BlendMode(layer->ul_LayerFlags);
        if (blend > 2) --blend;
        uint32_t old = (layer->ul_LayerFlags >> 12) & 15;
        if (old == 9) old = 7;
        layer->ul_LayerFlags = (layer->ul_LayerFlags & ~0x000FF000u) | (blend << 16) | ((old & 7) << 13);
    }
    // Before version 6 this value sits in bits 24 to 29 of the layer flags; it is scaled to a byte
    // and put in the top byte of the motion word. For example 32 gives 128, times 1.0119047 is
    // 129.52, cut to 129. The rewrite above touches bits 12 to 19 only, so the source bits are
    // still intact.
    if (version < 6) {
        const uint32_t old = (layer->ul_LayerFlags >> 24) & 63;
        const float product = 1.0119047f * static_cast<float>(old * 4);
        const auto threshold = static_cast<uint32_t>(product);
        layer->ul_MotionWord = (layer->ul_MotionWord & 0x00FFFFFFu) | (threshold << 24);
    }
    if (materialFlags & MAT_Cul_Flag_Overlay) layer->ul_LayerFlags |= MAT_Cul_LF_NoDepthWrite;
    // Comes after the last read and its check, because from here on the layer owns a reference
    // that FreeLayers must give back.
    layer->s_TextureId = MAT_w_TakeTexture(textureKey);
    return next;
}

void FreeLayers(MAT_tdst_MultiTexture_* m) {
    MAT_tdst_MTLevel_* layer = m->pst_FirstLevel;
    while (!MAT_b_LayerEnd(layer)) {
        // The link is read before the layer is freed, as it lives inside that memory.
        MAT_tdst_MTLevel_* next = layer->pst_NextLevel;
        if ((layer->ul_Flags & MAT_Cul_XFlag_RenderTarget) == 0 && layer->s_TextureId >= 0)
            TEX_List_DestroyTexture(static_cast<int16_t>(layer->s_TextureId));
        _MEM_Free(layer);
        layer = next;
    }
    // Leaves the material with an empty chain instead of a pointer to freed layers.
    m->pst_FirstLevel = nullptr;
}

// Copying the bytes reads the bits of a float without breaking the aliasing rules, which a pointer
// cast would do.
float WordFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
uint32_t FloatWord(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

uint32_t GetTexturesUsedOp(GRO_tdst_Struct_* material, char* used) {
    MAT_TestUsedForMat(material, used);
    return 0;
}

}  // namespace

int16_t MAT_w_TakeTexture(uint32_t key) {
    // The files write 0xFFFFFFFF (older ones 0) for "no texture": no entry
    // is made for either, so that no key that cannot load is listed.
    if (key == kNoKey || key == 0) return -1;
    // Static, so that the pointer passed on below stays valid after this function returns.
    static const LOA_tdst_Field_ s_layerTexture{"material", "layer's texture", "texture"};
    TEX_tdst_Data_* found = TEX_pst_List_FindTexture(key);
    // A key already listed shares its entry and only gains a reference. If adding a new entry
    // gives a negative index, no reference is taken and the layer ends up with no texture.
    const int16_t index = found != nullptr ? found->w_Self : TEX_w_List_AddTexture(key, false, false);
    if (index >= 0) TEX_List_AddRefTexture(index);
    if (index >= 0) TEX_List_NoteNamedIn(index, &s_layerTexture);
    return index;
}

// ---------------------------------------------------------------------------
// Creation and the type table
// ---------------------------------------------------------------------------

void MAT_Init() {
    MAT_gst_DefaultMatMTLevel = MAT_tdst_MTLevel_{};
    MAT_gst_DefaultMatMTLevel.s_TextureId = -1;
    GRO_tdst_Interface_& multi = GRO_gast_Interface[GRO_Cul_MaterialMulti];
    multi.CreateDefault = &MAT_p_CreateMultiDefault;
    multi.CreateFromBuffer = &MAT_pst_CreateMultiFromBuffer;
    multi.Release = &MAT_FreeMultiMaterial;
    // A multi needs its own AddRef because a reference on it also counts on its sub-materials;
    // MAT_FreeMultiMaterial undoes both.
    multi.AddRef = &MAT_MultiAddRef;
    multi.User_0 = &MAT_GetValidatedMask_MSM;
    multi.GetTexturesUsed = [](GRO_tdst_Struct_* m, char* used, GRO_tdst_Struct_*) { (void)GetTexturesUsedOp(m, used); };
    GRO_tdst_Interface_& mt = GRO_gast_Interface[GRO_Cul_MaterialMultiTexture];
    mt.CreateDefault = &MAT_p_CreateMultitextureDefault;
    mt.CreateFromBuffer = &MAT_pst_CreateMultiTextureFromBuffer;
    // This entry gives back null for any material. Working copies are made by
    // MAT_DuplicateMaterial instead.
    mt.Duplicate = &MAT_p_MultiTextureDuplicate;
    mt.Release = &MAT_FreeMultiTexture;
    mt.User_0 = &MAT_GetValidatedMask_MTT;
    mt.GetTexturesUsed = multi.GetTexturesUsed;
    // Set up by hand because it is static storage and not an allocated record, which is also why
    // MAT_FreeMultiTexture leaves it alone. With no layer, the validation below gives it the
    // MAT_Cul_VM_NoLayer mask.
    MAT_gst_DefaultSingleMaterial = {{&mt, 0}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0.0f, 0, nullptr, 0};
    MAT_Validate_Multitexture(&MAT_gst_DefaultSingleMaterial);
}

MAT_tdst_Multi_* MAT_pst_CreateMulti(const char*) {
    auto* m = AllocZero<MAT_tdst_Multi_>("MAT_Multi");
    if (m != nullptr) GRO_Struct_Init(&m->st_Id, GRO_Cul_MaterialMulti);
    return m;
}

GRO_tdst_Struct_* MAT_p_CreateMultiDefault() {
    MAT_tdst_Multi_* m = MAT_pst_CreateMulti(nullptr);
    if (m == nullptr) return nullptr;
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(m), 1);
    if (m->dpst_SubMaterial != nullptr) m->dpst_SubMaterial[0] = nullptr;
    return &m->st_Id;
}

// Meant for a multi that has no array yet, since an earlier one is not freed. Count and array stay
// in step: when there is no array the count is 0, so loops over the sub-materials need no test of
// the pointer.
void MAT_AllocMultiMaterial(MAT_tdst_Material_* material, int32_t count) {
    MAT_tdst_Multi_* m = material != nullptr ? AsMulti(&material->st_Id) : nullptr;
    if (m == nullptr) return;
    // A count whose array size would not fit a 32-bit size gets no array.
    if (count > 0x0FFFFFFF) count = 0;
    m->l_NumberOfSubMaterials = count > 0 ? count : 0;
    // The entries are not cleared here; each caller must fill every slot before anything walks the
    // array.
    m->dpst_SubMaterial =
        count > 0 ? static_cast<MAT_tdst_Material_**>(_MEM_p_Alloc(
                        static_cast<uint32_t>(count) * static_cast<uint32_t>(sizeof(MAT_tdst_Material_*)), "MAT_Subs"))
                  : nullptr;
    if (m->dpst_SubMaterial == nullptr) m->l_NumberOfSubMaterials = 0;
}

MAT_tdst_MultiTexture_* MAT_pst_CreateMultiTexture(const char*) {
    auto* m = AllocZero<MAT_tdst_MultiTexture_>("MAT_MultiTexture");
    if (m == nullptr) return nullptr;
    GRO_Struct_Init(&m->st_Id, GRO_Cul_MaterialMultiTexture);
    MAT_Validate_Multitexture(m);
    return m;
}

GRO_tdst_Struct_* MAT_p_CreateMultitextureDefault() {
    MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
    return m != nullptr ? &m->st_Id : nullptr;
}

// The id is -1 because 0 is a valid texture index: a zeroed layer would be taken as using entry 0,
// and freeing it would drop a reference it does not own.
MAT_tdst_MTLevel_* MAT_pst_CreateLevel() {
    auto* layer = AllocZero<MAT_tdst_MTLevel_>("MAT_Level");
    if (layer != nullptr) layer->s_TextureId = -1;
    return layer;
}

// ---------------------------------------------------------------------------
// File forms
// ---------------------------------------------------------------------------

GRO_tdst_Struct_* MAT_pst_CreateMultiFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_* world, uint32_t) {
    WOR_gpst_WorldToLoadIn = world;
    // The reader keeps its own position and the caller's cursor is moved on the success path
    // alone, so a refused record leaves it where it was.
    GEO_Reader r(*cursor, GEO_GetRecordEnd(), LOA_IsBinaryData());
    const uint32_t count = r.U32();
    // A count the record cannot hold is refused before anything is made.
    if (!r.ok || !r.Has(static_cast<uint64_t>(count) * 4) || count > 0x7FFFFFFFu) return nullptr;
    MAT_tdst_Multi_* m = MAT_pst_CreateMulti(nullptr);
    if (m == nullptr) return nullptr;
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(m), static_cast<int32_t>(count));
    // An empty multi is valid and has no array, so a null array means failure only when the count
    // is not 0. No sub-material has been asked for yet, so freeing the record is enough.
    if (count != 0 && m->dpst_SubMaterial == nullptr) {
        _MEM_Free(m);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t key = r.U32();
        // Nulled before its address is handed to the loader, since the array comes uninitialised.
        // An entry written as kNoKey keeps this null, and users of the array test for it.
        m->dpst_SubMaterial[i] = nullptr;
        if (key != kNoKey) _LOA_MakeFileRef(key, &m->dpst_SubMaterial[i], &GEO_ul_Load_ObjectCallback, LOA_C_ReportMissing, nullptr);
    }
    *cursor = r.cur;
    return &m->st_Id;
}

GRO_tdst_Struct_* MAT_pst_CreateMultiTextureFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_* world,
                                                       uint32_t version) {
    WOR_gpst_WorldToLoadIn = world;
    GEO_Reader r(*cursor, GEO_GetRecordEnd(), LOA_IsBinaryData());
    MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
    if (m == nullptr) return nullptr;
    r.SkipNb(1);
    // Before version 11 the place is skipped, and the ambient colour keeps the zero of the new
    // record.
    if (version >= 11) m->ul_Ambiant = r.U32();
    else r.SkipNb(1);
    m->ul_Diffuse = r.U32();
    if (version >= 8) {
        m->ul_Specular = r.U32();
        m->f_Param = r.F32();
    } else {
        // Before version 8 the file has no specular colour or parameter, so both get fixed values
        // and the one place there is stepped over.
        m->ul_Specular = 0xFFFFFFFFu;
        m->f_Param = 0.0f;
        r.SkipNb(1);
    }
    r.SkipNb(1);
    m->ul_Flags = r.U32();
    // The word is still read for versions 0 and 1, to keep the following fields in line, but its
    // value is dropped.
    if (version <= 1) m->ul_Flags = 0;
    const uint32_t marker = r.U32();
    // Read mainly to move past it: MAT_Validate_Multitexture replaces the value at the end.
    m->ul_ValidateMask = r.U32();
    if (version == 1 && GDK_g_CurrentGroSize == 64) r.SkipNb(1);
    if (version >= 2) r.SkipNb(1);
    if (version <= 3) m->ul_Diffuse = LIGHT_ul_Interpol2Colors(0, m->ul_Diffuse, 0.5f);
    // Points at the slot the next layer goes into, first the head and then the last layer's link.
    // The chain keeps the file order without a special case for the first layer.
    MAT_tdst_MTLevel_** link = &m->pst_FirstLevel;
    bool more = marker != 0;
    while (more && r.ok) {
        MAT_tdst_MTLevel_* layer = MAT_pst_CreateLevel();
        if (layer == nullptr) break;
        more = ReadLayer(r, version, m->ul_Flags, layer) != 0;
        // The failed layer is not linked yet and took no texture, so it is freed alone here; those
        // already linked are freed with the chain below.
        if (!r.ok) {
            _MEM_Free(layer);
            break;
        }
        *link = layer;
        link = &layer->pst_NextLevel;
    }
    // A record cut inside its layers is refused whole: what was taken goes.
    if (!r.ok) {
        FreeLayers(m);
        _MEM_Free(m);
        return nullptr;
    }
    // Has to wait until the chain is complete, because the mask gathers bits from every layer.
    MAT_Validate_Multitexture(m);
    *cursor = r.cur;
    return &m->st_Id;
}

// ---------------------------------------------------------------------------
// References, release, duplication
// ---------------------------------------------------------------------------

void MAT_FreeMultiMaterial(GRO_tdst_Struct_* material) {
    MAT_tdst_Multi_* m = AsMulti(material);
    if (m == nullptr) return;
    // The sub-materials are released on each call, even when the multi itself lives on, to match
    // MAT_MultiAddRef. With a count of 2, one call drops each sub-material once and leaves the
    // multi at 1. It comes first because the array is needed for it.
    for (int32_t i = 0; i < m->l_NumberOfSubMaterials; ++i)
        if (m->dpst_SubMaterial[i] != nullptr) GRO_Release(&m->dpst_SubMaterial[i]->st_Id);
    if (m->st_Id.ul_NbReferences > 1) {
        --m->st_Id.ul_NbReferences;
        return;
    }
    _MEM_Free(m->dpst_SubMaterial);
    ForgetAndFree(&m->st_Id);
}

void MAT_FreeMultiTexture(GRO_tdst_Struct_* material) {
    MAT_tdst_MultiTexture_* m = AsMT(material);
    if (m == nullptr || m == &MAT_gst_DefaultSingleMaterial) return;
    // A count of 0 or 1 goes on to the actual release; a higher count only drops by one, and
    // layers and textures stay.
    if (m->st_Id.ul_NbReferences > 1) {
        --m->st_Id.ul_NbReferences;
        return;
    }
    FreeLayers(m);
    ForgetAndFree(&m->st_Id);
}

// One reference is added to each non-null sub-material as well as to the multi. Anything that is
// not a multi is returned with its count unchanged.
GRO_tdst_Struct_* MAT_MultiAddRef(GRO_tdst_Struct_* material) {
    MAT_tdst_Multi_* m = AsMulti(material);
    if (m == nullptr) return material;
    for (int32_t i = 0; i < m->l_NumberOfSubMaterials; ++i)
        if (m->dpst_SubMaterial[i] != nullptr) GRO_AddRef(&m->dpst_SubMaterial[i]->st_Id);
    ++m->st_Id.ul_NbReferences;
    return material;
}

GRO_tdst_Struct_* MAT_p_MultiTextureDuplicate(GRO_tdst_Struct_*, const char*, uint32_t) { return nullptr; }

// Copies the layers one by one, so the copy can change its own without touching the source, while
// the textures are shared by reference. The source must not be null. The mask is copied as it
// stands, so it is as current as the source's.
MAT_tdst_MultiTexture_* MAT_p_MultiTextureDuplicateEngine(const MAT_tdst_MultiTexture_* source) {
    MAT_tdst_MultiTexture_* copy = MAT_pst_CreateMultiTexture(nullptr);
    if (copy == nullptr) return nullptr;
    copy->ul_Ambiant = source->ul_Ambiant;
    copy->ul_ValidateMask = source->ul_ValidateMask;
    copy->ul_Flags = source->ul_Flags;
    copy->ul_Diffuse = source->ul_Diffuse;
    copy->ul_Specular = source->ul_Specular;
    copy->f_Param = source->f_Param;
    MAT_tdst_MTLevel_** link = &copy->pst_FirstLevel;
    for (const MAT_tdst_MTLevel_* layer = source->pst_FirstLevel; !MAT_b_LayerEnd(layer); layer = layer->pst_NextLevel) {
        MAT_tdst_MTLevel_* dup = MAT_pst_CreateLevel();
        if (dup == nullptr) break;
        *dup = *layer;
        // The structure copy brought along the source's link. Left in, a copy whose chain ends
        // here would run on into the source's layers, and freeing it would free them.
        dup->pst_NextLevel = nullptr;
        // The same test as in FreeLayers, so that each reference taken here is given back once.
        if ((dup->ul_Flags & MAT_Cul_XFlag_RenderTarget) == 0 && dup->s_TextureId >= 0)
            TEX_List_AddRefTexture(static_cast<int16_t>(dup->s_TextureId));
        *link = dup;
        link = &dup->pst_NextLevel;
    }
    return copy;
}

// Copies a multi together with its sub-materials, by recursion. A type that is neither of the two
// is returned as it is, shared and without a new reference.
GRO_tdst_Struct_* MAT_DuplicateMaterial(GRO_tdst_Struct_* material) {
    if (material == nullptr) return nullptr;
    if (MAT_tdst_Multi_* source = AsMulti(material)) {
        MAT_tdst_Multi_* copy = MAT_pst_CreateMulti(nullptr);
        if (copy == nullptr) return nullptr;
        // Done while the copy has no sub-materials, so only its own count goes up. After the loop
        // it would add a second reference to each copied entry, which already got its own from the
        // recursive call.
        MAT_MultiAddRef(&copy->st_Id);
        MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(copy), source->l_NumberOfSubMaterials);
        copy->ul_ValidateMask = source->ul_ValidateMask;
        // Runs on the copy's count, which is 0 when its array could not be allocated.
        for (int32_t i = 0; i < copy->l_NumberOfSubMaterials; ++i) {
            MAT_tdst_Material_* entry = source->dpst_SubMaterial[i];
            copy->dpst_SubMaterial[i] = entry != nullptr
                                            ? reinterpret_cast<MAT_tdst_Material_*>(MAT_DuplicateMaterial(&entry->st_Id))
                                            : nullptr;
        }
        return &copy->st_Id;
    }
    if (MAT_tdst_MultiTexture_* source = AsMT(material)) {
        MAT_tdst_MultiTexture_* copy = MAT_p_MultiTextureDuplicateEngine(source);
        if (copy == nullptr) return nullptr;
        copy->ul_Flags |= MAT_Cul_Flag_Duplicated;
        ++copy->st_Id.ul_NbReferences;
        return &copy->st_Id;
    }
    return material;
}

int MAT_IsMaterialDuplicated(GRO_tdst_Struct_* material) {
    if (material == nullptr) return 0;
    // MAT_DuplicateMaterial puts no mark on a multi itself, so one marked sub-material is enough
    // for a yes; a multi with no entries answers 0.
    if (MAT_tdst_Multi_* m = AsMulti(material)) {
        for (int32_t i = 0; i < m->l_NumberOfSubMaterials; ++i)
            if (m->dpst_SubMaterial[i] != nullptr && MAT_IsMaterialDuplicated(&m->dpst_SubMaterial[i]->st_Id)) return 1;
        return 0;
    }
    if (MAT_tdst_MultiTexture_* m = AsMT(material)) return (m->ul_Flags & MAT_Cul_Flag_Duplicated) != 0 ? 1 : 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Validation and transparency
// ---------------------------------------------------------------------------

void MAT_Validate_Multitexture(MAT_tdst_MultiTexture_* m) {
    uint32_t mask = 0;
    // With no layer the mask is just this one value; the overlay flag is not looked at.
    if (MAT_b_LayerEnd(m->pst_FirstLevel)) {
        m->ul_ValidateMask = MAT_Cul_VM_NoLayer;
        return;
    }
    if (m->ul_Flags & MAT_Cul_Flag_Overlay) mask = 0x600;
    // The first layer alone decides the transparent bit; blending in later layers does not set it.
    const uint32_t first = m->pst_FirstLevel->ul_LayerFlags;
    if (MAT_ul_BlendMode(first) != 0 || (first & MAT_Cul_LF_NoColorWrite) != 0) mask |= MAT_Cul_VM_Transparent;
    for (MAT_tdst_MTLevel_* layer = m->pst_FirstLevel; !MAT_b_LayerEnd(layer); layer = layer->pst_NextLevel) {
        // Brings "no scaling" to one form, a U word of 0, whether both words say one or either of
        // them is 0. The layers are thus changed by validation, and MAT_GetScale reads the 0 back
        // as 1.0.
        if ((layer->ScaleSPeedPosU == MAT_Cul_ScaleOne && layer->ScaleSPeedPosV == MAT_Cul_ScaleOne) ||
            layer->ScaleSPeedPosU == 0 || layer->ScaleSPeedPosV == 0)
            layer->ScaleSPeedPosU = 0;
        const uint32_t f = layer->ul_LayerFlags;
        // Not a plain shift: sources 3 and 4 give 0x10 and 0x8, and 5 to 7 give nothing. Bit 0x10
        // can also come from the blend and alpha tests below, so it does not prove source 3. The
        // index must stay within 0 to 7.
        static constexpr uint32_t kSourceBits[8] = {0x1, 0x2, 0x4, 0x10, 0x8, 0, 0, 0};
        mask |= kSourceBits[MAT_ul_ColorSource(f)];
        const uint32_t blend = MAT_ul_BlendMode(f);
        if ((blend == 0 || blend == 1 || blend == 9) && (f & MAT_Cul_LF_LayerAlpha) == 0) mask |= 0x10;
        if ((f & MAT_Cul_LF_AlphaTest) != 0 && (f & MAT_Cul_LF_LayerAlpha) == 0) mask |= 0x10;
        const uint32_t t = MAT_ul_TexCoordMode(f);
        if (t == 3 || t == 4 || t == 13) mask |= 0x20;
        if (f & MAT_Cul_LF_MaskBit100) mask |= 0x100;
    }
    m->ul_ValidateMask = mask;
}

GRO_tdst_Struct_* MAT_pst_SubMaterial(GRO_tdst_Struct_* material, int32_t index) {
    MAT_tdst_Multi_* m = AsMulti(material);
    if (m == nullptr) return material;
    if (m->l_NumberOfSubMaterials <= 0) return nullptr;
    // An index past the end takes the last entry: with 3 sub-materials, 5 becomes 2.
    const int32_t i = index < m->l_NumberOfSubMaterials - 1 ? index : m->l_NumberOfSubMaterials - 1;
    // A negative index (not made by the writers) takes the first entry
    // rather than reading before the array.
    MAT_tdst_Material_* entry = m->dpst_SubMaterial[i < 0 ? 0 : i];
    return entry != nullptr ? &entry->st_Id : nullptr;
}

uint32_t MAT_GetValidatedMask_MSM(GRO_tdst_Struct_* material, uint32_t element) {
    MAT_tdst_Multi_* m = AsMulti(material);
    if (m == nullptr) return 0;
    // The value -1 asks for the multi's own mask; any other index is resolved to a sub-material,
    // clamped to the array.
    if (element == 0xFFFFFFFFu) return m->ul_ValidateMask;
    GRO_tdst_Struct_* sub = MAT_pst_SubMaterial(material, static_cast<int32_t>(element));
    return sub != nullptr ? UserMask(sub, 0) : 0;
}

uint32_t MAT_GetValidatedMask_MTT(GRO_tdst_Struct_* material, uint32_t) {
    MAT_tdst_MultiTexture_* m = AsMT(material);
    return m != nullptr ? m->ul_ValidateMask : 0;
}

uint32_t MAT_GetValidityMASK(GRO_tdst_Struct_* material, int32_t element, GEO_tdst_Object_* mesh) {
    if (material == nullptr) return MAT_Cul_VM_Null;
    if (AsMulti(material) != nullptr && mesh != nullptr && element == -1) {
        // For a whole mesh the element masks are merged: bits 0x240 must be set in every element,
        // the others in at least one. Masks 0x250 and 0x011 give any 0x251 and all 0x010, so the
        // result is 0x011.
        uint32_t any = 0, all = 0xFFFFFFFFu;
        for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
            const uint32_t m = UserMask(material, static_cast<uint32_t>(static_cast<int32_t>(mesh->dst_Element[e].l_MaterialId)));
            any |= m;
            all &= m;
        }
        // Without elements the starting value of all ones would wrongly report the 0x240 bits.
        if (mesh->l_NbElements <= 0) all = 0;
        return (any & ~0x240u) | (all & 0x240u);
    }
    return UserMask(material, static_cast<uint32_t>(element));
}

int MAT_IsMaterialTransparent(GRO_tdst_Struct_* material, int32_t element, uint32_t, GEO_tdst_Object_* mesh) {
    if (material == nullptr) return 0;
    if (AsMulti(material) == nullptr) return (UserMask(material, static_cast<uint32_t>(element)) & MAT_Cul_VM_Transparent) != 0;
    // For a multi, bit 0x40 means yes at once and a missing 0x80 means no. With 0x80 alone, a
    // whole-mesh query looks at the elements and stops at the first transparent one; without a
    // mesh, or for one element, the answer is yes.
    const uint32_t m = UserMask(material, static_cast<uint32_t>(element));
    if (m & 0x40) return 1;
    if ((m & 0x80) == 0) return 0;
    if (mesh != nullptr && element == -1) {
        uint32_t any = 0;
        for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
            any |= UserMask(material, static_cast<uint32_t>(static_cast<int32_t>(mesh->dst_Element[e].l_MaterialId)));
            if (any & MAT_Cul_VM_Transparent) return 1;
        }
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Small accessors
// ---------------------------------------------------------------------------

void MAT_GetColorPtr(GRO_tdst_Struct_* material, uint32_t** out, uint32_t, uint32_t which) {
    *out = nullptr;
    MAT_tdst_MultiTexture_* m = AsMT(material);
    if (m == nullptr) return;
    // The pointer leads into the material itself, so a write through it changes the colour for
    // every user of that material. Other values of which leave the result null.
    if (which == 0) *out = &m->ul_Ambiant;
    else if (which == 1) *out = &m->ul_Diffuse;
}

GRO_tdst_Struct_* MAT_GetMtxLvlPtr(GRO_tdst_Struct_* material, MAT_tdst_MTLevel_** out, uint32_t element, uint32_t n) {
    *out = nullptr;
    // A multi is replaced by its sub-material, so the returned material is the one that owns the
    // layer and may differ from the one passed in.
    if (AsMulti(material) != nullptr) material = MAT_pst_SubMaterial(material, static_cast<int32_t>(element));
    MAT_tdst_MultiTexture_* m = AsMT(material);
    if (m == nullptr) return material;
    MAT_tdst_MTLevel_* layer = m->pst_FirstLevel;
    // Counts from 0 and stops at the end of the chain: with two layers, n of 2 gives a null layer.
    for (uint32_t i = 0; i < n && !MAT_b_LayerEnd(layer); ++i) layer = layer->pst_NextLevel;
    *out = MAT_b_LayerEnd(layer) ? nullptr : layer;
    return material;
}

int MAT_HasNormalMap(const MAT_tdst_MultiTexture_* m) {
    for (const MAT_tdst_MTLevel_* l = m->pst_FirstLevel; !MAT_b_LayerEnd(l); l = l->pst_NextLevel)
        if (l->ul_Flags & MAT_Cul_XFlag_NormalMap) return 1;
    return 0;
}

int MAT_HasAlphaGlowMap(const MAT_tdst_MultiTexture_* m) {
    for (const MAT_tdst_MTLevel_* l = m->pst_FirstLevel; !MAT_b_LayerEnd(l); l = l->pst_NextLevel)
        if (l->ul_MotionWord & MAT_Cul_MW_AlphaGlow) return 1;
    return 0;
}

// Only sets marks and clears none, so one array can gather the textures of many materials. The
// caller provides it zeroed and large enough for every texture index.
void MAT_TestUsedForMat(GRO_tdst_Struct_* material, char* used) {
    if (material == nullptr) return;
    if (MAT_tdst_Multi_* m = AsMulti(material)) {
        for (int32_t i = 0; i < m->l_NumberOfSubMaterials; ++i) {
            MAT_tdst_Material_* entry = m->dpst_SubMaterial[i];
            // A multi inside a multi is passed over, which keeps the recursion one level deep even
            // if a multi were to contain itself.
            if (entry != nullptr && AsMulti(&entry->st_Id) == nullptr) MAT_TestUsedForMat(&entry->st_Id, used);
        }
        return;
    }
    MAT_tdst_MultiTexture_* m = AsMT(material);
    if (m == nullptr) return;
    for (MAT_tdst_MTLevel_* l = m->pst_FirstLevel; !MAT_b_LayerEnd(l); l = l->pst_NextLevel) {
        // A negative id would write before the array, and render-target ids are left unmarked.
        if (l->s_TextureId < 0 || (l->ul_Flags & MAT_Cul_XFlag_RenderTarget) != 0) continue;
        used[l->s_TextureId] = 1;
        const TEX_tdst_Data_* entry = TEX_List_GetTexture(static_cast<int16_t>(l->s_TextureId));
        // A generated sprite texture draws on a second texture that no layer names, so that one is
        // marked too.
        if (entry != nullptr && (entry->uw_Flags & TEX_Cuw_Flag_SpriteGen) != 0 && entry->p_SpriteGen != nullptr) {
            const auto* generator = static_cast<const MAT_tdst_SpriteGen_*>(entry->p_SpriteGen);
            if (generator->w_TextureIndex >= 0) used[generator->w_TextureIndex] = 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Animation words
// ---------------------------------------------------------------------------

void MAT_SetScale(uint32_t* word, float scale) { *word = (*word & 0x1FFFFu) | (FloatWord(scale) & 0xFFFE0000u); }

// Keeps the top 15 bits of the float, in bits 1 to 15; the scale sits the same way in bits 17 to
// 31. Bits 0 and 16 are left for MAT_SetRotation. Six mantissa bits remain, so values between 1
// and 2 go in steps of 1/64: 1.5 is stored as 0x3FC0, while 1.01 comes out as 1.0.
void MAT_SetSpeed(uint32_t* word, float speed) {
    *word = (*word & 0xFFFF0001u) | ((FloatWord(speed) >> 16) & 0xFFFEu);
}

// Position and speed share the same bits, so setting one overwrites the other.
void MAT_SetPos(uint32_t* word, float position) { MAT_SetSpeed(word, position); }

void MAT_SetRotation(uint32_t* u, uint32_t* v, float turns) {
    *u &= ~0x10001u;
    *v &= ~0x10001u;
    // Adding 49152 fixes the exponent, so one unit sits at bit 8 of the float and bits 7 to 4 hold
    // the half, quarter, eighth and sixteenth of a turn. A value of 0.3125 sets bits 6 and 4, thus
    // bit 0 of both words. Whole turns drop out, and -0.25 gives the same bits as 0.75. This holds
    // while the sum stays between 32768 and 65536.
    const uint32_t bits = FloatWord(turns + 49152.0f);
    *u |= ((bits >> 7) & 1) << 16;
    *u |= (bits >> 6) & 1;
    *v |= ((bits >> 5) & 1) << 16;
    *v |= (bits >> 4) & 1;
}

float MAT_GetScale(uint32_t word) {
    // Both values stand for "no scale set", so they read as 1.0. Otherwise the speed and rotation
    // bits are masked off: 0x40001234 becomes 0x40000000, which is 2.0.
    if (word == 0 || word == MAT_Cul_NoPos) return 1.0f;
    return WordFloat(word & ~0x1FFFFu);
}
