#include "tests/data_set.h"

#include "tests/literal_model.h"
#include "tests/test_support.h"
#include "tools/sample_data.h"

namespace datconv::test {

namespace {

DataSet unconverted(int records, unsigned seed) {
    auto files = sample::makeSample(records, seed);
    return {std::string(files.data.begin(), files.data.end()), std::string(files.comm.begin(), files.comm.end()), {}};
}

}  // namespace

DataSet DataSet::sample(int records, unsigned seed) {
    DataSet d = unconverted(records, seed);
    return of(std::move(d.data), std::move(d.comm));
}

DataSet DataSet::of(std::string data, std::string comm) {
    DataSet d{std::move(data), std::move(comm), {}};
    d.converted = model::convert(d.data, d.comm);
    return d;
}

void DataSet::place(const std::string& dir) const {
    writeFile(dir + "/data.dat", data);
    writeFile(dir + "/comm.dat", comm);
}

DataSet::State DataSet::stateOf(const std::string& dir) const {
    const std::string dataNow = readFile(dir + "/data.dat");
    const bool commThere = exists(dir + "/comm.dat");
    const bool commIntact = commThere && readFile(dir + "/comm.dat") == comm;
    if (exists(dir + "/data.dat") && dataNow == data && commIntact) return State::oldIntact;
    if (dataNow == converted && !commThere && !exists(dir + "/data.tmp")) return State::converted;
    if (dataNow == converted && (!commThere || commIntact)) return State::newComplete;
    return State::broken;
}

const char* toString(DataSet::State state) {
    switch (state) {
    case DataSet::State::oldIntact: return "old files intact";
    case DataSet::State::newComplete: return "new data.dat complete";
    case DataSet::State::converted: return "converted";
    case DataSet::State::broken: return "BROKEN";
    }
    return "?";
}

}  // namespace datconv::test
