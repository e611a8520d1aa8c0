// "confconv bitstream IN.sof [--mode ps|fpp] [--dump] [--compress]
// [--key KEYFILE] [--chain A.sof,B.sof,...]": builds the configuration
// bitstream of a design and lists its vectors (type, bits, padding) with the
// total; --dump adds each vector's bytes in hexadecimal. For the
// JTAG-programmed CPLDs it builds the flash image instead and shows its size.
// Any internal error reported during the build makes the command fail.
//
// --chain (or --compress or --key) assembles the chain's bitstream, as a
// configuration device would send it, and lists that. --compress has every
// device decompress its data on chip (refused for a device that cannot), then
// decompresses the command's own output and says whether it matches. --key
// encrypts with the key held in KEYFILE as 32 or 64 hexadecimal digits (key 0
// then key 1: AES-128 or AES-256, or the size --aes gives); the key is never
// shown.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain_files.h"
#include "commands.h"
#include "confkit/bitstream/pgmio_compress.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/cfgcipher.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

// A type outside the cases falls through to "vector", so a listing line has a name whatever the
// list holds.
const char* type_name(PGMIO_BIT_VECTOR_TYPE type) {
  switch (type) {
    case PGMIO_HEADER_FRAME: return "header";
    case PGMIO_CBI_HEADER: return "cbi-header";
    case PGMIO_CFF_FRAME: return "cff-frame";
    case PGMIO_CORE_FRAME: return "frame";
    case PGMIO_POSTAMBLE: return "postamble";
    case PGMIO_RAW_BLOCK: return "raw";
  }
  return "vector";
}

// The device is configured in the mode (else reported, naming the device).
bool mode_supported(PGM_DEVICE* device, PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  if (device_supports_mode(device, mode)) return true;
  pgmio_report(OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE(device->get_name()));
  return false;
}

// Writes rows of 32 bytes with a shorter last row: 40 bytes give rows of 32 and 8, and zero bytes
// print nothing.
void dump_bytes(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; i += 32) {
    std::printf("  ");
    for (size_t k = i; k < n && k < i + 32; ++k) std::printf("%02X", data[k]);
    std::printf("\n");
  }
}

// The leading vectors a compressed element keeps ahead of its compressed data.
size_t head_vectors(const PGMIO_BIT_VECTOR_LIST& list, uint32_t uf) {
  size_t n = 0;
  while (n < list.size()) {
    const PGMIO_BIT_VECTOR_TYPE t = list[n]->get_type();
    // User family 6 opens with header and CFF frames, the others with CBI headers. The count stops
    // at the first other type, so header, cff-frame, frame gives 2 for family 6 and 0 for another
    // family.
    const bool head = uf == 6 ? (t == PGMIO_HEADER_FRAME || t == PGMIO_CFF_FRAME) : t == PGMIO_CBI_HEADER;
    if (!head) break;
    ++n;
  }
  return n;
}

