#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumvara::test {

/// A new, empty folder that is removed with everything in it.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

    /// Writes a file, making its folders, and gives its full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

private:
    std::filesystem::path m_path;
};

/// The bytes of a file; empty when there is none.
std::string contentOf(const std::filesystem::path& path);

} // namespace lumvara::test
