// Object particles with their own model copies (made in the current world,
// each with its own material, removed with their generator), the copies'
// per-layer transparency and a particle-object copy drawn only with its
// parent; the validity mask the drawing caches; the main actor's light
// shared once a frame and its ambient; and cross-faded sprite frames.
#include "engine/world/wor.h"
#include "render/effects/tests/pag_test_support.h"
#include "render/model/gro_world.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/soft.h"

namespace gfxtest {
namespace {

class PagObjects : public ParticleTest {
protected:
    void SetUp() override {
        ParticleTest::SetUp();
        GRO_ConnectToWorld();
        MAT_Init();
        m_world = WOR_pst_World_Create();
        ASSERT_NE(m_world, nullptr);
        WOR_World_InitTables(m_world, 64);
        WOR_gpst_CurrentWorld = m_world;
    }
    void TearDown() override {
        // Copies go with their generators, before the objects and the world.
        for (OBJ_tdst_GameObject_* object : m_objects) {
            PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(object);
            for (int32_t s = 0; buffers != nullptr && buffers->dst_Generators != nullptr && s < buffers->l_NbSlots; ++s)
                if (buffers->dst_Generators[s].l_Id != 0) PAG_FreeOneGenerator(&buffers->dst_Generators[s], buffers, false);
        }
        OBJ_GameObject_DoDelayedVisualFree(true);  // copies are made at run time: their visuals wait in the ring
        for (OBJ_tdst_GameObject_* model : m_models) OBJ_GameObject_Remove(model, 0);
        WOR_World_CloseTables(m_world);
        _MEM_Free(m_world);
        WOR_gpst_CurrentWorld = nullptr;
        GRO_DisconnectFromWorld();
        ParticleTest::TearDown();
    }
    // A model object showing nothing, drawn with a one-layer material.
    OBJ_tdst_GameObject_* Model() {
        OBJ_tdst_GameObject_* model = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        EXPECT_NE(model, nullptr);
        m_models.push_back(model);
        MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture(nullptr);
        material->pst_FirstLevel = MAT_pst_CreateLevel();
        material->st_Id.ul_NbReferences = 1;
        OBJ_GetVisu(model)->pst_Material = &material->st_Id;
        return model;
    }
    // Object particles of that model that live long and stand still; their
    // alpha falls from 255 at birth to 0 at the end of their life (the
    // colour curves), and their birth and life alphas differ.
    OBJ_tdst_GameObject_* ObjectParticles(OBJ_tdst_GameObject_* model, int32_t maximum) {
        PagWriter::Generator g = Still(maximum, 4.0f);
        g.renderKind = static_cast<uint8_t>(PAG_C_RenderObjects);
        g.flags2 = PAG_C_Flag2_CurveMode;
        g.life[0] = g.life[1] = 1.0f;
        g.curveLife[0] = g.curveLife[1] = 1.0f;
        for (int c = 0; c < 6; ++c) g.curves[c].keys = {{0.0f, 1.0f}, {1.0f, 1.0f}};
        g.curves[6].keys = {{0.0f, 1.0f}, {1.0f, 0.0f}};
        g.curves[PAG_C_CurveFrame].keys = {{0.0f, 1.0f}, {1.0f, 1.0f}};
        g.colours[0] = 0x40FFFFFF;  // birth start
        g.colours[1] = 0xFFFFFFFF;  // life start
        OBJ_tdst_GameObject_* object = Make(g);
        if (object != nullptr) PAG_pst_GetGameObjectParticleGenerator(object)->st_Object.pst_Model = model;
        return object;
    }
    static MAT_tdst_MTLevel_* Layer(OBJ_tdst_GameObject_* object) {
        return reinterpret_cast<MAT_tdst_MultiTexture_*>(OBJ_GetVisu(object)->pst_Material)->pst_FirstLevel;
    }

