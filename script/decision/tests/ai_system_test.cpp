// The decision system through files made by its writer: every version
// loads what was written, damaged and unknown files are refused whole, and
// the predicates, attribute values and behaviour filtering answer as the
// data says.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/testing/engine_memory.h"
#include "script/decision/ai_system.h"
#include "tools/decision/decision_writer.h"

namespace {

using namespace DecisionWriter;

// Lines logged since the last clear. It stands outside the fixture because the sink is a lambda
// without captures and cannot reach a member.
std::vector<std::string> g_log;

// Each test starts without a loaded system and with an empty log. Tests build a file with the
// writer, pass it to Load and look at chunks by the indices the writer returned.
class DecisionTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        g_log.clear();
        m_sink = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { g_log.emplace_back(text); });
    }
    void TearDown() override {
        // The system goes first, while the test's sink and the base class's memory are still in
        // place.
        AI_System::Destroy();
        LOG_SetSink(m_sink);
        EngineBaseMemoryTest::TearDown();
    }
    // Replaces the current system, as a loaded one refuses a second file. Pointers from an earlier
    // Load are dead afterwards. The loader's result is dropped here; callers read m_bLoaded, since
    // refused files come through here as well.
    static AI_System* Load(const Bytes& bytes) {
        AI_System::Destroy();
        AI_System* system = AI_System::Get();
        (void)system->LoadBinary(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return system;
    }
    // Looks for a part of a line among the lines kept so far, so a test clears g_log first when
    // the message must come from one particular step.
    static bool Logged(const std::string& part) {
        for (const std::string& line : g_log)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    template <class T>
    static T* Chunk(AI_System* system, uint32_t index) {
        // Gives null both for an index without a chunk and for a chunk of another class.
        return dynamic_cast<T*>(system->GetChunk(index));
    }
    LOG_tdpfn_Sink m_sink = nullptr;
};

// One file of every class, at a version.
struct Sample {
    Bytes bytes;
    // Indices and not pointers, so they hold for any system loaded from these bytes.
    uint32_t ruleSet, rule, chunkSet, predicate, predicateSet, predicateSetRef, behaviour, weighted, set, setRef,
        mind, attribute, calibrator;
};
// Objects are added in the order their users need them. Versions differ in what they can carry, so
// the same calls can read back differently; the version test spells out where.
Sample MakeSample(uint32_t version, bool debugNames = false) {
    Sample s;
    File f(version, debugNames);
    s.predicate = f.Predicate("ready", 0x41, 0);
    s.predicateSet = f.PredicateSet("both", {{s.predicate}, 1});
    // The 1 inverts the set it refers to.
    s.predicateSetRef = f.PredicateSetRef("not both", 0, 1, s.predicateSet);
    s.behaviour = f.BehaviourInline("step", {}, 9, 3, "Step();");
    // Weight 5 and a repeat limit of 1000. The set below gives the same 5 as its weight sum.
    s.weighted = f.WeightedBehaviour("w_step", s.behaviour, {5}, {1000}, Real(0.0f));
    s.set = f.BehaviourSet("moves", {}, {s.weighted}, 5, {7});
    s.setRef = f.BehaviourSetRef("moves again", {}, s.set);
    // Of the last four numbers, 6 is read back as m_ulValue3, 2 as the memory slot and 8 as
    // m_ulValue2.
    s.rule = f.Rule("dance", {{s.predicate}, 0}, {s.set}, 4, 6, 2, 8);
    s.chunkSet = f.ChunkSet("group", {}, {s.rule}, 0);
    // Three values where the rule set has room for four, so the test can see what the unfilled one
    // keeps.
    s.ruleSet = f.RuleSet("main", {f.WeightedRule("w_dance", s.rule, {1}, {3}, Real(0.0f))}, {10, 11, 12});
    s.attribute = f.Attribute("level", 1, 3);  // calibrator row 1
    s.calibrator = f.Calibrator("difficulty", 3, {{"slow", {0.5f, 1.0f, 1.5f}}, {"fast", {2.0f, 3.0f, 4.0f}}});
    // Ten words to a block. The second block gives just one.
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
        // The checks below follow pointers into the system, so the test stops here if the load
        // failed.
        ASSERT_TRUE(system->m_bLoaded);
        EXPECT_EQ(system->m_ulVersion, version);
        EXPECT_EQ(system->m_aulRoots, std::vector<uint32_t>{s.ruleSet});
        // The slot counts come with version 2. Earlier files leave 0.
        EXPECT_EQ(system->m_ulBehaviourSlots, version >= 2 ? 4u : 0u);
        // The loaded chunk is known by the CRC of the name given to the writer; the text itself is
        // not kept.
        EXPECT_EQ(Chunk<AIPredicate>(system, s.predicate)->m_ulNameCRC, AI_crc32("ready"));
        EXPECT_EQ(Chunk<AIPredicate>(system, s.predicate)->GetDebugName(), nullptr);
        auto* ruleSet = Chunk<AI_RuleSet>(system, s.ruleSet);
        ASSERT_NE(ruleSet, nullptr);
        EXPECT_EQ(ruleSet->m_aulValues[2], 12u);
        EXPECT_EQ(ruleSet->m_aulValues[3], AI_Cul_NoIndex) << "three values read, the fourth kept";
        auto* rule = Chunk<AIRule>(system, s.rule);
        EXPECT_EQ(rule->m_ulValue3, 6u);
        EXPECT_EQ(rule->m_ulValue2, version >= 2 ? 8u : 0u);
        // A file before version 2 has no slot for the rule, and 0xFFFF stands for none.
        EXPECT_EQ(rule->m_uwMemorySlot, version >= 2 ? 2 : 0xFFFF);
        EXPECT_STREQ(Chunk<AIBehaviourInline>(system, s.behaviour)->GetCode(), "Step();");
        EXPECT_EQ(Chunk<AIBehaviourSet>(system, s.set)->m_aulSecond, std::vector<uint32_t>{7});
        // The reference has no sum of its own: 5 is that of the set it names.
        EXPECT_EQ(Chunk<AIBehaviourSetRef>(system, s.setRef)->GetWeightSum(), 5u);
        AIMind* mind = system->m_pDefaultMind;
        // The default mind is the chunk itself, not a copy, so changing one changes the other.
        ASSERT_EQ(mind, Chunk<AIMind>(system, s.mind));
        ASSERT_EQ(mind->m_aBlocks.size(), 2u);
        EXPECT_EQ(mind->m_aBlocks[0].aul_Data[9], 10u) << "ten words a block";
        EXPECT_EQ(mind->m_aBlocks[1].aul_Data[0], 11u);
        ASSERT_EQ(mind->GetAttribute(0), Chunk<AIMindAttribute>(system, s.attribute)) << "filled after loading";
        EXPECT_FLOAT_EQ(mind->GetAttributeValue(0), 2.0f) << "row 1 at the mind's level 0";
        EXPECT_FLOAT_EQ(system->GetLevelCalibratorValue(1, 2), 4.0f);
        // The calibrator has two rows, 0 and 1. Asking for row 2 gives 0 instead of reading past
        // them.
        EXPECT_EQ(system->GetLevelCalibratorValue(2, 0), 0.0f);
    }
}

