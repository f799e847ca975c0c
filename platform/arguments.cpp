#include "platform/arguments.h"

namespace datconv {

std::string repairTrailingQuote(std::string argument) {
    std::size_t end = argument.find_last_not_of(' ');
    if (end == std::string::npos || argument[end] != '"' || end == 0) return argument;
    argument.resize(end);
    argument += '\\';
    return argument;
}

}  // namespace datconv
