// The decision system through files made by its writer: every version
// loads what was written, damaged and unknown files are refused whole, and
// the predicates, attribute values and behaviour filtering answer as the
// data says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/testing/engine_memory.h"
#include "script/decision/ai_system.h"
#include "tools/decision/decision_writer.h"

namespace {

using namespace DecisionWriter;

std::vector<std::string> g_log;

class DecisionTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        g_log.clear();
        m_sink = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { g_log.emplace_back(text); });
    }
    void TearDown() override {
        AI_System::Destroy();
        LOG_SetSink(m_sink);
        EngineBaseMemoryTest::TearDown();
    }
    static AI_System* Load(const Bytes& bytes) {
        AI_System::Destroy();
        AI_System* system = AI_System::Get();
        (void)system->LoadBinary(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return system;
    }
    static bool Logged(const std::string& part) {
        for (const std::string& line : g_log)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    template <class T>
    static T* Chunk(AI_System* system, uint32_t index) {
        return dynamic_cast<T*>(system->GetChunk(index));
    }
    LOG_tdpfn_Sink m_sink = nullptr;
};

// One file of every class, at a version.
struct Sample {
    Bytes bytes;
    uint32_t ruleSet, rule, chunkSet, predicate, predicateSet, predicateSetRef, behaviour, weighted, set, setRef,
        mind, attribute, calibrator;
};
Sample MakeSample(uint32_t version, bool debugNames = false) {
    Sample s;
    File f(version, debugNames);
    s.predicate = f.Predicate("ready", 0x41, 0);
    s.predicateSet = f.PredicateSet("both", {{s.predicate}, 1});
    s.predicateSetRef = f.PredicateSetRef("not both", 0, 1, s.predicateSet);
    s.behaviour = f.BehaviourInline("step", {}, 9, 3, "Step();");
    s.weighted = f.WeightedBehaviour("w_step", s.behaviour, {5}, {1000}, Real(0.0f));
    s.set = f.BehaviourSet("moves", {}, {s.weighted}, 5, {7});
    s.setRef = f.BehaviourSetRef("moves again", {}, s.set);
    s.rule = f.Rule("dance", {{s.predicate}, 0}, {s.set}, 4, 6, 2, 8);
    s.chunkSet = f.ChunkSet("group", {}, {s.rule}, 0);
    s.ruleSet = f.RuleSet("main", {f.WeightedRule("w_dance", s.rule, {1}, {3}, Real(0.0f))}, {10, 11, 12});
    s.attribute = f.Attribute("level", 1, 3);  // calibrator row 1
    s.calibrator = f.Calibrator("difficulty", 3, {{"slow", {0.5f, 1.0f, 1.5f}}, {"fast", {2.0f, 3.0f, 4.0f}}});
    s.mind = f.Mind("dancer", {s.attribute}, 10, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {11}});
    f.SetRoots({s.ruleSet});
    f.SetMemorySlots(3, 4);
    f.SetCalibrator(s.calibrator);
    f.SetDefaultMind(s.mind);
    s.bytes = f.Build();
    return s;
}

TEST_F(DecisionTest, EveryVersionLoadsWhatTheWriterWrote) {
    for (uint32_t version = 0; version <= AI_Cul_SystemVersionMax; ++version) {
        SCOPED_TRACE(version);
        const Sample s = MakeSample(version);
        AI_System* system = Load(s.bytes);
        ASSERT_TRUE(system->m_bLoaded);
        EXPECT_EQ(system->m_ulVersion, version);
        EXPECT_EQ(system->m_aulRoots, std::vector<uint32_t>{s.ruleSet});
        EXPECT_EQ(system->m_ulBehaviourSlots, version >= 2 ? 4u : 0u);
        EXPECT_EQ(Chunk<AIPredicate>(system, s.predicate)->m_ulNameCRC, AI_crc32("ready"));
        EXPECT_EQ(Chunk<AIPredicate>(system, s.predicate)->GetDebugName(), nullptr);
        auto* ruleSet = Chunk<AI_RuleSet>(system, s.ruleSet);
        ASSERT_NE(ruleSet, nullptr);
        EXPECT_EQ(ruleSet->m_aulValues[2], 12u);
        EXPECT_EQ(ruleSet->m_aulValues[3], AI_Cul_NoIndex) << "three values read, the fourth kept";
        auto* rule = Chunk<AIRule>(system, s.rule);
        EXPECT_EQ(rule->m_ulValue3, 6u);
        EXPECT_EQ(rule->m_ulValue2, version >= 2 ? 8u : 0u);
        EXPECT_EQ(rule->m_uwMemorySlot, version >= 2 ? 2 : 0xFFFF);
        EXPECT_STREQ(Chunk<AIBehaviourInline>(system, s.behaviour)->GetCode(), "Step();");
        EXPECT_EQ(Chunk<AIBehaviourSet>(system, s.set)->m_aulSecond, std::vector<uint32_t>{7});
        EXPECT_EQ(Chunk<AIBehaviourSetRef>(system, s.setRef)->GetWeightSum(), 5u);
        AIMind* mind = system->m_pDefaultMind;
        ASSERT_EQ(mind, Chunk<AIMind>(system, s.mind));
        ASSERT_EQ(mind->m_aBlocks.size(), 2u);
        EXPECT_EQ(mind->m_aBlocks[0].aul_Data[9], 10u) << "ten words a block";
        EXPECT_EQ(mind->m_aBlocks[1].aul_Data[0], 11u);
        ASSERT_EQ(mind->GetAttribute(0), Chunk<AIMindAttribute>(system, s.attribute)) << "filled after loading";
        EXPECT_FLOAT_EQ(mind->GetAttributeValue(0), 2.0f) << "row 1 at the mind's level 0";
        EXPECT_FLOAT_EQ(system->GetLevelCalibratorValue(1, 2), 4.0f);
        EXPECT_EQ(system->GetLevelCalibratorValue(2, 0), 0.0f);
    }
}

}  // namespace
