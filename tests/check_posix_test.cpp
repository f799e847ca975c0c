// datconv --check: its counts against the rules written out here, its
// verdict against what a run really does, and a directory left untouched.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "app/check_command.h"
#include "pass/failure_messages.h"
#include "tests/data_set.h"
#include "tests/faulty_disk.h"
#include "tests/forwarding_disk.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using test::DataSet;
using test::TempDir;

// The rules, literally: 1-based positions, one byte at a time.
struct Losses {
    // control codes, 126-127, 128-255, positions in no line, text indents, line indents
    std::array<long long, 6> count{}, records{};
    std::array<std::vector<long long>, 6> first;
    long long anyRecords = 0;
};

Losses modelLosses(const std::string& comm, long long recordCount) {
    Losses l;
    for (long long n = 1; n <= recordCount; ++n) {
        std::string text(800, '\0');
        for (std::size_t i = 0; i < 800; ++i) {
            std::size_t at = static_cast<std::size_t>(n - 1) * 802 + 2 + i;
            if (at < comm.size()) text[i] = comm[at];
        }
        std::array<long long, 6> found{};
        for (unsigned char c : text) {
            if (c >= 1 && c <= 31) ++found[0];
            if (c == 126 || c == 127) ++found[1];
            if (c >= 128) ++found[2];
        }
        auto allSpaces = [](const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; };
        if (text[0] == ' ' && !allSpaces(text)) found[4] = 1;
        // Trim the whole text, turn the unwanted bytes into spaces, pad to 800.
        std::size_t b = text.find_first_not_of(' ');
        std::string t = b == std::string::npos ? "" : text.substr(b, text.find_last_not_of(' ') - b + 1);
        for (char& c : t) {
            unsigned char u = static_cast<unsigned char>(c);
            if ((u >= 1 && u <= 31) || u >= 126) c = ' ';
        }
        t.resize(800, ' ');
        auto at = [&](int position) { return t[static_cast<std::size_t>(position - 1)]; };
        for (int p = 99; p <= 749; p += 50)
            if (at(p) != ' ') ++found[3];
        for (int p : {799, 800})
            if (at(p) != ' ') ++found[3];
        for (int k = 1; k <= 16; ++k) {
            std::string slice = t.substr(static_cast<std::size_t>(k == 1 ? 1 : 50 * (k - 1)) - 1, 49);
            if (slice[0] == ' ' && !allSpaces(slice)) ++found[5];
        }
        bool any = false;
        for (int kind = 0; kind < 6; ++kind) {
            if (!found[kind]) continue;
            any = true;
            l.count[kind] += found[kind];
            ++l.records[kind];
            if (l.first[kind].size() < 5) l.first[kind].push_back(n);
        }
        l.anyRecords += any;
    }
    return l;
}

constexpr const char* kLabels[] = {
    "control codes 1-31 made spaces",     "bytes 126-127 made spaces",         "bytes 128-255 made spaces",
    "characters at positions in no line", "texts losing their leading spaces", "lines losing their leading spaces",
};

Losses parseLosses(const std::string& out) {
    Losses l;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (int kind = 0; kind < 6; ++kind) {
            std::string prefix = std::string("  ") + kLabels[kind];
            if (line.rfind(prefix, 0) != 0) continue;
            std::istringstream rest(line.substr(prefix.size()));
            rest >> l.count[kind] >> l.records[kind];
            for (long long n; rest >> n;) l.first[kind].push_back(n);
        }
        const std::string any = "  records with any of these: ";
        if (line.rfind(any, 0) == 0) l.anyRecords = std::stoll(line.substr(any.size()));
    }
    return l;
}

test::RunResult check(const std::string& dir) { return test::run(DATCONV_BINARY, {"--check", dir}, "/"); }

std::string lineAfter(const std::string& out, const std::string& heading) {
    auto at = out.find(heading + "\n  ");
    if (at == std::string::npos) return "";
    at += heading.size() + 3;
    return out.substr(at, out.find('\n', at) - at);
}