TEST_F(DecisionTest, RefusedFilesLeaveNothingLoaded) {
    const Bytes good = MakeSample(4).bytes;
    // Every cut of a good file is refused, whatever it stops in.
    for (size_t size = 1; size < good.size(); ++size) {
        AI_System* system = Load(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)));
        ASSERT_FALSE(system->m_bLoaded) << size;
        // A late cut fails after many objects have been read, so this also shows that they are not
        // left behind.
        ASSERT_EQ(system->GetChunk(0), nullptr) << size;
    }
    File tooNew(5);
    File unknown(4);
    (void)unknown.Raw(16, "what", {});
    // One value more than a rule set can hold.
    File manyValues(4);
    (void)manyValues.RuleSet("five", {}, {1, 2, 3, 4, 5});
    // One word more than a block can hold.
    File wideBlocks(4);
    (void)wideBlocks.Mind("wide", {}, 65, {{}});
    File hugeCount(4);
    Bytes counted = hugeCount.Build();  // no objects: make the count claim many
    // Guards the offset: if the header's layout changes so that another value stands here, the
    // test stops instead of altering the wrong field.
    ASSERT_EQ(counted[24], 0);          // after the version, flag and two empty pools
    // Raises the count's two lowest bytes, so the file claims 65535 objects and holds none. The
    // loader has to refuse the count before it relies on it.
    counted[24] = 0xFF;
    counted[25] = 0xFF;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    // The messages are matched letter by letter against the log, so their spelling follows the
    // loader's own text.
    const Case cases[] = {
        {"version 5", tooNew.Build(), "version more recent then the engine!"},
        {"class 16", unknown.Build(), "object 16 undefined"},
        {"five rule-set values", manyValues.Build(), "more than 4"},
        {"65 words a block", wideBlocks.Build(), "more than 64"},
        {"a count the file cannot hold", counted, "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message from an earlier case could satisfy the check below.
        g_log.clear();
        AI_System* system = Load(c.bytes);
        EXPECT_FALSE(system->m_bLoaded);
        EXPECT_EQ(system->GetChunk(0), nullptr);
        EXPECT_TRUE(Logged(c.message));
    }
    // The refusals above leave nothing that would keep a good file from loading.
    AI_System* system = Load(good);
    ASSERT_TRUE(system->m_bLoaded);
    g_log.clear();
    // Calls the loader directly, because Load would destroy the system first and the refusal could
    // not be seen.
    EXPECT_FALSE(system->LoadBinary(reinterpret_cast<const char*>(good.data()), uint32_t(good.size())));
    EXPECT_TRUE(Logged("Already loaded!"));
    // Back to an empty system, so the two argument checks are reached and not hidden by the one
    // for a loaded system.
    AI_System::Destroy();
    EXPECT_FALSE(AI_System::Get()->LoadBinary(nullptr, 4));
    EXPECT_FALSE(AI_System::Get()->LoadBinary(reinterpret_cast<const char*>(good.data()), 0));
    EXPECT_TRUE(Logged("in_Buffer Null!"));
    EXPECT_TRUE(Logged("in_Size of 0 bytes!"));
}