// Decompresses each compressed element's block of the assembled bitstream
// (decrypting it first when the element is encrypted) and compares it with
// the element's own frames. The sent list is in sending order.
bool check_decompression(const std::vector<CHAIN_FILE>& chain, const std::vector<bool>& compressed,
                         const std::vector<bool>& keyed,
                         const std::vector<const PGMIO_BIT_VECTOR*>& sent, PGMIO_PASSIVE_PROGRAMMING_MODE mode,
                         int pad) {
  // A mismatch only clears this flag, so the remaining devices are still checked and reported. A
  // missing block or failed decryption ends the whole check at once.
  bool all_match = true;
  size_t pos = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    PGM_CHAIN_ELEMENT& e = *chain[i].element;
    const bool last = i + 1 == chain.size();
    const PGMIO_BIT_VECTOR_LIST& own = *e.get_bv_list();
    const uint32_t uf = static_cast<uint32_t>(e.get_device()->get_user_family_type());
    // An element neither compressed nor encrypted keeps its own vectors in the sent list, so its
    // position advances by their number.
    if (!compressed[i] && !keyed[i]) {
      pos += own.size();
      continue;
    }
    const size_t head = head_vectors(own, uf);
    if (pos + head >= sent.size()) return false;
    const PGMIO_BIT_VECTOR& block = *sent[pos + head];
    // Steps over the head, the one data block, one more vector when encrypted, and the closing
    // vectors of the last element. An encrypted middle element with a head of 2 takes 2 + 1 + 1 =
    // 4. A wrong count here would make the next device compare against another device's vector.
    pos += head + 1 + (keyed[i] ? 1 : 0) + (last ? 1 + (pad > 0 ? 1 : 0) : 0);
    // Must follow the position update: an element that is only encrypted has nothing to decompress
    // but still occupies its vectors.
    if (!compressed[i]) continue;
    // The compressed list was filled before the build, so a flag that is now off was turned off
    // while building.
    if (!e.compress_bitstream()) {
      std::printf("Device %zu (%s): compression gains nothing; sent uncompressed\n", i + 1,
                  e.get_device()->get_name().c_str());
      continue;
    }
    // What went into the compressor: the element's vectors after the head,
    // without the last one for the chain's last element (other than in the
    // active serial scheme), with eight ones in that scheme for user family 6.
    PGMIO_BIT_VECTOR_LIST body;
    const size_t end = (last && mode != PGMIO_ACTIVE_SERIAL) ? own.size() - 1 : own.size();
    for (size_t k = head; k < end; ++k) body.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*own[k]));
    if (uf == 6 && mode == PGMIO_ACTIVE_SERIAL) body.push_back(std::make_unique<PGMIO_BIT_VECTOR>(8, true));
    const auto joined = PGMIO_BIT_VECTOR::byte_stitch(body, false);
    // Leaves out the padding of the last vector taken: 1000 joined bits with a padding of 6 give
    // 994 to compare. The test on end keeps the index from going below zero.
    const uint64_t n = joined->get_bit_size() - (end > 0 ? own[end - 1]->get_padding() : 0);

    // Works on a copy because decryption writes over its input, and the sent block must stay as
    // built.
    std::vector<uint8_t> data(block.get_base_address(), block.get_base_address() + block.get_byte_size());
    uint64_t data_bits = block.get_bit_size();
    if (keyed[i]) {
      uint32_t produced = 0;
      if (CFGCIPHER().do_something(data.data(), data.data(), static_cast<uint32_t>(data_bits), &produced,
                                   e.get_aes_counter(), e.get_key(0)) != CFGCIPHER_SUCCESS) {
        return false;
      }
    }
    std::vector<uint8_t> back;
    uint64_t used = 0;
    // An n above the joined size would mean that the padding subtraction wrapped around, and the
    // comparison loop would then run beyond the joined data.
    bool ok = pgmio_decompress_data(data.data(), data_bits, n, uf == 6, true, back, used) &&
              n <= joined->get_bit_size();
    for (uint64_t k = 0; ok && k < n; ++k) {
      // Compares bit by bit, lowest bit of each byte first, since n need not fill its last byte.
      // Bit 13 is byte 1, mask 0x20. The loop stops at the first difference.
      ok = ((back[k >> 3] ^ joined->get_base_address()[k >> 3]) & (1u << (k & 7))) == 0;
    }
    std::printf("Device %zu (%s): %llu data bits compressed to %llu; decompressed data %s\n", i + 1,
                e.get_device()->get_name().c_str(), static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(used), ok ? "match" : "DO NOT MATCH");
    all_match = all_match && ok;
  }
  return all_match;
}

