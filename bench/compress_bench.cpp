// Compression and encryption of the bitstream of the largest catalogue device
// that decompresses on chip, beside zlib's compress2 at level 1 and a plain
// AES-128-CTR pass of libcrypto over the same bytes, in the same run.
// Goals: the compressor at least as fast as zlib level 1 on the same input;
// encryption within 1.5 times the plain AES-CTR pass.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_compress.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/utilkit.h"

namespace {

// The device with the most configuration bits among those that decompress
// on chip.
PGM_DEVICE* largest_compressible() {
  PGM_DEVICE* best = nullptr;
  uint32_t best_bits = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* d = owned.get();
    const PGMIO_PCF_FILE_INFO* rec = d->get_pcf_info() ? d->get_pcf_info()->get_first(d->get_pcf()) : nullptr;
    if (rec == nullptr || !rec->compression_supported() || d->get_user_family_type() != 6) continue;
    if (rec->get_device_bit_count() > best_bits) {
      best_bits = rec->get_device_bit_count();
      best = d;
    }
  }
  return best;
}

// The device's bitstream, built once from a design whose data are mostly
// zero (one byte in `one_in` set), as a design using part of the device.
struct INPUT {
  PGM_DEVICE* device = nullptr;
  std::unique_ptr<PGM_CHAIN_ELEMENT> element;
  std::unique_ptr<PGMIO_BIT_VECTOR> bytes;  // the frames and postamble joined
};

const INPUT& input(uint32_t one_in) {
  static std::map<uint32_t, INPUT> inputs;
  INPUT& in = inputs[one_in];
  if (in.device != nullptr) return in;
  in.device = largest_compressible();
  const PGMIO_PCF_FILE_INFO& rec = *in.device->get_pcf_info()->get_first(in.device->get_pcf());
  uint32_t cff = 0;
  for (uint32_t l : rec.get_f2p_constants().m_crag_cff_bits) cff += l;
  auto b = std::make_unique<PGMIO_BITFIELD>("bench", rec.get_device_bit_count(), false, cff, false);
  GEN_RAND rng(11);
  for (auto& byte : b->data()) byte = rng.get_rand() % one_in == 0 ? static_cast<uint8_t>(rng.get_rand()) : 0;
  b->set_option_reg(1);
  in.element = std::make_unique<PGM_CHAIN_ELEMENT>(in.device);
  in.element->set_bitfield(std::move(b));
  in.element->init_bv_list();
  PGMIO_F2P(in.device, in.device->get_name(), false).create_bitstream(in.element.get(), nullptr);
  PGMIO_BIT_VECTOR_LIST body;
  for (const auto& v : *in.element->get_bv_list()) {
    if (v->get_type() == PGMIO_CORE_FRAME || v->get_type() == PGMIO_POSTAMBLE) {
      body.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*v));
    }
  }
  in.bytes = PGMIO_BIT_VECTOR::byte_stitch(body, false);
  return in;
}

PGMIO_BIT_VECTOR_LIST copy_of(const PGMIO_BIT_VECTOR_LIST& list) {
  PGMIO_BIT_VECTOR_LIST out;
  for (const auto& v : list) out.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*v));
  return out;
}

void label(benchmark::State& state, const INPUT& in) {
  state.SetLabel(in.device->get_name() + (state.range(0) == 1 ? " dense" : " 1/" + std::to_string(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * in.bytes->get_byte_size());
}

void BM_Compressor(benchmark::State& state) {
  const INPUT& in = input(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> out;
  uint64_t out_bits = 0;
  uint32_t last = 0;
  for (auto _ : state) {
    pgmio_compress_data(in.bytes->get_base_address(), in.bytes->get_bit_size(), true, true, out, out_bits, last);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(out_bits) / in.bytes->get_bit_size();
  label(state, in);
}

void BM_Zlib1(benchmark::State& state) {
  const INPUT& in = input(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> out(compressBound(in.bytes->get_byte_size()));
  uLongf out_len = 0;
  for (auto _ : state) {
    out_len = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &out_len, in.bytes->get_base_address(), in.bytes->get_byte_size(), 1) != Z_OK) {
      state.SkipWithError("compress2 failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(out_len) / in.bytes->get_byte_size();
  label(state, in);
}

// The whole list step: joining the frames, compressing, the new list.
void BM_CompressBitstream(benchmark::State& state) {
  const INPUT& in = input(static_cast<uint32_t>(state.range(0)));
  PGMIO_BIT_VECTOR_LIST list;
  for (auto _ : state) {
    state.PauseTiming();
    list = copy_of(*in.element->get_bv_list());  // the last result is released here, untimed
    state.ResumeTiming();
    bool no_gain = false;
    PGMIO_F2P::compress_bitstream(no_gain, list, in.device, PGMIO_PASSIVE_SERIAL);
    benchmark::DoNotOptimize(list.back()->get_base_address());
  }
  label(state, in);
}

const uint8_t k_key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t k_counter[8] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};

void BM_Encrypt(benchmark::State& state) {
  const INPUT& in = input(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> dst;
  uint32_t produced = 0;
  for (auto _ : state) {
    PGMIO_F2P::encrypt(in.bytes->get_base_address(), in.bytes->get_bit_size(), dst, produced, k_key, k_counter);
    benchmark::DoNotOptimize(dst.data());
  }
  label(state, in);
}

// The whole list step: encrypting the frames as one stream, releasing them,
// the new list.
void BM_EncryptBitstream(benchmark::State& state) {
  const INPUT& in = input(static_cast<uint32_t>(state.range(0)));
  PGMIO_BIT_VECTOR_LIST list;
  for (auto _ : state) {
    state.PauseTiming();
    list = copy_of(*in.element->get_bv_list());  // the last result is released here, untimed
    state.ResumeTiming();
    PGMIO_F2P::encrypt(list, k_key, k_counter);
    benchmark::DoNotOptimize(list.back()->get_base_address());
  }
  label(state, in);
}

// What releasing the frame vectors of the list costs on its own, the part of
// the list steps that is neither compression nor encryption.
void BM_ReleaseFrames(benchmark::State& state) {
  const INPUT& in = input(static_cast<uint32_t>(state.range(0)));
  PGMIO_BIT_VECTOR_LIST list;
  for (auto _ : state) {
    state.PauseTiming();
    list = copy_of(*in.element->get_bv_list());
    state.ResumeTiming();
    list.clear();
    benchmark::DoNotOptimize(list.size());
  }
  label(state, in);
}

void BM_PlainAesCtr(benchmark::State& state) {
  const INPUT& in = input(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> dst(in.bytes->get_byte_size());
  uint8_t iv[16] = {};
  std::memcpy(iv, k_counter, 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, k_key, iv);
    EVP_EncryptUpdate(ctx, dst.data(), &len, in.bytes->get_base_address(), static_cast<int>(dst.size()));
    benchmark::DoNotOptimize(dst.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  label(state, in);
}

BENCHMARK(BM_Compressor)->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib1)->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressBitstream)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encrypt)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptBitstream)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseFrames)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAesCtr)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
