/*
 * Checks how exceptions and error texts become a status and a message of at most 511 bytes.
 * outcomeOf throws a value and reports it from inside the handler, while the ErrorMsg tests call
 * the object directly.
 */
#include "framework/failure.h"
#include "tests/support/outcome.h"

#include <gmock/gmock.h>
#include <opencv2/core.hpp>

namespace lumvara::test {

// Declared outside the unnamed namespace, which would otherwise be part of the qualified name. The
// return type and the decoy's "::" and comma must not end up in the result.
struct Named {
    static const char* name(FunctionName& out, std::pair<int, int> /*decoy*/) {
        out = FunctionName();
        return out.c_str();
    }
};

namespace {

template <class Exception>
Outcome outcomeOf(const Exception& exception, const char* format = nullptr) {
    ErrorMsg errorMsg;
    try {
        throw exception;
    } catch (...) {
        // Has to run inside the handler, where the exception is still the current one.
        const int status = reportCurrentException(&errorMsg, format);
        return {status, errorMsg.get()};
    }
}

TEST(ErrorMsg, KeepsTheFirstMessageThatFits) {
    ErrorMsg errorMsg;
    EXPECT_FALSE(errorMsg.set("%s", ""));
    // A text of 512 characters is refused, not cut, and leaves the object free for the next one.
    EXPECT_FALSE(errorMsg.set("%512d", 1));
    EXPECT_TRUE(errorMsg.set("%511d", 1));
    EXPECT_FALSE(errorMsg.set("second"));
    EXPECT_EQ(errorMsg.get().size(), 511U);

    errorMsg.clear();
    // Without arguments the text is taken literally, so its "%s" survives.
    reportError(&errorMsg, "100%s sure");
    EXPECT_EQ(errorMsg.get(), "100%s sure");
}

TEST(Failure, EveryExceptionBecomesAStatusAndAMessage) {
    EXPECT_EQ(outcomeOf(std::bad_alloc()), (Outcome{4, "out of memory!"}));
    // The inner line break becomes a space and the last one is dropped.
    EXPECT_EQ(outcomeOf(std::runtime_error("two\nlines\n")), failure("exception caught: two lines"));
    EXPECT_EQ(outcomeOf(42), failure("unknown exception caught!"));

    const Outcome openCv = outcomeOf(cv::Exception(-1, std::string(2000, 'x'), "f", "f.cpp", 1));
    EXPECT_THAT(openCv.message, testing::StartsWith("OpenCV exception caught: OpenCV"));
    EXPECT_EQ(openCv.message.size(), 511U);
}

TEST(Failure, ALongTextIsCutBetweenCharacters) {
    // The brackets leave 509 bytes for the text. The accented letter takes bytes 509 and 510, so
    // it is dropped whole, and the closing bracket is kept.
    const std::string fits(508, 'x');
    EXPECT_EQ(outcomeOf(std::runtime_error(fits + "\u00E9"), "[%s]"), failure('[' + fits + ']'));
}

TEST(Failure, TheFunctionNameIsQualifiedAndBare) {
    FunctionName name;
    EXPECT_STREQ(Named::name(name, {}), "lumvara::test::Named::name");
}

} // namespace
} // namespace lumvara::test
