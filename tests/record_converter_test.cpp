#include "records/record_converter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/convert_record_builds.h"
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

// The one step the pass takes against the literal model's two steps, each
// test once for each build of it (RecordConverter::convertRecord picks one
// by the CPU): portable, SSE2 and AVX2, skipped on a CPU without it. Every
// byte of the record is set.

// Where two records first differ, as "line 3 byte 12: 0x41, expected 0x20";
// empty when they are the same.
std::string firstDifference(const std::string& got, const std::string& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (got[i] == expected[i]) continue;
        char where[96];
        if (i < OldDataRecord::size) {
            std::snprintf(where, sizeof where, "old part byte %zu", i);
        } else {
            std::snprintf(where, sizeof where, "line %zu byte %zu", (i - OldDataRecord::size) / 49 + 1,
                          (i - OldDataRecord::size) % 49);
        }
        char bytes[48];
        std::snprintf(bytes, sizeof bytes, ": 0x%02X, expected 0x%02X", static_cast<unsigned char>(got[i]),
                      static_cast<unsigned char>(expected[i]));
        return std::string(where) + bytes;
    }
    return got.size() == expected.size() ? "" : "length differs";
}

// An old record of every byte value, so that a misplaced copy shows.
std::string oldBytes() {
    std::string old(OldDataRecord::size, '\0');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7 + 3);
    return old;
}

class ConvertRecord : public testing::TestWithParam<test::ConvertRecordBuild> {
protected:
    void SetUp() override {
        if (!GetParam().runsHere()) GTEST_SKIP() << "this CPU cannot run the " << GetParam().name << " build";
    }

