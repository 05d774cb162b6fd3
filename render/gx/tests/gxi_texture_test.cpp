// Textures on the GX device: a world whose objects use every texture kind
// loads from the bigfile (normal and speed forms) into the device, whose
// bytes are compared with the GX tiled layouts the texture-file writer of
// tools/tpl computes independently; a quad per kind drawn through GX is
// compared with a stored picture; the TLUT names, the compressed-format
// rules, palette binding, animated textures, GetTexel and the stream skip.
//
// The goldens are PNG files in tests/golden. To regenerate them after an
// intended change (look at the difference first):
//   GX_GOLDEN_UPDATE=1 build/test/render/gx/test_render_gx --gtest_filter='GXTexture*'
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/cs.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "foundation/testing/recorders.h"
#include "foundation/testing/temp_folder.h"
#include "platform/gx/mtx.h"
#include "platform/vi/vi.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_err.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_request.h"
#include "render/gx/gxi_texture.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gro.h"
#include "render/model/tex_anim.h"
#include "render/model/tex_list.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/tpl/tex_writer.h"

namespace {

using TexWriter::Bytes;
using TexWriter::Form;
using TexWriter::Image;

// Cells of 2 x 2 pixels share one colour, numbered c = (x / 2 + y / 2 * 3 + seed) % colours. With
// 6 colours and seed 0, pixel (2, 0) has c = 1, so red 90, green 170, blue 90 and alpha 160. Sums
// outside a byte wrap in the casts: c = 5 gives red 290, stored as 34. Odd cells are translucent
// unless the picture is opaque.
Image Picture(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed, bool opaque = false) {
    Image image;
    image.width = width;
    image.height = height;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = (x / 2 + y / 2 * 3 + seed) % colours;
            image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(40 + c * 50 + seed * 20), static_cast<uint8_t>(200 - c * 30),
                                                 static_cast<uint8_t>((c * 90 + seed * 40) & 0xFF),
                                                 static_cast<uint8_t>(opaque || c % 2 == 0 ? 255 : 160)});
        }
    }
    return image;
}

// The expected tiles come from the file writer's encoder, not from the device's own conversion. A
// failed encoding is reported but does not end the test; the comparison then runs against whatever
// bytes were produced.
Bytes Tiled(uint32_t format, const Image& image) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(TplWriter::EncodeTexels(format, image, &out, &error)) << error;
    return out;
}
// Only the index tiles are returned and the palette is dropped. Comparing them with a loaded file
// needs this encoder to number the colours in the same order as TexWriter::Index, which made the
// file's indices.
Bytes TiledIndices(uint32_t format, const Image& image) {
    Bytes indices, palette;
    std::string error;
    EXPECT_TRUE(TplWriter::EncodeIndexed(format, GX_TL_RGB5A3, image, &indices, &palette, &error)) << error;
    return indices;
}
// The device scales each block colour's red by 0.97.
Bytes CmprAsTheDeviceStoresIt(const Image& image) {
    // A CMPR block is 8 bytes: two big-endian 5:6:5 colours, then 4 bytes of texel selectors that
    // stay as they are. Stepping by 8 reaches each block whatever tile it lies in.
    Bytes out = Tiled(GX_TF_CMPR, image);
    for (size_t block = 0; block < out.size(); block += 8) {
        for (size_t c = 0; c < 4; c += 2) {
            const auto word = static_cast<uint16_t>(out[block + c] << 8 | out[block + c + 1]);
            // The product is truncated, so each red from 1 to 31 drops by one step and 0 stays 0:
            // 31 * 0.97 = 30.07 gives 30, turning 0xF800 into 0xF000. Rounding to nearest would
            // leave the small reds unchanged and break the comparison.
            const auto red = static_cast<uint32_t>(static_cast<float>(word >> 11) * 0.97f);
            const auto scaled = static_cast<uint16_t>(red << 11 | (word & 0x7FF));
            out[block + c] = static_cast<uint8_t>(scaled >> 8);
            out[block + c + 1] = static_cast<uint8_t>(scaled);
        }
    }
    return out;
}

// Copies the image a device record points at, or returns nothing when the record has none. A bound
// texture points at its source's image, so this reads the source's memory. The index must be that
// of an existing record; the -1 that Index gives for an unknown key is not one.
Bytes DeviceBytes(int16_t index) {
    const GXI_tdst_Texture_& r = GXI_gst_Textures.dst_Textures[index];
    const auto* p = static_cast<const uint8_t*>(r.p_Data);
    return p == nullptr ? Bytes{} : Bytes(p, p + r.ul_DataBytes);
}

// The texture keys of the world.
enum : uint32_t {
    kTga32 = 0x40000001,
    kTga24 = 0x40000002,
    kBmp24 = 0x40000003,
    kRaw32 = 0x40000004,
    // Holds no pixels of its own: its file names kRawIndices and kPalette256, which loading pulls
    // in.
    kRawPal = 0x40000005,
    kRawIndices = 0x40000006,
    kPalette256 = 0x40000007,
    // Its two frames are kTga32 and kRaw32, so those two are loaded both for themselves and for
    // the animation.
    kAnimated = 0x40000008,
    kProcedural = 0x40000009,
    kTtx32 = 0x4000000A,
    kTtx4 = 0x4000000B,
    // The palette that kTtx4 names; the test without binding also puts it behind kRawPal.
    kPalette16 = 0x4000000C,
    kTtxS3tc = 0x4000000D,
    kBmp32 = 0x4000000E,
    // The one key under which the whole speed-mode stream is stored in the archive.
    kBin = 0x4F000001,
    // The record placed right after the texture section. Reading it successfully shows where the
    // loader left the stream.
    kSentinel = 0x4F0000FF,
};

