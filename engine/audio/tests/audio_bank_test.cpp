// Sound banks and inaudible-sector lists: their files through the load
// callbacks and from bytes, bounds, references, and the current world's
// list found from the first main actor's contacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_zone_hooks.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/timemanager.h"
#include "engine/physics/col_pass.h"
#include "engine/testing/bigfile_session.h"
#include "engine/modifiers/mdf_audio.h"
#include "engine/modifiers/mdf_soundbank.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "foundation/testing/temp_folder.h"
#include "tools/audiodata/audiodata_writer.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/object/audio_writer.h"

namespace {

namespace W = AudioDataWriter;

uint32_t Length(const W::Bytes& b) { return static_cast<uint32_t>(b.size()); }
const char* Data(const W::Bytes& b) { return reinterpret_cast<const char*>(b.data()); }

// Bigfile data is little-endian: the program turns the readers' swapper on
// at start.
class LittleEndian : public ::testing::Test {
protected:
    void SetUp() override { LOA_SetIsSwapperActive(1); }
};
using AudioBankTest = LittleEndian;
using InaudibleSectorsTest = LittleEndian;

const W::Bytes kThreeSlots = W::BankImage("hits", {W::Event(0x10000002, 13, "hit"), W::Empty(), W::Event(0x10000003, 4)});

TEST_F(AudioBankTest, SlotsAreReadByVersionAndIndex) {
    CAudioBank bank(CAudioBank::kDefaultSlots);
    ASSERT_EQ(bank.Load(Data(kThreeSlots), Length(kThreeSlots)), kThreeSlots.size());
    EXPECT_STREQ(bank.Name(), "hits");
    ASSERT_EQ(bank.SlotCount(), 3u);
    const SSoundEvent* first = bank.pst_GetSoundEventFromIndex(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ul_SoundId, 0x10000002u);
    EXPECT_EQ(first->i_AudioType, 13);
    EXPECT_EQ(first->l_Word0, -1);
    EXPECT_EQ(first->l_Word3, 1);
    EXPECT_EQ(bank.pst_GetSoundEventFromIndex(1), nullptr) << "an empty slot";
    ASSERT_NE(bank.pst_GetSoundEventFromIndex(2), nullptr);
    EXPECT_EQ(bank.pst_GetSoundEventFromIndex(2)->i_AudioType, 4);
    EXPECT_EQ(bank.pst_GetSoundEventFromIndex(3), nullptr) << "past the slots";

    // Version 2 is not read: the bank keeps its ten empty slots.
    const W::Bytes later = W::BankImage("later", {W::Event(1, 1)}, 2);
    CAudioBank other(CAudioBank::kDefaultSlots);
    EXPECT_EQ(other.Load(Data(later), Length(later)), 4u);
    EXPECT_EQ(other.SlotCount(), 10u);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(other.pst_GetSoundEventFromIndex(i), nullptr) << i;
}

// A file cut anywhere reads no byte past its end; the slots read whole keep
// their events. A slot count the bytes cannot hold is cut to what they can.
TEST_F(AudioBankTest, AFileCutShortKeepsTheSlotsReadWhole) {
    for (uint32_t length = 0; length <= kThreeSlots.size(); ++length) {
        SCOPED_TRACE(length);
        std::unique_ptr<char[]> copy(new char[length + 1]);
        std::copy(kThreeSlots.begin(), kThreeSlots.begin() + length, copy.get());
        CAudioBank bank(CAudioBank::kDefaultSlots);
        EXPECT_LE(bank.Load(copy.get(), length), length);
        EXPECT_EQ(bank.Damage() == nullptr, length == kThreeSlots.size()) << "a cut bank says so";
        for (uint32_t i = 0; i < bank.SlotCount(); ++i) {
            if (const SSoundEvent* e = bank.pst_GetSoundEventFromIndex(i)) {
                EXPECT_EQ(e->ul_SoundId, i == 0 ? 0x10000002u : 0x10000003u);
            }
        }
    }
    W::Bytes huge = W::BankImage("huge", {W::Event(7, 1)});
    huge[4 + 255] = huge[4 + 256] = huge[4 + 257] = huge[4 + 258] = 0xFF;
    CAudioBank bank(CAudioBank::kDefaultSlots);
    (void)bank.Load(Data(huge), Length(huge));
    EXPECT_LE(bank.SlotCount(), (huge.size() - 263) / 4);
    ASSERT_NE(bank.Damage(), nullptr);
    EXPECT_STREQ(bank.Damage(), "1 of its 4294967295 slots are in the file");
    ASSERT_NE(bank.pst_GetSoundEventFromIndex(0), nullptr);
    EXPECT_EQ(bank.pst_GetSoundEventFromIndex(0)->ul_SoundId, 7u);
}

// The sector list from bytes: 4-byte entries in the binary form, 8 bytes
// (the second word skipped) otherwise; ids kept in any order the file has.
TEST_F(InaudibleSectorsTest, EntriesByFormAndAnyOrder) {
    struct Case {
        const char* why;
        W::Bytes bytes;
        bool binary;
        uint32_t count;
    } cases[] = {
        {"8-byte entries, 20 bytes", W::SectorsImage({0x2A000001, 0x2B000001, 0x2C000001}, false), false, 2},
        {"4-byte entries, unsorted", W::SectorsImage({0xFFFFFFFF, 0x2B000001, 0x2A000001}, true), true, 3},
        {"no whole entry", W::SectorsImage({0x2A000001}, true), false, 0},
        {"empty", {}, true, 0},
    };
    cases[0].bytes.resize(20);
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        CInaudibleSectors* list = CInaudibleSectors::FromBytes(Data(c.bytes), Length(c.bytes), c.binary);
        if (c.count == 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->ul_Count, c.count);
        for (uint32_t i = 1; i < list->ul_Count; ++i) EXPECT_LT(list->pul_Ids[i - 1], list->pul_Ids[i]);
        CInaudibleSectors::Destroy(&list);
        EXPECT_EQ(list, nullptr);
    }
}

