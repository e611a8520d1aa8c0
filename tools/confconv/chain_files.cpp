/*
 * Prepares the designs and the key from which a chain bitstream is built. A key file is reduced to
 * its bare digits in key memory, and those digits are then set on each element as the designs are
 * read in order. Loading stops at the first file that fails, and an element joins the chain only
 * after compression and key have been accepted. The chain owns its elements; the list made for the
 * chain assembly merely borrows them, so the chain must outlive it.
 */
#include "chain_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/pathkit.h"

bool read_key_file(const char* command, const std::string& path, KEYMEM_SECTION& digits,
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
  // The size is checked before reading, so an oversized file is refused without loading part of
  // it.
  bool ok = text.create() && digits.create() && size < KEYMEM_SECTION::SECTION_BYTES;
  size_t have = 0;
  while (ok) {
    // The request is never for zero bytes, because the loop ends once the room is full; a result
    // of 0 therefore means end of file.
    const ssize_t got = read(fd, text.data() + have, KEYMEM_SECTION::SECTION_BYTES - 1 - have);
    if (got < 0) {
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      have += static_cast<size_t>(got);
      // The file may have grown since its size was taken, so text that fills the room is refused,
      // not cut short.
      if (have >= KEYMEM_SECTION::SECTION_BYTES - 1) ok = false;
    }
  }
  close(fd);
  for (size_t i = 0; ok && i < have; ++i) {
    const char c = static_cast<char>(text.data()[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Spaces, tabs and line ends may split the key anywhere. A 65th digit stops the scan before it
    // can be stored.
    if (!hex || n_digits == 64) {
      ok = false;
      break;
    }
    digits.data()[n_digits++] = static_cast<uint8_t>(c);
  }
  if (!ok || (n_digits != 32 && n_digits != 64)) {
    std::fprintf(stderr, "%s: key file '%s' must hold a key of 32 or 64 hexadecimal digits\n", command,
                 path.c_str());
    // A failed read leaves no partial key behind: the digits are released and the count is zero.
    digits.release();
    n_digits = 0;
    return false;
  }
  return true;
}

bool set_element_key(PGM_CHAIN_ELEMENT& e, const KEYMEM_SECTION& digits, size_t n_digits) {
  for (size_t k = 0; k < n_digits; ++k) {
    // Digit positions start at 1 within each key: k = 31 is key 0, position 32, and k = 32 is key
    // 1, position 1.
    const uint32_t key_type = k < 32 ? 0u : 1u;
    if (!e.set_key_char(key_type, static_cast<uint32_t>(k % 32 + 1), static_cast<char>(digits.data()[k]))) {
      return false;  // refused with a message (a device that cannot decrypt)
    }
  }
  // The counter is set up only after every digit has been accepted.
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
      std::fprintf(stderr, "%s: '%s' is a design for %s, which has no configuration bitstream%s\n", how.command,
                   path.c_str(), device->get_name().c_str(),
                   is_flash_cpld(uf) ? " (it is programmed over JTAG into its own flash)" : "");
      return false;
    }
    CHAIN_FILE file{path, std::make_unique<PGM_CHAIN_ELEMENT>()};
    PGM_CHAIN_ELEMENT& e = *file.element;
    PGM_CHAIN_ELEMENT::create_chain_element(&e, device, bitfield.get(), false);
    e.set_path(FIO_PATH(path));
    // A design name equal to the device name adds nothing, so it is not set as a display name.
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
    if (how.key != nullptr && how.n_key_digits != 0 && !set_element_key(e, *how.key, how.n_key_digits)) return false;
    chain.push_back(std::move(file));
  }
  return true;
}

bool cmp_enc_allowed(PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool compress, bool encrypt) {
  // The mode is refused if either one is asked for; without both it passes.
  if (mode == PGMIO_FAST_PARALLEL && (compress || encrypt)) {
    pgmio_report(OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP());
    return false;
  }
  return true;
}

PGMIO_F2P::CHAIN chain_elements(const std::vector<CHAIN_FILE>& chain) {
  PGMIO_F2P::CHAIN elements;
  // The pointers stay valid when the vector moves its entries, since each element lives on the
  // heap.
  for (const CHAIN_FILE& f : chain) elements.push_back(f.element.get());
  return elements;
}

bool is_flash_cpld(uint32_t user_family) {
  // Both ends of the range count: 24 and 28 match, while 23 and 29 do not.
  return (user_family >= 24 && user_family <= 28) || user_family == 33;
}