TEST(Check, CountsWhatTheConversionWouldDropAsTheRulesSay) {
    DataSet d = DataSet::sample(400, 3);
    auto put = [&](int record, std::size_t position, std::string bytes) {  // 1-based text position
        d.comm.replace(static_cast<std::size_t>(record - 1) * 802 + 1 + position, bytes.size(), bytes);
    };
    put(1, 1, std::string(800, ' '));  // blank: nothing lost
    put(2, 1, std::string(800, ' '));
    put(2, 5,
        "indented\tand\x01\x1f"
        "~\x7f\x80\xff");  // one of each at the edges of the ranges
    put(3, 1, std::string(800, 'x'));  // every position in no line holds a character
    put(4, 1, std::string(800, '\0'));  // zeros: kept, and in no line all the same
    put(5, 1, std::string(800, ' '));
    put(5, 50, "   three spaces into line 2");
    put(6, 1, std::string(800, ' '));
    put(6, 1, "\r\nstarts with a line end");  // a control code survives the trim as a space
    put(7, 1, std::string(800, ' '));
    put(7, 1, "b");  // nothing to trim: nothing moves
    put(7, 99, "a");  // exactly at a dropped position
    put(7, 800, "z");
    // A partial last record of 500 bytes: the count rounds up, and its text
    // ends in zero bytes.
    d.comm += d.comm.substr(0, 500);
    d.data.resize(401 * 518, 'd');
    TempDir dir;
    d.place(dir.path());

    auto r = check(dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("A run would convert 401 records.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  comm.dat   321300 bytes, 400 records of 802 bytes and a partial one of 500 bytes\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Over all 401 records, a conversion would drop:\n"), std::string::npos) << r.out;
    Losses want = modelLosses(d.comm, 401), got = parseLosses(r.out);
    for (int kind = 0; kind < 6; ++kind) {
        EXPECT_GT(want.count[kind], 0) << kLabels[kind];  // the data exercises every kind
        EXPECT_EQ(got.count[kind], want.count[kind]) << kLabels[kind];
        EXPECT_EQ(got.records[kind], want.records[kind]) << kLabels[kind];
        EXPECT_EQ(got.first[kind], want.first[kind]) << kLabels[kind];
    }
    EXPECT_EQ(got.anyRecords, want.anyRecords);
    // The crafted records, counted by hand.
    Losses mine = modelLosses(d.comm.substr(0, 7 * 802), 7);
    EXPECT_EQ(mine.count[0], 5);  // tab, 1, 31 in record 2; CR LF in record 6
    EXPECT_EQ(mine.count[1], 2);
    EXPECT_EQ(mine.count[2], 2);
    EXPECT_EQ(mine.count[3], 16 + 16 + 2);  // records 3 and 4: all 16; record 7: 99 and 800
    EXPECT_EQ(mine.first[4], (std::vector<long long>{2, 5}));
}

TEST(Check, TouchesNothing) {
    DataSet d = DataSet::sample(50, 9);
    TempDir dir;
    d.place(dir.path());
    test::writeFile(dir / "data.tmp", "left over");
    ::chmod((dir / "comm.dat").c_str(), 0444);  // refused at the end: every record is still read
    auto before = test::snapshot(dir.path());
    auto r = check(dir.path());
    EXPECT_EQ(r.exitCode, 255) << r.out;
    EXPECT_NE(r.out.find("Over all 50 records"), std::string::npos) << r.out;
    EXPECT_EQ(test::snapshot(dir.path()), before);
}

// The report line of a real run in a copy of the same directory.
std::string runReport(const std::function<void(const std::string&)>& make) {
    TempDir copy;
    make(copy.path());
    auto r = test::run(DATCONV_BINARY, {}, copy.path());
    auto start = r.out.rfind("\r\n", r.out.rfind(" at address "));
    if (r.exitCode != 255 || start == std::string::npos) return "(run exit " + std::to_string(r.exitCode) + ")";
    start += 2;
    return r.out.substr(start, r.out.find("\r\n", start) - start);
}

