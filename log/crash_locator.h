// Lets an outside tool find the log buffers of a live or crashed process. Any thread may call these functions; they do
// nothing when the locator's memory could not be had.
#pragma once

#include "platform/mapping.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumvara {

/// An address that does not fit its field is 0.
struct CrashLocator {
    char mark[4];
    std::uint32_t size;
    std::uint32_t poolAddress;
    std::uint32_t poolBytes;
    std::uint32_t viewAddress; ///< Of the mapped log file or the memory ring.
    std::uint32_t viewBytes;
    char16_t path[257]; ///< Of the current log file: filled up with zeros, or cut off.
    char end[2];
};
static_assert(sizeof(CrashLocator) == 540);

/// The one locator of the process, or null.
CrashLocator* getCrashLocator();

/// Starts the locator afresh.
void fillCrashLocator(const void* pool, std::uint32_t poolBytes);

void updateCrashLocatorView(const void* view, std::uint32_t viewBytes);
void updateCrashLocatorPath(std::u16string_view path);
std::u16string getCrashLocatorPath();

std::u16string makeCrashLocatorName();

/// Opens `pointer` as named shared memory that holds the locator's address.
void publishCrashLocator(platform::SharedView& pointer);

} // namespace lumvara