// The bigfile road: the callbacks read their files; an empty file gives
// nothing.
class AudioFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.Ok());
        BigWriter::ArchiveWriter archive;
        archive.AddFile(kBank, kThreeSlots);
        archive.AddFile(kSectors, W::SectorsImage({0x2B000001, 0x2A000001}, false));
        archive.AddFile(kEmpty, {});
        archive.AddFile(kCut, W::Bytes(kThreeSlots.begin(), kThreeSlots.end() - 10));
        BigWriter::Bytes bytes;
        std::string error;
        ASSERT_TRUE(archive.Build(&bytes, &error)) << error;
        ASSERT_TRUE(m_folder.Write("audio.bf", bytes));
        ASSERT_TRUE(m_session.Start(m_folder.Path("").c_str()));
        ASSERT_NE(m_session.Manager().OpenArchive("audio.bf", 1), nullptr);
    }
    void TearDown() override { m_session.Stop(); }
    static constexpr uint32_t kBank = 0x61000001, kSectors = 0x61000002, kEmpty = 0x61000003, kCut = 0x61000004;
    testkit::TempFolder m_folder{"audio_files_test"};
    BigfileSession m_session;
};

TEST_F(AudioFilesTest, CallbacksReadTheirFilesAndEmptyFilesGiveNothing) {
    auto* bank = reinterpret_cast<CAudioBank*>(SND_ul_CallbackLoadAudioBank(kBank));
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->SlotCount(), 3u);
    EXPECT_EQ(bank->RefCount(), 0);
    bank->AddRef();
    bank->AddRef();
    bank->RemoveRef();
    EXPECT_EQ(bank->RefCount(), 1);
    bank->RemoveRef();  // destroyed
    // A bank that never got a reference goes with its first release.
    reinterpret_cast<CAudioBank*>(SND_ul_CallbackLoadAudioBank(kBank))->RemoveRef();

    auto* list = reinterpret_cast<CInaudibleSectors*>(CInaudibleSectors::Callback(kSectors));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->ul_Count, 2u);
    EXPECT_EQ(list->pul_Ids[0], 0x2A000001u);
    CInaudibleSectors::Destroy(&list);

    EXPECT_EQ(SND_ul_CallbackLoadAudioBank(kEmpty), 0u);
    EXPECT_EQ(CInaudibleSectors::Callback(kEmpty), 0u);
    EXPECT_EQ(SND_ul_CallbackLoadAudioBank(0x61000099), 0u) << "no such file";
}

