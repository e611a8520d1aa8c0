#include "confkit/core/pgmio_bitfield.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <ostream>
#include <sstream>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"

namespace {

constexpr uint32_t kOptJtagUserCode = 10;  // user-code bits in the option register
constexpr uint32_t kOptUserCodeBit = 67;   // one user-code bit per option entry
// For this family get_jtag_user_code returns the stored code without looking at the data.
constexpr uint32_t kFamilyGeneric = 37;

// Callers continue after the report, so each one chooses its own fallback value. They pass their
// own __LINE__, because using it in here would name this line every time.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

// Rounds up: 0 bits need 0 bytes, 8 need 1 and 9 need 2. The count is widened before 7 is added,
// so with a 64-bit size_t a count near the 32-bit limit does not wrap to a tiny size.
size_t bytes_for(uint32_t bits) { return (static_cast<size_t>(bits) + 7) / 8; }

// A section of bits filled with ones (bits above the size cleared) or zeros.
std::vector<uint8_t> filled_section(uint32_t bits, bool ones) {
  std::vector<uint8_t> v(bytes_for(bits), ones ? 0xFF : 0x00);
  // Clears the unused top bits of the last byte: 12 bits give the bytes FF 0F. A multiple of 8 has
  // no unused bits and is left alone.
  if (ones && (bits % 8) != 0 && !v.empty()) {
    v.back() = static_cast<uint8_t>((1u << (bits % 8)) - 1);
  }
  return v;
}

// The counterpart of filled_section for the buffer type of the main data, with the same rule for
// the last byte.
PGMIO_DATA_BUFFER filled_data(uint32_t bits, bool ones) {
  PGMIO_DATA_BUFFER v(bytes_for(bits), ones ? 0xFF : 0x00);
  if (ones && (bits % 8) != 0 && !v.empty()) {
    v[v.size() - 1] = static_cast<uint8_t>((1u << (bits % 8)) - 1);
  }
  return v;
}

// Mask of the used bits in a section's last byte: 12 bits give 0x0F and 16 give 0xFF. A count of 0
// also gives 0xFF, so callers test for an empty section before using it.
uint8_t valid_mask(uint32_t bits) {
  const uint32_t r = bits % 8;
  return r == 0 ? 0xFF : static_cast<uint8_t>((1u << r) - 1);
}

// A position past the end reads as clear. The limit is the byte length, not the exact bit size,
// and positions are 64-bit so that an offset plus a field position cannot wrap.
bool get_bit(std::span<const uint8_t> data, uint64_t bit) {
  const uint64_t byte = bit / 8;
  if (byte >= data.size()) return false;
  return (data[byte] >> (bit % 8)) & 1u;
}

// A position past the end is ignored without a report, matching get_bit.
void put_bit(std::span<uint8_t> data, uint64_t bit, bool value) {
  const uint64_t byte = bit / 8;
  if (byte >= data.size()) return;
  const uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
  data[byte] = static_cast<uint8_t>(value ? (data[byte] | m) : (data[byte] & ~m));
}

// The first control-data record of a device, or null with the internal errors.
const PGMIO_PCF_FILE_INFO* first_record(PGM_DEVICE* device) {
  if (device == nullptr) {
    internal_error("dev != NULL", __LINE__);
    return nullptr;
  }
  PGM_PCF_CONTAINER* container = device->get_pcf_info();
  if (container == nullptr) {
    internal_error("dev->get_pcf_info()!= NULL", __LINE__);
    return nullptr;
  }
  const auto* list = container->get_pcf_file_info(device->get_pcf());
  if (list == nullptr || list->empty()) {
    internal_error("tree_list != NULL", __LINE__);
    return nullptr;
  }
  // The pointer refers into the container's list, so it is valid only as long as that list is.
  return &list->front();
}

// Accepts the null that first_record returns on failure; such a failure is then reported a second
// time here.
const std::vector<PGMIO_PCF_OPTIONS>* option_list(const PGMIO_PCF_FILE_INFO* record) {
  if (record == nullptr || record->get_options_list().empty()) {
    internal_error("option_list != NULL", __LINE__);
    return nullptr;
  }
  return &record->get_options_list();
}

// Offset of the option register in the data: the Linden option-bits address
// (in bytes) for devices of family 34.
uint32_t option_offset(PGM_DEVICE* device, const PGMIO_PCF_FILE_INFO* record) {
  // Families other than 34, and records without Linden constants, have their option positions
  // counted from bit 0. Otherwise the byte address becomes a bit offset: address 256 gives 2048.
  if (device->get_family_type() != 34 || record->get_linden_constants_list().empty()) return 0;
  return 8 * record->get_linden_constants_list().front().m_option_bits_addr;
}

void write_byte_rows(std::ostream& out, const uint8_t* bytes, size_t n) {
  out << "\tbyte address\tb7 b6 b5 b4 b3 b2 b1 b0\n";
  out << "\t____________\t_______________________\n\n";
  char line[64];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "\t%8ld\t%02x\n", static_cast<long>(i), bytes[i]);
    out << line;
  }
}

}  // namespace