// A resource type whose GetTexturesUsed marks the test's list.
std::vector<int16_t> g_used;
// Takes the place of the geometric type's own function, ignores both structures, and sets one byte
// per listed texture index in the caller's array. The world scan therefore finds exactly what
// UseTextures put in g_used.
void MarkUsed(GRO_tdst_Struct_*, char* used, GRO_tdst_Struct_*) {
    for (int16_t index : g_used) used[index] = 1;
}

// Fixture for a device on the software rasteriser with a world behind it. A test builds its
// archive, calls Start, lists textures with UseTextures if it wants a world load, and then drives
// m_device. Start is separate from SetUp because each test brings its own archive, and TearDown
// undoes only a Start that ran to its end.
class GXTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.Ok());
        // The list is global and outlives a fixture, so indices from the test before would
        // otherwise be marked as used in this one.
        g_used.clear();
    }
    // The order matters: the archive must be on disk before the session opens it, the clock,
    // retrace source and back end are chosen before VIInit and the device that rely on them, and
    // the texture list and world come last. A failed assertion returns from this function only,
    // leaving m_started false.
    void Start(const BigWriter::ArchiveWriter& archive) {
        std::string error;
        ASSERT_TRUE(archive.WriteFile(m_folder.Path("textures.bf"), &error)) << error;
        ASSERT_TRUE(m_session.Start(m_folder.Root().c_str()));
        ASSERT_NE(m_session.Manager().OpenArchive("textures.bf", 1), nullptr);
        MATH_CreateSqrtTable();
        OSSetClockMode(OSClockMode::AutoAdvance, 0);
        VIHostConfig vi;
        vi.source = VIRetraceSource::VirtualClock;
        VIHostSetConfig(vi);
        VIInit();
        GXHostSetConfig({GXHostBackEnd::Raster});
        GXI_ComputeXFBSize();
        m_device = new GXInterface();
        GXI_RegisterDevice();
        GDInterface::SetCurrent(m_device);
        m_device->InitTexture(GDI_Cul_TextureSlots, GDI_Cul_PaletteSlots);
        GRO_Struct_InitInterfaces();
        // The entry is saved after the table has been initialised and before its function is
        // replaced, so that TearDown can put the real one back.
        m_interface = GRO_gast_Interface[GRO_Cul_Geometric];
        GRO_gast_Interface[GRO_Cul_Geometric].GetTexturesUsed = &MarkUsed;
        TEX_List_Init();
        TEX_Procedural_Init();
        m_world = WOR_pst_World_Create();
        WOR_World_InitTables(m_world, 16);
        m_started = true;
    }
    // Also called by hand from the test that loads both forms, which is why it returns at once
    // when nothing is started. The world, its objects and the texture lists go before the device,
    // and the device goes before the video and session layers under it.
    void TearDown() override {
        if (!m_started) return;
        for (OBJ_tdst_GameObject_* o : m_objects) {
            // Object and material both point at m_resource, a member of the fixture and not an
            // allocated resource, so the visual lets go of it before the object is deleted.
            OBJ_GetVisu(o)->pst_Object = nullptr;
            OBJ_GetVisu(o)->pst_Material = nullptr;
            OBJ_GameObject_Delete(o, 0);
        }
        WOR_World_CloseTables(m_world);
        _MEM_Free(m_world);
        // Takes the device as an argument, so it has to run before the device is deleted.
        TEX_Procedural_Reinit(m_device);
        TEX_List_Free();
        GRO_gast_Interface[GRO_Cul_Geometric] = m_interface;
        delete m_device;
        GXI_WiiStrapThread_stop();
        GXI_free_font();
        GDI_g_Hooks = GDI_tdst_Hooks_{};
        GXI_Close();
        GXI_FreeVertexSpace();
        VIHostShutdown();
        OSSetClockMode(OSClockMode::Real);
        // Tests that load the normal form set this to 0; it goes back to 1 so that the next test
        // does not inherit their choice.
        LOA_gb_SpeedMode = 1;
        m_session.Stop();
    }
    // An object of the world whose visual uses the given textures (listed
    // with a reference, as a material holds them).
    void UseTextures(const std::vector<uint32_t>& keys) {
        // Needs Start first, for the world, the texture list and the replaced interface entry, and
        // must come before LoadWorldTextures, which looks for textures through the world's
        // objects.
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        // Each object shares this one resource. Its interface pointer leads to the entry that
        // Start changed, which is how the scan of the world arrives at MarkUsed.
        m_resource.i = &GRO_gast_Interface[GRO_Cul_Geometric];
        OBJ_GetVisu(o)->pst_Object = &m_resource;
        OBJ_GetVisu(o)->pst_Material = &m_resource;
        TAB_PFtable_AddElemWithDataAndResize(&m_world->st_AllWorldObjects, o, 0);
        m_objects.push_back(o);
        for (const uint32_t key : keys) {
            const int16_t index = TEX_w_List_AddTexture(key, false, false);
            TEX_List_AddRefTexture(index);
            g_used.push_back(index);
        }
    }
    // The list gives out indices in its own order, so tests look them up by key. The result serves
    // both the texture list and the device's records, and is -1 for a key that is not listed.
    static int16_t Index(uint32_t key) {
        const TEX_tdst_Data_* t = TEX_pst_List_FindTexture(key);
        return t != nullptr ? t->w_Self : int16_t{-1};
    }

    // Declared before the session and therefore destroyed after it, so the folder outlives the
    // manager that has the archive open.
    testkit::TempFolder m_folder{"gxi_texture"};
    BigfileSession m_session;
    // Created by Start and deleted by TearDown; tests borrow it.
    GXInterface* m_device = nullptr;
    WOR_tdst_World_* m_world = nullptr;
    GRO_tdst_Interface_ m_interface{};
    GRO_tdst_Struct_ m_resource{};
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    bool m_started = false;
};

