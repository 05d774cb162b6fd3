// Ambiances: the zone record by version (links past ten dropped), the zone
// that holds the camera and its weight across a linker's box, switching
// off on leaving, frozen filters, the smart-blur cap, the one scale of
// colorize and smart blur for zones and pockets; pockets by distance,
// without a reference object, inactive with the in-game edit copy; the
// linker's crossing, its message once and its timed glow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/math/tab.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_ambiance.h"
#include "engine/modifiers/tests/render_rig.h"
#include "engine/world/object/mdf.h"
#include "engine/world/wor.h"
#include "render/model/gdi_aftereffects.h"
#include "tools/object/object_writer.h"

namespace {

using AE = GDI_AfterEffects;
using V = MATH_tdst_Vector_;

std::vector<std::string>* g_log = nullptr;

class AmbianceTest : public ModifierRenderTest {
protected:
    void SetUp() override {
        ModifierRenderTest::SetUp();
        if (CTimeManager::GetInstance() == nullptr) m_clock = std::make_unique<CTimeManager>();
        MDF_Ambiance_Register(false);
        AE::Reset();
        Ambiance_Modifier_ResetManager();
        m_world = std::make_unique<WOR_tdst_World_>();
        TAB_PFtable_Init(&m_world->st_AmbianceDisplay, 8, 1.0f);
        m_savedWorld = WOR_gpst_CurrentWorld;
        WOR_gpst_CurrentWorld = m_world.get();
        g_log = &m_messages;
        m_savedSink = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { g_log->push_back(text); });
        Camera({0, 0, 0});
        Look({0, -1, 0});
    }
    void TearDown() override {
        LOG_SetSink(m_savedSink);
        g_log = nullptr;
        m_clock.reset();
        // The zones leave the world's table as their objects go: the table
        // outlives them, and goes before the engine's memory does.
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) OBJ_GameObject_Remove(*it, 0);
        m_objects.clear();
        WOR_gpst_CurrentWorld = m_savedWorld;
        TAB_PFtable_Close(&m_world->st_AmbianceDisplay);
        ModifierRenderTest::TearDown();
        MDF_Ambiance_Register(true);
        AE::Reset();
        Ambiance_Modifier_ResetManager();
    }
    void Look(const V& sight) {
        MATH_tdst_Matrix_& m = m_device->st_Camera.st_Matrix;
        m.Kx = sight.x, m.Ky = sight.y, m.Kz = sight.z;
    }
    // An object at `at` whose box runs from lo to hi around it.
    OBJ_tdst_GameObject_* Boxed(const V& at, const V& lo, const V& hi) {
        OBJ_tdst_GameObject_* o = NewObject(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject, at);
        const float box[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
        for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
        return o;
    }
    MDF_Ambiance* Zone(OBJ_tdst_GameObject_* o, const ObjWriter::AmbianceSet& set) {
        ObjWriter::Ambiance a;
        a.set = set;
        return Modifier<MDF_Ambiance>(o, MDF_C_Modifier_Ambiance, ObjWriter::WriteAmbiance(a));
    }
    MDF_AmbiancePocket* Pocket(OBJ_tdst_GameObject_* o, const ObjWriter::AmbianceSet& set, float nearD, float farD) {
        ObjWriter::AmbiancePocket p;
        p.set = set;
        p.nearDistance = nearD;
        p.farDistance = farD;
        return Modifier<MDF_AmbiancePocket>(o, MDF_C_Modifier_AmbiancePocket, ObjWriter::WriteAmbiancePocket(p));
    }
    static ObjWriter::AmbianceSet Contrast(float value) {
        ObjWriter::AmbianceSet s;
        s.flags = 0x80;
        s.contrast = value;
        return s;
    }
    void Frame() { Ambiance_Modifier_Manager(m_world.get()); }

    std::unique_ptr<CTimeManager> m_clock;
    std::unique_ptr<WOR_tdst_World_> m_world;
    WOR_tdst_World_* m_savedWorld = nullptr;
    LOG_tdpfn_Sink m_savedSink = nullptr;
    std::vector<std::string> m_messages;
};

