// The texture and palette lists (keys, references, the first-free hints,
// the not-loaded lists in key order, palette-bound textures), the animated
// textures' step and the procedural registry.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/cs.h"
#include "engine/base/timemanager.h"
#include "engine/testing/engine_memory.h"
#include "render/model/tex_anim.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"

namespace {

// Every test gets empty texture lists and an empty procedural registry on top of the engine memory
// that the base class sets up, so indices start from 0 and keys may repeat between tests.
class TexListTest : public memtest::EngineMemoryTest {
protected:
    void SetUp() override {
        memtest::EngineMemoryTest::SetUp();
        TEX_List_Init();
        TEX_Procedural_Init();
    }
    // Exact reverse of SetUp: the registry and then the lists give back what they hold while the
    // engine memory is still up.
    void TearDown() override {
        TEX_Procedural_Reinit(nullptr);
        TEX_List_Free();
        memtest::EngineMemoryTest::TearDown();
    }
    // Keys of the textures not on the device, in the order the enumeration yields them; a null
    // entry ends it.
    static std::vector<uint32_t> NonLoadedKeys() {
        std::vector<uint32_t> keys;
        TEX_tdst_Iterator_ it;
        TEX_List_StartEnumeratingNonLoadedTextures(&it);
        while (TEX_tdst_Data_* t = TEX_List_GetNextNonLoadedTexture(&it)) keys.push_back(t->ul_Key);
        return keys;
    }
    // The entry is dereferenced without a check, so the index must belong to a live texture.
    static uint32_t Refs(int16_t index) { return TEX_ul_References(TEX_List_GetTexture(index)->ul_State); }
};

TEST_F(TexListTest, KeysFindTheirEntryAndTheHintFillsHoles) {
    // The no-key value is refused with -1 and leaves no entry behind: the count is still 1 after
    // the next addition.
    EXPECT_EQ(TEX_w_List_AddTexture(TEX_Cul_NoKey, false, false), -1);
    const int16_t a = TEX_w_List_AddTexture(0x500, false, false);
    EXPECT_EQ(TEX_w_List_AddTexture(0x500, false, false), a);
    EXPECT_EQ(TEX_List_GetNbTextures(), 1u);
    EXPECT_TRUE(TEX_List_HasNewTextures());
    TEX_List_ResetNewTextureStatus();
    // With the last argument true the key search is skipped: the same key gets a second entry,
    // which neither raises the new-texture status just reset nor joins the not-loaded list, where
    // 0x500 appears once.
    const int16_t unlisted = TEX_w_List_AddTexture(0x500, false, true);
    EXPECT_NE(unlisted, a);
    EXPECT_FALSE(TEX_List_HasNewTextures());
    EXPECT_EQ(NonLoadedKeys(), std::vector<uint32_t>{0x500});

    // Entries 2 to 9 follow; 5 is destroyed while the hint is at 10 and the
    // next addition takes its place.
    std::vector<int16_t> indices;
    for (uint32_t k = 0; k < 8; ++k) indices.push_back(TEX_w_List_AddTexture(0x600 + k, false, false));
    EXPECT_EQ(indices.back(), 9);
    // A destroy drops one reference, so the entry needs one before it can go; entry 6 below has
    // none and survives the same call.
    TEX_List_AddRefTexture(5);
    TEX_List_DestroyTexture(5);
    EXPECT_EQ(TEX_List_GetTexture(5), nullptr);
    // The hole at 5 is filled first; with 0 to 9 then all taken, the next texture goes to 10.
    EXPECT_EQ(TEX_w_List_AddTexture(0x700, false, false), 5);
    EXPECT_EQ(TEX_w_List_AddTexture(0x701, false, false), 10);
    // An entry without references is left alone by a drop.
    TEX_List_DestroyTexture(6);
    EXPECT_NE(TEX_List_GetTexture(6), nullptr);
    // Indices without an entry, below zero or far beyond the eleven in use, must be ignored;
    // nothing is checked afterwards, so the test is that the calls return.
    TEX_List_DestroyTexture(-1);
    TEX_List_DestroyTexture(2000);
}

TEST_F(TexListTest, NotLoadedTexturesComeInKeyOrderEqualKeysByFiling) {
    // The keys are added out of order, so a list kept in order of addition would fail the
    // comparison.
    TEX_w_List_AddTexture(0x30, false, false);
    const int16_t a = TEX_w_List_AddTexture(0x10, false, false);
    TEX_w_List_AddTexture(0x20, false, false);
    EXPECT_EQ(NonLoadedKeys(), (std::vector<uint32_t>{0x10, 0x20, 0x30}));
    TEX_List_SetTextureHWLoaded(a);
    EXPECT_EQ(NonLoadedKeys(), (std::vector<uint32_t>{0x20, 0x30}));
    // Leaving the device files the texture at the place of its key, in front here, and not at the
    // end.
    TEX_List_UnloadFromHardware(a);
    EXPECT_EQ(NonLoadedKeys(), (std::vector<uint32_t>{0x10, 0x20, 0x30}));
    // Two entries of one key (made outside the key search) are filed when
    // they leave the device, the later one after the earlier.
    const int16_t x = TEX_w_List_AddTexture(0x40, false, true);
    const int16_t y = TEX_w_List_AddTexture(0x40, false, true);
    TEX_List_SetTextureHWLoaded(x);
    TEX_List_SetTextureHWLoaded(y);
    // y leaves first although x has the lower index, so the expected order y, x can only come from
    // the time of filing.
    TEX_List_UnloadFromHardware(y);
    TEX_List_UnloadFromHardware(x);
    // Both entries have the key 0x40, so NonLoadedKeys could not tell them apart; the loop
    // collects their own indices instead. Keys 0x10 to 0x30 take places 0 to 2.
    TEX_tdst_Iterator_ it;
    TEX_List_StartEnumeratingNonLoadedTextures(&it);
    std::vector<int16_t> order;
    while (TEX_tdst_Data_* t = TEX_List_GetNextNonLoadedTexture(&it)) order.push_back(t->w_Self);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[3], y);
    EXPECT_EQ(order[4], x);
}

