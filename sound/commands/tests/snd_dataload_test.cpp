// The project's data-load calls through the synchronous scheduler: a written
// project starts and ends, refused projects leave nothing behind, a language
// change reloads a localised project's data by its loading mode, and the
// event binder turns ids into references.
#include <cstring>

#include "sound/base/snd_datadir.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_project.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/commands/snd_dataload_command.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"

namespace {

using Vusk::Private::ObjectInfoHandle;
using Vusk::Private::ObjManager;

// The reload hooks are captureless lambdas, which can reach these counters only because they have
// static storage. SetUp zeroes both, so a test sees only its own reloads.
int g_atomicReloads = 0;
int g_packageReloads = 0;

// Runs each test with a fresh data state and counting reload hooks. Tests go through LoadProject,
// Init, the end call and UnloadProject in that order, and TearDown ends whatever a test left
// started.
class DataLoadTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        // The tests check state straight after each call without waiting, which works only if the
        // commands run before the call returns.
        Vusk::Private::DualScheduler()->SetExecutionMode(SND_EXECUTION_SYNCHRONOUS);
        InitSndDataImpl();
        g_atomicReloads = g_packageReloads = 0;
        SND_g_ProjectDataHooks.ReloadForLanguageChangeAtomic = [] { ++g_atomicReloads; };
        SND_g_ProjectDataHooks.ReloadForLanguageChangePackage = [] { ++g_packageReloads; };
    }
    void TearDown() override {
        // Runs even when the test has already ended its data load, so ending twice in a row must
        // also give true.
        EXPECT_TRUE(SND_fn_bDesInitDataLoadSnd());
        // The handle is dropped while the object manager it came from still exists;
        // ReleaseInstance on the next line would leave it pointing at nothing.
        m_project = ObjectInfoHandle();
        ObjManager()->ReleaseInstance();
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        CDynamicSingleton<Vusk::Private::VuskDualScheduler>::DestroyInstance();
        DesInitSndDataImpl();
        // Puts the default hooks back so that the counting lambdas do not stay in place for later
        // tests.
        SND_g_ProjectDataHooks = SND_C_DefaultProjectDataHooks;
        SoundBaseTest::TearDown();
    }
    // Loads a written project as the project object, as the game does.
    void LoadProject(const SndProjectWriter::Project& project) {
        // An ASSERT here returns from this helper only, not from the test, so after a failed load
        // the caller runs on and fails at its own checks.
        std::string error;
        ASSERT_TRUE(SndProjectWriter::Build(project, &m_bytes, &error));
        // The built project is wrapped into an object image and replaces its own input. m_bytes is
        // a member, so the image outlives the load call, until the next LoadProject overwrites it;
        // the tests unload the old project before that.
        m_bytes = SndPackageWriter::AtomicImage(SND_C_ProjectObjectId, SndPackageWriter::kClassProject, m_bytes);
        m_project = ObjManager()->LoadObject(SND_C_ProjectObjectId, m_bytes.data(), static_cast<uint32_t>(m_bytes.size()));
        ASSERT_TRUE(m_project);
    }
    void UnloadProject() {
        // The object is unloaded while m_project still refers to it, so a held handle must not
        // keep the unload from succeeding.
        EXPECT_EQ(ObjManager()->UnloadObject(SND_C_ProjectObjectId), SND_C_ResultOk);
        m_project = ObjectInfoHandle();
    }
    // Asks for the project by its fixed id each time instead of using m_project, so it can also be
    // called with no project loaded and then has to return false.
    static bool Init() { return SND_fn_bInitDataLoadSnd(SND_GetAtomicObject(SND_C_ProjectObjectId)); }
    static Vusk::VuskRepository& R() { return *Vusk::TheRepository(); }

    SndProjectWriter::Bytes m_bytes;
    ObjectInfoHandle m_project;
};

