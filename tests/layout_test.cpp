// The folders depend one way. ARCHITECTURE.md's table says which folder may
// include which; every include of every source under those folders keeps to
// it, and every folder that holds sources has its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/project_text.h"

namespace datconv::test {
namespace {

namespace fs = std::filesystem;

struct Layout {
    std::vector<std::string> folders;  // in the table's order, lowest first
    std::map<std::string, std::vector<std::string>> mayInclude;
};

// A cell «`name/`» as the folder's name; empty when it is not written so.
std::string folderName(std::string_view cell) {
    std::string name = unquoted(cell);
    if (name.size() < 2 || name.back() != '/' || name == cell) return {};
    name.pop_back();
    return name;
}

Layout layoutTable() {
    const auto text = readText(sourceDir() / "ARCHITECTURE.md");
    if (!text) {
        ADD_FAILURE() << "ARCHITECTURE.md cannot be read";
        return {};
    }
    const auto rows = markdownTable(*text, {"folder", "holds", "may include"});
    if (!rows) {
        ADD_FAILURE() << "ARCHITECTURE.md has no table «| folder | holds | may include |»";
        return {};
    }
    Layout layout;
    for (const TableRow& row : *rows) {
        const std::string folder = row.empty() ? std::string() : folderName(row.front());
        if (row.size() != 3 || folder.empty()) {
            ADD_FAILURE() << "not a row «| `folder/` | what | `a/`, `b/` or nothing |»: "
                          << testing::PrintToString(row);
            continue;
        }
        layout.folders.push_back(folder);
        auto& allowed = layout.mayInclude[folder];
        if (row[2] == "nothing") continue;
        std::istringstream list(row[2]);
        for (std::string item; std::getline(list, item, ',');) {
            item.erase(0, item.find_first_not_of(' '));
            const std::string name = folderName(item);
            if (name.empty())
                ADD_FAILURE() << folder << "/ may include «" << item << "»: not a `folder/`";
            else
                allowed.push_back(name);
        }
    }
    return layout;
}

bool isSource(const fs::path& p) {
    const auto ext = p.extension();
    return ext == ".h" || ext == ".cpp" || ext == ".c";
}

// The top-level folders that may hold sources of the project: not hidden,
// not a build folder (the build* of .gitignore, or the one this test was
// built in).
std::vector<std::string> foldersWithSources() {
    const fs::path built = fs::path(DATCONV_BINARY).parent_path().lexically_relative(sourceDir());
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(sourceDir())) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.starts_with(".") || name.starts_with("build")) continue;
        if (!built.empty() && *built.begin() == name) continue;
        for (const auto& file : fs::recursive_directory_iterator(entry.path())) {
            if (file.is_regular_file() && isSource(file.path())) {
                found.push_back(name);
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The top-level folder of the file that «#include "name"» in from brings in,
// found as the compiler finds it: beside from, then from the project's top.
// Empty when the name is no file of the source tree (a system header).
std::string includedFolder(const fs::path& from, const std::string& name) {
    for (const fs::path& base : {from.parent_path(), sourceDir()}) {
        const fs::path candidate = (base / name).lexically_normal();
        if (!fs::exists(candidate)) continue;
        const fs::path relative = candidate.lexically_relative(sourceDir());
        if (relative.empty() || *relative.begin() == "..") return {};
        return relative.begin()->string();
    }
    return {};
}

TEST(Layout, TheTableNamesEachFolderWithSourcesOnceAndNoOther) {
    const Layout layout = layoutTable();
    std::vector<std::string> inTable = layout.folders;
    std::sort(inTable.begin(), inTable.end());
    EXPECT_EQ(std::adjacent_find(inTable.begin(), inTable.end()), inTable.end()) << "a folder has two rows";
    EXPECT_EQ(inTable, foldersWithSources());
}

TEST(Layout, TheTableRunsOneWayLowestFirst) {
    const Layout layout = layoutTable();
    ASSERT_FALSE(layout.folders.empty());
    for (std::size_t i = 0; i < layout.folders.size(); ++i) {
        const std::string& folder = layout.folders[i];
        for (const std::string& other : layout.mayInclude.at(folder)) {
            const auto at = std::find(layout.folders.begin(), layout.folders.end(), other);
            EXPECT_LT(at - layout.folders.begin(), static_cast<std::ptrdiff_t>(i))
                << folder << "/ may include " << other << "/, which is not a row above it";
        }
    }
}

TEST(Layout, EveryIncludeRunsTheWayTheTableAllows) {
    const Layout layout = layoutTable();
    ASSERT_FALSE(layout.folders.empty());
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int betweenFolders = 0;
    for (const std::string& folder : layout.folders) {
        const auto& allowed = layout.mayInclude.at(folder);
        for (const auto& file : fs::recursive_directory_iterator(sourceDir() / folder)) {
            if (!file.is_regular_file() || !isSource(file.path())) continue;
            std::istringstream lines(readText(file.path()).value_or(""));
            int lineNumber = 0;
            for (std::string line; std::getline(lines, line);) {
                ++lineNumber;
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string target = includedFolder(file.path(), m[1]);
                if (target.empty() || target == folder) continue;
                ++betweenFolders;
                const bool isRow = layout.mayInclude.contains(target);
                const bool mayInclude = std::find(allowed.begin(), allowed.end(), target) != allowed.end();
                EXPECT_TRUE(isRow && mayInclude)
                    << file.path().lexically_relative(sourceDir()).generic_string() << ":" << lineNumber
                    << " includes \"" << m[1] << "\": " << folder << "/ may not include " << target << "/"
                    << (isRow ? "" : ", which has no row in the table");
            }
        }
    }
    // The scan itself found the program's includes (pass/ alone has a dozen).
    EXPECT_GT(betweenFolders, 50);
}

}  // namespace
}  // namespace datconv::test
