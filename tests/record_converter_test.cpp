#include "records/record_converter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/literal_model.h"

namespace datconv {
namespace {

CommText textOf(const std::string& s) {
    CommText t;
    t.fill(' ');
    std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), 800)), t.begin());
    return t;
}
std::string str(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }
std::string spaces(std::size_t n) { return std::string(n, ' '); }

TEST(ReplaceChar, ReplacesEveryMatchAndIgnoresEmptyArguments) {
    struct Case {
        std::string target, find, replacement, expected;
    } cases[] = {
        // One case a line.
        // clang-format off
        {"a-b-c", "-", "+", "a+b+c"},
        {"a-b-c", "-x", "+y", "a+b+c"},  // only the first byte of each counts
        {"a-b-c", "", "+", "a-b-c"},
        {"a-b-c", "-", "", "a-b-c"},
        {"", "-", "+", ""},
        {std::string("\0\0", 2), std::string("\0", 1), "z", "zz"},
        // clang-format on
    };
    for (Case c : cases) {
        ReplaceChar(c.target, c.find, c.replacement);
        EXPECT_EQ(c.target, c.expected) << c.find << "/" << c.replacement;
    }
}

TEST(CleanCommText, TrimsOnlySpacesThenBlanksControlAndHighBytes) {
    RecordConverter conv;
    struct Case {
        std::string name, text, expectedStart;
    } cases[] = {
        {"leading spaces move the text left", "   ABC", "ABC "},
        {"tab stops the trim and becomes a space", "\tA", " A "},
        {"CR LF at the end stays as two spaces", "AB\r\n", "AB  "},
        {"NUL survives", std::string("\0A\0", 3), std::string("\0A\0 ", 4)},
        {"125 survives, 126 does not", "}~\x7f", "}   "},
        {"bytes 32 to 124 survive", " !\"#0Az{|", "!\"#0Az{| "},
        {"accented letters and box drawing become spaces",
         "\x82\xc4\xff"
         "x",
         "   x"},
    };
    for (const Case& c : cases) {
        CommText out = conv.cleanCommText(textOf(c.text));
        EXPECT_EQ(str(out).substr(0, c.expectedStart.size()), c.expectedStart) << c.name;
        EXPECT_EQ(str(out).substr(c.expectedStart.size()), spaces(800 - c.expectedStart.size())) << c.name;
    }
}

TEST(CleanCommText, FullTextOfNulsIsKeptWhole) {
    CommText zeros{};
    CommText out = RecordConverter().cleanCommText(zeros);
    EXPECT_EQ(out, zeros);
}

// The text is moved left by its leading spaces and then cleaned over its
// full width a vector at a time: every count of leading spaces around a
// word's and a vector's edge, and the longest, with every byte value after
// them, copied out and cleaned in place.
TEST(CleanCommText, EveryByteAfterLeadingSpacesAtEveryAlignment) {
    RecordConverter conv;
    std::vector<std::size_t> leads;
    for (std::size_t n = 0; n <= 33; ++n) leads.push_back(n);
    for (std::size_t n : {63, 64, 65, 255, 256, 257, 543, 544, 545, 784, 785, 792, 798, 799, 800}) leads.push_back(n);
    for (std::size_t lead : leads) {
        std::string text(800, ' ');
        for (std::size_t i = lead; i < 800; ++i)
            text[i] = static_cast<char>((i - lead + 1) % 256);  // 1, 2, ... 255, 0, 1, ...
        if (lead < 800) text[799] = '\x7f';  // not a space, so not trimmed, but cleaned: the last byte too
        const std::string expected = model::cleanCommText(text);
        EXPECT_EQ(str(conv.cleanCommText(textOf(text))), expected) << lead << " leading spaces";
        CommText inPlace = textOf(text);
        conv.cleanCommText(inPlace, inPlace);
        EXPECT_EQ(str(inPlace), expected) << lead << " leading spaces, in place";
    }
}

TEST(LeadingSpaces, CountsOnlySpacesUpToTheFirstOtherByte) {
    // Every length up to three words, the first other byte at every place,
    // and bytes that differ from a space in one bit only.
    for (std::size_t n = 0; n <= 24; ++n) {
        for (std::size_t at = 0; at <= n; ++at) {
            for (std::uint8_t other : {0x00, 0x21, 0x30, 0xA0, 0x09}) {
                std::vector<std::uint8_t> bytes(n, 0x20);
                if (at < n) bytes[at] = other;
                EXPECT_EQ(leadingSpaces(bytes), at) << n << " bytes, other at " << at;
            }
        }
    }
}

NewDataRecord build(const std::string& cleaned, const OldDataRecord& old = {}) {
    return RecordConverter().buildNewRecord(old, textOf(cleaned));
}