TEST(Check, PredictsWhatARunDoes) {
    const DataSet d = DataSet::sample(3);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        int exitCode;
        std::string verdict;  // the line after "A run would be refused:", or the convert line
        bool sameAsRun;  // compared with the report of a real run too
    };
    auto file = [](const std::string& dir, const char* name, const std::string& bytes) {
        test::writeFile(dir + "/" + name, bytes);
    };
    Case cases[] = {
        {"both files", [&](const std::string& p) { d.place(p); }, 0, "A run would convert 3 records.", false},
        {"only comm.dat", [&](const std::string& p) { file(p, "comm.dat", d.comm); }, 0,
         "A run would convert 3 records.", false},
        {"letters in upper case",
         [&](const std::string& p) {
             file(p, "DATA.DAT", d.data);
             file(p, "Comm.Dat", d.comm);
         },
         0, "A run would convert 3 records.", false},
        {"more data records",
         [&](const std::string& p) {
             file(p, "data.dat", d.data + "x");
             file(p, "comm.dat", d.comm);
         },
         255, std::string(msg::moreDataRecords) + " in module CONVPASS at address 0005:0003", true},
        {"read-only data.dat",
         [&](const std::string& p) {
             d.place(p);
             ::chmod((p + "/data.dat").c_str(), 0444);
         },
         255, "Path/File access error in module CONVPASS at address 0007:0000", true},
        {"comm.dat a directory",
         [&](const std::string& p) {
             file(p, "data.dat", "");
             ::mkdir((p + "/comm.dat").c_str(), 0755);
         },
         255, "Path/File access error in module RECFILES at address 0002:0000", true},
        {"count overflows",
         [&](const std::string& p) {
             file(p, "comm.dat", "");
             ::truncate((p + "/comm.dat").c_str(), 802LL * 32767 + 401);  // 32767.5 rounds to 32768
         },
         255, "Overflow in module CONVPASS at address 0004:8000", true},
        {"neither file", [](const std::string&) {}, 255, "File not found in module CONVPASS at address 0002:0000",
         true},
        {"two spellings",
         [&](const std::string& p) {
             d.place(p);
             file(p, "DATA.DAT", d.data);
         },
         255, "File already exists in module CONVPASS at address 0003:0000", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.make(dir.path());
        auto r = check(dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out;
        if (c.exitCode == 0) {
            EXPECT_NE(r.out.find(c.verdict + "\n"), std::string::npos) << c.name << "\n" << r.out;
        } else {
            EXPECT_EQ(lineAfter(r.out, "A run would be refused:"), c.verdict) << c.name << "\n" << r.out;
        }
        if (c.sameAsRun) {
            EXPECT_EQ(runReport(c.make), c.verdict) << c.name;
        }
    }
}

TEST(Check, NamesFilesAsSpelledAndSaysWhenDataLooksConverted) {
    TempDir dir;
    test::writeFile(dir / "DATA.DAT", std::string(2 * 1743, 'c'));
    auto r = check(dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("  DATA.DAT   3486 bytes, 6 records of 518 bytes and a partial one of 378 bytes\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  comm.dat   not found\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DATA.DAT looks converted already"), std::string::npos) << r.out;

    // The conversion done, and the comm.dat it could not delete beside it.
    test::writeFile(dir / "comm.dat", std::string(2 * 802, 't'));
    r = check(dir.path());
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(lineAfter(r.out, "A run would be refused:"),
              std::string(msg::moreDataRecords) + " in module CONVPASS at address 0005:0002");
    EXPECT_NE(r.out.find("\nDATA.DAT looks converted already: it holds as many records of 1743 bytes as comm.dat "
                         "has; comm.dat is left over from that conversion: delete it.\n"),
              std::string::npos)
        << r.out;
    test::writeFile(dir / "comm.dat", std::string(3 * 802, 't'));
    r = check(dir.path());
    EXPECT_EQ(r.out.find("looks converted already"), std::string::npos) << r.out;

    auto missing = check(dir / "missing");
    EXPECT_EQ(missing.exitCode, 255);
    EXPECT_EQ(lineAfter(missing.out, "A run would be refused:"),
              "Path not found in module CONVPASS at address 0008:0000");
}

TEST(Check, ListsEverySpellingOfAName) {
    const DataSet d = DataSet::sample(2);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string files;  // the lines after "Files:"
    } cases[] = {
        {"comm.dat twice",
         [&](const std::string& p) {
             d.place(p);
             test::writeFile(p + "/COMM.DAT", std::string(100, 'c'));
         },
         "  data.dat   1036 bytes, 2 records of 518 bytes\n"
         "  comm.dat   found under 2 spellings:\n"
         "    COMM.DAT   100 bytes\n"
         "    comm.dat   1604 bytes\n"},
        {"data.dat three times, one a directory",
         [&](const std::string& p) {
             d.place(p);
             test::writeFile(p + "/Data.Dat", "");
             ::mkdir((p + "/DATA.DAT").c_str(), 0755);
         },
         "  data.dat   found under 3 spellings:\n"
         "    DATA.DAT   not a file\n"
         "    Data.Dat   0 bytes\n"
         "    data.dat   1036 bytes\n"
         "  comm.dat   1604 bytes, 2 records of 802 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir.path());
        auto r = check(dir.path());
        EXPECT_EQ(r.exitCode, 255);
        const std::string refused =
            "A run would be refused:\n  File already exists in module CONVPASS at address 0003:0000\n";
        EXPECT_EQ(r.out, "Directory: " + dir.path() + "\nFiles:\n" + c.files + refused);
        EXPECT_EQ(runReport(c.make), "File already exists in module CONVPASS at address 0003:0000");
    }
}

// The count rounds to nearest, ties to even: what a shorter tail holds is
// never converted, and goes with comm.dat.
TEST(Check, CountsTheBytesAfterTheLastRecord) {
    const DataSet d = DataSet::sample(3);
    for (long long extra : {0LL, 1LL, 400LL, 401LL, 402LL, 802LL + 401LL, -2406LL + 300LL}) {
        SCOPED_TRACE(extra);
        TempDir dir;
        std::string comm = d.comm;
        if (extra >= 0)
            comm += std::string(static_cast<std::size_t>(extra), 'z');
        else
            comm.resize(static_cast<std::size_t>(2406 + extra));
        test::writeFile(dir / "comm.dat", comm);
        const long long length = static_cast<long long>(comm.size()), whole = length / 802, rest = length % 802;
        const bool up = 2 * rest > 802 || (2 * rest == 802 && whole % 2 == 1);
        const long long records = up ? whole + 1 : whole, tail = up ? 0 : rest;

        auto r = check(dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("A run would convert " + std::to_string(records) + " records.\n"), std::string::npos)
            << r.out;
        const std::string row = "  comm.dat bytes after the last record ";
        const auto at = r.out.find(row);
        if (tail == 0) {
            EXPECT_EQ(at, std::string::npos) << r.out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(std::stoll(r.out.substr(at + row.size())), tail) << r.out;
        EXPECT_NE(r.out.find("Over all " + std::to_string(records) + " records, a conversion would drop:\n"),
                  std::string::npos)
            << r.out;
    }
}

// What bash makes of a $'...' word: the bytes it stands for.
std::string asBashReadsIt(const std::string& word) {
    TempDir dir;
    test::writeFile(dir / "word", "printf %s " + word);
    auto r = test::run("/bin/bash", {dir / "word"}, "/");
    return r.exitCode == 0 ? r.out : "(bash exit " + std::to_string(r.exitCode) + ")";
}

TEST(Check, EscapesNamesATerminalCouldTakeForControls) {
    struct Case {
        std::string name;
        std::string shown;  // after the directory's own (plain) path
    } cases[] = {
        {"plain name", "plain name"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 is shown as it is
        {"q\x1b]0;TITLE\a", "q\\e]0;TITLE\\a'"},
        {"it's\tok\n", "it\\'s\\tok\\n'"},
        {"back\\slash\x7f", "back\\\\slash\\x7F'"},
        {"c1 \xC2\x9B[m", "c1 \\xC2\\x9B[m'"},  // a C1 control, CSI, as UTF-8
        {"bad \xFF\xC3", "bad \\xFF\\xC3'"},  // no UTF-8 at all
    };
    TempDir parent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string dir = parent / c.name;
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        auto r = check(dir);
        const bool quoted = c.shown.back() == '\'' && c.shown != c.name;
        const std::string word = (quoted ? "$'" : "") + parent.path() + "/" + c.shown;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Directory: " + word);
        for (unsigned char byte : r.out) EXPECT_TRUE(byte >= 0x20 || byte == '\n') << int{byte};
        if (quoted) {
            EXPECT_EQ(asBashReadsIt(word), dir);
        }
    }
}

// The program with standard output made by setUp (in the child, before the
// program starts): its exit status and standard error.
test::RunResult runWithOutput(const std::vector<std::string>& args, const std::function<void()>& setUp) {
    return test::runInChild([&] {
        setUp();
        std::vector<char*> argv{const_cast<char*>(DATCONV_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(DATCONV_BINARY, argv.data());
        ::_exit(127);
    });
}

TEST(Check, ALostReportIsAFailure) {
    TempDir dir;
    DataSet::sample(3).place(dir.path());
    auto toFullDevice = [] {
        int fd = ::open("/dev/full", O_WRONLY);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
    };
    // With SIGPIPE ignored, as a shell may leave it, a write to a pipe no
    // one reads fails instead of ending the program.
    auto toClosedPipe = [] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) ::_exit(126);
        ::close(ends[0]);
        std::signal(SIGPIPE, SIG_IGN);
    };
    struct Case {
        std::function<void()> setUp;
        const char* error;
    } outputs[] = {{toFullDevice, "No space left on device"}, {toClosedPipe, "Broken pipe"}};
    for (const Case& o : outputs) {
        for (const auto& args :
             std::vector<std::vector<std::string>>{{"--check", dir.path()}, {"--help"}, {"--version"}}) {
            SCOPED_TRACE(args[0] + " " + o.error);
            auto r = runWithOutput(args, o.setUp);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, std::string("datconv: standard output: ") + o.error + "\n");
        }
    }
    // The same output where it can go: nothing on standard error.
    auto fine = runWithOutput({"--version"}, [] {});
    EXPECT_EQ(fine.exitCode, 0);
    EXPECT_EQ(fine.err, "");
}

// runCheck on dir through disk, in this process, which it leaves where it
// was: the exit status and what it printed.
test::RunResult checkIn(const std::string& dir, Disk& disk) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd");
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    const int status = runCheck(disk, dir, out);
    std::fclose(out);
    test::RunResult r{status, std::string(text, size), ""};
    std::free(text);
    if (::chdir(cwd) != 0) throw std::runtime_error("chdir back");
    return r;
}

