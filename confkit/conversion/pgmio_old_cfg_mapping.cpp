#include "confkit/conversion/pgmio_old_cfg_mapping.h"

#include <algorithm>
#include <cstring>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/notices.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

bool is_short_die(const PGM_DEVICE* device) {
  const uint32_t die = device ? static_cast<uint32_t>(device->get_die_type()) : 0;
  return die == 54 || die == 55;
}

// The low 25 bits in reverse order (bit i moves to bit 24 - i).
uint32_t reverse_25(uint32_t value) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < 25; ++i)
    if ((value >> i) & 1u) out |= 1u << (24 - i);
  return out;
}

// Copies n_bits bits of source, from bit from_bit on, to the start of dest
// (bit i of a buffer is bit i % 8 of byte i / 8). The bits of dest's last byte
// beyond n_bits keep their value. source holds source_bytes bytes; bits past
// it are not read.
void copy_bits(uint8_t* dest, const uint8_t* source, uint64_t source_bytes, uint64_t from_bit, uint64_t n_bits) {
  n_bits = std::min(n_bits, source_bytes * 8 > from_bit ? source_bytes * 8 - from_bit : 0);
  const uint64_t first = from_bit / 8;
  const unsigned shift = static_cast<unsigned>(from_bit % 8);
  const uint64_t whole = n_bits / 8;
  if (shift == 0) {
    std::memcpy(dest, source + first, whole);
  } else {
    for (uint64_t k = 0; k < whole; ++k) {
      const unsigned low = source[first + k] >> shift;
      const unsigned high = first + k + 1 < source_bytes ? source[first + k + 1] << (8 - shift) : 0;
      dest[k] = static_cast<uint8_t>(low | high);
    }
  }
  for (uint64_t i = whole * 8; i < n_bits; ++i) {
    const uint64_t s = from_bit + i;
    const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
    if ((source[s / 8] >> (s % 8)) & 1u) {
      dest[i / 8] |= bit;
    } else {
      dest[i / 8] &= static_cast<uint8_t>(~bit);
    }
  }
}

}  // namespace

uint32_t PGMIO_OLD_CFG_DEV_MAPPING::get_data_bits_per_device() const {
  if (!get_pcf()) return 0;
  const uint64_t bits = get_pcf()->get_device_bit_count();
  const uint64_t less = uint64_t{get_pcf()->get_size_of_option_register()} +
                        (is_short_die(get_device()) ? 4 : 0);
  return bits > less ? static_cast<uint32_t>(bits - less) : 0;
}

bool PGMIO_OLD_CFG_DEV_MAPPING::map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) {
  PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  const std::string name =
      options ? options->get_configuration_eprom() : conversion.get_device();
  const PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(name);
  if (eprom == nullptr || get_pcf() == nullptr) {
    internal_error("eprom_device != NULL", __LINE__);
    return false;
  }
  if (get_device() == nullptr) set_device(eprom);
  const uint32_t option_bits = get_pcf()->get_size_of_option_register();
  if (option_bits % 8 != 0) {
    internal_error("(n_option_bits % 8) == 0", __LINE__);
    return false;
  }
  const uint32_t option_bytes = option_bits / 8;
  const uint32_t bit_count = get_pcf()->get_device_bit_count();
  const uint32_t data_bits = get_data_bits_per_device();
  const PGMIO_FLASH_BLOCK* page = get_page(PGMIO_MAIN_BLOCK, 0);
  const uint64_t total_bits = page ? page->get_size() : 0;
  if (data_bits == 0 || total_bits == 0) {
    internal_error("n_device > 0", __LINE__);
    return false;
  }
  // A page that is not a whole number of devices' worth still goes whole
  // into the cascade: the last device is filled in part.
  if (total_bits % data_bits != 0) internal_error("(total_bits % data_bits) == 0", __LINE__);
  const uint64_t n_devices = (total_bits + data_bits - 1) / data_bits;

  uint32_t user_code = 0;
  if (options) {
    const PGMIO_OPTION code = options->get_option_value(PCF_OPT_JTAG_USER_CODE);
    if (code.get_option() != PCF_OPT_NONE) user_code = code.get_number();
  }
  if (static_cast<uint32_t>(eprom->get_die_type()) == 55 && n_devices > 1) {
    report_cant_fit(conversion, eprom->get_name());
    return false;
  }
  if (options)
    options->set_option_value(PCF_OPT_DATA_LENGTH, reverse_25(page->get_n_bits_used()));

  const uint8_t* data = page->get_data();
  const uint64_t page_bytes = page->get_data_bytes();
  PGMIO_BITFIELD_LIST images;
  for (uint64_t d = 0; d < n_devices; ++d) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bit_count, true);
    build_option_bits(conversion, d == 0, user_code, 0);
    const PGMIO_FLASH_BLOCK* block = get_option_block();
    const size_t image_bytes = image->get_byte_size();
    if (block && block->get_data())
      std::memcpy(image->get_base_address(), block->get_data(),
                  std::min<size_t>(block->get_data_bytes(), image_bytes));
    if (options) options->set_option_value(PCF_OPT_DATA_LENGTH, 0xFFFFFFFFu);
    if (options && options->is_increment_jtag_eprom() && user_code != 0xFFFFFFFFu) ++user_code;
    // Device d holds the page's bits from d x data_bits on, as the page was
    // laid out device after device; a share taken in whole bytes would shift
    // every later device by the bits that the last byte of a share leaves over.
    const uint64_t from_bit = d * uint64_t{data_bits};
    if (data && from_bit < total_bits && option_bytes < image_bytes) {
      const uint64_t n_bits = std::min({uint64_t{data_bits}, total_bits - from_bit,
                                        uint64_t{image_bytes - option_bytes} * 8});
      copy_bits(image->get_base_address() + option_bytes, data, page_bytes, from_bit, n_bits);
    }
    if (is_short_die(eprom) && image_bytes > 0) {
      const PGMIO_OPTION low_voltage =
          options ? options->get_option_value(PCF_OPT_LOW_VOLTAGE) : PGMIO_OPTION();
      image->get_base_address()[image_bytes - 1] = low_voltage.is_set() ? 0xFD : 0xFF;
    }
    if (options && options->get_use_eprom_auto_usercode()) apply_auto_usercode(*image);
    images.push_back(std::move(image));
  }
  for (auto& image : images) output.push_back(std::move(image));
  return true;
}