TEST_F(TexListTest, APaletteBoundTextureGoesWithItsLastUser) {
    TEX_tdst_Manager_ manager;
    TEX_Manager_Init(&manager);
    const int16_t texture = TEX_w_List_AddTexture(0x100, false, false);
    TEX_List_AddRefTexture(texture);  // its one user
    TEX_tdst_File_Desc_ desc{};
    desc.st_Params.uc_Kind = TEX_Cuc_Kind_Ttx;
    desc.st_Params.uc_Format = TEX_Cuc_Format_Index4;
    desc.st_Params.uw_Flags = TEX_Cuw_TF_KeepPalette;
    desc.ul_PaletteKey = 0x200;
    EXPECT_EQ(TEX_w_Manager_ChooseGoodInTex(&manager, &desc, texture), texture);
    // The call replaces the key 0x200 in the descriptor with the index of the palette's entry, so
    // the field has to be read as an index from here on.
    const int16_t palette = static_cast<int16_t>(desc.ul_PaletteKey);
    ASSERT_TRUE(TEX_List_IsPaletteIndexValid(palette));
    EXPECT_EQ(TEX_List_GetPalette(palette)->uw_Flags & 0x18, 0x18);
    // Marks the palette as tied to this texture, so that the destroy below has to release both.
    TEX_List_GetTexture(texture)->uw_Flags |= TEX_Cuw_Flag_PaletteBound;
    EXPECT_EQ(Refs(texture), 2u);  // the user and itself as its raw texture
    EXPECT_EQ(desc.ul_BindingMode, 0u);

    // This drops the user's reference and leaves only the one the texture holds on itself; the
    // entry must go all the same, or the pair would keep itself alive.
    TEX_List_DestroyTexture(texture);
    EXPECT_EQ(TEX_List_GetTexture(texture), nullptr);
    EXPECT_FALSE(TEX_List_IsPaletteIndexValid(palette));
    EXPECT_EQ(TEX_List_GetNbTextures(), 0u);
    EXPECT_EQ(TEX_List_GetNbPalettes(), 0u);

    // Without all three binding bits the mode says so.
    manager.ul_Flags &= ~0x1000u;
    const int16_t other = TEX_w_List_AddTexture(0x101, false, false);
    TEX_tdst_File_Desc_ raw{};
    raw.st_Params.uc_Kind = TEX_Cuc_Kind_RawPal;
    raw.ul_RawKey = 0x300;
    raw.ul_PaletteKey = 0x301;
    raw.ul_AlphaKey = TEX_Cul_NoKey;
    // The result is the entry of the raw key 0x300, not the texture passed in, and its index is
    // also stored in the first reused slot.
    const int16_t chosen = TEX_w_Manager_ChooseGoodInTex(&manager, &raw, other);
    EXPECT_EQ(TEX_List_GetTexture(chosen)->ul_Key, 0x300u);
    EXPECT_EQ(raw.ul_BindingMode, 5u);
    EXPECT_EQ(raw.st_Params.aul_Reused[0], static_cast<uintptr_t>(chosen));
}

