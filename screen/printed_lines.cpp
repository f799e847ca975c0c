#include "screen/printed_lines.h"

namespace datconv {

std::string PrintedLines::show(const TextScreen& screen) {
    std::string out;
    for (int r = 1; r <= TextScreen::rows; ++r) {
        std::string text;
        for (int c = 1; c <= TextScreen::columns; ++c) {
            const Cell& cell = screen.cell(r, c);
            bool shown = cell.attr == TextScreen::textAttribute && cell.ch >= 0x20 && cell.ch < 0x7F;
            text += shown ? static_cast<char>(cell.ch) : ' ';
        }
        text.erase(text.find_last_not_of(' ') + 1);
        std::string& seen = seen_[static_cast<std::size_t>(r - 1)];
        if (text == seen) continue;
        seen = text;
        if (text.empty()) continue;
        if (r == lineRow_) {
            out += '\r';
            out += text;
            // Cover the rest of a longer line shown before.
            if (text.size() < lineLength_) {
                out.append(lineLength_ - text.size(), ' ');
                out += '\r';
                out += text;
            }
        } else {
            if (lineRow_ != 0) out += "\r\n";
            out += text;
            lineRow_ = r;
        }
        lineLength_ = text.size();
    }
    return out;
}

std::string PrintedLines::end() const { return lineRow_ != 0 ? "\r\n" : ""; }

}  // namespace datconv
