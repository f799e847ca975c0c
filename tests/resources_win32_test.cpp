// What datconv.exe carries for Windows itself: the manifest the loader
// reads and the version information Explorer shows, read back from the
// built program as Windows reads them.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace datconv {
namespace {

std::wstring program() { return (std::filesystem::current_path() / DATCONV_BINARY).wstring(); }

std::string manifestOf(const std::wstring& file) {
    HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return {};
    std::string text;
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        HGLOBAL loaded = ::LoadResource(module, found);
        const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
        if (bytes) text.assign(bytes, ::SizeofResource(module, found));
    }
    ::FreeLibrary(module);
    return text;
}

TEST(WindowsResources, TheManifestAsksForLongPathsUtf8AndNamesTheWindowsVersions) {
    const std::string manifest = manifestOf(program());
    ASSERT_FALSE(manifest.empty()) << "no manifest in datconv.exe";
    for (const char* wanted : {
             "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
             "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
             "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
             "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
             "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
         })
        EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
    EXPECT_NE(manifest.find("version=\"" DATCONV_PROJECT_VERSION ".0\""), std::string::npos) << manifest;
}

std::wstring versionString(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(WindowsResources, TheVersionInformationIsTheProjectsVersion) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program().c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information in datconv.exe";
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program().c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, DATCONV_PROJECT_VERSION);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const std::string expected = DATCONV_PROJECT_VERSION;
    const std::wstring wide(expected.begin(), expected.end());
    EXPECT_EQ(versionString(info, L"ProductVersion"), wide);
    EXPECT_EQ(versionString(info, L"FileVersion"), wide);
    EXPECT_EQ(versionString(info, L"OriginalFilename"), L"datconv.exe");
    EXPECT_EQ(versionString(info, L"ProductName"), L"datconv");
}

}  // namespace
}  // namespace datconv