TEST_F(TexListTest, AFullTableRefusesTheNextTexture) {
    // Entries made outside the key search fill the table; the assertion stops the loop at the
    // first early refusal.
    for (uint32_t k = 0; k < TEX_Cul_MaxTextures; ++k) ASSERT_NE(TEX_w_List_AddTexture(0x1000 + k, false, true), -1);
    EXPECT_EQ(TEX_w_List_AddTexture(0x9999, false, false), -1);
}

// Adds the clock that sets the length of an animation step. The critical sections are initialized
// before it is made and shut down after it is deleted.
class TexAnimTest : public TexListTest {
protected:
    void SetUp() override {
        TexListTest::SetUp();
        CriticalSections::Initialize();
        m_clock = new CTimeManager();
    }
    void TearDown() override {
        delete m_clock;
        CriticalSections::Shutdown();
        TexListTest::TearDown();
    }
    // An animated texture of `count` frames of `ticks` each.
    int16_t Animated(uint8_t count, int16_t ticks) {
        // The count of animated textures is part of the key, so the first gets 0x800 and a second
        // 0x801.
        const int16_t index = TEX_w_List_AddTexture(0x800 + static_cast<uint32_t>(TEX_gi_NbAnimated), false, false);
        auto* frames = static_cast<TEX_tdst_AnimFrame_*>(_MEM_p_Alloc(count * uint32_t{sizeof(TEX_tdst_AnimFrame_)}, "test"));
        for (uint8_t f = 0; f < count; ++f) {
            // Frame keys start at 0x900 for every animation, so two live ones would share their
            // frame entries.
            frames[f] = {0x900u + f, ticks, TEX_w_List_AddTexture(0x900u + f, false, false)};
            TEX_List_AddRefTexture(frames[f].w_Texture);
        }
        // With frames, the array passes to the animation record and is not freed here; with a
        // count of 0 a null goes in and the array stays with this helper.
        TEX_pst_Anim_Add(index, count, 0, count != 0 ? frames : nullptr);
        if (count == 0) _MEM_Free(frames);
        return index;
    }
    CTimeManager* m_clock = nullptr;
};