    WOR_tdst_World_* m_world = nullptr;
    std::vector<OBJ_tdst_GameObject_*> m_models;
};

TEST_F(PagObjects, EveryParticleDrawsItsOwnCopyWithItsOwnTransparency) {
    OBJ_tdst_GameObject_* model = Model();
    OBJ_tdst_GameObject_* object = ObjectParticles(model, 4);
    ASSERT_NE(object, nullptr);
    const uint32_t before = m_world->st_AllWorldObjects.ul_NbElems;
    Frame(object, 0.25f);  // first particle, a quarter into its life
    PAG_tdst_Generator_& g = Slot(object);
    ASSERT_NE(g.dst_ObjectInfo, nullptr);
    EXPECT_EQ(m_world->st_AllWorldObjects.ul_NbElems, before + 4) << "a copy per particle of the capacity, in the world";
    for (int32_t i = 0; i < 4; ++i) {
        OBJ_tdst_GameObject_* copy = g.dst_ObjectInfo[i].pst_Copy;
        ASSERT_NE(copy, nullptr) << i;
        EXPECT_EQ(copy->pst_World, m_world);
        EXPECT_NE(OBJ_GetVisu(copy)->pst_Material, OBJ_GetVisu(model)->pst_Material) << "its own material";
        for (int32_t j = 0; j < i; ++j)
            EXPECT_NE(OBJ_GetVisu(copy)->pst_Material, OBJ_GetVisu(g.dst_ObjectInfo[j].pst_Copy)->pst_Material);
    }
    Frame(object, 0.25f);  // the first a quarter into its life, a second just born
    ASSERT_EQ(g.uw_NbLive, 2);
    // Each layer's level is the top five bits of the particle's alpha, read
    // back by the layer draw as its alpha byte; the model's stays untouched.
    for (int32_t i = 0; i < 2; ++i) {
        const uint32_t alpha = PAG_st_Look(PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), &g, i).colour >> 24;
        const MAT_tdst_MTLevel_* layer = Layer(g.dst_ObjectInfo[i].pst_Copy);
        EXPECT_EQ((layer->ul_Flags >> 8) & 0xF8, alpha & 0xF8) << i;
        EXPECT_NE(layer->ul_LayerFlags & MAT_Cul_LF_LayerAlpha, 0u) << i;
    }
    const uint32_t alpha0 = (Layer(g.dst_ObjectInfo[0].pst_Copy)->ul_Flags >> 8) & 0xF8;
    const uint32_t alpha1 = (Layer(g.dst_ObjectInfo[1].pst_Copy)->ul_Flags >> 8) & 0xF8;
    EXPECT_LT(alpha0, alpha1) << "the older particle is the fainter";
    EXPECT_NEAR(static_cast<double>(alpha0), 0.75 * 255, 8.0) << "a quarter into its life: alpha about 191";
    EXPECT_EQ(Layer(model)->ul_LayerFlags & MAT_Cul_LF_LayerAlpha, 0u);

