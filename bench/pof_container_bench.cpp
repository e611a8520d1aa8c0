// Object-file container: writing and reading the largest SRAM Object File of
// the catalogue's FPGAs, and a 64 MiB bitfield (pseudo-random bits) as the
// Programmer Object File of the catalogue's 64 MiB flash memory; then the
// checksummed streams and the checksum fold on their own over 64 MiB.
//
// With the environment variable CONFKIT_BENCH_KEEP naming a directory, the
// 64 MiB container is written there as container64.pof and left in place
// (scripts/bench-container.sh times cat and cp on that file).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// Times container writes and reads for jobs picked from the catalogue, then checksummed streams
// and a checksum fold over 64 MiB. A JOB goes to write_container or read_container, which has
// design_for build a matching bitfield outside the timed loop. A job without a device means that
// none was found, and the benchmark is skipped with an error. Each read benchmark writes its own
// input first, so a filter may run it alone. The files share one scratch directory, except that
// the 64 MiB container can be sent elsewhere.
constexpr uint32_t k64MiBBits = 64u * 1024 * 1024 * 8;
constexpr size_t k64MiB = 64u * 1024 * 1024;

// A scratch directory, removed when the program ends.
struct SCRATCH {
  std::string path;
  SCRATCH() {
    std::string templ = gen_get_temp_path() + "/pof_container_bench_XXXXXX";
    // mkdtemp replaces the X's in the string itself. On failure path stays empty, which the
    // destructor tests before it removes anything.
    if (mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~SCRATCH() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

const std::string& scratch_dir() {
  // Made on the first call and destroyed at program exit, so the benchmarks share one directory.
  static const SCRATCH scratch;
  return scratch.path;
}

const PGMIO_PCF_FILE_INFO_LIST* records_of(PGM_DEVICE* device) {
  if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
  return device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
}

bool lists(const std::vector<uint16_t>& tags, uint16_t tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// A container job: a device, a file type and its bit count.
struct JOB {
  PGM_DEVICE* device = nullptr;
  std::string extension;
  uint32_t bits = 0;
};

// Returns a default JOB, with a null device and 0 bits, when the device has no records or no tag
// list for this file type. Both searches below rely on that: 0 bits can neither beat the best so
// far nor equal 2^29.
JOB job_for(PGM_DEVICE* device, const std::string& extension) {
  JOB job;
  const auto* records = records_of(device);
  if (records == nullptr || records->empty()) return job;
  PGMIO_POFIO pofio(device, extension);
  if (pofio.tag_list().empty()) return job;
  // The writer names the record its control data come from; an index past the end falls back to
  // the first record.
  const size_t index = pofio.control_data_index() < records->size() ? pofio.control_data_index() : 0;
  job.device = device;
  job.extension = extension;
  job.bits = (*records)[index].get_device_bit_count();
  return job;
}

// The FPGA with the most SRAM Object File bits.
JOB largest_sof() {
  MSG_CAPTURE quiet;  // devices without a list report internal errors
  JOB best;
  for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
    if (d->is_microprocessor()) continue;
    const JOB job = job_for(d.get(), "sof");
    // Strictly greater, so the first device in catalogue order wins a tie.
    if (job.bits > best.bits) best = job;
  }
  return best;
}

// The device of 2^29 bits with its Programmer Object File.
JOB device_of_64mib() {
  MSG_CAPTURE quiet;
  for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
    const JOB job = job_for(d.get(), "pof");
    if (job.bits == k64MiBBits) return job;
  }
  return {};
}

// Takes one random word for every four bytes, low byte first, and stops within a word when n is
// not a multiple of four. With bits = 13, n is 2 and both bytes come from one draw.
void fill(GEN_RAND& rng, uint8_t* p, uint32_t bits) {
  const size_t n = (static_cast<size_t>(bits) + 7) / 8;
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t w = rng.get_rand();
    for (size_t k = 0; k < 4 && i + k < n; ++k) p[i + k] = static_cast<uint8_t>(w >> (8 * k));
  }
  // Clears the unused high bits of the last byte: 13 bits leave 5 in use, so the mask is 0x1F. A
  // count of 0 skips this, which keeps p[n - 1] from being read before the buffer.
  if (bits % 8 != 0) p[n - 1] = static_cast<uint8_t>(p[n - 1] & ((1u << (bits % 8)) - 1));
}

// A design with pseudo-random bits and whatever else the job's list needs.
std::unique_ptr<PGMIO_BITFIELD> design_for(const JOB& job) {
  // The tags the writer lists for this device and type decide which optional parts the design
  // gets; parts not listed have size 0.
  const std::vector<uint16_t> tags = PGMIO_POFIO(job.device, job.extension).tag_list();
  const uint32_t cff = lists(tags, 21) ? 2048 : 0;
  const uint32_t unvm = lists(tags, 24) ? 8192 : 0;
  auto bitfield = std::make_unique<PGMIO_BITFIELD>("bench", job.bits, false, cff, false, unvm);
  GEN_RAND rng(7);
  fill(rng, bitfield->get_base_address(), job.bits);
  if (cff) fill(rng, bitfield->get_cff_base_address(), cff);
  if (unvm) fill(rng, bitfield->get_unvm_base_address(), unvm);
  if (lists(tags, 26)) {
    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    // The block covers all of the job's bits but is given a null data pointer; the bits themselves
    // are in the bitfield.
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                      std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, job.bits, job.bits, "Page_0"));
    mapping->set_option_block(0, nullptr, 512, "Options");
    bitfield->set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(0, false));
    bitfield->set_flash_mapping(std::move(mapping));
  }
  return bitfield;
}