TEST_F(TexAnimTest, FramesAdvanceWhenTheirTicksRunOut) {
    const int16_t texture = Animated(3, 10);
    const int16_t firstFrame = TEX_List_GetTexture(texture)->w_Index2;
    // A sixtieth of a second is one tick: ten updates use up the 10 ticks of frame 0 without
    // leaving it, and the eleventh moves on.
    m_clock->SetDT(1.0f / 60.0f);
    for (int update = 1; update <= 10; ++update) {
        TEX_Anim_Update(nullptr);
        ASSERT_EQ(TEX_gdst_Animated[0].uc_Current, 0) << "update " << update;
    }
    TEX_Anim_Update(nullptr);
    EXPECT_EQ(TEX_gdst_Animated[0].uc_Current, 1);
    // w_Index2 of the animated texture is the list index of the current frame; the frames were
    // added one after another, hence the plus one.
    EXPECT_EQ(TEX_List_GetTexture(texture)->w_Index2, firstFrame + 1);

    // A tenth of a second is 6 ticks, and still one frame a step.
    m_clock->SetDT(0.1f);
    // One update of 6 ticks stays within the 10 of frame 1; the second makes 12 and moves on to
    // frame 2.
    TEX_Anim_Update(nullptr);
    TEX_Anim_Update(nullptr);
    EXPECT_EQ(TEX_gdst_Animated[0].uc_Current, 2) << "10 ticks, then 6 more: one frame";
    // Ten seconds are 600 ticks, enough for many rounds of three frames, yet the step goes only
    // from 2 back to 0.
    m_clock->SetDT(10.0f);
    TEX_Anim_Update(nullptr);
    EXPECT_EQ(TEX_gdst_Animated[0].uc_Current, 0) << "wraps, one frame only";
}

TEST_F(TexAnimTest, FramelessTexturesStayAndFreedRecordsAreReused) {
    const int16_t still = Animated(0, 0);
    EXPECT_EQ(TEX_List_GetTexture(still)->w_Index2, -1);
    // 255 marks a record without frames, and an update of 60 ticks must not change it.
    EXPECT_EQ(TEX_gdst_Animated[0].uc_Current, 255);
    m_clock->SetDT(1.0f);
    TEX_Anim_Update(nullptr);
    EXPECT_EQ(TEX_gdst_Animated[0].uc_Current, 255);

    const int16_t moving = Animated(2, 1);
    const int16_t frame = TEX_gdst_Animated[1].dst_Frames[0].w_Texture;
    EXPECT_EQ(Refs(frame), 1u);
    // Removal frees the record in place, marked by a texture of -1, and drops the reference on
    // each frame.
    TEX_pst_Anim_Remove(moving);
    EXPECT_EQ(TEX_gdst_Animated[1].w_Texture, -1);
    EXPECT_EQ(TEX_List_GetTexture(frame), nullptr) << "the frame's only reference was the animation's";
    Animated(1, 1);
    EXPECT_EQ(TEX_gi_NbAnimated, 2) << "the freed record was taken again";
    EXPECT_EQ(TEX_gi_NbAnimatedMax, 16);
}

TEST_F(TexListTest, ProceduralRegistryEmptiesWithItsBuffersOnReinit) {
    // Measured after SetUp, so the comparison at the end covers just what this test allocates.
    const uint32_t before = Mem1().Walk().inUseBytes;
    const int16_t texture = TEX_w_List_AddTexture(0xA00, false, false);
    // The entry carries the same 64 by 32 that is passed to the load function below.
    TEX_List_GetTexture(texture)->w_Index = 64;
    TEX_List_GetTexture(texture)->w_Index2 = 32;
    // The block returned by the load function goes to the registry, which hands it back as p_Data.
    TEX_Procedural_Add(texture, 2, 0, TEX_gast_ProceduralInterface[2].pfn_Load(nullptr, 0, 64, 32));
    TEX_Procedural_AfterLoad(nullptr);
    ASSERT_EQ(TEX_gi_NbProcedural, 1);
    ASSERT_NE(TEX_gdst_Procedural[0].pul_Pixels, nullptr);
    EXPECT_EQ(TEX_gdst_Procedural[0].uw_Width, 64);
    const auto* fire = static_cast<TEXPRO_tdst_Fire_*>(TEX_gdst_Procedural[0].p_Data);
    EXPECT_EQ(fire->aul_Colours[64 + 5], 0xFFFFFF14u);
    EXPECT_EQ(fire->aul_Colours[192], 0xFCFCFCFCu);
    TEX_Procedural_Reinit(nullptr);
    EXPECT_EQ(TEX_gi_NbProcedural, 0);
    EXPECT_EQ(TEX_gdst_Procedural, nullptr);
    // The list entry is what remains of it.
    TEX_List_AddRefTexture(texture);
    TEX_List_DestroyTexture(texture);
    EXPECT_EQ(Mem1().Walk().inUseBytes, before);
}

}  // namespace
