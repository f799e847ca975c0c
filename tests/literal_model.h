// A plain, literal rendering of the conversion rules, written for reading
// rather than speed: the 161 ReplaceChar calls, the slices by their 1-based
// positions, the count by floating-point rounding. Tests compare the real
// code against it.
#pragma once

#include <string>

namespace datconv::model {

std::string cleanCommText(const std::string& text800);
std::string buildNewRecord(const std::string& old518, const std::string& cleaned800);
// The whole converted data.dat for the given old files.
std::string convert(const std::string& dataDat, const std::string& commDat);

}  // namespace datconv::model
