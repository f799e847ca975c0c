// Per-record cost of the record conversion, on sample records.
#include <benchmark/benchmark.h>

#include <cstring>

#include "records/record_converter.h"
#include "tools/sample_data.h"

namespace {

using namespace datconv;

constexpr int kRecords = 1024;

struct Inputs {
    std::vector<CommRecord> comm;
    std::vector<OldDataRecord> data;
    Inputs() {
        auto files = sample::makeSample(kRecords);
        comm.resize(kRecords);
        data.resize(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            std::memcpy(comm[i].bytes.data(), files.comm.data() + i * CommRecord::size, CommRecord::size);
            std::memcpy(data[i].bytes.data(), files.data.data() + i * OldDataRecord::size, OldDataRecord::size);
        }
    }
};
const Inputs& inputs() {
    static Inputs in;
    return in;
}

void BM_cleanCommText(benchmark::State& state) {
    const RecordConverter conv;
    std::size_t i = 0;
    for (auto _ : state) {
        CommText t = conv.cleanCommText(inputs().comm[i++ % kRecords].text());
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cleanCommText);

void BM_buildNewRecord(benchmark::State& state) {
    const RecordConverter conv;
    std::vector<CommText> cleaned;
    for (const CommRecord& c : inputs().comm) cleaned.push_back(conv.cleanCommText(c.text()));
    std::size_t i = 0;
    for (auto _ : state) {
        std::size_t k = i++ % kRecords;
        NewDataRecord r = conv.buildNewRecord(inputs().data[k], cleaned[k]);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_buildNewRecord);

}  // namespace

BENCHMARK_MAIN();
