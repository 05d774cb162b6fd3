// Fuzzes the module file check: whatever the bytes, the check reads only
// within them and either refuses the file or finds its tables inside it. The
// seed is the module linker's test module, as the toolchain writes it,
// copied into MODULE_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "platform/module/module.h"

namespace {

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("MODULE_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    std::ifstream in(MODULE_FIXTURE_FILE, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The seed is sound: a seed the check refused would fuzz nothing past it.
    if (bytes.empty() || OSHostCheckModuleImage(bytes.data(), bytes.size()) != nullptr) std::abort();
    (void)fuzzseeds::Write(folder, "fixture.rel", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    (void)OSHostCheckModuleImage(bytes.data(), bytes.size());
    return 0;
}
