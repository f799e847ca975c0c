// The program's arguments after its name, as UTF-8, read once at the start.
// POSIX: argv as it came. Windows: the UTF-16 command line the system keeps
// (the char argv of a Windows program holds the ANSI code page's best fit:
// "Łukasz" arrives as "Lukasz", a different folder), split as the C runtime
// splits it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace datconv {

class Arguments {
public:
    Arguments(int argc, char** argv);
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    // Each argument; valid while this object lives.
    std::span<const std::string_view> view() const { return views_; }

private:
    std::vector<std::string> text_;
    std::vector<std::string_view> views_;
};

// A folder argument quoted with a trailing backslash ("C:\Kunden Daten\", as
// PowerShell 5.1 completes it) reaches the program as C:\Kunden Daten"
// (the backslash escapes the quote), followed by spaces when cmd took a
// redirection off the end of the line. A name cannot hold a quote, so such
// an argument is read as the folder it meant. Anything else is unchanged.
std::string repairTrailingQuote(std::string argument);

}  // namespace datconv
