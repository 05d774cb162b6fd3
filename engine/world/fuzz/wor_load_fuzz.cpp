// Fuzzes the world-file reader. The first input byte chooses the form (bit
// 0: speed-mode binary data); the rest is the file. The world is destroyed
// and the references it filed dropped after every run. Seeds are made by
// the world writer into WOR_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "tools/world/world_writer.h"

namespace {

void Prepare() { (void)BigfileSession::StartProcessWide(); }

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("WOR_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (uint32_t version = 0; version <= 7; ++version) {
        for (const bool binary : {false, true}) {
            WorldWriter::World w;
            w.version = version;
            w.name = "seed world";
            w.fileWord = 7;
            w.backgroundValid = 1;
            w.option = 2;
            w.objectListKey = 0x22000001;
            w.gridKeyA = 0x24000001;
            w.waypointsKey = 0x25000001;
            const WorldWriter::Bytes bytes = WorldWriter::WriteWorld(
                w, binary ? WorldWriter::Form::Binary : WorldWriter::Form::Ordinary);
            (void)fuzzseeds::Write(folder, "world_v" + std::to_string(version) + (binary ? "_bin" : ""), bytes,
                                   {uint8_t(binary ? 1 : 0)});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Prepare();
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    if (size < 1) return 0;
    const bool binary = (data[0] & 1) != 0;
    LOA_gb_SpeedMode = binary ? 1 : 0;
    BIG_gi_ReadMode = binary ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
    // A copy with no bytes past its end, so that any over-read is caught.
    const size_t n = size - 1;
    char* copy = static_cast<char*>(std::malloc(n == 0 ? 1 : n));
    if (n != 0) std::memcpy(copy, data + 1, n);
    WOR_tdst_World_* world = WOR_pst_World_LoadFromBuffer(copy, static_cast<uint32_t>(n), 0x21000001);
    std::free(copy);
    LOA_ResetRing();
    WOR_World_Destroy(world);
    WOR_gpst_WorldToLoadIn = nullptr;
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    return 0;
}
