// Fuzzes the music data: the input's first byte picks what the rest is. 0: a
// multitrack stream, read by the multitrack tool for two or three consumers
// (the second byte: the track count and the pull sizes); 1: a theme or
// multitrack resource image, loaded through the object manager and, for a
// theme, expanded into its part list and walked. Seeds are made by the
// package writer into SND_MUSIC_FUZZ_SEED_DIR when it is set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "platform/os/os.h"
#include "sound/base/snd_blockmem.h"
#include "sound/base/snd_objects.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_tool_multitrack.h"
#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_theme.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

namespace W = SndPackageWriter;

// A source over the input's bytes, delivering at most `step` bytes a pull.
class Feed : public CTool {
public:
    // Borrows the bytes without copying them, so the input must outlive the feed. The step must be
    // at least 1: with 0 a non-empty input would never advance and never report its end.
    Feed(const uint8_t* data, size_t size, uint32_t step) : m_pData(data), m_ulSize(size), m_ulStep(step) {
        m_stOutputFormat = _SND_tdstToolFormat{SND_TOOL_SAMPLE_BYTES, 1, 1, 0};
    }
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
    bool IsInputFormatValid(const _SND_tdstToolFormat&) const override { return false; }
    // The last bytes come together with SND_TOOL_END, so a reader has to take them before it acts
    // on the result. With 10 bytes, a step of 4 and a large enough buffer the pulls give 4, 4 and
    // 2, the third with END; an empty input gives 0 bytes and END at once.
    int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void*, int32_t) override {
        const size_t n = std::min<size_t>({buffer->ulNbBytes, m_ulStep, m_ulSize - m_ulAt});
        for (size_t i = 0; i < n; ++i) buffer->pBytes[i] = m_pData[m_ulAt + i];
        m_ulAt += n;
        *bytesOut = static_cast<uint32_t>(n);
        return m_ulAt == m_ulSize ? SND_TOOL_END : SND_TOOL_DATA;
    }

private:
    const uint8_t* m_pData;
    size_t m_ulSize;
    size_t m_ulAt = 0;
    uint32_t m_ulStep;
};

// The values wrap after 255: Ramp(3000, 1) runs from 1 to 255, then 0, then 1 again.
W::Bytes Ramp(size_t n, uint8_t seed) {
    W::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SND_MUSIC_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    (void)fuzzseeds::Write(folder, "stream2", W::MultiTrackStream({Ramp(3000, 1), Ramp(2000, 2)}, {{}, Ramp(28, 3)}, {512, 256}),
                           {0, 0x00});
    (void)fuzzseeds::Write(folder, "stream3",
                           W::MultiTrackStream({Ramp(900, 4), Ramp(900, 5), Ramp(400, 6)}, {Ramp(8, 7), {}, {}}, {100, 100, 60}),
                           {0, 0x41});
    W::Theme theme;
    theme.id = 0x20000050;
    theme.parts = {{0x20000051}, {0x20000052, true, false, 2}, {0x20000053, false, true, 0}};
    theme.passes = 3;
    theme.loopStart = 1;
    theme.outro = 0x20000054;
    // The resource seeds are payloads: the target puts the header back.
    const W::Bytes themeImage = W::ThemeImage(theme);
    (void)fuzzseeds::Write(folder, "theme", themeImage.data() + 40, themeImage.size() - 40, {1});
    // Passes and repeats of billions, with parts and without.
    W::Theme huge = theme;
    huge.id = 0x20000058;
    huge.passes = 0xFFFFFFFFu;
    huge.parts = {{0x20000051, true, true, 0x7FFFFFFF}};
    const W::Bytes hugeImage = W::ThemeImage(huge);
    (void)fuzzseeds::Write(folder, "theme_huge_counts", hugeImage.data() + 40, hugeImage.size() - 40, {1});
    // Only the parts go; the pass count stays at 0xFFFFFFFF, so a walk that looked for a part pass
    // by pass would have billions of empty ones to get through.
    huge.parts.clear();
    const W::Bytes emptyImage = W::ThemeImage(huge);
    (void)fuzzseeds::Write(folder, "theme_no_parts_many_passes", emptyImage.data() + 40, emptyImage.size() - 40, {1});
    W::MultiTrack m;
    m.id = 0x20000060;
    m.dataId = 0x30000060;
    for (int t = 0; t < 3; ++t) {
        W::MultiTrack::Track track;
        track.wave = W::Tones(8000, 1 + t % 2, {440.0f}, 0.01f, 0.5f);
        m.tracks.push_back(track);
    }
    W::SampleImages images;
    std::string error;
    if (!W::BuildMultiTrack(m, &images, &error)) std::abort();
    (void)fuzzseeds::Write(folder, "multitrack", images.resource.data() + 40, images.resource.size() - 40, {1});
    m.loop = true;
    m.markers = {{"bar1", 0.0f}, {"bar2", 0.25f}, {"end", 0.5f}};
    if (!W::BuildMultiTrack(m, &images, &error)) std::abort();
    (void)fuzzseeds::Write(folder, "multitrack_markers", images.resource.data() + 40, images.resource.size() - 40, {1});
}

