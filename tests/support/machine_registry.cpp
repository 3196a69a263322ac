#include <fcntl.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps the library away from the machine's registry, whose place no setting changes. This takes the place of the C
// library's `open`, also in every copy of lumvara that a test loads, and gives "$XDG_CONFIG_HOME/machine.ini" instead.
extern "C" [[gnu::visibility("default")]] int openForTests(const char* path, int flags, ...) asm("open");

int openForTests(const char* path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = creates ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    if (std::strcmp(path, "/etc/lumvara/registry.ini") != 0)
        return open64(path, flags, mode);

    const char* folder = std::getenv("XDG_CONFIG_HOME");
    char standIn[PATH_MAX];
    std::snprintf(standIn, sizeof standIn, "%s/machine.ini", folder ? folder : "/nonexistent");
    return open64(standIn, flags, mode);
}
