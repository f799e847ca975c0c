#include "tests/standard_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace datconv::testing {

struct StandardRedirect::Saved {
    int fds[3] = {-1, -1, -1};
};

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void saveAll(int (&fds)[3]) {
    for (int fd = 0; fd <= 2; ++fd) check((fds[fd] = ::dup(fd)) >= 0, "dup");
}

void put(int from, int to) {
    check(::dup2(from, to) == to, "dup2");
    ::close(from);
}

}  // namespace

StandardRedirect::StandardRedirect(const std::string& out, const std::string& err, ErrorTarget target)
    : saved_(std::make_unique<Saved>()) {
    saveAll(saved_->fds);
    put(::open("/dev/null", O_RDONLY), 0);
    put(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    switch (target) {
    case ErrorTarget::sharedWithOutput: check(::dup2(1, 2) == 2, "dup2"); break;
    case ErrorTarget::sameFileReopened: put(::open(out.c_str(), O_WRONLY | O_APPEND), 2); break;
    case ErrorTarget::ownFile: put(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2); break;
    }
}

std::unique_ptr<StandardRedirect> StandardRedirect::outputToClosedPipe() {
    std::unique_ptr<StandardRedirect> redirect(new StandardRedirect());
    redirect->saved_ = std::make_unique<Saved>();
    saveAll(redirect->saved_->fds);
    int ends[2];
    check(::pipe(ends) == 0, "pipe");
    ::close(ends[0]);
    put(ends[1], 1);
    return redirect;
}

StandardRedirect::~StandardRedirect() {
    for (int fd = 0; fd <= 2; ++fd) put(saved_->fds[fd], fd);
}

}  // namespace datconv::testing
