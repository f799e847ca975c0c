// The break keys (Ctrl-C, Ctrl-Break; Ctrl-\ on a terminal) do nothing for
// the rest of the run: a conversion stopped halfway would leave nothing worth
// keeping.
#pragma once

namespace datconv::console {

void ignoreBreakKey();

}  // namespace datconv::console
