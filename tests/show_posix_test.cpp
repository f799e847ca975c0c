// datconv --show N: the lines against the literal model, the marks against
// a model of where each character goes written out here, and the files,
// the range, the refusals and the write errors of the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/show_command.h"
#include "platform/disk.h"
#include "screen/cp437.h"
#include "tests/data_set.h"
#include "tests/faulty_disk.h"
#include "tests/literal_model.h"
#include "tests/test_support.h"

extern char** environ;

namespace datconv {
namespace {

using test::DataSet;
using test::TempDir;

constexpr const char* kLabels[] = {
    "control codes 1-31 made spaces",     "bytes 126-127 made spaces",         "bytes 128-255 made spaces",
    "characters at positions in no line", "texts losing their leading spaces", "lines losing their leading spaces",
};

bool allSpaces(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }
std::size_t indentOf(const std::string& s) { return allSpaces(s) ? 0 : s.find_first_not_of(' '); }

// Where the rules put each character, in 1-based positions: the marks under
// the 800 old characters and under the 25 new lines of 49, and the counts.
struct Expected {
    std::string oldMarks = std::string(800, ' ');
    std::array<std::string, 25> newMarks;
    std::array<long long, 6> counts{};
};

Expected follow(const std::string& text) {
    Expected e;
    e.newMarks.fill(std::string(49, ' '));
    const std::string cleaned = model::cleanCommText(text);
    auto slice = [&](int k) { return cleaned.substr(static_cast<std::size_t>(k == 1 ? 0 : 50 * (k - 1) - 1), 49); };
    const std::size_t shift = indentOf(text);
    e.counts[4] = shift > 0;
    for (std::size_t p = 1; p <= shift; ++p) e.oldMarks[p - 1] = '-';
    for (std::size_t p = shift + 1; p <= 800; ++p) {
        const auto c = static_cast<unsigned char>(text[p - 1]);
        const bool madeSpace = (c >= 1 && c <= 31) || c >= 126;
        e.counts[0] += c >= 1 && c <= 31;
        e.counts[1] += c == 126 || c == 127;
        e.counts[2] += c >= 128;
        const std::size_t q = p - shift;  // 1-based position in the cleaned text
        int line = 0;
        std::size_t column = 0;  // 1-based in the slice
        if (q <= 49) line = 1, column = q;
        for (int k = 2; k <= 16; ++k)
            if (q >= 50u * (k - 1) && q < 50u * (k - 1) + 49) line = k, column = q - 50u * (k - 1) + 1;
        const bool inIndent = line && column <= indentOf(slice(line));
        if (madeSpace) {
            e.oldMarks[p - 1] = '^';
            if (line && !inIndent) e.newMarks[line - 1][column - indentOf(slice(line)) - 1] = '^';
        } else if ((c != ' ' && !line) || (c == ' ' && inIndent)) {
            e.oldMarks[p - 1] = '-';
        }
    }
    for (std::size_t q = 99; q <= 800; q += 50) e.counts[3] += cleaned[q - 1] != ' ';
    e.counts[3] += cleaned[799] != ' ';
    for (int k = 1; k <= 16; ++k) e.counts[5] += indentOf(slice(k)) > 0;
    return e;
}

std::string glyphOf(unsigned char b) {
    if (b >= 32 && b <= 126) return std::string(1, static_cast<char>(b));
    if (b == 0) return "\u2400";
    if (b == 255) return "\u237D";
    return std::string(cp437Glyph(b));
}

std::string shownLine(int number, const std::string& bytes, const std::string& marks, MarkStyle style) {
    char label[8];
    std::snprintf(label, sizeof label, "%2d |", number);
    std::string out = label;
    char on = ' ';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (style == MarkStyle::videoAttributes && marks[i] != on) {
            on = marks[i];
            out += on == '^' ? "\x1b[7m" : on == '-' ? "\x1b[41m" : "\x1b[m";
        }
        out += glyphOf(static_cast<unsigned char>(bytes[i]));
    }
    if (on != ' ') out += "\x1b[m";
    out += "|\n";
    if (style == MarkStyle::markerLines && !allSpaces(marks))
        out += "    " + marks.substr(0, marks.find_last_not_of(' ') + 1) + "\n";
    return out;
}

// What --show prints for this text, from the literal model and the marks above.
std::string shown(long long n, long long count, const std::string& text, MarkStyle style) {
    const Expected e = follow(text);
    const std::string lines = model::buildNewRecord(std::string(518, '\0'), model::cleanCommText(text)).substr(518);
    std::string out = "comm.dat record " + std::to_string(n) + " of " + std::to_string(count) +
                      ", as shown before: 16 lines of 50 characters\n";
    for (int k = 1; k <= 16; ++k)
        out += shownLine(k, text.substr(50 * (k - 1), 50), e.oldMarks.substr(50 * (k - 1), 50), style);
    out += "and as converted: 25 lines of 49 characters\n";
    for (int k = 1; k <= 25; ++k) out += shownLine(k, lines.substr(49 * (k - 1), 49), e.newMarks[k - 1], style);
    out += style == MarkStyle::markerLines ? "Marks: ^ made a space, - dropped"
                                           : "Marks: reverse video made a space, red dropped";
    out += " (in no line, or a leading space that goes)\nThis record would lose:\n";
    for (int kind = 0; kind < 6; ++kind) {
        char row[64];
        std::snprintf(row, sizeof row, "  %-36s %8lld\n", kLabels[kind], e.counts[kind]);
        out += row;
    }
    return out;
}

std::string padded(std::string s, char fill = ' ') {
    s.resize(800, fill);
    return s;
}

std::string textOf(const std::string& comm, long long n) {
    std::string rec = comm.size() > static_cast<std::size_t>(n - 1) * 802 ? comm.substr((n - 1) * 802, 802) : "";
    rec.resize(802, '\0');
    return rec.substr(2);
}

// Texts with every kind of loss, each alone and together.
std::vector<std::string> variedTexts() {
    std::string everyByte;
    for (int i = 0; i < 800; ++i) everyByte += static_cast<char>((i * 7) % 256);
    std::string letters;  // a character at every position, so at every one in no line
    for (int i = 0; i < 800; ++i) letters += static_cast<char>('A' + i % 26);
    std::string indented = padded("   Dear Sir,\r\n");  // the text's and its lines' indents
    indented.replace(49, 5, "    x");
    indented.replace(99, 3, "~\x7f\xe9");  // 126, 127, 233 at the start of line 3
    indented.replace(748, 3, "\x01QZ");  // a control code at 749, letters at the end
    indented.replace(797, 3, "a}b");
    std::vector<std::string> texts = {
        padded(""),
        padded("", '\0'),
        padded("   ABC"),
        padded("Hello\r\n"),
        everyByte,
        letters,
        indented,
        padded("\t\tTabbed\x1a", '\0'),
        padded(std::string(60, ' ') + "after sixty spaces: line 2 starts at 50"),
    };
    const DataSet sample = DataSet::sample(25, 3);
    for (long long n = 1; n <= 25; ++n) texts.push_back(textOf(sample.comm, n));
    return texts;
}

TEST(Show, ShowsTheConvertersLinesAndMarksEachChangeWhereTheRulesPutIt) {
    const std::vector<std::string> texts = variedTexts();
    std::array<long long, 6> kinds{};  // the table holds every kind of loss
    for (const std::string& text : texts)
        for (int kind = 0; kind < 6; ++kind) kinds[kind] += follow(text).counts[kind];
    for (int kind = 0; kind < 6; ++kind) EXPECT_GT(kinds[kind], 0) << kLabels[kind];
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(texts[i].size(), 800u) << i;
        std::array<std::uint8_t, 800> text;
        std::memcpy(text.data(), texts[i].data(), 800);
        for (MarkStyle style : {MarkStyle::markerLines, MarkStyle::videoAttributes})
            EXPECT_EQ(formatRecord(static_cast<long long>(i + 1), 99, text, style),
                      shown(static_cast<long long>(i + 1), 99, texts[i], style))
                << "text " << i << (style == MarkStyle::markerLines ? " marker lines" : " attributes");
    }
}

