#include "tests/project_text.h"

#include <fstream>
#include <sstream>

namespace datconv::test {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The cells of a line «| a | b |»; an empty optional when it is no table row.
std::optional<TableRow> cellsOf(std::string_view line) {
    line = trimmed(line);
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') return std::nullopt;
    line = line.substr(1, line.size() - 2);
    TableRow cells;
    for (;;) {
        const auto bar = line.find('|');
        cells.emplace_back(trimmed(line.substr(0, bar)));
        if (bar == std::string_view::npos) return cells;
        line.remove_prefix(bar + 1);
    }
}

}  // namespace

std::filesystem::path sourceDir() { return DATCONV_SOURCE_DIR; }

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::vector<TableRow>> markdownTable(std::string_view text, const std::vector<std::string>& header) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (cellsOf(lines[i]) != header) continue;
        std::vector<TableRow> rows;
        for (std::size_t j = i + 2; j < lines.size(); ++j) {
            auto cells = cellsOf(lines[j]);
            if (!cells) break;
            rows.push_back(std::move(*cells));
        }
        return rows;
    }
    return std::nullopt;
}

std::string unquoted(std::string_view cell) {
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
    return std::string(cell);
}

}  // namespace datconv::test