// The call of a clean check of dir, counted from 1.
int callOfACheck(const std::string& dir, const test::Call& call) {
    test::FaultyDisk counter;
    checkIn(dir, counter);
    const auto& log = counter.log();
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].op == call.op && log[i].file == call.file) return static_cast<int>(i) + 1;
    return 0;
}

// Three records whose texts each lose a control code near their end: any
// record not read, or read as zeros, changes the counts.
DataSet endsOfTexts() {
    DataSet d = DataSet::sample(3, 5);
    for (std::size_t n = 0; n < 3; ++n) d.comm[n * 802 + 790] = '\x01';
    return d;
}

void expectSurveyed(const test::RunResult& r, const DataSet& d, long long records) {
    Losses want = modelLosses(d.comm, records), got = parseLosses(r.out);
    EXPECT_GE(want.count[0], records);
    for (int kind = 0; kind < 6; ++kind) {
        EXPECT_EQ(got.count[kind], want.count[kind]) << kLabels[kind] << "\n" << r.out;
        EXPECT_EQ(got.records[kind], want.records[kind]) << kLabels[kind];
    }
    EXPECT_NE(r.out.find("Over all " + std::to_string(records) + " records"), std::string::npos) << r.out;
}

// A read that fails is the run's own report for that record; an interrupted
// one is asked again, and a short one is not the end of the file.
TEST(Check, ReadsAsARunReads) {
    const DataSet d = endsOfTexts();
    struct Case {
        const char* file;
        test::Fault fault;
        const char* refusal;  // "" when the check sees the whole file
    } cases[] = {
        {"data.dat", {test::Fault::error, 0, EIO}, "Device I/O error in module RECFILES at address 0203:0001"},
        {"comm.dat", {test::Fault::error, 0, EIO}, "Device I/O error in module RECFILES at address 0303:0001"},
        {"comm.dat", {test::Fault::error, 0, EMEDIUMTYPE}, "Disk-media error in module RECFILES at address 0303:0001"},
        {"data.dat", {test::Fault::error, 0, EINTR}, ""},
        {"comm.dat", {test::Fault::error, 0, EINTR}, ""},
        {"comm.dat", {test::Fault::shortTransfer, 0, 0}, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " +
                     (c.fault.code ? strerrorname_np(static_cast<int>(c.fault.code)) : "short"));
        TempDir dir;
        d.place(dir.path());
        c.fault.at = callOfACheck(dir.path(), {"readAt", c.file, 0});
        ASSERT_GT(c.fault.at, 0);
        test::FaultyDisk disk(c.fault);
        auto r = checkIn(dir.path(), disk);
        if (*c.refusal) {
            EXPECT_EQ(r.exitCode, 255) << r.out;
            EXPECT_EQ(lineAfter(r.out, "A run would be refused:"), c.refusal) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_NE(r.out.find("A run would convert 3 records.\n"), std::string::npos) << r.out;
            expectSurveyed(r, d, 3);
        }
    }
}

