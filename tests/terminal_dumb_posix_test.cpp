// A terminal that cannot place the cursor: printed lines only.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "tests/terminal_pane.h"

namespace datconv::test {
namespace {

// The record numbers of the status lines in what a dumb terminal was sent:
// the first line as it stands, each rewrite after a carriage return, then the
// closing message and its bell on a line of its own (the terminal sends each
// line end as CR LF, so the program's CR LF arrives as CR CR LF). Empty when
// the bytes are not of that form.
std::vector<long> statusLineUpdates(const std::string& bytes) {
    const std::string end = "\r\r\nConversion Complete\a\r\r\n";
    if (bytes.size() < end.size() || bytes.compare(bytes.size() - end.size(), end.size(), end) != 0) return {};
    const std::regex status("Converting Record  ([1-9][0-9]*)  of  32766");
    std::vector<long> records;
    std::istringstream updates(bytes.substr(0, bytes.size() - end.size()));
    for (std::string line; std::getline(updates, line, '\r');) {
        std::smatch m;
        if (!std::regex_match(line, m, status)) return {};
        records.push_back(std::stol(m[1]));
    }
    return records;
}

// Where the cursor cannot be placed, the status line is rewritten in place
// (carriage return, a few times a second, the last one always) and the
// closing message has a line of its own; no escape sequence is sent. The
// run's writes are slowed down so that it lasts about a second: long enough
// for several updates.
TEST_F(TerminalRun, DumbTerminalShowsTheStatusLineInPlace) {
    for (const char* term : {"TERM=dumb; export TERM; ", "unset TERM; "}) {
        SCOPED_TRACE(term);
        makeLongRun();
        forgetRun();
        Pane pane(term + script(slowRun(5), /*gated=*/true));
        pane.record(file("bytes"));
        go();
        ASSERT_TRUE(waitFor(file("after")));
        EXPECT_EQ(readFile(file("status")), "0\n");
        std::vector<std::string> rows = pane.screen();
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0], "Converting Record  32766  of  32766");
        EXPECT_EQ(rows[1], "Conversion Complete");
        for (std::size_t r = 2; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << r;
        ASSERT_TRUE(eventually([&] { return readFile(file("bytes")).find("Complete\a\r\r\n") != std::string::npos; }));
        std::string bytes = readFile(file("bytes"));
        EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
        std::size_t updates = count(bytes, "Converting Record");
        EXPECT_GE(updates, 1u);
        EXPECT_LT(updates, 500u) << "one per record is far more than a terminal can show";
        EXPECT_NE(bytes.find("Converting Record  32766  of  32766\r\r\nConversion Complete"), std::string::npos);
        std::vector<long> records = statusLineUpdates(bytes);
        ASSERT_GE(records.size(), 2u) << "not one line rewritten in place:\n" << bytes;
        EXPECT_TRUE(std::is_sorted(records.begin(), records.end()) &&
                    std::adjacent_find(records.begin(), records.end()) == records.end())
            << "each update shows a later record";
        EXPECT_EQ(records.back(), 32766);
        EXPECT_EQ(readFile(file("after")), readFile(file("before")));
        EXPECT_FALSE(test::exists(dir / "comm.dat"));
    }
}

}  // namespace
}  // namespace datconv::test
