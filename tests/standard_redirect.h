// Points the process's standard input, output and error elsewhere for a
// test, and back when it ends: what a shell's redirections do to a program.
#pragma once

#include <memory>
#include <string>

namespace datconv::testing {

// How standard error is pointed at the same file as standard output.
enum class ErrorTarget {
    sharedWithOutput,  // 2>&1: one open file
    sameFileReopened,  // >log 2>>log: the same file opened twice
    ownFile,  // 2>other
};

class StandardRedirect {
public:
    // Standard input from the null device, standard output to out (made
    // empty), standard error to err as target says (err is ignored for
    // sharedWithOutput).
    StandardRedirect(const std::string& out, const std::string& err, ErrorTarget target);
    // Standard output to a pipe whose reading end is already closed.
    static std::unique_ptr<StandardRedirect> outputToClosedPipe();
    ~StandardRedirect();
    StandardRedirect(const StandardRedirect&) = delete;
    StandardRedirect& operator=(const StandardRedirect&) = delete;

private:
    StandardRedirect() = default;
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace datconv::testing