void ReadStream(const uint8_t* bytes, size_t size, uint8_t shape) {
    // Bit 6 of the shape chooses 2 or 3 tracks, the low six bits set the pull and the low four
    // also the feed's step. 0x41 gives 3 tracks, a pull of 1 + 37 = 38 bytes and a step of 1 + 911
    // = 912; 0x00 gives 2 tracks and both sizes 1.
    const uint32_t tracks = 2 + (shape >> 6) % 2;
    const uint32_t pull = 1 + (shape & 0x3F) * 37u;
    Feed feed(bytes, size, 1 + (shape & 0x0F) * 911u);
    TMultiTrack* tool = nullptr;
    if (TMultiTrack::Create_TMultiTrack(&tool, tracks) != 0 || tool->AddChild(&feed) != 0) std::abort();
    // A key's address, not its value, names the consumer: the pointer given to Associate is passed
    // again with each pull.
    int keys[3] = {};
    for (uint32_t t = 0; t < tracks; ++t) (void)tool->Associate(&keys[t], t);
    // The largest request is pull * tracks, made by the last track, so this holds it with one pull
    // to spare.
    std::vector<uint8_t> out(pull * (tracks + 1));
    bool going[3] = {true, true, true};
    for (int round = 0; round < 4000 && (going[0] || going[1] || going[2]); ++round) {
        const uint32_t t = static_cast<uint32_t>(round) % tracks;
        if (!going[t]) continue;
        // Consumers ask for different amounts and so move through the shared stream at different
        // speeds: with a pull of 38, track 0 asks for 38 bytes and track 2 for 114.
        const uint32_t asked = pull * (t + 1);
        _SND_tdstToolBufferByte buffer{asked, out.data()};
        uint32_t got = 0;
        const int32_t r = tool->GetDataByte(&buffer, &got, &keys[t], 1);
        // Compared with what this track asked for, not with the size of the output, which is
        // larger and would let an overrun pass.
        if (got > asked) std::abort();
        going[t] = r == SND_TOOL_DATA || r == SND_TOOL_END_SOON;
    }
    // The feed is a local and still the tool's child, so the tool has to go before the feed leaves
    // scope.
    TMultiTrack::Destroy_TMultiTrack(&tool);
}

void LoadResource(const uint8_t* bytes, size_t size) {
    const W::Bytes image = W::AtomicImage(0x20000070, W::kClassResource, W::Bytes(bytes, bytes + size));
    auto* manager = Vusk::Private::ObjManager();
    const Vusk::Private::ObjectInfoHandle handle =
        manager->LoadObject(0x20000070, image.data(), static_cast<uint32_t>(image.size()));
    if (handle) {
        {
            // The inner scope ends the theme before the object it refers to is unloaded.
            CTheme theme(_tduRefRes{handle.GetInternalIndex()});
            const CThemePart* part = theme.GetFirstPart();
            // The counts come from the input and can run to billions, so the walk stops after 64
            // steps.
            for (uint32_t i = 0; part != nullptr && i < 64; ++i) part = theme.GetNextPart(part);
        }
        (void)manager->UnloadObject(0x20000070);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OSInit();
    sndtest::StartSoundMemory();
    if (!CDataMemoryManager::InitializeDataBlockMemoryPool()) std::abort();
    SND_fn_vInstallPlayLayerLoaders();
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2 || size > 0x40000) return 0;
    // Only the parity of the first byte counts: any even value means a stream, any odd one a
    // resource. A resource has no shape byte, so its payload starts one byte earlier.
    if (bytes[0] % 2 == 0) ReadStream(bytes + 2, size - 2, bytes[1]);
    else LoadResource(bytes + 1, size - 1);
    // Runs after both kinds of input, so that objects loaded for one input cannot change the
    // outcome of the next.
    Vusk::Private::ObjectManager::ReleaseInstance();
    return 0;
}
