// Graph files and word tables as a host hands them over, on a thread with a small stack: whatever JsonCpp itself makes
// of a text, the library reads it within the nesting limit and refuses it beyond, and the host's stack never holds
// more than the limit allows.
#include "framework/json_text.h"
#include "platform/sanitizers.h"
#include "tests/support/host_graph.h"
#include "tests/support/own_process.h"
#include "tests/support/reader_stacks.h"
#include "tests/support/small_stack.h"
#include "tests/support/system_calls.h"

#include <json/reader.h>

#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace lumvara::test {
namespace {

using namespace std::string_literals;

const std::string kByteOrderMark = "\xEF\xBB\xBF";

/// A graph file whose start node holds `members`, and whatever `after` puts past its root.
std::string graphWithStartMembers(const std::string& members, const std::string& after = "") {
    // The node that holds the text comes last, so that a stray closer in it ends the root rather than the graph.
    return R"({"executor": {"executorType": "sequentialExecutor", "sequence": ["start", "final"], "dataStream": {}},
        "node": {"final": {"nodeType": "FinalNode"}, "start": {"nodeType": "StartNode", )"
           + members + "}}}" + after;
}

int creationStatus(const std::string& json) {
    const TempFolder folder;
    const std::u16string path = folder.write("graph.json", json).u16string();
    const char16_t* noFolder = u"";
    GraphInterface* graph = nullptr;
    const int status = createGraphByPath(&noFolder, 1, path.c_str(), &graph);
    destroyGraph(&graph);
    return status;
}

/// Runs a fresh graph that looks up the word "w" in `table`.
Outcome lookUpInTable(const std::string& table) {
    const TempFolder models;
    models.write("words.json", table);
    HostGraph graph(graphJson({{"WordToIndexNode", R"("lutFileName": "words.json")", {"text"}, {"indexes"}}}, {"text"}),
                    models.path());
    graph.setText("text", u"w\0"s);
    return graph.run();
}

const Outcome kTableRefused = failure("Error parsing JSON file: ");

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(JsonDepth, ACommentBeforeAStrayTokenNeitherOpensNorClosesALevel) {
    // After a member's value and a comment, JsonCpp takes any next token but a closing brace for the separator.
    const auto deepByStrayClosers = [](int levels) {
        return R"("x": [)" + repeated(R"({"a": 1 /**/ ] "b": )", levels) + "1" + std::string(levels, '}') + "]";
    };
    std::string flatByStrayOpeners;
    for (int member = 0; member < 40; ++member)
        flatByStrayOpeners += R"("k)" + std::to_string(member) + R"(": 1 /**/ [ )";
    flatByStrayOpeners += R"("last": 1)";

    const auto tableDeepByStrayCloser = [](int levels) {
        return R"({"w": 1 /**/ ] "x": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };

    // Each row has a process of its own, so that one that overflows the stack leaves the others to run.
    const std::pair<std::string, int> graphs[] = {
        {graphWithStartMembers(deepByStrayClosers(kMaxJsonDepth - 4)), StatusCode_Ok},
        {graphWithStartMembers(deepByStrayClosers(kMaxJsonDepth - 3)), StatusCode_InitFailed},
        {graphWithStartMembers(deepByStrayClosers(900)), StatusCode_InitFailed},
        {graphWithStartMembers(deepByStrayClosers(1100)), StatusCode_InitFailed}, // past where the parser throws
        {graphWithStartMembers(flatByStrayOpeners), StatusCode_Ok},
    };
    for (const auto& [json, status] : graphs) {
        SCOPED_TRACE(json.substr(0, 300));
        inOwnProcess([&] { onSmallStack([&] { EXPECT_EQ(creationStatus(json), status); }); });
    }

    const std::pair<std::string, Outcome> tables[] = {
        {tableDeepByStrayCloser(900), kTableRefused},
        {tableDeepByStrayCloser(kMaxJsonDepth), kTableRefused},
        {tableDeepByStrayCloser(kMaxJsonDepth - 1),
         failure("WordToIndexNode::loadLut, word index is not a 32-bit integer!")},
        {"{" + repeated(R"("k": 2 /**/ [ )", 40) + R"("w": 1})", kSuccess},
    };
    for (const auto& [table, outcome] : tables) {
        SCOPED_TRACE(table.substr(0, 300));
        inOwnProcess([&] { onSmallStack([&] { EXPECT_EQ(lookUpInTable(table), outcome); }); });
    }
}

/// Hides `/proc` from the calling thread and those that it starts later, as a sandbox's mount namespace may.
bool hideProcFiles() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

TEST(JsonDepth, AGraphFileIsReadOnTheCallersThreadWhateverItsStackAndWhereNoThreadMayBeStarted) {
    constexpr std::size_t kMainThread = 0;
    const std::size_t stacks[] = {kMainThread, std::size_t{1} << 20, std::size_t{256} << 10, kSmallStackBytes,
                                  std::size_t{64} << 10};
    const std::uint32_t actions[] = {SECCOMP_RET_KILL_PROCESS, SECCOMP_RET_KILL_THREAD, SECCOMP_RET_TRAP,
                                     SECCOMP_RET_ERRNO | EAGAIN};
    const std::string small = graphWithStartMembers(R"("x": 1)");
    const std::string deep = graphWithStartMembers(R"("x": )" + std::string(1100, '[') + std::string(1100, ']'));
    for (const std::size_t stack : stacks) {
        for (const std::uint32_t action : actions) {
            for (const bool withoutProc : {false, true}) {
                SCOPED_TRACE(testing::Message() << "stack " << stack << ", action " << std::hex << action
                                                << (withoutProc ? ", without /proc" : ""));
                inOwnProcess([&] {
                    std::atomic<bool> answered = false;
                    const auto host = [&] {
                        // This thread, and only this one, may start no thread from now on.
                        if (filterSystemCalls({{SYS_clone, action}, {SYS_clone3, action}}) < 0)
                            GTEST_SKIP() << "this system cannot filter system calls";
                        if (withoutProc && !hideProcFiles())
                            GTEST_SKIP() << "this user cannot hide /proc";
                        EXPECT_EQ(creationStatus(small), StatusCode_Ok);
                        EXPECT_EQ(creationStatus(deep), StatusCode_InitFailed);
                        answered = true;
                    };
                    if (stack == kMainThread)
                        host();
                    else
                        onSmallStack(host, stack);
                    EXPECT_TRUE(answered || IsSkipped()) << "the host's thread did not come back";
                });
            }
        }
    }
}

TEST(JsonDepth, AGraphFileForWhichNoStackCanBeMappedFailsAsMemoryDoes) {
    inOwnProcess([] {
        // The guard below the stack is made with this call, which nothing else of creating a graph makes.
        if (filterSystemCalls({{SYS_mprotect, SECCOMP_RET_ERRNO | ENOMEM}}) < 0)
            GTEST_SKIP() << "this system cannot filter system calls";
        EXPECT_EQ(creationStatus(graphWithStartMembers(R"("x": 1)")), StatusCode_OutOfMemory);
    });
}

TEST(JsonDepth, TheStackOfAFileIsKeptAndWhatAFileRefusedTouchedDeepInItIsGivenBack) {
    inOwnProcess([] {
        const std::string small = graphWithStartMembers(R"("x": 1)");
        // The deepest that is read, and then files refused for their depth, past the reader's limit, or broken.
        const std::pair<std::string, int> files[] = {
            {graphWithStartMembers(R"("x": )" + std::string(29, '[') + std::string(29, ']')), StatusCode_Ok},
            {graphWithStartMembers(R"("x": )" + std::string(30, '[') + std::string(30, ']')), StatusCode_InitFailed},
            {graphWithStartMembers(R"("x": )" + std::string(1100, '[') + std::string(1100, ']')),
             StatusCode_InitFailed},
            {graphWithStartMembers(R"("x": )" + std::string(900, '[')), StatusCode_InitFailed},
        };
        for (const auto& [json, status] : files) {
            SCOPED_TRACE(json.substr(0, 120));
            EXPECT_EQ(creationStatus(small), StatusCode_Ok);
            EXPECT_EQ(readerStacks(), 1);
            EXPECT_EQ(creationStatus(json), status);
            EXPECT_EQ(readerStacks(), 1);
            EXPECT_LE(residentInReaderStacks(), std::size_t{64} << 10);
        }
    });
}

TEST(JsonDepth, GraphFilesReadOnFourThreadsAtOnceMapNoStacksOnceWarm) {
#if defined(LUMVARA_ADDRESS_SANITIZER) || defined(LUMVARA_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizers' own allocators map memory as they go";
#endif
    inOwnProcess([] {
        const TempFolder folder;
        // A file that is read, and one that is refused, as a host may try again and again.
        const std::pair<std::u16string, int> files[] = {
            {folder.write("graph.json", graphWithStartMembers(R"("x": [1, [2]])")).u16string(), StatusCode_Ok},
            {folder.write("broken.json", graphWithStartMembers(R"("x": [1, [2])")).u16string(), StatusCode_InitFailed},
        };
        constexpr int kThreads = 4;
        constexpr int kCreations = 250; // of each file on each thread, 2,000 in all
        const auto createOnThreads = [&] {
            std::barrier together(kThreads);
            std::vector<std::jthread> threads;
            for (int thread = 0; thread < kThreads; ++thread) {
                threads.emplace_back([&] {
                    together.arrive_and_wait();
                    for (int i = 0; i < kCreations; ++i) {
                        for (const auto& [path, status] : files) {
                            const char16_t* noFolder = u"";
                            GraphInterface* graph = nullptr;
                            EXPECT_EQ(createGraphByPath(&noFolder, 1, path.c_str(), &graph), status);
                            destroyGraph(&graph);
                        }
                    }
                });
            }
        };
        createOnThreads();

        // A thread that was there before the filter counts each call that maps, protects or unmaps memory on the
        // threads started after it, and lets it go on.
        static std::atomic<int> listener = -1;
        static std::atomic<int> calls = 0;
        std::thread([] {
            listener.wait(-1);
            letHeldCallsGoOn(listener, [](const seccomp_notif& /*call*/) { ++calls; });
        }).detach();
        const std::uint32_t notify = SECCOMP_RET_USER_NOTIF;
        listener = filterSystemCalls({{SYS_mmap, notify}, {SYS_mprotect, notify}, {SYS_munmap, notify}},
                                     SECCOMP_FILTER_FLAG_NEW_LISTENER);
        if (listener < 0)
            GTEST_SKIP() << "this system cannot filter system calls";
        listener.notify_all();
        // However the threads meet, no more stacks are mapped than threads parse at once, and those are kept.
        createOnThreads();
        EXPECT_LT(calls, kThreads * kCreations * 2 / 20);
    });
}

TEST(JsonDepth, AGraphFileIsReadInTimeThatGrowsAsItsCommentsDoNotAsTheirSquare) {
    // The lines are joined, so all of these comments stand on the line of the value before them.
    std::string comments;
    for (int i = 0; i < 60'000; ++i)
        comments += "/* a */ ";
    const std::string graph = graphWithStartMembers(R"("x": 1 )" + comments + R"(, "y": 2)");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(creationStatus(graph), StatusCode_Ok);
    // Some milliseconds; kept, the comments took 8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

/// Small documents that mix what a reader of JSON has to get right: nesting on both sides of the limit, strings with
/// escapes and brackets, comments, scalars, whitespace, a byte-order mark and text after the root, and after a
/// comment in an object, each kind of token where a comma belongs. A quarter of them are flawed: now and then a token
/// that the parsers refuse, and perhaps one character of damage. The same seed gives the same documents.
class JsonMaker {
public:
    /// Where lines are joined before the text is read, a comment that a line feed ends would run to the end of the
    /// text, so such comments come rarely.
    explicit JsonMaker(bool linesJoined) : m_linesJoined(linesJoined) {}

    /// A whole document whose root nests about `levels` deep.
    std::string document(int levels) {
        std::string text = markAndGap() + value(levels);
        gap(text);
        tail(text);
        return text;
    }

    /// A value that nests about `levels` deep, with what a parser skips around it, to stand inside a document.
    std::string value(int levels) {
        m_flawed = chance(25);
        m_strayTokens = 0;
        std::string text;
        gap(text);
        value(text, depthAround(levels));
        gap(text);
        if (m_flawed && chance(50))
            damage(text);
        return text;
    }

    /// How many tokens stand after a comment where a comma belongs, in the last value made.
    int strayTokens() const { return m_strayTokens; }

    /// What follows a root: often a run of brackets deeper than the limit, sometimes a whole value, or nothing.
    std::string tail() {
        std::string text;
        tail(text);
        return text;
    }

    std::string markAndGap() {
        std::string text;
        if (chance(10))
            text += kByteOrderMark;
        gap(text);
        if (chance(3))
            text += kByteOrderMark; // mostly where no parser skips one
        return text;
    }

private:
    /// The engine's output is fixed by the standard; the distributions are not, so they are left out.
    std::uint32_t pick(std::uint32_t count) { return m_random() % count; }
    bool chance(std::uint32_t percent) { return pick(100) < percent; }
    bool flaw() { return m_flawed && chance(3); }
    const char* oneOf(std::initializer_list<const char*> choices) {
        return choices.begin()[pick(static_cast<std::uint32_t>(choices.size()))];
    }

    int depthAround(int levels) {
        if (chance(30))
            return static_cast<int>(pick(5));
        if (chance(70))
            return std::max(0, levels - 4 + static_cast<int>(pick(9)));
        return levels + 5 + static_cast<int>(pick(30));
    }

    /// Opens `depth` levels along one path; the members beside it stay shallow. An innermost container may be empty.
    void value(std::string& text, int depth) {
        if (depth == 0)
            return scalar(text);
        const bool object = chance(40);
        text += object ? '{' : '[';
        const std::uint32_t members = depth == 1 && chance(30) ? 0 : 1 + pick(3);
        const std::uint32_t path = members == 0 ? 0 : pick(members);
        for (std::uint32_t member = 0; member < members; ++member) {
            if (member > 0)
                separator(text, object);
            gap(text);
            if (object) {
                // A repeated name keeps the later value only, so the result would hide how deep the parser went.
                quoted(text, static_cast<char>('a' + member));
                spaces(text); // a comment here is a syntax error
                text += ':';
                gap(text);
            }
            value(text, member == path ? depth - 1 : std::min(depth - 1, static_cast<int>(pick(2))));
            if (!chance(20))
                gap(text);
        }
        if (members == 0)
            spaces(text); // a comment in an empty array is a syntax error
        text += object ? '}' : ']';
    }

    /// Between two members: a comma, or, after a comment, any token at all. An object takes that token for the comma;
    /// an array refuses it.
    void separator(std::string& text, bool object) {
        if (!chance(object ? 30 : 2)) {
            text += ',';
            return;
        }
        ++m_strayTokens;
        text += oneOf({"/**/", " /* } */ ", "/* a */ /**/"});
        // Every kind of token, one that neither reader knows among them.
        text += oneOf({"]",      "]",    "[",     "[",    "{",   ":",         ",", "7", "-1.5e3", "-",      R"("s")",
                       R"("]")", "true", "false", "null", "NaN", "-Infinity", "@", "'", "/**/ ]", "/**/ [", "]]"});
    }

    void scalar(std::string& text) {
        if (chance(50))
            return quoted(text);
        text += flaw() ? oneOf({"tru", "-", "'a'", ".5"})
                       : oneOf({"0", "-12", "3.5e2", "01", "1.", "true", "false", "null"});
    }

    void quoted(std::string& text, std::optional<char> first = std::nullopt) {
        text += '"';
        if (first)
            text += *first;
        for (std::uint32_t piece = pick(3); piece > 0; --piece)
            text += flaw() ? R"(\x)"
                           : oneOf({"a", "[", "]]", "{", "}", R"(\")", R"(\\)", R"(\/)", R"(\n)", R"(\u00e9)", "//",
                                    "/*", "*/", "'", " "});
        text += '"';
    }

    /// What a parser skips between tokens.
    void gap(std::string& text) {
        if (chance(60))
            return;
        for (std::uint32_t piece = 1 + pick(2); piece > 0; --piece) {
            if (flaw())
                text += oneOf({"\f", "/", kByteOrderMark.c_str()});
            else if (!m_linesJoined || chance(5))
                text +=
                    oneOf({" ", "\t", "\r", "\n", "\r\n", "// a [[ \" {\n", "// ]\r", "/* [ \" */", "/**/", "/*/ */"});
            else
                text += oneOf({" ", "\t", "\r", "\n", "\r\n", "// ]\r", "/* [ \" */", "/**/", "/*/ */"});
        }
    }

    void spaces(std::string& text) {
        for (std::uint32_t piece = pick(3); piece > 0; --piece)
            text += flaw() ? oneOf({"\f", "\v", "/**/"}) : oneOf({" ", "\t", "\r", "\n"});
    }

    void tail(std::string& text) {
        const std::uint32_t kind = pick(10);
        if (kind < 3)
            text += " " + std::string(40, '[');
        else if (kind == 3)
            value(text, static_cast<int>(pick(2 * kMaxJsonDepth)));
        else if (kind == 4)
            text += oneOf({R"("[[)", "/* [[", "// [[", "]]}", "/"}) + std::string(kMaxJsonDepth + 1, '[');
    }

    void damage(std::string& text) {
        const std::size_t at = pick(static_cast<std::uint32_t>(text.size()) + 1);
        if (chance(30) && at < text.size())
            text.erase(at, 1);
        else
            text.insert(at, oneOf({"[", "]", "{", "}", "\"", "/", ",", "\\", ":", "*"}));
    }

    std::mt19937 m_random{20240611};
    const bool m_linesJoined;
    bool m_flawed = false;
    int m_strayTokens = 0;
};

int depthOf(const Json::Value& value) {
    int deepest = 0;
    for (const Json::Value& member : value)
        deepest = std::max(deepest, depthOf(member));
    return value.isArray() || value.isObject() ? deepest + 1 : 0;
}

/// What JsonCpp makes of a text, read on this thread, which has a stack of the usual size. Nothing when the text does
/// not parse.
std::optional<Json::Value> readBy(const std::function<bool(const std::string&, Json::Value&)>& reader,
                                  const std::string& text) {
    Json::Value root;
    try {
        if (!reader(text, root))
            return std::nullopt;
    } catch (const Json::Exception&) {
        return std::nullopt; // past its own limit
    }
    return root;
}

bool readsClassically(const std::string& text, Json::Value& root) {
    return Json::Reader().parse(text, root);
}

bool readsAsTheBuilder(const std::string& text, Json::Value& root) {
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
}

TEST(JsonDepth, GraphFilesAndWordTablesReadAsJsonCppReadsThemWithinTheLimitAndNotBeyond) {
    struct Case {
        std::string text;
        bool readWhole = false;
    };
    // JsonCpp is the judge, asked here on an ordinary stack, before the library is asked on a small one.
    JsonMaker graphMaker(true), tableMaker(false);
    std::vector<Case> graphs, tables;
    int nestedTooDeep = 0, deepGraphs = 0, readWithStrayTokens = 0;
    for (int document = 0; document < 4000; ++document) {
        // The root, "node" and the start node take three levels.
        std::string graph =
            graphMaker.markAndGap()
            + graphWithStartMembers(R"("p": )" + graphMaker.value(kMaxJsonDepth - 3), graphMaker.tail());
        // As the library reads a graph file: as text, where a carriage return before a line feed is dropped, and with
        // its lines joined.
        std::string joined;
        for (std::size_t at = 0; at < graph.size(); ++at) {
            if (graph[at] != '\n' && graph.compare(at, 2, "\r\n") != 0)
                joined += graph[at];
        }
        const std::optional<Json::Value> graphRoot = readBy(readsClassically, joined);
        // A line comment before the root hides the whole graph: that reads, and leaves nothing to create.
        graphs.push_back({std::move(graph), graphRoot && depthOf(*graphRoot) <= kMaxJsonDepth && graphRoot->isObject()
                                                && graphRoot->isMember("node")});

        const bool graphHasStrays = graphMaker.strayTokens() > 0;

        std::string table = tableMaker.document(kMaxJsonDepth);
        const bool tableHasStrays = tableMaker.strayTokens() > 0;
        const std::optional<Json::Value> tableRoot = readBy(readsAsTheBuilder, table);
        tables.push_back({std::move(table), tableRoot && depthOf(*tableRoot) <= kMaxJsonDepth});

        for (const std::optional<Json::Value>& root : {graphRoot, tableRoot})
            nestedTooDeep += root && depthOf(*root) > kMaxJsonDepth;
        deepGraphs += graphRoot && depthOf(*graphRoot) > kMaxJsonDepth;
        readWithStrayTokens +=
            (graphHasStrays && graphs.back().readWhole) + (tableHasStrays && tables.back().readWhole);
    }

    inOwnProcess([&] {
        onSmallStack([&] {
            int graphsRead = 0, tablesRead = 0;
            for (const Case& graph : graphs) {
                const int status = creationStatus(graph.text);
                EXPECT_EQ(status, graph.readWhole ? StatusCode_Ok : StatusCode_InitFailed) << graph.text;
                graphsRead += status == StatusCode_Ok;
            }
            for (const Case& table : tables) {
                const Outcome outcome = lookUpInTable(table.text);
                EXPECT_EQ(outcome != kTableRefused, table.readWhole) << outcome << '\n' << table.text;
                tablesRead += outcome != kTableRefused;
            }
            // Each kind of document comes often enough to be tried.
            EXPECT_GT(graphsRead, 500);
            EXPECT_GT(tablesRead, 700);
        });
    });
    EXPECT_GT(nestedTooDeep, 300);
    EXPECT_GT(deepGraphs, 60);
    EXPECT_GT(readWithStrayTokens, 400);
}

} // namespace
} // namespace lumvara::test
