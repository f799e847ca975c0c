// The README and the manual page list every address a failure report can
// give, and none it cannot: the RECFILES units and operations and the
// CONVPASS steps, enumerated from the code, against the tables of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "pass/failure.h"
#include "tests/project_text.h"

namespace datconv::test {
namespace {

// Whether a value is one of the enum's enumerators. Each switch names them
// all and has no default, so an enumerator added to the code and not here
// is a -Wswitch warning, an error in every preset: the lists below cannot
// fall behind the code.
bool isUnit(FileUnit unit) {
    switch (unit) {
    case FileUnit::name:
    case FileUnit::work:
    case FileUnit::data:
    case FileUnit::comm: return true;
    }
    return false;
}

bool isOperation(DiskOp op) {
    switch (op) {
    case DiskOp::create:
    case DiskOp::open:
    case DiskOp::read:
    case DiskOp::write:
    case DiskOp::sync:
    case DiskOp::close:
    case DiskOp::remove:
    case DiskOp::rename:
    case DiskOp::permissions:
    case DiskOp::owner:
    case DiskOp::status:
    case DiskOp::lock:
    case DiskOp::find:
    case DiskOp::enter: return true;
    }
    return false;
}

bool isStep(PassStep step) {
    switch (step) {
    case PassStep::lock:
    case PassStep::find:
    case PassStep::spelling:
    case PassStep::count:
    case PassStep::records:
    case PassStep::workFile:
    case PassStep::replace:
    case PassStep::directory:
    case PassStep::changed: return true;
    }
    return false;
}

// number(e) for every enumerator e, tried over every value of the
// underlying type; sorted, each number once.
template <class Enum, class Is, class Number>
std::vector<unsigned> numbersOf(Is is, Number number) {
    using Underlying = std::underlying_type_t<Enum>;
    std::set<unsigned> numbers;
    for (unsigned v = 0; v <= std::numeric_limits<Underlying>::max(); ++v) {
        const auto e = static_cast<Enum>(v);
        if (is(e)) numbers.insert(number(e));
    }
    return {numbers.begin(), numbers.end()};
}

std::vector<unsigned> unitsFromCode() {
    return numbersOf<FileUnit>(isUnit, [](FileUnit u) { return static_cast<unsigned>(u); });
}
std::vector<unsigned> operationsFromCode() {
    return numbersOf<DiskOp>(isOperation, [](DiskOp op) { return static_cast<unsigned>(operationNumber(op)); });
}
std::vector<unsigned> stepsFromCode() {
    return numbersOf<PassStep>(isStep, [](PassStep s) { return static_cast<unsigned>(s); });
}

// One list of the documents: the header of its README table and the line
// before its list in the manual page.
struct AddressList {
    const char* what;
    std::vector<std::string> readmeHeader;
    std::string manualLine;
    std::vector<unsigned> fromCode;
};

std::vector<AddressList> addressLists() {
    return {
        {"RECFILES units", {"unit", "file"}, "The file, in the high byte:", unitsFromCode()},
        {"RECFILES operations", {"operation", "what"}, "The operation, in the low byte:", operationsFromCode()},
        {"CONVPASS steps", {"step", "what failed"}, "The step of the pass:", stepsFromCode()},
    };
}

std::string document(const char* name) {
    const auto text = readText(sourceDir() / name);
    EXPECT_TRUE(text) << name << " cannot be read";
    return text.value_or("");
}

// A decimal number of at most five digits; -1 for anything else.
long numberIn(const std::string& s) {
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stol(s);
}

// The numbers of a table's rows, sorted, as written (a number twice is kept twice).
std::vector<unsigned> readmeNumbers(const std::string& readme, const AddressList& list) {
    const auto rows = markdownTable(readme, list.readmeHeader);
    if (!rows) {
        ADD_FAILURE() << "README.md has no table headed " << testing::PrintToString(list.readmeHeader);
        return {};
    }
    std::vector<unsigned> numbers;
    for (const TableRow& row : *rows) {
        const long n = row.empty() ? -1 : numberIn(row.front());
        if (n < 0)
            ADD_FAILURE() << "README.md, " << list.what
                          << ": a row without its number: " << testing::PrintToString(row);
        else
            numbers.push_back(static_cast<unsigned>(n));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The tags of the manual's list after its line: «.RS», then «.TP» and «.B N»
// for each entry, up to «.RE».
std::vector<unsigned> manualNumbers(const std::string& manual, const AddressList& list) {
    std::istringstream lines(manual);
    std::string line;
    while (std::getline(lines, line) && line != list.manualLine) {
    }
    if (line != list.manualLine || !std::getline(lines, line) || line != ".RS") {
        ADD_FAILURE() << "doc/datconv.1 has no list «" << list.manualLine << "» followed by .RS";
        return {};
    }
    std::vector<unsigned> numbers;
    while (std::getline(lines, line) && line != ".RE") {
        if (line != ".TP" && !line.starts_with(".TP ")) continue;
        std::string tag;
        std::getline(lines, tag);
        const long n = tag.starts_with(".B ") ? numberIn(tag.substr(3)) : -1;
        if (n < 0)
            ADD_FAILURE() << "doc/datconv.1, " << list.what << ": an entry tagged «" << tag << "», not «.B N»";
        else
            numbers.push_back(static_cast<unsigned>(n));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

TEST(Docs, TheReadmeListsEveryAddressTheCodeCanGiveAndNoOther) {
    const std::string readme = document("README.md");
    for (const AddressList& list : addressLists()) {
        ASSERT_FALSE(list.fromCode.empty()) << list.what;
        EXPECT_EQ(readmeNumbers(readme, list), list.fromCode) << "README.md, " << list.what;
    }
}

TEST(Docs, TheManualListsEveryAddressTheCodeCanGiveAndNoOther) {
    const std::string manual = document("doc/datconv.1");
    for (const AddressList& list : addressLists()) {
        ASSERT_FALSE(list.fromCode.empty()) << list.what;
        EXPECT_EQ(manualNumbers(manual, list), list.fromCode) << "doc/datconv.1, " << list.what;
    }
}

// The example reports of both documents decode to a unit, operation or step
// that the code has.
TEST(Docs, ExampleReportsGiveAddressesTheCodeCanGive) {
    const std::regex report(R"(module (RECFILES|CONVPASS) at address ([0-9A-F]{4}):([0-9A-F]{4}))");
    const auto has = [](const std::vector<unsigned>& v, unsigned n) {
        return std::find(v.begin(), v.end(), n) != v.end();
    };
    int examples = 0;
    for (const char* name : {"README.md", "doc/datconv.1"}) {
        const std::string text = document(name);
        for (std::sregex_iterator m(text.begin(), text.end(), report), end; m != end; ++m) {
            ++examples;
            const unsigned segment = std::stoul((*m)[2], nullptr, 16);
            if ((*m)[1] == "RECFILES") {
                EXPECT_TRUE(has(unitsFromCode(), segment >> 8) && has(operationsFromCode(), segment & 0xFF))
                    << name << ": " << m->str();
            } else {
                EXPECT_TRUE(has(stepsFromCode(), segment)) << name << ": " << m->str();
            }
        }
    }
    EXPECT_GE(examples, 2);
}

}  // namespace
}  // namespace datconv::test