int run_chain(const std::vector<std::string>& paths, PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool dump,
              bool compress, const std::string& key_file, uint32_t aes_bits) {
  const int internal_before = MSG_INTERNAL_ERROR::count();
  if (!cmp_enc_allowed(mode, compress, !key_file.empty())) return 1;
  KEYMEM_SECTION digits;
  size_t n_digits = 0;
  if (!key_file.empty() && !read_key_file("confconv bitstream", key_file, aes_bits, digits, n_digits)) return 1;
  const AES_KEY_MODE key_mode(n_digits);

  std::vector<CHAIN_FILE> chain;
  CHAIN_LOAD how;
  how.command = "confconv bitstream";
  how.compress = compress;
  how.key = &digits;
  how.n_key_digits = n_digits;
  if (!load_chain(paths, how, chain)) return 1;
  digits.release();
  for (const CHAIN_FILE& f : chain) {
    if (!mode_supported(f.element->get_device(), mode)) return 1;
  }

  std::vector<bool> compressed, keyed;
  PGMIO_F2P::CHAIN elements = chain_elements(chain);
  for (const CHAIN_FILE& f : chain) {
    compressed.push_back(f.element->compress_bitstream());
    keyed.push_back(f.element->encrypt_bitstream());
  }
  PGMIO_BIT_VECTOR_LIST reversed;
  if (!PGMIO_F2P::create_concatenated_bitstream(&elements, reversed, false, false, mode) ||
      MSG_INTERNAL_ERROR::count() != internal_before) {
    std::fprintf(stderr, "confconv bitstream: building the chain's bitstream failed\n");
    return 1;
  }
  std::vector<const PGMIO_BIT_VECTOR*> sent;
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) sent.push_back(it->get());
  std::printf("Chain of %zu device(s):", chain.size());
  for (const CHAIN_FILE& f : chain) std::printf(" %s", f.element->get_device()->get_name().c_str());
  std::printf("; %zu vectors\n", sent.size());
  uint64_t total = 0;
  for (const PGMIO_BIT_VECTOR* v : sent) {
    std::printf("%-10s %10u bits  padding %u\n", type_name(v->get_type()), v->get_bit_size(), v->get_padding());
    if (dump) dump_bytes(v->get_base_address(), v->get_byte_size());
    total += v->get_bit_size();
  }
  std::printf("Total: %llu bits (%llu bytes)\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>((total + 7) / 8));
  for (size_t i = 0; i < chain.size(); ++i) {
    if (keyed[i]) {
      std::printf("Device %zu (%s): encrypted\n", i + 1, chain[i].element->get_device()->get_name().c_str());
    }
  }
  if (compress) {
    int pad = cfg_get_int_value("PGM_POST_CHAIN_BITSTREAM_PAD_BYTES", -1);
    if (pad == -1) pad = 2;
    if (!check_decompression(chain, compressed, keyed, sent, mode, pad)) return 1;
  }
  return 0;
}

struct BITSTREAM_ARGS {
  std::string input, mode = "ps", key_file;
  std::optional<std::string> chain;
  std::optional<uint32_t> aes_bits;
  bool dump = false, compress = false;
};

