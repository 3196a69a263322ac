// What the library asks of a JSON text before a parser sees it.
#pragma once

#include <string_view>

namespace lumvara {

/// The deepest nesting of arrays and objects that the library reads. Its files need a handful of levels; the parser
/// recurses once per level, and a host thread may have a small stack.
constexpr int kMaxJsonDepth = 32;

/// Whether no array or object of the root value of `text` lies deeper than `kMaxJsonDepth`, the outermost counting as
/// one. The parsers read the root and no further, so what follows it does not count; nor do brackets inside strings
/// and comments. A byte-order mark at the very start is passed over, as a default `Json::CharReaderBuilder` skips it.
///
/// Made for the two readers that the library uses, `Json::Reader` and a default `Json::CharReaderBuilder`: every text
/// that either of them parses whole within the limit is accepted, and none that is accepted takes either deeper. A
/// text that this refuses fails to parse, or nests deeper than the limit.
bool isShallowJson(std::string_view text);

} // namespace lumvara