TEST(Check, SurveysAFileOfOneRecord) {
    DataSet d = endsOfTexts();
    d.data.resize(518);
    d.comm.resize(802);
    TempDir dir;
    d.place(dir.path());
    auto r = check(dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("A run would convert 1 records.\n"), std::string::npos) << r.out;
    expectSurveyed(r, d, 1);
}

// A disk on which every call that could change something fails, and says
// which were made.
class LookOnlyDisk : public test::ForwardingDisk {
public:
    LookOnlyDisk() : ForwardingDisk(system_) {}
    std::vector<std::string> changing;  // the calls made that could change something

    DiskResult<FileHandle> createWorkFile(const std::string& name) override {
        return {{}, refuse("createWorkFile " + name)};
    }
    DiskResult<OpenedFile> openRecordFile(const std::string& name, Follow) override {
        return {{}, refuse("openRecordFile " + name)};
    }
    DiskResult<std::size_t> writeAt(FileHandle, const void*, std::size_t, std::int64_t) override {
        return {0, refuse("writeAt")};
    }
    DiskError reserve(FileHandle, std::int64_t) override { return refuse("reserve"); }
    DiskError sync(FileHandle) override { return refuse("sync"); }
    DiskError keepOwner(FileHandle, const Permissions&) override { return refuse("keepOwner"); }
    DiskError keepPermissions(FileHandle, const Permissions&) override { return refuse("keepPermissions"); }
    DiskError remove(const std::string& name) override { return refuse("remove " + name); }
    DiskError replace(const std::string& from, const std::string&) override { return refuse("replace " + from); }
    DiskError syncDirectory(const std::string& d) override { return refuse("syncDirectory " + d); }
    DiskResult<FileHandle> lockDirectory(const std::string& d) override { return {{}, refuse("lockDirectory " + d)}; }

private:
    DiskError refuse(std::string call) {
        changing.push_back(std::move(call));
        return {DiskCause::accessDenied, EACCES};
    }
    SystemDisk system_;
};

TEST(Check, OpensNothingForWriting) {
    const DataSet d = endsOfTexts();
    for (bool readOnly : {false, true}) {
        TempDir dir;
        d.place(dir.path());
        if (readOnly) ::chmod((dir / "comm.dat").c_str(), 0444);
        LookOnlyDisk disk;
        auto r = checkIn(dir.path(), disk);
        EXPECT_EQ(disk.changing, std::vector<std::string>{}) << readOnly;
        EXPECT_EQ(r.exitCode, readOnly ? 255 : 0) << r.out;
        if (readOnly) {
            EXPECT_EQ(lineAfter(r.out, "A run would be refused:"),
                      "Path/File access error in module CONVPASS at address 0007:0000");
        }
        expectSurveyed(r, d, 3);
    }
}

}  // namespace
}  // namespace datconv