// ---------------------------------------------------------------- PGMIO_SEC_BITFIELD

PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(uint32_t bit_size, bool fill)
    : m_data(bytes_for(bit_size), fill ? 0xFF : 0x00), m_bit_size(bit_size) {}

PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(uint32_t bit_size, PGMIO_DATA_NOT_READ)
    : m_bit_size(bit_size), m_has_data(false) {}

PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(const PGMIO_SEC_BITFIELD& other)
    : m_data(other.m_data), m_bit_size(other.m_bit_size), m_device_name(other.m_device_name),
      m_flash_mapping(other.m_flash_mapping
                          ? other.m_flash_mapping->clone()
                          : nullptr),
      m_fl_ver(other.m_fl_ver), m_sfl(other.m_sfl), m_pfl(other.m_pfl), m_has_data(other.m_has_data) {}

PGMIO_SEC_BITFIELD& PGMIO_SEC_BITFIELD::operator=(const PGMIO_SEC_BITFIELD& other) {
  if (this == &other) return *this;
  m_data = other.m_data;
  m_bit_size = other.m_bit_size;
  m_device_name = other.m_device_name;
  m_flash_mapping = other.m_flash_mapping
                        ? other.m_flash_mapping->clone()
                        : nullptr;
  m_fl_ver = other.m_fl_ver;
  m_sfl = other.m_sfl;
  m_pfl = other.m_pfl;
  m_has_data = other.m_has_data;
  return *this;
}

PGMIO_SEC_BITFIELD::~PGMIO_SEC_BITFIELD() = default;

void PGMIO_SEC_BITFIELD::set_flash_mapping(std::unique_ptr<PGMIO_FLASH_MAPPING> mapping) {
  // A null mapping is reported and the mapping already held stays in place.
  if (!mapping) return internal_error("option != NULL", __LINE__);
  m_flash_mapping = std::move(mapping);
}

void PGMIO_SEC_BITFIELD::copy_flash_mapping(const PGMIO_FLASH_MAPPING& mapping) {
  m_flash_mapping = mapping.clone();
}

// Packs the loader version above the low byte and the loader type into it: version 3 with m_pfl
// gives 3 * 256 + 1 = 769. With neither type set the error is reported and the low byte is 0,
// which set_jic_scheme_tag_data reads as m_sfl.
uint32_t PGMIO_SEC_BITFIELD::get_jic_scheme_tag_data() const {
  if (!m_sfl && !m_pfl) internal_error("flash loader type is not set", __LINE__);
  return static_cast<uint32_t>(m_fl_ver) * 256u + (m_pfl ? 1u : 0u);
}