TEST_F(DecisionTest, DebugNamesAreDroppedAndVersionZeroNamesComeFromTheMainPool) {
    AI_System* system = Load(MakeSample(1, true).bytes);
    ASSERT_TRUE(system->m_bLoaded);
    EXPECT_TRUE(Logged("DebugString disabled"));
    EXPECT_FALSE(AI_System::mb_UseDebugString);
    EXPECT_EQ(system->GetChunk(0)->GetDebugName(), nullptr);
    File zero(0);
    // Five rows of zero columns: a row count without any value behind it.
    const uint32_t calibrator = zero.Calibrator("none", 0, {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}, {"e", {}}});
    const uint32_t named = zero.Predicate("named", 1);
    zero.SetCalibrator(calibrator);
    // The first system is destroyed by this call, so the pointer has to be taken anew.
    system = Load(zero.Build());
    ASSERT_TRUE(system->m_bLoaded);
    EXPECT_EQ(system->GetChunk(named)->m_ulNameCRC, AI_crc32("named"));
    EXPECT_EQ(system->m_pCalibrator->m_aRows.size(), 0u) << "no columns: no rows stored";
    EXPECT_EQ(system->GetLevelCalibratorValue(0, 0), 0.0f);
}

TEST_F(DecisionTest, PredicatesReadTheMindsTruthBits) {
    File f(4);
    // 0x41 is 65, or 1 * 64 + 1: the upper bits choose block 1, the lower six choose bit 1.
    const uint32_t bit65 = f.Predicate("bit 65", 0x0041);
    const uint32_t notBit65 = f.Predicate("not bit 65", 0x0041, 1);
    // 5 << 6 is block 5, bit 0, while the mind below has blocks 0 and 1.
    const uint32_t far = f.Predicate("block 5", 5 << 6);
    // Mode 0 wants all members true, mode 1 any of them. Over an empty list the first is true and
    // the second false, and a mode that is neither answers false.
    const uint32_t all = f.PredicateSet("all", {{bit65, far}, 0});
    const uint32_t any = f.PredicateSet("any", {{bit65, far}, 1});
    const uint32_t emptyAll = f.PredicateSet("empty all", {{}, 0});
    const uint32_t emptyAny = f.PredicateSet("empty any", {{}, 1});
    const uint32_t mode2 = f.PredicateSet("mode 2", {{}, 2});
    const uint32_t notAll = f.PredicateSetRef("not all", 0, 1, all);
    // Refers to an index without a chunk and does not invert, so false is the answer expected.
    const uint32_t nowhere = f.PredicateSetRef("nowhere", 0, 0, 999);
    const uint32_t mind = f.Mind("m", {}, 1, {{0}, {0}});
    f.SetDefaultMind(mind);
    AI_System* system = Load(f.Build());
    ASSERT_TRUE(system->m_bLoaded);
    AIMind* m = system->m_pDefaultMind;
    // Asks a chunk in the way its class allows: IsTrue for an AIPredicate, IsOK for another
    // predicated chunk. An index of any other class would be a null pointer here.
    auto is = [&](uint32_t index) {
        if (auto* p = Chunk<AIPredicate>(system, index)) return p->IsTrue(m);
        return Chunk<AIChunkPredicated>(system, index)->IsOK(m);
    };
    EXPECT_FALSE(is(bit65)) << "fresh minds read false";
    EXPECT_TRUE(is(notBit65));
    // Sets bit 65 and nothing else. The checks before this line rely on untouched minds, those
    // after it on this bit.
    m->m_aBlocks[1].aul_Truth[0] = 1u << 1;  // block 1, bit 1
    EXPECT_TRUE(is(bit65));
    EXPECT_FALSE(is(far)) << "a block past the mind's reads false";
    EXPECT_FALSE(is(all));
    EXPECT_TRUE(is(any));
    EXPECT_TRUE(is(notAll));
    EXPECT_TRUE(is(emptyAll));
    EXPECT_FALSE(is(emptyAny));
    EXPECT_FALSE(is(mode2));
    EXPECT_FALSE(is(nowhere));
    // The inversion is not applied when there is no mind: a missing one is not taken for an unset
    // bit, which would turn into true.
    EXPECT_FALSE(Chunk<AIPredicate>(system, notBit65)->IsTrue(nullptr)) << "no mind";
}

