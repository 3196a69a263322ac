#include "platform/module.h"

#include "platform/path.h"
#include "platform/unicode.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>

namespace lumvara::platform {
namespace {

/// The loader's record of the file that holds this code, or null.
link_map* ownRecord() {
    Dl_info info{};
    void* self = nullptr;
    const bool found = ::dladdr1(reinterpret_cast<void*>(&libraryFolder), &info, &self, RTLD_DL_LINKMAP) != 0;
    return found ? static_cast<link_map*>(self) : nullptr;
}

} // namespace

Module::~Module() {
    if (m_handle)
        ::dlclose(m_handle);
}

Module Module::load(std::u16string_view path) {
    const std::string native = nativePath(path);
    // The loader takes an empty name for the executable.
    if (native.empty() || !isAbsolutePath(path))
        return {};
    return Module(::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL));
}

Module Module::findLoaded(std::u16string_view fileName) {
    // The loader matches a bare name only against sonames, so the loaded files are walked instead. The walk holds the
    // loader's lock: its callback must not throw.
    struct Search {
        std::string name;
        char path[PATH_MAX] = {};
    } search{nativePath(fileName)};
    const auto visit = [](dl_phdr_info* module, std::size_t, void* context) noexcept {
        auto& wanted = *static_cast<Search*>(context);
        const std::string_view path = module->dlpi_name;
        if (path.substr(path.rfind('/') + 1) != wanted.name)
            return 0;
        path.copy(wanted.path, sizeof wanted.path - 1);
        return 1;
    };
    if (search.name.empty() || ::dl_iterate_phdr(visit, &search) == 0)
        return {};
    return Module(::dlopen(search.path, RTLD_LAZY | RTLD_NOLOAD));
}

Module Module::findSelf() {
    const link_map* self = ownRecord();
    return Module(self ? ::dlopen(self->l_name, RTLD_LAZY | RTLD_NOLOAD) : nullptr);
}

void* Module::symbol(const char* name) const {
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

std::u16string executablePath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || length == sizeof path)
        return {};
    return utf8ToUtf16({path, static_cast<std::size_t>(length)});
}

std::u16string libraryFolder() {
    link_map* self = ownRecord();
    if (!self)
        return {};
    const std::string_view loadedAs = self->l_name;
    if (loadedAs.empty())
        return std::u16string(folderOf(executablePath()));
    if (loadedAs.starts_with('/'))
        return std::u16string(folderOf(utf8ToUtf16(loadedAs)));

    // Loaded by a relative path. The host may have changed its working folder since, but the loader noted where it was.
    char origin[2 * PATH_MAX] = {};
    return ::dlinfo(self, RTLD_DI_ORIGIN, origin) == 0 ? utf8ToUtf16(origin) : std::u16string();
}

} // namespace lumvara::platform
