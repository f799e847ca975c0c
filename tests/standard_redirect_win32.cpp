#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "tests/standard_redirect.h"

namespace datconv::testing {

struct StandardRedirect::Saved {
    HANDLE handles[3] = {};
    HANDLE opened[3] = {};  // closed again at the end
};

namespace {

constexpr DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

HANDLE openFile(const std::string& path, DWORD access, DWORD disposition) {
    HANDLE h = ::CreateFileW(std::filesystem::path(path).wstring().c_str(), access,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileW " + path);
    return h;
}

void saveAll(HANDLE (&handles)[3]) {
    for (int i = 0; i < 3; ++i) handles[i] = ::GetStdHandle(kStreams[i]);
}

}  // namespace

StandardRedirect::StandardRedirect(const std::string& out, const std::string& err, ErrorTarget target)
    : saved_(std::make_unique<Saved>()) {
    saveAll(saved_->handles);
    HANDLE* opened = saved_->opened;
    opened[0] = openFile("NUL", GENERIC_READ, OPEN_EXISTING);
    opened[1] = openFile(out, GENERIC_WRITE, CREATE_ALWAYS);
    switch (target) {
    case ErrorTarget::sharedWithOutput: break;
    case ErrorTarget::sameFileReopened: opened[2] = openFile(out, FILE_APPEND_DATA, OPEN_EXISTING); break;
    case ErrorTarget::ownFile: opened[2] = openFile(err, GENERIC_WRITE, CREATE_ALWAYS); break;
    }
    ::SetStdHandle(STD_INPUT_HANDLE, opened[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, opened[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, opened[2] ? opened[2] : opened[1]);
}

std::unique_ptr<StandardRedirect> StandardRedirect::outputToClosedPipe() {
    std::unique_ptr<StandardRedirect> redirect(new StandardRedirect());
    redirect->saved_ = std::make_unique<Saved>();
    saveAll(redirect->saved_->handles);
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) throw std::runtime_error("CreatePipe");
    ::CloseHandle(read);
    redirect->saved_->opened[1] = write;
    ::SetStdHandle(STD_OUTPUT_HANDLE, write);
    return redirect;
}

StandardRedirect::~StandardRedirect() {
    for (int i = 0; i < 3; ++i) {
        ::SetStdHandle(kStreams[i], saved_->handles[i]);
        if (saved_->opened[i]) ::CloseHandle(saved_->opened[i]);
    }
}

}  // namespace datconv::testing