int run_bitstream(const CLI::App& app, const BITSTREAM_ARGS& a) {
  const std::string& input = a.input;
  const std::string& mode = a.mode;
  const std::string& key_file = a.key_file;
  const uint32_t aes_bits = a.aes_bits.value_or(0);
  const bool dump = a.dump, compress = a.compress, chain_given = a.chain.has_value();
  std::vector<std::string> chain_paths;
  if (chain_given) {
    const std::string& list = *a.chain;
    for (size_t start = 0; start <= list.size();) {
      const size_t comma = std::min(list.find(',', start), list.size());
      chain_paths.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
  if (aes_bits != 0 && key_file.empty()) return confconv_usage_error(app, "--aes gives the size of the key of --key KEYFILE");
  for (const std::string& p : chain_paths) {
    if (p.empty()) return confconv_usage_error(app, "--chain: an empty file name in '" + gen_escape_text(*a.chain) + "'");
  }
  if (chain_given && !input.empty()) return confconv_usage_error(app, "give IN.sof or --chain, not both");
  if (!chain_given && input.empty()) return confconv_usage_error(app, "missing input: IN.sof (or --chain A.sof,B.sof,...)");
  const PGMIO_PASSIVE_PROGRAMMING_MODE pgm_mode = mode == "fpp" ? PGMIO_FAST_PARALLEL : PGMIO_PASSIVE_SERIAL;
  if (chain_given || compress || !key_file.empty()) {
    if (!chain_given) chain_paths.push_back(input);
    return run_chain(chain_paths, pgm_mode, dump, compress, key_file, aes_bits);
  }

  const int internal_before = MSG_INTERNAL_ERROR::count();
  int32_t file_time = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::unique_ptr<MIMG_BASE> image;
  PGM_DEVICE* device = nullptr;
  std::string design_name;
  if (PGMIO_DEVICE_FILE_READER::is_stapl_file(input)) {
    std::fprintf(stderr, "confconv bitstream: %s\n", PGMIO_DEVICE_FILE_READER::stapl_is_not_a_design(input).c_str());
    return 1;
  }
  if (!PGMIO_DEVICE_FILE_READER::read_file(input, file_time, bitfield, device, "", &design_name, &image) ||
      device == nullptr || bitfield == nullptr) {
    std::fprintf(stderr, "confconv bitstream: cannot read a design from '%s'\n", input.c_str());
    return 1;
  }
  const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());

  if (is_flash_cpld(uf)) {
    std::unique_ptr<PGMIO_BITFIELD> flash;
    PGMIO_F2P::create_quoll_flash_data(bitfield.get(), flash, device, false);
    if (MSG_INTERNAL_ERROR::count() != internal_before) {
      std::fprintf(stderr, "confconv bitstream: building the flash image of %s failed\n",
                   device->get_name().c_str());
      return 1;
    }
    std::printf("Device %s: flash image of %u bits (%u bytes), user code 0x%08X\n",
                device->get_name().c_str(), flash->get_bit_size(), flash->get_byte_size(),
                flash->get_jtag_user_code());
    if (dump) dump_bytes(flash->get_base_address(), flash->get_byte_size());
    return 0;
  }
  if (!mode_supported(device, pgm_mode)) return 1;

  PGM_CHAIN_ELEMENT element(device);
  element.set_path(FIO_PATH(input));
  if (!design_name.empty() && design_name != device->get_name()) element.set_user_display_name(design_name);
  element.set_bitfield(std::move(bitfield));
  element.set_stripe_data(std::move(image));
  element.init_bv_list();
  std::vector<std::string> messages;
  {
    PGMIO_F2P f2p(device, element.get_user_display_name(), false);
    if (MSG_INTERNAL_ERROR::count() != internal_before) {
      std::fprintf(stderr, "confconv bitstream: device %s has no bitstream layout\n",
                   device->get_name().c_str());
      return 1;
    }
    f2p.set_pgm_mode(pgm_mode);
    f2p.create_bitstream(&element, &messages);
  }
  if (MSG_INTERNAL_ERROR::count() != internal_before) {
    std::fprintf(stderr, "confconv bitstream: building the bitstream of %s failed\n",
                 device->get_name().c_str());
    return 1;
  }
  const PGMIO_BIT_VECTOR_LIST* list = element.get_bv_list();
  std::printf("Device %s: %zu vectors\n", device->get_name().c_str(), list->size());
  uint64_t total = 0;
  for (const auto& v : *list) {
    std::printf("%-10s %10u bits  padding %u\n", type_name(v->get_type()), v->get_bit_size(), v->get_padding());
    if (dump) dump_bytes(v->get_base_address(), v->get_byte_size());
    total += v->get_bit_size();
  }
  std::printf("Total: %llu bits (%llu bytes)\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>((total + 7) / 8));
  for (const std::string& line : messages) std::printf("%s\n", line.c_str());
  return 0;
}

CONFCONV_ACTION declare_bitstream(CLI::App& app) {
  auto a = std::make_shared<BITSTREAM_ARGS>();
  app.add_option("IN.sof", a->input, "the design whose bitstream is built");
  app.add_option("--chain", a->chain, "build the chain's bitstream of these designs, first sent first (comma-separated)")
      ->type_name("A.sof,B.sof,...");
  app.add_option("--mode", a->mode, "programming mode: ps passive serial (default), fpp fast passive parallel")
      ->check(confconv_one_of({"ps", "fpp"}, "a programming mode"))
      ->type_name("ps|fpp");
  app.add_flag("--dump", a->dump, "print each vector's bytes in hexadecimal");
  app.add_flag("--compress", a->compress,
               "every device decompresses its data on chip; the command checks its output decompresses back");
  app.add_option("--key", a->key_file, "encrypt with the key in KEYFILE (32 or 64 hexadecimal digits, never shown)")
      ->type_name("KEYFILE");
  app.add_option("--aes", a->aes_bits,
                 "the key's size in bits: 32 or 64 digits (default: the key file's); confconv lookup DEVICE shows "
                 "the sizes a device takes")
      ->check(confconv_one_of({"128", "256"}, "a key size"))
      ->type_name("128|256");
  return [&app, a] { return run_bitstream(app, *a); };
}

const CONFCONV_COMMAND_REGISTRAR bitstream_cmd({"bitstream",
                                               "IN.sof|--chain A.sof,B.sof,... [--mode ps|fpp] [--dump] [--compress] [--key KEYFILE [--aes 128|256]]",
                                               "build a design's configuration bitstream and list its vectors",
                                               declare_bitstream});

}  // namespace