// Every kind, with the pictures each was made from.
struct WorldFiles {
    // The seeds differ, so a texture that ends up with another's pixels fails its comparison. The
    // pictures for 24-bit files and for DXT1 are opaque, because those files cannot carry the
    // alpha of 160 that the others contain.
    Image picture = Picture(8, 8, 6, 0);
    Image opaque = Picture(8, 8, 6, 1, true);
    Image indexed = Picture(8, 8, 12, 2);
    // Seven colours fit the 16 entries that a 4-bit index can name.
    Image nibbles = Picture(8, 8, 7, 3);
    Image compressed = Picture(16, 16, 4, 4, true);
    TexWriter::Indexed indices;
    TexWriter::Indexed nibbleIndices;
    Bytes dxt1;

    // Indices and compressed blocks are made once, so the normal and speed forms of a file carry
    // the same pixels and can be held to the same expected bytes.
    WorldFiles() {
        std::string error;
        EXPECT_TRUE(TexWriter::Index(indexed, 8, &indices, &error)) << error;
        EXPECT_TRUE(TexWriter::Index(nibbles, 4, &nibbleIndices, &error)) << error;
        EXPECT_TRUE(TexWriter::Dxt1(compressed, &dxt1, &error)) << error;
    }
    // Gives each file under its key in the requested form. The two palettes are the same bytes in
    // both forms: 256 colours of 4 bytes make 1024, and 16 make 64. The keys written inside the
    // files must agree with the keys they are stored under, or the indices, palettes and frames
    // would not be found.
    std::vector<std::pair<uint32_t, Bytes>> Files(Form form) const {
        TexWriter::TtxImage ttx32;
        ttx32.format = 0;
        ttx32.width = ttx32.height = 8;
        ttx32.pixels = TexWriter::Bgra(picture);
        TexWriter::TtxImage ttx4;
        ttx4.format = 2;
        ttx4.width = ttx4.height = 8;
        ttx4.paletteKey = kPalette16;
        ttx4.pixels = nibbleIndices.indices;
        TexWriter::TtxImage s3tc;
        s3tc.format = 5;
        s3tc.width = s3tc.height = 16;
        s3tc.pixels = dxt1;
        return {
            {kTga32, TexWriter::TgaFile(picture, 32, false, form, 0, 4)},
            {kTga24, TexWriter::TgaFile(opaque, 24, true, form)},
            {kBmp24, TexWriter::BmpFile(opaque, 24, form)},
            {kRaw32, TexWriter::RawFile(TexWriter::Bgra(picture), TexWriter::kFormat32, 8, 8, form)},
            {kRawPal, TexWriter::RawPalFile(kRawIndices, kPalette256, TexWriter::kNoKey, TexWriter::kIndex8, 8, 8, form)},
            {kRawIndices, TexWriter::RawFile(indices.indices, TexWriter::kIndex8, 8, 8, form)},
            {kPalette256, TexWriter::PaletteFile(indices.colours, 1024)},
            {kAnimated, TexWriter::AnimatedFile({{kTga32, 10}, {kRaw32, 10}}, 0, TexWriter::kFormat32, form)},
            {kProcedural, TexWriter::ProceduralFile(1, 16, 16, 0, form)},
            {kTtx32, TexWriter::TtxFile(ttx32, form)},
            {kTtx4, TexWriter::TtxFile(ttx4, form)},
            {kPalette16, TexWriter::PaletteFile(nibbleIndices.colours, 64)},
            {kTtxS3tc, TexWriter::TtxFile(s3tc, form)},
            {kBmp32, TexWriter::BmpFile(picture, 32, form)},
        };
    }
};

// The raw indices and the two palettes are left out on purpose: no object uses them directly, and
// they must arrive through the textures that name them.
const std::vector<uint32_t> kWorldTextures = {kTga32, kTga24, kBmp24, kRaw32, kRawPal, kAnimated,
                                              kProcedural, kTtx32, kTtx4, kTtxS3tc, kBmp32};

// Twelve information records, two palettes and nine contents make 23 records. The bound, animated
// and procedural textures are missing from the last group because their files hold no pixels to
// upload. The stream is read in sequence, so a change in the loader's reading order needs the same
// change here.
const std::vector<uint32_t> kSpeedOrder = {
    kTga32, kTga24, kBmp24, kRaw32, kRawPal, kAnimated, kProcedural, kTtx32, kTtx4, kTtxS3tc, kBmp32, kRawIndices,
    kPalette256, kPalette16,
    kTga32, kTga24, kBmp24, kRaw32, kTtx32, kTtx4, kTtxS3tc, kBmp32, kRawIndices};

// ---- pictures -------------------------------------------------------------------

void Ortho() {
    // Top 0, bottom 480, left 0 and right 640 make one unit one pixel with y growing downwards, so
    // a quad drawn at (x, y) is read back by GXPeekARGB at the same coordinates.
    Mtx44 ortho;
    C_MTXOrtho(ortho, 0, 480, 0, 640, 0, 1);
    GXSetProjection(ortho, GX_ORTHOGRAPHIC);
    Mtx identity;
    PSMTXIdentity(identity);
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    GXSetCurrentMtx(GX_PNMTX0);
    GXSetViewport(0, 0, 640, 480, 0, 1);
    GXSetScissor(0, 0, 640, 480);
    GXSetCullMode(GX_CULL_NONE);
    // Depth, blending and the alpha test are all taken out of play, so a drawn texel reaches the
    // frame buffer unchanged, translucent ones included.
    GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_CLEAR);
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    GXSetColorUpdate(GX_TRUE);
    // The pictures are compared with their alpha, so it has to be written along with the colour.
    GXSetAlphaUpdate(GX_TRUE);
    GXSetNumChans(1);
    GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetNumIndStages(0);
    GXSetNumTevStages(1);
    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
}

