// The disturber modifier: its record in every version, the measures (a fall
// under the jump measure, the random pulse on the clock), the start on the
// first un-apply, and the registration with particle generators (strictly
// inside their box) and with the grass layer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/math/tab.h"
#include "engine/base/random_manager.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_disturber.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/effects/pag.h"
#include "render/model/gro.h"
#include "tools/object/object_writer.h"

namespace {

using V = MATH_tdst_Vector_;

// Follows a disturber from its record to the places it reports to, the grass layer and the
// particle generators. A modifier is loaded, attached to its owner and started by its first
// Unapply, which also picks the measure; from then on Apply compares the owner's place with the
// last one and sends a record when there is a strength to report. The clock runs in fixed steps,
// and the grass records lie in global lists that are reset before and after each test, so that no
// count carries over.
class DisturberTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        CTimeManager::SetFixedStep(16667);  // 60 frames a second
        m_clock = std::make_unique<CTimeManager>();
        GRO_Struct_InitInterfaces();
        MDF_Disturber_Register(false);
        GRA_GrassField_Reset();
    }
    void TearDown() override {
        // Objects are removed in the reverse of the order they were made.
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
            OBJ_tdst_GameObject_* o = *it;
            // The particle test points these two fields at its own local variables, which no
            // longer exist here. They are cleared so that removing the object does not follow
            // them; objects without a visual part have nothing to clear.
            if (o->pst_Base != nullptr && o->pst_Base->pst_Visu != nullptr) {
                o->pst_Base->pst_Visu->pst_Object = nullptr;
                o->pst_Base->pst_Visu->pst_ParticleBuffers = nullptr;
            }
            OBJ_GameObject_Remove(o, 0);
        }
        GRA_GrassField_Reset();
        MDF_Disturber_Register(true);
        m_clock.reset();
        CTimeManager::SetFixedStep(0);
        m_session.Stop();
    }

    // Base and extended parts are always present; the identity argument adds what a test needs,
    // such as a visual or dynamics part. The matrix is made identity before the place is written
    // into it.
    OBJ_tdst_GameObject_* Object(const V& at, uint32_t identity = 0) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject |
                                                        OBJ_C_IdentityFlag_ExtendedObject | identity);
        EXPECT_NE(o, nullptr);
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        MATH_SetTranslation(o->pst_GlobalMatrix, &at);
        m_objects.push_back(o);
        return o;
    }
    // Loads the record fully, then attaches the modifier to its owner. A test that destroys the
    // modifier itself must first take it out of the owner's list, as the fall test does.
    MDF_Disturber* Disturber(OBJ_tdst_GameObject_* owner, const ObjWriter::Disturber& d) {
        auto* m = static_cast<MDF_Disturber*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_Disturber, nullptr));
        EXPECT_NE(m, nullptr);
        std::vector<uint8_t> bytes = ObjWriter::WriteDisturber(d);
        EXPECT_EQ(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        MDF_Modifier_AddToGameObject(owner, m);
        return m;
    }
    // There are two lists, and new records go to the one that is not current: with current 0 that
    // is list 1, with current 1 it is list 0. Nothing here swaps them during a test, so the count
    // only grows until records are withdrawn.
    static size_t GrassRecords() { return g_GRA_Disturbers.lists[(g_GRA_Disturbers.current + 1) & 1].size(); }

    BigfileSession m_session;
    std::unique_ptr<CTimeManager> m_clock;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

