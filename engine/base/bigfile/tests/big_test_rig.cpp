// The bigfile test rig: a fresh disc folder per test under /tmp, removed
// afterwards, and the bigfile road started and stopped around each test.
#include "engine/base/bigfile/tests/big_test_rig.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace bigtest {

// Fills n bytes from a xorshift generator. With runs at 0 each byte is the low byte of a new draw,
// which packs badly. Otherwise one draw serves `runs` bytes in a row: 500 bytes with runs of 4
// take 125 draws.
Bytes Pattern(size_t n, uint32_t seed, uint32_t runs) {
    Bytes bytes(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        // The test for 0 must come first, since it keeps the modulo from dividing by zero.
        if (runs == 0 || i % runs == 0) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
        }
        // The low four bits give 0 to 15, so runs are made of the letters 'a' to 'p'.
        bytes[i] = static_cast<uint8_t>(runs == 0 ? x : (x & 0x0F) + 'a');
    }
    return bytes;
}

namespace {

// The default keys that BIG_InitDefaultKeys overwrites.
uint32_t* const kDefaultKeys[10] = {
    &BinFileVersionTagKey,   &Big_C_EditorTextureKey,       &Big_C_DefaultTextureKey,
    &Big_C_DebugFontTextureKey, &Big_C_DebugFontDescriptorKey, &Big_C_GMatKey,
    &Big_C_SystemAIFunctionKey, &BinFileIconKey,             &BinFileLoadingTextureHigh,
    &BinFileLoadingTextureNorm};

}  // namespace

void BigfileTest::SetUp() {
    // Saved before the ASSERT below can end SetUp: TearDown runs even then, and would otherwise
    // write zeros over the keys.
    for (int i = 0; i < 10; ++i) m_savedKeys[i] = *kDefaultKeys[i];
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/bigfile_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
}

void BigfileTest::TearDown() {
    // The session stops first, while its disc folder still exists and before the globals change
    // under it.
    m_session.Stop();
    LOA_OverrideKeyChecks(false);
    LOA_OverrideCurrentKey(BIG_C_InvalidKey);
    LOA_gb_SpeedMode = 1;
    BIG_g_Hooks = BIG_tdst_Hooks_{};
    BIG_SetBranchPlatform(BIG_C_DefaultBranchPlatform);
    for (int i = 0; i < 10; ++i) *kDefaultKeys[i] = m_savedKeys[i];
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

void BigfileTest::Write(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path path = std::filesystem::path(m_root) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void BigfileTest::WriteArchive(const std::string& name, const BigWriter::ArchiveWriter& writer) {
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(writer.Build(&bytes, &error)) << error;
    Write(name, bytes);
}

void BigfileTest::Start(uint32_t requestBuffer) {
    ASSERT_TRUE(m_session.Start(m_root.c_str(), requestBuffer));
}

// Copies the bytes out and leaves the archive's pointer unfreed. A failed read and an empty file
// look the same to the caller.
Bytes BigfileTest::ReadTmp(BFArchive* archive, uint32_t key, int follow, int skip) {
    uint32_t length = 0;
    const char* data = archive->ReadFileTmp(key, &length, follow, skip);
    if (data == nullptr) return {};
    return Bytes(data, data + length);
}

// The caller owns this buffer, so it is copied and then freed here. The terminator sits at
// data[length] and is not counted in length.
Bytes BigfileTest::ReadOwned(BFArchive* archive, uint32_t key, int follow, int skip) {
    uint32_t length = 0;
    char* data = archive->ReadFileTmpMustFree(key, &length, follow, skip);
    if (data == nullptr) return {};
    EXPECT_EQ(data[length], '\0') << "owned reads are zero-terminated";
    Bytes out(data, data + length);
    _MEM_Free(data);
    return out;
}

}  // namespace bigtest
