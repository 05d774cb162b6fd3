// The wind system and the wind modifier: the wave and the noise against
// hand-worked values, attenuation along the wind, the volume, the averaging
// of a dynamic current's two slots and their references, the scan that
// waits for the clock, the static current's lookup of the wind modifier,
// and the modifier's record and sound events.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/modifiers/wind.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "tools/object/object_writer.h"

namespace {

using V = MATH_tdst_Vector_;

// The hash of 0 is 1376312589 (the constant term alone).
constexpr double kHash0 = 1376312589.0;

// Gives the tests that use it a small world: Source writes a wind record, reads it back through
// the modifier's own Load and puts the modifier on an object, and the currents are then asked for
// the wind at other objects. Object lists what it makes in m_objects, so that TearDown can remove
// it while the wind manager still exists. The modifier reaches s_messages and s_running through
// plain pointers set in SetUp, so both are static. A source has no wind until Apply has run.
class WindTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        // A clock is made only when none exists, and m_clock then owns it. If one was there
        // already, m_clock stays empty and the reset in TearDown leaves that clock alone.
        if (CTimeManager::GetInstance() == nullptr) m_clock = std::make_unique<CTimeManager>();
        WIND_InitWindManager();
        MDF_g_pfn_WindSendMessage = &Record;
        s_messages.clear();
        s_running = 1;
        MDF_gpi_EngineRunning = &s_running;
    }
    void TearDown() override {
        // Newest first, and before the wind manager closes: the objects carry modifiers whose
        // sources the manager lists by bare pointer.
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) OBJ_GameObject_Remove(*it, 0);
        MDF_g_pfn_WindSendMessage = nullptr;
        MDF_gpi_EngineRunning = nullptr;
        WIND_CloseWindManager();
        m_clock.reset();
        m_session.Stop();
    }

    // The box is centred on the position, so the volume test, which measures from the box centre,
    // and the attenuation, which measures from the position, see the same point.
    OBJ_tdst_GameObject_* Object(const V& at) {
        OBJ_tdst_GameObject_* o =
            OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
        EXPECT_NE(o, nullptr);
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        MATH_SetTranslation(o->pst_GlobalMatrix, &at);
        // A small box volume about the position.
        const float box[6] = {-0.1f, -0.1f, -0.1f, 0.1f, 0.1f, 0.1f};
        // Minimum corner first, then the maximum corner, the order IsInSource relies on when it
        // takes bv[3 + axis] - bv[axis].
        for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
        m_objects.push_back(o);
        return o;
    }

    // A wind modifier on a new object at `at`, read from the writer's record.
    MDF_Wind* Source(const V& at, const ObjWriter::Wind& w) {
        OBJ_tdst_GameObject_* owner = Object(at);
        auto* wind = static_cast<MDF_Wind*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_Wind, nullptr));
        EXPECT_NE(wind, nullptr);
        std::vector<uint8_t> bytes = ObjWriter::WriteWind(w);
        EXPECT_EQ(wind->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        MDF_Modifier_AddToGameObject(owner, wind);
        wind->Reinit();
        return wind;
    }
    // Equal minimum and maximum strengths cancel the wave term, since min + (max - min) * s is
    // then min whatever s is, so the expected winds do not depend on the clock. The shelter test
    // is off, so no ray is cast.
    static ObjWriter::Wind Steady(float strength, float nearDistance = 0.0f, float farDistance = 20.0f) {
        ObjWriter::Wind w;
        w.source.minStrength = strength;
        w.source.maxStrength = strength;
        w.source.nearDistance = nearDistance;
        w.source.farDistance = farDistance;
        w.source.noShelterTest = 1;
        return w;
    }

    static int32_t Record(int32_t message, uint32_t id, const OBJ_tdst_GameObject_*, int32_t type, void*) {
        EXPECT_EQ(message, 1);
        EXPECT_EQ(type, 31);
        s_messages.push_back(id);
        return 1;
    }

    static inline std::vector<uint32_t> s_messages;
    static inline int32_t s_running = 1;
    BigfileSession m_session;
    std::unique_ptr<CTimeManager> m_clock;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

