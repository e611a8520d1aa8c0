// The configuration-device writer: one page image per page of a conversion
// (the page's data lines interleaved bit by bit), laid into the configuration
// device by its flash mapping and written as Programmer Object File(s) or a
// JTAG Indirect Configuration file; then the raw outputs of page 0.
#include "confkit/objfiles/pgmio_cfg_pof.h"

#include <algorithm>
#include <cstring>

#include "confkit/bitstream/pgmio_compress.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_ccf_source.h"
#include "confkit/conversion/pgmio_flash_block.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"

namespace {

constexpr uint32_t kFamilySerialCfg = 7;
constexpr uint32_t kFamilyCfi = 23;
constexpr uint32_t kFamilyLinden = 34;
constexpr uint32_t kMaxLines = 8;

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

uint32_t user_family(const PGM_DEVICE* d) { return static_cast<uint32_t>(d->get_user_family_type()); }

const PGMIO_PCF_FILE_INFO* first_record(PGM_DEVICE* d) {
  if (d->get_pcf_info() == nullptr) return nullptr;
  return d->get_pcf_info()->get_first(d->get_pcf());
}

// One data line of a page: its vectors in sending order (the back of the
// reversed list first) and where the line stands in them.
struct LINE_CURSOR {
  const PGMIO_BIT_VECTOR_LIST* list = nullptr;
  size_t next = 0;        // vectors taken so far, in sending order
  uint32_t position = 0;  // bit of the current vector to copy next
  uint64_t slice = 0;     // S_d

  bool has_vector() const { return list && next < list->size(); }
  const PGMIO_BIT_VECTOR& vector() const { return *(*list)[list->size() - 1 - next]; }
  // The bits of the current vector that carry data: the last-sent vector
  // (the front of the list) without its padding.
  uint32_t data_bits() const {
    const PGMIO_BIT_VECTOR& v = vector();
    if (list->size() - 1 - next != 0) return v.get_bit_size();
    return v.get_bit_size() - std::min(v.get_padding(), v.get_bit_size());
  }
};

uint64_t line_bits(const PGMIO_BIT_VECTOR_LIST& list) {
  uint64_t bits = 0;
  for (const auto& v : list) bits += v ? v->get_bit_size() : 0;
  if (!list.empty() && list.front()) bits -= std::min<uint64_t>(list.front()->get_padding(), bits);
  return bits;
}

// The page image: bits set only, grown by whole devices of a cascade. It
// never reaches past the 32-bit sizes of a flash block: a bit beyond them is
// not set and marks the image as overflowed.
class PAGE_IMAGE {
 public:
  static constexpr uint64_t kMaxBits = 0xFFFFFFFFull;

  explicit PAGE_IMAGE(uint64_t bits) : m_bits(bits), m_bytes((bits + 7) / 8, 0) {}
  uint64_t bits() const { return m_bits; }
  bool overflowed() const { return m_overflow; }
  void grow(uint64_t bits) {
    if (m_bits + bits > kMaxBits) {
      m_overflow = true;
      return;
    }
    m_bits += bits;
    m_bytes.resize((m_bits + 7) / 8, 0);
  }
  // Makes room for bits [0, end): grows by step bits (a device of a cascade)
  // at a time. False when that would pass the limit.
  bool hold(uint64_t end, uint64_t step) {
    while (end > m_bits && !m_overflow) grow(std::max<uint64_t>(step, 1));
    return !m_overflow;
  }
  void set(uint64_t bit, uint64_t step) {
    if (!hold(bit + 1, step)) return;
    m_bytes[bit >> 3] = static_cast<uint8_t>(m_bytes[bit >> 3] | (1u << (bit & 7u)));
  }
  std::vector<uint8_t>& bytes() { return m_bytes; }

