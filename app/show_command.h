// datconv --show N: one record's text as the old program showed it and the
// lines the conversion makes of it, with what changes marked, and nothing
// changed on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "platform/disk.h"
#include "records/record_layouts.h"

namespace datconv {

// How the changed characters are marked: a line of marks below each line
// that has any (a file, a pipe), or video attributes on the characters
// themselves (a terminal).
enum class MarkStyle { markerLines, videoAttributes };

// The whole of what --show prints for the text of comm.dat record
// recordNumber of recordCount: the 16 lines of 50 characters it was shown
// as, the 25 lines of 49 the converter makes of it, the marks (^ made a
// space, - dropped) and what the record loses by kind, as --check counts it.
// Each byte takes one column: 32-126 as themselves, 0 as U+2400, 255 as
// U+237D, the others as their code page 437 glyph. No line is wider than 80.
std::string formatRecord(std::int64_t recordNumber, std::int64_t recordCount,
                         std::span<const std::uint8_t, kCommTextLength> text, MarkStyle style);

// Enters directory (when given), reads record recordNumber of comm.dat
// read-only and prints it to out. Returns the exit status: 0 shown; 2 no
// such record (one line on err); 255 a run would be refused or the record
// cannot be read (the report line --check prints, on out); 1 out could not
// be written (one line on err).
int runShow(Disk& disk, std::int64_t recordNumber, const std::optional<std::string>& directory, std::FILE* out,
            std::FILE* err, MarkStyle style);

}  // namespace datconv