// Draws a square either from a texture or, for a null pointer, in flat dark grey. It relies on
// Ortho for the projection and the single TEV stage, and on GX_VTXFMT0 already describing float
// positions and coordinates and 8-bit colours, since no format is set here.
void Quad(float x, float y, float size, const GXTexObj* texture) {
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    if (texture != nullptr) {
        // The filter is changed on a copy, leaving the device's record as it was loaded. Nearest
        // sampling of level 0 keeps neighbouring texels and smaller levels from mixing into the
        // result.
        GXTexObj object = *texture;
        GXInitTexObjLOD(&object, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
        GXLoadTexObj(&object, GX_TEXMAP0);
        GXSetNumTexGens(1);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
        GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
        GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    } else {
        GXSetNumTexGens(0);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
        GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
        GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    }
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    for (const auto& c : corners) {
        GXPosition3f32(x + c[0] * size, y + c[1] * size, 0);
        // Each vertex must send exactly the attributes enabled above, position first; one too many
        // or too few would shift the rest of the vertex stream.
        if (texture != nullptr) GXTexCoord2f32(c[0], c[1]);
        else GXColor1u32(0x202020FF);
    }
    GXEnd();
}

// Reads the top left corner of the frame buffer row by row and reorders each ARGB word into the
// red, green, blue, alpha bytes that Image and the PNG files use.
std::vector<uint8_t> Peek(uint16_t width, uint16_t height) {
    std::vector<uint8_t> rgba;
    for (uint16_t y = 0; y < height; ++y) {
        for (uint16_t x = 0; x < width; ++x) {
            uint32_t argb = 0;
            GXPeekARGB(x, y, &argb);
            rgba.insert(rgba.end(), {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                                     static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)});
        }
    }
    return rgba;
}

// Compares byte for byte with no tolerance and reports one count, so a broken picture gives one
// failure and not thousands. A pixel wrong in all four channels counts as 4.
void CompareWithGolden(const std::string& name, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    const std::string path = std::string(GX_TEXTURE_GOLDEN_DIR) + "/" + name + ".png";
    // Only the presence of the variable counts, whatever its value. In this mode the picture is
    // written and nothing is compared, so a pass says nothing about the drawing.
    if (std::getenv("GX_GOLDEN_UPDATE") != nullptr) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = width;
        png.height = height;
        png.format = PNG_FORMAT_RGBA;
        ASSERT_NE(png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr), 0) << path;
        return;
    }
    Image golden;
    std::string error;
    ASSERT_TRUE(TplWriter::ReadPng(path, &golden, &error)) << error;
    // Equal sizes have to be certain before the loop below, which indexes the golden by the length
    // of the drawn picture.
    ASSERT_EQ(golden.width, width);
    ASSERT_EQ(golden.height, height);
    size_t differing = 0;
    for (size_t i = 0; i < rgba.size(); ++i) differing += golden.rgba[i] != rgba[i];
    EXPECT_EQ(differing, 0u) << name << ": bytes that differ from the golden";
}

// ---- tests ----------------------------------------------------------------------------

