#include "log/usage_events.h"

#include "log/log_config.h"
#include "log/log_paths.h"
#include "platform/module.h"
#include "platform/process.h"
#include "productconfig/lasting.h"

#include <algorithm>
#include <vector>

namespace lumvara {
namespace {

using PostGeneralEvent = bool(const char16_t* name, const char16_t** keys, const char16_t** values, int count,
                              std::intptr_t, std::intptr_t, int rate);

PostGeneralEvent* findHostFunction() {
    auto module = platform::Module::findLoaded(u"ruzuruz.dll");
    auto* function = module.function<PostGeneralEvent>("_ruzuruz_mdcinfo_postGeneralEvent");
    if (function)
        std::move(module).keepLoaded();
    return function;
}

/// The host's function may call the library and find the pool exhausted again, which must not go on for ever.
thread_local bool insideHost = false;

struct HostCall {
    HostCall() { insideHost = true; }
    ~HostCall() { insideHost = false; }
};

std::u16string kibibytes(std::int64_t bytes) {
    return decimalText(std::max<std::int64_t>(bytes, 0) / 1024);
}

} // namespace

bool postUsageEvent(const char16_t* name, const std::map<std::u16string, std::u16string>& values, int rate) {
    // During exit the host's library may have destroyed what its function needs.
    if (rate < 1 || values.empty() || platform::isExiting())
        return false;
    static constinit Lasting<PostGeneralEvent*> hostFunction;
    PostGeneralEvent* const post = hostFunction.get(findHostFunction);
    if (!post || insideHost)
        return false;

    std::vector<const char16_t*> keyTexts;
    std::vector<const char16_t*> valueTexts;
    for (const auto& [key, value] : values) {
        keyTexts.push_back(key.c_str());
        valueTexts.push_back(value.c_str());
    }
    const std::u16string rateText = decimalText(rate);
    keyTexts.push_back(u"pb");
    valueTexts.push_back(rateText.c_str());

    const HostCall call;
    return post(name, keyTexts.data(), valueTexts.data(), static_cast<int>(keyTexts.size()), 0, 0, rate);
}

void postCleanEvent(platform::DiskSpace disk, FileTotals left, FileTotals deleted) {
    postUsageEvent(u"public_vozive_clean",
                   {{u"disksize", decimalText(disk.totalMB)},
                    {u"diskfree", decimalText(disk.freeMB)},
                    {u"totalsize", kibibytes(left.bytes)},
                    {u"totalcount", decimalText(std::max<std::int64_t>(left.count, 0))},
                    {u"cleansize", kibibytes(deleted.bytes)},
                    {u"cleancount", decimalText(deleted.count)}},
                   getLogConfigInt(kReportRate));
}

void postIndexEvent(platform::DiskSpace disk, const RescanFigures& found) {
    postUsageEvent(u"public_vozive_index",
                   {{u"disksize", decimalText(disk.totalMB)},
                    {u"diskfree", decimalText(disk.freeMB)},
                    {u"newsize", kibibytes(found.indexed.bytes)},
                    {u"newcount", decimalText(found.indexed.count)},
                    {u"total", decimalText(found.archives)},
                    {u"unzip", decimalText(found.logs)},
                    {u"tmp", decimalText(found.temporary)},
                    {u"unknown", decimalText(found.unknown)},
                    {u"sp", decimalText(found.seconds)}},
                   getLogConfigInt(kReportRate));
}

void postErrorEvent(const std::u16string& name, LogError error, std::uint32_t code) {
    postUsageEvent(u"public_vozive_error",
                   {{u"name", name}, {u"err", decimalText(error)}, {u"code", decimalText(code)}},
                   getLogConfigInt(kReportRate));
}

} // namespace lumvara