TEST_F(DecisionTest, ComputedAttributesCombineTheirOperands) {
    struct Case {
        uint32_t op;
        float left, right;
        uint32_t rightType;
        float result;
    };
    // The left operand is the attribute referred to, the right one the reference's own value.
    // Operation 0 multiplies, 1 adds, 2 divides left by right and 3 right by left, so 2 and 6 give
    // 3. A divisor as small as 0.000001 leaves the left value, 6, and operation 7 also returns the
    // left.
    const Case cases[] = {
        {0, 2, 3, 2, 6},   {1, 2, 3, 2, 5},         {2, 6, 3, 2, 2},  {2, 6, 0.000001f, 2, 6},
        {3, 2, 6, 2, 3},   {4, 2, 3, 2, 0},         {5, 2, 3, 2, 1},  {7, 2, 3, 2, 2},
        {1, 2, 3, 0, 2},  // an integer-typed operand counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        File f(4);
        const uint32_t left = f.Attribute("left", Real(c.left).value, 2);
        // A real operand is stored as its bits, an integer one as the plain number 3.
        const uint32_t ref = f.AttributeRef("ref", c.rightType == 2 ? Real(c.right).value : 3, c.rightType, c.op, 0);
        const uint32_t loop = f.AttributeRef("loop", Real(1).value, 2, 1, 2);  // refers to itself
        // The order matters: left, ref and loop take places 0, 1 and 2, the numbers used by the
        // references above.
        f.SetDefaultMind(f.Mind("m", {left, ref, loop}, 0, {}));
        AI_System* system = Load(f.Build());
        ASSERT_TRUE(system->m_bLoaded);
        AIMind* mind = system->m_pDefaultMind;
        auto* loaded = Chunk<AIMindAttributeRef>(system, ref);
        EXPECT_EQ(loaded->GetComputedValue(0), 0.0f) << "loaded attributes have no mind";
        // A copy knows its mind and can find the attribute it refers to. Writing it through the
        // reference puts it in the loaded one's place.
        for (AIMindAttribute*& a : mind->m_apAttributes) a = a->AllocCopy(mind);
        EXPECT_FLOAT_EQ(mind->GetAttributeValue(1), c.result);
        EXPECT_EQ(mind->GetAttribute(1)->m_ulChunkId, AI_Cul_NoIndex) << "a copy";
        // Loop adds 1 to its own value, so without a bound on the recursion this call would not
        // return.
        EXPECT_TRUE(std::isfinite(mind->GetAttributeValue(2))) << "a loop ends";
    }
}

