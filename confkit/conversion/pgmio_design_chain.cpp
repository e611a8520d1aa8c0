#include "confkit/conversion/pgmio_design_chain.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/cfgcipher.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

std::string pgmio_aes_key_sizes_text(const std::vector<uint32_t>& sizes) {
  std::string text;
  for (size_t i = 0; i < sizes.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == sizes.size() ? " or " : ", ") + std::to_string(sizes[i]);
  }
  return text;
}

PGMIO_AES_KEY_MODE::PGMIO_AES_KEY_MODE(size_t n_key_digits) {
  if (n_key_digits == 0) return;
  const uint32_t variant = n_key_digits == 64 ? CFGCIPHER_AES256 : CFGCIPHER_AES128;
  m_setting.emplace(CFGCIPHER_KEY_VARIANT_SETTING, std::to_string(variant));
}

bool pgmio_read_key_file(const std::string& path, uint32_t aes_bits, KEYMEM_SECTION& digits, size_t& n_digits,
                         std::string& error) {
  n_digits = 0;
  error.clear();
  FIO_OPEN_ERROR open_error;
  uint64_t size = 0;
  const int fd = fio_open_input_file(FIO_PATH(path), open_error, &size);
  if (fd < 0) {
    error = "cannot read key file '" + path + "': " + fio_last_open_error();
    return false;
  }
  KEYMEM_SECTION text;
  bool ok = text.create() && digits.create() && size < KEYMEM_SECTION::SECTION_BYTES;
  size_t have = 0;
  while (ok) {
    const ssize_t got = read(fd, text.data() + have, KEYMEM_SECTION::SECTION_BYTES - 1 - have);
    if (got < 0) {
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      have += static_cast<size_t>(got);
      if (have >= KEYMEM_SECTION::SECTION_BYTES - 1) ok = false;
    }
  }
  close(fd);
  // Every digit is counted, so that a refusal says how many the file holds;
  // only the first 64 are kept.
  size_t found = 0;
  bool only_digits = true;
  for (size_t i = 0; ok && i < have; ++i) {
    const char c = static_cast<char>(text.data()[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) {
      only_digits = false;
      break;
    }
    if (found < 64) digits.data()[found] = static_cast<uint8_t>(c);
    ++found;
  }
  const size_t needed = aes_bits / 4;
  const bool fits = aes_bits != 0 ? found == needed : (found == 32 || found == 64);
  if (ok && only_digits && fits) {
    n_digits = found;
    return true;
  }
  if (!ok || !only_digits) {
    error = "key file '" + path + "' must hold a key of 32 or 64 hexadecimal digits and nothing else";
  } else if (aes_bits != 0) {
    error = gen_format("key file '%s' holds %zu hexadecimal digits; a %u-bit AES key needs %zu", path.c_str(), found,
                       static_cast<unsigned>(aes_bits), needed);
  } else {
    error = gen_format("key file '%s' holds %zu hexadecimal digits; it must hold a key of 32 or 64 hexadecimal "
                       "digits (a 128-bit or 256-bit AES key)",
                       path.c_str(), found);
  }
  digits.release();
  return false;
}

bool pgmio_set_element_key(PGM_CHAIN_ELEMENT& e, const KEYMEM_SECTION& digits, size_t n_digits, std::string& error) {
  error.clear();
  // A device that decrypts nothing is refused by the key store itself.
  const std::vector<uint32_t> sizes = PGM_CHAIN_ELEMENT::aes_key_bits(e.get_device());
  const uint32_t bits = static_cast<uint32_t>(4 * n_digits);
  if (!sizes.empty() && std::find(sizes.begin(), sizes.end(), bits) == sizes.end()) {
    error = e.get_device()->get_name() + " takes no " + std::to_string(bits) + "-bit AES key (it takes " +
            pgmio_aes_key_sizes_text(sizes) + "-bit keys)";
    return false;
  }
  for (size_t k = 0; k < n_digits; ++k) {
    const uint32_t key_type = k < 32 ? 0u : 1u;
    if (!e.set_key_char(key_type, static_cast<uint32_t>(k % 32 + 1), static_cast<char>(digits.data()[k]))) {
      return false;  // refused with a message (a device that cannot decrypt)
    }
  }
  e.initialize_aes_counter();
  return true;
}

bool pgmio_load_design_chain(const std::vector<std::string>& paths, const PGMIO_CHAIN_LOAD& how,
                             std::vector<PGMIO_CHAIN_DESIGN>& chain, std::string& error) {
  error.clear();
  for (const std::string& path : paths) {
    int32_t file_time = 0;
    std::unique_ptr<PGMIO_BITFIELD> bitfield;
    std::unique_ptr<MIMG_BASE> image;
    PGM_DEVICE* device = nullptr;
    std::string design_name;
    if (PGMIO_DEVICE_FILE_READER::is_stapl_file(path)) {
      error = PGMIO_DEVICE_FILE_READER::stapl_is_not_a_design(path);
      return false;
    }
    if (!PGMIO_DEVICE_FILE_READER::read_file(path, file_time, bitfield, device, "", &design_name, &image) ||
        device == nullptr || bitfield == nullptr) {
      error = "cannot read a design from '" + path + "'";
      return false;
    }
    const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
    if (how.bitstream_only && !PGMIO_F2P::has_bitstream_layout(uf)) {
      error = pgmio_no_bitstream_reason(*device, path);
      return false;
    }
    PGMIO_CHAIN_DESIGN file{path, std::make_unique<PGM_CHAIN_ELEMENT>()};
    PGM_CHAIN_ELEMENT& e = *file.element;
    PGM_CHAIN_ELEMENT::create_chain_element(&e, device, bitfield.get(), false);
    e.set_path(FIO_PATH(path));
    if (!design_name.empty() && design_name != device->get_name()) e.set_user_display_name(design_name);
    e.set_stripe_data(std::move(image));
    e.init_bv_list();
    if (how.compress) {
      if (!e.bitstream_compression_allowed()) {
        pgmio_report(EPGMIO_COMPRESSION_NOT_SUPPORTED(device->get_name()));
        return false;
      }
      e.set_compress_bitstream(true);
    }
    if (how.key != nullptr && how.n_key_digits != 0) {
      if (!pgmio_set_element_key(e, *how.key, how.n_key_digits, error)) return false;
      // The check a conversion set makes of its keys (reported).
      const CFGCIPHER_TYPE_SUPPORTED key_mode =
          how.n_key_digits == 64 ? CFGCIPHER_TYPE_AES256 : CFGCIPHER_TYPE_AES128;
      if (PGMIO_CCF::check_element_key(e, key_mode) != PGMIO_SRAM_SUCCESS) return false;
    }
    chain.push_back(std::move(file));
  }
  return true;
}

bool pgmio_cmp_enc_allowed(PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool compress, bool encrypt) {
  if (mode == PGMIO_FAST_PARALLEL && (compress || encrypt)) {
    pgmio_report(OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP());
    return false;
  }
  return true;
}

bool pgmio_device_supports_mode(PGM_DEVICE* device, PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  PGM_PCF_CONTAINER* info = device->get_pcf_info();
  const PGMIO_PCF_FILE_INFO* record = info != nullptr ? info->get_first(device->get_pcf()) : nullptr;
  const uint32_t mask = record != nullptr ? record->get_prog_mode_mask() : 0;
  return static_cast<uint32_t>(mode) < 8 && ((mask >> static_cast<uint32_t>(mode)) & 1u) != 0;
}

PGMIO_F2P::CHAIN pgmio_chain_elements(const std::vector<PGMIO_CHAIN_DESIGN>& chain) {
  PGMIO_F2P::CHAIN elements;
  for (const PGMIO_CHAIN_DESIGN& f : chain) elements.push_back(f.element.get());
  return elements;
}

std::string pgmio_no_bitstream_reason(const PGM_DEVICE& device, const std::string& path) {
  // The configuration devices: serial, the two older kinds, CFI flash and
  // the enhanced ones.
  const uint32_t uf = static_cast<uint32_t>(device.get_user_family_type());
  const bool configuration_device = uf == 7 || uf == 12 || uf == 13 || uf == 23 || uf == 34;
  const std::string shown = gen_escape_text(path);
  if (!configuration_device) {
    return "'" + shown + "' is a design for " + device.get_name() + ", which has no configuration bitstream" +
           (pgmio_is_flash_cpld(uf) ? " (it is programmed over JTAG into its own flash)" : "");
  }
  return "'" + shown + "' is the memory image of configuration device " + device.get_name() +
         ", not a design: conversions take designs (SRAM Object Files); -o FILE.bin or FILE.hex writes the image "
         "as a flash image" + (uf == 7 ? ", -o FILE.rpd as raw programming data" : "");
}

bool pgmio_is_flash_cpld(uint32_t user_family) {
  return (user_family >= 24 && user_family <= 28) || user_family == 33;
}

bool pgmio_chain_bitstream_bytes(const std::vector<PGMIO_CHAIN_DESIGN>& chain, PGMIO_PASSIVE_PROGRAMMING_MODE mode,
                                 std::vector<uint8_t>& bytes, std::string& error) {
  error.clear();
  bytes.clear();
  const int internal_before = MSG_INTERNAL_ERROR::count();
  PGMIO_F2P::CHAIN elements = pgmio_chain_elements(chain);
  PGMIO_BIT_VECTOR_LIST reversed;
  if (!PGMIO_F2P::create_concatenated_bitstream(&elements, reversed, false, false, mode) ||
      MSG_INTERNAL_ERROR::count() != internal_before) {
    error = "building the chain's bitstream failed";
    return false;
  }
  // Joined as the Raw Binary File joins them.
  const std::unique_ptr<PGMIO_BIT_VECTOR> joined = PGMIO_BIT_VECTOR::reverse_byte_stitch(reversed, false);
  if (joined == nullptr || MSG_INTERNAL_ERROR::count() != internal_before) {
    error = "building the chain's bitstream failed";
    return false;
  }
  bytes.assign(joined->get_base_address(), joined->get_base_address() + joined->get_byte_size());
  return true;
}

bool pgmio_write_chain_raw_output(const std::vector<PGMIO_CHAIN_DESIGN>& chain, PGMIO_PASSIVE_PROGRAMMING_MODE mode,
                                  const PGMIO_FILE_OPTIONS& options, const FIO_PATH& output,
                                  std::vector<std::string>* report, std::string& summary, std::string& error) {
  error.clear();
  const int internal_before = MSG_INTERNAL_ERROR::count();
  PGMIO_F2P::CHAIN elements = pgmio_chain_elements(chain);
  PGMIO_BIT_VECTOR_LIST reversed;
  if (!PGMIO_F2P::create_concatenated_bitstream(&elements, reversed, false, false, mode) ||
      MSG_INTERNAL_ERROR::count() != internal_before) {
    error = "building the chain's bitstream failed";
    return false;
  }
  uint64_t bits = 0;
  for (const auto& v : reversed) bits += v->get_bit_size();
  const uint64_t bytes = bits / 8;
  if (bits > 0xFFFFFFFFull) {
    error = "the chain's bitstream of " + std::to_string(bits) + " bits is too long for one file";
    return false;
  }
  const uint32_t hex_start = options.get_hex_start_address();
  const bool count_down = !options.hex_address_count_up();
  if (options.create_hex_file() && bytes > 0 &&
      (count_down ? bytes > uint64_t{hex_start} + 1 : hex_start + bytes > 0x100000000ull)) {
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " bytes counting %s from 0x%08" PRIX32
                  " do not fit in the 32-bit address space", bytes, count_down ? "down" : "up", hex_start);
    error = text;
    return false;
  }
  summary = "Chain of " + std::to_string(chain.size()) + " device(s):";
  for (const PGMIO_CHAIN_DESIGN& f : chain) summary += " " + f.element->get_device()->get_name();
  summary += "; " + std::to_string(bits) + " bits (" + std::to_string(bytes) + " bytes)";
  // The writers report why they fail.
  return write_raw_output_files(reversed, options, output, report) && MSG_INTERNAL_ERROR::count() == internal_before;
}
