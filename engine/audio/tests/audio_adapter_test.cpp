// The engine sound adapter's start: the data directories, the project read
// from its file under the language the console asks for, and the effect.
#include <gtest/gtest.h>

#include <string>

#include "engine/audio/audio_vusk.h"
#include "engine/base/cs.h"
#include "engine/world/text/language.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_control.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_objects.h"
#include "sound/base/tests/snd_package_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"

namespace audiotest {
namespace {

// Checks how the loading mode and a language index pick the binaries folder, then drives the
// adapter over a mounted disc that holds one project object. The fixture writes that object,
// mounts the disc again, starts the engine and then the language module, and takes these down in
// reverse order. The atomic-loading switch is static and outlives a test, so a test that turns it
// on turns it off before it ends.
TEST(AudioAdapterDirectories, TheBinariesFolderFollowsTheAtomicLoading) {
    struct Case {
        bool atomic;
        int32_t index;
        const char* directory;
    };
    const Case cases[] = {
        {true, 0, "sound/bin/Wii/Atomic/"},
        {true, 1, "sound/bin/Wii/Atomic/english/"},
        {false, 0, "sound/bin/Wii/Packages/"},
        {false, 1, "sound/bin/Wii/Packages/english/"},
        {false, 7, "sound/bin/Wii/Packages/korean/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        CVuskInterface::SetAtomicLoading(c.atomic);
        char directory[64];
        // The longest path expected here, the english one under Packages, has 31 characters, so 64
        // bytes hold it with its terminator.
        CVuskInterface::GetPartialDirectory(c.index, directory, sizeof directory);
        EXPECT_STREQ(directory, c.directory);
    }
    CVuskInterface::SetAtomicLoading(false);
}

// A disc with the project object where the adapter looks for it.
class AudioAdapterProject : public sndtest::PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        CriticalSections::Initialize();
        SndProjectWriter::Project project;
        project.loadingMode = "PACKAGE";
        SndProjectWriter::Bytes description;
        std::string error;
        ASSERT_TRUE(SndProjectWriter::Build(project, &description, &error)) << error;
        // With atomic loading off the adapter looks under Packages. Nothing is written under
        // Atomic, which the missing-file test relies on.
        WriteBytes("sound/bin/Wii/Packages/7fffffff.bao",
                   SndPackageWriter::AtomicImage(SND_C_ProjectObjectId, SndPackageWriter::kClassProject, description));
        // The file was added after the base set-up, so the disc is mounted again before the engine
        // starts.
        Remount();
        ASSERT_TRUE(CVuskInterface::InitEngine());
        Language::Initialize();
    }
    void TearDown() override {
        Language::Shutdown();
        CVuskInterface::CloseEngine();
        EXPECT_FALSE(CVuskInterface::ms_bSoundInitialized);
        EXPECT_FALSE(CVuskInterface::ms_bProjectIsLoaded);
        CriticalSections::Shutdown();
        PackageTest::TearDown();
    }
};

TEST_F(AudioAdapterProject, TheProjectLoadsFromItsFileAndAJapaneseConsoleFallsBackToEnglish) {
    // The language is set before the load, because the load takes the sound language from it.
    Language::g_pTerritories[0]->SetCurrentLanguage(Language::e_Japanese);
    ASSERT_TRUE(CVuskInterface::LoadProject(true));
    EXPECT_TRUE(CVuskInterface::ms_bProjectIsLoaded);
    EXPECT_STREQ(SND_fn_csGetCurrentLangDirectory(), "ENGLISH");
    EXPECT_STREQ(SND_fn_csGetMasterDirectory(), "sound/bin/Wii/Packages/");
    EXPECT_EQ(SND_fn_ulGetPartialDirectoryCount(), 7u) << "the first of the eight is the master directory itself";
    EXPECT_TRUE(CVuskInterface::UnloadProject());
    EXPECT_FALSE(CVuskInterface::UnloadProject()) << "no project any more";
}

TEST_F(AudioAdapterProject, AMissingProjectFileFailsTheLoad) {
    // The switch must change before the load, which picks its folder by it; the project under
    // Packages is then out of reach.
    CVuskInterface::SetAtomicLoading(true);
    EXPECT_FALSE(CVuskInterface::LoadProject(true)) << "the atomic folder holds no project";
    EXPECT_FALSE(CVuskInterface::UnloadProject());
    CVuskInterface::SetAtomicLoading(false);
}

TEST_F(AudioAdapterProject, TheReverbTypeIsTheSoundEnginesEffect) {
    CVuskInterface::SetReverbType(3);
    EXPECT_EQ(SND_fn_vGetSoundEffect(), 3u);
    // Going back to 0 shows that a later call replaces the effect and that zero is passed on, not
    // ignored.
    CVuskInterface::SetReverbType(0);
    EXPECT_EQ(SND_fn_vGetSoundEffect(), 0u);
}

}  // namespace
}  // namespace audiotest
