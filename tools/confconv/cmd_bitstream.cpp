// "confconv bitstream IN.sof [--mode ps|fpp] [--dump]": builds the
// configuration bitstream of a design and lists its vectors (type, bits,
// padding) with the total; --dump adds each vector's bytes in hexadecimal.
// For the JTAG-programmed CPLDs it builds the flash image instead and shows
// its size. Any internal error reported during the build makes the command
// fail.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"

namespace {

constexpr const char* kUsage = "Usage: confconv bitstream IN.sof [--mode ps|fpp] [--dump]\n";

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

void dump_bytes(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; i += 32) {
    std::printf("  ");
    for (size_t k = i; k < n && k < i + 32; ++k) std::printf("%02X", data[k]);
    std::printf("\n");
  }
}

bool is_flash_cpld(uint32_t user_family) {
  return (user_family >= 24 && user_family <= 28) || user_family == 33;
}

int run_bitstream(const std::vector<std::string>& args) {
  std::string input, mode = "ps";
  bool dump = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--mode" && i + 1 < args.size()) {
      mode = args[++i];
    } else if (a == "--dump") {
      dump = true;
    } else if (input.empty() && !a.empty() && a[0] != '-') {
      input = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (input.empty() || (mode != "ps" && mode != "fpp")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (mode == "fpp") {
    std::fprintf(stderr, "confconv bitstream: fast passive parallel bitstreams are not available yet\n");
    return 1;
  }

  const int internal_before = MSG_INTERNAL_ERROR::count();
  int32_t file_time = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::unique_ptr<MIMG_BASE> image;
  PGM_DEVICE* device = nullptr;
  std::string design_name;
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
    f2p.set_pgm_mode(PGMIO_PASSIVE_SERIAL);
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

const CONFCONV_COMMAND_REGISTRAR bitstream_cmd({"bitstream", "IN.sof [--mode ps|fpp] [--dump]",
                                               "build a design's configuration bitstream and list its vectors",
                                               run_bitstream});

}  // namespace