TEST_F(GXTextureTest, AWorldUsingEveryKindLoadsIntoTheTiledLayoutsInBothForms) {
    // Runs the whole cycle twice, once per form, from one set of pictures, so both ways of loading
    // must end in identical device bytes.
    const WorldFiles files;
    for (const Form form : {Form::Normal, Form::Speed}) {
        SCOPED_TRACE(form == Form::Speed ? "speed form" : "normal form");
        BigWriter::ArchiveWriter archive;
        BigWriter::BinWriter bin;
        std::map<uint32_t, Bytes> byKey;
        for (const auto& [key, bytes] : files.Files(form)) {
            byKey[key] = bytes;
            if (form == Form::Normal) archive.AddFile(key, bytes);
        }
        // The stream holds the records in the order the loading reads them:
        // every texture's information (those a texture pulls in after it),
        // the palettes, then the content of those that are uploaded.
        for (const uint32_t key : kSpeedOrder) bin.AddRecord(key, byKey.at(key));
        bin.AddRecord(0x4F000002, Bytes{0xDE, 0xC0, 0xF7, 0x0F});  // the end of the texture section
        bin.AddRecord(kSentinel, Bytes{1, 2, 3, 4});
        archive.AddFile(0x4F0000EE, Bytes{0});
        std::string error;
        ASSERT_TRUE(archive.AddBin(kBin, bin, &error)) << error;
        Start(archive);
        UseTextures(kWorldTextures);

        LOA_gb_SpeedMode = form == Form::Speed ? 1 : 0;
        if (form == Form::Speed) m_session.Manager().BeginSpeedMode(kBin);
        m_device->LoadWorldTextures(m_world);
        if (form == Form::Speed) {
            // The loading took the section up to its end marker and no more.
            uint32_t size = 0;
            LOA_OverrideKeyChecks(true);
            const char* next = m_session.Manager().GetDefaultBF()->ReadFileTmp(kSentinel, &size, 1, 0);
            LOA_OverrideKeyChecks(false);
            ASSERT_NE(next, nullptr);
            // Size 4 and first byte 1 belong to the sentinel. Had the loader stopped early or read
            // past the marker, the next record would be a different one.
            EXPECT_EQ(size, 4u);
            EXPECT_EQ(next[0], 1);
            m_session.Manager().EndSpeedMode();
        }

        for (const uint32_t key : {kTga32, kRaw32, kTtx32, kBmp32}) {
            SCOPED_TRACE(::testing::Message() << std::hex << key);
            EXPECT_EQ(DeviceBytes(Index(key)), Tiled(GX_TF_RGBA8, files.picture));
            EXPECT_EQ(GXI_gst_Textures.dst_Textures[Index(key)].ul_Format, GX_TF_RGBA8);
        }
        // A 24-bit file has no alpha, so the expected tiles are those of the opaque picture, with
        // 255 throughout.
        EXPECT_EQ(DeviceBytes(Index(kTga24)), Tiled(GX_TF_RGBA8, files.opaque));
        EXPECT_EQ(DeviceBytes(Index(kBmp24)), Tiled(GX_TF_RGBA8, files.opaque));
        EXPECT_EQ(DeviceBytes(Index(kTtxS3tc)), CmprAsTheDeviceStoresIt(files.compressed));

        // Colour-indexed: the raw indices tiled as C8 and bound under the
        // palette-bound texture; the TTX of 4-bit indices bound to itself.
        const GXI_tdst_Texture_& rawPal = GXI_gst_Textures.dst_Textures[Index(kRawPal)];
        EXPECT_EQ(DeviceBytes(Index(kRawIndices)), TiledIndices(GX_TF_C8, files.indexed));
        EXPECT_EQ(rawPal.ul_Format, GXI_Cul_TexFormat_Bound);
        EXPECT_EQ(rawPal.ul_CIFormat, GX_TF_C8);
        EXPECT_EQ(rawPal.p_Data, GXI_gst_Textures.dst_Textures[Index(kRawIndices)].p_Data);
        // The image belongs to the raw texture's record. If both records owned it, unloading them
        // would free the same memory twice.
        EXPECT_EQ(rawPal.uc_OwnsData, 0);
        EXPECT_EQ(DeviceBytes(Index(kTtx4)), TiledIndices(GX_TF_C4, files.nibbles));
        const GXI_tdst_Texture_& ttx4 = GXI_gst_Textures.dst_Textures[Index(kTtx4)];
        EXPECT_EQ(ttx4.ul_Format, GXI_Cul_TexFormat_Bound);
        EXPECT_EQ(ttx4.uc_OwnsData, 1);
        EXPECT_TRUE(ttx4.st_Object.colourIndexed);

        // Animated: the frames are textures of their own; the animation's
        // second index word names the first. Procedural: registered, blank.
        const TEX_tdst_Data_* animated = TEX_List_GetTexture(Index(kAnimated));
        EXPECT_TRUE(animated->uw_Flags & TEX_Cuw_Flag_Animated);
        EXPECT_EQ(animated->w_Index2, Index(kTga32));
        // Asserted, not merely expected, because the next line reads entry 0.
        ASSERT_EQ(TEX_gi_NbProcedural, 1);
        EXPECT_EQ(TEX_gdst_Procedural[0].uw_Width, 16);
        EXPECT_EQ(DeviceBytes(Index(kProcedural)), Bytes(16 * 16 * 4, 0));

        // Every used texture is loaded, and nothing is left to load.
        for (const uint32_t key : kWorldTextures) {
            const uint32_t state = TEX_List_GetTexture(Index(key))->ul_State;
            EXPECT_TRUE(state & TEX_Cul_State_InfoRead) << std::hex << key;
        }
        EXPECT_FALSE(TEX_List_HasNewTextures());
        // Eleven used textures plus the raw indices that one of them pulls in make 12; taking away
        // the two named here leaves 10.
        EXPECT_EQ(m_device->aul_TexturesLoaded[0], 10u);  // all but the animated one and the bound raw-with-palette one
        // Each form needs a fresh session, so the fixture is taken down by hand. Clearing
        // m_started makes the framework's own call after the last pass return at once, and
        // emptying m_objects keeps the next pass from deleting these objects again.
        TearDown();
        m_started = false;
        m_objects.clear();
    }
}

TEST_F(GXTextureTest, AQuadOfEveryKindMatchesItsPicture) {
    const WorldFiles files;
    BigWriter::ArchiveWriter archive;
    for (const auto& [key, bytes] : files.Files(Form::Normal)) archive.AddFile(key, bytes);
    Start(archive);
    UseTextures(kWorldTextures);
    LOA_gb_SpeedMode = 0;
    m_device->LoadWorldTextures(m_world);

    Ortho();
    // Fills the screen first, so that the gaps between the quads have a known colour in the
    // golden.
    Quad(0, 0, 640, nullptr);
    // The animated and procedural textures are left out: the first has no image until its first
    // frame change, and the second is blank.
    const uint32_t order[] = {kTga32, kTga24, kBmp24, kRaw32, kRawPal, kTtx32, kTtx4, kTtxS3tc, kBmp32};
    for (size_t i = 0; i < std::size(order); ++i)
        Quad(static_cast<float>(8 + (i % 5) * 40), static_cast<float>(8 + (i / 5) * 40), 32,
             &GXI_gst_Textures.dst_Textures[Index(order[i])].st_Object);
    // Quads of 32 lie 40 apart behind a margin of 8. The fifth column ends at 8 + 4 * 40 + 32 =
    // 200 and the second row at 8 + 40 + 32 = 80, so another 8 on each gives 208 x 88.
    CompareWithGolden("every_kind", 208, 88, Peek(208, 88));
}

