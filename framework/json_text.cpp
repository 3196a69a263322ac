#include "framework/json_text.h"

namespace lumvara {
namespace {

constexpr std::size_t kToTheEnd = std::string_view::npos;

/// The closing quote of the string that opens at `at`, read as the parser reads it: a backslash takes the next
/// character along, whatever it is.
std::size_t stringEnd(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '"')
            return at;
        at += text[at] == '\\';
    }
    return kToTheEnd;
}

/// The last character of the comment that opens at `at`, or `at` itself when no comment opens there. A line comment
/// ends before either line break.
std::size_t commentEnd(std::string_view text, std::size_t at) {
    const std::string_view opener = text.substr(at, 2);
    if (opener == "//")
        return text.find_first_of("\r\n", at);
    if (opener != "/*")
        return at;
    const std::size_t closer = text.find("*/", at + 2);
    return closer == kToTheEnd ? kToTheEnd : closer + 1;
}

} // namespace

bool isShallowJson(std::string_view text) {
    // A closer that matches nothing ends what the parser reads, so it never takes the count below zero.
    int depth = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        switch (text[at]) {
        case '[':
        case '{':
            if (++depth > kMaxJsonDepth)
                return false;
            break;
        case ']':
        case '}':
            depth -= depth > 0;
            break;
        case '"':
            at = stringEnd(text, at);
            break;
        case '/':
            at = commentEnd(text, at);
            break;
        default:
            break;
        }
        if (at == kToTheEnd)
            return true;
    }
    return true;
}

} // namespace lumvara