    PAG_FreeOneGenerator(&g, Buffers(object), false);
    EXPECT_EQ(m_world->st_AllWorldObjects.ul_NbElems, before) << "the copies leave the world with their generator";
}

TEST_F(PagObjects, CopiesAreMadeOnlyWhereParticlesNeedTheirOwnColour) {
    struct Case {
        bool curve, differentAlphas, world;
        bool copies;
        const char* why;
    } cases[] = {
        {true, false, true, true, "a colour curve"},
        {false, true, true, true, "birth and life alphas differ"},
        {false, false, true, false, "one colour for all: the shared model"},
        {true, true, false, false, "no current world to hold copies: the shared model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        WOR_gpst_CurrentWorld = c.world ? m_world : nullptr;
        OBJ_tdst_GameObject_* object = ObjectParticles(Model(), 2);
        ASSERT_NE(object, nullptr);
        PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
        if (!c.curve) r->ul_Flags2 &= ~PAG_C_Flag2_CurveMode;
        if (!c.differentAlphas) r->aul_Colors[2] = r->aul_Colors[0];
        Frame(object);
        ASSERT_NE(Slot(object).dst_ObjectInfo, nullptr);
        EXPECT_EQ(Slot(object).dst_ObjectInfo[1].pst_Copy != nullptr, c.copies);
        PAG_FreeOneGenerator(&Slot(object), Buffers(object), false);
    }
    WOR_gpst_CurrentWorld = m_world;
}

// A model that is itself a particle object: its copies run, never draw on
// their own, and draw (and so simulate) with their parent particle.
TEST_F(PagObjects, AParticleObjectCopyDrawsOnlyWithItsParentParticle) {
    OBJ_tdst_GameObject_* child = Make(Still(8, 60.0f));
    ASSERT_NE(child, nullptr);
    OBJ_tdst_GameObject_* object = ObjectParticles(child, 1);
    ASSERT_NE(object, nullptr);
    Frame(object);
    OBJ_tdst_GameObject_* copy = Slot(object).dst_ObjectInfo[0].pst_Copy;
    ASSERT_NE(copy, nullptr);
    PAG_tdst_Buffers_* own = PAG_pst_GetBuffers(copy);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->ul_Flags2 & (PAG_C_Flag2_NeverRenderAlone | PAG_C_Flag2_DeactivateWhenSpent),
              PAG_C_Flag2_NeverRenderAlone | PAG_C_Flag2_DeactivateWhenSpent);
    EXPECT_NE(own->ul_RuntimeFlags & PAG_C_Runtime_Active, 0u);
    const float opacity = copy->f_Opacity;

    ++m_device->ul_FrameCounter;
    PAG_Render(copy);
    EXPECT_NE(own->ul_FrameStamp, m_device->ul_FrameCounter) << "on its own it is not even simulated";
    g_pagObjectDt = 1.0f / 60.0f;
    PAG_Render(object);
    EXPECT_EQ(own->ul_FrameStamp, m_device->ul_FrameCounter) << "drawn with the parent particle";
    EXPECT_GT(PAG_pst_GetBuffers(copy)->dst_Generators[0].uw_NbLive, 0);
    EXPECT_NE(own->ul_Flags2 & PAG_C_Flag2_NeverRenderAlone, 0u) << "the bit comes back after the draw";
    EXPECT_EQ(copy->f_Opacity, opacity) << "and so does its fade";
}

TEST_F(PagObjects, TheValidityMaskOfAMultiMaterialAndItsCache) {
    // A transparent and an opaque sub-material: the transparency bits come
    // from both (AND), where every other bit of either counts (OR).
    MAT_tdst_MultiTexture_* clear = MAT_pst_CreateMultiTexture(nullptr);
    MAT_tdst_MultiTexture_* solid = MAT_pst_CreateMultiTexture(nullptr);
    clear->pst_FirstLevel = MAT_pst_CreateLevel();
    clear->pst_FirstLevel->ul_LayerFlags = MAT_ul_LayerFlags(1, 0, 0, 0);  // alpha blending
    solid->pst_FirstLevel = MAT_pst_CreateLevel();
    MAT_Validate_Multitexture(clear);
    MAT_Validate_Multitexture(solid);
    const uint32_t clearMask = PAG_ValidityMask(&clear->st_Id), solidMask = PAG_ValidityMask(&solid->st_Id);
    ASSERT_NE(clearMask & MAT_Cul_VM_Transparent, 0u) << "an alpha-blended layer is transparent";
    ASSERT_EQ(solidMask & MAT_Cul_VM_Transparent, 0u);
    MAT_tdst_Multi_* both = MAT_pst_CreateMulti(nullptr);
    MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(both), 2);
    both->dpst_SubMaterial[0] = reinterpret_cast<MAT_tdst_Material_*>(clear);
    both->dpst_SubMaterial[1] = reinterpret_cast<MAT_tdst_Material_*>(solid);
    const uint32_t mixed = PAG_ValidityMask(&both->st_Id);
    EXPECT_EQ(mixed & 0x40u, clearMask & solidMask & 0x40u) << "transparent only when every sub-material is";
    EXPECT_EQ(mixed & 0x80u, (clearMask | solidMask) & 0x80u);
    both->dpst_SubMaterial[1] = reinterpret_cast<MAT_tdst_Material_*>(clear);
    EXPECT_EQ(PAG_ValidityMask(&both->st_Id) & 0x40u, clearMask & 0x40u);
    EXPECT_EQ(PAG_ValidityMask(nullptr), MAT_Cul_VM_Null);