TEST(BuildNewRecord, LinesComeFromSlicesAtFiftyStrides) {
    // put(p, c): c at 1-based position p. 'L' marks positions that are lost.
    std::string text(800, ' ');
    auto put = [&](int p, char c) { text[static_cast<std::size_t>(p - 1)] = c; };
    put(1, 'g'), put(49, 'a');  // slice 1: 1..49
    put(50, 'b'), put(98, 'c');  // slice 2: 50..98
    put(99, 'L');  // between slices 2 and 3
    put(100, 'd');  // slice 3: 100..148
    put(749, 'L');
    put(750, 'e'), put(798, 'f');  // slice 16: 750..798
    put(799, 'L'), put(800, 'L');
    NewDataRecord rec = build(text);
    EXPECT_EQ(str(rec.commLine(1)), "g" + spaces(47) + "a");
    EXPECT_EQ(str(rec.commLine(2)), "b" + spaces(47) + "c");
    EXPECT_EQ(str(rec.commLine(3)), "d" + spaces(48));
    EXPECT_EQ(str(rec.commLine(16)), "e" + spaces(47) + "f");
    for (int k : {4, 15, 17, 25}) EXPECT_EQ(str(rec.commLine(static_cast<std::size_t>(k))), spaces(49)) << k;
    EXPECT_EQ(str(rec.bytes).find('L'), std::string::npos);
}

TEST(BuildNewRecord, SlicesAreTrimmedAndPadded) {
    std::string text = "   ABC" + spaces(43) + "  indented  " + spaces(800);
    NewDataRecord rec = build(text.substr(0, 800));
    EXPECT_EQ(str(rec.commLine(1)), "ABC" + spaces(46));
    EXPECT_EQ(str(rec.commLine(2)), "indented" + spaces(41));  // position 50 starts slice 2
    EXPECT_EQ(str(rec.commLine(3)), spaces(49));
}

TEST(BuildNewRecord, CopiesOldRecordAndKeepsNulLines) {
    OldDataRecord old;
    for (std::size_t i = 0; i < old.bytes.size(); ++i) old.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    NewDataRecord rec = RecordConverter().buildNewRecord(old, CommText{});
    EXPECT_TRUE(std::equal(old.bytes.begin(), old.bytes.end(), rec.oldPart().begin()));
    for (std::size_t k = 1; k <= 16; ++k) EXPECT_EQ(str(rec.commLine(k)), std::string(49, '\0')) << k;
    for (std::size_t k = 17; k <= 25; ++k) EXPECT_EQ(str(rec.commLine(k)), spaces(49)) << k;
}

TEST(RecordLayouts, OffsetsOfFieldsAndLines) {
    std::size_t next = 0;
    for (const Field& f : kDataFields) {
        EXPECT_EQ(f.offset, next);
        next += f.width;
    }
    EXPECT_EQ(next, OldDataRecord::size);
    OldDataRecord old;
    EXPECT_EQ(old.field(field11).data() - old.bytes.data(), 204);
    EXPECT_EQ(old.field(field11).size(), 29u);
    EXPECT_EQ(NewDataRecord::lineOffset(2), 567u);
    EXPECT_EQ(NewDataRecord::lineOffset(16), 1253u);
    EXPECT_EQ(NewDataRecord::lineOffset(17), 1302u);
    EXPECT_EQ(NewDataRecord::lineOffset(25), 1694u);
}

// Random texts weighted towards what makes the rules interesting: runs of
// spaces at the ends and at slice borders, control bytes, NULs, high bytes.
TEST(RecordConverter, AgreesWithLiteralRulesOnRandomTexts) {
    std::mt19937 rng(12345);
    RecordConverter conv;
    for (int round = 0; round < 500; ++round) {
        std::string text(800, ' ');
        int density = static_cast<int>(rng() % 100);
        for (char& c : text) {
            unsigned r = rng() % 100;
            if (static_cast<int>(r) >= density) continue;
            unsigned kind = rng() % 8;
            c = static_cast<char>(kind == 0 ? rng() % 32 : kind == 1 ? 125 + rng() % 131 : 32 + rng() % 94);
        }
        std::string old(518, '\0');
        for (char& c : old) c = static_cast<char>(rng());
        CommText cleaned = conv.cleanCommText(textOf(text));
        ASSERT_EQ(str(cleaned), model::cleanCommText(text)) << "round " << round;
        CommText inPlace = textOf(text);  // as the pass cleans a record's own buffer
        conv.cleanCommText(inPlace, inPlace);
        ASSERT_EQ(inPlace, cleaned) << "round " << round;
        OldDataRecord oldRec;
        std::copy(old.begin(), old.end(), oldRec.bytes.begin());
        NewDataRecord built;
        built.bytes.fill(0xEE);  // every byte must be set
        conv.buildNewRecord(oldRec, cleaned, built);
        ASSERT_EQ(str(built.bytes), model::buildNewRecord(old, str(cleaned))) << "round " << round;
    }
}

}  // namespace
}  // namespace datconv