TEST_F(DataLoadTest, AWrittenProjectStartsAndEndsThroughTheCommands) {
    EXPECT_EQ(SND_GetProjectLoadingModeInternal(), -1);
    EXPECT_FALSE(Init()) << "the project object is not loaded";
    EXPECT_FALSE(Vusk::Private::SND_fn_bIsProjectInitialisedImpl());

    SndProjectWriter::Project project;
    project.channels = {0x31, 0x32, 0x33};
    LoadProject(project);
    ASSERT_TRUE(Init());
    EXPECT_TRUE(Vusk::Private::SND_fn_bIsProjectInitialisedImpl());
    EXPECT_EQ(SND_GetProjectLoadingModeInternal(), 2);
    EXPECT_EQ(R().m_MTTChannels.Size(), 3u);
    Vusk::_tdstMTTrackVolume volumes;
    // The 0xAB fill makes sure that the zeros compared below were written by the call and were not
    // there before it.
    std::memset(&volumes, 0xAB, sizeof volumes);
    EXPECT_EQ(R().m_MTTChannels.GetMTTChannelVolumeArray(0x32, volumes), 0);
    const Vusk::_tdstMTTrackVolume zero{};
    EXPECT_EQ(std::memcmp(&volumes, &zero, sizeof zero), 0) << "16 zero track volumes";
    EXPECT_FALSE(Init()) << "a second start without an end";

    EXPECT_TRUE(SND_fn_bDesInitDataLoadSnd());
    EXPECT_FALSE(Vusk::Private::SND_fn_bIsProjectInitialisedImpl());
    EXPECT_EQ(SND_GetProjectLoadingModeInternal(), 2) << "the mode word keeps its last value";
    EXPECT_EQ(R().m_MTTChannels.Size(), 3u) << "the channel entries stay";
    ASSERT_TRUE(Init());
    // The first start counted the channel once and the end left its entry, so this start brings it
    // to 2. The refused start in between must have added nothing, or the count would be 3.
    EXPECT_EQ(R().m_MTTChannels.GetCount(0x31), 2) << "a second start counts each channel once more";
}