TEST(WindNoise, WaveAndNoiseAgainstHandWorkedValues) {
    struct Row {
        float x, bias, period, amplitude;
        double expected;
        const char* why;
    };
    // The last row needs the hash: at x = 0 the wave itself is 0, so what remains is the low
    // point's lift, 0.5 * 1 * PseudoRandom(0) = 0.5 * 0.6409, about 0.3204.
    const Row rows[] = {
        {0.0f, 0, 0, 0, 0.0, "0 at even integers"},
        {1.0f, 0, 0, 0, 1.0, "1 at odd integers"},
        {2.0f, 0, 0, 0, 0.0, "0 again"},
        {0.25f, 0, 0, 0, 0.15625, "smoothstep of 0.25 on the rise"},
        {1.25f, 0, 0, 0, 0.84375, "smoothstep of 0.75 on the fall"},
        {-0.75f, 0, 0, 0, 0.84375, "cell -1 is odd: it falls toward 0"},
        {0.5f, 0.5f, 0, 0, 20.0 / 27.0, "bias 0.5: f = 2/3, smoothed 20/27"},
        {0.5f, -0.5f, 0, 0, 7.0 / 27.0, "bias -0.5: f = 1/3, smoothed 7/27"},
        {0.0f, 0, 0, 1.0f, 0.5 * kHash0 / 2147483648.0, "amplitude jitter lifts the low point"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_NEAR(Swave(row.x, row.bias, row.period, row.amplitude), row.expected, 1e-6);
    }
    EXPECT_NEAR(Noise1D(0), 1.0 - kHash0 / 1073741824.0, 1e-6);
    EXPECT_NEAR(PseudoRandom(0), kHash0 / 2147483648.0, 1e-7);
    EXPECT_NEAR(SmoothedNoise1D(0), 0.25 * Noise1D(-1) + 0.5 * Noise1D(0) + 0.25 * Noise1D(1), 1e-6);
    EXPECT_NEAR(InterpolatedNoise1D(2.0f), SmoothedNoise1D(2), 1e-6) << "whole numbers hit their cell";
    EXPECT_NEAR(InterpolatedNoise1D(2.25f), 0.75 * SmoothedNoise1D(2) + 0.25 * SmoothedNoise1D(3), 1e-6);
    // Phases too large to name a cell, or not finite, must still give a value in range. A NaN
    // result would fail both comparisons.
    for (float x : {1e12f, -1e12f, NAN, INFINITY}) {
        const float s = Swave(x, 0.3f, 0.4f, 0.5f);
        EXPECT_TRUE(s >= 0.0f && s <= 1.0f) << x;
    }
}

// With near 2 and far 6, an object 4 units along the wind gets 1 - (4 - 2) / (6 - 2) = 0.5 of the
// strength, which is 2 of 4.
TEST_F(WindTest, AttenuationAndTheStaticCurrent) {
    MDF_Wind* wind = Source({0, 0, 0}, Steady(4.0f, 2.0f, 6.0f));
    wind->Apply(nullptr);
    ASSERT_NEAR(wind->pst_Source->st_Wind.y, 4.0f, 1e-6f) << "a steady source blows along its +Y";
    CCurrentStaticWind current;
    current.pst_SourceObject = wind->pst_GO;
    current.Reinit();
    ASSERT_EQ(current.pst_Source, wind->pst_Source);
    EXPECT_EQ(wind->pst_Source->l_RefCount, 2);
    struct Row {
        float y, factor;
        const char* why;
    };
    for (const Row& row : {Row{1, 1, "before the near distance"}, Row{4, 0.5f, "half way from near to far"},
                           Row{7, 0, "past the far distance"}}) {
        SCOPED_TRACE(row.why);
        OBJ_tdst_GameObject_* o = Object({0, row.y, 0});
        V out{9, 9, 9};
        EXPECT_EQ(CWindManager::GetInstance()->GetWind(o, &current, &out), 1) << "a static current always answers";
        EXPECT_NEAR(out.y, 4.0f * row.factor, 1e-5f);
        float factor = -1;
        ComputeAttenuatedWindVector(&out, &factor, wind->pst_Source, o);
        EXPECT_NEAR(factor, row.factor, 1e-6f);
    }
    // Reset makes the wind vector zero. It then has no direction to measure along, so the
    // attenuation is skipped and the factor is 1 even at 7, past the far distance.
    wind->pst_Source->Reset();
    V out;
    float factor = -1;
    ComputeAttenuatedWindVector(&out, &factor, wind->pst_Source, Object({0, 7, 0}));
    EXPECT_EQ(factor, 1.0f) << "a still source is not attenuated";
    EXPECT_EQ(out.y, 0.0f);
    CCurrentStaticWind none;
    EXPECT_EQ(CWindManager::GetInstance()->GetWind(m_objects[0], &none, &out), 0);
    EXPECT_EQ(CWindManager::GetInstance()->GetWind(m_objects[0], nullptr, &out), 0);
}

// The source stands at x = 5, so in its own axes the volume spans x from -2 to 2, y from 0 to 10
// and z from -3 to 3. A row at x = 7.5 lies 2.5 to the side and is out, one at x = 6.5 is in.
// Apply is not needed, since the volume test does not use the wind.
TEST_F(WindTest, VolumeAndTheStaticCurrentsLookup) {
    ObjWriter::Wind w = Steady(1.0f, 0.0f, 10.0f);
    w.source.halfWidth = 2.0f;
    w.source.halfDepth = 3.0f;
    MDF_Wind* wind = Source({5, 0, 0}, w);
    struct Row {
        V at;
        int inside;
    };
    for (const Row& row : {Row{{5, 5, 0}, 1}, Row{{5, -0.5f, 0}, 0}, Row{{5, 10.5f, 0}, 0}, Row{{7.5f, 5, 0}, 0},
                           Row{{6.5f, 5, 2.5f}, 1}, Row{{5, 5, 3.5f}, 0}}) {
        SCOPED_TRACE(row.at.x + row.at.y * 100 + row.at.z * 10000);
        float distance = 0;
        EXPECT_EQ(wind->pst_Source->IsInSource(Object(row.at), &distance), row.inside);
        EXPECT_EQ(distance, row.inside ? row.at.y : 3.4028220e38f);
    }
    // The static current takes the wind modifier wherever it stands.
    OBJ_tdst_GameObject_* holder = Object({0, 0, 0});
    auto* other = static_cast<MDF_Wind*>(MDF_pst_Modifier_Create(holder, MDF_C_Modifier_Wind, nullptr));
    other->i_Type = 5;  // stands in for another kind in front
    MDF_Modifier_AddToGameObject(holder, other);
    CCurrentStaticWind current;
    current.pst_SourceObject = holder;
    current.Reinit();
    EXPECT_EQ(current.pst_Source, nullptr) << "no wind modifier: no source";
    auto* real = static_cast<MDF_Wind*>(MDF_pst_Modifier_Create(holder, MDF_C_Modifier_Wind, nullptr));
    MDF_Modifier_AddToGameObject(holder, real);
    // The lookup happens in Reinit alone, so the modifier added just now is found only after a
    // second call.
    current.Reinit();
    EXPECT_EQ(current.pst_Source, real->pst_Source);
}

// The feeler is 5 along a wind that fades from 0 to 20, so both sources have factor 0.75. The
// winds add up to 2 * 0.75 + 4 * 0.75 = 4.5 and the factors to 1.5, which gives 4.5 / 1.5 = 3.
TEST_F(WindTest, DynamicCurrentsAverageTwoSlotsAndScanWithTheClock) {
    MDF_Wind* a = Source({0, 0, 0}, Steady(2.0f));
    MDF_Wind* b = Source({0, 0, 0}, Steady(4.0f));
    for (MDF_Wind* w : {a, b}) w->Apply(nullptr);
    OBJ_tdst_GameObject_* feeler = Object({0, 5, 0});
    CCurrentDynamicWind current;
    V out;
    CTimeManager* clock = CTimeManager::GetInstance();
    CTimeManager::SetFixedStep(16667);
    // One source is examined per new clock time, so two sources need two frames. From scan index 0
    // the first frame looks at cell 1 and fills slot 1, the second wraps to cell 0 and fills slot
    // 0.
    for (int frame = 0; frame < 2; ++frame) {
        clock->Update();
        CWindManager::GetInstance()->GetWind(feeler, &current, &out);
    }
    ASSERT_NE(current.apst_Slots[0], nullptr);
    ASSERT_NE(current.apst_Slots[1], nullptr);
    EXPECT_NEAR(out.y, 3.0f, 1e-5f) << "two full sources are averaged, not added";

    const uint32_t index = current.ul_ScanIndex;
    CWindManager::GetInstance()->GetWind(feeler, &current, &out);
    EXPECT_EQ(current.ul_ScanIndex, index) << "an unchanged clock does not rescan";

    MDF_Wind* c = Source({0, 0, 0}, Steady(8.0f));
    // The pointer stays usable after the displacement because the source's modifier still holds a
    // reference.
    CWindSource* displaced = current.apst_Slots[0];
    const int32_t before = displaced->l_RefCount;
    current.AddWindSource(c->pst_Source);
    EXPECT_EQ(current.apst_Slots[0], c->pst_Source) << "with both slots full the first is taken";
    EXPECT_EQ(displaced->l_RefCount, before - 1);
    EXPECT_EQ(c->pst_Source->l_RefCount, 2);
    current.RemoveWindSource(c->pst_Source);
    EXPECT_EQ(current.apst_Slots[0], nullptr);
    EXPECT_EQ(c->pst_Source->l_RefCount, 1);

    // A source leaving the manager: the scan skips its hole.
    CWindManager::GetInstance()->RemoveWindSource(a->pst_Source);
    CWindManager::GetInstance()->RemoveWindSource(a->pst_Source);
    for (int frame = 0; frame < 6; ++frame) {
        clock->Update();
        CWindManager::GetInstance()->GetWind(feeler, &current, &out);
        EXPECT_NE(current.ul_ScanIndex, 0u) << "the first cell is a hole now";
    }
    // The fixed step is static state of the clock class, so it is put back for the tests that
    // follow.
    CTimeManager::SetFixedStep(0);
}

// A start event is sent when the wind begins, a stop event when it ends after having begun. Two
// runs of Apply in a row thus send 11 once, and a run after OnDeactivate sends it again.
TEST_F(WindTest, ModifierRecordAndSoundEvents) {
    ObjWriter::Wind w = Steady(1.0f);
    w.startEvent = 11;
    w.stopEvent = 12;
    MDF_Wind* wind = Source({0, 0, 0}, w);
    EXPECT_NE(wind->ul_Flags & MDF_C_Modifier_ApplyGen, 0u);
    EXPECT_EQ(wind->ul_StartSoundEvent, 11u);

    wind->OnDeactivate();
    EXPECT_TRUE(s_messages.empty()) << "a modifier that never ran plays no stop event";
    s_running = 0;
    wind->Apply(nullptr);
    EXPECT_TRUE(s_messages.empty()) << "nothing while the engine is not running";
    EXPECT_EQ(wind->pst_Source->f_Strength, 0.0f);
    s_running = 1;
    wind->Apply(nullptr);
    wind->Apply(nullptr);
    wind->OnDeactivate();
    wind->Apply(nullptr);
    EXPECT_EQ(s_messages, (std::vector<uint32_t>{11, 12, 11}));

    s_messages.clear();
    MDF_Wind* silent = Source({0, 0, 0}, Steady(1.0f));
    silent->Apply(nullptr);
    silent->OnDeactivate();
    EXPECT_TRUE(s_messages.empty()) << "events 0xFFFFFFFF send nothing";

    struct Row {
        uint32_t version, sourceVersion;
        bool read;
    };
    for (const Row& row : {Row{0, 0, true}, Row{1, 3, true}, Row{1, 9, true}, Row{2, 6, false}}) {
        SCOPED_TRACE(row.version * 10 + row.sourceVersion);
        ObjWriter::Wind r = Steady(1.0f, 1.0f, 5.0f);
        r.version = row.version;
        // The writer is asked for source version 6 at most. For 9 the version is patched
        // afterwards at byte 4, the first byte after the record's own 4 byte version.
        r.source.version = row.sourceVersion > 6 ? 6 : row.sourceVersion;
        std::vector<uint8_t> bytes = ObjWriter::WriteWind(r);
        if (row.sourceVersion > 6) bytes[4] = uint8_t(row.sourceVersion);  // a newer source reads like 6
        MDF_Wind probe(nullptr, nullptr);
        const uint32_t used = probe.Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size()));
        if (!row.read) {
            EXPECT_GT(used, bytes.size()) << "an unknown version refuses the object";
            continue;
        }
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(probe.pst_Source->f_Far, row.sourceVersion == 0 ? 0.0f : 5.0f);
        EXPECT_EQ(probe.ul_StartSoundEvent, MDF_C_SoundEventNone);
        EXPECT_EQ(probe.pst_Source->ul_NoShelterTest, row.sourceVersion >= 5 ? 1u : 0u);
        EXPECT_GT(probe.Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size() - 1)), bytes.size() - 1)
            << "a cut record does not fit";
    }

    // The copy takes the parameters but has its own source with a single reference, so freeing one
    // modifier does not touch the other's source.
    MDF_Wind copy(nullptr, wind);
    EXPECT_EQ(copy.pst_Source->f_MaxStrength, 1.0f);
    EXPECT_NE(copy.pst_Source, wind->pst_Source);
    EXPECT_EQ(copy.pst_Source->l_RefCount, 1);
}

}  // namespace
