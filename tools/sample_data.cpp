#include "tools/sample_data.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "records/record_layouts.h"

namespace datconv::sample {
namespace {

// xorshift32: the same sequence on every platform and library.
class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& items) {
        return items[below(N)];
    }

private:
    std::uint32_t state_;
};

constexpr std::array<std::string_view, 12> kFirst{"Anna",  "Bernd", "Clara", "David", "Elif",  "Frank",
                                                  "Greta", "Hugo",  "Ines",  "Jonas", "Karin", "Lukas"};
constexpr std::array<std::string_view, 10> kLast{"Schmidt", "Meyer",  "Novak",    "Okafor", "Rossi",
                                                 "Dubois",  "Jensen", "Kowalski", "Garcia", "Brown"};
constexpr std::array<std::string_view, 8> kStreet{"Main Street",   "Oak Avenue",  "Station Road", "Mill Lane",
                                                  "Church Street", "High Street", "Park Road",    "Elm Close"};
constexpr std::array<std::string_view, 8> kCity{"Springfield", "Riverton", "Lakeside", "Fairview",
                                                "Georgetown",  "Ashford",  "Milton",   "Kingsbury"};
constexpr std::array<std::string_view, 6> kState{"NY", "CA", "TX", "OH", "WA", "IL"};
// clang-format off
constexpr std::array<std::string_view, 40> kWords{
    "customer", "called",  "about",    "the",      "invoice", "for",     "March",  "and",
    "asked",    "to",      "send",     "a",        "copy",    "again",   "payment", "received",
    "by",       "cheque",  "delivery", "address",  "changed", "please",  "note",    "new",
    "phone",    "number",  "order",    "shipped",  "on",      "Monday",  "returned", "two",
    "items",    "damaged", "credit",   "issued",   "follow",  "up",      "next",    "week"};
// clang-format on

void putField(OldDataRecord& rec, DataField f, std::string_view value) {
    auto field = rec.field(f);
    for (std::size_t i = 0; i < field.size(); ++i)
        field[i] = static_cast<std::uint8_t>(i < value.size() ? value[i] : ' ');
}

std::string digits(Random& rnd, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rnd.below(10));
    return s;
}

OldDataRecord makeDataRecord(Random& rnd) {
    OldDataRecord rec;
    std::string name = std::string(rnd.pick(kFirst)) + " " + std::string(rnd.pick(kLast));
    putField(rec, field01, name);
    putField(rec, field02, rnd.below(2) ? "A" : "B");
    putField(rec, field03, digits(rnd, 2) + " " + std::string(rnd.pick(kStreet)));
    putField(rec, field04, rnd.below(4) == 0 ? "Apartment " + digits(rnd, 1) : "");
    putField(rec, field05, "");
    putField(rec, field06, rnd.pick(kCity));
    putField(rec, field07, rnd.pick(kState));
    putField(rec, field08, digits(rnd, 5));
    putField(rec, field09, digits(rnd, 4));
    putField(rec, field10, digits(rnd, 6));
    for (DataField f : {field11, field12, field13, field14, field15, field16})
        putField(rec, f, rnd.below(3) == 0 ? std::string(rnd.pick(kWords)) + " " + std::string(rnd.pick(kWords)) : "");
    for (DataField f : {field17, field18, field19, field20})
        putField(rec, f, "(" + digits(rnd, 3) + ") " + digits(rnd, 3) + "-" + digits(rnd, 4));
    putField(rec, field21, digits(rnd, 6));
    for (DataField f : {field22, field23, field24}) putField(rec, f, rnd.below(2) ? std::string(rnd.pick(kCity)) : "");
    return rec;
}

// Free text as typed into the old application: lines ended by CR LF, now
// and then an indented line, an accented letter, a tab or a tilde; some
// notes are empty and some fill the whole field.
CommRecord makeCommRecord(Random& rnd, int number) {
    CommRecord rec;
    rec.bytes.fill(' ');
    rec.bytes[0] = static_cast<std::uint8_t>(number & 0xFF);
    rec.bytes[1] = static_cast<std::uint8_t>((number >> 8) & 0xFF);
    auto text = rec.text();
    int target = rnd.below(6) == 0 ? 0 : rnd.below(5) == 0 ? 800 : 40 + rnd.below(600);
    std::size_t pos = rnd.below(4) == 0 ? 1 + rnd.below(3) : 0;  // leading indentation
    int lineLength = 0;
    while (static_cast<int>(pos) < target) {
        std::string word(rnd.pick(kWords));
        int r = rnd.below(40);
        if (r == 0) word += static_cast<char>(0x82);  // é
        if (r == 1) word = "~" + word;
        if (r == 2) word = "\t" + word;
        if (r == 3) word += static_cast<char>(0x81);  // ü
        if (lineLength > 0 && lineLength + static_cast<int>(word.size()) > 60) {
            word = "\r\n" + std::string(rnd.below(5) == 0 ? 2 : 0, ' ') + word;
            lineLength = 0;
        } else if (lineLength > 0) {
            word = " " + word;
        }
        for (char c : word) {
            if (static_cast<int>(pos) >= target || pos >= text.size()) break;
            text[pos++] = static_cast<std::uint8_t>(c);
        }
        lineLength += static_cast<int>(word.size());
    }
    return rec;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

SampleFiles makeSample(int records, std::uint32_t seed) {
    Random rnd(seed);
    SampleFiles files;
    files.data.reserve(static_cast<std::size_t>(records) * OldDataRecord::size);
    files.comm.reserve(static_cast<std::size_t>(records) * CommRecord::size);
    for (int n = 1; n <= records; ++n) {
        OldDataRecord d = makeDataRecord(rnd);
        CommRecord c = makeCommRecord(rnd, n);
        files.data.insert(files.data.end(), d.bytes.begin(), d.bytes.end());
        files.comm.insert(files.comm.end(), c.bytes.begin(), c.bytes.end());
    }
    return files;
}

bool writeSample(const std::string& directory, int records, std::uint32_t seed) {
    SampleFiles files = makeSample(records, seed);
    return writeFile(directory + "/data.dat", files.data) && writeFile(directory + "/comm.dat", files.comm);
}

}  // namespace datconv::sample
