// The audio layer's tables, its audio information file, the event id map and
// the adapter's requests, over a started sound engine.
#include <gtest/gtest.h>

#include "engine/world/object/obj.h"
#include "render/effects/pag.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/audio/audio_info.h"
#include "engine/audio/audio_loading.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_vusk.h"
#include "engine/audio/tests/audio_test_engine.h"
#include "engine/base/cs.h"
#include "engine/world/text/language.h"
#include "engine/world/wor.h"
#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_repository.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/base/tests/snd_package_test_support.h"
#include "sound/dsp/snd_output.h"
#include "sound/playback/snd_asso.h"
#include "tools/audioinfo/audioinfo_writer.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace audiotest {

// Tests the audio layer from its plain tables up to requests and packages on a running engine. The
// first two tests need no engine: one reads the type tables at and past their ends, the other
// parses key files from bytes. AudioAdapter puts a silence and an event that plays it straight
// into the object manager, then works with the event's id. AudioPackages starts from a mounted
// disc instead, so its loads go through files and the loading manager. Both fixtures set global
// engine state by hand, so the order of their steps matters.
TEST(AudioInfoTables, TypesAndMasterTypesOutsideTheirTablesReadAsNone) {
    // Type 31 still has values of its own, while 32 and -1 fall outside and give priority 0,
    // master type -1 and stoppable. Type 0 gives the same three values.
    struct Case {
        int32_t type, priority, master;
        bool stoppable;
    } cases[] = {{0, 0, -1, true},  {2, 1, 6, false}, {4, 3, 0, true},  {13, 2, 1, true},
                 {24, 1, 5, false}, {28, 2, 3, false}, {31, 2, 3, true}, {32, 0, -1, true},
                 {-1, 0, -1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(CAudioInfo::GetAudioType_Priority(c.type), c.priority);
        EXPECT_EQ(CAudioInfo::GetAudioType_MasterType(c.type), c.master);
        EXPECT_EQ(CAudioInfo::IsAudioType_Stopable(c.type), c.stoppable);
        EXPECT_EQ(CAudioInfo::GetAudioType_FadeIn(c.type), 0.0f);
    }
    EXPECT_EQ(CAudioInfo::GetMessageType(31), AUDIO_Cl_GroupNone);
    // The rows above reach master type 6, so 7 is the first index past them and reads as 0.
    EXPECT_EQ(CAudioInfo::GetMasterType_VolumeInterpTime(7), 0.0f);
    CAudioInfo::SetMasterType_PauseFadeOutTime(7, 3.0f);  // refused, and nothing else written
    // Master type 6 sits next to the refused index, where a write clamped to the last entry would
    // show.
    EXPECT_EQ(CAudioInfo::GetMasterType_PauseFadeOutTime(6), 0.2f);
}

TEST(AudioInfoFile, KeysAreReadUpToTheCountOrTheFilesEnd) {
    using AudioInfoWriter::Write;
    // Three keys take 12 bytes after the count. Five bytes fewer leave 7: key 1 whole and three
    // bytes of key 2, so the set ends up with key 1 alone.
    AudioInfoWriter::Bytes cut = Write({1, 2, 3});
    cut.resize(cut.size() - 5);  // key 2 loses a byte, key 3 is gone
    AudioInfoWriter::Bytes longer = Write({1});
    // Four bytes would make one more whole key if the reader went by the file's length and not by
    // the count.
    longer.insert(longer.end(), {9, 9, 9, 9});  // past the count: not a key
    struct Case {
        const char* why;
        AudioInfoWriter::Bytes bytes;
        AudioInfoResult result;
        std::set<uint32_t> keys;
    } cases[] = {
        {"count 0", Write({}), AudioInfoResult::Ok, {}},
        {"a key twice", Write({5, 0x3D000C40u, 5}), AudioInfoResult::Ok, {5, 0x3D000C40u}},
        {"a count above its keys", cut, AudioInfoResult::ShortKeys, {1}},
        {"bytes past the count", longer, AudioInfoResult::Ok, {1}},
        {"no count", {1, 0, 0}, AudioInfoResult::NoCount, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::set<uint32_t> keys;
        // The result and the keys are checked apart, because ShortKeys still leaves the whole keys
        // in the set. The set also folds the repeated 5 into one entry.
        EXPECT_EQ(AUDIO_ReadAudioInfo(c.bytes.data(), c.bytes.size(), &keys), c.result);
        EXPECT_EQ(keys, c.keys);
    }
}

// --- over a started sound engine ---

constexpr uint32_t kEvent = 0x100000C4, kSilence = 0x200000C4;

class AudioAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        OSInit();
        sndtest::StartSoundMemory();
        // A fatal failure inside the helper ends just the helper. The wrapper makes the set-up
        // stop as well, so no object is loaded into an engine that did not start.
        ASSERT_NO_FATAL_FAILURE(audiotest::StartSoundEngineAsTheLayerDoes());
        const SndPackageWriter::Bytes silence = SndPackageWriter::SilenceImage(kSilence, 10.0f);
        SndPackageWriter::Event play;
        play.id = kEvent;
        play.resource = kSilence;
        const SndPackageWriter::Bytes event = SndPackageWriter::EventImage(play);
        auto* manager = Vusk::Private::ObjManager();
        // The event refers to the silence by id, so the silence is loaded first.
        ASSERT_TRUE(manager->LoadObject(kSilence, silence.data(), static_cast<uint32_t>(silence.size())));
        ASSERT_TRUE(manager->LoadObject(kEvent, event.data(), static_cast<uint32_t>(event.size())));
    }
    void TearDown() override {
        // Sounds stop without a fade before the event and the silence they use are unloaded. The
        // id map goes too, since its entries hold event handles that must not reach the next test.
        CVuskInterface::StopAllSounds(0.0f);
        CSoundEventIdMap::Clear();
        auto* manager = Vusk::Private::ObjManager();
        (void)manager->UnloadObject(kEvent);
        (void)manager->UnloadObject(kSilence);
        // This teardown does not go through CloseEngine, so the project and sound flags are reset
        // by hand; left set, they would tell the next test that the engine is still up.
        Vusk::TheRepository()->m_lProjectInitialised.store(0);
        CVuskInterface::ms_bSoundInitialized = false;
        SND_fn_vDesInitSound();
        // The output configuration and the clock mode are global, so both go back to their
        // defaults for the tests that follow.
        SND_g_OutputHostConfig = {};
        OSSetClockMode(OSClockMode::Real);
        CriticalSections::Shutdown();
        VuskExt::Memory::Uninit();
        Vorn::ShutDownEngine();
    }
    // Gives the game object tied to a request. A request with no association gives the address -99
    // and not null, because null is the expected answer for a generator's request and the two must
    // stay distinct.
    static void* SoundObjectOf(int32_t request) {
        Vusk::Private::Asso* asso = Vusk::Private::Asso::GetAssoFromSoundRequest(request);
        return asso != nullptr ? asso->m_pGameObject : reinterpret_cast<void*>(intptr_t{-99});
    }
};