// Inverse of get_jic_scheme_tag_data: 769 is 0x301, so the version is 3 and m_pfl is set. A low
// byte above 1 clears both flags, and bits 16 and up are dropped.
void PGMIO_SEC_BITFIELD::set_jic_scheme_tag_data(uint32_t value) {
  const uint32_t low = value & 0xFF;
  m_sfl = low == 0;
  m_pfl = low == 1;
  m_fl_ver = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// ---------------------------------------------------------------- PGMIO_BITFIELD

PGMIO_BITFIELD::PGMIO_BITFIELD(const std::string& creator, uint32_t bit_size, bool fill_data,
                               uint32_t cff_bit_size, bool fill_cff, uint32_t unvm_bit_size,
                               bool fill_unvm)
    : m_bit_size(bit_size), m_cff_bit_size(cff_bit_size), m_unvm_bit_size(unvm_bit_size),
      m_data(filled_data(bit_size, fill_data)), m_creator(creator) {
  // A section of size 0 stays null rather than empty; the copy constructor and dump take a null
  // pointer to mean that the section is absent.
  if (cff_bit_size != 0) {
    m_cff = std::make_unique<std::vector<uint8_t>>(filled_section(cff_bit_size, fill_cff));
  }
  if (unvm_bit_size != 0) {
    m_unvm = std::make_unique<std::vector<uint8_t>>(filled_section(unvm_bit_size, fill_unvm));
  }
  // Only this exact creator string gets the extra zeroed buffer, as long as the main data. The
  // UNFILLED constructor does not allocate it for any creator.
  if (creator == "JAM") m_jam_buffer.assign(bytes_for(bit_size), 0);
}

PGMIO_BITFIELD::PGMIO_BITFIELD(const std::string& creator, uint32_t bit_size,
                               PGMIO_DATA_BUFFER::UNFILLED unfilled)
    : m_bit_size(bit_size), m_cff_bit_size(0), m_unvm_bit_size(0),
      m_data(bytes_for(bit_size), unfilled), m_creator(creator) {}

PGMIO_BITFIELD::PGMIO_BITFIELD(const std::string& creator, uint32_t bit_size, PGMIO_DATA_NOT_READ)
    : m_bit_size(bit_size), m_cff_bit_size(0), m_unvm_bit_size(0), m_creator(creator),
      m_has_data(false) {}

PGMIO_BITFIELD::PGMIO_BITFIELD(const PGMIO_BITFIELD& other)
    : m_bit_size(other.m_bit_size), m_cff_bit_size(other.m_cff_bit_size),
      m_unvm_bit_size(other.m_unvm_bit_size), m_sld_size(other.m_sld_size), m_data(other.m_data),
      m_cff(other.m_cff ? std::make_unique<std::vector<uint8_t>>(*other.m_cff) : nullptr),
      m_unvm(other.m_unvm ? std::make_unique<std::vector<uint8_t>>(*other.m_unvm) : nullptr),
      m_sld(other.m_sld), m_creator("Programmer"), m_option_reg(other.m_option_reg),
      m_jtag_user_code(other.m_jtag_user_code), m_security(other.m_security),
      m_jam_device_type(other.m_jam_device_type), m_jam_checksum(other.m_jam_checksum),
      m_pof_id(other.m_pof_id),
      m_sec(other.m_sec ? std::make_unique<PGMIO_SEC_BITFIELD>(*other.m_sec) : nullptr),
      // Flags 1 to 6 are copied; the checksum action (flag 0) is not.
      m_flags(static_cast<uint8_t>(other.m_flags & 0x7E)), m_has_data(other.m_has_data) {}

PGMIO_BITFIELD::~PGMIO_BITFIELD() = default;

void PGMIO_BITFIELD::set_flash_mapping(std::unique_ptr<PGMIO_FLASH_MAPPING> mapping) {
  // Without a secondary bit field the mapping is destroyed on return, so init_sec_bitfield or
  // set_unvm_base_address has to come first.
  if (m_sec) m_sec->set_flash_mapping(std::move(mapping));
}

// Takes ownership but leaves m_cff_bit_size as it was. compute_checksum counts the section only
// when that size is not 0, and never reads beyond the shorter of the two lengths.
void PGMIO_BITFIELD::set_cff_base_address(std::unique_ptr<std::vector<uint8_t>> section) {
  m_cff = std::move(section);
}

void PGMIO_BITFIELD::set_unvm_base_address(std::unique_ptr<std::vector<uint8_t>> section) {
  // Stored before the check below, so the new section replaces the old one even when the call ends
  // in the error. The check also fires after init_sec_bitfield, since both methods create m_sec.
  m_unvm = std::move(section);
  if (m_sec) {
    internal_error("ufm data is copied twice", __LINE__);
    return;
  }
  // An empty secondary bit field that exists to carry a mapping: two zero-length blocks, CFM and
  // UFM, both on page 2.
  auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
  auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
  mapping->add_page(2, std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, 0, 0, "CFM", 0, 0, true));
  mapping->add_page(2, std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, 0, 0, "UFM", 0, 0, true));
  sec->set_flash_mapping(std::move(mapping));
  m_sec = std::move(sec);
}

