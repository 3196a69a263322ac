#include "log/crash_locator.h"

#include "log/cached.h"
#include "log/log_paths.h"
#include "log/log_record.h"

#include <algorithm>
#include <mutex>

namespace lumvara {
namespace {

constexpr int kSpareNames = 8;

constinit std::mutex locatorMutex;

template <class Use>
void withLocator(Use use) {
    if (CrashLocator* locator = getCrashLocator()) {
        const std::lock_guard lock(locatorMutex);
        use(*locator);
    }
}

} // namespace

CrashLocator* getCrashLocator() {
    static constinit Cached<platform::Mapping> memory;
    const auto allocate = [] { return platform::Mapping::allocate(sizeof(CrashLocator)); };
    return reinterpret_cast<CrashLocator*>(memory.get(allocate).data());
}

void fillCrashLocator(const void* pool, std::uint32_t poolBytes) {
    withLocator([&](CrashLocator& locator) {
        locator = {};
        kLogStartMark.copy(locator.mark, sizeof locator.mark);
        locator.size = sizeof locator;
        locator.poolAddress = platform::lowAddress(pool);
        locator.poolBytes = poolBytes;
        std::string_view("\r\n").copy(locator.end, sizeof locator.end);
    });
}

void updateCrashLocatorView(const void* view, std::uint32_t viewBytes) {
    withLocator([&](CrashLocator& locator) {
        locator.viewAddress = platform::lowAddress(view);
        locator.viewBytes = viewBytes;
    });
}

void updateCrashLocatorPath(std::u16string_view path) {
    withLocator([&](CrashLocator& locator) {
        std::ranges::fill(locator.path, u'\0');
        path.copy(locator.path, std::size(locator.path));
    });
}

std::u16string getCrashLocatorPath() {
    std::u16string path;
    withLocator([&](CrashLocator& locator) { path.assign(locator.path, std::ranges::find(locator.path, u'\0')); });
    return path;
}

std::u16string makeCrashLocatorName() {
    return u"Local\\vozive_" + getProcessIdText();
}

void publishCrashLocator(platform::SharedView& pointer) {
    const std::u16string base = makeCrashLocatorName();
    std::u16string name = base;
    for (int spare = 0; spare < kSpareNames && platform::sharedMemoryExists(name); ++spare)
        name = base + u'_' + decimalText(spare);

    const std::uint32_t content[] = {platform::lowAddress(getCrashLocator()), 0};
    if (pointer.openNamed(name, sizeof content))
        pointer.safeCopy(0, content, sizeof content);
}

} // namespace lumvara
