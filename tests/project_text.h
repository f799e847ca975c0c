// The project's own documents and sources as text, for the tests that hold
// the documents to the code: a file of the source tree, and a Markdown table
// found by its header row.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace datconv::test {

// The top of the source tree this test program was built from.
std::filesystem::path sourceDir();

// The whole file; an empty optional when it cannot be read.
std::optional<std::string> readText(const std::filesystem::path& path);

// The rows after the table whose header row has exactly these cells (each
// cell trimmed), up to the first line that is not a table row; the line of
// dashes under the header is skipped. An empty optional when no such header
// is found.
using TableRow = std::vector<std::string>;
std::optional<std::vector<TableRow>> markdownTable(std::string_view text, const std::vector<std::string>& header);

// A cell's text without the backticks around it (`records/` → records/).
std::string unquoted(std::string_view cell);

}  // namespace datconv::test
