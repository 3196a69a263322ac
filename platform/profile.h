#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumvara::platform {

/// A profile (INI) file: `name=value` lines under `[section]` lines, and comment lines that begin with ';'. The text is
/// UTF-8, or little-endian UTF-16 when its byte-order mark says so. Names match whatever the case of their ASCII
/// letters, and of several entries with one name the first counts.
class Profile {
public:
    /// A file that cannot be read has no entries.
    explicit Profile(std::u16string_view path);

    /// The value without the blanks and one pair of quotes around it; nothing when there is no such entry, or its
    /// value is not valid text.
    std::optional<std::u16string> find(std::u16string_view section, std::u16string_view name) const;

    /// Like `find`, with the empty text for nothing.
    std::u16string text(std::u16string_view section, std::u16string_view name) const;

    /// The decimal number that the value begins with; 0 when there is none or it does not fit.
    std::uint32_t number(std::u16string_view section, std::u16string_view name) const;

private:
    std::string m_content;
};

} // namespace lumvara::platform
