// The command line: what each form asks for, the help text's promises, and
// the directory argument end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <sstream>
#include <vector>

#include "app/command_line.h"
#include "tests/data_set.h"
#include "tests/test_support.h"

namespace datconv {
namespace {

using Action = CommandLine::Action;
using test::DataSet;
using test::TempDir;

CommandLine parse(std::vector<std::string_view> args) { return parseCommandLine(args); }

// The --show usage error; arg "" when no number follows, "''" for an empty one.
std::string noRecord(std::string_view arg) {
    std::string text = "datconv: --show needs a record number from 1 to 32766";
    if (arg == "''") return text + ", not ''\n";
    return text + (arg.empty() ? "" : ", not '" + std::string(arg) + "'") + "\n";
}

std::string unknown(std::string_view arg) {
    return "datconv: unknown argument '" + std::string(arg) + "'\n" + std::string(usageText());
}

TEST(CommandLine, EachFormAsksForWhatItSays) {
    struct Case {
        std::vector<std::string_view> args;
        Action action;
        std::optional<std::string> directory;
        std::int64_t record = 0;
    } cases[] = {
        {{}, Action::convert, std::nullopt},
        {{"some/dir"}, Action::convert, "some/dir"},
        {{""}, Action::convert, ""},  // named, if oddly: entering it fails
        {{"--check"}, Action::check, std::nullopt},
        {{"--check", "d"}, Action::check, "d"},
        {{"d", "--check"}, Action::check, "d"},
        {{"./-d"}, Action::convert, "./-d"},
        {{"--show", "17"}, Action::show, std::nullopt, 17},
        {{"--show", "1", "d"}, Action::show, "d", 1},
        {{"d", "--show", "0032766"}, Action::show, "d", 32766},
    };
    for (const Case& c : cases) {
        CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.action, c.action) << c.args.size();
        EXPECT_EQ(cl.directory, c.directory) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(cl.record, c.record) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(CommandLine, HelpVersionAndArgumentsNotUnderstood) {
    struct Case {
        std::vector<std::string_view> args;
        std::string text;
        bool toStandardError;
        int exitStatus;
    } cases[] = {
        {{"-h"}, std::string(usageText()), false, 0},
        {{"--help"}, std::string(usageText()), false, 0},
        {{"--help", "--bogus"}, std::string(usageText()), false, 0},  // the first decides
        {{"--version"}, "datconv " DATCONV_PROJECT_VERSION "\n", false, 0},
        {{"-V"}, unknown("-V"), true, 2},
        {{"--"}, unknown("--"), true, 2},
        {{"-"}, unknown("-"), true, 2},
        {{"--check=x"}, unknown("--check=x"), true, 2},
        {{"--bogus", "--help"}, unknown("--bogus"), true, 2},
        {{"a", "extra"}, unknown("extra"), true, 2},
        {{"--check", "a", "b"}, unknown("b"), true, 2},
        {{"--show"}, noRecord(""), true, 2},
        {{"--show", "0"}, noRecord("0"), true, 2},
        {{"--show", "-1"}, noRecord("-1"), true, 2},
        {{"--show", "32767"}, noRecord("32767"), true, 2},
        {{"--show", "18446744073709551633"}, noRecord("18446744073709551633"), true, 2},  // 2^64 + 17
        {{"--show", "1x"}, noRecord("1x"), true, 2},
        {{"--show", "+1"}, noRecord("+1"), true, 2},
        {{"--show", ""}, noRecord("''"), true, 2},
        {{"--show", "--help"}, noRecord("--help"), true, 2},  // the number is the next argument, whatever it is
        {{"--show=1"}, unknown("--show=1"), true, 2},
        {{"--show", "1", "--check"}, unknown("--check"), true, 2},
        {{"--check", "--show", "1"}, unknown("--show"), true, 2},
        {{"--show", "1", "--show", "2"}, unknown("--show"), true, 2},
        {{"--show", "1", "a", "b"}, unknown("b"), true, 2},
    };
    for (const Case& c : cases) {
        CommandLine cl = parse(c.args);
        ASSERT_EQ(cl.action, Action::print) << c.args[0];
        EXPECT_EQ(cl.text, c.text) << c.args[0];
        EXPECT_EQ(cl.toStandardError, c.toStandardError) << c.args[0];
        EXPECT_EQ(cl.exitStatus, c.exitStatus) << c.args[0];
    }
}

TEST(CommandLine, HelpFitsAScreenAndNamesWhatAUserMustKnow) {
    std::istringstream lines{std::string(usageText())};
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_LE(count, 24);
    for (const char* needed : {"[DIR]", "--check", "--show N", "--version", "lossy", "0 ", "255 ", "2 "})
        EXPECT_NE(usageText().find(needed), std::string_view::npos) << needed;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

TEST(CommandLineRun, ConvertsTheFilesOfTheDirectoryNamed) {
    TempDir here, there;
    DataSet d = DataSet::sample(30);
    ::mkdir((there / "sub").c_str(), 0755);
    d.place(there / "sub");
    for (const std::string& arg : {there / "sub", std::string("sub")}) {
        d.place(there / "sub");
        auto r = test::run(DATCONV_BINARY, {arg}, arg == "sub" ? there.path() : here.path());
        EXPECT_EQ(r.exitCode, 0) << arg << r.out;
        EXPECT_EQ(d.stateOf(there / "sub"), DataSet::State::converted) << arg;
    }
    EXPECT_TRUE(entries(here.path()).empty());
}

TEST(CommandLineRun, ADirectoryThatCannotBeEnteredIsReportedAndNothingIsCreated) {
    TempDir here;
    DataSet::sample(3).place(here.path());
    struct Case {
        std::string arg;
        std::string report;
    } cases[] = {
        {"missing", "\r\nPath not found in module CONVPASS at address 0008:0000\r\n"},
        {"data.dat", "\r\nPath not found in module CONVPASS at address 0008:0000\r\n"},  // a file
        {"", "\r\nPath not found in module CONVPASS at address 0008:0000\r\n"},
    };
    for (const Case& c : cases) {
        auto r = test::run(DATCONV_BINARY, {c.arg}, here.path());
        EXPECT_EQ(r.exitCode, 255) << c.arg;
        EXPECT_EQ(r.out.substr(0, c.report.size()), c.report) << c.arg;
        auto names = entries(here.path());
        EXPECT_EQ(names.size(), 2u) << c.arg;  // data.dat and comm.dat only
    }
}

TEST(CommandLineRun, AnArgumentNotUnderstoodIsNamedBeforeTheUsage) {
    TempDir here;
    for (const char* arg : {"-V", "--", "--bogus"}) {
        auto r = test::run(DATCONV_BINARY, {arg}, here.path());
        EXPECT_EQ(r.exitCode, 2) << arg;
        EXPECT_EQ(r.err, unknown(arg)) << arg;
        EXPECT_EQ(r.out, "") << arg;
    }
    auto extra = test::run(DATCONV_BINARY, {"a", "extra"}, here.path());
    EXPECT_EQ(extra.exitCode, 2);
    EXPECT_EQ(extra.err, unknown("extra"));
    auto help = test::run(DATCONV_BINARY, {"--help"}, here.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, usageText());
    EXPECT_TRUE(entries(here.path()).empty());
}

}  // namespace
}  // namespace datconv
