// The animated-material modifier: the key ramp's bytes through its cycle,
// the noise byte inside its range and its slot check, the flags each kind
// raises, the clearing after the draw, pausing, and the record's kinds and
// versions (a cut-short key table refused).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_animated_material.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/mdf.h"
#include "render/model/gdi.h"
#include "render/model/gdi_recording.h"
#include "tools/object/object_writer.h"

namespace {

// Each test builds an animated-material modifier from a written record, runs Apply and often
// Unapply on it, and reads the result from a recording device set as the current GDInterface. A
// frame step of 0.5 s makes the ramp bytes predictable. The device's override slots, offsets and
// flags outlive a single Apply, so tests that apply several times call Unapply wherever they need
// a clean start. Modifiers made along the way are kept in a list and deleted in TearDown.
class AnimatedMaterialTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        MATH_InitModule();
        // A clock is made only when none exists; otherwise m_clock stays null and TearDown leaves
        // the existing one alone.
        if (CTimeManager::GetInstance() == nullptr) m_clock = std::make_unique<CTimeManager>();
        CTimeManager::GetInstance()->SetDT(0.5f);
        m_device = std::make_unique<GDI_RecordingDevice>();
        GDInterface::SetCurrent(m_device.get());
        // 0xFFFF marks a free slot: no byte from 0 to 255 can be mistaken for it.
        for (uint16_t& slot : m_device->auw_LayerAlpha) slot = 0xFFFF;
    }
    // The modifiers go first, while device, clock and session still exist, and the current device
    // is cleared before it is destroyed so that no dangling pointer stays behind.
    void TearDown() override {
        for (MDF_AnimatedMaterial* m : m_modifiers) delete m;
        GDInterface::SetCurrent(nullptr);
        m_device.reset();
        m_clock.reset();
        m_session.Stop();
    }
    MDF_AnimatedMaterial* Make(const ObjWriter::AnimatedMaterial& record) {
        auto* m = new MDF_AnimatedMaterial(nullptr, nullptr);
        // Listed before loading, so TearDown deletes it even when a check fails.
        m_modifiers.push_back(m);
        std::vector<uint8_t> bytes = ObjWriter::WriteAnimatedMaterial(record);
        // Load returns the bytes it consumed; equality shows that the reader and writer agree on
        // the record's length.
        EXPECT_EQ(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        m->Reinit();
        return m;
    }

    BigfileSession m_session;
    std::unique_ptr<CTimeManager> m_clock;
    std::unique_ptr<GDI_RecordingDevice> m_device;
    std::vector<MDF_AnimatedMaterial*> m_modifiers;
};

TEST_F(AnimatedMaterialTest, TheKeyRampWritesItsSlotThroughTheCycle) {
    ObjWriter::AnimatedMaterial r;
    r.kind = 2;
    r.slot = 4;
    r.params = {0, 255, 0, 1, 2, 3, 3};  // values, key times, period 3
    MDF_AnimatedMaterial* m = Make(r);
    // 0.5 s a frame from 0: t = 0, 0.5, 1, 1.5, 2, 2.5, then 3 wraps to 0.
    const uint16_t expected[] = {0, 0, 0, 127, 255, 127, 0};
    // At t = 1.5 the ramp is halfway from 0 (time 1) to 255 (time 2): 127.5, cut to 127. Unapply
    // clears the flag each round, so every Apply has to raise it again.
    for (uint16_t byte : expected) {
        m->Apply(nullptr);
        EXPECT_EQ(m_device->auw_LayerAlpha[4], byte);
        EXPECT_EQ(m_device->ul_LayerOverrideFlags, 0x2u);
        m->Unapply(nullptr);
    }
}

TEST_F(AnimatedMaterialTest, AfterTheDrawEverySlotIsFreeAndTheFlagsAreClear) {
    ObjWriter::AnimatedMaterial r;
    r.kind = 2;
    r.slot = 9;
    r.params = {0, 255, 0, 1, 2, 3, 3};
    MDF_AnimatedMaterial* m = Make(r);
    // Set by hand, since a key ramp raises only 0x2; it proves that Unapply clears the offsets
    // too, whichever kind ran.
    m_device->af_LayerUVOffset[2][0] = 0.25f;
    for (int i = 0; i < 5; ++i) m->Apply(nullptr);  // t = 2 at the fifth
    EXPECT_EQ(m_device->auw_LayerAlpha[9], 255u);
    m->Unapply(nullptr);
    for (uint16_t slot : m_device->auw_LayerAlpha) EXPECT_EQ(slot, 0xFFFFu);
    EXPECT_EQ(m_device->ul_LayerOverrideFlags, 0u);
    EXPECT_EQ(m_device->af_LayerUVOffset[2][0], 0.0f);
}

