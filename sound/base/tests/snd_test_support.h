// Shared by the sound base tests: the program's memory start (with the MEM2
// allocator that the engine lends the sound memory), an optional host folder
// as the disc, and recorders of the sound error reports and of the debug
// output. The engine's memory test support is reached from here only.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/testing/engine_memory.h"
#include "foundation/runtime_config.h"
#include "foundation/vorn_engine.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "sound/base/snd_error.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_object_handles.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_project.h"
#include "sound/base/tests/snd_memory_start.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"

namespace sndtest {

// A looping sample of a 500 Hz tone at a quarter of full scale, a tenth of a
// second of 32 kHz mono: loud and steady enough to measure what a path does
// to it.
inline SndPackageWriter::Sample LoopingTone(uint32_t id, uint32_t dataId) {
    SndPackageWriter::Sample sample;
    sample.id = id;
    sample.dataId = dataId;
    sample.loop = true;
    sample.wave.samples.resize(3200);
    for (size_t i = 0; i < sample.wave.samples.size(); ++i)
        sample.wave.samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500.0 * double(i) / 32000.0));
    return sample;
}

using memtest::FatalRecorder;
using memtest::ReportRecorder;

// Every text that reached the tool console writer.
class ErrorWriterRecorder {
public:
    ErrorWriterRecorder() {
        Texts().clear();
        VuskExt::Error::fn_WriteErrorToToolConsole = &Record;
    }
    ~ErrorWriterRecorder() { VuskExt::Error::fn_WriteErrorToToolConsole = nullptr; }
    const std::vector<std::string>& Seen() const { return Texts(); }
    void Clear() { Texts().clear(); }

private:
    static std::vector<std::string>& Texts() {
        static std::vector<std::string> texts;
        return texts;
    }
    static void Record(const char* text) { Texts().push_back(text != nullptr ? text : "(null)"); }
};

// A host folder standing for the disc, removed at the end.
class TempDisc {
public:
    TempDisc() {
        char pattern[] = "/tmp/sndbase_discXXXXXX";
        const char* made = mkdtemp(pattern);
        m_root = made != nullptr ? made : "";
    }
    ~TempDisc() {
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path path = std::filesystem::path(m_root) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string& Root() const { return m_root; }
    // Lists the folder again as the disc, so that files written after the
    // start are found; nothing may be open.
    void Remount() const { DVDHostSetRoot(m_root.c_str()); }

private:
    std::string m_root;
};

inline std::vector<uint8_t> Pattern(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 131u + seed * 17u + (i >> 8)) & 0xFF);
    return out;
}

// The foundation library running over the engine's memory start, with the
// sound memory initialised on top (Init/Uninit balanced by the fixture).
class SoundBaseTest : public ::testing::Test {
protected:
    void SetUp() override { StartWithDisc(nullptr); }
    void TearDown() override { Stop(); }

    // discRoot null: no disc.
    void StartWithDisc(const char* discRoot) {
        ASSERT_FALSE(Vorn::MemIsRunning()) << "another test left the memory system running";
        OSInit();
        if (discRoot != nullptr) {
            ASSERT_TRUE(DVDHostSetRoot(discRoot));
        }
        m_saved = Vorn::RunTimeConfig::Get();
        StartSoundMemory();
        m_started = true;
    }
    void Stop() {
        if (!m_started) return;
        m_started = false;
        // The package manager (and its loading thread) lives in the sound
        // memory until the engine's end.
        SND_PackageManager::DestroyInstance();
        Vusk::SND_vDestroyObjectHandleRepository();
        // So does the object manager: a test that leaves it behind hands the
        // next test a table whose memory the engine has taken back.
        Vusk::Private::ObjectManager::ReleaseInstance();
        while (VuskExt::Memory::g_ulSndMemNbInitCalled != 0) VuskExt::Memory::Uninit();
        SND_g_EngineHooks.GetMEM2Allocator = nullptr;
        VuskExt::Error::SND_fn_vSetDisplayErrorMode(VuskExt::Error::DISPLAY_ERROR_TOOL_CONSOLE);
        Vorn::ShutDownEngine();
        Vorn::RunTimeConfig::Get() = m_saved;
        DVDHostResetFaults();
        DVDHostShutdown();
        DVDHostSetRoot(nullptr);
    }

private:
    Vorn::RunTimeConfig m_saved;
    bool m_started = false;
};

// Initialises the project settings from a written project (its presets and
// obstruction filter); the caller ends them with SND_vDestroyProjectSettings.
inline bool InitProjectSettings(const SndProjectWriter::Project& project) {
    SndProjectWriter::Bytes bytes;
    std::string error;
    if (!SndProjectWriter::Build(project, &bytes, &error)) return false;
    const SndPackageWriter::Bytes image =
        SndPackageWriter::AtomicImage(SND_C_ProjectObjectId, SndPackageWriter::kClassProject, bytes);
    Vusk::Private::ObjectInfoHandle handle =
        Vusk::Private::ObjManager()->LoadObject(SND_C_ProjectObjectId, image.data(), static_cast<uint32_t>(image.size()));
    if (!handle) return false;
    const bool ok = TheProjectSettings()->Initialize(handle) == SND_C_ResultOk;
    handle = Vusk::Private::ObjectInfoHandle();
    return Vusk::Private::ObjManager()->UnloadObject(SND_C_ProjectObjectId) == SND_C_ResultOk && ok;
}

}  // namespace sndtest