TEST(Show, EachByteTakesOneColumnInTheGlyphTheHelpNames) {
    // Pinned literally, apart from the table: byte 0, 255, a control code, an
    // accented letter, the tilde.
    std::array<std::uint8_t, 800> text{};
    text.fill(' ');
    const std::uint8_t bytes[] = {0, 255, 1, 0x82, '~'};
    std::memcpy(text.data(), bytes, sizeof bytes);
    const std::string out = formatRecord(1, 1, text, MarkStyle::markerLines);
    EXPECT_NE(out.find("\n 1 |\u2400\u237D\u263A\u00E9~" + std::string(45, ' ') + "|\n     ^^^^\n"), std::string::npos)
        << out;
    for (std::size_t from = 0, to; (to = out.find('\n', from)) != std::string::npos; from = to + 1) {
        std::size_t columns = 0;
        for (std::size_t i = from; i < to; ++i) columns += (static_cast<unsigned char>(out[i]) & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << out.substr(from, to - from);
    }
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const char* name : {"data.dat", "comm.dat", "data.tmp", "DATA.DAT", "COMM.DAT"})
        if (test::exists(dir + "/" + name)) names.push_back(name);
    return names;
}

TEST(ShowRun, ShowsTheRecordOfTheDirectoryAndTouchesNothing) {
    TempDir dir;
    DataSet d = DataSet::sample(30, 5);
    d.comm.resize(29 * 802 + 402);  // the last record partial: counted, and read with zeros past the end
    d.data.resize(29 * 518);
    d.place(dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string cwd;
        long long n;
    } cases[] = {
        {{"--show", "17", dir.path()}, "/", 17},
        {{"--show", "1"}, dir.path(), 1},
        {{dir.path(), "--show", "030"}, "/", 30},
    };
    for (const Case& c : cases) {
        auto r = test::run(DATCONV_BINARY, c.args, c.cwd);
        EXPECT_EQ(r.exitCode, 0) << c.n << r.err;
        EXPECT_EQ(r.err, "") << c.n;
        EXPECT_EQ(r.out, shown(c.n, 30, textOf(d.comm, c.n), MarkStyle::markerLines)) << c.n;
        EXPECT_EQ(test::readFile(dir / "data.dat"), d.data);
        EXPECT_EQ(test::readFile(dir / "comm.dat"), d.comm);
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"data.dat", "comm.dat"}));
    }
}