bool PGMIO_BITFIELD::init_sec_bitfield(uint32_t bit_size, const std::string& device_name,
                                       const uint8_t* data) {
  // Rejected input leaves an existing secondary bit field untouched; past this point the old one
  // is gone.
  if (data == nullptr || bit_size == 0) return false;
  m_sec.reset();
  auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(bit_size, false);
  // Copies whole bytes, so data must hold bit_size rounded up to a byte: 12 bits read 2 bytes.
  std::copy(data, data + bytes_for(bit_size), sec->get_base_address());
  sec->set_device_name(device_name);
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(device_name);
  const PGMIO_PCF_FILE_INFO* record = first_record(device);
  auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>(record);
  mapping->add_page(2, std::make_unique<PGMIO_FLASH_BLOCK>(0, data, bit_size, bit_size, device_name,
                                                         0, 0, true));
  sec->set_flash_mapping(std::move(mapping));
  m_sec = std::move(sec);
  return true;
}

// Splits the string at each ';'. "a;b" and "a;b;" both give two entries, "a;;b" gives three with
// an empty one in the middle, and an empty string clears the list. A null pointer is reported and
// keeps the old list.
void PGMIO_BITFIELD::set_clamp_vector(const char* clamp_string) {
  if (clamp_string == nullptr) return internal_error("clamp_string != NULL", __LINE__);
  m_clamp_vector.clear();
  std::string piece;
  for (const char* p = clamp_string; *p != '\0'; ++p) {
    if (*p == ';') {
      m_clamp_vector.push_back(piece);
      piece.clear();
    } else {
      piece += *p;
    }
  }
  if (!piece.empty()) m_clamp_vector.push_back(piece);
}

// Pin "A1", user name "clk", setting 'H' and a true flag give "A1,clk,H,1". The names are not
// escaped, so a ';' in one would split the entry in set_clamp_vector.
std::string PGMIO_BITFIELD::format_clamp_tag_string(const std::string& pin_name,
                                                    const std::string& user_name, char setting,
                                                    bool flag) {
  return pin_name + "," + user_name + "," + std::string(1, setting) + "," + (flag ? "1" : "0");
}

void PGMIO_BITFIELD::set_sld_tag_data(uint32_t size, const uint8_t* bytes) {
  m_sld.clear();
  m_sld_size = size;
  if (size != 0 && bytes != nullptr) m_sld.assign(bytes, bytes + size);
  // Keeps m_sld_size equal to the stored length when a size comes without bytes; get_sld_tag_data
  // relies on that for its range check.
  if (bytes == nullptr) m_sld_size = 0;
}

bool PGMIO_BITFIELD::get_sld_tag_data(uint32_t size, uint8_t* destination) const {
  if (destination == nullptr) {
    internal_error("ptr != NULL", __LINE__);
    return false;
  }
  // A request for fewer bytes than stored copies the leading ones, while a longer one fails and
  // writes nothing. With no block stored even a size of 0 returns false.
  if (m_sld.empty() || size > m_sld_size) return false;
  std::copy(m_sld.begin(), m_sld.begin() + size, destination);
  return true;
}

