#include <csignal>

#include "conversion/break_key.h"

namespace datconv::console {

void ignoreBreakKey() {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
}

}  // namespace datconv::console
