// Composing the image of the largest configuration device of the catalogue
// (a 512-megabit flash memory with a common flash interface) from one page and
// an Intel HEX file of user data, next to a memset plus memcpy of the same
// image size. Goal: at most three times that time, and a peak memory of at
// most three times the image size (the counter peak_rss_per_image, measured
// over the whole process, the page given as input included).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_cfi_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kDevice = "CFI512";
constexpr uint32_t kPageBytes = 32u << 20;
constexpr uint32_t kHexBytes = 256u << 10;

uint64_t image_bytes() {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(kDevice);
  return d ? d->get_pcf_info()->get_first(d->get_pcf())->get_device_bit_count() / 8 : 0;
}

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Intel HEX text of bytes from address 0, 32 data bytes a line.
std::string hex_text(const std::vector<uint8_t>& bytes) {
  std::string out;
  char line[96];
  for (size_t at = 0; at < bytes.size(); at += 32) {
    if (at % 0x10000 == 0) {
      const unsigned upper = static_cast<unsigned>(at >> 16);
      std::snprintf(line, sizeof line, ":02000004%04X%02X\n", upper,
                    (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
      out += line;
    }
    const unsigned address = static_cast<unsigned>(at & 0xFFFF);
    unsigned sum = 32 + (address >> 8) + (address & 0xFF);
    std::snprintf(line, sizeof line, ":20%04X00", address);
    out += line;
    for (size_t i = 0; i < 32; ++i) {
      std::snprintf(line, sizeof line, "%02X", bytes[at + i]);
      out += line;
      sum += bytes[at + i];
    }
    std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += line;
  }
  out += ":00000001FF\n";
  return out;
}

void BM_MemsetMemcpy(benchmark::State& state) {
  const uint64_t n = image_bytes();
  if (n == 0) {
    state.SkipWithError("device not in the catalogue");
    return;
  }
  // The image buffer is made once: the copy is timed on memory already in
  // place, the stricter measure.
  std::vector<uint8_t> source(n, 0x5A);
  std::vector<uint8_t> image(n);
  for (auto _ : state) {
    std::memset(image.data(), 0xFF, n);
    std::memcpy(image.data(), source.data(), n);
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  state.counters["image_MiB"] = static_cast<double>(n) / (1 << 20);
}

void BM_ComposeCfi512(benchmark::State& state) {
  const uint64_t n = image_bytes();
  if (n == 0) {
    state.SkipWithError("device not in the catalogue");
    return;
  }
  GEN_TEMP_FILE hex_file("bench", ".hex");
  const std::string hex_path = hex_file.path();
  {
    std::vector<uint8_t> user(kHexBytes);
    GEN_RAND rng(3);
    for (auto& b : user) b = static_cast<uint8_t>(rng.get_rand());
    const std::string text = hex_text(user);
    std::string reason;
    fio_replace_file(FIO_PATH(hex_path), text.data(), text.size(), reason);
  }
  std::vector<uint8_t> bitstream(kPageBytes);
  for (size_t i = 0; i < bitstream.size(); ++i) bitstream[i] = static_cast<uint8_t>(i * 7);
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(kDevice);
  const PGMIO_PCF_FILE_INFO* pcf = d->get_pcf_info()->get_first(d->get_pcf());
  PGMIO_FILE_OPTIONS options;
  options.set_configuration_eprom(kDevice);
  PGMIO_MAPPING_REQUEST request;
  request.options = &options;
  request.device = kDevice;
  request.pages.resize(1);
  request.pages[0].user_name = "Page_0";
  request.option_start_address = kPageBytes;  // right after the page
  request.main_block_files.push_back(HEX_FILE(FIO_PATH(hex_path), false));
  const int errors = MSG_INTERNAL_ERROR::count();
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    PGMIO_CFI_MAPPING mapping(pcf);
    mapping.set_device(d);
    mapping.add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                     std::make_unique<PGMIO_FLASH_BLOCK>(0, bitstream, kPageBytes * 8,
                                                         kPageBytes * 8, "Page_0"));
    PGMIO_BITFIELD_LIST out;
    state.ResumeTiming();
    ok = mapping.map(out, request) && ok;
    benchmark::DoNotOptimize(out.front()->get_base_address());
    state.PauseTiming();
    out.clear();
    state.ResumeTiming();
  }
  if (!ok || MSG_INTERNAL_ERROR::count() != errors) state.SkipWithError("the mapping failed");
  state.counters["image_MiB"] = static_cast<double>(n) / (1 << 20);
  state.counters["peak_rss_per_image"] = peak_rss_bytes() / static_cast<double>(n);
}

}  // namespace

// The mapping first, so that its peak memory is not the copy's.
BENCHMARK(BM_ComposeCfi512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemsetMemcpy)->Unit(benchmark::kMillisecond);