TEST_F(DecisionTest, FilteringKeepsEligibleWeightedBehaviours) {
    File f(4);
    const uint32_t a = f.BehaviourInline("a", {}, 0, 0, "");
    const uint32_t b = f.BehaviourInline("b", {}, 0, 1, "");
    const uint32_t c = f.BehaviourInline("c", {}, 0, 2, "");
    // Weight 1 and a repeat limit of 2, the limit reached in the second half of the test.
    const uint32_t wa = f.WeightedBehaviour("wa", a, {1}, {2}, Real(0));
    const uint32_t wb = f.WeightedBehaviour("wb", b, {2}, {1000}, Real(0));
    const uint32_t wc = f.WeightedBehaviour("wc", c, {3}, {1000}, Real(0));
    const uint32_t wZero = f.WeightedBehaviour("w0", c, {0}, {1000}, Real(0));
    const uint32_t wMissing = f.WeightedBehaviour("wm", 999, {1}, {1000}, Real(0));
    // Two entries can never be chosen: wZero has no weight and wMissing names no behaviour. The
    // sum 6 is 1 + 2 + 3, from wa, wb and wc.
    const uint32_t set = f.BehaviourSet("set", {}, {wa, wZero, wb, wMissing, wc}, 6);
    const uint32_t nowhere = f.BehaviourSetRef("nowhere", {}, 999);
    f.SetMemorySlots(0, 3);
    f.SetDefaultMind(f.Mind("m", {}, 0, {}));
    AI_System* system = Load(f.Build());
    ASSERT_TRUE(system->m_bLoaded);
    AIMind* mind = system->m_pDefaultMind;
    auto* s = Chunk<AIBehaviourSet>(system, set);
    AIWeightedBehaviour* out[3] = {};
    g_log.clear();
    // There is room for two. wa and wb are kept, wZero and wMissing are skipped with a message,
    // and wc finds the array full.
    EXPECT_EQ(s->Filter(mind, out, 2, 0), 2);
    EXPECT_EQ(out[0], system->GetChunk(wa));
    EXPECT_EQ(out[1], system->GetChunk(wb));
    EXPECT_TRUE(Logged("behaviour missing"));
    EXPECT_TRUE(Logged("weight = 0"));
    int overflows = 0;
    for (const std::string& line : g_log) overflows += line.find("AI_MAX_FILTERED_ELEMENTS") != std::string::npos;
    // Only wc was turned away for lack of room; the skipped entries do not count as overflow.
    EXPECT_EQ(overflows, 1);
    // a was played twice in a row: its repeat limit of 2 is reached.
    mind->m_Memory.m_ast[AI_e_PlayedBehaviours].p_LastPlayed = system->GetChunk(a);
    // The memory names the behaviour a, not its entry wa. 2 reaches wa's limit, while wb and wc
    // allow 1000.
    mind->m_Memory.m_ast[AI_e_PlayedBehaviours].ul_TimesPlayed = 2;
    EXPECT_EQ(s->Filter(mind, out, 3, 0), 2);
    EXPECT_EQ(out[0], system->GetChunk(wb));
    EXPECT_EQ(out[1], system->GetChunk(wc));
    auto* ref = Chunk<AIBehaviourSetRef>(system, nowhere);
    EXPECT_EQ(ref->Size(), 0u);
    EXPECT_EQ(ref->GetWeightSum(), 0u);
    // The last argument is the number already in the array. A reference to nothing hands it back
    // unchanged.
    EXPECT_EQ(ref->Filter(mind, out, 3, 1), 1);
    EXPECT_FALSE(ref->IsOK(mind));
}

