// The few console services the failure report needs.
#pragma once

#include <string_view>

namespace datconv::console {

bool stdinIsTerminal();
bool stdoutIsTerminal();
// True when standard error and standard output are the same file (2>&1).
bool stderrIsStdout();

// Writes bytes to standard output. Standard output is for display only, so
// a closed pipe or a full device is ignored.
void writeOut(std::string_view bytes);
// The same for standard error.
void writeErr(std::string_view bytes);

// Waits a moment, drops the keys typed so far, waits for one key without
// echoing it, then drops whatever else was typed. Returns at end of input.
void waitForKey();

}  // namespace datconv::console