 private:
  uint64_t m_bits;
  std::vector<uint8_t> m_bytes;
  bool m_overflow = false;
};

// Copies bits [from, to) of a vector to the line's next slices.
void copy_bits(const PGMIO_BIT_VECTOR& v, uint32_t from, uint32_t to, LINE_CURSOR& line, uint32_t width,
               uint32_t d, PAGE_IMAGE& image, uint64_t device_bits) {
  const uint8_t* src = v.get_base_address();
  if (to <= from) return;
  if (width == 1) {
    // One line: the bits go one after the other.
    if (image.hold(line.slice + (to - from), device_bits))
      PGMIO_BIT_VECTOR::bit_set(src, from, image.bytes().data(), static_cast<uint32_t>(line.slice), to - from);
    line.slice += to - from;
    return;
  }
  for (uint32_t k = from; k < to; ++k, ++line.slice) {
    if ((src[k >> 3] >> (k & 7u)) & 1u) image.set(line.slice * width + d, device_bits);
  }
}

void fill_ones(uint64_t count, LINE_CURSOR& line, uint32_t width, uint32_t d, PAGE_IMAGE& image,
               uint64_t device_bits) {
  for (uint64_t k = 0; k < count; ++k, ++line.slice) image.set(line.slice * width + d, device_bits);
}

// The path of the k-th further file of a conversion: "_k" after the base name.
FIO_PATH numbered_path(const FIO_PATH& path, size_t k) {
  if (k == 0) return path;
  std::string name = path.get_base_name() + "_" + std::to_string(k);
  const std::string ext = path.get_extension();
  if (!ext.empty()) name += "." + ext;
  return FIO_PATH::join(path.get_directory(), name);
}

std::string extension_without_dot(int type) {
  std::string ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

// Sets option 3 when an object file of the conversion has option bit 0 clear.
void mark_sof_option_flag(PGMIO_CCF& conversion, PGMIO_FILE_OPTIONS& options) {
  for (uint32_t p = 0; p < conversion.get_n_pages(); ++p) {
    for (uint32_t d = 0; d < conversion.get_width(); ++d) {
      const PGM_ELEMENT_CHAIN* chain = conversion.get_device_chain(d, p);
      if (chain == nullptr) continue;
      for (const PGM_CHAIN_ELEMENT_PTR& e : *chain) {
        const PGMIO_BITFIELD* b = e ? e->get_bitfield() : nullptr;
        if (b && b->get_option_reg() != 0 && (b->get_option_reg() & 1u) == 0) {
          options.set_option_value(PCF_OPT_SOF_OPTION_FLAG, true);
          return;
        }
      }
    }
  }
}

// The Programmer Object File stage. The option set keeps the number of files
// attempted (0 when no file was attempted).
bool write_pof_stage(PGMIO_PAGE_RECORDS& records, PGMIO_CCF& conversion, PGMIO_FILE_OPTIONS& options,
                     std::vector<std::string>* report) {
  options.set_n_pof_files(0);
  mark_sof_option_flag(conversion, options);
  if (conversion.precheck_list() != PGMIO_SRAM_SUCCESS) return false;  // reported by the check

  // The conversion's configuration device (the check may have replaced it)
  // is the one the mapping and the page builder work for.
  if (!conversion.get_device().empty()) options.set_configuration_eprom(conversion.get_device());
  PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(options.get_configuration_eprom());
  if (eprom == nullptr) {
    internal_error("eprom_device != NULL", __LINE__);
    return false;
  }
  PGM_CHAIN_ELEMENT eprom_element(eprom);
  eprom_element.create_pcf_tree(true);
  PGMIO_CCF_MAPPING_SOURCE source(conversion);
  std::unique_ptr<PGMIO_FLASH_MAPPING> mapping = PGMIO_FLASH_MAPPING::create(source, &eprom_element);
  if (mapping == nullptr) return false;  // reported by the creation

  const uint32_t n_pages = conversion.get_n_pages();
  if (records.size() < n_pages) {
    internal_error("records.size() >= n_pages", __LINE__);
    return false;
  }
  bool result = true;
  for (uint32_t p = 0; p < n_pages && result; ++p) {
    conversion.set_page(p);
    std::unique_ptr<PGMIO_FLASH_BLOCK> block;
    result = build_page_block(records[p], block, conversion);
    if (result && block) mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, std::move(block));
  }
  if (!result) return false;

  PGM_DEVICE* file_device = eprom;
  int file_type = FIO_EXT_POF;
  std::string device_name = eprom->get_name();
  if (options.create_pfl_file()) {
    file_device = PGM_DEVICE_INDEX::lookup_device(conversion.get_hlpr_device());
    if (file_device == nullptr) {
      pgmio_report(OPGMIO_SFL_HLPR_DEVICE_MISSING());
      return false;
    }
    file_type = FIO_EXT_JIC;
    // The file names the loader device by its JTAG (die-level) name.
    PGM_JTAG_INFO::pgm_get_jtag_device(gen_upper(file_device->get_name()), device_name);
  }
  PGMIO_POFIO writer(file_device, extension_without_dot(file_type));

  PGMIO_BITFIELD_LIST bitfields;
  if (!mapping->map(bitfields, source)) return false;
  const FIO_PATH& output = conversion.get_output_file();
  for (size_t k = 0; k < bitfields.size(); ++k) {
    if (!writer.write(numbered_path(output, k).str(), bitfields[k].get(), device_name, nullptr, report))
      result = false;
  }
  options.set_n_pof_files(static_cast<uint8_t>(std::min<size_t>(bitfields.size(), 0xFF)));
  return result;
}

}  // namespace