void write_container(benchmark::State& state, const JOB& job, const std::string& path) {
  if (job.device == nullptr) return state.SkipWithError("no such device in the catalogue");
  state.SetLabel(job.device->get_name() + "." + job.extension);
  const auto bitfield = design_for(job);
  // One writer and one bitfield serve every pass, so their construction is not timed; the file is
  // written again at the same path.
  PGMIO_POFIO pofio(job.device, job.extension);
  for (auto _ : state) {
    if (!pofio.write(path, bitfield.get(), job.device->get_name(), nullptr, nullptr)) {
      return state.SkipWithError("write failed");
    }
  }
  // Counts the bitfield's bytes, not the length of the file.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bitfield->get_byte_size());
}

void read_container(benchmark::State& state, const JOB& job, const std::string& path) {
  if (job.device == nullptr) return state.SkipWithError("no such device in the catalogue");
  state.SetLabel(job.device->get_name() + "." + job.extension);
  {
    // Scoped so that the source design is freed before the timed loop starts.
    const auto bitfield = design_for(job);
    if (!PGMIO_POFIO(job.device, job.extension)
             .write(path, bitfield.get(), job.device->get_name(), nullptr, nullptr)) {
      return state.SkipWithError("write failed");
    }
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<PGMIO_BITFIELD> read;
    // A new reader and a new bitfield on each pass, so their construction and release are part of
    // the measured time.
    if (!PGMIO_POFIO(job.device, job.extension).read(path, &read, nullptr)) {
      return state.SkipWithError("read failed");
    }
    bytes = read->get_byte_size();
    benchmark::DoNotOptimize(read->get_base_address());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

std::string container64_path() {
  const char* keep = std::getenv("CONFKIT_BENCH_KEEP");
  // An empty variable counts as unset; otherwise the path would start at the root directory.
  return (keep != nullptr && *keep != '\0' ? std::string(keep) : scratch_dir()) + "/container64.pof";
}

void BM_WriteLargestSof(benchmark::State& state) {
  write_container(state, largest_sof(), scratch_dir() + "/largest.sof");
}
void BM_ReadLargestSof(benchmark::State& state) {
  read_container(state, largest_sof(), scratch_dir() + "/largest.sof");
}
void BM_Write64MiB(benchmark::State& state) { write_container(state, device_of_64mib(), container64_path()); }
void BM_Read64MiB(benchmark::State& state) { read_container(state, device_of_64mib(), container64_path()); }

// The checksummed streams alone: 64 MiB written and read in one piece.
bool write_stream(const std::string& path, const std::vector<uint8_t>& data) {
  PGMIO_CRC_OFILE out(FIO_PATH(path), 32768);
  // The order matters: the checksum covers the bytes written before it. The first failure ends the
  // chain and makes the result false.
  return out.write_bytes(data.data(), data.size()) && out.write_checksum() && out.close();
}

void BM_CrcStreamWrite64MiB(benchmark::State& state) {
  const std::vector<uint8_t> data(k64MiB, 0x5A);
  const std::string path = scratch_dir() + "/stream64.bin";
  for (auto _ : state) {
    if (!write_stream(path, data)) return state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k64MiB));
}

void BM_CrcStreamRead64MiB(benchmark::State& state) {
  const std::string path = scratch_dir() + "/stream64.bin";
  if (!write_stream(path, std::vector<uint8_t>(k64MiB, 0x5A))) return state.SkipWithError("write failed");
  std::vector<uint8_t> data(k64MiB);
  for (auto _ : state) {
    // Opened anew on each pass, so that reading starts at the beginning of the file with a fresh
    // checksum.
    PGMIO_CRC_IFILE in{FIO_PATH(path)};
    uint16_t stored = 0;
    if (!in.read_bytes(data.data(), data.size()) || !in.read_checksum(stored)) {
      return state.SkipWithError("read failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k64MiB));
}

// The fold over memory, a byte at a time through its table.
void BM_CrcFold64MiB(benchmark::State& state) {
  std::vector<uint8_t> data(k64MiB);
  // i * 131 repeats every 256 bytes in its low byte; i >> 9 shifts the pattern by one every 512.
  // Byte 0 is 0, byte 512 is 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  for (auto _ : state) benchmark::DoNotOptimize(pgmio_crc16_update(0xFFFF, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k64MiB));
}

BENCHMARK(BM_WriteLargestSof)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargestSof)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrcStreamWrite64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrcStreamRead64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrcFold64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
