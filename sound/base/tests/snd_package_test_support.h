// Shared by the package tests: a disc of package files made by the package
// writer, and the fixture that starts the sound base over it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/tests/snd_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace sndtest {

namespace W = SndPackageWriter;

inline W::Bytes Silence(uint32_t id, float seconds = 1.0f) { return W::SilenceImage(id, seconds); }

// A package file holding silences of the given ids.
inline W::PackageFile Silences(std::initializer_list<uint32_t> ids) {
    W::PackageFile file;
    for (const uint32_t id : ids) file.objects.emplace_back(id, Silence(id));
    return file;
}

class PackageTest : public SoundBaseTest {
protected:
    void SetUp() override {
        StartWithDisc(m_disc.Root().c_str());
        SetVuskPluginDevicePrefix("game:");
        InitSndDataImpl();
        ASSERT_TRUE(SND_fn_bInitStreamAsyncSnd(4, 1.0f));
    }
    void TearDown() override {
        SND_PackageManager::DestroyInstance();
        EXPECT_EQ(Vusk::Private::ObjManager()->size(), 0u) << "every object went with its package";
        Vusk::Private::ObjManager()->ReleaseInstance();
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        SND_fn_vDesInitStreamAsyncSnd();
        DesInitSndDataImpl();
        SetVuskPluginDevicePrefix("");
        SND_PackageManager::SetUseASyncLoadingThread(true);
        SoundBaseTest::TearDown();
    }
    void Write(const std::string& name, const W::PackageFile& file) { m_disc.Write(name, W::BuildPackageFile(file)); }
    void WriteBytes(const std::string& name, const W::Bytes& bytes) { m_disc.Write(name, bytes); }
    // A package of two files; the localised one holds nothing by default.
    void WritePackage(const std::string& name, const W::PackageFile& pk, const W::PackageFile& lpk = {}) {
        Write(name + ".pk", pk);
        Write(name + ".lpk", lpk);
    }
    void Remount() { m_disc.Remount(); }
    static uint32_t Objects() { return Vusk::Private::ObjManager()->size(); }
    static bool IsLoaded(uint32_t id) { return Vusk::Private::ObjManager()->get(id).IsLoaded(); }
    static SND_PackageManager& Manager() { return *SND_PackageManager::Instance(); }
    // The command side of a synchronous load: a handle, then the load.
    static void* Load(const char* name, int32_t expected = 0) {
        void* handle = Manager().Handles().CreatePackageHandleEntry(name);
        EXPECT_EQ(Manager().LoadPackageImpl(handle, name), expected) << name;
        return handle;
    }

    TempDisc m_disc;
};

#ifdef SND_SAMPLE_PACKAGE_MANIFEST
// The sample disc's packages built from their manifests as the disc builder
// does: the effects' (0x21000001, the stage world's) and the song's (Music_0x100000e8, from
// music.package beside it); their files together. False, with the reason,
// when a manifest cannot be read or built.
inline bool BuildSamplePackages(W::Output* output, std::string* why) {
    const std::filesystem::path effects(SND_SAMPLE_PACKAGE_MANIFEST);
    for (const std::filesystem::path& path : {effects, effects.parent_path() / "music.package"}) {
        std::ifstream manifest(path);
        W::Output built;
        if (!manifest || !W::BuildFromManifest(manifest, path.parent_path().string(), &built, why)) {
            *why = path.string() + ": " + *why;
            return false;
        }
        for (auto& file : built.files) output->files.push_back(std::move(file));
    }
    return true;
}
constexpr const char* kSampleMusicPackage = "Music_0x100000e8";
#endif

}  // namespace sndtest
