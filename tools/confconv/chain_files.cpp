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
  std::string error;
  if (pgmio_read_key_file(path, aes_bits, digits, n_digits, error)) return true;
  std::fprintf(stderr, "%s: %s\n", command, error.c_str());
  return false;
}

bool parse_aes_bits(const std::string& text, uint32_t& bits) {
  if (text != "128" && text != "256") return false;
  bits = text == "128" ? 128u : 256u;
  return true;
}

bool set_element_key(const char* command, PGM_CHAIN_ELEMENT& e, const KEYMEM_SECTION& digits, size_t n_digits) {
  std::string error;
  if (pgmio_set_element_key(e, digits, n_digits, error)) return true;
  if (!error.empty()) std::fprintf(stderr, "%s: %s\n", command, error.c_str());
  return false;
}

bool load_chain(const std::vector<std::string>& paths, const CHAIN_LOAD& how, std::vector<CHAIN_FILE>& chain) {
  PGMIO_CHAIN_LOAD load;
  load.compress = how.compress;
  load.bitstream_only = how.bitstream_only;
  load.key = how.key;
  load.n_key_digits = how.n_key_digits;
  std::string error;
  if (pgmio_load_design_chain(paths, load, chain, error)) return true;
  if (!error.empty()) std::fprintf(stderr, "%s: %s\n", how.command, error.c_str());
  return false;
}

void report_no_bitstream(const char* command, const PGM_DEVICE& device, const std::string& path) {
  std::fprintf(stderr, "%s: %s\n", command, pgmio_no_bitstream_reason(device, path).c_str());
}

std::unique_ptr<PGM_CHAIN_ELEMENT> jtag_chain_position(const char* command, const std::string& in, uint32_t ops) {
  auto element = std::make_unique<PGM_CHAIN_ELEMENT>();
  if (in.rfind("bypass:", 0) == 0) {
    const std::string name = in.substr(7);
    PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(name);
    if (device == nullptr) {
      std::fprintf(stderr, "%s: unknown device '%s' (confconv devices lists them)\n", command,
                   gen_escape_text(name).c_str());
      return nullptr;
    }
    element->set_device(device);
    if (!element->create_pcf_tree(false)) return nullptr;
    return element;
  }
  if (!FIO_FILE_SYSTEM::exists(FIO_PATH(in))) {
    std::fprintf(stderr, "%s: cannot read '%s': %s\n", command, gen_escape_text(in).c_str(),
                 fio_last_open_error().c_str());
    return nullptr;
  }
  if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, in.c_str(), true, PGMIO_PASSIVE_SERIAL)) {
    std::fprintf(stderr, "%s: cannot read a programming file from '%s'\n", command, gen_escape_text(in).c_str());
    return nullptr;
  }
  element->set_operation_mask(ops);
  return element;
}
