// Test support for the bigfile: a temporary disc folder that tests fill with
// archives made by the writer, then the bigfile road started over it
// (foundation, critical sections, manager and module). Archives are written
// before Start, since the disc lists its folder when it is mounted.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/keyref/loa.h"
#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "tools/bigfile/bigfile_writer.h"

namespace bigtest {

using BigWriter::Bytes;

// Deterministic bytes; `runs` > 0 makes them compressible (repeated runs).
Bytes Pattern(size_t n, uint32_t seed, uint32_t runs = 0);

class BigfileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file of the disc (relative name, folders made as needed).
    void Write(const std::string& name, const Bytes& bytes);
    // Builds the archive and writes it; fails the test on a writer error.
    void WriteArchive(const std::string& name, const BigWriter::ArchiveWriter& writer);
    // Starts the road over the disc; request buffer in bytes.
    void Start(uint32_t requestBuffer = 4u << 20);
    BFManager& Manager() { return m_session.Manager(); }
    // Opens (searchable) through the manager; null on failure.
    BFArchive* Open(const std::string& name) { return Manager().OpenArchive(name.c_str(), 1); }
    // A direct read as a byte vector (empty when the read fails).
    static Bytes ReadTmp(BFArchive* archive, uint32_t key, int follow = 1, int skip = 0);
    static Bytes ReadOwned(BFArchive* archive, uint32_t key, int follow = 1, int skip = 0);

    std::string m_root;
    BigfileSession m_session;

private:
    uint32_t m_savedKeys[10] = {};
};

}  // namespace bigtest
