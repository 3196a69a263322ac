// How this layer writes to a descriptor: part after part, and without a signal to the host. For the files of this
// layer only.
#pragma once

#include <cerrno>
#include <cstddef>

namespace lumvara::platform {

/// Runs a call that writes, and gives 0 or an error number. Writing to a broken pipe, or past the limit on file sizes,
/// sends the calling thread a signal that would end the host, and writing to its terminal from the background one that
/// would stop the host's process group. So the three are held back meanwhile; held back, the terminal's is never sent.
/// The one that the call raised is taken back, unless the host had the same one pending for this thread: the call's
/// merges with that one, which stays. So does one that is pending for the whole process after the call, which may be
/// the host's. An interrupted call is made again, a few times.
int withoutSignals(int (*call)(void* context), void* context);

template <typename Call>
int withoutSignals(Call call) {
    return withoutSignals([](void* context) { return (*static_cast<Call*>(context))(); }, &call);
}

/// Hands `writePart` the number of bytes written so far until all are or it fails, and gives 0 or an error number.
template <typename WritePart>
int writeEachPart(std::size_t& done, std::size_t bytes, WritePart writePart) {
    while (done < bytes) {
        const auto count = writePart(done);
        if (count <= 0)
            return count < 0 ? errno : EIO;
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

/// Writes part after part, as `writeEachPart` does, with the signals of `withoutSignals` held back, and gives the
/// number of bytes written.
template <typename WritePart>
std::size_t writeParts(std::size_t bytes, WritePart writePart) {
    std::size_t done = 0;
    withoutSignals([&] { return writeEachPart(done, bytes, writePart); });
    return done;
}

/// Says whether all of the bytes were written.
template <typename WritePart>
bool writeAll(std::size_t bytes, WritePart writePart) {
    return writeParts(bytes, writePart) == bytes;
}

/// A descriptor of ours that is not a standard stream, which takes the place of `descriptor` when that is one: in a
/// host that has closed its standard streams, what is written to one of them must not end up in a file of ours.
int aboveStandardStreams(int descriptor);

} // namespace lumvara::platform
