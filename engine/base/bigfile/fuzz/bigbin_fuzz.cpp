// Fuzzes the speed-mode stream: the input is the content of a bin file. It
// is wrapped into an archive (with a size-group entry that is exact, absent
// or too large, chosen by the last input byte) and streamed: records are
// taken with and without the key check, then raw fetches of sizes taken
// from the input, until the bin file can serve no more.
#include <cstdint>
#include <string>

#include "engine/base/bigfile/fuzz/big_fuzz_rig.h"
#include "engine/base/keyref/loa.h"
#include "tools/bigfile/bigfile_writer.h"

namespace {

constexpr uint32_t kBin = 0x33000001;

void Put32(BigWriter::Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    bigfuzz::WriteSeeds(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[size - 1];
    const BigWriter::Bytes content(data, data + size - 1);
    BigWriter::ArchiveWriter writer;
    writer.AddFile(0x11000001, {1, 2, 3});
    writer.AddRawFile(kBin, static_cast<uint32_t>(content.size()), content);
    if (choice % 3 != 0) {
        BigWriter::Bytes sizes;
        Put32(&sizes, kBin);
        Put32(&sizes, choice % 3 == 1 ? static_cast<uint32_t>(content.size() + 4) : 0x7FFFFFF0u);
        writer.AddRawFile(0xFC000002u, static_cast<uint32_t>(sizes.size()), sizes);
    }
    BigWriter::Bytes archiveBytes;
    std::string error;
    if (!writer.Build(&archiveBytes, &error)) return 0;
    bigfuzz::Serve(archiveBytes.data(), archiveBytes.size());

    BFManager& manager = bigfuzz::Manager();
    BFArchive* archive = manager.OpenArchive(bigfuzz::kArchiveName, 1);
    if (archive == nullptr) __builtin_trap();  // the wrapper is well formed
    manager.BeginSpeedMode(kBin);
    // A few records with the key check (a key taken from the input), then
    // any record.
    LOA_OverrideCurrentKey(size >= 12 ? static_cast<uint32_t>(data[8] | data[9] << 8 | data[10] << 16 |
                                                              data[11] << 24)
                                      : 1);
    uint32_t length = 0;
    for (int i = 0; i < 4 && manager.IOFetchFile(&length, archive) != nullptr; ++i) {
    }
    LOA_OverrideCurrentKey(BIG_C_InvalidKey);
    LOA_OverrideKeyChecks(true);
    for (int i = 0; i < 256; ++i) {
        char* record = manager.IOFetchFile(&length, archive);
        if (record == nullptr) break;
        if (length > 0) {
            volatile char touch = record[0] ^ record[length - 1];
            (void)touch;
        }
    }
    LOA_OverrideKeyChecks(false);
    for (size_t i = 0; i < 64 && i < size; ++i) {
        char* p = nullptr;
        const uint32_t n = uint32_t{data[i]} << (data[i] % 13);
        if (!archive->Read_SpeedMode(&p, n)) break;
        if (n > 0) {
            volatile char touch = p[0] ^ p[n - 1];
            (void)touch;
        }
    }
    manager.EndSpeedMode();
    manager.CloseArchive(archive);
    return 0;
}
