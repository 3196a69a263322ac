#include "log/zip/zip_writer.h"

#include "log/zip/cipher.h"
#include "log/zip/crc32.h"
#include "log/zip/deflate.h"
#include "log/zip/zip_format.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <optional>

namespace lumvara {

using namespace zip;

namespace {

constexpr std::size_t kLongestName = 259;

/// A field with all its bits set would tell readers to look for the 64-bit form of it.
constexpr std::size_t kMostEntries = 0xFFFE;
constexpr std::uint64_t kMostBytes = 0xFFFF'FFFE;

/// Random bytes that set each entry's keys apart, then one by which a reader notices a wrong password.
using EncryptionHeader = std::array<std::uint8_t, 12>;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char character) { return character < 0x80; });
}

Method methodFor(std::string name) {
    constexpr std::string_view kCompressedSuffixes[] = {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
    std::ranges::transform(name, name.begin(), asciiLower<char>);
    const bool isCompressed = std::any_of(std::begin(kCompressedSuffixes), std::end(kCompressedSuffixes),
                                          [&](std::string_view suffix) { return name.ends_with(suffix); });
    return isCompressed ? Method::Stored : Method::Deflated;
}

} // namespace

class ZipWriter {
public:
    ZipWriter(platform::File file, std::string_view password) : m_file(std::move(file)) {
        if (!password.empty())
            m_initialCipher.emplace(password);
    }

    ZipResult zipAddEntry(std::u16string_view name, std::u16string_view sourcePath);
    ZipResult zipWriteCentralDirectory();

private:
    ZipResult writeEntry(Entry& entry, platform::File& source);
    ZipResult writeData(Entry& entry, platform::File& source, std::optional<Cipher>& cipher);
    void zipDeflate(const ByteSource& source, const ByteSink& sink);
    bool zipPutLocalHeader(const Entry& entry) { return zipWriteOutput(localHeader(entry)); }
    bool rewriteLocalHeader(const Entry& entry);
    bool zipWriteOutput(std::span<const std::uint8_t> bytes);

    platform::File m_file;
    std::uint32_t m_written = 0;
    bool m_outputFailed = false;
    std::optional<Cipher> m_initialCipher; ///< Every entry starts from a copy. The password itself is not kept.
    std::unique_ptr<Deflater> m_deflater;
    std::vector<Entry> m_entries;
};

ZipResult ZipWriter::zipAddEntry(std::u16string_view name, std::u16string_view sourcePath) {
    if (m_outputFailed)
        return ZipResult_FailedEarlier;
    Entry entry;
    entry.name = utf16ToUtf8(name);
    if (entry.name.empty() || entry.name.size() > kLongestName || sourcePath.empty())
        return ZipResult_BadArgument;
    std::replace(entry.name.begin(), entry.name.end(), '\\', '/');

    platform::File source = platform::File::openForReading(sourcePath, platform::Links::Refuse);
    const auto info = source ? source.info() : std::nullopt;
    if (!info)
        return ZipResult_SourceUnreadable;
    if (info->size > kMostBytes || m_entries.size() == kMostEntries)
        return ZipResult_WriteFailed;

    entry.source = *info;
    entry.method = methodFor(entry.name);
    entry.flags = EntryFlag_DataDescriptor | (m_initialCipher ? EntryFlag_Encrypted : 0)
                  | (isAscii(entry.name) ? 0 : EntryFlag_Utf8Name);
    entry.size = info->size;
    if (entry.method == Method::Stored)
        entry.compressedSize = entry.size + (m_initialCipher ? sizeof(EncryptionHeader) : 0);
    entry.offset = m_written;

    const ZipResult result = writeEntry(entry, source);
    if (result == ZipResult_Ok)
        m_entries.push_back(std::move(entry));
    return result;
}