TEST_F(AmbianceTest, TheZoneRecordReadsItsVersionsAndDropsLinksPastTen) {
    OBJ_tdst_GameObject_* o = Boxed({0, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    struct Case {
        const char* why;
        uint32_t version;
        uint32_t overlay2;  // what the second overlay colour reads as
        float balance;      // the colour balance's first value
        size_t links;
    };
    const Case cases[] = {
        {"version 0: one flag byte, one overlay colour", 0, 0x11223344u, 0.0f, 2},
        {"version 4 reads the colour balance", 4, 0x11223344u, 0.25f, 2},
        {"version 5 reads the second overlay colour", 5, 0x55667788u, 0.25f, 2},
        {"twelve links: ten kept, two read and dropped", 8, 0x55667788u, 0.25f, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ObjWriter::Ambiance a;
        a.version = c.version;
        a.set.flags = c.version == 0 ? 0xC0 : 0x4C0;  // overlay, contrast (and colour balance)
        a.set.overlay = {0x11223344u, 0x55667788u};
        a.set.contrast = 0.75f;
        a.set.colourBalance = {0.25f, 0.5f};
        a.links.assign(c.links, 0xFFFFFFFFu);
        auto* m = Modifier<MDF_Ambiance>(o, MDF_C_Modifier_Ambiance, ObjWriter::WriteAmbiance(a));
        EXPECT_EQ(m->st_Set.aul_Overlay[1], c.overlay2);
        EXPECT_EQ(m->st_Set.f_Contrast, 0.75f);
        EXPECT_EQ(m->st_Set.af_ColorBalance[0], c.balance);
        EXPECT_EQ(m->ul_LinkCount, std::min<size_t>(c.links, MDF_C_AmbianceMaxLinks));
        MDF_Modifier_DelInGameObject(o, m);
        MDF_Modifier_Destroy(m);
    }
    std::vector<uint8_t> bytes = ObjWriter::WriteAmbiance(ObjWriter::Ambiance{8, Contrast(0.5f), {1, 2}});
    MDF_Ambiance cut(nullptr, nullptr);
    EXPECT_GT(cut.Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size() - 1)), bytes.size() - 1);
}

TEST_F(AmbianceTest, TheFirstZoneHoldingTheCameraAppliesItsSetWhole) {
    Zone(Boxed({0, 0, 0}, {-5, -5, -5}, {5, 5, 5}), Contrast(0.8f));
    Zone(Boxed({1, 0, 0}, {-5, -5, -5}, {5, 5, 5}), Contrast(0.3f));
    Frame();
    EXPECT_NE(AE::m_status & AE::Contrast, 0u);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Contrast, 0), 0.8f);
}

