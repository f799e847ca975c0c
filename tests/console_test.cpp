// The console seam's promises about redirected standard streams, the same on
// every platform: these tests run natively on Linux and as a Windows program
// under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/console.h"
#include "tests/standard_redirect.h"

namespace datconv {
namespace {

namespace fs = std::filesystem;
using testing::ErrorTarget;
using testing::StandardRedirect;

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        for (;;) {
            dir_ = fs::temp_directory_path() / ("datconv-console-" + std::to_string(random()));
            if (fs::create_directory(dir_)) break;
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string contents(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(ConsoleTest, RedirectedStreamsAreNotTheConsoleNotEvenTheNullDevice) {
    // Standard input comes from the null device, a character device that is
    // no console.
    bool in = true, out = true;
    {
        StandardRedirect redirect(path("log"), path("err"), ErrorTarget::ownFile);
        in = console::stdinIsTerminal();
        out = console::stdoutIsTerminal();
    }
    EXPECT_FALSE(in);
    EXPECT_FALSE(out);
}

TEST_F(ConsoleTest, WritesReachTheirStreamByteForByte) {
    // Line ends stay as written: CR LF is not doubled, a lone LF not widened.
    const std::string report = "\r\nDisk full in module RECFILES at address 0104:0002\r\n";
    const std::string line = "datconv: data.tmp: cannot write: No space left on device\n";
    {
        StandardRedirect redirect(path("log"), path("err"), ErrorTarget::ownFile);
        console::writeOut(report);
        console::writeOut(std::string_view("\a", 1));
        console::writeErr(line);
    }
    EXPECT_EQ(contents("log"), report + "\a");
#ifdef _WIN32
    // Except standard error's lone LF on Windows, which ends its line as
    // standard output's lines end.
    EXPECT_EQ(contents("err"), "datconv: data.tmp: cannot write: No space left on device\r\n");
#else
    EXPECT_EQ(contents("err"), line);
#endif
}

TEST_F(ConsoleTest, TellsWhetherStandardErrorIsTheFileOfStandardOutput) {
    struct Case {
        ErrorTarget target;
        bool same;
    };
    for (const Case& c : {Case{ErrorTarget::sharedWithOutput, true}, Case{ErrorTarget::sameFileReopened, true},
                          Case{ErrorTarget::ownFile, false}}) {
        bool same = !c.same;
        {
            StandardRedirect redirect(path("log"), path("err"), c.target);
            same = console::stderrIsStdout();
        }
        EXPECT_EQ(same, c.same) << "error target " << static_cast<int>(c.target);
    }
}

TEST_F(ConsoleTest, AClosedPipeOnStandardOutputDoesNotEndTheRun) {
    console::ignoreBreakKey();
    {
        auto redirect = StandardRedirect::outputToClosedPipe();
        // A megabyte: more than any pipe buffer, so the write really fails.
        console::writeOut(std::string(1 << 20, 'x'));
    }
    SUCCEED() << "still running after writing into a closed pipe";
}

}  // namespace
}  // namespace datconv