uint32_t PGMIO_BITFIELD::add_bytes(uint32_t sum, const uint8_t* data, size_t size) {
  size_t i = 0;
  uint32_t part = 0;
#if defined(__SSE2__)
  // The sum of absolute differences against zero adds eight bytes into each
  // 64-bit half of a register: 64 bytes take four such steps.
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (; i + 64 <= size; i += 64) {
    const auto* p = reinterpret_cast<const __m128i*>(data + i);
    const __m128i a = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(p), zero),
                                    _mm_sad_epu8(_mm_loadu_si128(p + 1), zero));
    const __m128i b = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(p + 2), zero),
                                    _mm_sad_epu8(_mm_loadu_si128(p + 3), zero));
    acc = _mm_add_epi64(acc, _mm_add_epi64(a, b));
  }
  part = static_cast<uint32_t>(_mm_cvtsi128_si64(acc)) +
         static_cast<uint32_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  // Blocks of a fixed length, so that the inner loop needs no remainder and
  // the compiler vectorises it.
  for (; i + 64 <= size; i += 64) {
    uint32_t block = 0;
    for (size_t k = 0; k < 64; ++k) block += data[i + k];
    part += block;
  }
  for (; i < size; ++i) part += data[i];
  return sum + part;
}

uint32_t PGMIO_BITFIELD::compute_checksum(bool include_all, uint32_t start_bit,
                                          uint32_t bit_count) const {
  return summed_checksum(include_all, start_bit, bit_count, nullptr);
}

uint32_t PGMIO_BITFIELD::summed_checksum(bool include_all, uint32_t start_bit, uint32_t bit_count,
                                         const uint32_t* body_sum) const {
  uint32_t sum = 0;
  const size_t n = m_data.size();
  const uint64_t s = start_bit / 8;
  const uint64_t e =
      bit_count == 0 ? s : (static_cast<uint64_t>(start_bit) + bit_count - 1) / 8;
  if (n > 0) {
    // Every byte but the last counts whole, except the left-out field's
    // bytes s to e: byte s keeps its bits below the field, byte e (when it
    // is not s) its bits above, the bytes between count nothing.
    const uint8_t* data = m_data.data();
    const size_t body = n - 1;
    const auto add_whole = [&](uint64_t from, uint64_t to) {
      const size_t end = static_cast<size_t>(std::min<uint64_t>(to, body));
      const size_t begin = static_cast<size_t>(from);
      if (begin < end) sum = add_bytes(sum, data + begin, end - begin);
    };
    if (include_all) {
      if (body_sum != nullptr) {
        sum += *body_sum;
      } else {
        add_whole(0, body);
      }
    } else {
      add_whole(0, s);
      if (s < body) sum += data[s] & static_cast<uint8_t>((1u << (start_bit % 8)) - 1);
      if (e > s && e < body) {
        const uint32_t end = static_cast<uint32_t>((static_cast<uint64_t>(start_bit) + bit_count) % 8);
        sum += data[e] & (end == 0 ? 0 : static_cast<uint8_t>(0xFFu << end));
      }
      add_whole(e + 1, body);
    }
    const size_t last = n - 1;
    if (e > last) internal_error("end_byte <= i", __LINE__);
    if (!(last == e && !include_all)) sum += m_data[last] & valid_mask(m_bit_size);
  }
  if (m_cff_bit_size != 0 && m_cff && !m_cff->empty()) {
    const size_t cn = std::min(m_cff->size(), bytes_for(m_cff_bit_size));
    for (size_t i = 0; i + 1 < cn; ++i) sum += (*m_cff)[i];
    if (cn > 0) sum += (*m_cff)[cn - 1] & valid_mask(m_cff_bit_size);
  }
  return sum;
}

uint32_t PGMIO_BITFIELD::get_checksum(PGM_DEVICE* device, bool include_all,
                                      bool user_flash) const {
  return checksum(device, include_all, user_flash, nullptr);
}

uint32_t PGMIO_BITFIELD::get_checksum_from_body_sum(PGM_DEVICE* device, uint32_t body_sum) const {
  // The sum stands for bytes 0 to n - 2 of the data only when the data hold
  // exactly the bytes of the bit size, as a writer wrote them.
  if (m_data.empty() || m_data.size() != bytes_for(m_bit_size)) return get_checksum(device, true, false);
  return checksum(device, true, false, &body_sum);
}

