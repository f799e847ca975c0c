// A pair of old files, what converting them must give, and a judgement of
// the files a run left behind.
#pragma once

#include <string>

namespace datconv::test {

struct DataSet {
    std::string data;  // data.dat before
    std::string comm;  // comm.dat before
    std::string converted;  // data.dat after a successful run

    // converted computed by the literal model of the rules.
    static DataSet sample(int records, unsigned seed = 7);
    static DataSet of(std::string data, std::string comm);
    void place(const std::string& dir) const;

    enum class State {
        oldIntact,  // both old files exactly as they were
        newComplete,  // the complete new data.dat (an old comm.dat may still be there)
        converted,  // the complete new data.dat and nothing else: a finished run
        broken,  // anything else: data lost or damaged
    };
    State stateOf(const std::string& dir) const;
};

const char* toString(DataSet::State state);

}  // namespace datconv::test