TEST_F(AudioAdapter, AnIdIsResolvedOnceUntilTheMapIsCleared) {
    CSoundEventIdMap::SSoundEventInfo* first = CSoundEventIdMap::GetSoundEventInfo(kEvent);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_hEvent.GetId(), kEvent);
    // The same pointer shows that the entry was found again, not made anew. The map then holds one
    // entry, and the unknown id above 0x100000C4 brings it to two.
    EXPECT_EQ(CSoundEventIdMap::GetSoundEventInfo(kEvent), first);
    EXPECT_NE(CSoundEventIdMap::GetSoundEventInfo(0x100000C5), nullptr) << "not loaded: an entry all the same";
    EXPECT_EQ(CSoundEventIdMap::Size(), 2u);
    EXPECT_EQ(CSoundEventIdMap::GetSoundEventInfo(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(CSoundEventIdMap::Size(), 2u) << "the id -1 stores nothing";
    CSoundEventIdMap::Clear();
    EXPECT_EQ(CSoundEventIdMap::Size(), 0u);
    // An entry for an id that is not loaded still carries that id in its handle.
    EXPECT_EQ(CSoundEventIdMap::GetSoundEventInfo(0x100000C5)->m_hEvent.GetId(), 0x100000C5u);
    EXPECT_EQ(CSoundEventIdMap::Size(), 1u) << "the first id after a clear takes index 0 again";
}

TEST_F(AudioAdapter, JapaneseFallsBackToEnglishOnlyWhenAskedTo) {
    // The fixture does not start the language module, so this test starts it and shuts it down.
    // The checks are EXPECTs, so a failed one still lets the shutdown run.
    Language::Initialize();
    // French gives a known folder to start from; without it, an ignored Japanese request could not
    // be told from one that was carried out.
    Language::g_pTerritories[0]->SetCurrentLanguage(Language::e_French);
    CVuskInterface::ChangeLanguage(false, false);
    EXPECT_STREQ(SND_fn_csGetCurrentLangDirectory(), "FRENCH");
    (void)CSoundEventIdMap::GetSoundEventInfo(kEvent);
    Language::g_pTerritories[0]->SetCurrentLanguage(Language::e_Japanese);
    // The second argument allows the fall-back. With false, the folder stays FRENCH and the map
    // keeps its one entry; with true, the folder becomes ENGLISH and the map is emptied.
    CVuskInterface::ChangeLanguage(false, false);
    EXPECT_STREQ(SND_fn_csGetCurrentLangDirectory(), "FRENCH") << "no fall-back: nothing changes";
    EXPECT_EQ(CSoundEventIdMap::Size(), 1u);
    CVuskInterface::ChangeLanguage(false, true);
    EXPECT_STREQ(SND_fn_csGetCurrentLangDirectory(), "ENGLISH");
    EXPECT_EQ(CSoundEventIdMap::Size(), 0u) << "a language change forgets every id";
    Language::Shutdown();
}

TEST_F(AudioAdapter, ARequestsSoundObjectIsTheGameObjectTheUnlocalisedOneOrNoneForAGenerator) {
    // The checks compare addresses alone, so value-initialised objects are enough.
    const OBJ_tdst_GameObject_ gameObject{};
    const auto* object = &gameObject;
    PAG_tdst_Generator_ generatorObject{};
    void* const generator = &generatorObject;
    EXPECT_EQ(CVuskInterface::SendRequestSoundId(0xFFFFFFFFu, object, nullptr, 0.0f, nullptr), -1);
    const int32_t withObject = CVuskInterface::SendRequestSoundId(kEvent, object, nullptr, 0.0f, nullptr);
    const int32_t without = CVuskInterface::SendRequestSoundId(kEvent, nullptr, nullptr, 0.0f, nullptr);
    // Both a game object and a generator are passed here, and the generator decides: the request's
    // sound object is null, not the game object.
    const int32_t particles = CVuskInterface::SendRequestSoundId(kEvent, object, nullptr, 0.0f, generator);
    EXPECT_EQ(SoundObjectOf(withObject), const_cast<OBJ_tdst_GameObject_*>(object));
    EXPECT_EQ(SoundObjectOf(without), K_Object_Unlocalized);
    EXPECT_EQ(SoundObjectOf(particles), nullptr);
    EXPECT_EQ(CVuskInterface::SendRequestSoundId(0x100000C5, object, nullptr, 0.0f, nullptr), -1)
        << "an event that is not loaded is refused";
    // Stopping one request must leave the others alone, so the request without an object is still
    // playing until StopAllSounds.
    CVuskInterface::StopSoundRequest(withObject, 0.0f);
    EXPECT_FALSE(CVuskInterface::IsSoundRequestPlaying(withObject));
    EXPECT_TRUE(CVuskInterface::IsSoundRequestPlaying(without));
    CVuskInterface::StopAllSounds(0.0f);
    EXPECT_FALSE(CVuskInterface::IsSoundRequestPlaying(without));
}

// A disc with two packages named by their keys and an audio information
// file that lists one of them; the engine started as the program starts it.
class AudioPackages : public sndtest::PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        CriticalSections::Initialize();
        // The two packages hold silences with different ids, so IsLoaded on an id tells which
        // package was read.
        WritePackage("0x3d000c40", sndtest::Silences({0x200000C6}));
        WritePackage("0x3d000c41", sndtest::Silences({0x200000C7}));
        // 0x3D000C41 has a package file but is left out of this list, so its refusal cannot come
        // from a missing file.
        WriteBytes("sound/bin/AudioInfo.bin", AudioInfoWriter::Write({0x3D000C40u, 0x3D000C40u}));
        Remount();
        const _SND_tdstInitStruct init{0, 0, 1};
        ASSERT_EQ(SND_fn_eInitSound(&init), 1);
        // The engine is started directly and not through InitEngine, so the adapter's flag is set
        // by hand, and teardown clears it the same way.
        CVuskInterface::ms_bSoundInitialized = true;
        CLoadingManager::CreateInstance();
        CLoadingManager::ms_pInstance->Initialize();
    }
    void TearDown() override {
        // Packages go while the loading manager and the engine still exist. The call also succeeds
        // when a test has already emptied the list.
        EXPECT_TRUE(CVuskInterface::UnloadAllPackages());
        EXPECT_TRUE(CVuskInterface::ms_PackageList.empty());
        CLoadingManager::DeleteInstance();
        CVuskInterface::ms_bSoundInitialized = false;
        SND_fn_vDesInitSound();
        CriticalSections::Shutdown();
        PackageTest::TearDown();
    }
};

