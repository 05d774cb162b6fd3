// Shared by the bigfile's fuzz targets: the bigfile road started once per
// process over a device in memory (drive "fuzz:") that serves one archive,
// replaced before every run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/bigfile/big.h"

namespace bigfuzz {

constexpr const char* kArchiveName = "fuzz:a.bf";

// Starts the road on first use and makes `bytes` the content of kArchiveName
// for the next open.
void Serve(const uint8_t* bytes, size_t size);
BFManager& Manager();

// When the environment names a folder in BIG_FUZZ_SEED_DIR, writes seed
// inputs made by the writer into it: archives (archive) or bin-file
// contents followed by the size-group choice byte (bin).
void WriteSeeds(bool archives);

}  // namespace bigfuzz