/// Writes the entry with what is known in advance, and then makes it known how the data turned out.
ZipResult ZipWriter::writeEntry(Entry& entry, platform::File& source) {
    std::optional<Cipher> cipher = m_initialCipher;
    EncryptionHeader encryptionHeader{};
    if (cipher) {
        if (!platform::fillRandom(encryptionHeader.data(), encryptionHeader.size() - 1))
            return ZipResult_WriteFailed;
        // The CRC is not known yet, so readers check against the time of day.
        encryptionHeader.back() = static_cast<std::uint8_t>(fileTimeToDosTime(entry.source.modified) >> 8);
        cipher->encrypt(encryptionHeader);
    }

    if (!zipPutLocalHeader(entry))
        return ZipResult_WriteFailed;
    const std::uint32_t dataOffset = m_written;
    if (cipher && !zipWriteOutput(encryptionHeader))
        return ZipResult_WriteFailed;
    if (const ZipResult result = writeData(entry, source, cipher); result != ZipResult_Ok)
        return result;
    const std::uint32_t announcedSize = std::exchange(entry.compressedSize, m_written - dataOffset);

    // An encrypted entry has to keep its descriptor: without that flag, readers would check against the CRC.
    if (cipher) {
        if (entry.method == Method::Stored && entry.compressedSize != announcedSize)
            return ZipResult_SizeChanged;
        return zipWriteOutput(dataDescriptor(entry)) ? ZipResult_Ok : ZipResult_WriteFailed;
    }
    entry.flags &= ~EntryFlag_DataDescriptor;
    if (entry.method == Method::Deflated)
        entry.flags |= EntryFlag_MaximumCompression;
    return rewriteLocalHeader(entry) ? ZipResult_Ok : ZipResult_WriteFailed;
}

/// Passes the source into the archive, and sets the entry's CRC and size from what was read.
ZipResult ZipWriter::writeData(Entry& entry, platform::File& source, std::optional<Cipher>& cipher) {
    ZipResult result = ZipResult_Ok;
    entry.size = 0;

    // After a failure on either side the input just ends, and `result` tells why.
    const auto read = [&](std::span<std::uint8_t> buffer) -> std::size_t {
        if (result != ZipResult_Ok)
            return 0;
        const auto count = source.read(buffer.data(), buffer.size());
        if (!count || *count > kMostBytes - entry.size) {
            result = count ? ZipResult_WriteFailed : ZipResult_SourceUnreadable;
            return 0;
        }
        entry.crc = extendCrc32(entry.crc, buffer.first(*count));
        entry.size += *count;
        return *count;
    };
    const auto write = [&](std::span<std::uint8_t> bytes) {
        if (cipher)
            cipher->encrypt(bytes);
        if (result == ZipResult_Ok && !zipWriteOutput(bytes))
            result = entry.method == Method::Stored ? ZipResult_StoreFailed : ZipResult_WriteFailed;
    };

    if (entry.method == Method::Stored) {
        std::array<std::uint8_t, 16384> chunk{};
        while (const std::size_t count = read(chunk))
            write({chunk.data(), count});
    } else {
        zipDeflate(read, write);
    }
    return result;
}

void ZipWriter::zipDeflate(const ByteSource& source, const ByteSink& sink) {
    if (!m_deflater)
        m_deflater = std::make_unique<Deflater>();
    m_deflater->compress(source, sink);
}

bool ZipWriter::rewriteLocalHeader(const Entry& entry) {
    const std::uint32_t end = std::exchange(m_written, entry.offset);
    const bool done = m_file.seek(entry.offset) && zipPutLocalHeader(entry) && m_file.seek(end);
    m_written = end;
    m_outputFailed |= !done;
    return done;
}

bool ZipWriter::zipWriteOutput(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMostBytes - m_written || !m_file.write(bytes.data(), bytes.size())) {
        m_outputFailed = true;
        return false;
    }
    m_written += bytes.size();
    return true;
}

ZipResult ZipWriter::zipWriteCentralDirectory() {
    // A failed write may have got anywhere. The entries before it can still be listed, after whatever it left.
    if (m_outputFailed) {
        const auto size = m_file.size();
        if (!size || *size > kMostBytes || !m_file.seek(*size))
            return ZipResult_WriteFailed;
        m_written = *size;
    }

    const std::uint32_t offset = m_written;
    for (const Entry& entry : m_entries) {
        if (!zipWriteOutput(centralHeader(entry)))
            return ZipResult_WriteFailed;
    }
    const bool done = zipWriteOutput(endRecord(m_entries.size(), m_written - offset, offset)) && m_file.close();
    return done ? ZipResult_Ok : ZipResult_WriteFailed;
}

void ZipWriterDeleter::operator()(ZipWriter* writer) const {
    delete writer;
}

ZipHandle zipCreate(std::u16string_view path, std::string_view password) {
    platform::File file = platform::File::openForWriting(path, platform::WriteMode::CreateOrTruncate);
    return ZipHandle(file ? new ZipWriter(std::move(file), password) : nullptr);
}

ZipResult zipAdd(const ZipHandle& handle, std::u16string_view nameInArchive, std::u16string_view sourcePath) {
    return handle ? handle->zipAddEntry(nameInArchive, sourcePath) : ZipResult_BadArgument;
}

ZipResult zipClose(ZipHandle handle) {
    return handle ? handle->zipWriteCentralDirectory() : ZipResult_BadArgument;
}

} // namespace lumvara
