#include "chain_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/cfgcipher.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

bool read_key_file(const char* command, const std::string& path, uint32_t aes_bits, KEYMEM_SECTION& digits,
                   size_t& n_digits) {
  n_digits = 0;
  FIO_OPEN_ERROR error;
  uint64_t size = 0;
  const int fd = fio_open_input_file(FIO_PATH(path), error, &size);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot read key file '%s': %s\n", command, path.c_str(),
                 fio_last_open_error().c_str());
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
    std::fprintf(stderr, "%s: key file '%s' must hold a key of 32 or 64 hexadecimal digits and nothing else\n",
                 command, path.c_str());
  } else if (aes_bits != 0) {
    std::fprintf(stderr, "%s: key file '%s' holds %zu hexadecimal digits; a %u-bit AES key needs %zu\n", command,
                 path.c_str(), found, static_cast<unsigned>(aes_bits), needed);
  } else {
    std::fprintf(stderr,
                 "%s: key file '%s' holds %zu hexadecimal digits; it must hold a key of 32 or 64 hexadecimal "
                 "digits (a 128-bit or 256-bit AES key)\n",
                 command, path.c_str(), found);
  }
  digits.release();
  return false;
}

bool parse_aes_bits(const std::string& text, uint32_t& bits) {
  if (text != "128" && text != "256") return false;
  bits = text == "128" ? 128u : 256u;
  return true;
}

AES_KEY_MODE::AES_KEY_MODE(size_t n_key_digits) {
  if (n_key_digits == 0) return;
  const uint32_t variant = n_key_digits == 64 ? CFGCIPHER_AES256 : CFGCIPHER_AES128;
  m_setting.emplace(CFGCIPHER_KEY_VARIANT_SETTING, std::to_string(variant));
}

std::string aes_key_sizes_text(const std::vector<uint32_t>& sizes) {
  std::string text;
  for (size_t i = 0; i < sizes.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == sizes.size() ? " or " : ", ") + std::to_string(sizes[i]);
  }
  return text;
}

bool set_element_key(const char* command, PGM_CHAIN_ELEMENT& e, const KEYMEM_SECTION& digits, size_t n_digits) {
  // A device that decrypts nothing is refused by the key store itself.
  const std::vector<uint32_t> sizes = PGM_CHAIN_ELEMENT::aes_key_bits(e.get_device());
  const uint32_t bits = static_cast<uint32_t>(4 * n_digits);
  if (!sizes.empty() && std::find(sizes.begin(), sizes.end(), bits) == sizes.end()) {
    std::fprintf(stderr, "%s: %s takes no %u-bit AES key (it takes %s-bit keys)\n", command,
                 e.get_device()->get_name().c_str(), static_cast<unsigned>(bits), aes_key_sizes_text(sizes).c_str());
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

bool load_chain(const std::vector<std::string>& paths, const CHAIN_LOAD& how, std::vector<CHAIN_FILE>& chain) {
  for (const std::string& path : paths) {
    int32_t file_time = 0;
    std::unique_ptr<PGMIO_BITFIELD> bitfield;
    std::unique_ptr<MIMG_BASE> image;
    PGM_DEVICE* device = nullptr;
    std::string design_name;
    if (!PGMIO_DEVICE_FILE_READER::read_file(path, file_time, bitfield, device, "", &design_name, &image) ||
        device == nullptr || bitfield == nullptr) {
      std::fprintf(stderr, "%s: cannot read a design from '%s'\n", how.command, path.c_str());
      return false;
    }
    const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
    if (how.bitstream_only && !PGMIO_F2P::has_bitstream_layout(uf)) {
      report_no_bitstream(how.command, *device, path);
      return false;
    }
    CHAIN_FILE file{path, std::make_unique<PGM_CHAIN_ELEMENT>()};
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
      if (!set_element_key(how.command, e, *how.key, how.n_key_digits)) return false;
      // The check a conversion set makes of its keys (reported).
      const CFGCIPHER_TYPE_SUPPORTED key_mode =
          how.n_key_digits == 64 ? CFGCIPHER_TYPE_AES256 : CFGCIPHER_TYPE_AES128;
      if (PGMIO_CCF::check_element_key(e, key_mode) != PGMIO_SRAM_SUCCESS) return false;
    }
    chain.push_back(std::move(file));
  }
  return true;
}

void report_no_bitstream(const char* command, const PGM_DEVICE& device, const std::string& path) {
  // The configuration devices: serial, the two older kinds, CFI flash and
  // the enhanced ones.
  const uint32_t uf = static_cast<uint32_t>(device.get_user_family_type());
  const bool configuration_device = uf == 7 || uf == 12 || uf == 13 || uf == 23 || uf == 34;
  const std::string shown = gen_escape_text(path);
  if (!configuration_device) {
    std::fprintf(stderr, "%s: '%s' is a design for %s, which has no configuration bitstream%s\n", command,
                 shown.c_str(), device.get_name().c_str(),
                 is_flash_cpld(uf) ? " (it is programmed over JTAG into its own flash)" : "");
    return;
  }
  std::fprintf(stderr,
               "%s: '%s' is the memory image of configuration device %s, not a design: conversions take designs "
               "(SRAM Object Files); -o FILE.bin or FILE.hex writes the image as a flash image%s\n",
               command, shown.c_str(), device.get_name().c_str(),
               uf == 7 ? ", -o FILE.rpd as raw programming data" : "");
}

bool device_supports_mode(PGM_DEVICE* device, PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  PGM_PCF_CONTAINER* info = device->get_pcf_info();
  const PGMIO_PCF_FILE_INFO* record = info != nullptr ? info->get_first(device->get_pcf()) : nullptr;
  const uint32_t mask = record != nullptr ? record->get_prog_mode_mask() : 0;
  return static_cast<uint32_t>(mode) < 8 && ((mask >> static_cast<uint32_t>(mode)) & 1u) != 0;
}

bool cmp_enc_allowed(PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool compress, bool encrypt) {
  if (mode == PGMIO_FAST_PARALLEL && (compress || encrypt)) {
    pgmio_report(OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP());
    return false;
  }
  return true;
}

PGMIO_F2P::CHAIN chain_elements(const std::vector<CHAIN_FILE>& chain) {
  PGMIO_F2P::CHAIN elements;
  for (const CHAIN_FILE& f : chain) elements.push_back(f.element.get());
  return elements;
}

bool is_flash_cpld(uint32_t user_family) {
  return (user_family >= 24 && user_family <= 28) || user_family == 33;
}
