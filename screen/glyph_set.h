// How the code page 437 characters of the grid are sent to a terminal: as
// UTF-8, through the terminal's own line-drawing set, or as plain ASCII.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace datconv {

class GlyphSet {
public:
    struct Glyph {
        std::string_view bytes;
        bool alternate;  // sent between enterAlternate() and exitAlternate()
    };

    // The PC's glyphs as UTF-8, for a terminal whose locale is UTF-8.
    static GlyphSet utf8();
    // Printable ASCII only: + - | for frames, # for full blocks, . and : for
    // shades, ? for what has no likeness.
    static GlyphSet ascii();
    // ascii(), except that frames and blocks come from the terminal's
    // alternate character set where acsc (the terminfo pairs of line-drawing
    // name and character) names them. enable is sent before the first frame
    // (terminfo enacs, may be empty), enter and exit switch the set on and off.
    // Plain ascii() when enter or exit is empty, or when enter, exit or enable
    // holds a byte from 0x80 to 0x9F (a control code on an 8-bit terminal).
    static GlyphSet lineDrawing(std::string_view acsc, std::string_view enter, std::string_view exit,
                                std::string_view enable);
#ifndef _WIN32
    // The set for the terminal fd of type term: utf8() when the locale's
    // character set is UTF-8 (asked without changing the program's own
    // locale), else lineDrawing() from its terminfo entry, else ascii().
    static GlyphSet forTerminal(const char* term, int fd);
#endif

    Glyph glyph(std::uint8_t code) const {
        return {std::string_view(bytes_[code].data(), length_[code]), alternate_[code]};
    }
    const std::string& enable() const { return enable_; }
    const std::string& enterAlternate() const { return enter_; }
    const std::string& exitAlternate() const { return exit_; }

private:
    GlyphSet() = default;
    void set(std::uint8_t code, std::string_view bytes, bool alternate = false);

    std::array<std::array<char, 4>, 256> bytes_{};
    std::array<std::uint8_t, 256> length_{};
    std::array<bool, 256> alternate_{};
    std::string enable_, enter_, exit_;
};

}  // namespace datconv
