#include "tests/literal_model.h"

#include <cmath>

#include "records/record_converter.h"
#include "records/record_layouts.h"

namespace datconv::model {
namespace {

std::string trimSpaces(std::string s) {
    s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string recordAt(const std::string& file, std::size_t n, std::size_t length) {
    std::size_t start = (n - 1) * length;
    std::string rec = start < file.size() ? file.substr(start, length) : std::string();
    rec.resize(length, '\0');
    return rec;
}

}  // namespace

std::string cleanCommText(const std::string& text800) {
    std::string t = trimSpaces(text800);
    for (int c = 1; c <= 31; ++c) ReplaceChar(t, std::string(1, static_cast<char>(c)), " ");
    for (int c = 126; c <= 255; ++c) ReplaceChar(t, std::string(1, static_cast<char>(c)), " ");
    return t + std::string(800 - t.size(), ' ');
}

std::string buildNewRecord(const std::string& old518, const std::string& cleaned800) {
    std::string rec;
    for (const Field& f : kDataFields) rec += old518.substr(f.offset, f.width);
    for (int k = 1; k <= 16; ++k) {
        int position = k == 1 ? 1 : 50 * (k - 1);  // 1-based
        std::string line = trimSpaces(cleaned800.substr(static_cast<std::size_t>(position - 1), 49));
        rec += line + std::string(49 - line.size(), ' ');
    }
    for (int k = 17; k <= 25; ++k) rec += std::string(49, ' ');
    return rec;
}

std::string convert(const std::string& dataDat, const std::string& commDat) {
    auto count = static_cast<std::size_t>(std::nearbyint(static_cast<double>(commDat.size()) / 802.0));
    std::string out;
    for (std::size_t n = 1; n <= count; ++n) {
        std::string comm = recordAt(commDat, n, 802);
        out += buildNewRecord(recordAt(dataDat, n, 518), cleanCommText(comm.substr(2)));
    }
    return out;
}

}  // namespace datconv::model