TEST_F(DisturberTest, EveryVersionOfTheRecordReads) {
    OBJ_tdst_GameObject_* owner = Object({0, 0, 0});
    // The versions stand on both sides of each change in the layout: the random fields are read
    // from 2, the particle fields from 8 and the grass fields from 11.
    for (uint32_t version : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u}) {
        for (uint32_t particles : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " particles " << particles);
            ObjWriter::Disturber d;
            d.version = version;
            d.strengthFactor = 3.0f;
            d.randomMode = 1;
            d.randomPeriod = 0.25f;
            d.particles = particles;
            // The last of the seven particle values. If it arrives intact, the values before it
            // were stepped over at the right width.
            d.particle[6] = 4.5f;
            d.grass = 1;
            d.grassRadius = 2.0f;
            d.grassHeight = 0.5f;
            // Never attached to the owner, so it can be destroyed directly at the end of each
            // round.
            auto* m = static_cast<MDF_Disturber*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_Disturber, nullptr));
            ASSERT_NE(m, nullptr);
            std::vector<uint8_t> bytes = ObjWriter::WriteDisturber(d);
            EXPECT_EQ(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
            EXPECT_EQ(m->f_StrengthFactor, 3.0f);
            // A field that the version does not carry must keep its default, although the test
            // asked the writer for another value: no random pulse, no particles, and a grass
            // radius of 0.5 with height 0.2.
            EXPECT_EQ(m->ul_RandomMode, version >= 2 ? 1u : 0u);
            EXPECT_EQ(m->f_RandomPeriod, version >= 2 ? 0.25f : 0.0f);
            EXPECT_EQ(m->ul_ParticleDisturbance, version >= 8 ? particles : 0u);
            // The particle values are present only when the version has them and the switch before
            // them is on, so both conditions count.
            EXPECT_EQ(m->af_Particle[6], version >= 8 && particles != 0 ? 4.5f : 0.0f);
            EXPECT_EQ(m->ul_GrassDisturbance, version >= 11 ? 1u : 0u);
            EXPECT_EQ(m->st_Grass.radius, version >= 11 ? 2.0f : 0.5f);
            EXPECT_EQ(m->st_Grass.heightOffset, version >= 11 ? 0.5f : 0.2f);
            EXPECT_NE(m->ul_Flags & MDF_C_Modifier_ApplyGao, 0u);
            // Every shorter cut is refused and changes nothing.
            for (size_t cut = 0; cut < bytes.size(); cut += 4) {
                const float before = m->f_StrengthFactor;
                // A refusal is answered with a count above the size given, so it can never be
                // mistaken for a complete read. The cuts go word by word from an empty record
                // upwards.
                EXPECT_GT(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(cut)), uint32_t(cut));
                // The strength factor is watched because it was already loaded with 3: a refused
                // record must not leave a half-read modifier behind.
                EXPECT_EQ(m->f_StrengthFactor, before);
            }
            MDF_Modifier_Destroy(m);
        }
    }
    ObjWriter::Disturber later;
    later.version = 12;
    auto* m = static_cast<MDF_Disturber*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_Disturber, nullptr));
    std::vector<uint8_t> bytes = ObjWriter::WriteDisturber(later);
    // A version after 11 is refused as well, even though all its bytes are there.
    EXPECT_GT(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
    MDF_Modifier_Destroy(m);
}

TEST_F(DisturberTest, NothingIsSentBeforeTheFirstUnapplyAndAFallIsStrong) {
    OBJ_tdst_GameObject_* owner = Object({0, 0, 5});
    ObjWriter::Disturber d;
    d.grass = 1;
    MDF_Disturber* m = Disturber(owner, d);
    m->Apply(nullptr);
    // The modifier is loaded and attached but not yet started, so Apply has nothing to send.
    EXPECT_EQ(GrassRecords(), 0u);
    m->Unapply(nullptr);
    EXPECT_EQ(m->ul_Measure, MDF_Disturber::kJumpMeasure) << "no dynamics, no random mode";
    // The reference still stands at the origin, so this call sees a move from z = 0 to z = 5 and
    // sends the first of the three records counted below.
    m->Apply(nullptr);  // from the zero reference
    owner->pst_GlobalMatrix->T.z = 4.9f;
    m->Apply(nullptr);
    EXPECT_GE(m->f_Strength, 50.0f);
    // The fall is 5 - 4.9 = 0.1. The jump measure takes the distance 0.1, adds 50 times the drop,
    // 5, and a flat 50, which makes 55.1.
    EXPECT_NEAR(m->f_Strength, 0.1f + 50.0f * 0.1f + 50.0f, 1e-4f);
    owner->pst_GlobalMatrix->T.x = 1.0f;  // sideways: no bonus
    m->Apply(nullptr);
    // A level move of 1 counts as its plain distance, so the strength falls from 55.1 to 1.
    EXPECT_NEAR(m->f_Strength, 1.0f, 1e-5f);
    ASSERT_EQ(GrassRecords(), 3u);
    // The third record, index 2, in the list being filled. Its height is the owner's 4.9 plus the
    // default grass offset of 0.2.
    const GRA_Disturber& last = g_GRA_Disturbers.lists[(g_GRA_Disturbers.current + 1) & 1][2];
    EXPECT_EQ(last.disturber, m);
    EXPECT_FLOAT_EQ(last.position.z, 4.9f + 0.2f);
    // Destroying the modifier withdraws its records.
    MDF_Modifier_DelInGameObject(owner, m);
    MDF_Modifier_Destroy(m);
    EXPECT_EQ(GrassRecords(), 0u);
}

TEST_F(DisturberTest, ARandomPulseComesEachPeriod) {
    // A fixed seed gives the same pulses on each run.
    RandomManager::Instance().SetSeed(RandomManager::CLibrary, 3);
    // With dynamics and a random mode the plain measure is chosen, as checked below, in place of
    // the jump measure of the fall test.
    OBJ_tdst_GameObject_* owner = Object({0, 0, 0}, OBJ_C_IdentityFlag_Dyna);
    ObjWriter::Disturber d;
    d.randomMode = 1;
    d.randomAmplitude = 2.0f;
    d.randomPeriod = 0.5f;
    d.grass = 1;
    MDF_Disturber* m = Disturber(owner, d);
    m->Unapply(nullptr);
    EXPECT_EQ(m->ul_Measure, MDF_Disturber::kPlainMeasure);
    std::vector<int> pulses;
    // The steps are 16667 microseconds, so 30 frames make 500010, just over the period of half a
    // second. The 120 frames then hold four pulses.
    for (int frame = 1; frame <= 120; ++frame) {
        m_clock->Update();
        const size_t before = GrassRecords();
        m->Apply(nullptr);
        // The owner never moves, so a new grass record can come only from the random pulse. Its
        // strength may have either sign but stays within the amplitude of 2.
        if (GrassRecords() != before) {
            pulses.push_back(frame);
            EXPECT_LE(std::fabs(m->f_Strength), 2.0f);
        }
    }
    ASSERT_EQ(pulses.size(), 4u);
    // One frame of slack is allowed, as a pulse can be seen only on a frame's edge.
    for (size_t i = 1; i < pulses.size(); ++i) EXPECT_NEAR(pulses[i] - pulses[i - 1], 30, 1);
}