TEST_F(AmbianceTest, ALinkerBoxBlendsTheTwoZonesAlongItsAxis) {
    // Zone A (contrast 0.9, brightness 0.8) left of x = 2, zone B (neither)
    // right of x = -2; the linker's box spans x = -2 .. 2. Looking along -y
    // the view adds nothing (t starts at 1 - (pi/2)/3.1415, about 0.5), and
    // the place moves t by p_x over the box's half-width. B's side fades to
    // 0.5 for both, the value the colour passes leave the picture alone at:
    // a brightness fading to 0.0 would black the screen out in B.
    OBJ_tdst_GameObject_* zoneA = Boxed({-4, 0, 0}, {-4, -5, -5}, {6, 5, 5});
    OBJ_tdst_GameObject_* zoneB = Boxed({4, 0, 0}, {-6, -5, -5}, {4, 5, 5});
    OBJ_tdst_GameObject_* box = Boxed({0, 0, 0}, {-2, -5, -5}, {2, 5, 5});
    ObjWriter::AmbianceLinker linker;
    Modifier<MDF_AmbianceLinker>(box, MDF_C_Modifier_AmbianceLinker, ObjWriter::WriteAmbianceLinker(linker));
    ObjWriter::AmbianceSet setA = Contrast(0.9f);
    setA.flags |= 0x100;
    setA.brightness = 0.8f;
    MDF_Ambiance* a = Zone(zoneA, setA);
    MDF_Ambiance* b = Zone(zoneB, ObjWriter::AmbianceSet{});
    a->ul_LinkCount = b->ul_LinkCount = 1;
    a->apst_Links[0] = b->apst_Links[0] = box;
    struct Case {
        float x, t;  // t: A's weight
    };
    const float t0 = 1.0f - (3.14159265f / 2.0f) / 3.1415f;
    const Case cases[] = {
        {-1.5f, 1.0f}, {-0.5f, t0 + 0.25f}, {0.0f, t0}, {0.5f, t0 - 0.25f}, {1.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Camera({c.x, 0, 0});
        Frame();
        EXPECT_NEAR(AE::GetParameter(AE::Contrast, 0), 0.9f * c.t + 0.5f * (1.0f - c.t), 1e-5f);
        EXPECT_NEAR(AE::GetParameter(AE::Brightness, 0), 0.8f * c.t + 0.5f * (1.0f - c.t), 1e-5f);
    }
}

TEST_F(AmbianceTest, LeavingEveryZoneSwitchesTheFiltersOffOnceSparingFrozenOnes) {
    ObjWriter::AmbianceSet set = Contrast(0.8f);
    set.flags |= 0x100;
    set.brightness = 0.2f;
    Zone(Boxed({0, 0, 0}, {-1, -1, -1}, {1, 1, 1}), set);
    Frame();
    ASSERT_EQ(AE::m_status & (AE::Contrast | AE::Brightness), AE::Contrast | AE::Brightness);
    AE::m_ambianceFrozen = static_cast<int32_t>(AE::Brightness);
    Camera({10, 0, 0});
    Frame();
    EXPECT_EQ(AE::m_status & AE::Contrast, 0u);
    EXPECT_NE(AE::m_status & AE::Brightness, 0u) << "frozen";
    AE::m_status |= AE::Contrast;
    Frame();
    EXPECT_NE(AE::m_status & AE::Contrast, 0u) << "switched off once, not every frame outside";
}

TEST_F(AmbianceTest, ZonesAndPocketsShareOneScaleForColorizeAndSmartBlur) {
    // Colorize bytes 0xFF, 0x33, 0x00 and a smart blur of 250 percent.
    ObjWriter::AmbianceSet set;
    set.flags = 0x20 | 0x8;
    set.colorize = 0x000033FFu;
    set.smartBlur = 250;
    Zone(Boxed({0, 0, 0}, {-1, -1, -1}, {1, 1, 1}), set);
    Frame();
    const float zone[4] = {AE::GetParameter(AE::Colorize, 0), AE::GetParameter(AE::Colorize, 1),
                           AE::GetParameter(AE::Colorize, 2), AE::GetParameter(AE::SmartBlur, 0)};
    EXPECT_FLOAT_EQ(zone[0], 1.0f);
    EXPECT_FLOAT_EQ(zone[1], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(zone[2], 0.0f);
    EXPECT_FLOAT_EQ(zone[3], 1.0f) << "250 percent is capped at 100";

    AE::Reset();
    Camera({50, 0, 0});
    Frame();  // out of the zone
    OBJ_tdst_GameObject_* reference = Boxed({50, 0, 0}, {0, 0, 0}, {0, 0, 0});
    set.smartBlur = 100;
    MDF_AmbiancePocket* pocket = Pocket(Boxed({50, 0, 0}, {0, 0, 0}, {0, 0, 0}), set, 1.0f, 5.0f);
    pocket->pst_Reference = reference;
    Frame();
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Colorize, 0), zone[0]);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Colorize, 1), zone[1]);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::SmartBlur, 0), zone[3]);
}