TEST_F(DecisionTest, LoopsInTheDataEndWithNeutralAnswers) {
    File f(4);
    // Chunk 0 lists itself eight times; 1 and 2 name each other; 3 refers
    // to itself.
    const uint32_t many = f.ChunkSet("many", {}, {0, 0, 0, 0, 0, 0, 0, 0});
    // A set that wants chunk 2 true, while chunk 2 below refers back to this set as chunk 1.
    const uint32_t set = f.PredicateSet("set", {{2}, 0});
    const uint32_t ref = f.PredicateSetRef("ref", 0, 0, 1);
    const uint32_t self = f.BehaviourSetRef("self", {}, 3);
    AI_System* system = Load(f.Build());
    ASSERT_TRUE(system->m_bLoaded);
    // Each level would branch eight times, so a limit on depth alone is not enough: ten levels
    // would already mean over a billion calls.
    system->GetChunk(many)->Reset();
    EXPECT_FALSE(Chunk<AIChunkPredicated>(system, set)->IsOK(nullptr));
    EXPECT_FALSE(Chunk<AIPredicate>(system, ref)->IsTrue(nullptr));
    auto* loop = Chunk<AIBehaviourSetRef>(system, self);
    EXPECT_EQ(loop->Size(), 0u);
    // No array and no room: the count of 3 has to come back without anything being written.
    EXPECT_EQ(loop->Filter(nullptr, nullptr, 0, 3), 3);
}

}  // namespace

namespace {

// The world's side: the load callback's answers and the references worlds
// hold.
TEST_F(DecisionTest, TheLoadCallbackYieldsTheSystemAndWorldsHoldItAlive) {
    // Starts without any system, so the loaded check after the refused file is not answered by an
    // earlier one.
    AI_System::Destroy();
    EXPECT_EQ(AI_ul_SystemLoadFromData(nullptr, 0), 0u);
    EXPECT_TRUE(Logged("file size is 0"));
    EXPECT_FALSE(AI_b_SystemLoaded());

    const Sample s = MakeSample(AI_Cul_SystemVersionMax);
    const uintptr_t address =
        AI_ul_SystemLoadFromData(reinterpret_cast<const char*>(s.bytes.data()), static_cast<uint32_t>(s.bytes.size()));
    // The callback gives the address of the one shared system, not of a new object for each file.
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(AI_System::msp_AI_System));
    EXPECT_TRUE(AI_b_SystemLoaded());

    // Loading holds no reference of its own, so two references and two releases are enough to
    // destroy the system.
    AI_System_AddRef();  // two worlds hold users
    AI_System_AddRef();
    AI_System_Release();
    EXPECT_TRUE(AI_b_SystemLoaded()) << "one world still holds it";
    AI_System_Release();
    EXPECT_EQ(AI_System::msp_AI_System, nullptr) << "the last world's release destroys it";
    AI_System_Release();  // nothing left: nothing happens
    EXPECT_FALSE(AI_b_SystemLoaded());
}

}  // namespace