TEST_F(GXTextureTest, PaletteNamesRotateAndBindingFollowsTheSource) {
    Start(BigWriter::ArchiveWriter{});
    std::vector<uint8_t> colours(1024, 0x80);
    TEX_tdst_Palette_ big{};
    big.puc_Colours = colours.data();
    // Shares the colours of the big palette; only the flag makes the device treat it as 16
    // entries.
    TEX_tdst_Palette_ small = big;
    small.uw_Flags = TEX_Cuw_PF_16;
    std::vector<uint32_t> names;
    for (uint32_t i = 0; i < 17; ++i) {
        m_device->LoadPalette(&big, i);
        names.push_back(GXI_gpst_Palettes[i].ul_Name);
    }
    // The names step on before use: palette i gets (i + 1) % 16, so palette 15 gets 0 and palette
    // 16 takes over name 1 from palette 0. The 16-entry palettes have their own round of four, 16
    // to 19, likewise starting at its second name.
    EXPECT_EQ(names.front(), 1u);
    EXPECT_EQ(names[14], 15u);
    EXPECT_EQ(names[15], 0u);
    EXPECT_EQ(names[16], 1u) << "the 17th 256-entry palette";
    std::vector<uint32_t> smallNames;
    for (uint32_t i = 300; i < 305; ++i) {
        m_device->LoadPalette(&small, i);
        smallNames.push_back(GXI_gpst_Palettes[i].ul_Name);
    }
    EXPECT_EQ(smallNames, (std::vector<uint32_t>{17, 18, 19, 16, 17}));
    EXPECT_GE(GXI_ul_TlutTableSize, 316u) << "the table grew to the index and 16 more";
    EXPECT_EQ(GXI_gpst_Palettes[300].ul_Entries, 16u);

    // A texture of 8-bit indices bound to palette 3; palette -1 changes
    // nothing.
    std::vector<uint8_t> indices(64, 7);
    TEX_tdst_File_Desc_ desc{};
    desc.uw_Width = desc.uw_Height = 8;
    desc.uc_BPP = 8;
    desc.p_Bitmap = indices.data();
    desc.ul_BitmapBytes = 64;
    m_device->LoadTexture(nullptr, &desc, 20);
    // A full copy of the record, so that the comparison after the call catches a change to any
    // field.
    const GXI_tdst_Texture_ before = GXI_gst_Textures.dst_Textures[21];
    m_device->SetTexturePalette(21, 20, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(0, std::memcmp(&before, &GXI_gst_Textures.dst_Textures[21], sizeof before));
    m_device->SetTexturePalette(21, 20, 3, 0xFFFFFFFFu);
    const GXI_tdst_Texture_& bound = GXI_gst_Textures.dst_Textures[21];
    EXPECT_EQ(bound.ul_Format, GXI_Cul_TexFormat_Bound);
    // Palette 3 was given name 4. Of the 17 palettes only the last reused a name, and that was 1,
    // so this name still belongs to palette 3.
    EXPECT_EQ(bound.st_Object.tlutName, names[3]);
    EXPECT_EQ(bound.p_Data, GXI_gst_Textures.dst_Textures[20].p_Data);
    EXPECT_EQ(bound.uc_OwnsData, 0);
    m_device->UnloadTexture(21);  // does not free the source's image
    EXPECT_NE(GXI_gst_Textures.dst_Textures[20].p_Data, nullptr);
}

TEST_F(GXTextureTest, CompressedLevelsPartialTilesAndGetTexel) {
    Start(BigWriter::ArchiveWriter{});
    // A 6 x 6 true-colour texture fills its first tile only.
    std::vector<uint8_t> pixels(6 * 6 * 4, 0xAB);
    TEX_tdst_File_Desc_ desc{};
    desc.uw_Width = desc.uw_Height = 6;
    desc.uc_BPP = 32;
    desc.p_Bitmap = pixels.data();
    desc.ul_BitmapBytes = static_cast<uint32_t>(pixels.size());
    m_device->LoadTexture(nullptr, &desc, 1);
    const Bytes six = DeviceBytes(1);
    // RGBA8 tiles cover 4 x 4 texels in 64 bytes, so 6 x 6 texels round up to 2 x 2 tiles, or 256
    // bytes. With one value in all the pixels, the channel order cannot affect the check.
    ASSERT_EQ(six.size(), 4u * 64u);
    EXPECT_EQ(Bytes(six.begin(), six.begin() + 64), Bytes(64, 0xAB));
    EXPECT_EQ(Bytes(six.begin() + 64, six.end()), Bytes(192, 0));

    // Mip levels stay only for a bias from -1.5 and while both sides are
    // above 16.
    const Image picture = Picture(64, 64, 5, 1, true);
    Bytes dxt1;
    std::string error;
    ASSERT_TRUE(TexWriter::Dxt1(picture, &dxt1, &error)) << error;
    // The 64 x 64 base level takes 2048 bytes at half a byte per texel. Five smaller levels add
    // 512, 128, 32, 8 and 8, for 2736 in all, which fits the doubled 4096.
    dxt1.resize(dxt1.size() * 2, 0);  // room for every level
    struct Case {
        float bias;
        uint8_t mips;
        uint8_t expectMipmap;
        float maxLod;
    };
    // From 64 the sides pass to 32 and then 16, where the chain stops, so five offered mips give a
    // largest level of 2. A bias of -1.5 still counts and keeps its single mip, while -1.75 and -2
    // lose all of theirs.
    for (const Case c : {Case{0.0f, 5, 1, 2.0f}, Case{-2.0f, 5, 0, 0.0f}, Case{-1.75f, 3, 0, 0.0f}, Case{-1.5f, 1, 1, 1.0f}}) {
        desc = TEX_tdst_File_Desc_{};
        desc.uw_Width = desc.uw_Height = 64;
        desc.uc_BPP = 4;
        desc.st_Params.uc_Format = TEX_Cuc_Format_S3TC4;
        desc.uc_MipCount = c.mips;
        desc.f_LodBias = c.bias;
        desc.p_Bitmap = dxt1.data();
        desc.ul_BitmapBytes = static_cast<uint32_t>(dxt1.size());
        m_device->LoadTexture(nullptr, &desc, 2);
        const GXI_tdst_Texture_& r = GXI_gst_Textures.dst_Textures[2];
        EXPECT_EQ(r.uc_Mipmap, c.expectMipmap) << c.bias;
        EXPECT_EQ(r.st_Object.maxLod, c.maxLod) << c.bias;
    }
    // The base level is the device's layout whatever the mips.
    const Bytes levels = DeviceBytes(2);
    // Slot 2 holds the last case by now, and its first 2048 bytes are level 0 whichever mips
    // follow.
    ASSERT_GE(levels.size(), 2048u);
    EXPECT_EQ(Bytes(levels.begin(), levels.begin() + 2048), CmprAsTheDeviceStoresIt(picture));

    // GetTexel decodes the block under (u, v), wrapped.
    const GXI_tdst_Texture_& r = GXI_gst_Textures.dst_Textures[2];
    // The third pair wraps to (0.1, 0.2) and must find the same texel as the first, (6, 12).
    for (const auto& [u, v] : std::vector<std::pair<float, float>>{{0.1f, 0.2f}, {0.9f, 0.55f}, {1.1f, -0.8f}}) {
        // Floor is needed for negative coordinates: -0.8 - (-1) gives 0.2, while truncation would
        // leave it at -0.8.
        const float wu = u - std::floor(u), wv = v - std::floor(v);
        const auto x = static_cast<uint32_t>(wu * 64), y = static_cast<uint32_t>(wv * 64);
        // The texel as the rasteriser reads it from the same texture object.
        Ortho();
        // A 64-pixel quad shows the 64-texel texture at one texel per pixel, so the pixel at (x,
        // y) is texel (x, y).
        Quad(0, 0, 64, &r.st_Object);
        uint32_t argb = 0;
        GXPeekARGB(static_cast<uint16_t>(x), static_cast<uint16_t>(y), &argb);
        const uint32_t texel = GXI_ul_GetTexel(2, u, v);
        // GetTexel packs blue, green, red and alpha from the high byte down, while the peeked word
        // runs alpha, red, green, blue, so the shifts on the two sides differ.
        EXPECT_EQ(texel >> 24, argb & 0xFF) << u << "," << v << " blue";
        EXPECT_EQ((texel >> 16) & 0xFF, (argb >> 8) & 0xFF) << "green";
        EXPECT_EQ((texel >> 8) & 0xFF, (argb >> 16) & 0xFF) << "red";
        EXPECT_EQ(texel & 0xFF, argb >> 24) << "alpha";
    }
    EXPECT_EQ(GXI_ul_GetTexel(1, 0.5f, 0.5f), 0u) << "not a compressed texture";

    // The 8-bit compressed codes are not the device's: refused with a line,
    // not left as an indexed texture waiting for a palette it never gets.
    for (const uint8_t code : {TEX_Cuc_Format_S3TC8a, TEX_Cuc_Format_S3TC8b}) {
        SCOPED_TRACE(int{code});
        // A new recorder for each code, so the line reported for the first cannot satisfy the
        // check for the second.
        memtest::ReportRecorder report;
        desc = TEX_tdst_File_Desc_{};
        desc.uw_Width = desc.uw_Height = 64;
        desc.uc_BPP = 8;
        desc.st_Params.uc_Format = code;
        desc.p_Bitmap = dxt1.data();
        desc.ul_BitmapBytes = static_cast<uint32_t>(dxt1.size());
        m_device->LoadTexture(nullptr, &desc, 3);
        EXPECT_TRUE(DeviceBytes(3).empty());
        EXPECT_TRUE(report.Saw("GXI: texture 3 not loaded")) << "said";
    }
}

TEST_F(GXTextureTest, AnAnimatedTexturePointsAtItsFramesImages) {
    const WorldFiles files;
    BigWriter::ArchiveWriter archive;
    for (const auto& [key, bytes] : files.Files(Form::Normal)) archive.AddFile(key, bytes);
    Start(archive);
    CTimeManager clock;
    clock.SetDT(1.0f / 60.0f);
    UseTextures({kAnimated});
    LOA_gb_SpeedMode = 0;
    m_device->LoadWorldTextures(m_world);
    const int16_t animated = Index(kAnimated);
    // A reference, so it follows the updates below; the copy named shown, taken later, keeps the
    // state of the second frame for comparison.
    const GXI_tdst_Texture_& record = GXI_gst_Textures.dst_Textures[animated];
    for (int update = 0; update < 10; ++update) TEX_Anim_Update(m_device);
    EXPECT_EQ(record.st_Object.image, nullptr) << "no frame change yet";
    TEX_Anim_Update(m_device);
    EXPECT_EQ(record.st_Object.image, GXI_gst_Textures.dst_Textures[Index(kRaw32)].p_Data) << "the eleventh update";
    const GXI_tdst_Texture_ shown = record;
    // Updates 12 to 22: with a frame time of 10 the change falls on each eleventh update, and the
    // second change comes back round to the first frame.
    for (int update = 0; update < 11; ++update) TEX_Anim_Update(m_device);
    EXPECT_EQ(record.st_Object.image, GXI_gst_Textures.dst_Textures[Index(kTga32)].p_Data);
    EXPECT_EQ(record.st_Object.width, shown.st_Object.width);
    EXPECT_EQ(record.st_Object.format, shown.st_Object.format);
    TEX_Anim_Close();
}

// Requests 12 and 37 put new pixels into a loaded texture's own image: 32-bit
// pixels given as alpha, red, green, blue into its RGBA8 tiles, and 8-bit
// indices into its C8 tiles.
TEST_F(GXTextureTest, ReloadsRetileNewPixelsIntoTheTexturesImage) {
    Start(BigWriter::ArchiveWriter{});
    std::vector<uint8_t> pixels(8 * 4 * 4, 0);
    TEX_tdst_File_Desc_ desc{};
    desc.uw_Width = 8;
    desc.uw_Height = 4;
    desc.uc_BPP = 32;
    desc.p_Bitmap = pixels.data();
    desc.ul_BitmapBytes = static_cast<uint32_t>(pixels.size());
    m_device->LoadTexture(nullptr, &desc, 1);
    std::vector<uint8_t> argb(8 * 4 * 4);
    for (uint32_t t = 0; t < 32; ++t) {
        // The four channels use separate ranges, 0x80 to 0x9F, 0x00 to 0x1F, 0x40 to 0x5F and 0xC0
        // to 0xDF, so a swapped channel or a misplaced texel gives a wrong byte.
        argb[4 * t] = static_cast<uint8_t>(0x80 + t);  // alpha
        argb[4 * t + 1] = static_cast<uint8_t>(t);     // red
        argb[4 * t + 2] = static_cast<uint8_t>(0x40 + t);
        argb[4 * t + 3] = static_cast<uint8_t>(0xC0 + t);
    }
    GDI_tdst_Request_ReloadTextureParams_ reload{argb.data(), 1};
    (void)GXI_l_Request(GXI_Cul_Request_ReloadTexture, reinterpret_cast<uintptr_t>(&reload));
    const Bytes image = DeviceBytes(1);
    ASSERT_EQ(image.size(), 128u);
    // Texel (x, y) is k = 4y + x % 4 of tile x / 4: AR pairs, then GB pairs.
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // For x = 5, y = 2: t = 21, tile = 64 and k = 9, so alpha 0x95 is at byte 82, red 0x15
            // at 83, green 0x55 at 114 and blue 0xD5 at 115.
            const uint32_t t = 8 * y + x, tile = 64 * (x / 4), k = 4 * y + x % 4;
            EXPECT_EQ(image[tile + 2 * k], 0x80 + t);
            EXPECT_EQ(image[tile + 2 * k + 1], t);
            EXPECT_EQ(image[tile + 32 + 2 * k], 0x40 + t);
            EXPECT_EQ(image[tile + 33 + 2 * k], 0xC0 + t);
        }
    }

    std::vector<uint8_t> indices(8 * 4, 0);
    desc = TEX_tdst_File_Desc_{};
    desc.uw_Width = 8;
    desc.uw_Height = 4;
    desc.uc_BPP = 8;
    desc.p_Bitmap = indices.data();
    desc.ul_BitmapBytes = static_cast<uint32_t>(indices.size());
    m_device->LoadTexture(nullptr, &desc, 2);
    // The texture was loaded from zeros; the new values run from 200 down to 169 without
    // repeating, so both a missed reload and a reordered row would show.
    for (uint32_t i = 0; i < 32; ++i) indices[i] = static_cast<uint8_t>(200 - i);
    reload = {indices.data(), 2};
    (void)GXI_l_Request(GXI_Cul_Request_ReloadTexture2, reinterpret_cast<uintptr_t>(&reload));
    EXPECT_EQ(DeviceBytes(2), Bytes(indices.begin(), indices.end())) << "one 8 x 4 tile: the rows in order";
}

