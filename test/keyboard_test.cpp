// The keyboard's formatted reads over a scripted source: blanks and line
// ends skipped, exactly what each read consumes, numbers, over-long words,
// and end of input at every kind of read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "console_fixture.h"

namespace {

using EndOfInput = e2e::KeyboardRanOut;

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::keyboardRunsOut();
        kb.setReadObserver(nullptr);
    }
    void TearDown() override {
        kb.setEndOfInput(nullptr);
        kb.setReadObserver(nullptr);
        kb.setSource(con::Keyboard::fromString(""));
    }
    static void keys(const std::string& text) { e2e::type(text); }
    con::Keyboard& kb = con::keyboard();
};

TEST_F(KeyboardTest, WordsSkipBlanksAndLineEnds) {
    keys(" \n\t  data/nuc_small.txt \r\n\n   out.log\nlast");
    EXPECT_EQ(kb.readWord(255), "data/nuc_small.txt");
    EXPECT_EQ(kb.readWord(255), "out.log");
    EXPECT_EQ(kb.readWord(255), "last");  // ended by the end of input
    EXPECT_THROW(kb.readWord(255), EndOfInput);
}

TEST_F(KeyboardTest, ReadCharConsumesOneCharacterOnly) {
    keys("25");
    EXPECT_EQ(kb.readChar(), '2');
    EXPECT_EQ(kb.readChar(), '5');

    // A command key leaves the rest of its line for the next reads.
    keys("\n  f 1 2\n3+4\n");
    EXPECT_EQ(kb.readChar(), 'f');
    long long v = 0;
    ASSERT_TRUE(kb.readInt(v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(kb.readWord(255), "2");
    EXPECT_EQ(kb.readWord(255), "3+4");
}

TEST_F(KeyboardTest, OverlongWordIsFlaggedAndConsumedWhole) {
    keys("abcdefgh next abcde");
    bool tooLong = false;
    EXPECT_EQ(kb.readWord(5, &tooLong), "abcde");
    EXPECT_TRUE(tooLong);
    EXPECT_EQ(kb.readWord(5, &tooLong), "next");
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(kb.readWord(5, &tooLong), "abcde");  // exactly the limit
    EXPECT_FALSE(tooLong);
}

TEST_F(KeyboardTest, Integers) {
    long long v = 99;
    keys("x");
    EXPECT_FALSE(kb.readInt(v));
    EXPECT_EQ(v, 99);
    EXPECT_EQ(kb.readChar(), 'x');  // nothing consumed

    keys("  -12\n+7 05 12abc -x");
    ASSERT_TRUE(kb.readInt(v));
    EXPECT_EQ(v, -12);
    ASSERT_TRUE(kb.readInt(v));
    EXPECT_EQ(v, 7);
    ASSERT_TRUE(kb.readInt(v));
    EXPECT_EQ(v, 5);
    ASSERT_TRUE(kb.readInt(v));
    EXPECT_EQ(v, 12);
    EXPECT_EQ(kb.readWord(255), "abc");
    EXPECT_FALSE(kb.readInt(v));  // only the sign is consumed
    EXPECT_EQ(kb.readChar(), 'x');
}

TEST_F(KeyboardTest, OutOfRangeIntegerSaturatesAndIsConsumedWhole) {
    keys("123456789012345678901234567890 -123456789012345678901234567890 next");
    long long v = 0;
    ASSERT_TRUE(kb.readInt(v));
    EXPECT_GT(v, 100000000000000000LL);
    ASSERT_TRUE(kb.readInt(v));
    EXPECT_LT(v, -100000000000000000LL);
    EXPECT_EQ(kb.readWord(255), "next");
}

struct DoubleCase {
    const char* text;
    bool ok;
    double value;
    const char* rest;  // the word that the next read finds
};

TEST_F(KeyboardTest, Doubles) {
    const DoubleCase cases[] = {
        {"0.75 .", true, 0.75, "."},  {"\n -1 .", true, -1.0, "."}, {"1e-3 .", true, 0.001, "."},
        {"1E+2 .", true, 100.0, "."}, {".5 .", true, 0.5, "."},     {"3. .", true, 3.0, "."},
        {"2.5kg", true, 2.5, "kg"},   {"abc", false, 0, "abc"},     {"-abc", false, 0, "abc"},
        {"+.e5", false, 0, "e5"},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.text);
        keys(c.text);
        double v = -42;
        ASSERT_EQ(kb.readDouble(v), c.ok);
        if (c.ok)
            EXPECT_DOUBLE_EQ(v, c.value);
        else
            EXPECT_EQ(v, -42);
        EXPECT_EQ(kb.readWord(255), c.rest);
    }
}

TEST_F(KeyboardTest, DiscardLineDropsTheRestOfTheLine) {
    keys("y the rest of this line\n  next\nz");
    EXPECT_EQ(kb.readChar(), 'y');
    kb.discardLine();
    EXPECT_EQ(kb.readWord(255), "next");
    kb.discardLine();  // only its line end was left
    EXPECT_EQ(kb.readChar(), 'z');
    kb.discardLine();  // at the end of input: no read, no handler
}

TEST_F(KeyboardTest, WaitKeyDoesNotConsume) {
    keys("Q");
    kb.waitKey();
    kb.waitKey();
    EXPECT_EQ(kb.readChar(), 'Q');
}

TEST_F(KeyboardTest, EndOfInputAtEveryKindOfRead) {
    long long i = 0;
    double d = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"readWord", [&] { kb.readWord(255); }}, {"readChar", [&] { kb.readChar(); }},
        {"readInt", [&] { kb.readInt(i); }},     {"readDouble", [&] { kb.readDouble(d); }},
        {"waitKey", [&] { kb.waitKey(); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        keys("");
        EXPECT_THROW(read(), EndOfInput);
        // Blanks and line ends before the end: the formatted reads skip
        // them and then meet the end.  (For the wait, a blank is a key.)
        if (std::string(name) == "waitKey") continue;
        keys(" \n\t \n");
        EXPECT_THROW(read(), EndOfInput);
    }
}

TEST_F(KeyboardTest, ObserverSeesWhatEachReadTook) {
    std::vector<std::string> seen;
    kb.setReadObserver([&](const std::string& t) { seen.push_back(t); });
    keys("  abcdefgh F 12x -0.5\n");
    kb.readWord(4);
    kb.readChar();
    long long i = 0;
    kb.readInt(i);
    kb.readChar();
    double d = 0;
    kb.readDouble(d);
    EXPECT_EQ(seen, (std::vector<std::string>{"abcd...", "F", "12", "x", "-0.5"}));
}

}  // namespace
