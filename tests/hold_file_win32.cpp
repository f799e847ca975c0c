// Holds a file open the way another program would (a virus scanner, an
// indexer, the old application), so that a test can run datconv against it.
//   datconv-hold-file FILE SHARING READY WATCH SIZE MILLISECONDS
// SHARING: the others' rights it leaves, letters of "rwd" (read, write,
// delete) or "-" for none. READY: an event it sets once it holds the file.
// It lets go MILLISECONDS after the file WATCH has SIZE bytes ("-": at
// once), or when it is ended.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 7) return 2;
    DWORD sharing = 0;
    for (const wchar_t* c = argv[2]; *c; ++c) {
        if (*c == L'r') sharing |= FILE_SHARE_READ;
        if (*c == L'w') sharing |= FILE_SHARE_WRITE;
        if (*c == L'd') sharing |= FILE_SHARE_DELETE;
    }
    HANDLE held = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!ready || !::SetEvent(ready)) return 4;
    const std::wstring watch = argv[4];
    const long long size = std::wcstoll(argv[5], nullptr, 10);
    // At most two minutes, so that a run that never gets there cannot keep
    // the test waiting for ever.
    for (int polls = 0; watch != L"-" && polls < 24000; ++polls) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (::GetFileAttributesExW(watch.c_str(), GetFileExInfoStandard, &data) &&
            ((static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size)
            break;
        ::Sleep(5);
    }
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[6], nullptr, 10)));
    ::CloseHandle(held);
    return 0;
}
