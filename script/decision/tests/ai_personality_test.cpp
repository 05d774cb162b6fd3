// Personalities through files made by their writer: what is loaded and
// kept, files refused, the manager's names and its references, and the
// object loader's three slots with their release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/testing/engine_memory.h"
#include "script/decision/ai_personality.h"
#include "script/decision/ai_system.h"
#include "tools/decision/personality_writer.h"

namespace {

using namespace PersonalityWriter;

// Gives each test a silent log and no leftover manager. Tests reach the loader through Load, which
// takes the same path as the object loader.
class PersonalityTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        m_sink = LOG_SetSink([](uint32_t, eMSGSeverity, const char*) {});
    }
    void TearDown() override {
        // Deleting null is harmless, which matters to the test whose last release has already
        // taken the manager. Clearing the pointer keeps the next test from finding a deleted one.
        delete AI_PersonalityMgr::ms_PersonalityMgr;
        AI_PersonalityMgr::ms_PersonalityMgr = nullptr;
        LOG_SetSink(m_sink);
        EngineBaseMemoryTest::TearDown();
    }
    // The loader answers with an address. 0 becomes a null pointer, while a refused file can still
    // give an object whose m_bLoaded is 0, so tests check both.
    static AI_Personality* Load(const Bytes& bytes) {
        return reinterpret_cast<AI_Personality*>(
            AI_ul_PersonalityLoadFromData(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
    }
    // The sink found at SetUp, put back at TearDown.
    LOG_tdpfn_Sink m_sink = nullptr;
};

TEST_F(PersonalityTest, AFileLoadsWhatTheWriterWrote) {
    Personality written;
    written.second = 7;
    written.value = 42;
    // The file carries the name's CRC, not its text. The lookup by "calm" further down works
    // because it leads to the same CRC.
    written.nameCrc = AI_crc32("calm");
    written.values = {5, -6};
    written.moments = {{9, {{1, 2}, {3, 4}}}, {11, {}}};
    written.extra = {0xAA, 0xBB, 0xCC};
    AI_Personality* p = Load(Build(written));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->m_bLoaded);
    EXPECT_EQ(p->m_uwSecond, 7);
    EXPECT_EQ(p->m_lValue, 42);
    EXPECT_EQ(p->m_alValues, (std::vector<int32_t>{5, -6}));
    ASSERT_EQ(p->m_aMoments.size(), 2u);
    // Pairs are stored flat: two pairs become four numbers, so the length is twice ul_PairCount.
    EXPECT_EQ(p->m_aMoments[0].al_Pairs, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(p->m_aMoments[1].ul_PairCount, 0u);
    EXPECT_EQ(p->m_aMoments[1].al_Pairs.capacity(), 0u) << "a moment of no pairs allocates none";
    EXPECT_EQ(p->m_aucExtra, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(AI_PersonalityMgr::Get()->GetPersonality("calm"), p) << "the file's name replaces the 0";

    AI_Personality* empty = Load(Build(Personality{}));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->m_bLoaded) << "no values, moments or extra bytes";
    EXPECT_EQ(empty->m_lValue, -1);
}

TEST_F(PersonalityTest, RefusedFilesKeepNothing) {
    Personality written;
    written.values = {1, 2, 3};
    written.moments = {{1, {{1, 2}}}};
    written.extra = {1, 2};
    // The cuts below are prefixes of this one valid file, so length is the only thing wrong with
    // them.
    const Bytes whole = Build(written);
    struct Case {
        Bytes bytes;
        const char* why;
    } cases[] = {
        {Bytes(whole.begin(), whole.begin() + 20), "the values run past the end"},
        {Bytes(whole.begin(), whole.begin() + 36), "the moment's pairs run past the end"},
        {Bytes(whole.begin(), whole.end() - 1), "the extra bytes run past the end"},
        {Bytes(whole.begin(), whole.begin() + 10), "the header is cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        AI_Personality* p = Load(c.bytes);
        ASSERT_NE(p, nullptr) << "a personality exists, unloaded";
        EXPECT_FALSE(p->m_bLoaded);
        // The 36-byte cut gets past the three values before it fails in the moment. An empty list
        // here shows that values already read are dropped again.
        EXPECT_TRUE(p->m_alValues.empty());
        EXPECT_TRUE(p->m_aMoments.empty());
    }
    // This file is complete; only its version differs from the one that loads.
    written.version = 1;
    AI_Personality* other = Load(Build(written));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->m_bLoaded) << "another version stays unloaded";
    EXPECT_EQ(other->m_ulNameCRC, 0u);
    EXPECT_EQ(Load(Bytes{}), nullptr) << "an empty file gives no personality";
}

TEST_F(PersonalityTest, NamesFindTheEarliestAndCreateOnlyWhatIsMissing) {
    AI_PersonalityMgr* mgr = AI_PersonalityMgr::Get();
    AI_Personality* first = mgr->CreatePersonality("bold");
    AI_Personality* second = mgr->CreatePersonality(nullptr);
    // The duplicate has to be forced by hand, since creating "bold" again returns the first entry
    // instead of adding one.
    second->m_ulNameCRC = first->m_ulNameCRC;
    EXPECT_EQ(mgr->CreatePersonality("bold"), first);
    EXPECT_EQ(mgr->GetPersonality("bold"), first) << "two entries of one name: the earlier";
    EXPECT_EQ(mgr->GetPersonality(nullptr), nullptr);
    EXPECT_EQ(mgr->GetPersonality("shy"), nullptr);
    // Still the two entries made at the top: neither the repeated create nor the failed lookups
    // added one.
    EXPECT_EQ(mgr->m_apList.size(), 2u);
}

TEST_F(PersonalityTest, SharedPersonalitiesGoWithTheirLastUserAndTheManagerWithTheLast) {
    // Build runs twice, once for the bytes and once for their count, and gives the same file both
    // times. The temporaries live until the whole expression ends, so the pointer stays valid
    // during the call.
    const uintptr_t shared = AI_ul_PersonalityLoadFromData(
        reinterpret_cast<const char*>(Build(Personality{}).data()), static_cast<uint32_t>(Build(Personality{}).size()));
    AI_PersonalityPostLoadingCallback(shared);  // two objects refer to it
    AI_PersonalityPostLoadingCallback(shared);
    auto* p = reinterpret_cast<AI_Personality*>(shared);
    // Loading counts no user by itself: two callbacks give exactly 2.
    EXPECT_EQ(p->m_ulRefCount, 2u);
    // Lives on the stack and is in no manager's list, so a release that freed it without looking
    // it up would fail here.
    AI_Personality stranger(0);
    AI_PersonalityMgr::DestroyPersonality(&stranger);
    AI_PersonalityMgr::DestroyPersonality(nullptr);
    EXPECT_EQ(p->m_ulRefCount, 2u) << "null or a personality not listed changes nothing";
    AI_PersonalityMgr::DestroyPersonality(p);
    // An assert, because p is read on the next line and must still exist.
    ASSERT_NE(AI_PersonalityMgr::ms_PersonalityMgr, nullptr);
    EXPECT_EQ(p->m_ulRefCount, 1u) << "one user left: still loaded";
    // Takes the count from 1 to 0. p is gone after this, so only the manager's pointer is checked.
    AI_PersonalityMgr::DestroyPersonality(p);
    EXPECT_EQ(AI_PersonalityMgr::ms_PersonalityMgr, nullptr) << "the last one took the manager";
}

}  // namespace
