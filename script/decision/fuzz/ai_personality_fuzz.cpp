// Fuzzes the personality loader: an input is a personality file read whole
// through the load callback's parser; a loaded personality must hold what its
// counts say, and one reference taken and released must leave no manager.
// Seeds are made by the writer into PERSONALITY_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>

#include "cmake/fuzz_seeds.h"
#include "engine/base/log.h"
#include "script/decision/ai_personality.h"
#include "tools/decision/personality_writer.h"

namespace {

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("PERSONALITY_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using namespace PersonalityWriter;
    Personality empty;
    (void)fuzzseeds::Write(folder, "empty", Build(empty));
    Personality full;
    full.values = {1, -2, 3};
    full.moments = {{4, {{1, 2}}}, {5, {}}, {6, {{3, 4}, {5, 6}}}};
    full.extra = {1, 2, 3};
    (void)fuzzseeds::Write(folder, "full", Build(full));
    full.version = 1;
    (void)fuzzseeds::Write(folder, "version1", Build(full));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)LOG_SetSink(nullptr);
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    const uintptr_t address =
        AI_ul_PersonalityLoadFromData(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    if (address == 0) return 0;
    auto* p = reinterpret_cast<AI_Personality*>(address);
    if (p->m_bLoaded != 0) {
        if (p->m_alValues.size() != p->m_uwValueCount || p->m_aMoments.size() != p->m_uwMomentCount ||
            p->m_aucExtra.size() != p->m_ulExtraCount)
            std::abort();
        for (const AI_Personality::AI_st_Moment& m : p->m_aMoments) {
            if (m.al_Pairs.size() != uint64_t{m.ul_PairCount} * 2) std::abort();
        }
    }
    AI_PersonalityPostLoadingCallback(address);
    AI_PersonalityMgr::DestroyPersonality(p);
    if (AI_PersonalityMgr::ms_PersonalityMgr != nullptr) std::abort();
    return 0;
}
