#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace lumvara::platform {

/// One reference to a shared object in this process. The shared object stays loaded at least as long as this does.
class Module {
public:
    Module() = default;
    Module(Module&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Module& operator=(Module other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    ~Module();

    /// Loads a shared object. A relative path is refused: it would be searched for in places that others control.
    static Module load(std::u16string_view path);

    /// The shared object of that file name, from whatever folder, when the process has it already. Loads nothing.
    static Module findLoaded(std::u16string_view fileName);

    /// The shared object that holds this code.
    static Module findSelf();

    explicit operator bool() const { return m_handle != nullptr; }

    /// An exported function, or null.
    template <class Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(symbol(name));
    }

    /// Gives this reference up without dropping it: the shared object stays for the rest of the process.
    void keepLoaded() && { m_handle = nullptr; }

private:
    explicit Module(void* handle) : m_handle(handle) {}

    void* symbol(const char* name) const;

    void* m_handle = nullptr;
};

/// The absolute path of the host's executable; empty when it cannot be found.
std::u16string executablePath();

/// The absolute folder of the file that holds this code, without a trailing separator; empty when it cannot be found.
std::u16string libraryFolder();

} // namespace lumvara::platform