TEST_F(AmbianceTest, APocketWeighsItsSetByTheReferencesDistance) {
    Camera({100, 0, 0});
    OBJ_tdst_GameObject_* owner = Boxed({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    OBJ_tdst_GameObject_* reference = Boxed({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    MDF_AmbiancePocket* pocket = Pocket(owner, Contrast(0.9f), 2.0f, 6.0f);
    pocket->pst_Reference = reference;
    struct Case {
        const char* why;
        float distance, weight;
    };
    const Case cases[] = {
        {"inside near: all of it", 1.0f, 1.0f},
        {"at near: all of it", 2.0f, 1.0f},
        {"half way", 4.0f, 0.5f},
        {"at far: nothing", 6.0f, 0.0f},
        {"beyond far: nothing", 9.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        AE::SetParameter(AE::Contrast, 0, 0.5f);
        reference->pst_GlobalMatrix->T = {c.distance, 0, 0};
        Frame();
        EXPECT_NEAR(AE::GetParameter(AE::Contrast, 0), 0.5f * (1.0f - c.weight) + 0.9f * c.weight, 1e-6f);
    }
}

TEST_F(AmbianceTest, APocketWithoutReferenceIsPassedOverAndTheRestStillCount) {
    Camera({100, 0, 0});
    OBJ_tdst_GameObject_* reference = Boxed({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    MDF_AmbiancePocket* counted = Pocket(Boxed({0, 0, 0}, {0, 0, 0}, {0, 0, 0}), Contrast(0.9f), 1.0f, 5.0f);
    counted->pst_Reference = reference;
    // Made last, it heads the active list.
    MDF_AmbiancePocket* lone = Pocket(Boxed({0, 0, 0}, {0, 0, 0}, {0, 0, 0}), Contrast(0.1f), 1.0f, 5.0f);
    ASSERT_EQ(p_FirstActiveAmbiancePocket, lone);
    AE::SetParameter(AE::Contrast, 0, 0.5f);
    Frame();
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Contrast, 0), 0.9f);
}

TEST_F(AmbianceTest, AnInactivePocketKeepsTheScreenButHonoursTheEditCopy) {
    Camera({100, 0, 0});
    OBJ_tdst_GameObject_* reference = Boxed({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    MDF_AmbiancePocket* pocket = Pocket(Boxed({0, 0, 0}, {0, 0, 0}, {0, 0, 0}), Contrast(0.9f), 1.0f, 5.0f);
    pocket->pst_Reference = reference;
    pocket->ChangeFlags(pocket->ul_Flags | MDF_C_Modifier_Inactive);
    AE::SetParameter(AE::Contrast, 0, 0.3f);
    Frame();
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Contrast, 0), 0.3f) << "weight 0";
    AE::m_ambianceInGameEdit = static_cast<int32_t>(AE::Contrast);
    Frame();
    EXPECT_FLOAT_EQ(pocket->st_Set.f_Contrast, 0.3f) << "the live value copied into the set";
    EXPECT_EQ(AE::m_ambianceInGameEdit, 0);
}

TEST_F(AmbianceTest, CrossingALinkerFiresItsSideOnceAndPlaysItsGlow) {
    if (CTimeManager::GetInstance() != nullptr) CTimeManager::GetInstance()->SetDT(0.5f);
    OBJ_tdst_GameObject_* box = Boxed({0, 0, 0}, {-2, -5, -5}, {2, 5, 5});
    ObjWriter::AmbianceLinker record;
    record.sides[0].flags = 0x4;
    record.sides[0].threshold = 0.5f;
    record.sides[0].fadeIn = 1.0f;
    record.sides[0].hold = 2.0f;
    record.sides[0].fadeOut = 1.0f;
    record.sides[0].glow = {1, 0, 200, 0, 0, 0};
    record.sides[1].threshold = -0.5f;
    auto* linker = Modifier<MDF_AmbianceLinker>(box, MDF_C_Modifier_AmbianceLinker, ObjWriter::WriteAmbianceLinker(record));
    // Outside (arms), in on the negative side, past the threshold, on.
    for (float x : {-3.0f, -1.0f, 1.0f, 1.5f, 1.0f}) {
        Camera({x, 0, 0});
        linker->Apply(nullptr);
    }
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Activation A\n");
    EXPECT_EQ(linker->aul_Active[0], 1u);
    // The timer restarted at the firing apply and ran two frames since.
    EXPECT_FLOAT_EQ(linker->f_Timer, 1.0f);
    // Its glow at the weight of the timer: word 3 (parameter 5) from 0.
    struct Case {
        float timer, weight;
    };
    for (const Case& c : {Case{0.5f, 0.5f}, Case{2.0f, 1.0f}, Case{3.5f, 0.5f}, Case{4.5f, 0.0f}}) {
        SCOPED_TRACE(c.timer);
        linker->f_Timer = c.timer;
        EXPECT_FLOAT_EQ(linker->Weight(0), c.weight);
    }
    AE::Reset();
    linker->f_Timer = 0.5f;
    const V sight = {0, -1, 0};
    linker->Update(nullptr, &sight);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::ColorDiffusion, 5), 100.0f);
    EXPECT_NE(AE::m_status & AE::ColorDiffusion, 0u);
    // Past its duration the side stops, unless extra time keeps it.
    for (float extra : {0.0f, 1.0f}) {
        SCOPED_TRACE(extra);
        linker->aul_Active[0] = 1;
        linker->f_Duration = 4.0f + extra;
        linker->f_Timer = 4.0f;
        linker->Apply(nullptr);  // the timer reaches 4.5
        EXPECT_EQ(linker->aul_Active[0], extra > 0.0f ? 1u : 0u);
    }
}

}  // namespace
