#include "screen/terminfo.h"

// <term.h> defines a macro for every capability name (columns, lines...), so
// it stays in this one file.
#include <curses.h>
#include <term.h>

namespace datconv {
namespace {

std::string gPut;

int putToString(int c) {
    gPut += static_cast<char>(c);
    return c;
}

// The capability with its padding ($<...>) taken out by the library itself.
std::optional<std::string> stringCapability(const char* name) {
    char* value = ::tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return std::nullopt;
    gPut.clear();
    ::tputs(value, 1, putToString);
    return gPut;
}

}  // namespace

std::optional<LineDrawing> terminfoLineDrawing(const char* term, int fd) {
    int status = 0;
    // With a status pointer, a missing entry is reported instead of ending
    // the program.
    if (::setupterm(const_cast<char*>(term), fd, &status) != OK) return std::nullopt;
    std::optional<LineDrawing> result;
    auto acsc = stringCapability("acsc");
    auto enter = stringCapability("smacs");
    auto exit = stringCapability("rmacs");
    if (acsc && enter && exit && !enter->empty() && !exit->empty())
        result = LineDrawing{*acsc, *enter, *exit, stringCapability("enacs").value_or("")};
    ::del_curterm(::set_curterm(nullptr));
    return result;
}

}  // namespace datconv
