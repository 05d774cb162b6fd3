// Shared by the path and manager tests: a started sound memory with the
// renderer's output pulled by hand, the tools' access to loaded objects, and
// loaded sample and silence resources built by the package writer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ax/ax.h"
#include "sound/base/snd_atomic.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/tests/snd_tool_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace sndtest {

// The encoding word the decoders are chosen by.
inline uint32_t SampleEncoding(const SndResourceRef& resource, uint32_t track) {
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem != nullptr && mem->ulKind == SND_RESOURCE_MULTITRACK)
        return track < mem->stMultiTrack.GetNbTracks() ? mem->GetTracks()[track].ulEncoding : 0;
    return mem != nullptr && mem->ulKind == SND_RESOURCE_SAMPLE ? mem->stSample.ulZip : 0;
}

class PlaybackTest : public SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        OSSetClockMode(OSClockMode::Manual, 0);
        SND_g_OutputHostConfig.bStartThread = false;
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous}));
        SND_g_ToolObjectHooks = SND_tdstToolObjectHooks{nullptr, nullptr, nullptr, &SampleEncoding};
    }
    void TearDown() override {
        m_handles.clear();
        // The paths read the project settings, which come into being on first use.
        SND_vDestroyProjectSettings();
        for (auto it = m_loaded.rbegin(); it != m_loaded.rend(); ++it)
            EXPECT_EQ(Vusk::Private::ObjManager()->UnloadObject(*it), SND_C_ResultOk);
        Vusk::Private::ObjManager()->ReleaseInstance();
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        SND_g_ToolObjectHooks = {};
        SND_g_OutputHostConfig = {};
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    // A software PCM sample in memory, loaded; the values are the wave's.
    SndResourceRef LoadPcm(uint32_t id, uint32_t dataId, const std::vector<int16_t>& samples, uint32_t channels = 1,
                           uint32_t rate = 32000) {
        SndPackageWriter::Sample sample;
        sample.id = id;
        sample.dataId = dataId;
        sample.wave.rate = rate;
        sample.wave.channels = channels;
        sample.wave.samples = samples;
        SndPackageWriter::SampleImages images;
        std::string error;
        EXPECT_TRUE(SndPackageWriter::BuildSample(sample, &images, &error)) << error;
        Load(dataId, images.data);
        return Load(id, images.resource);
    }
    // A silence resource of the length in seconds, loaded.
    SndResourceRef LoadSilence(uint32_t id, float seconds) {
        return Load(id, SndPackageWriter::SilenceImage(id, seconds));
    }
    SndResourceRef Load(uint32_t id, const SndPackageWriter::Bytes& image) {
        Vusk::Private::ObjectInfoHandle handle =
            Vusk::Private::ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size()));
        EXPECT_TRUE(handle) << std::hex << id;
        m_loaded.push_back(id);
        m_handles.push_back(handle);
        return SndResourceRef(handle);
    }

    std::vector<uint32_t> m_loaded;
    std::vector<Vusk::Private::ObjectInfoHandle> m_handles;
};

// A ramp that stays clear of zero, so a silent frame is told apart.
inline std::vector<int16_t> Ramp(uint32_t n, int16_t start = 100) {
    std::vector<int16_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + static_cast<int16_t>(i % 20000));
    return v;
}

}  // namespace sndtest
