// The project description's reader and the project settings: refused
// versions, modes and localisation, the checked table bounds, the lookups
// and the defaults.
#include <cstring>

#include "sound/base/snd_datadir.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/tests/snd_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"

namespace {

using Vusk::Private::ObjectInfoHandle;
using Vusk::Private::ObjManager;

// Builds project descriptions with the project writer, then feeds them either straight to the
// record reader or, wrapped as an atomic object image, through the object manager to the project
// settings. Load and Initialize in the fixture are that second path: write, load, initialise,
// unload. The settings, object manager, repository and hook table are shared by the whole process,
// so the fixture tears them down after each test and a test that initialises repeatedly destroys
// the settings in between. The sample project gives each table distinct ids, so that a lookup in
// the wrong table finds nothing.
SndProjectWriter::Project SampleProject() {
    SndProjectWriter::Project p;
    SndProjectWriter::Reverb hall;
    hall.id = 0x11;
    hall.values[0] = 0x28000;
    SndProjectWriter::Reverb room;
    room.id = 0x12;
    p.reverbs = {hall, room};
    SndProjectWriter::Occlusion wall;
    wall.id = 0x21;
    wall.attenuation = -12.0f;
    p.occlusions = {wall};
    p.channels = {0x31, 0x32, 0x33};
    SndProjectWriter::SoundTexture gravel;
    gravel.id = 0x41;
    gravel.resourceId = 0x20000005;
    gravel.readRate = 3.0f;
    p.textures = {gravel};
    SndProjectWriter::Multilayer layer;
    layer.id = 0x51;
    layer.defaultValue = 0.25f;
    p.layers = {layer};
    return p;
}

// A failed build is reported with the writer's error, but the bytes are still returned and the
// test goes on: the ASSERT macros cannot be used in a function that returns a value.
SndProjectWriter::Bytes Written(const SndProjectWriter::Project& project) {
    SndProjectWriter::Bytes bytes;
    std::string error;
    EXPECT_TRUE(SndProjectWriter::Build(project, &bytes, &error)) << error;
    return bytes;
}

// Writes the word most significant byte first, the order the description is read in: 0x10000
// becomes 00 01 00 00. The caller must leave four bytes after the offset, as there is no bounds
// check.
void PutWord(SndProjectWriter::Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

class ProjectTest : public sndtest::SoundBaseTest {
protected:
    void TearDown() override {
        // The settings go before the object manager because they hold object handles, such as the
        // one to a sound texture's resource.
        SND_vDestroyProjectSettings();
        ObjManager()->ReleaseInstance();
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        DesInitSndDataImpl();
        // The hook table is a global that a test may change, so the defaults are put back for
        // whatever runs next.
        SND_g_ProjectDataHooks = SND_C_DefaultProjectDataHooks;
        SoundBaseTest::TearDown();
    }
    // Loads the bytes as the project object; null handle when refused.
    ObjectInfoHandle Load(const SndProjectWriter::Bytes& bytes) {
        const SndPackageWriter::Bytes image =
            SndPackageWriter::AtomicImage(SND_C_ProjectObjectId, SndPackageWriter::kClassProject, bytes);
        ObjectInfoHandle handle =
            ObjManager()->LoadObject(SND_C_ProjectObjectId, image.data(), static_cast<uint32_t>(image.size()));
        m_loaded = static_cast<bool>(handle);
        return handle;
    }
    // Returns what the settings made of the project. A refused load is passed on as a null handle,
    // so a refusal by the reader also shows up in the result. The object is unloaded whether or
    // not the settings accepted it, which lets a test call this again with another project.
    int32_t Initialize(const SndProjectWriter::Project& project) {
        const ObjectInfoHandle handle = Load(Written(project));
        const int32_t result = TheProjectSettings()->Initialize(handle);
        if (m_loaded) {
            EXPECT_EQ(ObjManager()->UnloadObject(SND_C_ProjectObjectId), SND_C_ResultOk);
        }
        return result;
    }
    // Set by Load, and keeps Initialize from unloading an object that was refused.
    bool m_loaded = false;
};

TEST_F(ProjectTest, TheReaderChecksEveryTableAgainstTheBlob) {
    const SndProjectWriter::Bytes good = Written(SampleProject());
    struct Case {
        const char* why;
        size_t at;  // a word to overwrite, or the length to cut to
        uint32_t value;
        bool cut;
    };
    // The words patched are the blob offset at 148, the reverb table's offset at 172 and its count
    // at 176. A count of 0x40000000 times a record size that is a multiple of four is a multiple
    // of 2^32, so a size worked out in 32 bits would come to 0 and seem to fit.
    const Case cases[] = {
        {"shorter than the description", 243, 0, true},
        {"blob offset past the end", 148, 0x10000, false},
        {"blob offset inside the description", 148, 100, false},
        {"reverb table past the blob", 172, 0x1000, false},
        {"a count whose records wrap 32 bits", 176, 0x40000000, false},
        {"the last record cut short", good.size() - 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Starting again from the good bytes gives each case a single fault, so a refusal can be
        // put down to that fault.
        SndProjectWriter::Bytes bad = good;
        if (c.cut) {
            bad.resize(c.at);
        } else {
            PutWord(bad, c.at, c.value);
        }
        uint32_t userData = 0;
        EXPECT_EQ(SND_pLoadProjectRecord(bad.data(), static_cast<uint32_t>(bad.size()), &userData), nullptr);
    }
    // A table with no records is null whatever its offset says.
    SndProjectWriter::Bytes empty = Written(SndProjectWriter::Project());
    // The project has no reverbs, so the count stays 0 and the reader must not reject this offset
    // or turn it into a pointer.
    PutWord(empty, 172, 0xFFFFFF00u);
    uint32_t userData = 0;
    void* record = SND_pLoadProjectRecord(empty.data(), static_cast<uint32_t>(empty.size()), &userData);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(userData, SND_C_ObjectClassProject);
    EXPECT_EQ(static_cast<_tdstProjectDesc*>(record)->pReverb, nullptr);
    // A record that was accepted belongs to the caller and has to be freed here; the refused cases
    // above return null and leave nothing to free.
    SND_vFreeProjectRecord(record);
}

TEST_F(ProjectTest, VersionModeAndLanguageDecideWhetherTheProjectIsTaken) {
    struct Case {
        const char* why;
        uint32_t version;
        const char* mode;
        bool localised;
        const char* language;
        int32_t result;
        int32_t loadingMode;
    };
    // The version holds the major number in its upper half and the minor in its lower: 0x00220000
    // is 0x22, or 34, and 0. A refusal leaves the loading mode at -1, as it was before the call.
    const Case cases[] = {
        {"34.0 atomic", 0x00220000, "ATOMIC", false, "", SND_C_ResultOk, 2},
        {"package in lower case", 0x00220000, "package", false, "", SND_C_ResultOk, 3},
        {"34.1 is another engine's", 0x00220001, "ATOMIC", false, "", SND_C_ResultInvalidArgument, -1},
        {"unknown loading mode", 0x00220000, "STREAM", false, "", SND_C_ResultInvalidArgument, -1},
        {"localised without a language", 0x00220000, "ATOMIC", true, "", SND_C_ResultInvalidArgument, -1},
        {"localised with a language", 0x00220000, "ATOMIC", true, "fr", SND_C_ResultOk, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Set before Initialize, because a localised project is accepted or refused by the
        // language in force at that moment.
        SND_fn_vSetCurrentLangDirectory(c.language);
        SndProjectWriter::Project project;
        project.version = c.version;
        project.loadingMode = c.mode;
        project.localised = c.localised;
        EXPECT_EQ(VuskProjectSettings::GetLoadingMode(), -1) << "before";
        EXPECT_EQ(Initialize(project), c.result);
        EXPECT_EQ(VuskProjectSettings::GetLoadingMode(), c.loadingMode);
        // Without this the next case would be refused as already initialised, whatever its project
        // held.
        SND_vDestroyProjectSettings();
        EXPECT_EQ(VuskProjectSettings::GetLoadingMode(), -1) << "after the settings are destroyed";
    }
    EXPECT_EQ(TheProjectSettings()->Initialize(ObjectInfoHandle()), SND_C_ResultInvalidArgument) << "no project";
    // The cases above have unloaded the project object, so this handle names it with no loaded
    // data behind it, unlike the null handle just tried.
    const ObjectInfoHandle unloaded = ObjManager()->GetObjectHandle(SND_C_ProjectObjectId);
    EXPECT_EQ(TheProjectSettings()->Initialize(unloaded), SND_C_ResultInvalidArgument) << "not loaded";
}

TEST_F(ProjectTest, TheTablesAnswerLookupsAndTheSecondInitializeIsRefused) {
    VuskProjectSettings& defaults = *TheProjectSettings();
    EXPECT_EQ(defaults.GetObstructionPreset().fCutoffFullObstruction, 120.0f);
    EXPECT_EQ(defaults.GetObstructionPreset().fCutoffNoObstruction, 20000.0f);
    SndProjectWriter::Project project = SampleProject();
    project.reverbs.push_back(project.reverbs[0]);
    project.reverbs.back().values[0] = 0x30000;  // the same id again: the later record wins
    ASSERT_EQ(Initialize(project), SND_C_ResultOk);
    VuskProjectSettings& s = *TheProjectSettings();
    // The sample project sets neither figure, so both of these are defaults.
    EXPECT_EQ(s.GetMaxStreamCount(), 4);
    EXPECT_EQ(s.GetStreamingPrefetchBufferLength(), 0x8000);
    ASSERT_NE(s.GetReverbPreset(0x11), nullptr);
    EXPECT_EQ(s.GetReverbPreset(0x11)->ulReverbTime, 0x30000u);
    EXPECT_NE(s.GetReverbPreset(0x12), nullptr);
    EXPECT_EQ(s.GetReverbPreset(0x99), nullptr);
    // A miss must give null on the second request as well, so a remembered miss cannot be mistaken
    // for a preset.
    EXPECT_EQ(s.GetReverbPreset(0x99), nullptr) << "asked again, from the cache";
    ASSERT_NE(s.GetOcclusionPreset(0x21), nullptr);
    EXPECT_EQ(s.GetOcclusionPreset(0x21)->fAttenuation, -12.0f);
    const Vusk::_tdstMTTrackVolume zero{};
    ASSERT_NE(s.GetMultitrackChannelVolume(0x33), nullptr);
    EXPECT_EQ(std::memcmp(s.GetMultitrackChannelVolume(0x33), &zero, sizeof zero), 0);
    EXPECT_EQ(s.GetMultitrackChannelVolumeMap().Size(), 3u);
    const SND_tdstSoundTexture* gravel = s.GetSoundTexture(0x41);
    ASSERT_NE(gravel, nullptr);
    EXPECT_EQ(gravel->stRecord.fReadRate, 3.0f);
    EXPECT_EQ(gravel->hResource.GetObjectId(), 0x20000005u) << "the resource's entry is held";
    EXPECT_FALSE(gravel->hResource.IsLoaded()) << "but not loaded";
    ASSERT_NE(s.GetMultilayerParameter(0x51), nullptr);
    EXPECT_EQ(s.GetMultilayerParameter(0x51)->fDefault, 0.25f);
    // The project is valid and loads again; the refusal comes from the settings, hence the plain
    // failure and not the invalid argument of the cases above.
    EXPECT_EQ(Initialize(project), SND_C_ResultFail) << "already initialised";

    // The references defaults and s must not be used after this.
    SND_vDestroyProjectSettings();
    EXPECT_FALSE(ObjManager()->GetObjectHandleNoCreate(0x20000005)) << "the texture's reference went with the settings";
}

TEST_F(ProjectTest, ARefusedConfigurationLeavesTheSettingsEmpty) {
    // The hook has the last word: a project that loads and passes the other checks is still
    // refused when it returns false.
    SND_g_ProjectDataHooks.PostInitEngineConf = [] { return false; };
    EXPECT_EQ(Initialize(SampleProject()), SND_C_ResultFail);
    EXPECT_FALSE(VuskProjectSettings::IsInitialized());
    EXPECT_EQ(TheProjectSettings()->GetReverbPreset(0x11), nullptr);
    // The refusal empties the tables and the initialised state but not this word, so a mode found
    // in the repository does not prove that the settings are ready.
    EXPECT_EQ(Vusk::TheRepository()->m_lProjectLoadingMode.load(), 2) << "the mode word keeps its value";
}

}  // namespace
