// Feeds the readers of every other text file that the library parses. The first line of an input names the kind of
// file, and the rest is its content.
#include "log/log_config.h"
#include "log/log_index.h"
#include "platform/file.h"
#include "platform/file_version.h"
#include "platform/profile.h"
#include "productconfig/config_text.h"
#include "tests/whole/samples.h"

#include <cstdlib>

namespace lumvara::test {
namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

const SampleModels& folder() {
    static const SampleModels models;
    return models;
}

void readProfile(std::string_view content) {
    const platform::Profile profile(folder().write("profile", content).u16string());
    profile.number(u"Version", u"Version");
    decryptConfigValue(profile.text(u"Support", u"value"), true);
}

void readVersion(std::string_view content) {
    platform::readFileVersion(folder().write("host.version", content).replace_extension().u16string());
}

/// Housekeeping deletes what a valid line names, so that must lie in a folder of the log directory.
void readIndex(std::string_view content) {
    for (const std::string_view line : platform::splitLines(content)) {
        if (const auto entry = LogIndexEntry::parse(line)) {
            const std::filesystem::path path = entry->path;
            require(path.lexically_normal().parent_path().parent_path() == getCachedLogDirectory());
            require(entry->path.find(u'\0') == std::u16string::npos);
            require(LogIndexEntry::parse(entry->toLine()).value().path == entry->path);
        }
    }
}

/// Runs a sample graph with one of its files replaced. If that fails, the same graph must work with the good file.
void runSample(const std::string& name, const char* file, std::string_view content) {
    const std::string good = contentOf(folder() / file);
    const std::vector<SampleInput> inputs = inputsOf(parseSample(contentOf(sampleFile(name))));
    const GraphPtr graph = loadGraph(sampleFile(name), folder().path());
    folder().write(file, content);
    const RunResult result = runAndRead(*graph, inputs);
    folder().write(file, good);
    // There is no message when the file was loaded, and only an entry's length does not suit the boxes.
    if (!result.message.empty())
        require(runAndRead(*graph, inputs).status == StatusCode_Ok);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view kind = input.substr(0, input.find('\n'));
    const std::string_view content = input.substr(std::min(kind.size() + 1, size));
    if (kind == "profile")
        readProfile(content);
    else if (kind == "version")
        readVersion(content);
    else if (kind == "config")
        parseLogConfig(content);
    else if (kind == "index")
        readIndex(content);
    else if (kind == "words")
        runSample("words", "words.json", content);
    else if (kind == "vocabulary")
        runSample("character_boxes", "letters.txt", content);
    return 0;
}

} // namespace lumvara::test
