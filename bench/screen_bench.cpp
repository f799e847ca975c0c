// Per-record cost of the conversion screen: the status line and the panel
// of one record, as a long run shows them with its output redirected (the
// printed lines only) and on a terminal (the grid's cells, the display left
// out: it paints a few times a second, not once a record).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "screen/conversion_screen.h"
#include "screen/progress_panel.h"
#include "screen/screen_writer.h"
#include "screen/text_screen.h"

namespace {

using namespace datconv;

constexpr std::int16_t kRecords = 32766;

void BM_recordShown(benchmark::State& state, bool redirected) {
    std::size_t written = 0;
    TextScreen screen([&](std::string_view bytes) { written += bytes.size(); }, redirected);
    ScreenWriter writer(screen);
    ProgressPanel panel(screen, writer);
    ConversionScreen shown(screen, panel, !redirected);
    shown.passStarted();
    std::int16_t n = 0;
    for (auto _ : state) {
        n = static_cast<std::int16_t>(n % kRecords + 1);
        shown.recordStarted(n, kRecords);
        shown.recordLoaded(n, kRecords);
    }
    screen.flush();
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(screen.cell(1, 20));
}
BENCHMARK_CAPTURE(BM_recordShown, redirected, true);
BENCHMARK_CAPTURE(BM_recordShown, grid, false);

}  // namespace

BENCHMARK_MAIN();
