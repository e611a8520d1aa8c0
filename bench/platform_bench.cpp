// Throughput of the binary stream helpers every container reader and writer
// goes through.
#include <benchmark/benchmark.h>

#include <vector>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

// Writes a buffer to a temporary file and reads it back whole on each pass, through fresh stream
// objects on the same path.
static void BM_BinaryWriteRead(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(bytes, 0x5A);
  GEN_TEMP_FILE file("bench", "bin");
  for (auto _ : state) {
    FIO_BIN_OFILE out(file.path(), 32768);
    out.write(data.data(), data.size());
    // Closed before the file is opened for reading, so that buffered bytes are in it.
    out.close();
    FIO_BIN_IFILE in(file.path());
    std::vector<uint8_t> back;
    in.read_all(back);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes) * 2);
}
BENCHMARK(BM_BinaryWriteRead)->Arg(1 << 20)->Arg(16 << 20);
