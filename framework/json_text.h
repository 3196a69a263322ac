// What the library asks of a JSON text before a parser sees it.
#pragma once

#include <string_view>

namespace lumvara {

/// The deepest nesting of arrays and objects that the library reads. Its files need a handful of levels; the parser
/// recurses once per level, and a host thread may have a small stack.
constexpr int kMaxJsonDepth = 32;

/// Whether no array or object of `text` lies deeper than `kMaxJsonDepth`, the outermost counting as one. Brackets
/// inside strings and comments do not count. A text that this refuses would fail to parse, or parse too deep for the
/// stack.
bool isShallowJson(std::string_view text);

} // namespace lumvara
