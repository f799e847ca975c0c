#include "tests/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/fail_run.h"

namespace datconv::test {

std::string report(const std::string& message, const std::string& address) {
    const std::size_t space = address.find(' ');
    return "\r\n" + message + " in module " + address.substr(0, space) + " at address " + address.substr(space + 1) +
           "\r\n";
}

RunResult endOfRun(const std::optional<Failure>& failure) {
    if (!failure) return {0, "", ""};
    return {255, failureReport(*failure), failureLine(failure->message, failure->detail)};
}

void exitAsProgram(const std::optional<Failure>& failure) {
    const int status = failure ? failRun(*failure) : 0;
    std::fflush(nullptr);
    std::_Exit(status);
}

TempDir::TempDir() {
    // TMPDIR (POSIX) or TMP (Windows), as the system says.
    static std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "datconv-test-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::error_code ec;
        if (std::filesystem::create_directory(base / name, ec)) {
            path_ = (base / name).generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only entries inside are no obstacle for the owner of the directory.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string repeat(const std::string& unit, std::size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
}

}  // namespace datconv::test

#include "screen/text_screen.h"

namespace datconv::test {

std::string rowText(const TextScreen& screen, int row, int first, int last) {
    std::string s;
    for (int c = first; c <= last; ++c) s += static_cast<char>(screen.cell(row, c).ch);
    return s;
}

bool rowHasAttribute(const TextScreen& screen, int row, int first, int last, int attr) {
    for (int c = first; c <= last; ++c)
        if (screen.cell(row, c).attr != attr) return false;
    return true;
}

}  // namespace datconv::test
