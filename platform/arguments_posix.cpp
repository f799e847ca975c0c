#include "platform/arguments.h"

namespace datconv {

// The shell passes the bytes as typed; names are bytes on POSIX already.
Arguments::Arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) text_.emplace_back(argv[i]);
    views_.assign(text_.begin(), text_.end());
}

}  // namespace datconv
