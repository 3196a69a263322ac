/*
 * Reads a whole profile file at construction and keeps it as UTF-8, so later changes to the file
 * go unseen. Each lookup converts the wanted names to UTF-8, scans the kept text from the top, and
 * converts the value it finds back to UTF-16.
 */
#include "platform/profile.h"

#include "platform/file.h"
#include "platform/unicode.h"

#include <algorithm>
#include <charconv>

namespace lumvara::platform {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Mark = "\xFF\xFE";

std::string toUtf8(std::string bytes) {
    if (bytes.starts_with(kUtf8Mark))
        bytes.erase(0, kUtf8Mark.size());
    if (!bytes.starts_with(kUtf16Mark))
        return bytes;
    std::u16string text;
    // The low byte comes first, so 0x41 0x00 gives 0x0041. The masks undo the sign extension of
    // `char`, and an odd last byte is dropped.
    for (std::size_t i = kUtf16Mark.size(); i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>((bytes[i] & 0xFF) | (bytes[i + 1] & 0xFF) << 8);
    return utf16ToUtf8(text);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
    // For a text of blanks alone, npos + 1 wraps to 0 and the result is empty.
    return text.substr(0, text.find_last_not_of(kBlanks) + 1);
}

std::string_view unquoted(std::string_view text) {
    // The size check keeps a lone quote, which is both front and back, as it is.
    const bool quoted = text.size() >= 2 && text.front() == text.back() && (text[0] == '"' || text[0] == '\'');
    return quoted ? text.substr(1, text.size() - 2) : text;
}

std::optional<std::u16string> decoded(std::string_view bytes) {
    std::u16string text = utf8ToUtf16(bytes);
    // An empty result from bytes that are not empty means that they could not be converted; an
    // empty value is still a value.
    if (text.empty() && !bytes.empty())
        return std::nullopt;
    return text;
}

bool isSameName(std::string_view written, std::string_view wanted) {
    return std::ranges::equal(trimmed(written), wanted, {}, asciiLower<char>, asciiLower<char>);
}

} // namespace

Profile::Profile(std::u16string_view path) : m_content(toUtf8(readFile(path).value_or(""))) {}

std::optional<std::u16string> Profile::find(std::u16string_view section, std::u16string_view name) const {
    const std::string wantedSection = utf16ToUtf8(section);
    const std::string wantedName = utf16ToUtf8(name);
    if (wantedName.empty())
        return std::nullopt;

    bool inSection = false;
    for (std::string_view line : splitLines(m_content)) {
        line = trimmed(line);
        if (line.starts_with('[')) {
            // Without a ']', the count is so large that `substr` takes the rest of the line.
            inSection = isSameName(line.substr(1, line.find(']') - 1), wantedSection);
        } else if (inSection && !line.starts_with(';')) {
            const std::size_t equals = line.find('=');
            // The first '=' splits the line, so "a=b=c" gives "b=c" for "a".
            if (equals != std::string_view::npos && isSameName(line.substr(0, equals), wantedName))
                return decoded(unquoted(trimmed(line.substr(equals + 1))));
        }
    }
    return std::nullopt;
}

std::u16string Profile::text(std::u16string_view section, std::u16string_view name) const {
    return find(section, name).value_or(u"");
}

std::uint32_t Profile::number(std::u16string_view section, std::u16string_view name) const {
    const std::string value = utf16ToUtf8(text(section, name));
    std::uint32_t result = 0;
    // On failure `from_chars` leaves the 0 in place: "12ms" gives 12, "4294967296" gives 0.
    std::from_chars(value.data(), value.data() + value.size(), result);
    return result;
}

} // namespace lumvara::platform
