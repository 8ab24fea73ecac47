// Time of the virtual disk's read on an image in memory, 1 MiB per call, by
// what the sectors are and by the host's unit.

#include <benchmark/benchmark.h>

#include "bench/read_fixture.h"

namespace {

void read_disk(benchmark::State& state, read_region region) {
  read_fixture fixture(region, uint32_t(state.range(0)));
  if (!fixture.delivers_disk()) {
    state.SkipWithError("the virtual disk delivers other bytes than the disk's");
    return;
  }
  for (auto _ : state) {
    if (!fixture.read_next()) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(fixture.buffer());
    benchmark::ClobberMemory();
  }
  const double sectors = double(state.iterations()) * read_fixture::kSectorsPerChunk;
  state.SetBytesProcessed(int64_t(state.iterations()) * read_fixture::kChunkBytes);
  state.counters["sectors/s"] = benchmark::Counter(sectors, benchmark::Counter::kIsRate);
  state.counters["s/sector"] =
      benchmark::Counter(sectors, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(read_disk, dynamic_allocated, read_region::dynamic_allocated)
    ->ArgName("unit")
    ->Arg(512)
    ->Arg(1);
BENCHMARK_CAPTURE(read_disk, dynamic_unallocated, read_region::dynamic_unallocated)
    ->ArgName("unit")
    ->Arg(512)
    ->Arg(1);
BENCHMARK_CAPTURE(read_disk, fixed, read_region::fixed)->ArgName("unit")->Arg(512)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