uint32_t PGMIO_BITFIELD::checksum(PGM_DEVICE* device, bool include_all, bool user_flash,
                                  const uint32_t* body_sum) const {
  if (device == nullptr) {
    internal_error("device != NULL", __LINE__);
    return summed_checksum(include_all, 0, 0, body_sum);
  }
  const uint32_t user_family = device->get_user_family_type();
  switch (user_family) {
    case 7:
    case 12:
      return summed_checksum(true, 0, 0, body_sum);
    case 13:
    case 34: {
      const PGMIO_PCF_FILE_INFO* record = first_record(device);
      const auto* options = option_list(record);
      if (options == nullptr) return 0;
      const uint32_t offset = option_offset(device, record);
      uint32_t result = 0;
      for (const auto& o : *options) {
        if (static_cast<uint32_t>(o.m_option) == kOptJtagUserCode) {
          result = summed_checksum(include_all, o.m_position + offset, o.m_size, body_sum);
        }
      }
      return result;
    }
    case 24:
    case 26:
    case 27:
    case 25:
    case 28: {
      const PGMIO_PCF_FILE_INFO* record = first_record(device);
      const uint32_t d = record ? record->get_device_bit_count() : m_bit_size;
      const uint32_t width = (user_family == 25 || user_family == 28) ? 16 : 32;
      return summed_checksum(include_all, d >= width ? d - width : 0, width, body_sum);
    }
    case 33:
      return boreas_checksum(device, include_all, user_flash, body_sum);
    default:
      return summed_checksum(include_all, 0, 0, body_sum);
  }
}

uint32_t PGMIO_BITFIELD::compute_boreas_checksum(PGM_DEVICE* device, bool include_all,
                                                 bool user_flash) const {
  return boreas_checksum(device, include_all, user_flash, nullptr);
}

uint32_t PGMIO_BITFIELD::boreas_checksum(PGM_DEVICE* device, bool include_all, bool user_flash,
                                         const uint32_t* body_sum) const {
  // All of the programming data, as written: the bytes but the last are the
  // given sum.
  if (include_all && !user_flash && body_sum != nullptr && !m_data.empty() &&
      m_data.size() == bytes_for(m_bit_size)) {
    return *body_sum + (m_data[m_data.size() - 1] & valid_mask(m_bit_size));
  }
  std::vector<uint8_t> copy;
  uint32_t bits = 0;
  if (user_flash) {
    if (m_unvm) copy = *m_unvm;
    bits = m_unvm_bit_size;
  } else {
    copy.assign(m_data.begin(), m_data.end());
    bits = m_bit_size;
  }
  copy.resize(std::min(copy.size(), bytes_for(bits)));
  if (!include_all && !user_flash) {
    const auto* options = option_list(first_record(device));
    if (options != nullptr) {
      for (const auto& o : *options) {
        if (static_cast<uint32_t>(o.m_option) != kOptUserCodeBit) continue;
        if (o.m_size != 1) internal_error("(*list_iter)->m_size == 1", __LINE__);
        if (o.m_position < copy.size()) {
          copy[o.m_position] = static_cast<uint8_t>(copy[o.m_position] & ~o.m_mask);
        }
      }
    }
  }
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < copy.size(); ++i) sum += copy[i];
  if (!copy.empty()) sum += copy.back() & valid_mask(bits);
  return sum;
}

