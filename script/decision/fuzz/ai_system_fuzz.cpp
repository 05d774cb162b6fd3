// Fuzzes the decision-system loader: an input is a file read whole. A
// loaded file is then asked every query on every chunk, with the default
// mind and with copies of its attributes, so that an index naming no chunk
// or a chain of references is caught. Seeds are made by the writer into
// DECISION_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmake/fuzz_seeds.h"
#include "engine/base/log.h"
#include "script/decision/ai_system.h"
#include "tools/decision/decision_writer.h"

namespace {

// Builds one seed file that links its objects to one another. Each writer call returns the index
// of the object it adds, so an object is made before the ones that name it. The chunk set also
// lists 999, an index no object here has, so the refusal to follow a missing chunk is part of the
// seed.
DecisionWriter::Bytes Sample(uint32_t version) {
    using namespace DecisionWriter;
    // Debug names are switched on for version 1 alone, so the seeds cover files with and without
    // them.
    File f(version, version == 1);
    const uint32_t calibrator = f.Calibrator("difficulty", 2, {{"speed", {0.5f, 2.0f}}});
    const uint32_t base = f.Attribute("base", 10, 0);
    const uint32_t level = f.Attribute("speed", 0, 3);
    const uint32_t sum = f.AttributeRef("sum", Real(2.0f).value, 2, 1, 0);
    // The 2 is sum's place in the mind's list below, and sum itself refers to place 0, base.
    // Reading chain therefore follows two references.
    const uint32_t chain = f.AttributeRef("chain", 0, 3, 0, 2, 1);
    const uint32_t mind = f.Mind("dancer", {base, level, sum, chain}, 3, {{1, 2, 3}, {4}});
    // 0x41 is 65, or 1 * 64 + 1: block 1, bit 1. The last argument inverts the answer. The mind
    // above has two blocks, so the block exists.
    const uint32_t ready = f.Predicate("ready", 0x41, 1);
    const uint32_t both = f.PredicateSet("both", {{ready}, 1});
    const uint32_t notBoth = f.PredicateSetRef("not both", 0, 1, both);
    const uint32_t step = f.BehaviourInline("step", {{ready, notBoth}, 0}, 0, 0, "Step();");
    const uint32_t wStep = f.WeightedBehaviour("w", step, {2, 0, 2}, {3}, Real(1.0f));
    const uint32_t set = f.BehaviourSet("moves", {}, {wStep, wStep}, 4, {1});
    const uint32_t ref = f.BehaviourSetRef("again", {}, set);
    const uint32_t rule = f.Rule("dance", {{both}, 1}, {set, ref});
    (void)f.ChunkSet("group", {}, {rule, 999});
    const uint32_t rules = f.RuleSet("main", {f.WeightedRule("wr", rule, {1}, {5}, Real(0.0f))}, {1, 2});
    f.SetRoots({rules});
    f.SetMemorySlots(1, 2);
    f.SetCalibrator(calibrator);
    f.SetDefaultMind(mind);
    return f.Build();
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("DECISION_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (uint32_t version = 0; version <= AI_Cul_SystemVersionMax; ++version)
        (void)fuzzseeds::Write(folder, "sample_v" + std::to_string(version), Sample(version));
}

// Expects a loaded system. The mind is prepared first, because the queries below read its
// attributes and truth bits.
void Ask(AI_System* system) {
    // A file may name no default mind. The queries then run with null, which they have to accept.
    AIMind* mind = system->m_pDefaultMind;
    if (mind != nullptr) {
        // Copies resolve their references through the mind.
        for (AIMindAttribute*& attribute : mind->m_apAttributes) {
            // The loop variable is a reference to the list's slot, so the copy takes the loaded
            // attribute's place in the mind.
            if (attribute != nullptr) attribute = attribute->AllocCopy(mind);
        }
        // A mix of set and clear bits lets predicates answer both ways: bit 1 is set, bit 0 is
        // clear.
        for (AIMind::Block& block : mind->m_aBlocks) block.aul_Truth[0] = 0x5555AAAAu;
    }
    AIWeightedBehaviour* out[4];
    // Volatile, so the compiler cannot drop the queries whose results are otherwise unused.
    volatile float sink = 0.0f;
    for (uint32_t i = 0; i < system->m_apChunks.size(); ++i) {
        AIChunk* chunk = system->GetChunk(i);
        chunk->Reset();
        (void)chunk->GetDebugName();
        // Separate tests instead of an else chain: a chunk that is several of these classes gets
        // the questions of each.
        if (auto* p = dynamic_cast<AIChunkPredicated*>(chunk)) sink = sink + static_cast<float>(p->IsOK(mind));
        if (auto* p = dynamic_cast<AIPredicate*>(chunk)) sink = sink + static_cast<float>(p->IsTrue(mind));
        if (auto* b = dynamic_cast<AIBehaviourSet*>(chunk)) {
            sink = sink + static_cast<float>(b->Filter(mind, out, 4, 0) + b->Size() + b->GetWeightSum());
        }
        if (auto* b = dynamic_cast<AIBehaviour*>(chunk)) (void)b->GetCode();
        if (auto* a = dynamic_cast<AIMindAttribute*>(chunk)) {
            sink = sink + a->GetValueReal(1, 0) + static_cast<float>(a->GetValueInteger(0, 0));
            (void)a->GetValueString();
        }
    }
    if (mind != nullptr) {
        // Asks eight places whatever the list's length. The sample's mind has four attributes, so
        // 4 to 7 lie past its end.
        for (uint16_t a = 0; a < 8; ++a) sink = sink + mind->GetAttributeValue(a);
        // Block 0, block 1 and block 1023, the last being far past the blocks of an ordinary mind.
        for (uint16_t id : {0, 0x41, 0xFFFF}) sink = sink + static_cast<float>(mind->GetPredicateValue(id));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)LOG_SetSink(nullptr);
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AI_System* system = AI_System::Get();
    // The size is checked before the cast: 0x100000005 would otherwise be cut to 5.
    if (size <= 0xFFFFFFFFu && system->LoadBinary(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)))
        Ask(system);
    // Runs for refused files too. A system that stayed loaded would refuse the next input.
    AI_System::Destroy();
    return 0;
}