    // The cache follows the visual's material.
    OBJ_tdst_GameObject_* object = Make(Still(4, 0.0f));
    ASSERT_NE(object, nullptr);
    GRO_tdst_Visu_* visual = OBJ_GetVisu(object);
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    visual->pst_Material = &solid->st_Id;
    EXPECT_EQ(PAG_ul_CachedValidityMask(visual, r), solidMask);
    visual->pst_Material = &clear->st_Id;
    EXPECT_EQ(PAG_ul_CachedValidityMask(visual, r), clearMask) << "a new material is read again";
    EXPECT_EQ(visual->ul_ValidityMask, clearMask);
    visual->pst_Material = nullptr;
    both->dpst_SubMaterial[0] = both->dpst_SubMaterial[1] = nullptr;
    GRO_Release(&both->st_Id);
    GRO_Release(&clear->st_Id);
    GRO_Release(&solid->st_Id);
}

// The main actor's light: one omni light of its mix, reaching everywhere.
TEST_F(PagObjects, TheMainActorsLightIsSharedOnceAFrameAndItsAmbientAdded) {
    static OBJ_tdst_GameObject_* s_actor = nullptr;
    OBJ_tdst_GameObject_* actor = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    OBJ_tdst_GameObject_* lamp = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    ASSERT_TRUE(actor != nullptr && lamp != nullptr);
    m_models.push_back(actor);
    m_models.push_back(lamp);
    ASSERT_TRUE(OBJ_GameObject_CreateExtendedIfNot(lamp));
    LIGHT_tdst_Light_* light = LIGHT_pst_Create();
    light->ul_Flags = 1;  // not a distance-limited kind
    light->ul_Color = 0x00204060;
    lamp->pst_Extended->pst_Light = &light->st_Id;
    ANI_st_GameObjectAnim record{};
    LIGHT_tdst_LightMixInfo_ mix{};
    mix.uw_NbLights = 1;
    mix.apst_Handles[0] = LOA_g_HandleManager.GetHandleForPtr(lamp, 1);
    record.pst_LightMix = &mix;
    actor->ul_IdentityFlags |= OBJ_C_IdentityFlag_Anims;
    actor->pst_Base->pst_GameObjectAnim = &record;
    OBJ_GetVisu(actor)->st_LightingInfo.ul_Color = 0x00101010;
    s_actor = actor;
    PAG_g_Services.pfn_GetMainActor = [] { return s_actor; };

    PagWriter::Generator g = Still(4, 60.0f);
    g.flags2 = PAG_C_Flag2_LightColor | PAG_C_Flag2_MainActorLight | PAG_C_Flag2_Ambient;
    g.colours[0] = g.colours[1] = g.colours[2] = 0xFF808080;
    OBJ_tdst_GameObject_* first = Make(g);
    OBJ_tdst_GameObject_* second = Make(g);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    ++m_device->ul_FrameCounter;
    PAG_Render(first);
    EXPECT_EQ(Buffers(first)->ul_LightColor, 0xFF204060u);
    // Worked by hand: halfway (weight byte 0x80) through the seven-term
    // interpolation, red 0x80 towards 0x60 is 0x60 / 2 + 0x80 x 63 / 128 =
    // 0x30 + 0x3F = 0x6F, green 0x5F, blue 0x4F, alpha 0xFF as 0xF7; then
    // the actor's ambient 0x10 added by halves: red 2 x (0x37 + 0x08) = 0x7E,
    // green 0x6E, blue 0x5E, alpha 2 x 0x7B = 0xF6.
    EXPECT_EQ(GFX_pul_Colours()[0], 0xF65E6E7Eu);
    light->ul_Color = 0x00FFFFFF;
    PAG_Render(second);
    EXPECT_EQ(Buffers(second)->ul_LightColor, 0xFF204060u) << "computed once in a frame, shared by all";
    ++m_device->ul_FrameCounter;
    PAG_Render(second);
    EXPECT_EQ(Buffers(second)->ul_LightColor, 0xFFFFFFFFu) << "the next frame takes the change";

    LOA_g_HandleManager.ReleaseHandle(mix.apst_Handles[0]);
    actor->pst_Base->pst_GameObjectAnim = nullptr;
    actor->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Anims;
    lamp->pst_Extended->pst_Light = nullptr;
    GRO_Release(&light->st_Id);
    ulMainActorLightInfluenceColorLastUpdate = 0xFFFFFFFFu;
}