// A world's package asked for twice before its world goes is loaded once:
// the world's one unload by name gives its sounds back.
TEST_F(AudioPackages, APackageAskedForTwiceGoesWithItsWorldsOneUnload) {
    // The loads and the unload go through the world's service table, as a world would make them.
    // The table is disconnected before the checks, so a failed one cannot leave it connected.
    AUDIO_ConnectServices();
    for (int i = 0; i < 2; ++i) WOR_g_Services.CLoadingManager_LoadPackage(0x3D000C40u, 0);
    EXPECT_TRUE(IsLoaded(0x200000C6));
    EXPECT_EQ(CVuskInterface::ms_PackageList.size(), 1u);
    // The unload takes the package's file name, here the lower-case hexadecimal text of the key
    // used for the load.
    WOR_g_Services.CLoadingManager_UnloadPackage("0x3d000c40");
    AUDIO_DisconnectServices();
    EXPECT_TRUE(CVuskInterface::ms_PackageList.empty());
    EXPECT_FALSE(IsLoaded(0x200000C6)) << "no load is left that nothing would give back";
}

TEST_F(AudioPackages, OnlyAListedKeysPackageLoadsAndTheWaitEnds) {
    CLoadingManager& loading = *CLoadingManager::ms_pInstance;
    EXPECT_EQ(loading.KeyCount(), 1u) << "a key listed twice is one key";
    EXPECT_EQ(loading.LoadPackage(0x3D000C41u, 0), nullptr);
    EXPECT_FALSE(IsLoaded(0x200000C7)) << "a key the file does not list loads nothing";
    void* package = loading.LoadPackage(0x3D000C40u, 0);
    ASSERT_NE(package, nullptr);
    // Failure has two forms: the manager gives null for a key that is not listed, and the adapter
    // gives the invalid handle for a missing file. Both are ruled out before the handle is
    // compared below.
    ASSERT_NE(package, SND_C_InvalidPackageHandle);
    EXPECT_TRUE(IsLoaded(0x200000C6)) << "the package was read while the main thread waited";
    EXPECT_EQ(CVuskInterface::LoadPackage(0x3D000C40u, 0), package) << "already loaded: the same handle";
    ASSERT_EQ(CVuskInterface::ms_PackageList.size(), 1u) << "one entry a key";
    EXPECT_EQ(CVuskInterface::LoadPackage(0x3D0000FFu, 0), SND_C_InvalidPackageHandle) << "no such file, twice";
    EXPECT_EQ(CVuskInterface::ms_PackageList.size(), 1u);

    EXPECT_FALSE(CVuskInterface::DynamicUnloadPackage(SND_C_InvalidPackageHandle)) << "a refusal is reported";
    // This puts an entry in the map first; with an empty map, the size check after the failed
    // unload would prove nothing.
    ASSERT_NE(CSoundEventIdMap::GetSoundEventInfo(0x100000C8), nullptr);
    EXPECT_FALSE(CVuskInterface::UnloadPackage(SND_C_InvalidPackageHandle));
    EXPECT_EQ(CSoundEventIdMap::Size(), 0u) << "the map is emptied whatever the unload's outcome";
    EXPECT_EQ(CVuskInterface::ms_PackageList.size(), 1u) << "a failed unload lists nothing less";
}

}  // namespace audiotest