// Reads the code out of the data and caches it. A family not handled here, or a failed lookup,
// returns the cached value unchanged.
uint32_t PGMIO_BITFIELD::get_jtag_user_code(PGM_DEVICE* device) {
  if (device == nullptr || device->get_family_type() == kFamilyGeneric) return m_jtag_user_code;
  const uint32_t user_family = device->get_user_family_type();
  uint32_t code = 0;
  switch (user_family) {
    case 12:
    case 13:
    case 34: {
      const PGMIO_PCF_FILE_INFO* record = first_record(device);
      const auto* options = option_list(record);
      if (options == nullptr) return m_jtag_user_code;
      uint64_t position = option_offset(device, record);
      uint32_t size = 0;
      for (const auto& o : *options) {
        if (static_cast<uint32_t>(o.m_option) != kOptJtagUserCode) continue;
        size = o.m_size;
        position += o.m_position;
      }
      // Code bit k comes from data bit position + k, lowest first. Bits of the field beyond 32 are
      // ignored, and without a matching option the size stays 0 and the code becomes 0.
      for (uint32_t k = 0; k < size && k < 32; ++k) {
        if (get_bit(m_data.span(), position + k)) code |= 1u << k;
      }
      break;
    }
    case 24:
    case 26:
    case 27:
    case 25:
    case 28: {
      const uint32_t width = (user_family == 25 || user_family == 28) ? 16 : 32;
      if (m_bit_size < width) return m_jtag_user_code;
      for (uint32_t k = 0; k < width; ++k) {
        // Counts back from m_bit_size, while set_auto_usercode writes relative to the record's
        // device bit count; the two meet only when these sizes are equal.
        if (get_bit(m_data.span(), static_cast<uint64_t>(m_bit_size) - width + k)) code |= 1u << k;
      }
      break;
    }
    case 33: {
      const auto* options = option_list(first_record(device));
      if (options == nullptr) return m_jtag_user_code;
      // The entry's place in the list is its bit number in the code, so the order of the option
      // list matters.
      uint32_t i = 0;
      for (const auto& o : *options) {
        if (static_cast<uint32_t>(o.m_option) != kOptUserCodeBit) continue;
        if (o.m_size != 1) internal_error("(*list_iter)->m_size == 1", __LINE__);
        if (i < 32 && o.m_position < m_data.size() && (m_data[o.m_position] & o.m_mask) != 0) {
          code |= 1u << i;
        }
        ++i;
      }
      // Anything but exactly 32 entries is an error, and the cached code is kept.
      if (i != 32) {
        internal_error("n_usercode_bits == 32", __LINE__);
        return m_jtag_user_code;
      }
      // The data holds the code inverted: 32 set bits read as code 0. An entry past the data
      // counts as clear and so becomes a 1.
      code = ~code;
      break;
    }
    default:
      return m_jtag_user_code;
  }
  m_jtag_user_code = code;
  return code;
}

// Makes the image's checksum its user code. For the families with a trailing field the code is
// also written into the data; for others only m_jtag_user_code changes.
void PGMIO_BITFIELD::set_auto_usercode(PGM_DEVICE* device) {
  const PGMIO_PCF_FILE_INFO* record = first_record(device);
  // Also covers a null device, which first_record has reported by now; the calls below depend on
  // it.
  if (record == nullptr) return;
  const uint32_t d = record->get_device_bit_count();
  const uint32_t family = device->get_family_type();
  uint32_t c = 0;
  if (family == 24 || family == 26 || family == 27 || family == 25 || family == 28) {
    const uint32_t width = (family == 25 || family == 28) ? 16 : 32;
    if (d < width) {
      internal_error("device_bit_count >= user_code_bits", __LINE__);
      return;
    }
    // The sum leaves out the very field written next, so storing the code does not alter that sum.
    c = compute_checksum(false, d - width, width);
    for (uint32_t k = 0; k < width; ++k) put_bit(m_data.span(), d - width + k, (c >> k) & 1u);
  } else {
    c = compute_checksum(false, 0, 0);
  }
  m_jtag_user_code = c;
}

