/*
 * Makes a uniquely named folder under the system's temporary one and ties its lifetime to an
 * object.
 */
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumvara::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = fs::canonical(fs::temp_directory_path()) / "lumvara-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make " + pattern);
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path TempFolder::write(const fs::path& relative, std::string_view content) const {
    fs::path file = m_path / relative;
    fs::create_directories(file.parent_path());
    // Flushing makes a late write error visible to this check.
    if (!(std::ofstream(file, std::ios::binary) << content << std::flush))
        throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::string contentOf(const fs::path& path) {
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

} // namespace lumvara::test