bool write_conversion_files(PGMIO_PAGE_RECORDS& records, PGMIO_CCF& conversion,
                            std::vector<std::string>* report) {
  PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  if (options == nullptr) {
    internal_error("file_options != NULL", __LINE__);
    return false;
  }
  bool result = true;
  if (options->create_pof_file() || options->create_pfl_file())
    result = write_pof_stage(records, conversion, *options, report);

  static const PGMIO_BIT_VECTOR_LIST kNoBitstream;
  const PGMIO_BIT_VECTOR_LIST& page0 =
      (!records.empty() && !records[0].empty()) ? records[0][0] : kNoBitstream;
  if (!write_raw_output_files(page0, *options, conversion.get_output_file(), report)) result = false;
  return result;
}

bool build_page_block(const PGMIO_PAGE_RECORD& lines, std::unique_ptr<PGMIO_FLASH_BLOCK>& block,
                      PGMIO_CCF& conversion) {
  block.reset();
  PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  const uint32_t width = conversion.get_width();
  if (width > kMaxLines || width == 0) {
    internal_error("msel_mode <= 8", __LINE__);
    return false;
  }
  PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(conversion.get_device());
  if (eprom == nullptr) {
    internal_error("eprom_device != NULL", __LINE__);
    return false;
  }
  if (eprom->get_pcf_info() == nullptr) {
    internal_error("eprom_device->get_pcf_info() != NULL", __LINE__);
    return false;
  }
  const PGMIO_PCF_FILE_INFO* record = first_record(eprom);
  if (record == nullptr) {
    internal_error("tree_list != NULL", __LINE__);
    return false;
  }
  const uint64_t option_bits = record->get_size_of_option_register();

  std::vector<LINE_CURSOR> cursors(width);
  uint64_t n_bits = 0;
  std::vector<uint64_t> bits(width, 0);
  for (uint32_t d = 0; d < width; ++d) {
    if (d < lines.size()) {
      cursors[d].list = &lines[d];
      bits[d] = line_bits(lines[d]);
    }
    n_bits = std::max(n_bits, bits[d] * width);
  }
  const uint32_t die = static_cast<uint32_t>(eprom->get_die_type());
  if (die == 54 || die == 55 || die == 56) {
    if (width != 1) {
      internal_error("msel_mode == 1", __LINE__);
      return false;
    }
    const uint64_t device_bits = record->get_device_bit_count();
    const uint64_t less = option_bits + (die == 56 ? 0 : 4);
    n_bits = device_bits > less ? device_bits - less : 0;
  }
  // The page image, its size and every number derived from it stay within
  // the 32-bit sizes of a flash block.
  if (n_bits > 0xFFFFFFFFull) {
    internal_error("n_bits <= 0xFFFFFFFF", __LINE__);
    return false;
  }

  PAGE_IMAGE image(n_bits);
  const bool pad_ones = cfg_get_int_value("bitslice_padding_value", 1) != 0;
  const uint64_t per_line = n_bits / width;  // D
  if (width > 1) {
    for (uint32_t d = 0; d < width; ++d) {
      const uint64_t lead = per_line > bits[d] ? per_line - bits[d] : 0;
      if (pad_ones)
        fill_ones(lead, cursors[d], width, d, image, n_bits);
      else
        cursors[d].slice = lead;
    }
  }

  const uint32_t uf = user_family(eprom);
  const bool partial_frame = options && options->allow_partial_frame();
  for (uint32_t d = 0; d < width; ++d) {
    LINE_CURSOR& line = cursors[d];
    while (line.has_vector()) {
      const PGMIO_BIT_VECTOR& v = line.vector();
      copy_bits(v, line.position, line.data_bits(), line, width, d, image, n_bits);
      ++line.next;
      line.position = 0;
      if (!line.has_vector() || per_line == 0) continue;
      // Does the next vector fit into what is left of the current device?
      // r = 0 means the current device is full (a line that has not started
      // has a whole device before it).
      const uint64_t used = line.slice % per_line;
      const uint64_t rest = (used == 0) ? (line.slice == 0 ? per_line : 0) : per_line - used;
      const uint32_t next_bits = line.data_bits();
      if (rest >= next_bits) continue;
      if (uf == kFamilyLinden) internal_error("eprom_device->get_user_family_type() != DEV_FAMILY_LINDEN", __LINE__);
      if (uf == kFamilySerialCfg) internal_error("eprom_device->get_user_family_type() != DEV_FAMILY_ASC", __LINE__);
      if (uf == kFamilyCfi) internal_error("eprom_device->get_user_family_type() != DEV_FAMILY_INTEL_CFI", __LINE__);
      if (partial_frame) {
        copy_bits(line.vector(), 0, static_cast<uint32_t>(rest), line, width, d, image, n_bits);
        line.position = static_cast<uint32_t>(rest);
      } else {
        fill_ones(rest, line, width, d, image, n_bits);
      }
      image.grow(n_bits);
    }
  }
  if (image.overflowed()) {
    internal_error("n_bits <= 0xFFFFFFFF", __LINE__);
    return false;
  }

  uint64_t total = 0;  // T
  for (const LINE_CURSOR& line : cursors) total += line.slice;
  std::vector<uint8_t>& bytes = image.bytes();
  if (total % 8 != 0 && total / 8 < bytes.size())
    bytes[total / 8] = static_cast<uint8_t>(bytes[total / 8] | (0xFFu << (total % 8)));
  for (uint64_t i = (total + 7) / 8; i < bytes.size(); ++i) bytes[i] = 0xFF;

  uint32_t size = static_cast<uint32_t>(image.bits());
  uint32_t used = static_cast<uint32_t>(std::min<uint64_t>(total, size));
  uint8_t flag = static_cast<uint8_t>(total % 16);
  std::vector<uint8_t> data = std::move(bytes);
  bool result = true;

  if (options && options->get_option_value(PCF_OPT_COMPRESSION).is_set() && uf == kFamilyLinden) {
    const uint32_t page = conversion.get_page();
    const bool aligned = (conversion.get_n_pages() == 1 &&
                          (conversion.is_apnd_local_update() || conversion.is_complete_local_update())) ||
                         conversion.get_addr_scheme(page) == PGMIO_PAGE_START_AND_END;
    PGMIO_BITFIELD input("ostrel", size, false);
    if (!data.empty()) std::memcpy(input.get_base_address(), data.data(), std::min<size_t>(data.size(), input.get_byte_size()));
    std::unique_ptr<PGMIO_BITFIELD> compressed;
    uint32_t last_group = 0;
    if (!compress_bitfield(input, 0, compressed, last_group, 4, aligned, false) || !compressed) {
      return false;  // reported by the compressor
    }
    if (compressed->get_bit_size() == size) {
      // Nothing gained: the page stays as it was, uncompressed.
      conversion.set_use_compression(false);
      if (!conversion.compiler_flow()) {
        pgmio_report(OPGMIO_COMPRESSION_FAILED());
        result = false;
      }
    } else {
      size = compressed->get_bit_size();
      used = size;
      flag = static_cast<uint8_t>(last_group);
      data.assign(compressed->get_base_address(), compressed->get_base_address() + compressed->get_byte_size());
    }
  }

  std::string name = conversion.get_page_user_name(conversion.get_page());
  if (name.empty()) name = "Page_" + std::to_string(conversion.get_page());
  block = std::make_unique<PGMIO_FLASH_BLOCK>(conversion.get_start_address(conversion.get_page()), std::move(data),
                                              size, used, name, flag, 0);
  return result;
}
