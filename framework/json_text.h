// How the library reads JSON: its graph files and its word tables, no deeper than it can afford.
#pragma once

#include <json/value.h>

#include <optional>
#include <string_view>

namespace lumvara {

/// The deepest nesting of arrays and objects that the library reads, the outermost counting as one. Its files need a
/// handful of levels; reading, copying and freeing a value recurse once per level, and a host thread may have a small
/// stack.
constexpr int kMaxJsonDepth = 32;

/// Parses `text` with the classic `Json::Reader` and its default features; comments are skipped, not kept. That reader
/// has no limit of its own but the one that JsonCpp fixes when it is built (1,000 levels, where it throws), so it runs
/// on the calling thread but on a stack of the library's own that holds that many; a value that nests deeper than
/// `kMaxJsonDepth` is freed there. Nothing when the text does not parse or nests too deep; `std::bad_alloc` when no
/// such stack can be had. The reader reads the root value and one token after it, so what follows the root is never
/// read.
std::optional<Json::Value> readJsonClassically(std::string_view text);

/// Parses `text` as a default `Json::CharReaderBuilder` does, on the calling thread, but with a stack limit that stops
/// the reader once it goes deeper than `kMaxJsonDepth`. Nothing when the text does not parse or nests too deep. A
/// byte-order mark at the very start is skipped, and what follows the root is not read.
std::optional<Json::Value> readJson(std::string_view text);

} // namespace lumvara
