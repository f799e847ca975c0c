// Per-record cost of the record conversion: the cleaning of one comm text
// on texts of every kind, the building of one new record, the two in one
// step as the pass converts a record, and --check's survey of one text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "records/loss_survey.h"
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

// Texts for the cleaning, kRecords of each kind.
enum class Texts { sample, leadingSpaces, nuls, everyByte, randomBytes };

std::vector<CommText> texts(Texts kind) {
    std::vector<CommText> out(kRecords);
    std::mt19937 rng(7);
    for (int i = 0; i < kRecords; ++i) {
        CommText& t = out[i];
        switch (kind) {
        case Texts::sample: std::memcpy(t.data(), inputs().comm[i].text().data(), kCommTextLength); break;
        case Texts::leadingSpaces: {
            // 0 to 800 leading spaces, then a word and its padding: every
            // length of the moved part, and every alignment of it.
            const std::size_t lead = static_cast<std::size_t>(i) * 801 / kRecords;
            t.fill(' ');
            for (std::size_t k = lead; k < std::min<std::size_t>(lead + 40, kCommTextLength); ++k)
                t[k] = static_cast<std::uint8_t>('a' + k % 26);
            break;
        }
        case Texts::nuls:
            // Text read past the end of comm.dat: NULs, whole or after a note.
            t.fill(0);
            if (i % 2) std::memcpy(t.data(), "a short note", 12);
            break;
        case Texts::everyByte:
            for (std::size_t k = 0; k < kCommTextLength; ++k)
                t[k] = static_cast<std::uint8_t>(k + static_cast<std::size_t>(i));
            break;
        case Texts::randomBytes:
            for (std::uint8_t& c : t) c = static_cast<std::uint8_t>(rng());
            break;
        }
    }
    return out;
}

// As the pass cleans: from the record's bytes into a buffer of its own; or
// in place, the text copied in first (the copy is in the figure).
void BM_cleanCommText(benchmark::State& state, Texts kind, bool inPlace) {
    const RecordConverter conv;
    const std::vector<CommText> in = texts(kind);
    CommText out;
    std::size_t i = 0;
    for (auto _ : state) {
        const CommText& text = in[i++ % kRecords];
        if (inPlace) {
            out = text;
            conv.cleanCommText(out, out);
        } else {
            conv.cleanCommText(text, out);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kCommTextLength));
}
BENCHMARK_CAPTURE(BM_cleanCommText, sample, Texts::sample, false);
BENCHMARK_CAPTURE(BM_cleanCommText, leading_spaces, Texts::leadingSpaces, false);
BENCHMARK_CAPTURE(BM_cleanCommText, nuls, Texts::nuls, false);
BENCHMARK_CAPTURE(BM_cleanCommText, every_byte, Texts::everyByte, false);
BENCHMARK_CAPTURE(BM_cleanCommText, random_bytes, Texts::randomBytes, false);
BENCHMARK_CAPTURE(BM_cleanCommText, leading_spaces_in_place, Texts::leadingSpaces, true);
BENCHMARK_CAPTURE(BM_cleanCommText, every_byte_in_place, Texts::everyByte, true);

void BM_buildNewRecord(benchmark::State& state) {
    const RecordConverter conv;
    std::vector<CommText> cleaned;
    for (const CommRecord& c : inputs().comm) cleaned.push_back(conv.cleanCommText(c.text()));
    NewDataRecord r;
    std::size_t i = 0;
    for (auto _ : state) {
        std::size_t k = i++ % kRecords;
        conv.buildNewRecord(inputs().data[k], cleaned[k], r);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_buildNewRecord);

// One record as the pass converts it, on texts of every kind: in one step
// from the raw text, as the CPU's build (AVX2 where it has it) and, on
// x86-64, as the SSE2 build; and, for comparison, in the two steps it took
// before (the cleaning into a buffer of its own, then the building from it).
enum class Steps { one, oneSse2, two };

void BM_convertRecord(benchmark::State& state, Texts kind, Steps steps) {
    const RecordConverter conv;
    const std::vector<CommText> in = texts(kind);
    CommText cleaned;
    NewDataRecord r;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % kRecords;
        switch (steps) {
        case Steps::one: conv.convertRecord(inputs().data[k].bytes, in[k], r.bytes); break;
        case Steps::oneSse2:
#if defined(__x86_64__)
            convertRecordSse2(inputs().data[k].bytes, in[k], r.bytes);
#endif
            break;
        case Steps::two:
            conv.cleanCommText(in[k], cleaned);
            conv.buildNewRecord(inputs().data[k].bytes, cleaned, r.bytes);
            break;
        }
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_convertRecord, sample, Texts::sample, Steps::one);
BENCHMARK_CAPTURE(BM_convertRecord, leading_spaces, Texts::leadingSpaces, Steps::one);
BENCHMARK_CAPTURE(BM_convertRecord, nuls, Texts::nuls, Steps::one);
BENCHMARK_CAPTURE(BM_convertRecord, every_byte, Texts::everyByte, Steps::one);
BENCHMARK_CAPTURE(BM_convertRecord, random_bytes, Texts::randomBytes, Steps::one);
#if defined(__x86_64__)
BENCHMARK_CAPTURE(BM_convertRecord, sample_sse2, Texts::sample, Steps::oneSse2);
BENCHMARK_CAPTURE(BM_convertRecord, leading_spaces_sse2, Texts::leadingSpaces, Steps::oneSse2);
BENCHMARK_CAPTURE(BM_convertRecord, nuls_sse2, Texts::nuls, Steps::oneSse2);
BENCHMARK_CAPTURE(BM_convertRecord, every_byte_sse2, Texts::everyByte, Steps::oneSse2);
BENCHMARK_CAPTURE(BM_convertRecord, random_bytes_sse2, Texts::randomBytes, Steps::oneSse2);
#endif
BENCHMARK_CAPTURE(BM_convertRecord, sample_two_steps, Texts::sample, Steps::two);
BENCHMARK_CAPTURE(BM_convertRecord, leading_spaces_two_steps, Texts::leadingSpaces, Steps::two);
BENCHMARK_CAPTURE(BM_convertRecord, nuls_two_steps, Texts::nuls, Steps::two);
BENCHMARK_CAPTURE(BM_convertRecord, every_byte_two_steps, Texts::everyByte, Steps::two);
BENCHMARK_CAPTURE(BM_convertRecord, random_bytes_two_steps, Texts::randomBytes, Steps::two);

void BM_lossSurvey(benchmark::State& state, Texts kind) {
    const std::vector<CommText> in = texts(kind);
    LossSurvey survey;
    std::int64_t n = 0;
    for (auto _ : state) {
        ++n;
        survey.add(n, in[static_cast<std::size_t>(n) % kRecords]);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(survey.recordsAffected());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_lossSurvey, sample, Texts::sample);
BENCHMARK_CAPTURE(BM_lossSurvey, random_bytes, Texts::randomBytes);

}  // namespace

BENCHMARK_MAIN();