TEST(ShowRun, ARecordBeyondTheCountIsAUsageErrorNamingTheRange) {
    struct Case {
        std::size_t commLength;  // comm.dat alone
        const char* n;
        std::string err;
    } cases[] = {
        {2 * 802 + 401, "3", "datconv: no record 3 in comm.dat: its records are 1 to 2\n"},  // 2.5 rounds to 2
        {30 * 802, "31", "datconv: no record 31 in comm.dat: its records are 1 to 30\n"},
        {0, "1", "datconv: no record 1 in comm.dat: it holds no records\n"},
        {400, "1", "datconv: no record 1 in comm.dat: it holds no records\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::writeFile(dir / "comm.dat", std::string(c.commLength, 'x'));
        auto r = test::run(DATCONV_BINARY, {"--show", c.n}, dir.path());
        EXPECT_EQ(r.exitCode, 2) << c.commLength;
        EXPECT_EQ(r.err, c.err) << c.commLength;
        EXPECT_EQ(r.out, "") << c.commLength;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"comm.dat"});
    }
    // One byte more and the rounding counts the third record; no data.dat
    // is made for it.
    TempDir dir;
    test::writeFile(dir / "comm.dat", std::string(2 * 802 + 402, 'x'));
    EXPECT_EQ(test::run(DATCONV_BINARY, {"--show", "3"}, dir.path()).exitCode, 0);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"comm.dat"});
}

TEST(ShowRun, WhatARunWouldRefuseIsReportedAsCheckReportsIt) {
    TempDir empty, spelt;
    DataSet::sample(3).place(spelt.path());
    test::writeFile(spelt / "COMM.DAT", "");
    struct Case {
        std::string dir;
        std::string line;
    } cases[] = {
        {empty.path(), "File not found in module CONVPASS at address 0002:0000"},
        {empty / "missing", "Path not found in module CONVPASS at address 0008:0000"},
        {spelt.path(), "File already exists in module CONVPASS at address 0003:0000"},
    };
    for (const Case& c : cases) {
        auto r = test::run(DATCONV_BINARY, {"--show", "1", c.dir}, "/");
        EXPECT_EQ(r.exitCode, 255) << c.dir;
        EXPECT_EQ(r.out, "A run would be refused:\n  " + c.line + "\n") << c.dir;
        auto check = test::run(DATCONV_BINARY, {"--check", c.dir}, "/");
        EXPECT_NE(check.out.find(r.out), std::string::npos) << check.out;
    }
    // A read-only old file stops a run only from replacing the old files:
    // the record is converted all the same, so it is shown.
    TempDir readOnly;
    DataSet::sample(3).place(readOnly.path());
    ASSERT_EQ(::chmod((readOnly / "comm.dat").c_str(), 0444), 0);
    auto r = test::run(DATCONV_BINARY, {"--show", "2", readOnly.path()}, "/");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(test::run(DATCONV_BINARY, {"--check", readOnly.path()}, "/").out.find("A run would be refused"),
              std::string::npos);
}