TEST_F(GXTextureTest, WithoutBindingARawPalettedTextureIsExpandedTo32Bits) {
    // A device that cannot bind with an alpha texture: the raw 4-bit
    // indices go through the palette on the processor, 8 x 8 indices into
    // 64 colours, and reach the device as RGBA8.
    const Image picture = Picture(8, 8, 7, 5);
    TexWriter::Indexed nibbles;
    std::string error;
    ASSERT_TRUE(TexWriter::Index(picture, 4, &nibbles, &error)) << error;
    BigWriter::ArchiveWriter archive;
    archive.AddFile(kRawPal, TexWriter::RawPalFile(kRawIndices, kPalette16, TexWriter::kNoKey, TexWriter::kIndex4, 8, 8, Form::Normal));
    archive.AddFile(kRawIndices, TexWriter::RawFile(nibbles.indices, TexWriter::kIndex4, 8, 8, Form::Normal));
    archive.AddFile(kPalette16, TexWriter::PaletteFile(nibbles.colours, 64));
    Start(archive);
    // Must come after Start, which sets up the texture manager, and before the load, which chooses
    // between binding and expanding.
    m_device->st_TexManager.ul_Flags &= ~0x1000u;
    UseTextures({kRawPal});
    LOA_gb_SpeedMode = 0;
    m_device->LoadWorldTextures(m_world);
    const GXI_tdst_Texture_& record = GXI_gst_Textures.dst_Textures[Index(kRawPal)];
    EXPECT_EQ(record.ul_Format, GX_TF_RGBA8);
    EXPECT_EQ(record.uw_Width, 8);
    // The palette lookup has to restore the picture exactly, alpha included, before the pixels are
    // tiled.
    EXPECT_EQ(DeviceBytes(Index(kRawPal)), Tiled(GX_TF_RGBA8, picture));
    EXPECT_EQ(GXI_gst_Textures.dst_Textures[Index(kRawIndices)].p_Data, nullptr) << "the raw texture is not loaded itself";
}

