// The temporary folder: made with mkdtemp, so that tests running at once
// never share one.
#include "foundation/testing/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace testkit {

TempFolder::TempFolder(const char* prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    // mkdtemp needs the six X's at the very end and writes the chosen name over them in place,
    // hence a modifiable string.
    std::string pattern = (base / (std::string(prefix) + "_XXXXXX")).string();
    // On failure m_root stays empty, which is what Ok(), Write() and the destructor test.
    if (mkdtemp(pattern.data()) != nullptr) m_root = pattern;
}

TempFolder::~TempFolder() {
    if (m_root.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::string TempFolder::Path(const std::string& relative) const {
    // `relative` must not begin with a slash: joining an absolute path drops the root and gives
    // that path alone.
    return (std::filesystem::path(m_root) / relative).string();
}

bool TempFolder::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    if (m_root.empty()) return false;
    const std::filesystem::path path = std::filesystem::path(m_root) / relative;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open makes the write fail too, so this one check covers both.
    return static_cast<bool>(out);
}

}  // namespace testkit
