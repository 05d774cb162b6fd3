// Fuzzes the archive reader: the input is an archive. It is opened with
// its index files, and every key it lists (the first 64) is read in direct
// mode with and without branches and header skipping, into the request
// buffer and into a buffer of its own.
#include <cstdint>
#include <vector>

#include "engine/base/bigfile/fuzz/big_fuzz_rig.h"
#include "engine/base/mem.h"

namespace {

void Collect(uint32_t key, uint64_t, void* user) {
    auto* keys = static_cast<std::vector<uint32_t>*>(user);
    if (keys->size() < 64) keys->push_back(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    bigfuzz::WriteSeeds(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bigfuzz::Serve(data, size);
    BFManager& manager = bigfuzz::Manager();
    BFArchive* archive = manager.OpenArchive(bigfuzz::kArchiveName, 1);
    if (archive == nullptr) return 0;
    std::vector<uint32_t> keys;
    archive->VisitKeys(&Collect, &keys);
    for (uint32_t key : keys) {
        for (int follow = 0; follow < 2; ++follow) {
            for (int skip = 0; skip < 2; ++skip) {
                uint32_t length = 0;
                const char* tmp = archive->ReadFileTmp(key, &length, follow, skip);
                if (tmp != nullptr && length > 0) {
                    volatile char touch = tmp[0] ^ tmp[length - 1];
                    (void)touch;
                }
                char* owned = archive->ReadFileTmpMustFree(key, &length, follow, skip);
                if (owned != nullptr && owned[length] != '\0') __builtin_trap();
                _MEM_Free(owned);
            }
        }
        archive->GetFileLength(key, 0);
        manager.GetWOLInfo(key);
    }
    BIG_InitDefaultKeys();
    manager.CloseArchive(archive);
    return 0;
}
