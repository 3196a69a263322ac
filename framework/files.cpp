#include "framework/files.h"

#include "platform/file.h"

namespace lumvara {

bool readWholeFile(std::u16string_view path, Buffer& buffer) {
    auto file = platform::File::openForReading(path);
    const std::uint64_t size = file.size().value_or(0);
    if (size == 0 || size > UINT32_MAX)
        return false;
    Buffer content = Buffer::allocate(size);
    if (!content || file.read(content.data(), size) != size)
        return false;
    buffer = std::move(content);
    return true;
}

bool skipModelMarker(const Buffer& file, std::span<const std::uint8_t>& model) {
    constexpr std::string_view kMarker = "VELBRISAMODELS";
    if (!file)
        return false;
    // Stored models rely on this rule: the marker counts anywhere before the first zero byte, yet what is dropped is
    // always the start of the file.
    const std::string_view bytes(file.as<const char>().data(), file.size());
    const bool marked = bytes.substr(0, bytes.find('\0')).find(kMarker) != std::string_view::npos;
    model = file.as<const std::uint8_t>().subspan(marked ? kMarker.size() : 0);
    return true;
}

} // namespace lumvara