    // Whether the build agrees with the model on text (800 bytes); what names
    // the case in a failure. Each record lies in a block of its own size on
    // the heap, so that the sanitizers catch a read or write past it.
    void expectConverts(const std::string& text, const std::string& what, const std::string& old = oldBytes()) const {
        ASSERT_EQ(text.size(), kCommTextLength) << what;
        const std::string expected = model::buildNewRecord(old, model::cleanCommText(text));
        const std::vector<std::uint8_t> oldRecord(old.begin(), old.end());
        const std::vector<std::uint8_t> commText(text.begin(), text.end());
        std::vector<std::uint8_t> built(NewDataRecord::size, 0xEE);
        GetParam().convert(std::span<const std::uint8_t, OldDataRecord::size>(oldRecord.data(), oldRecord.size()),
                           std::span<const std::uint8_t, kCommTextLength>(commText.data(), commText.size()),
                           std::span<std::uint8_t, NewDataRecord::size>(built.data(), built.size()));
        EXPECT_EQ(firstDifference(str(built), expected), "") << what;
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, ConvertRecord, testing::ValuesIn(test::convertRecordBuilds()),
                         [](const testing::TestParamInfo<test::ConvertRecordBuild>& info) { return info.param.name; });

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// The program asks the C library what it found of the CPU at start-up; the
// compiler's own check asks the CPU (and the system, for the AVX registers)
// itself.
TEST(CpuCheck, AgreesWithTheCpuAskedDirectly) {
    if (std::getenv("GLIBC_TUNABLES")) GTEST_SKIP() << "GLIBC_TUNABLES may turn AVX2 off on purpose";
    __builtin_cpu_init();
    EXPECT_EQ(cpuHasAvx2(), static_cast<bool>(__builtin_cpu_supports("avx2")));
}
#endif

// The text with first leading spaces before body, cut or padded with spaces
// to 800 bytes: body's position i is the cleaned text's position i when body
// starts with a byte other than a space.
std::string shifted(const std::string& body, std::size_t first) {
    std::string text = spaces(first) + body;
    text.resize(kCommTextLength, ' ');
    return text;
}

// Letters, with a space now and then: text whose lines have no leading
// spaces of their own unless a case puts them there.
std::string letters() {
    std::string body(kCommTextLength, ' ');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = i % 11 == 10 ? ' ' : static_cast<char>('a' + i % 26);
    return body;
}

std::string describe(const char* format, std::size_t a, std::size_t b = 0, std::size_t c = 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// With three leading spaces or fewer only the last line can reach past the
// raw text; with more, any line can: each table runs both ways, at the
// border.
constexpr std::size_t kTextStarts[] = {0, 3, 4};

// Each line starts with every count of bytes that clean to spaces, from
// none to all 49: spaces, and bytes that are spaces only once cleaned (a
// lead counted on the raw text would miss them), with each line's
// neighbours holding other counts; once more with a NUL in the text.
TEST_P(ConvertRecord, EveryLeadOfEveryLine) {
    const char cleanedToSpace[] = {'\t', '\x7f', '\x82', '\x1f', '\xff', '\x01', '~'};
    for (std::size_t first : kTextStarts) {
        for (int kind = 0; kind < 3; ++kind) {
            for (std::size_t lead = 0; lead <= 49; ++lead) {
                std::string body = letters();
                for (std::size_t k = 1; k <= NewDataRecord::textLines; ++k) {
                    const std::size_t n = (lead + 7 * k) % 50;
                    for (std::size_t i = 0; i < n; ++i) {
                        char& c = body[NewDataRecord::textStart(k) + i];
                        c = kind == 0 ? ' ' : cleanedToSpace[(i + k) % sizeof cleanedToSpace];
                    }
                }
                if (kind == 2) body[797] = '\0';
                expectConverts(shifted(body, first), describe("leads from %zu, %zu leading spaces, kind %zu", lead,
                                                              first, static_cast<std::size_t>(kind)));
                if (HasFailure()) return;
            }
        }
    }
}

// Control bytes, NULs and the bytes at the edges of the kept range at a
// line's first byte, its last, both, and the byte lost before it.
TEST_P(ConvertRecord, ControlBytesAndNulsAtTheEdgesOfLines) {
    const unsigned char values[] = {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x20, 0x21, 0x7D, 0x7E, 0x7F, 0x80, 0xC4, 0xFF};
    for (std::size_t first : kTextStarts) {
        for (unsigned char v : values) {
            for (int where = 0; where < 4; ++where) {
                std::string body = letters();
                for (std::size_t k = 1; k <= NewDataRecord::textLines; ++k) {
                    const std::size_t s = NewDataRecord::textStart(k);
                    if (where == 0 || where == 2) body[s] = static_cast<char>(v);
                    if (where == 1 || where == 2) body[s + 48] = static_cast<char>(v);
                    if (where == 3 && s > 0) body[s - 1] = static_cast<char>(v);
                }
                expectConverts(shifted(body, first), describe("byte 0x%02zX at place %zu, %zu leading spaces", v,
                                                              static_cast<std::size_t>(where), first));
            }
        }
    }
}

// Every byte value at every position of every line: in text t, byte j of
// line k is t + 16k + 37j (mod 256).
TEST_P(ConvertRecord, EveryByteAtEveryPositionOfEveryLine) {
    for (std::size_t first : kTextStarts) {
        for (std::size_t t = 0; t < 256; ++t) {
            std::string body = letters();
            for (std::size_t k = 1; k <= NewDataRecord::textLines; ++k)
                for (std::size_t j = 0; j < 49; ++j)
                    body[NewDataRecord::textStart(k) + j] = static_cast<char>(t + 16 * k + 37 * j);
            expectConverts(shifted(body, first), describe("text %zu, %zu leading spaces", t, first));
            if (HasFailure()) return;
        }
    }
}

// Every byte value after j spaces at the start of a line, text after it:
// the byte decides the line's lead. In text (j, t) line k holds 16t + k.
TEST_P(ConvertRecord, EveryByteAfterEveryLeadOfALine) {
    for (std::size_t j = 0; j < 49; ++j) {
        for (std::size_t t = 0; t < 16; ++t) {
            std::string body = letters();
            for (std::size_t k = 1; k <= NewDataRecord::textLines; ++k) {
                const std::size_t s = NewDataRecord::textStart(k);
                for (std::size_t i = 0; i < j; ++i) body[s + i] = ' ';
                body[s + j] = static_cast<char>(16 * t + k);
            }
            expectConverts(body, describe("byte %zu after %zu spaces", 16 * t, j));
            if (HasFailure()) return;
        }
    }
}

// The text's own leading spaces, around a vector's width (16 or 32 bytes),
// a line's and where lines start to reach past the raw text, over texts of
// letters, of control bytes and of NULs.
TEST_P(ConvertRecord, LeadingSpacesOfTheText) {
    std::string controls(kCommTextLength, ' ');
    for (std::size_t i = 0; i < controls.size(); ++i)
        controls[i] = static_cast<char>(i % 3 == 0 ? 'a' + i % 26 : i % 40);
    const std::string nuls(kCommTextLength, '\0');
    for (std::size_t first :
         {0, 1, 2, 3, 4, 15, 16, 17, 31, 32, 33, 48, 49, 50, 98, 99, 100, 700, 750, 751, 752, 753, 784, 799, 800}) {
        expectConverts(shifted(letters(), first), describe("letters after %zu spaces", first));
        expectConverts(shifted(controls, first), describe("control bytes after %zu spaces", first));
        expectConverts(shifted(nuls, first), describe("NULs after %zu spaces", first));
        expectConverts(shifted("x", first), describe("one letter after %zu spaces", first));
    }
    expectConverts(spaces(kCommTextLength), "all spaces");
}

// Texts ending just before, at and after the start and the end of each
// line, and around the steps of 64 bytes the text is scanned in: the lines
// after the text are blank.
TEST_P(ConvertRecord, TextEndingAroundEachLine) {
    std::vector<std::size_t> ends;
    for (std::size_t k = 1; k <= NewDataRecord::textLines; ++k) {
        const std::size_t s = NewDataRecord::textStart(k);
        for (std::size_t end : {s - 1, s, s + 1, s + 2, s + 48, s + 49, s + 50}) ends.push_back(end);
    }
    for (std::size_t end : {63, 64, 65, 127, 128, 129, 703, 704, 705, 735, 736, 737, 767, 768, 769, 799, 800})
        ends.push_back(end);
    // With 5 leading spaces line 15 starts at 704, a step's first byte.
    for (std::size_t first : {0, 3, 4, 5, 40}) {
        for (std::size_t end : ends) {
            if (end == 0 || end > kCommTextLength) continue;
            std::string body = letters().substr(0, end);
            body.back() = 'z';  // the text's last byte
            expectConverts(shifted(body, first), describe("text to %zu, %zu leading spaces", end, first));
        }
    }
}

// NULs around the steps of 64 bytes the text is scanned in, in a text and
// alone: the text's cleaning keeps every NUL.
TEST_P(ConvertRecord, NulsWhereverTheScanSteps) {
    for (std::size_t at : {0, 1, 15, 16, 63, 64, 65, 127, 128, 703, 704, 735, 736, 767, 768, 783, 784, 798, 799}) {
        std::string text = letters();
        text[at] = '\0';
        expectConverts(text, describe("a NUL at %zu in letters", at));
        std::string alone = spaces(kCommTextLength);
        alone[at] = '\0';
        expectConverts(alone, describe("a NUL alone at %zu", at));
        alone[std::min<std::size_t>(at + 70, kCommTextLength - 1)] = 'x';
        expectConverts(alone, describe("a NUL at %zu, a letter after", at));
    }
    expectConverts(std::string(kCommTextLength, '\0'), "all NULs");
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
        const std::string expected = model::buildNewRecord(old, str(cleaned));
        ASSERT_EQ(str(built.bytes), expected) << "round " << round;
        built.bytes.fill(0xEE);
        conv.convertRecord(oldRec.bytes, textOf(text), built.bytes);
        ASSERT_EQ(firstDifference(str(built.bytes), expected), "") << "round " << round << ", one step";
        for (const test::ConvertRecordBuild& build : test::convertRecordBuilds()) {
            if (!build.runsHere()) continue;
            built.bytes.fill(0xEE);
            build.convert(oldRec.bytes, textOf(text), built.bytes);
            ASSERT_EQ(firstDifference(str(built.bytes), expected), "") << "round " << round << ", " << build.name;
        }
    }
}

}  // namespace
}  // namespace datconv
