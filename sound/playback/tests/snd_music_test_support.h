// Shared by the multitrack, looping, theme path and theme manager tests: the
// playback fixture with the music resources' loaders and the track buffers'
// block pool, and loaded multitracks and themes built by the package writer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sound/base/snd_blockmem.h"
#include "sound/base/tests/snd_package_test_support.h"
#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_oneshot_path.h"
#include "sound/playback/tests/snd_playback_test_support.h"

namespace sndtest {

// Mono frames of one value: a track whose every sample tells it apart.
inline SndPackageWriter::Wave Constant(int16_t value, uint32_t frames, uint32_t rate = 32000, uint32_t channels = 1) {
    SndPackageWriter::Wave w;
    w.rate = rate;
    w.channels = channels;
    w.samples.assign(static_cast<size_t>(frames) * channels, value);
    return w;
}

#ifdef SND_SAMPLE_PACKAGE_MANIFEST
// The sample disc's packages built from their manifests as the disc builder
// does: the images of their language-independent files, in index order (the
// index is little-endian id and size pairs from byte 64, the images after
// it). Empty when a manifest or a file cannot be made.
inline std::vector<std::pair<uint32_t, SndPackageWriter::Bytes>> SamplePackageImages() {
    std::vector<std::pair<uint32_t, SndPackageWriter::Bytes>> images;
    SndPackageWriter::Output output;
    std::string error;
    if (!BuildSamplePackages(&output, &error)) {
        ADD_FAILURE() << error;
        return images;
    }
    for (const auto& file : output.files) {
        // Named, not bound: a lambda below reads the bytes, and clang 14
        // refuses to capture a structured binding.
        const std::string& name = file.first;
        const auto& pk = file.second;
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".pk") != 0) continue;
        const auto le = [&](size_t at) {
            return uint32_t(pk.at(at)) | uint32_t(pk.at(at + 1)) << 8 | uint32_t(pk.at(at + 2)) << 16 |
                   uint32_t(pk.at(at + 3)) << 24;
        };
        const uint32_t indexBytes = le(4);
        size_t image = 64 + indexBytes;
        for (size_t entry = 64; entry < 64 + indexBytes; entry += 8) {
            const uint32_t id = le(entry), size = le(entry + 4);
            if (image + size > pk.size()) {
                ADD_FAILURE() << "an image past the package's end";
                return {};
            }
            images.emplace_back(id, SndPackageWriter::Bytes(pk.begin() + long(image), pk.begin() + long(image + size)));
            image += size;
        }
    }
    return images;
}
#endif

class MusicTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        SND_fn_vInstallPlayLayerLoaders();
        ASSERT_TRUE(CDataMemoryManager::InitializeDataBlockMemoryPool());
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        CDataMemoryManager::TerminateDataBlockMemoryPool();
        SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_THEME] = nullptr;
        SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_MULTITRACK] = nullptr;
    }
    // A multitrack of the waves (all of one frame count), loaded.
    SndResourceRef LoadMultiTrack(uint32_t id, uint32_t dataId, const std::vector<SndPackageWriter::Wave>& waves,
                                  const std::vector<int32_t>& volumes = {}, uint32_t positioning = 3,
                                  uint32_t channel = 0x100, uint32_t chunkFrames = 1024) {
        SndPackageWriter::MultiTrack m;
        m.id = id;
        m.dataId = dataId;
        m.channel = channel;
        m.chunkFrames = chunkFrames;
        for (size_t t = 0; t < waves.size(); ++t) {
            SndPackageWriter::MultiTrack::Track track;
            track.wave = waves[t];
            track.volume = t < volumes.size() ? volumes[t] : 0;
            track.positioning = positioning;
            m.tracks.push_back(track);
        }
        SndPackageWriter::SampleImages images;
        std::string error;
        EXPECT_TRUE(SndPackageWriter::BuildMultiTrack(m, &images, &error)) << error;
        Load(dataId, images.data);
        return Load(id, images.resource);
    }
    SndResourceRef LoadTheme(const SndPackageWriter::Theme& theme) {
        return Load(theme.id, SndPackageWriter::ThemeImage(theme));
    }
    _SND_tdstToolSourceFormat SourceFormat(const SndResourceRef& resource) {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        if (mem->ulKind == SND_RESOURCE_MULTITRACK) return SND_fn_stMultiTrackSourceFormat(mem->stMultiTrack);
        return SND_fn_stSampleSourceFormat(mem->stSample);
    }
};

}  // namespace sndtest
