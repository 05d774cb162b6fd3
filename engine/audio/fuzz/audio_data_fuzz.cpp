// Fuzzes the audio layer's bank and inaudible-sector files and an object's
// sound roll-off record: the first byte chooses the reading (a bank;
// sectors in either entry form; a roll-off), the rest is the file. Seeds are
// made by the audio data and object writers into AUDIO_DATA_FUZZ_SEED_DIR
// when it is set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_special.h"
#include "engine/base/loa/loa_read.h"
#include "engine/testing/bigfile_session.h"
#include "tools/audiodata/audiodata_writer.h"
#include "tools/object/object_writer.h"

namespace {

namespace W = AudioDataWriter;

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("AUDIO_DATA_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    const W::Bytes bank = W::BankImage("hits", {W::Event(0x10000002, 13, "hit"), W::Empty(), W::Event(0x10000003, 4)});
    (void)fuzzseeds::Write(folder, "bank", bank.data(), bank.size(), {0});
    const W::Bytes empty = W::BankImage("", {});
    (void)fuzzseeds::Write(folder, "bank_empty", empty.data(), empty.size(), {0});
    const W::Bytes sectors = W::SectorsImage({0x2B000001, 0x2A000001, 0xFFFFFFFF}, false);
    (void)fuzzseeds::Write(folder, "sectors", sectors.data(), sectors.size(), {1});
    const W::Bytes binary = W::SectorsImage({0x2A000001, 0x2C000001}, true);
    (void)fuzzseeds::Write(folder, "sectors_binary", binary.data(), binary.size(), {2});
    const ObjWriter::Bytes rolloff = ObjWriter::WriteSoundRolloff(0, 0x70000001);
    (void)fuzzseeds::Write(folder, "rolloff", rolloff.data(), rolloff.size(), {3});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The roll-off record lives in the engine's memory.
    (void)BigfileSession::StartProcessWide();
    LOA_SetIsSwapperActive(1);
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    // The readers work in place: the file is given its own bytes.
    const std::vector<char> file(bytes + 1, bytes + size);
    const auto length = static_cast<uint32_t>(file.size());
    const uint8_t mode = bytes[0] % 4;
    if (mode == 3) {
        std::vector<char> record(file);
        SSoundRolloff* rolloff = nullptr;
        const uint32_t used = CSpecialAudioProperties::LoadSoundRolloff(&rolloff, record.data(), length);
        if ((used <= length) != (rolloff != nullptr)) std::abort();
        CSpecialAudioProperties::FreeSoundRolloff(&rolloff);
        return 0;
    }
    if (mode == 0) {
        CAudioBank bank(CAudioBank::kDefaultSlots);
        if (bank.Load(file.data(), length) > length) std::abort();
        for (uint32_t i = 0; i <= bank.SlotCount(); ++i) (void)bank.pst_GetSoundEventFromIndex(i);
        return 0;
    }
    CInaudibleSectors* list = CInaudibleSectors::FromBytes(file.data(), length, mode == 2);
    if (list != nullptr) {
        for (uint32_t i = 1; i < list->ul_Count; ++i) {
            if (list->pul_Ids[i - 1] > list->pul_Ids[i]) std::abort();
        }
        CInaudibleSectors::Destroy(&list);
    }
    return 0;
}
