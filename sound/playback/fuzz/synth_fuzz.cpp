// Fuzzes the synthesis resource: the input (after its first byte, the
// strike's strength) is a kind-9 payload, loaded through the object
// manager; a resource that loads is struck on a synthesis path and heard for
// a few blocks. Seeds are made by the package writer into
// SND_SYNTH_FUZZ_SEED_DIR when it is set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "platform/os/os.h"
#include "sound/base/snd_objects.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_effect.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_synth_path.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

namespace W = SndPackageWriter;
constexpr uint32_t kId = 0x20000090;

void WriteSeed(const char* folder, const char* name, const W::Synthesis& s, uint8_t strength) {
    // The seeds are payloads: the target puts the header back.
    const W::Bytes image = W::SynthesisImage(s);
    (void)fuzzseeds::Write(folder, name, image.data() + 40, image.size() - 40, {strength});
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SND_SYNTH_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    W::Synthesis bar;
    bar.id = kId;
    bar.modes = {{523.0f, 1.0f, -6.0f}, {1414.0f, 0.5f, -14.0f}, {2767.0f, 0.25f, -24.0f}};
    bar.resonatorGain = 0.05f;
    bar.contactTime = 0.001f;
    WriteSeed(folder, "bar", bar, 255);
    W::Synthesis crack = bar;
    crack.impactNoise = true;
    crack.noiseGain = -12.0f;
    crack.noiseDecay = -90.0f;
    crack.noiseFilterGain = 0.5f;
    crack.coefficients = {1.0f, -0.6f, 0.2f};
    crack.contactTime = 0.0f;  // the click
    WriteSeed(folder, "crack", crack, 128);
    W::Synthesis rolling = bar;
    rolling.rollingFilter = true;
    rolling.cutOffLow = 200;
    rolling.cutOffHigh = 8000;
    rolling.rate = 22050;
    WriteSeed(folder, "rolling", rolling, 64);
    W::Synthesis empty;
    empty.id = kId;
    WriteSeed(folder, "empty", empty, 200);
}

void Strike(const uint8_t* bytes, size_t size, float strength) {
    const W::Bytes image = W::AtomicImage(kId, W::kClassResource, W::Bytes(bytes, bytes + size));
    auto* manager = Vusk::Private::ObjManager();
    Vusk::Private::ObjectInfoHandle handle = manager->LoadObject(kId, image.data(), static_cast<uint32_t>(image.size()));
    if (!handle) return;
    {
        const SndResourceRef resource(handle);
        _SoundParam param = SND_fn_stDefaultSoundParam();
        const VUSKFXCHAININFO fx;
        const _SND_tdstToolFormat format{SND_TOOL_SAMPLE_PCM16, 1, 2, 32000};
        SynthPath* path = nullptr;
        if (SynthPath::Create_SynthPath(path, &format, resource, &param, &fx) == 0) {
            (void)path->StartImpacting({0, 1, strength});
            std::vector<int16_t> out(2 * 512);
            for (int block = 0; block < 8 && !path->IsDone(); ++block) {
                _SND_tdstToolBufferSample buffer{512, out.data()};
                uint32_t got = 0;
                (void)path->GetLastTool(0)->GetDataSample(&buffer, &got, nullptr);
                if (got > 512) std::abort();
            }
            SND_DeletePath(path);
        }
    }
    handle = Vusk::Private::ObjectInfoHandle();
    (void)manager->UnloadObject(kId);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OSInit();
    sndtest::StartSoundMemory();
    SND_fn_vInstallPlayLayerLoaders();
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // A table of more modes than this is only slower, not different.
    if (size < 1 || size > 0x4000) return 0;
    Strike(bytes + 1, size - 1, bytes[0] / 255.0f);
    Vusk::Private::ObjectManager::ReleaseInstance();
    return 0;
}