std::string g_logged;

TEST_F(AudioFilesTest, ADamagedBankIsNamedInALineAndKeepsItsWholeSlots) {
    const LOG_tdpfn_Sink previous =
        LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { g_logged += text; });
    g_logged.clear();
    auto* whole = reinterpret_cast<CAudioBank*>(SND_ul_CallbackLoadAudioBank(kBank));
    EXPECT_EQ(g_logged, "");
    auto* cut = reinterpret_cast<CAudioBank*>(SND_ul_CallbackLoadAudioBank(kCut));
    LOG_SetSink(previous);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(cut, nullptr);
    EXPECT_NE(g_logged.find("sound bank 61000004 is damaged: 2 of its 3 slots are in the file"), std::string::npos)
        << g_logged;
    ASSERT_NE(cut->pst_GetSoundEventFromIndex(0), nullptr);
    EXPECT_EQ(cut->pst_GetSoundEventFromIndex(2), nullptr);
    whole->RemoveRef();
    cut->RemoveRef();
}

// The sound-bank modifiers reach the bank through the table this layer
// fills: both objects' modifiers resolve to the one bank of the key, each
// attach counts a holder, and the bank goes with its last holder.
TEST_F(AudioFilesTest, SoundBankModifiersShareTheBankAndReleaseItWithTheLastHolder) {
    AUDIO_ZoneHooks_Install(false);
    MDF_AudioKinds_Register(false);
    WOR_tdst_World_ world{};
    OBJ_tdst_GameObject_* owners[2] = {};
    MDF_SoundBank* banks[2] = {};
    for (int i = 0; i < 2; ++i) {
        owners[i] = OBJ_GameObject_Create(OBJ_C_IdentityFlag_ExtendedObject);
        ASSERT_NE(owners[i], nullptr);
        banks[i] = static_cast<MDF_SoundBank*>(MDF_pst_Modifier_Create(owners[i], MDF_C_Modifier_SoundBank, nullptr));
        ASSERT_NE(banks[i], nullptr);
        std::vector<uint8_t> record = ObjWriter::WriteSoundBank(true, kBank);
        ASSERT_EQ(banks[i]->Load(reinterpret_cast<char*>(record.data()), Length(record)), 8u);
        MDF_Modifier_AddToGameObject(owners[i], banks[i]);
    }
    LOA_Resolve();
    ASSERT_NE(banks[0]->pst_AudioBank, nullptr);
    EXPECT_EQ(banks[1]->pst_AudioBank, banks[0]->pst_AudioBank);
    CAudioBank* bank = banks[0]->pst_AudioBank;
    EXPECT_EQ(bank->SlotCount(), 3u);
    for (OBJ_tdst_GameObject_* o : owners) WOR_World_AttachGameObject(&world, o, 0);
    EXPECT_EQ(bank->RefCount(), 2);
    OBJ_GameObject_Remove(owners[0], 0);
    EXPECT_EQ(bank->RefCount(), 1);
    EXPECT_NE(m_session.Manager().SearchAddressWithKey(kBank), BAS_Cul_NotFound);
    OBJ_GameObject_Remove(owners[1], 0);
    EXPECT_EQ(m_session.Manager().SearchAddressWithKey(kBank), BAS_Cul_NotFound) << "the bank is gone";
    MDF_AudioKinds_Register(true);
    AUDIO_ZoneHooks_Install(true);
}