void PGMIO_BITFIELD::dump(std::ostream& out, PGM_DEVICE* device, bool with_data) const {
  if (device != nullptr) out << "Device: " << device->get_name() << "\n";
  out << "Creator: " << m_read_file_creator << "\n";
  out << "Comment: " << m_comment << "\n";
  char hex[32];
  std::snprintf(hex, sizeof hex, "%x", m_option_reg);
  out << "Option Register: 0x" << hex << "\n";
  std::snprintf(hex, sizeof hex, "%x", m_jtag_user_code);
  out << "JTAG User Code: 0x" << hex << "\n";
  out << "Security: " << m_security << "\n";
  out << "POF ID: " << m_pof_id << "\n";
  out << "Bits: " << m_bit_size << "\n";
  out << "CFF Bits: " << m_cff_bit_size << "\n";
  out << "UNVM Bits: " << m_unvm_bit_size << "\n";
  out << "Remote Update: " << (is_remote_update() ? "ON" : "OFF") << "\n";
  out << "Local Update: " << (is_local_update() ? "ON" : "OFF") << "\n";
  if (!m_clamp_vector.empty()) {
    out << "ISP Clamp: ";
    for (const auto& e : m_clamp_vector) out << e << ";\n\t\t";
  }
  if (m_sld_size != 0) {
    out << "SLD characters: " << m_sld_size << "\n";
    for (size_t i = 0; i < m_sld.size(); ++i) {
      out << static_cast<char>(m_sld[i]);
      // The break comes after index 32, 64 and so on: the first row has 33 characters and later
      // rows 32. The test for 0 prevents a break after the first character.
      if (i != 0 && i % 32 == 0) out << "\n";
    }
    out << "\n";
  }
  if (with_data) {
    write_byte_rows(out, m_data.data(), m_data.size());
    if (m_cff) {
      out << "\tCFF\n";
      write_byte_rows(out, m_cff->data(), m_cff->size());
    }
    if (m_unvm) {
      out << "\tUNVM\n";
      write_byte_rows(out, m_unvm->data(), m_unvm->size());
    }
    if (m_sec) {
      out << "\tSEC BITFIELD DATA\n";
      write_byte_rows(out, m_sec->get_base_address(), m_sec->get_byte_size());
    }
  }
}

namespace {
// Passes a stream's text to an open file in pieces, each "\n" written as
// "\r\n". A failed write is sticky and keeps its reason.
class CRLF_FD_SINK : public std::streambuf {
 public:
  // Text collects in m_buffer, and the stream calls overflow when it is full.
  explicit CRLF_FD_SINK(int fd) : m_fd(fd) { setp(m_buffer, m_buffer + sizeof m_buffer); }
  bool good() const { return m_ok; }
  const std::string& reason() const { return m_reason; }

 protected:
  int overflow(int c) override {
    // Empties the buffer so that c fits at its start. Returning eof on a failed write makes the
    // ostream go bad, which the caller tests.
    if (sync() != 0) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    std::string piece;
    // The extra room is for the added '\r' characters; a piece with more line ends than that just
    // grows.
    piece.reserve(static_cast<size_t>(pptr() - pbase()) + 1024);
    for (const char* p = pbase(); p != pptr(); ++p) {
      if (*p == '\n') piece += '\r';
      piece += *p;
    }
    // Reset even after a failure, so the stream can keep accepting text, which is then discarded.
    setp(m_buffer, m_buffer + sizeof m_buffer);
    // Once a write has failed no other is tried, so the file gets no later piece after a gap and
    // m_reason keeps the first cause.
    if (m_ok && !fio_write_all(m_fd, piece.data(), piece.size(), &m_reason)) m_ok = false;
    return m_ok ? 0 : -1;
  }

 private:
  int m_fd;
  bool m_ok = true;
  std::string m_reason;
  char m_buffer[65536];
};
}  // namespace

void PGMIO_BITFIELD::dump(const std::string& path, PGM_DEVICE* device, bool with_data) const {
  FIO_PATH out_path(path);
  // The extension is set here, so the name written can differ from the path passed in.
  out_path.set_extension("poftxt");
  // The dump replaces the file whole or not at all.
  const auto write = [&](int fd, const std::string&, std::string& why) {
    CRLF_FD_SINK sink(fd);
    std::ostream out(&sink);
    dump(out, device, with_data);
    // Up to a buffer's worth of text is still waiting in the sink, and a plain ostream does not
    // flush when destroyed. Without this the tail would be lost and its write errors missed by the
    // check below.
    out.flush();
    if (!sink.good() || !out) why = sink.reason();
    return sink.good() && static_cast<bool>(out);
  };
  std::string reason;
  // The method returns nothing, so a failed dump shows up only as this report.
  if (!fio_replace_file(out_path, write, reason)) internal_error("dump_file.good()", __LINE__);
}
