// A terminal that cannot place the cursor: printed lines only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "tests/terminal_pane.h"
#include "tools/sample_data.h"

namespace datconv::test {
namespace {

// Where the cursor cannot be placed, the status line is rewritten in place
// (carriage return, a few times a second, the last one always) and the
// closing message has a line of its own; no escape sequence is sent.
TEST_F(TerminalRun, DumbTerminalShowsTheStatusLineInPlace) {
    for (const char* term : {"TERM=dumb; export TERM; ", "unset TERM; "}) {
        SCOPED_TRACE(term);
        makeLongRun();
        ::unlink(file("after").c_str());
        ::unlink(file("status").c_str());
        ::unlink(file("go").c_str());
        ::unlink(file("bytes").c_str());
        Pane pane(term + script("$P", /*gated=*/true));
        pane.record(file("bytes"));
        go();
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("status")), "0\n");
        std::vector<std::string> rows = pane.screen();
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0], "Converting Record  32766  of  32766");
        EXPECT_EQ(rows[1], "Conversion Complete");
        for (std::size_t r = 2; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << r;
        ASSERT_TRUE(eventually([&] { return readFile(file("bytes")).find("Complete") != std::string::npos; }));
        std::string bytes = readFile(file("bytes"));
        EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
        std::size_t updates = count(bytes, "Converting Record");
        EXPECT_GE(updates, 1u);
        EXPECT_LT(updates, 500u) << "one per record is far more than a terminal can show";
        EXPECT_NE(bytes.find("Converting Record  32766  of  32766\r\r\nConversion Complete"), std::string::npos);
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
        EXPECT_FALSE(test::exists(dir / "comm.dat"));
    }
}

}  // namespace
}  // namespace datconv::test
