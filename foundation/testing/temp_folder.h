// Test support: a fresh folder under the system's temporary folder, removed
// with everything in it when the object goes. Used as the host disc's root
// and for files that tests, fuzzers, benchmarks and tools write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

class TempFolder {
public:
    // `prefix` names the folder ("<tmp>/<prefix>_XXXXXX"). Ok() is false
    // when it could not be made.
    explicit TempFolder(const char* prefix = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Ok() const { return !m_root.empty(); }
    const std::string& Root() const { return m_root; }
    // The full path of a name inside the folder.
    std::string Path(const std::string& relative) const;
    // Writes a file (folders on the way made as needed); false on failure.
    bool Write(const std::string& relative, const std::vector<uint8_t>& bytes) const;

private:
    std::string m_root;
};

}  // namespace testkit
