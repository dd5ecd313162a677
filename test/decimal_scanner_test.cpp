// The one decimal grammar: what a number takes from a text, when it is
// whole, and its value; the data-file reader and the keyboard both read it.
#include "state/decimal_scanner.h"

#include <gtest/gtest.h>

#include <cmath>

#include "console_fixture.h"
#include "input/text_scanner.h"

namespace {

TEST(DecimalScanner, WhatANumberTakes) {
    const struct {
        const char* text;
        const char* taken;  // the characters the scanner takes
        bool complete;
        double value;  // of the number, or of its mantissa
    } cases[] = {
        {"12", "12", true, 12},      {"-0.5x", "-0.5", true, -0.5}, {"+.25", "+.25", true, 0.25},
        {"7.", "7.", true, 7},       {"1e3,", "1e3", true, 1000},   {"2.5E-2 ", "2.5E-2", true, 0.025},
        {"1e", "1e", false, 1},      {"1e+", "1e+", false, 1},      {"1ex", "1e", false, 1},
        {"-", "-", false, 0},        {".", ".", false, 0},          {"e5", "", false, 0},
        {"0x1p3", "0", true, 0},     {"inf", "", false, 0},         {"nan", "", false, 0},
        {"1.2.3", "1.2", true, 1.2}, {"--1", "-", false, 0},        {"1e999", "1e999", true, HUGE_VAL},
    };
    for (const auto& c : cases) {
        DecimalScanner d;
        for (const char* p = c.text; *p && d.take(static_cast<unsigned char>(*p)); ++p) {}
        EXPECT_EQ(d.text(), c.taken) << c.text;
        EXPECT_EQ(d.complete(), c.complete) << c.text;
        EXPECT_EQ(d.value(), c.value) << c.text;
        double whole = -1;
        const bool isWhole = DecimalScanner::parseWhole(c.text, whole);
        EXPECT_EQ(isWhole, c.complete && std::string(c.text) == c.taken) << c.text;
    }
}

// The data-file reader and the keyboard read the same numbers; a reader
// refuses an incomplete number and one beyond the range of a double.
TEST(DecimalScanner, ReaderAndKeyboardAgree) {
    e2e::keyboardRunsOut();
    for (const char* text : {"0.25", "-3e2", "1e", "abc", "+.5e-1", "1e999"}) {
        TextScanner sc(text);
        double fromFile = 0;
        const bool fileOk = sc.readReal(fromFile) == TextScanner::Num::Ok;
        e2e::type(std::string(text) + "\n");
        double fromKeys = 0;
        const bool keysOk = con::keyboard().readDouble(fromKeys);
        if (std::string(text) == "1e999") {
            EXPECT_FALSE(fileOk);  // a data file never holds an infinite value
            EXPECT_TRUE(keysOk);   // the keyboard's callers check the range
            continue;
        }
        EXPECT_EQ(fileOk, keysOk) << text;
        if (fileOk) {
            EXPECT_EQ(fromFile, fromKeys) << text;
        }
    }
    con::keyboard().setSource({});
    con::keyboard().setEndOfInput({});
}

}  // namespace
