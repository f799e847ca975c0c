// The program's arguments as the command line parser gets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/arguments.h"

namespace datconv {
namespace {

TEST(Arguments, AQuotedFolderWithATrailingBackslashIsThatFolder) {
    struct Case {
        const char* given;
        const char* meant;
    };
    for (const Case& c : {
             Case{"C:\\Kunden Daten\"", "C:\\Kunden Daten\\"},  // PowerShell 5.1's completion
             Case{"C:\\Kunden Daten\"   ", "C:\\Kunden Daten\\"},  // cmd, with a redirection after it
             Case{"C:\\Kunden Daten\\", "C:\\Kunden Daten\\"},  // nothing to repair
             Case{"C:\\Kunden Daten", "C:\\Kunden Daten"},
             Case{"C:\\Kunden Daten  ", "C:\\Kunden Daten  "},  // spaces alone stay
             Case{"\"", "\""},  // a quote alone is no folder
             Case{"a\"b", "a\"b"},  // a quote inside stays
             Case{"", ""},
         }) {
        EXPECT_EQ(repairTrailingQuote(c.given), c.meant) << "[" << c.given << "]";
    }
}

#ifndef _WIN32
// On POSIX the bytes are the names: nothing is decoded or repaired.
TEST(Arguments, PosixArgumentsAreTheBytesGiven) {
    std::vector<std::string> given{"datconv", "--check", "\xC5\x81ukasz", "bad \xFF byte", "dir\""};
    std::vector<char*> argv;
    for (std::string& s : given) argv.push_back(s.data());
    const Arguments arguments(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(arguments.view().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(arguments.view()[i], given[i + 1]);
}
#endif

}  // namespace
}  // namespace datconv
