/*
 * Sends failures to the log and to the shared error message. A caught exception is sorted by type,
 * its text is fitted to the message limit and made a single line, and the caller gets a status
 * code to return.
 */
#include "framework/failure.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace lumvara {
namespace {

constexpr const char* kModule = "lumvara";

void reportException(ErrorMsg* errorMsg, const char* format, std::string_view text, const FunctionName& function) {
    // What the format leaves for the text, so that the message is not refused as too long. "OpenCV
    // exception caught: %s" has 25 other characters and leaves 486. The format must hold one %s
    // and be shorter than the limit.
    const std::size_t room = ErrorMsg::kMaxLength - (std::strlen(format) - std::strlen("%s"));
    std::size_t length = std::min(text.size(), room);
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so the cut moves back until the
    // first byte dropped starts one.
    while (length > 0 && length < text.size() && (text[length] & 0xC0) == 0x80)
        --length; // not through the middle of a character

    // OpenCV's texts span lines, and a log line must not.
    char line[ErrorMsg::kMaxLength + 1] = {};
    text = text.substr(0, length);
    text = text.substr(0, text.find_last_not_of('\n') + 1);
    std::replace_copy(text.begin(), text.end(), line, '\n', ' ');
    reportError(errorMsg, format, line, function);
}

} // namespace

FunctionName::FunctionName(std::source_location location) noexcept {
    // The compiler gives a whole signature: "virtual int lumvara::Graph::run()".
    std::string_view name = location.function_name();
    name = name.substr(0, name.find('('));
    // Keeps what follows the return type: "lumvara::Graph::run" in the example. Without a
    // separator the search gives npos, and adding 1 makes it 0, so nothing is removed.
    name.remove_prefix(name.find_last_of(" *&") + 1);
    name.copy(m_text, sizeof m_text - 1);
}

FunctionName::FunctionName(std::string_view className, std::string_view operation) noexcept {
    std::snprintf(m_text, sizeof m_text, "lumvara::%.*s::%.*s", static_cast<int>(className.size()), className.data(),
                  static_cast<int>(operation.size()), operation.data());
}

void logLine(LogLevel level, const char* message, const FunctionName& function) noexcept {
    logMessage(getLogger(), level, "", 0, function.c_str(), kModule, message, LogArgsEnd);
}

void reportError(ErrorMsg* errorMsg, const char* message, const FunctionName& function) noexcept {
    logLine(LogLevel_Error, message, function);
    // Passed as a value, so that a percent sign in the message is not taken for a conversion.
    if (errorMsg)
        errorMsg->set("%s", message);
}

void reportError(ErrorMsg* errorMsg, const char* format, const char* value, const FunctionName& function) noexcept {
    logMessage(getLogger(), LogLevel_Error, "", 0, function.c_str(), kModule, format, value, LogArgsEnd);
    if (errorMsg)
        errorMsg->set(format, value);
}

StatusCode reportCurrentException(ErrorMsg* errorMsg, const char* format, const FunctionName& function) noexcept {
    try {
        // Rethrows the exception being handled, so this must be called from within a catch block;
        // elsewhere the program would terminate. The specific types come before std::exception,
        // their base, which would otherwise catch them.
        throw;
    } catch (const std::bad_alloc&) {
        reportError(errorMsg, "out of memory!", function);
        return StatusCode_OutOfMemory;
    } catch (const cv::Exception& error) {
        reportException(errorMsg, format ? format : "OpenCV exception caught: %s", error.what(), function);
    } catch (const std::exception& error) {
        reportException(errorMsg, format ? format : "exception caught: %s", error.what(), function);
    } catch (...) {
        reportError(errorMsg, "unknown exception caught!", function);
    }
    return StatusCode_Failed;
}

} // namespace lumvara