// Every read transfers at most half of what it is asked, for real: the
// rest of the buffer is left as it was.
class HalfReads : public test::FaultyDisk {
public:
    using FaultyDisk::FaultyDisk;
    DiskResult<std::size_t> readAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) override {
        return FaultyDisk::readAt(file, buffer, count > 1 ? count / 2 : count, offset);
    }
};

std::string showWith(Disk& disk, const std::string& dir, int expectedStatus) {
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(runShow(disk, 12, dir, out, out, MarkStyle::markerLines), expectedStatus);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    return text;
}

TEST(ShowRun, ShortReadsAreReadOnAndAFailedOneIsReportedWithItsAddress) {
    TempDir dir;
    // Letters to the end of every record, so that a record cut short shows.
    std::string comm;
    for (int i = 0; i < 20 * 802; ++i) comm += static_cast<char>('a' + i % 23);
    DataSet d = DataSet::of(std::string(20 * 518, 'd'), comm);
    d.place(dir.path());
    HalfReads halves;
    EXPECT_EQ(showWith(halves, dir.path(), 0), shown(12, 20, textOf(d.comm, 12), MarkStyle::markerLines));
    std::vector<long long> offsets;
    for (const test::Call& call : halves.log())
        if (call.op == "readAt") offsets.push_back(call.offset);
    ASSERT_GE(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], 11 * 802);
    EXPECT_EQ(offsets[1], 11 * 802 + 401);

    int readCall = 0;
    for (std::size_t i = 0; i < halves.log().size() && !readCall; ++i)
        if (halves.log()[i].op == "readAt") readCall = static_cast<int>(i + 1);
    test::FaultyDisk failing({test::Fault::error, readCall, EIO});
    EXPECT_EQ(showWith(failing, dir.path(), 255),
              "A run would be refused:\n  Device I/O error in module RECFILES at address 0303:000C\n");
}

// Runs datconv with standard output on outFd and standard error to a file:
// the exit status and what went to standard error.
test::RunResult runWithOutput(const std::vector<std::string>& args, int outFd) {
    TempDir errDir;
    const std::string errPath = errDir / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{DATCONV_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    test::RunResult r;
    if (posix_spawn(&pid, DATCONV_BINARY, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.err = test::readFile(errPath);
    return r;
}

TEST(ShowRun, AnOutputThatCannotBeWrittenIsSaidOnStandardErrorWithAFailingStatus) {
    TempDir dir;
    DataSet::sample(20).place(dir.path());
    const std::vector<std::string> args{"--show", "5", dir.path()};

    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    auto r = runWithOutput(args, full);
    ::close(full);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "datconv: standard output: " + std::string(std::strerror(ENOSPC)) + "\n");

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // nobody reads: the first write fails
    // With SIGPIPE ignored, as a shell may leave it (ignored is inherited),
    // the write fails instead of ending the program.
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    r = runWithOutput(args, ends[1]);
    std::signal(SIGPIPE, oldPipe);
    ::close(ends[1]);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "datconv: standard output: " + std::string(std::strerror(EPIPE)) + "\n");
}

TEST(ShowRun, OnATerminalTheMarksAreVideoAttributes) {
    TempDir dir;
    DataSet d = DataSet::sample(20);
    d.place(dir.path());
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    std::string got;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
    });
    auto r = runWithOutput({"--show", "3", dir.path()}, slave);
    ::close(slave);  // the reader ends when no one holds the terminal any more
    reader.join();
    ::close(master);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string expected;
    for (char c : shown(3, 20, textOf(d.comm, 3), MarkStyle::videoAttributes))
        expected += c == '\n' ? "\r\n" : std::string(1, c);
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace datconv
