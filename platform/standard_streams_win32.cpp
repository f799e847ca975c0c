#include <windows.h>

#include <cstdlib>

#include "platform/standard_streams.h"

namespace datconv {

// Windows hands out no handle by number, so no file opened later can take
// the place of a missing standard handle; the null device in its place
// still keeps every later question and write about it simple.
void ensureStandardStreamsOpen() {
    constexpr DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD which : kStreams) {
        HANDLE h = ::GetStdHandle(which);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
        HANDLE null = ::CreateFileW(L"NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (null == INVALID_HANDLE_VALUE || !::SetStdHandle(which, null)) std::_Exit(255);
    }
}

}  // namespace datconv