// A particle object whose box is 2 units about (10, 0, 0): a disturber
// strictly inside registers with both generator slots, one on a face does
// not.
TEST_F(DisturberTest, ParticleGeneratorsAroundTheDisturberGetTheRecord) {
    // A bare world that holds just the table of particle objects. The current world is replaced by
    // it for the length of the test and put back at the end.
    WOR_tdst_World_ world{};
    TAB_PFtable_Init(&world.st_ParticleDisplay, 4, 1.0f);
    WOR_tdst_World_* saved = WOR_gpst_CurrentWorld;
    WOR_gpst_CurrentWorld = &world;
    OBJ_tdst_GameObject_* smoke = Object({10, 0, 0}, OBJ_C_IdentityFlag_Visu);
    // The low corner first, then the high one. About the object at (10, 0, 0) the box runs from 9
    // to 11 in x.
    const float box[6] = {-1, -1, -1, 1, 1, 1};
    std::memcpy(smoke->pst_BV, box, sizeof(box));
    PAG_tdst_Struct_ resource{};
    GRO_Struct_Init(&resource.st_Id, static_cast<int32_t>(GRO_Cul_ParticleGenerator));
    // Without this bit the generator is skipped, as the last part of the test shows.
    resource.ul_Flags2 = PAG_C_Flag2_Damper;
    PAG_tdst_Generator_ slots[2]{};
    PAG_tdst_Buffers_ buffers{};
    buffers.dst_Generators = slots;
    buffers.l_NbSlots = 2;
    // The visual part is pointed at local variables, which is why TearDown clears these fields
    // before removing the object.
    smoke->pst_Base->pst_Visu->pst_Object = &resource.st_Id;
    smoke->pst_Base->pst_Visu->pst_ParticleBuffers = &buffers;
    TAB_PFtable_AddElemWithDataAndResize(&world.st_ParticleDisplay, smoke, 0);

    // Exactly on the box's high face in x, which must count as outside.
    OBJ_tdst_GameObject_* owner = Object({11, 0, 0});
    ObjWriter::Disturber d;
    d.particles = 1;
    // The values 1 to 7 tell the fields apart: the radius must come out as the first, 1, and the
    // side maximum as the last, 7.
    for (int i = 0; i < 7; ++i) d.particle[i] = static_cast<float>(i + 1);
    MDF_Disturber* m = Disturber(owner, d);
    m->Unapply(nullptr);
    // Sends nothing to the generators, yet moves the reference to (11, 0, 0), from which the next
    // motion is measured.
    m->Apply(nullptr);
    EXPECT_EQ(slots[0].pst_DisturberData, nullptr) << "on the box's face";
    owner->pst_GlobalMatrix->T = {10.5f, 0.25f, 0};
    m->Apply(nullptr);
    for (PAG_tdst_Generator_& g : slots) {
        ASSERT_NE(g.pst_DisturberData, nullptr);
        const auto* data = static_cast<const PAG_tdst_DisturberData_*>(g.pst_DisturberData);
        ASSERT_EQ(data->uw_Count, 1);
        const PAG_tdst_Disturber_& r = data->ast_Disturbers[0];
        EXPECT_EQ(r.st_Centre.x, 10.5f);
        // The reference at x = 11 minus the new place at 10.5.
        EXPECT_FLOAT_EQ(r.f_MotionX, 0.5f) << "reference minus position";
        EXPECT_EQ(r.f_Mode, 0.0f);
        EXPECT_EQ(r.f_Radius, 1.0f);
        EXPECT_EQ(r.f_SideMax, 7.0f);
        EXPECT_FLOAT_EQ(r.f_Strength, m->f_Strength);
        // The slots are local variables, so nothing else would free their records. It also empties
        // both slots for the check that follows.
        PAG_DeleteGeneratorDisturberData(&g);
    }
    // Generators without the disturber bit are passed by.
    resource.ul_Flags2 = 0;
    m->Apply(nullptr);
    EXPECT_EQ(slots[0].pst_DisturberData, nullptr);
    // Put back before the local world ends, so the global pointer does not outlive it.
    WOR_gpst_CurrentWorld = saved;
    TAB_PFtable_Close(&world.st_ParticleDisplay);
}

}  // namespace
