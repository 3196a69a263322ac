#include "framework/json_text.h"

#include "platform/stack.h"

#include <json/reader.h>

#include <memory>

namespace lumvara {
namespace {

/// The classic reader recurses up to JsonCpp's built-in limit of 1,000 levels and throws there. At that depth it took
/// 512 KiB of stack, alike with and without the sanitizers, which do not reach into JsonCpp. Four times that leaves
/// room for a JsonCpp built otherwise, and for a signal handler of the host's that runs meanwhile; pages of the stack
/// that are never touched cost nothing.
constexpr std::size_t kClassicReaderStackBytes = std::size_t{2} << 20;

/// The builder's reader counts every value that it reads as a level, a number in the innermost array too. One more
/// than the limit reads every value that lies within it; an empty container one level deeper also passes, and
/// `nestsWithin` refuses it.
constexpr int kBuilderStackLimit = kMaxJsonDepth + 1;

/// Whether no array or object in `value` lies more than `levels` deep. It stops at that depth, so it recurses no
/// deeper however deep the value is.
bool nestsWithin(const Json::Value& value, int levels) {
    if (!value.isArray() && !value.isObject())
        return true;
    if (levels == 0)
        return false;
    for (const Json::Value& member : value) {
        if (!nestsWithin(member, levels - 1))
            return false;
    }
    return true;
}

} // namespace

std::optional<Json::Value> readJsonClassically(std::string_view text) {
    std::optional<Json::Value> read;
    platform::runOnOwnStack(kClassicReaderStackBytes, [&] {
        // Whatever is too deep, read whole or in part when the reader throws, is freed here, on this stack.
        Json::Value root;
        try {
            // The library reads no comment. Kept, each one would cost a look back over its whole line, and the lines
            // of a graph file are joined: time that grows with the square of the file's comments.
            constexpr bool keepComments = false;
            if (!Json::Reader().parse(text.data(), text.data() + text.size(), root, keepComments))
                return platform::StackUse::MayHaveGoneDeep;
        } catch (const Json::Exception&) {
            return platform::StackUse::MayHaveGoneDeep; // past the reader's own limit
        }
        if (!nestsWithin(root, kMaxJsonDepth))
            return platform::StackUse::MayHaveGoneDeep;
        // The reader recursed as deep as the document nests, so no deeper than the limit: the stack may be kept.
        read = std::move(root);
        return platform::StackUse::Shallow;
    });
    return read;
}

std::optional<Json::Value> readJson(std::string_view text) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = kBuilderStackLimit;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr))
            return std::nullopt;
    } catch (const Json::Exception&) {
        return std::nullopt; // past the stack limit
    }
    if (!nestsWithin(root, kMaxJsonDepth))
        return std::nullopt;
    return root;
}

} // namespace lumvara