TEST_F(PagObjects, CrossFadedFramesDrawTwoQuadsWhoseAlphasAddUp) {
    // Worked by hand: alpha 128 a quarter of the way to the next frame: the
    // current frame 128 x 0.75 = 96; the next x with x + (1 - x) 96 = 128
    // (over 255): x = 32 / 159 = 51.3, truncated 51.
    uint32_t current = 0, next = 0;
    PAG_CrossFadeColours(0x80336699u, 0.25f, &current, &next);
    EXPECT_EQ(current, 0x60336699u);
    EXPECT_EQ(next, 0x33336699u);
    struct Case {
        uint32_t frame, frames, flags2;
        bool backwards;
        uint32_t next;
    } cases[] = {
        {2, 8, 0, false, 3}, {7, 8, 0, false, 7},  {7, 8, PAG_C_Flag2_LoopFrames, false, 0},
        {7, 8, PAG_C_Flag2_PingPongFrames, false, 6}, {3, 8, PAG_C_Flag2_PingPongFrames, true, 2},
        {0, 8, PAG_C_Flag2_PingPongFrames, true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PAG_ul_NextFrame(c.frame, c.frames, c.flags2, c.backwards), c.next) << c.frame << " " << c.flags2;

    // A 2 x 1 sheet, a frame every four updates (slow mode: the record's -8,
    // halved): each sprite is two quads, the next frame underneath, then
    // the current one.
    PagWriter::Generator g = Still(4, 60.0f);
    g.flags2 = PAG_C_Flag2_CrossFade;
    g.columns = 2;
    g.frameSpeed = g.frameSpeedMax = -8;
    g.colours[0] = g.colours[1] = g.colours[2] = 0xFF808080;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    Frame(object);
    ASSERT_EQ(Slot(object).uw_NbLive, 1);
    m_device->ClearCalls();
    Frame(object);  // the particle's first update: one unit of four
    ASSERT_EQ(m_device->Count("DrawTriangles"), 1u);
    const GEO_tdst_UV_* uv = GFX_pst_UVs();
    EXPECT_FLOAT_EQ(uv[0].fU, 0.5f) << "frame 1 underneath";
    EXPECT_FLOAT_EQ(uv[2].fU, 1.0f);
    EXPECT_FLOAT_EQ(uv[4].fU, 0.0f) << "frame 0 over it";
    EXPECT_FLOAT_EQ(uv[6].fU, 0.5f);
    // A quarter of the way: the current frame at 255 x 0.75 = 191, the next
    // opaque underneath, so that three quarters of the current show.
    EXPECT_EQ(GFX_pul_Colours()[4], 0xBF808080u);
    EXPECT_EQ(GFX_pul_Colours()[0], 0xFF808080u);
}

}  // namespace
}  // namespace gfxtest