TEST_F(DataLoadTest, RefusedProjectsCreateNoChannelEntries) {
    struct Case {
        const char* why;
        uint32_t version;
        bool localised;
    };
    // The upper half of the version word is the major number and the lower half the minor: 0x0022
    // is 34, so 0x00220001 reads as 34.1. The second row has minor 0, which leaves the missing
    // language as its only reason for refusal.
    const Case cases[] = {{"version 34.1", 0x00220001, false}, {"localised without a language", 0x00220000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SndProjectWriter::Project project;
        project.version = c.version;
        project.localised = c.localised;
        project.channels = {0x31};
        LoadProject(project);
        EXPECT_FALSE(Init());
        EXPECT_FALSE(Vusk::Private::SND_fn_bIsProjectInitialisedImpl());
        EXPECT_EQ(R().m_MTTChannels.Size(), 0u);
        // Unloading here lets the next row load its project under the same id.
        UnloadProject();
    }
    EXPECT_TRUE(SND_fn_bDesInitDataLoadSnd()) << "ending without a project";
}

TEST_F(DataLoadTest, ALanguageChangeReloadsALocalisedProjectByItsMode) {
    SND_fn_vSetCurrentLanguage("en");
    SndProjectWriter::Project plain;
    LoadProject(plain);
    ASSERT_TRUE(Init());
    // Going from "en" to "fr" is a real change, so the zero below can only come from the project
    // not being localised.
    SND_fn_vSetCurrentLanguage("fr");
    EXPECT_EQ(g_atomicReloads, 0) << "the project is not localised";
    ASSERT_TRUE(SND_fn_bDesInitDataLoadSnd());
    UnloadProject();

    struct Case {
        const char* mode;
        // Points at the counter this mode must raise, so one loop body can check both hooks.
        int* reloads;
        const char* language;
        const char* sameInOtherCase;
    };
    // Each language differs from the one set before it (fr, then de, then es), so the first set in
    // each round is a real change, and the second differs from it only in letter case.
    const Case cases[] = {{"ATOMIC", &g_atomicReloads, "de", "DE"}, {"PACKAGE", &g_packageReloads, "es", "Es"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SndProjectWriter::Project localised;
        localised.localised = true;
        localised.loadingMode = c.mode;
        LoadProject(localised);
        ASSERT_TRUE(Init());
        EXPECT_TRUE(Vusk::Private::SND_fn_bIsProjectLocalisedImpl());
        SND_fn_vSetCurrentLanguage(c.language);
        EXPECT_EQ(*c.reloads, 1);
        SND_fn_vSetCurrentLanguage(c.sameInOtherCase);
        EXPECT_EQ(*c.reloads, 1) << "the same language in other letter case";
        ASSERT_TRUE(SND_fn_bDesInitDataLoadSnd());
        UnloadProject();
    }
    // One reload per mode adds up to 2, which also shows that neither mode called the other's hook
    // and that the project that is not localised reloaded nothing through either.
    EXPECT_EQ(g_atomicReloads + g_packageReloads, 2);

    // Ending the data state here leaves no current language, so the next set has no old value to
    // compare with. No data load is started for this project. TearDown ends the same state a
    // second time.
    DesInitSndDataImpl();
    LoadProject(plain);
    SND_fn_vSetCurrentLanguage("it");
    EXPECT_STREQ(SND_fn_csGetCurrentLangDirectory(), "it") << "set when none was";
}

TEST_F(DataLoadTest, TheEventBinderTurnsIdsIntoReferencesByKind) {
    struct Case {
        uint32_t kind;
        // Given in bytes and divided by 4 to find the word: 28 is word 7. Rows with 0 skip the
        // reference check, which covers kind 3 and the two refused kinds.
        uint32_t referenceByte;  // a word that must become a reference, or 0
        bool bound;
    };
    const Case cases[] = {{1, 28, true}, {2, 8, true}, {3, 0, true}, {4, 12, true}, {9, 24, true},
                          {0, 0, false}, {13, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SND_tdstBlockEvent event{};
        // Every word starts as the same id, so whichever word a kind binds leads to the same
        // object entry.
        for (uint32_t& w : event.aulWords) w = 0x20000100u;
        event.aulWords[1] = c.kind;
        // Starts the flag at a value that is neither 0 nor 1, so the binder has to write it on
        // refusal as well as on success.
        event.aulWords[13] = 7;
        EXPECT_EQ(SND_fn_bInitBinEvent(&event, nullptr, 0), c.bound);
        EXPECT_EQ(event.aulWords[13], c.bound ? 1u : 0u) << "the bound flag";
        if (c.referenceByte != 0) {
            const ObjectInfoHandle entry = ObjManager()->GetObjectHandleNoCreate(0x20000100u);
            EXPECT_EQ(event.aulWords[c.referenceByte / 4], entry.GetInternalIndex());
        }
        if (c.kind == 3) {
            EXPECT_EQ(event.aulWords[2], 0x20000100u) << "kind 3 changes no word";
        }
    }

    // Kind 12: an array of event ids in the variable data.
    uint32_t variable[3] = {0, 0x10000001u, 0x10000002u};
    SND_tdstBlockEvent list{};
    list.aulWords[1] = 12;
    // Offset 4 plus two ids of 4 bytes ends at 12, exactly the size of the variable data. The
    // array may touch the end but not pass it.
    list.aulWords[2] = 4;  // the array's offset
    list.aulWords[3] = 2;  // its count
    ASSERT_TRUE(SND_fn_bInitBinEvent(&list, variable, sizeof variable));
    EXPECT_EQ(variable[1], ObjManager()->GetObjectHandleNoCreate(0x10000001u).GetInternalIndex());
    // Without this check the comparison above would also hold if both sides were 0.
    EXPECT_NE(variable[1], 0u);
    list.aulWords[2] = 8;  // two ids from offset 8 leave the 12 bytes
    EXPECT_FALSE(SND_fn_bInitBinEvent(&list, variable, sizeof variable));
    // The offset is still 8, but with a count of 0 it no longer matters: the bind succeeds and the
    // offset is replaced by the marker for no array.
    list.aulWords[3] = 0;
    EXPECT_TRUE(SND_fn_bInitBinEvent(&list, variable, sizeof variable));
    EXPECT_EQ(list.aulWords[2], SND_C_EventNoArray) << "no count: no array";
}

}  // namespace
