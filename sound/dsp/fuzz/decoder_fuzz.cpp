// Fuzzes the decoders over a memory source: the input's first byte picks the
// decoder (PCM, IMA ADPCM, Ogg Vorbis) and the channel count, the second the
// pull size; the rest is the sound data, pulled until the decoder stops
// giving data. Seeds are made by the sound data writer into
// SND_DECODER_FUZZ_SEED_DIR when it is set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/mem.h"
#include "foundation/vorn_engine.h"
#include "platform/os/os.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_tool_decoder.h"
#include "sound/dsp/snd_tool_source.h"
#include "tools/sndaudio/sndaudio_writer.h"

namespace {

// The order is part of the input format: the first byte picks by index, and the seeds written
// below use 0, 1 and 2 for these same places.
constexpr uint32_t kKinds[3] = {SND_C_EncodingPcm, SND_C_EncodingImaAdpcm, SND_C_EncodingOggVorbis};
// The encoding hook is told nothing about the current input, so the choice is left here before the
// decoder is created.
uint32_t g_encoding = SND_C_EncodingPcm;
uint32_t Encoding(const SndResourceRef&, uint32_t) { return g_encoding; }

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SND_DECODER_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (uint8_t channels = 1; channels <= 2; ++channels) {
        const std::vector<int16_t> signal = SndAudioWriter::TestSignal(3001, channels, 32000, channels);
        // The top bit of the first byte selects two channels; the low bits written with it select
        // the decoder.
        const uint8_t stereo = channels == 2 ? 0x80 : 0;
        SndAudioWriter::Bytes bytes = SndAudioWriter::BuildPcm(signal);
        (void)fuzzseeds::Write(folder, "pcm" + std::to_string(channels), bytes, {static_cast<uint8_t>(stereo | 0), 100});
        std::string error;
        // A seed that cannot be built stops the run, so a missing format cannot go unnoticed.
        if (!SndAudioWriter::BuildIma(signal, channels, &bytes, &error)) std::abort();
        (void)fuzzseeds::Write(folder, "ima" + std::to_string(channels), bytes, {static_cast<uint8_t>(stereo | 1), 37});
        if (!SndAudioWriter::BuildOggVorbis(signal, channels, 32000, 0.2f, &bytes, &error)) std::abort();
        (void)fuzzseeds::Write(folder, "ogg" + std::to_string(channels), bytes, {static_cast<uint8_t>(stereo | 2), 255});
    }
}

}  // namespace

// Runs once before the first input. The sound memory has to be up before the decoders are used,
// and the encoding hook stays set for all inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OSInit();
    sndtest::StartSoundMemory();
    SND_g_ToolObjectHooks.GetResourceEncoding = &Encoding;
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // Fewer than 3 bytes would leave no sound data after the two control bytes; the upper bound of
    // 1 MiB keeps each run short.
    if (size < 3 || size > 0x100000) return 0;
    // For 0x81 the low bits give 1, which is IMA ADPCM, and the top bit gives two channels.
    g_encoding = kKinds[(bytes[0] & 0x7F) % 3];
    const uint32_t channels = (bytes[0] & 0x80) != 0 ? 2 : 1;
    // The pull is never 0: byte 0 gives 1 frame, 100 gives 401 and 255 gives 1021.
    const uint32_t pull = 1 + bytes[1] * 4u;
    // A copy of exactly the sound data's size, so a memory checker can catch a read just past its
    // end. It outlives the block below, which refers to it by address.
    std::vector<uint8_t> data(bytes + 2, bytes + size);
    {
        using Vusk::Private::ObjManager;
        // Registers the data's address under an id. The format carries only the entry's index, so
        // this handle has to stay alive until the source is destroyed.
        const Vusk::Private::ObjectInfoHandle held = ObjManager()->GetObjectInfoHandle(0x30000001u, data.data());
        _SND_tdstToolSourceFormat format{};
        format.hData = SndDataRef::FromIndex(held.GetInternalIndex());
        format.ulDataRate = 16000;
        format.ulByteCount = static_cast<uint32_t>(data.size());
        CSource* source = nullptr;
        TDecoder* decoder = nullptr;
        if (CSource::Create_Source(&source, format, SndResourceRef()) != 0) std::abort();
        const _SND_tdstToolFormat pcm{SND_TOOL_SAMPLE_PCM16, 1, channels, 32000};
        if (TDecoder::Create_TDecoder(&decoder, pcm, 0, SndResourceRef()) != 0) std::abort();
        // Connecting the source must succeed for any data, however broken; unreadable data may
        // show up only in the results of the pulls.
        if (decoder->AddChild(source) != 0) std::abort();
        std::vector<int16_t> out(pull * channels);
        // The cap ends the run for a decoder that keeps reporting data, including one that does so
        // while giving no frames.
        for (int i = 0; i < 20000; ++i) {
            _SND_tdstToolBufferSample buffer{pull, out.data()};
            uint32_t frames = 0;
            const int32_t result = decoder->GetDataSample(&buffer, &frames, nullptr);
            // The buffer holds pull frames, so a larger count would mean samples written past its
            // end.
            if (frames > pull) std::abort();
            if (result != SND_TOOL_DATA && result != SND_TOOL_END_SOON) break;
        }
        // The decoder goes first because it still has the source as its child.
        TDecoder::Destroy_TDecoder(&decoder);
        CSource::Destroy_Source(&source);
    }
    // Drops the object entry after each input; otherwise the same id would still refer to this
    // input's freed data in the next run.
    Vusk::Private::ObjectManager::ReleaseInstance();
    return 0;
}
