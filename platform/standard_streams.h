// Standard input, output and error, made safe before anything else runs.
#pragma once

namespace datconv {

// Opens each of standard input, output and error that is closed on the
// null device, so that no file the program opens later can take one of
// their numbers and receive what is meant for the screen. Ends the program
// with exit status 255 when that cannot be done.
void ensureStandardStreamsOpen();

}  // namespace datconv
