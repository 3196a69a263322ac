#include "framework/json_text.h"

namespace lumvara {
namespace {

constexpr std::size_t kToTheEnd = std::string_view::npos;

/// The builder's reader skips this at the very start of a text, and nowhere else. The classic reader fails on it, so
/// passing over it refuses nothing that reader would read.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

/// Where the first token lies: after the mark, and after the whitespace and comments that both readers skip. Nothing
/// else is skipped; any other character is a token, or an error.
std::size_t rootStart(std::string_view text) {
    std::size_t at = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    for (; at < text.size(); ++at) {
        switch (text[at]) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            break;
        case '/': {
            const std::size_t end = commentEnd(text, at);
            if (end == at || end == kToTheEnd)
                return end;
            at = end;
            break;
        }
        default:
            return at;
        }
    }
    return kToTheEnd;
}

} // namespace

bool isShallowJson(std::string_view text) {
    // Both readers parse one value and then read a single token, so nothing after the root nests. A root that is not
    // an array or an object nests nothing at all.
    std::size_t at = rootStart(text);
    if (at == kToTheEnd || (text[at] != '[' && text[at] != '{'))
        return true;
    int depth = 0;
    for (; at < text.size(); ++at) {
        switch (text[at]) {
        case '[':
        case '{':
            if (++depth > kMaxJsonDepth)
                return false;
            break;
        case ']':
        case '}':
            // A closer of the wrong kind is a syntax error. The parser then only skips tokens to the ends of the
            // open values, and reads no value again, so taking it for a match cannot hide a deeper one.
            if (--depth == 0)
                return true;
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