TEST_F(GXTextureTest, StreamSkipWhenNoTextureIsNew) {
    BigWriter::ArchiveWriter archive;
    BigWriter::BinWriter bin;
    const WorldFiles files;
    // The records need not follow kSpeedOrder here: no texture is used, so they are passed over on
    // the way to the marker.
    for (const auto& [key, bytes] : files.Files(Form::Speed)) bin.AddRecord(key, bytes);
    // The record is 6 bytes long, so the marker has to be recognised by how it begins and not by a
    // length of 4.
    bin.AddRecord(0x4F000002, Bytes{0xDE, 0xC0, 0xF7, 0x0F, 9, 9});  // the end marker, then what follows it
    bin.AddRecord(kSentinel, Bytes{5, 6});
    std::string error;
    ASSERT_TRUE(archive.AddBin(kBin, bin, &error)) << error;
    Start(archive);
    LOA_gb_SpeedMode = 1;
    m_session.Manager().BeginSpeedMode(kBin);
    m_device->LoadWorldTextures(m_world);  // the world uses nothing
    uint32_t size = 0;
    LOA_OverrideKeyChecks(true);
    const char* next = m_session.Manager().GetDefaultBF()->ReadFileTmp(kSentinel, &size, 1, 0);
    LOA_OverrideKeyChecks(false);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(next[0], 5);
    // Without an end marker the skip stops at the stream's end.
    m_device->LoadWorldTextures(m_world);
    // The sentinel was the last record and has already been read, so this second load finds no
    // marker ahead, and no record is left for the read that follows it.
    EXPECT_EQ(m_session.Manager().GetDefaultBF()->ReadFileTmp(kSentinel, &size, 1, 0), nullptr);
    m_session.Manager().EndSpeedMode();
}

}  // namespace