// The current list is the one of the world the first main actor touches
// (a contact report, either side); without a contact or a main actor it
// stays what it was. A world's destruction forgets it.
TEST_F(InaudibleSectorsTest, TheCurrentListFollowsTheMainActorsContacts) {
    BigfileSession session;  // the engine's memory, for the clock's timers
    ASSERT_TRUE(session.Start(nullptr));
    auto clock = std::make_unique<CTimeManager>();
    WOR_tdst_World_ here{};
    WOR_tdst_World_ there{};
    W::Bytes ids = W::SectorsImage({0x2A000001, 0xFFFFFFFF}, true);
    there.pst_InaudibleSectors = CInaudibleSectors::FromBytes(Data(ids), Length(ids), true);
    ASSERT_NE(there.pst_InaudibleSectors, nullptr);
    std::vector<COL_tdst_Report_> reports(3);
    here.pst_Reports = reports.data();
    auto actor = std::make_unique<OBJ_tdst_GameObject_>();
    auto wall = std::make_unique<OBJ_tdst_GameObject_>();
    auto floor = std::make_unique<OBJ_tdst_GameObject_>();
    actor->pst_World = &here;
    wall->pst_World = &there;
    floor->pst_World = &here;
    static OBJ_tdst_GameObject_* s_actor = nullptr;
    s_actor = actor.get();
    const auto savedServices = WOR_g_Services;
    WOR_tdst_World_* savedWorld = WOR_gpst_CurrentWorld;
    WOR_gpst_CurrentWorld = &here;
    CInaudibleSectors::ResetCurrent();
    const auto nextInstant = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };

    // No main actor: nothing is looked for.
    reports[0] = {};
    reports[0].pst_A = wall.get();
    reports[0].pst_B = actor.get();
    reports[0].ul_Flag = 0x40;
    here.ul_NbReports = 1;
    nextInstant();
    EXPECT_EQ(CInaudibleSectors::GetCurrent(), nullptr);
    EXPECT_TRUE(CInaudibleSectors::IsAudibleInWorld(0x2A000001));

    WOR_g_Services.AI_pst_GetMainActor = [] { return s_actor; };
    nextInstant();
    EXPECT_EQ(CInaudibleSectors::GetCurrent(), there.pst_InaudibleSectors) << "the actor as the second object";
    EXPECT_FALSE(CInaudibleSectors::IsAudibleInWorld(0x2A000001));
    EXPECT_FALSE(CInaudibleSectors::IsAudibleInWorld(0xFFFFFFFF)) << "a world key above 2^31 beside a small one";
    EXPECT_TRUE(CInaudibleSectors::IsAudibleInWorld(0x2B000001));

    // Reports without the contact flag, or without the actor, leave it.
    reports[0].ul_Flag = 0x01;
    reports[1] = {};
    reports[1].pst_A = floor.get();
    reports[1].pst_B = wall.get();
    reports[1].ul_Flag = 0x40;
    here.ul_NbReports = 2;
    nextInstant();
    EXPECT_EQ(CInaudibleSectors::GetCurrent(), there.pst_InaudibleSectors);

    // The actor as the first object, touching a world without a list.
    reports[2] = {};
    reports[2].pst_A = actor.get();
    reports[2].pst_B = floor.get();
    reports[2].ul_Flag = 0x40;
    here.ul_NbReports = 3;
    nextInstant();
    EXPECT_EQ(CInaudibleSectors::GetCurrent(), nullptr);
    EXPECT_TRUE(CInaudibleSectors::IsAudibleInWorld(0x2A000001));

    // Back in contact with the other world; then its list is destroyed.
    reports[2].pst_B = wall.get();
    nextInstant();
    ASSERT_EQ(CInaudibleSectors::GetCurrent(), there.pst_InaudibleSectors);
    CInaudibleSectors::Destroy(&there.pst_InaudibleSectors);
    WOR_g_Services.AI_pst_GetMainActor = nullptr;
    EXPECT_EQ(CInaudibleSectors::GetCurrent(), nullptr);

    WOR_gpst_CurrentWorld = savedWorld;
    WOR_g_Services = savedServices;
    clock.reset();
}

}  // namespace