TEST_F(AnimatedMaterialTest, EachKindRaisesItsFlagAndSlotsPastTheTenAreLeftAlone) {
    struct Case {
        const char* why;
        uint32_t kind, slot;
        std::array<float, 10> params;
        uint32_t flags;
    } cases[] = {
        {"oscillation asks for the offsets", 0, 0, {0, 0, 0, 0, 0, 1, 2}, 0x1},
        {"noise asks for the offsets", 1, 0, {}, 0x1},
        {"window asks for the offsets", 4, 0, {0, 0, 1, 2}, 0x1},
        {"the noise byte writes its slot", 3, 2, {10, 60, 0.3f, 1.0f, 5.0f}, 0x2},
        {"a noise byte for slot 12 writes nothing", 3, 12, {10, 60, 0.3f, 1.0f, 5.0f}, 0x0},
        {"a key ramp for slot 10 writes nothing", 2, 10, {0, 255, 0, 1, 2, 3, 3}, 0x0},
        {"a key ramp shorter than a frame writes nothing", 2, 0, {0, 255, 0, 0.1f, 0.2f, 0.3f, 0.3f}, 0x0},
        {"the key table drives nothing", 5, 0, {}, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ObjWriter::AnimatedMaterial r;
        r.kind = c.kind;
        r.slot = c.slot;
        r.params = c.params;
        MDF_AnimatedMaterial* m = Make(r);
        m->Apply(nullptr);
        EXPECT_EQ(m_device->ul_LayerOverrideFlags, c.flags);
        // The slot test keeps the slot 12 case from indexing past the ten slots.
        if (c.kind == 3 && c.slot < 10) {
            // The low value's byte plus a fraction of the range.
            EXPECT_GE(m_device->auw_LayerAlpha[c.slot], 10u);
            // With a range of 50 and a fraction below 1, the byte never reaches 60.
            EXPECT_LT(m_device->auw_LayerAlpha[c.slot], 60u);
        }
        m->Unapply(nullptr);
    }
}

TEST_F(AnimatedMaterialTest, APausedModifierChangesNothing) {
    ObjWriter::AnimatedMaterial r;
    r.kind = 2;
    r.params = {0, 255, 0, 1, 2, 3, 3};
    MDF_AnimatedMaterial* m = Make(r);
    m->ul_Flags |= MDF_C_Modifier_Paused;
    m->Apply(nullptr);
    EXPECT_EQ(m_device->auw_LayerAlpha[0], 0xFFFFu);
    EXPECT_EQ(m_device->ul_LayerOverrideFlags, 0u);
    // The record fills entries 0 to 6 only; entry 7 staying at zero shows that the paused Apply
    // did not advance it.
    EXPECT_EQ(m->af_Params[7], 0.0f);
}

TEST_F(AnimatedMaterialTest, TheRecordOfEveryKindAndVersionReadsBack) {
    for (uint32_t kind = 0; kind <= 5; ++kind) {
        for (uint32_t version : {0u, 1u, 2u, 3u, 4u}) {
            // The trace packs both loops: 42 means kind 4, version 2.
            SCOPED_TRACE(kind * 10 + version);
            ObjWriter::AnimatedMaterial r;
            r.version = version;
            r.kind = kind;
            r.slot = 3;
            r.flags = 0xB;
            // Entry i holds i + 1, so a value read into the wrong place shows up, and 0 means that
            // the version lacks it.
            for (size_t i = 0; i < 10; ++i) r.params[i] = float(i + 1);
            if (kind == 5) r.keys = {{1.0f, 1, 2, 3, 4}, {2.5f, 5, 6, 7, 8}};
            MDF_AnimatedMaterial* m = Make(r);
            EXPECT_EQ(m->ul_Kind, kind);
            EXPECT_EQ(m->ul_Slot, 3u);
            EXPECT_EQ(m->ul_AnimFlags, 0xBu);
            // Per kind, an index into af_Params and the value expected there: kind 0 reads entry 9
            // as 10 from version 4 on, and as 0 before.
            const float expected[6][2] = {{9, version >= 4 ? 10.0f : 0.0f}, {7, version >= 1 ? 8.0f : 0.0f},
                                          {6, 7.0f}, {4, 5.0f}, {6, version >= 4 ? 7.0f : 0.0f}, {1, 2.0f}};
            EXPECT_FLOAT_EQ(m->af_Params[int(expected[kind][0])], expected[kind][1]);
            if (kind == 5) {
                ASSERT_EQ(m->ul_KeyCount, 2u);
                // The sum of the two key times, 1.0 + 2.5, and not the 6 that the record's params
                // hold at that index.
                EXPECT_FLOAT_EQ(m->af_Params[5], 3.5f);
                EXPECT_FLOAT_EQ(m->pst_Keys[1].af_Values[3], 8.0f);
            }
        }
    }
}

TEST_F(AnimatedMaterialTest, AKeyTableLongerThanItsRecordIsRefused) {
    ObjWriter::AnimatedMaterial r;
    r.kind = 5;
    r.keys = {{1.0f, 1, 2, 3, 4}, {1.0f, 1, 2, 3, 4}};
    std::vector<uint8_t> bytes = ObjWriter::WriteAnimatedMaterial(r);
    // The record still announces two keys, but its last four bytes are gone.
    bytes.resize(bytes.size() - 4);
    auto* m = new MDF_AnimatedMaterial(nullptr, nullptr);
    m_modifiers.push_back(m);
    // A result above the size given signals refusal. Make would fail here, as it expects an exact
    // match, so the modifier is built by hand.
    EXPECT_GT(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
    // No half-read table may remain: pointer and count are both reset, which also keeps the later
    // delete harmless.
    EXPECT_EQ(m->pst_Keys, nullptr);
    EXPECT_EQ(m->ul_KeyCount, 0u);
}

TEST_F(AnimatedMaterialTest, ADuplicateOwnsItsOwnKeyTable) {
    ObjWriter::AnimatedMaterial r;
    r.kind = 5;
    r.keys = {{1.0f, 1, 2, 3, 4}};
    MDF_AnimatedMaterial* original = Make(r);
    // The second constructor argument is the modifier to copy from.
    auto* copy = new MDF_AnimatedMaterial(nullptr, original);
    m_modifiers.push_back(copy);
    ASSERT_NE(copy->pst_Keys, nullptr);
    // TearDown deletes both modifiers, so each needs a table of its own to release.
    EXPECT_NE(copy->pst_Keys, original->pst_Keys);
    EXPECT_FLOAT_EQ(copy->pst_Keys[0].af_Values[2], 3.0f);
}

}  // namespace
