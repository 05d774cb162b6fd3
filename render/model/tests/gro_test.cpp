// The GRO table with its defaults and the types' patches, the file header,
// the default Release, and visual records.
#include <gtest/gtest.h>

#include "engine/base/bigfile/big.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/cs.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/cam.h"
#include "render/model/gro.h"
#include "render/model/tests/render_model_test_support.h"

namespace {

class Gro : public rmtest::RenderModelTest {};

// The order is the point: GRO_Struct_InitInterfaces fills every entry with defaults, and
// GDInterface::InitModule then overwrites single words. Running the fill again afterwards would
// wipe out the patches.
TEST_F(Gro, DefaultsEverywhereThenEachTypePatchesItsEntry) {
    GRO_Struct_InitInterfaces();
    for (uint32_t type = 0; type < GRO_Cul_NumberOfTypes; ++type) {
        SCOPED_TRACE(type);
        const GRO_tdst_Interface_& e = GRO_gast_Interface[type];
        EXPECT_EQ(e.l_Type, type);
        EXPECT_EQ(e.CreateDefault, &GRO_p_UnknowCreateDefault);
        EXPECT_EQ(e.CreateFromBuffer, &GRO_p_UnknowCreateFromBuffer);
        EXPECT_EQ(e.Duplicate, &GRO_p_UnknowDuplicate);
        EXPECT_EQ(e.Release, &GRO_UnknownRelease);
        EXPECT_EQ(e.GetTexturesUsed, nullptr);
        EXPECT_EQ(e.HasSomethingToRender, &GRO_l_UnknowHasSomethingToRender);
        // Render has no default function, unlike most operations, so a caller must test the
        // pointer before calling through it. GetTexturesUsed is null in the same way.
        EXPECT_EQ(e.Render, nullptr);
        EXPECT_EQ(e.AddRef, &GRO_UnknowAddRef);
        EXPECT_EQ(e.Reinit, &GRO_UnknowReinit);
        EXPECT_EQ(e.User_0, &GRO_Unknow_User_0);
    }
    GDInterface::InitModule();
    const GRO_tdst_Interface_& camera = GRO_gast_Interface[GRO_Cul_Camera];
    EXPECT_EQ(camera.CreateFromBuffer, &CAM_p_CreateFromBuffer);
    EXPECT_EQ(camera.Release, &CAM_Free);
    EXPECT_EQ(camera.HasSomethingToRender, &CAM_l_HasSomethingToRender);
    EXPECT_EQ(camera.CreateDefault, &GRO_p_UnknowCreateDefault) << "words not patched keep their default";
    EXPECT_EQ(GRO_gast_Interface[GRO_Cul_Waypoint].Release, &WAY_Free);
    // The waypoint module holds a pointer to its table entry rather than a copy, so a later change
    // to the entry is seen through it.
    EXPECT_EQ(WAY_gst_GroStruct.i, &GRO_gast_Interface[GRO_Cul_Waypoint]);
    EXPECT_EQ(GRO_gast_Interface[3].Release, &GRO_UnknownRelease) << "no type at 3";
}

TEST_F(Gro, DefaultOperations) {
    GRO_tdst_Struct_* header = GRO_pst_Struct_Create(GRO_Cul_Empty);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(GRO_ul_Struct_GetType(header), GRO_Cul_Empty);
    // A new header starts with no references. Whoever stores it has to count its own, as
    // GRO_UnknowAddRef does below.
    EXPECT_EQ(header->ul_NbReferences, 0u);
    // Types run from 0 to 15, so 16 is the first one out of range, and creation answers with null
    // instead of a header.
    EXPECT_EQ(GRO_pst_Struct_Create(16), nullptr);
    EXPECT_EQ(GRO_p_UnknowDuplicate(header, "copy", 0), nullptr);
    EXPECT_EQ(GRO_Unknow_User_0(header, 7), 0u);
    EXPECT_EQ(GRO_UnknowAddRef(header), header);
    EXPECT_EQ(header->ul_NbReferences, 1u);
    GEO_tdst_Object_* mesh = reinterpret_cast<GEO_tdst_Object_*>(header);
    // The second argument is passed by address because the operation may change which mesh is
    // drawn. With the flag off the answer is 0; with GDI_Cul_DF_DrawEmptyType set it is 1 and the
    // mesh is set to null, so header must be kept as the way to reach the block.
    EXPECT_EQ(GRO_l_UnknowHasSomethingToRender(nullptr, &mesh), 0);
    Device().ul_DisplayFlags = GDI_Cul_DF_DrawEmptyType;
    EXPECT_EQ(GRO_l_UnknowHasSomethingToRender(nullptr, &mesh), 1);
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(GRO_l_GetKind(header), 0);
    // Null gives -1 because 0 is already the kind of a valid empty header.
    EXPECT_EQ(GRO_l_GetKind(nullptr), -1);
    GRO_Reinit(header);
    GRO_Reinit(nullptr);
    GRO_Release(nullptr);
    GRO_Release(header);  // count 1: freed
}

TEST_F(Gro, FileHeaderTypesOutOfTheTableReadAsEmpty) {
    LOA_SetIsSwapperActive(1);
    struct Case {
        uint32_t type, expected;
    } cases[] = {{0, 0}, {6, 6}, {15, 15}, {16, 0}, {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The bytes are the type, low byte first, then the version 3, then four bytes of 0xAA that
        // are not part of the header. A return value of 8 shows that the load stops before them.
        unsigned char file[12] = {static_cast<unsigned char>(c.type), static_cast<unsigned char>(c.type >> 8),
                                  static_cast<unsigned char>(c.type >> 16), static_cast<unsigned char>(c.type >> 24),
                                  3, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
        // The count starts at 99 so that the zero expected afterwards can only come from the load.
        GRO_tdst_Struct_ header{nullptr, 99};
        uint32_t version = 0;
        EXPECT_EQ(GRO_l_Struct_Load(&header, reinterpret_cast<char*>(file), &version), 8);
        EXPECT_EQ(GRO_ul_Struct_GetType(&header), c.expected);
        EXPECT_EQ(header.ul_NbReferences, 0u);
        EXPECT_EQ(version, 3u);
    }
}

// A count of 2 drops to 1 and the header stays. Counts of 1 and 0 both free it; plain subtraction
// from 0 would wrap to 0xFFFFFFFF and the header would never go away.
TEST_F(Gro, DefaultReleaseFreesAtOneOrZeroAndForgetsTheAddress) {
    CriticalSections::Initialize();
    ASSERT_NE(BFManager::CreateInstance(), nullptr);
    BFManager* manager = BFManager::GetInstance();
    manager->BeforeLoading();
    struct Case {
        uint32_t count;
        bool freed;
    } cases[] = {{2, false}, {1, true}, {0, true}};
    uint32_t key = 0x1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        GRO_tdst_Struct_* header = GRO_p_UnknowCreateDefault();
        header->ul_NbReferences = c.count;
        // The address is kept as a number because the header may be gone by the time it is looked
        // up.
        const uintptr_t address = reinterpret_cast<uintptr_t>(header);
        // Each case gets a fresh key, 0x1001 to 0x1003, so an entry left from an earlier case
        // cannot match if the allocator hands out the same address again.
        manager->AddAddressWithKey(++key, address);
        GRO_UnknownRelease(header);
        // The key must still be found exactly when the header survived. A stale entry would tie
        // the key to memory that may since hold something else.
        EXPECT_EQ(manager->SearchKeyFromAddress(address) == key, !c.freed);
        if (!c.freed) {
            EXPECT_EQ(header->ul_NbReferences, c.count - 1);
            // The surviving header now has a count of 1, so this second release frees it.
            GRO_UnknownRelease(header);
        }
    }
    manager->AfterLoading();
    BFManager::DestroyInstance();
    CriticalSections::Shutdown();
}

TEST_F(Gro, CopyVisuHoldsItsOwnReferencesAndKeepsItsBuffer) {
    GRO_tdst_Visu_* source = _GRO_AllocVisu("source");
    GRO_tdst_Visu_* target = _GRO_AllocVisu("target");
    GRO_tdst_Struct_* shown = GRO_p_UnknowCreateDefault();
    GRO_tdst_Struct_* material = GRO_p_UnknowCreateDefault();
    GRO_tdst_Struct_* oldShown = GRO_p_UnknowCreateDefault();
    GRO_tdst_Struct_* oldMaterial = GRO_p_UnknowCreateDefault();
    shown->ul_NbReferences = material->ul_NbReferences = 1;
    // One reference stands for the target's and one for the test's, so the old headers outlive the
    // copy and their counts can still be read.
    oldShown->ul_NbReferences = oldMaterial->ul_NbReferences = 2;
    source->pst_Object = shown;
    source->pst_Material = material;
    source->ul_DrawMask = 0x1234;
    source->w_TextureIndex = -1;
    source->p_Extra = _MEM_p_Alloc(16, "extra");
    source->l_Index = 7;
    source->uc_DrawFlags = 0x14;
    source->uc_DrawByte = 3;
    // This is a marker and not a real object. It works only because the pointer is copied and
    // compared without being followed.
    source->pst_Ambient = reinterpret_cast<OBJ_tdst_GameObject_*>(uintptr_t{0x40});
    source->p_Content = _MEM_p_Alloc(8, "content");
    source->ul_NbColors = 2;
    source->puw_ElementCounts = static_cast<uint16_t*>(_MEM_p_Alloc(4, "elements"));
    source->uw_NbElements = 2;
    source->p_LightOcclusion = _MEM_p_Alloc(12, "occlusion");
    target->pst_Object = oldShown;
    target->pst_Material = oldMaterial;
    target->w_TextureIndex = -1;
    target->p_Content = _MEM_p_Alloc(16, "content");
    target->ul_NbColors = 4;
    target->p_Extra = _MEM_p_Alloc(16, "extra");
    uint16_t* ownElements = static_cast<uint16_t*>(_MEM_p_Alloc(2, "elements"));
    target->puw_ElementCounts = ownElements;
    target->uw_NbElements = 1;
    // The count of 5 is a mark set without any colour data behind it, used to see whether the copy
    // touches the target's vertex buffer.
    GRO_VisuVertexBuffer(target).mul_Counts[GEO_VertexBuffer::Stream_Colors] = 5;

    // The source comes first and the target second. The target gives up its old object and
    // material, each going from 2 to 1, and adds a reference to the new ones, each going from 1 to
    // 2.
    GRO_CopyVisu(source, target, 0, 0);
    EXPECT_EQ(oldShown->ul_NbReferences, 1u);
    EXPECT_EQ(oldMaterial->ul_NbReferences, 1u);
    EXPECT_EQ(target->pst_Object, shown);
    EXPECT_EQ(target->pst_Material, material);
    EXPECT_EQ(shown->ul_NbReferences, 2u);
    EXPECT_EQ(material->ul_NbReferences, 2u);
    EXPECT_EQ(target->ul_DrawMask, 0x1234u);
    EXPECT_EQ(target->l_Index, 7);
    EXPECT_EQ(target->uc_DrawFlags, 0x14);
    EXPECT_EQ(target->uc_DrawByte, 3);
    EXPECT_EQ(target->pst_Ambient, source->pst_Ambient);
    EXPECT_EQ(target->p_Content, nullptr);
    // The count has to fall together with the block: a count of 4 left beside a null p_Content
    // would send a reader through a null pointer.
    EXPECT_EQ(target->ul_NbColors, 0u) << "no colours without the content block";
    EXPECT_EQ(target->p_Extra, nullptr) << "the extra block is never shared";
    EXPECT_EQ(target->puw_ElementCounts, ownElements) << "owned per-type blocks are kept, never shared";
    EXPECT_EQ(target->uw_NbElements, 1);
    EXPECT_EQ(target->p_LightOcclusion, nullptr);
    EXPECT_EQ(GRO_VisuVertexBuffer(target).mul_Counts[GEO_VertexBuffer::Stream_Colors], 5u)
        << "the target keeps its own vertex buffer";

    GRO_CopyVisu(target, target, 0, 0);
    EXPECT_EQ(shown->ul_NbReferences, 2u) << "a copy onto itself changes nothing";

    // Both visuals still point at these headers when they are freed here, so GRO_FreeVisu below
    // must not follow pst_Object or pst_Material.
    for (GRO_tdst_Struct_* r : {shown, material, oldShown, oldMaterial}) {
        while (r->ul_NbReferences > 1) GRO_UnknownRelease(r);
        GRO_UnknownRelease(r);
    }
    GRO_FreeVisuContent(source, 1);
    EXPECT_EQ(source->p_Content, nullptr);
    EXPECT_EQ(source->ul_NbColors, 0u);
    _MEM_Free(source->puw_ElementCounts);
    _MEM_Free(target->puw_ElementCounts);
    // The made-up count is taken back before the visual is freed, so that the release does not see
    // colours that were never there.
    GRO_VisuVertexBuffer(target).mul_Counts[GEO_VertexBuffer::Stream_Colors] = 0;
    GRO_FreeVisu(source);
    GRO_FreeVisu(target);
    // GRO_FreeVisu takes the pointer by reference and clears it, which is also why the null case
    // needs a named variable.
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(target, nullptr);
    GRO_tdst_Visu_* none = nullptr;
    GRO_FreeVisu(none);
}

// A bone's visual changes shape by copy: particle buffers that the new
// graphic object cannot use go back at once, those it can use stay, and the
// visual's release gives back whatever it still holds.
TEST_F(Gro, CopyVisuLetsGoOfParticleBuffersTheNewShapeCannotUse) {
    ConnectWorld();
    // The counter is static because the service is a plain function pointer, and only a lambda
    // without captures converts to one. Being static it keeps its value, so it is reset for each
    // case.
    static int freedBuffers;
    freedBuffers = 0;
    // The stub only counts and frees nothing, so the byte check at the end also shows that the
    // 64-byte block is freed by the code that calls it.
    OBJ_g_Services.PAG_FreeBuffers = [](PAG_tdst_Buffers_*) { ++freedBuffers; };
    struct Case {
        uint32_t newKind;
        bool kept;
    };
    for (const Case c : {Case{GRO_Cul_Geometric, false}, Case{GRO_Cul_ParticleGenerator, true}}) {
        SCOPED_TRACE(c.newKind);
        freedBuffers = 0;
        const uint32_t before = BytesInUse();
        GRO_tdst_Visu_* bone = _GRO_AllocVisu("bone");
        GRO_tdst_Visu_* shape = _GRO_AllocVisu("shape");
        bone->w_TextureIndex = shape->w_TextureIndex = -1;
        bone->pst_Object = GRO_p_UnknowCreateDefault();
        GRO_Struct_Init(bone->pst_Object, GRO_Cul_ParticleGenerator);
        auto* buffers = static_cast<PAG_tdst_Buffers_*>(_MEM_p_Alloc(64, "particle buffers"));
        bone->pst_ParticleBuffers = buffers;
        shape->pst_Object = GRO_p_UnknowCreateDefault();
        GRO_Struct_Init(shape->pst_Object, static_cast<int32_t>(c.newKind));
        // This is the shape's own reference. The copy raises it to 2, and the two FreeVisual calls
        // bring it down again, the second one freeing the header.
        shape->pst_Object->ul_NbReferences = 1;

        GRO_CopyVisu(shape, bone, 0, 0);
        EXPECT_EQ(bone->pst_ParticleBuffers, c.kept ? buffers : nullptr);
        EXPECT_EQ(freedBuffers, c.kept ? 0 : 1);
        OBJ_GameObject_FreeVisual(bone);
        OBJ_GameObject_FreeVisual(shape);
        // For the geometric shape the one release happened in GRO_CopyVisu; for the particle
        // generator it happens in OBJ_GameObject_FreeVisual.
        EXPECT_EQ(freedBuffers, 1) << "released once, whichever way";
        EXPECT_EQ(BytesInUse(), before);
    }
    // The service table is global, so the stub is removed to keep it from being called by later
    // tests.
    OBJ_g_Services.PAG_FreeBuffers = nullptr;
}

}  // namespace
