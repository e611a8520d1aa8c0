#include "confkit/jtag/pgmio_jam.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/staplcc.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr size_t kMaxTemplateLine = 1023;

// Appends n bits of src (from bit 0) at bit position at of dst, which is
// large enough and zero there.
void append_bits(std::vector<uint8_t>& dst, uint64_t at, const uint8_t* src, uint64_t n) {
  if (n == 0) return;  // an empty piece may have no storage at all
  if ((at & 7) == 0) {
    // memcpy takes no null pointer, not even for no bytes (an empty device's data).
    if (n >= 8) std::memcpy(dst.data() + (at >> 3), src, static_cast<size_t>(n >> 3));
    for (uint64_t b = n & ~uint64_t{7}; b < n; ++b) {
      if ((src[b >> 3] >> (b & 7)) & 1u) dst[(at + b) >> 3] = static_cast<uint8_t>(dst[(at + b) >> 3] | (1u << ((at + b) & 7)));
    }
    return;
  }
  for (uint64_t b = 0; b < n; ++b) {
    if ((src[b >> 3] >> (b & 7)) & 1u) dst[(at + b) >> 3] = static_cast<uint8_t>(dst[(at + b) >> 3] | (1u << ((at + b) & 7)));
  }
}
// Per-device constants of the kind arrays (see docs/stapl-templates.md).
constexpr size_t kFlashParams = 22;
constexpr size_t kDunnartParams = 8;
constexpr size_t kNumbatParams = 16;
constexpr size_t kSflParams = 16;
constexpr uint32_t kNumbatEsDie = 163;

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

bool is_programming_extension(const std::string& dot_ext) {
  return dot_ext.empty() || dot_ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF) ||
         dot_ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF) ||
         dot_ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JIC);
}

uint32_t code_of(const PGM_BIT_ARRAY& a) {
  uint32_t v = 0;
  for (uint32_t b = 0; b < a.n_bits() && b < 32; ++b) v |= (a[b] ? 1u : 0u) << b;
  return v;
}

// The family flag a user family sets (SRAM families only with a
// configuration register long enough for the kind).
uint32_t family_flag_of(const PGM_CHAIN_ELEMENT& e, bool& unsupported) {
  unsupported = false;
  const PGM_DEVICE* device = pgmio_jtag_kind_device(e);
  if (device == nullptr) return 0;
  const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
  if (uf == 20 || uf == 29) {
    unsupported = true;
    return 0;
  }
  if (e.is_sfl() && !cfg_is_on("pgm_sfl_only_jam")) {
    // A serial-flash-loader element also configures its FPGA.
    return (uf == 7 ? uint32_t{PGMIO_JAM_SFL} : 0u) | uint32_t{PGMIO_JAM_DUNNART};
  }
  switch (uf) {
    case 25: case 28: return PGMIO_JAM_QUENDA;
    case 24: case 26: case 27: return PGMIO_JAM_QUENDA_T;
    case 13: return PGMIO_JAM_CD;
    case 34: return PGMIO_JAM_EPV;
    case 33: return PGMIO_JAM_NUMBAT;
    case 7: return PGMIO_JAM_SFL;
    default: break;
  }
  uint32_t dr = 0;
  if (const PGM_DEVICE* d = e.get_device(); d != nullptr && d->is_korvex_provided()) {
    if (const auto* c = d->get_pcf_info()) {
      if (const PGMIO_PCF_FILE_INFO* r = const_cast<PGM_PCF_CONTAINER*>(c)->get_first(d->get_pcf())) {
        dr = r->get_jtag_constants().m_dr_length;
      }
    }
  }
  return pgmio_jtag_kind_of(uf, dr) == PGMIO_JTAG_KIND_DUNNART ? uint32_t{PGMIO_JAM_DUNNART} : 0u;
}

const char* kKeywords[] = {"QUENDA", "BILBY", "QUENDA_T", "CD", "DUNNART", "EPV", "NUMBAT", "SFL"};

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// The A-numbers of a kind's data array and constants array.
struct KIND_ARRAYS {
  uint32_t flag;
  PGMIO_JTAG_KIND kind;
  uint32_t data, params;
  size_t n_params;
};
const KIND_ARRAYS kKindArrays[] = {
    {PGMIO_JAM_QUENDA, PGMIO_JTAG_KIND_QUENDA, 21, 22, kFlashParams},
    {PGMIO_JAM_QUENDA_T, PGMIO_JTAG_KIND_QUENDA_T, 50, 51, kFlashParams},
    {PGMIO_JAM_CD, PGMIO_JTAG_KIND_CD, 53, 54, kFlashParams},
    {PGMIO_JAM_DUNNART, PGMIO_JTAG_KIND_DUNNART, 42, 93, kDunnartParams},
    {PGMIO_JAM_EPV, PGMIO_JTAG_KIND_LINDEN, 62, 63, kFlashParams},
    {PGMIO_JAM_NUMBAT, PGMIO_JTAG_KIND_NUMBAT, 99, 100, kNumbatParams},
    {PGMIO_JAM_SFL, PGMIO_JTAG_KIND_SFL, 103, 104, kSflParams},
};
// Beside their data: the Quenda T clamp vectors and the Linden erase blocks.
constexpr uint32_t kClampArray = 58;
constexpr uint32_t kBlockArray = 64;
// The word lines of an update difference and the bits it changes.
constexpr uint32_t kUpdateLineArray = 65;
constexpr uint32_t kUpdateMaskArray = 66;

// Bits of a bit-vector list (reverse sending order) in sending order, the
// first bit sent at bit 0.
std::vector<uint8_t> sending_order(const PGMIO_BIT_VECTOR_LIST& list, uint64_t& bits) {
  bits = 0;
  for (const auto& v : list) {
    if (v != nullptr) bits += v->get_bit_size();
  }
  std::vector<uint8_t> out(static_cast<size_t>((bits + 7) / 8), 0);
  uint64_t at = 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (*it == nullptr) continue;
    append_bits(out, at, (*it)->get_base_address(), (*it)->get_bit_size());
    at += (*it)->get_bit_size();
  }
  return out;
}

// n bits of value at bit position at of dst (large enough, zero there).
void append_value(std::vector<uint8_t>& dst, uint64_t at, uint64_t value, uint32_t n) {
  for (uint32_t b = 0; b < n; ++b, ++at) {
    if ((value >> b) & 1u) dst[at >> 3] = static_cast<uint8_t>(dst[at >> 3] | (1u << (at & 7)));
  }
}

// A 32-bit code as the template's integers hold it (signed).
std::string int32_text(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

}  // namespace

PGMIO_JAM::PGMIO_JAM() { m_compress = !cfg_is_on("pgmio_gen_uncmp_jam_file"); }
PGMIO_JAM::~PGMIO_JAM() = default;

void PGMIO_JAM::set_rmt_upd_file(const std::string& old_base_file, bool remote) {
  m_old_base_file = old_base_file;
  m_remote_update = remote;
  m_local_update = !remote;
}

int PGMIO_JAM::internal_errors() const { return MSG_INTERNAL_ERROR::count() - m_errors_at_start; }

FIO_PATH PGMIO_JAM::template_path() {
  const std::string name = cfg_is_on("pgmio_gen_ic_comp_jam_file") ? "jam2_ic.jam" : "jam2.jam";
  return FIO_PATH(gen_get_module_dir() + "/" + name);
}

// ---------------------------------------------------------------- checks

bool PGMIO_JAM::prepare(const std::vector<PGM_CHAIN_ELEMENT*>& chain) {
  m_devices.clear();
  m_chain = chain;
  m_family_flags = 0;
  m_total_ir = 0;
  size_t with_file = 0;
  for (const PGM_CHAIN_ELEMENT* e : chain) {
    if (e == nullptr || e->get_device() == nullptr) {
      internal_error("no usable device found", __LINE__);
      return false;
    }
    if (e->get_path().empty()) continue;
    if (!is_programming_extension(e->get_path().get_dot_extension_lower())) {
      pgmio_report(EPGMIO_UNSUPPORTED_FILE_EXTENSION(e->get_path().get_full_path()));
      return false;
    }
    ++with_file;
  }
  if (with_file == 0 && !m_remote_update && !m_local_update) {
    pgmio_report(EPGMIO_NO_PROGRAMMING_FILE());
    return false;
  }
  for (PGM_CHAIN_ELEMENT* e : chain) {
    DEVICE d;
    d.element = e;
    d.device = e->get_device();
    d.has_file = !e->get_path().empty();
    d.ir_length = d.device->ir_length();
    d.jtag_name = d.device->get_name();
    if (d.device->is_korvex_provided()) PGM_JTAG_INFO::pgm_get_jtag_device(d.device->get_name(), d.jtag_name);
    const uint32_t family = static_cast<uint32_t>(d.device->get_family_type());
    const uint32_t uf = static_cast<uint32_t>(pgmio_jtag_kind_device(*e)->get_user_family_type());
    if (d.has_file && family == 20) {
      pgmio_report(EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT());
      return false;
    }
    if (d.has_file && (family == 29 || family == 7 || uf == 29 || (uf == 7 && !e->is_sfl()))) {
      pgmio_report(EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT(d.jtag_name));
      return false;
    }
    if (d.has_file && !e->get_ips_path().empty() && FIO_FILE_SYSTEM::exists(e->get_ips_path())) {
      if (!e->read_ips_file()) return false;
    }
    m_total_ir += d.ir_length;
    bool unsupported = false;
    const uint32_t flag = family_flag_of(*e, unsupported);
    if (unsupported && d.has_file) {
      internal_error("Unsupported Device", __LINE__);
      return false;
    }
    m_family_flags |= flag;
    // An element with a file but none of the operations (a chain file's
    // "Ign" with a full path) stays in BYPASS, as in the SVF converter.
    constexpr uint32_t kActions = PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY |
                                  PGM_CHAIN_ELEMENT::OP_READ_BACK | PGMIO_JTAG_OP_BLANK_CHECK | PGMIO_JTAG_OP_ERASE;
    if (d.has_file && (e->get_operation_mask() & kActions) != 0) {
      d.kind = pgmio_jtag_kind(*e);
      const bool built = d.kind == PGMIO_JTAG_KIND_DUNNART || d.kind == PGMIO_JTAG_KIND_QUENDA_T ||
                         d.kind == PGMIO_JTAG_KIND_QUENDA || d.kind == PGMIO_JTAG_KIND_CD ||
                         d.kind == PGMIO_JTAG_KIND_LINDEN || d.kind == PGMIO_JTAG_KIND_NUMBAT ||
                         d.kind == PGMIO_JTAG_KIND_SFL;
      if (!built) {
        // Kinds whose procedures the templates do not carry yet.
        pgmio_report(EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT(d.jtag_name));
        return false;
      }
      d.target = true;
      if (d.device->is_korvex_provided()) {
        auto* container = const_cast<PGM_DEVICE*>(d.device)->get_pcf_info();
        d.record = container ? container->get_first(d.device->get_pcf()) : nullptr;
      }
      if (d.record == nullptr || e->get_bitfield() == nullptr || !build_device_data(d)) {
        internal_error("Invalid device", __LINE__);
        return false;
      }
    } else {
      d.kind = PGMIO_JTAG_KIND_NONE;
    }
    m_devices.push_back(std::move(d));
  }
  return true;
}

bool PGMIO_JAM::build_device_data(DEVICE& d) {
  PGM_CHAIN_ELEMENT* e = d.element;
  if (d.kind == PGMIO_JTAG_KIND_DUNNART) {
    PGMIO_BIT_VECTOR_LIST list;
    if (!pgmio_jtag_bitstream(*e, list)) return false;
    uint64_t bits = 0;
    d.data = sending_order(list, bits);
    d.data_bits = bits;
    // A processor-bearing design's memory: one 68-bit configuration-DMA word
    // per 4 bytes of every region, after the configuration data.
    uint64_t n_words = 0;
    const MIMG_BASE* stripe = d.device->is_microprocessor() ? e->get_stripe_data() : nullptr;
    if (stripe != nullptr) {
      for (const MIMG_REGION& region : stripe->image().regions()) n_words += (region.bytes.size() + 3) / 4;
    }
    if (n_words != 0) {
      d.data.resize(static_cast<size_t>((bits + n_words * PGMIO_STRIPE_DMA_BITS + 7) / 8), 0);
      uint64_t at = bits;
      for (const MIMG_REGION& region : stripe->image().regions()) {
        for (size_t k = 0; k < region.bytes.size(); k += 4) {
          uint64_t word = 0;
          uint32_t enables = 0;
          for (size_t j = 0; j < 4 && k + j < region.bytes.size(); ++j) {
            word |= uint64_t{region.bytes[k + j]} << (8 * j);
            enables |= 1u << j;
          }
          append_value(d.data, at, static_cast<uint32_t>(region.address + k), 32);
          append_value(d.data, at + 32, word, 32);
          append_value(d.data, at + 64, enables, 4);
          at += PGMIO_STRIPE_DMA_BITS;
        }
      }
      d.data_bits = at;
    }
    d.params = {0,
                static_cast<int64_t>(bits),
                code_of(d.device->instr(PGM_INSTR_ISC_PROGRAM)),
                code_of(d.device->instr(PGM_INSTR_STARTUP)),
                code_of(d.device->instr(PGM_INSTR_USERCODE)),
                code_of(d.device->instr(PGM_INSTR_USER0)),
                code_of(d.device->instr(PGM_INSTR_USER1)),
                static_cast<int64_t>(n_words)};
    return true;
  }
  if (d.kind == PGMIO_JTAG_KIND_SFL) return build_sfl_data(d);
  if (d.kind == PGMIO_JTAG_KIND_NUMBAT) return build_numbat_data(d);
  const PGMIO_BITFIELD* bitfield = e->get_bitfield();
  PGMIO_WORD_LINE_FLASH flash;
  PGMIO_WORD_FLASH_CODES codes;
  if (!pgmio_word_line_flash(*d.record, bitfield->get_bit_size(), flash) ||
      !pgmio_word_flash_codes(*d.device, *d.record, d.kind, codes)) {
    return false;
  }
  d.width = flash.width;
  d.data_bits = uint64_t{flash.width} * flash.n_word_lines;
  d.data.assign(static_cast<size_t>((d.data_bits + 7) / 8), 0);
  append_bits(d.data, 0, bitfield->get_base_address(), d.data_bits);
  d.params = {0,
              static_cast<int64_t>(d.data_bits),
              flash.width,
              flash.n_word_lines,
              flash.address_bits,
              codes.address_shift,
              codes.erase,
              codes.program,
              codes.read,
              int64_t{codes.erase_ms} * 1000,
              codes.program_us,
              codes.has_silicon_id ? int64_t{codes.silicon_id} : -1,
              code_of(d.device->instr(PGM_INSTR_USERCODE)),
              codes.check_status,
              codes.secure != 0 && bitfield->get_security() != 0 ? int64_t{codes.secure} : 0,
              0,
              0,
              0,
              0,
              code_of(d.device->instr(PGM_INSTR_SAMPLE)),
              0,
              0};
  // Linden erased block by block: each block's first word line.
  if (pgmio_linden_block_erase(*d.element, *d.record)) {
    for (uint32_t word_address : d.record->get_linden_constants_list().front().m_block_address) {
      const uint64_t wl = uint64_t{word_address} * 16 / flash.width;
      if (wl < flash.n_word_lines) d.blocks.push_back(static_cast<int64_t>(wl));
    }
    d.params[15] = static_cast<int64_t>(d.blocks.size());
  }
  // An update difference file: only the word lines that hold the changed
  // bytes, and only the erase blocks wholly inside them.
  if (d.kind == PGMIO_JTAG_KIND_LINDEN && (m_remote_update || m_local_update) && !m_update_ranges.empty()) {
    if (flash.width % 8 != 0) return false;
    const uint64_t line_bytes = flash.width / 8;
    auto inside = [&](uint64_t first, uint64_t end) {
      for (const auto& [a, b] : m_update_ranges) {
        if (first >= a && end <= b) return true;
      }
      return false;
    };
    auto in_ranges = [&](uint64_t byte) { return inside(byte, byte + 1); };
    std::vector<uint8_t> data, mask;
    for (uint64_t w = 0; w < flash.n_word_lines; ++w) {
      bool touched = false;
      for (const auto& [a, b] : m_update_ranges) touched = touched || (a < (w + 1) * line_bytes && b > w * line_bytes);
      if (!touched) continue;
      d.update_word_lines.push_back(static_cast<int64_t>(w));
      for (uint64_t k = 0; k < line_bytes; ++k) {
        const uint64_t byte = w * line_bytes + k;
        data.push_back(byte < bitfield->get_bit_size() / 8 ? bitfield->get_base_address()[byte] : 0xFF);
        mask.push_back(in_ranges(byte) ? 0xFF : 0x00);
      }
    }
    d.data = std::move(data);
    d.update_mask = std::move(mask);
    d.data_bits = uint64_t{d.data.size()} * 8;
    d.params[1] = static_cast<int64_t>(d.data_bits);
    d.params[14] = 0;  // an update leaves the security bit alone
    d.params[20] = static_cast<int64_t>(d.update_word_lines.size());
    d.blocks.clear();
    d.params[15] = 0;
    if (!d.record->get_linden_constants_list().empty()) {
      const auto& starts = d.record->get_linden_constants_list().front().m_block_address;
      const uint64_t device_bytes = uint64_t{flash.n_word_lines} * line_bytes;
      for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t first = uint64_t{starts[i]} * 2;
        const uint64_t end = i + 1 < starts.size() ? uint64_t{starts[i + 1]} * 2 : device_bytes;
        const uint64_t wl = uint64_t{starts[i]} * 16 / flash.width;
        if (first < end && wl < flash.n_word_lines && inside(first, end)) d.blocks.push_back(static_cast<int64_t>(wl));
      }
      d.params[15] = static_cast<int64_t>(d.blocks.size());
    }
    if (d.update_word_lines.empty()) return false;
  }
  // Quenda T: the clamp vector of a pin-state file that asks for it.
  if (d.kind == PGMIO_JTAG_KIND_QUENDA_T && !e->get_ips_path().empty()) {
    const PGM_JTAG_BSR* bsr = e->get_jtag_bsr();
    if (bsr != nullptr && bsr->use_isp_clamp()) {
      PGM_BIT_ARRAY vector(bsr->n_bsr_cells() * 3, 0);
      bsr->make_bsr_vector(vector, false);
      d.clamp_bits = vector.n_bits();
      d.clamp.assign(static_cast<size_t>((d.clamp_bits + 7) / 8), 0);
      for (uint32_t b = 0; b < vector.n_bits(); ++b) {
        if (vector[b]) d.clamp[b >> 3] = static_cast<uint8_t>(d.clamp[b >> 3] | (1u << (b & 7)));
      }
      d.params[17] = static_cast<int64_t>(d.clamp_bits);
    }
  }
  return true;
}

// Serial flash behind its loader: the loader design's bitstream, the flash
// data page by page, then one bit per page (1: the page is programmed and
// verified; 0: a page of ones left to the erase with
// "pgm_skip_all_ones_sfl_block").
bool PGMIO_JAM::build_sfl_data(DEVICE& d) {
  PGM_CHAIN_ELEMENT* e = d.element;
  const PGMIO_BITFIELD* bitfield = e->get_bitfield();
  const PGMIO_SEC_BITFIELD* flash = bitfield ? bitfield->get_sec_bitfield() : nullptr;
  const PGM_DEVICE* flash_device = pgmio_jtag_kind_device(*e);
  const PGMIO_PCF_FILE_INFO* flash_record =
      flash_device && flash_device->is_korvex_provided() && const_cast<PGM_DEVICE*>(flash_device)->get_pcf_info()
          ? const_cast<PGM_DEVICE*>(flash_device)->get_pcf_info()->get_first(flash_device->get_pcf())
          : nullptr;
  PGMIO_SFL_GEOMETRY g;
  if (flash == nullptr || flash_record == nullptr || !pgmio_sfl_geometry(*flash_record, flash->get_bit_size(), g)) {
    return false;
  }
  PGMIO_BIT_VECTOR_LIST list;
  if (!pgmio_jtag_bitstream(*e, list)) return false;
  uint64_t loader_bits = 0;
  d.data = sending_order(list, loader_bits);
  const uint64_t flash_bits = uint64_t{g.page_bits} * g.n_pages;
  d.data_bits = loader_bits + flash_bits + g.n_pages;
  d.data.resize(static_cast<size_t>((d.data_bits + 7) / 8), 0);
  append_bits(d.data, loader_bits, flash->get_base_address(), flash_bits);
  const bool skip_ones = cfg_is_on("pgm_skip_all_ones_sfl_block");
  const uint32_t page_bytes = g.page_bits / 8;
  for (uint32_t p = 0; p < g.n_pages; ++p) {
    const uint8_t* bytes = flash->get_base_address() + static_cast<size_t>(p) * page_bytes;
    const bool ones = std::all_of(bytes, bytes + page_bytes, [](uint8_t b) { return b == 0xFF; });
    if (!(skip_ones && ones)) append_value(d.data, loader_bits + flash_bits + p, 1, 1);
  }
  d.width = g.page_bits;
  d.params = {0,
              static_cast<int64_t>(d.data_bits),
              static_cast<int64_t>(loader_bits),
              g.page_bits,
              g.n_pages,
              g.has_silicon_id ? int64_t{g.silicon_id} : -1,
              int64_t{g.erase_ms} * 1000,
              g.program_us,
              code_of(d.device->instr(PGM_INSTR_ISC_PROGRAM)),
              code_of(d.device->instr(PGM_INSTR_STARTUP)),
              code_of(d.device->instr(PGM_INSTR_USER0)),
              code_of(d.device->instr(PGM_INSTR_USER1)),
              code_of(d.device->instr(PGM_INSTR_USERCODE)),
              0,
              0,
              0};
  return true;
}

// Numbat: the configuration flash image, the user flash and the
// identification word, each as words of L bits in the order they are
// shifted (scan bit b of word w is data bit L * w + L - 1 - b).
bool PGMIO_JAM::build_numbat_data(DEVICE& d) {
  PGM_CHAIN_ELEMENT* e = d.element;
  const PGMIO_BOREAS_CONSTANTS& k = d.record->get_boreas_constants();
  const uint32_t L = static_cast<uint32_t>(d.record->get_size_of_shift_register());
  if (L == 0 || k.m_n_siid == 0 || k.m_n_siid_bits % 80 != 0 || k.m_n_siid_bits % L != 0 || k.m_addr_reg_length == 0 ||
      k.m_addr_reg_length > 31) {
    return false;
  }
  const PGMIO_BITFIELD* image = e->get_bitfield();
  std::unique_ptr<PGMIO_BITFIELD> built;
  if (e->get_path().get_dot_extension_lower() == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF)) {
    PGMIO_F2P::create_quoll_flash_data(image, built, const_cast<PGM_DEVICE*>(d.device), false);
    if (built == nullptr) return false;
    image = built.get();
  }
  const bool es = static_cast<uint32_t>(d.device->get_die_type()) == kNumbatEsDie && cfg_is_on("NUMBAT_ALLOW_ES_SVF");
  const std::vector<uint8_t> id = pgmio_numbat_siid(k, es);
  const uint32_t id_bits = k.m_n_siid_bits / k.m_n_siid;
  const uint32_t cfg_words = image->get_bit_size() / L;
  const bool has_ufm = image->get_unvm_base_address() != nullptr && k.m_total_unvm_size / L != 0;
  const uint32_t ufm_words = has_ufm ? k.m_total_unvm_size / L : 0;
  const uint32_t id_words = id_bits / L;
  d.data_bits = uint64_t{L} * (cfg_words + ufm_words + id_words);
  d.data.assign(static_cast<size_t>((d.data_bits + 7) / 8), 0);
  uint64_t at = 0;
  auto words = [&](const uint8_t* src, uint64_t src_bits, uint32_t n) {
    for (uint32_t w = 0; w < n; ++w) {
      for (uint32_t b = 0; b < L; ++b, ++at) {
        const uint64_t i = uint64_t{L} * w + (L - 1 - b);
        if (src != nullptr && i < src_bits && ((src[i >> 3] >> (i & 7)) & 1u)) {
          d.data[at >> 3] = static_cast<uint8_t>(d.data[at >> 3] | (1u << (at & 7)));
        }
      }
    }
  };
  words(image->get_base_address(), image->get_bit_size(), cfg_words);
  words(image->get_unvm_base_address(), image->get_unvm_bit_size(), ufm_words);
  words(id.data(), id_bits, id_words);
  bool background = cfg_is_on("numbat_background_programming");
  for (const PGM_CHAIN_ELEMENT* other : m_chain) {
    if (other != nullptr && !other->get_path().empty() && pgmio_jtag_kind(*other) == PGMIO_JTAG_KIND_NUMBAT &&
        other->get_back_ground_prog()) {
      background = true;
    }
  }
  d.width = L;
  d.params = {0,
              static_cast<int64_t>(d.data_bits),
              L,
              cfg_words,
              ufm_words,
              k.m_unvm_start_addr,
              id_words,
              pgmio_numbat_siid_address(k),
              k.m_addr_reg_length,
              k.m_program_done_index / 16,
              k.m_program_done_index % 16,
              es ? 10 : 1,
              code_of(d.device->instr(PGM_INSTR_USERCODE)),
              background ? 0x199 : 0x2CC,
              background ? 0x166 : 0x201,
              0};
  return true;
}

bool PGMIO_JAM::create_vectors() { return true; }

// ---------------------------------------------------------------- template filter

PGMIO_JAM_STATEMENT PGMIO_JAM::jam2_get_statement_type(const std::string& line) {
  if (line.empty() || line[0] != '#') return PGMIO_JAM_TEXT;
  const size_t blank = line.find_first_of(" \t");
  const std::string word = line.substr(0, blank);
  if (word == "#GENERATE") return PGMIO_JAM_GENERATE;
  if (word == "#IF") return PGMIO_JAM_IF;
  if (word == "#ELSE") return PGMIO_JAM_ELSE;
  if (word == "#ENDIF") return PGMIO_JAM_ENDIF;
  if (word == "#ERROR") return PGMIO_JAM_ERROR;
  return PGMIO_JAM_UNKNOWN;
}

bool PGMIO_JAM::jam2_process_if(const std::string& line, uint32_t family_flags, bool& ok) {
  ok = true;
  const std::string rest = line.size() > 3 ? line.substr(3) : std::string();
  if (trim(rest).empty()) {
    internal_error("condition not specified for IF statement", __LINE__);
    ok = false;
    return false;
  }
  bool value = false;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t bar = rest.find('|', at);
    if (bar == std::string::npos) bar = rest.size();
    std::string term;
    for (size_t i = at; i < bar; ++i) {
      const unsigned char c = static_cast<unsigned char>(rest[i]);
      if (std::isalnum(c) || c == '_') term.push_back(static_cast<char>(c));
    }
    bool known = false;
    for (size_t k = 0; k < 8; ++k) {
      if (term == kKeywords[k]) {
        known = true;
        if ((family_flags & (1u << k)) != 0 && (1u << k) != PGMIO_JAM_BILBY) value = true;
      }
    }
    if (term == "CHECKSUM") {
      known = true;
      if (m_checksum_flag) value = true;
    }
    if (!known) {
      internal_error("invalid condition for IF statement", __LINE__);
      ok = false;
      return false;
    }
    at = bar + 1;
  }
  return value;
}

bool PGMIO_JAM::jam2_process_generate(const std::string& line, std::string& out) {
  const std::string body = trim(line);
  const size_t blank = body.find_last_of(" \t");
  if (blank == std::string::npos) {
    internal_error("type not specified in GENERATE statement", __LINE__);
    return false;
  }
  const std::string type = body.substr(blank + 1);
  if (type == "LEGAL") {
    if (!m_regtest) {
      const std::string legal = gen_get_legal_text();
      size_t at = 0;
      while (at < legal.size()) {
        size_t end = legal.find('\n', at);
        if (end == std::string::npos) end = legal.size();
        out += "'" + legal.substr(at, end - at) + "\n";
        at = end + 1;
      }
    }
    return true;
  }
  if (type == "NOTES") {
    jam2_generate_notes(out);
    return true;
  }
  if (type == "GLOBAL") {
    jam2_generate_global_data(out);
    return true;
  }
  if (type == "TEMP") {
    jam2_generate_temp_data(out);
    return true;
  }
  for (size_t k = 0; k < 8; ++k) {
    if (type == kKeywords[k]) return jam2_generate_kind_data(1u << k, out);
  }
  internal_error("unrecognized type in GENERATE statement", __LINE__);
  return false;
}

bool PGMIO_JAM::jam2_filter(const std::string& template_text, uint32_t family_flags, std::string& out) {
  m_regtest = cfg_is_on("pgmio_regtest");
  std::vector<bool> frames;  // active flag of each open #IF
  auto live = [&] { return frames.empty() || frames.back(); };
  auto enclosing_live = [&] {
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
      if (!frames[i]) return false;
    }
    return true;
  };
  size_t at = 0;
  while (at < template_text.size()) {
    size_t end = template_text.find('\n', at);
    if (end == std::string::npos) end = template_text.size();
    std::string line = template_text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxTemplateLine) {
      internal_error("template line too long", __LINE__);
      return false;
    }
    switch (jam2_get_statement_type(line)) {
      case PGMIO_JAM_TEXT:
        if (live()) out += line + "\n";
        break;
      case PGMIO_JAM_GENERATE:
        if (live() && !jam2_process_generate(line, out)) return false;
        break;
      case PGMIO_JAM_IF: {
        const bool outer = live();
        frames.push_back(false);
        if (outer) {
          bool ok = true;
          const bool value = jam2_process_if(line, family_flags, ok);
          if (!ok) return false;
          frames.back() = value;
        }
        break;
      }
      case PGMIO_JAM_ELSE:
        if (frames.empty()) {
          internal_error("ELSE statement encountered without IF statement", __LINE__);
          return false;
        }
        if (enclosing_live()) frames.back() = !frames.back();
        break;
      case PGMIO_JAM_ENDIF:
        if (frames.empty()) {
          internal_error("ENDIF statement encountered without IF statement", __LINE__);
          return false;
        }
        frames.pop_back();
        break;
      case PGMIO_JAM_ERROR:
        if (live()) {
          const std::string text = trim(line.substr(6));
          MSG_INTERNAL_ERROR::report(text.c_str(), "PGMIO", __FILE__, __LINE__);
          return false;
        }
        break;
      default:
        internal_error("unrecognized control statement", __LINE__);
        return false;
    }
  }
  if (!frames.empty()) {
    internal_error("unterminated block (IF statement without ENDIF)", __LINE__);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- blocks

void PGMIO_JAM::jam2_generate_notes(std::string& out) {
  const bool update = m_remote_update || m_local_update;
  out += "\n";
  if (!m_regtest) {
    for (size_t k = 0; k < m_devices.size(); ++k) {
      const DEVICE& d = m_devices[k];
      out += "'Device #" + std::to_string(k + 1) + ": " + d.jtag_name;
      if (!update) {
        FIO_FILE_STATUS status;
        if (d.has_file && FIO_FILE_SYSTEM::status(d.element->get_path(), status)) {
          std::tm tm{};
          localtime_r(&status.modification_time, &tm);
          char when[64] = "";
          std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
          out += " - " + d.element->get_display_path().get_full_path() + " " + when + "\n";
        } else {
          out += " - no programming file";
        }
      }
      out += "\n";
    }
  }
  out += "\n";
  auto note = [&](const std::string& key, const std::string& value) {
    out += "NOTE \"" + key + "\" \"" + value + "\";\n";
  };
  if (!m_regtest) {
    note("CREATOR", std::string("OSTREL II JAM COMPOSER ") + ver_get_korvex_short_version());
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    note("DATE", gen_format("%04u/%02u/%02u", static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                        static_cast<unsigned>(tm.tm_mday)));
  }
  std::vector<std::string> names, files, targets, idcodes, usercodes, checksums;
  bool any_code = false, any_sum = false;
  for (size_t k = 0; k < m_devices.size(); ++k) {
    const DEVICE& d = m_devices[k];
    names.push_back(d.jtag_name);
    files.push_back(d.has_file ? (update ? "Difference between " : "") + d.element->get_display_path().get_file_name() : "-");
    if (d.has_file) targets.push_back(std::to_string(k + 1));
    idcodes.push_back(gen_format("%08X", pgmio_jtag_idcode(*d.element).idcode));
    const uint32_t code = d.has_file && d.element->get_bitfield() ? d.element->get_bitfield()->get_jtag_user_code() : 0;
    usercodes.push_back(code ? gen_format("%08X", code) : "-");
    const uint32_t sum = d.has_file ? d.element->get_checksum(false) : 0;
    checksums.push_back(sum ? gen_format("%08X", sum) : "-");
    any_code = any_code || code != 0;
    any_sum = any_sum || sum != 0;
  }
  note("DEVICE", join(names));
  std::string file_value = join(files);
  if (update) file_value += " and " + m_old_base_file;
  note("FILE", file_value);
  note("TARGET", join(targets));
  note("IDCODE", join(idcodes));
  if (any_code) note("USERCODE", join(usercodes));
  if (any_sum) note("CHECKSUM", join(checksums));
  note("SAVE_DATA", "DEVICE_DATA");
  std::string vars = "V0, A12, A13";
  if (m_family_flags & PGMIO_JAM_QUENDA) vars += ", A21, A22";
  if (m_family_flags & PGMIO_JAM_BILBY) vars += ", A23, A24";
  vars += ", A25";
  if (m_family_flags & PGMIO_JAM_DUNNART) vars += ", A42, A93";
  vars += ", A43, A92, A94, A95";
  if (m_family_flags & PGMIO_JAM_QUENDA_T) vars += ", A50";
  if (m_family_flags & PGMIO_JAM_CD) vars += ", A53";
  if (m_family_flags & PGMIO_JAM_EPV) vars += ", A62, A63";
  if (m_family_flags & PGMIO_JAM_NUMBAT) vars += ", A99, A100";
  if (m_family_flags & PGMIO_JAM_SFL) vars += ", A103, A104";
  vars += ", A105";
  note("SAVE_DATA_VARIABLES", vars);
}

void PGMIO_JAM::jam2_generate_global_data(std::string& out) {
  const size_t n = m_devices.size();
  out += "INTEGER V0 = " + std::to_string(n) + ";\n";
  out += "INTEGER V1 = " + std::to_string(n == 0 ? 0 : n - 1) + ";\n";
  out += std::string("BOOLEAN V185 = ") + (m_remote_update ? "1" : "0") + ";\n";
  out += std::string("BOOLEAN V193 = ") + (m_local_update ? "1" : "0") + ";\n";
  auto array = [&](const char* name, auto value_of) {
    out += std::string("INTEGER ") + name + "[" + std::to_string(n) + "] =";
    for (size_t k = 0; k < n; ++k) out += (k ? ", " : " ") + value_of(m_devices[k]);
    out += ";\n";
  };
  auto idcode = [](const DEVICE& d) { return pgmio_jtag_idcode(*d.element); };
  array("A12", [](const DEVICE& d) { return std::to_string(d.ir_length); });
  array("A105", [](const DEVICE& d) {
    return int32_text(d.has_file ? d.element->get_checksum(false) : 0);
  });
  array("A59", [](const DEVICE& d) {
    const PGM_JTAG_INFO* info = d.device->jtag_info();
    const bool has = d.target && info && info->n_idcodes() > 0 && !info->instr_is_bypass(PGM_INSTR_IDCODE);
    return int32_text(has ? code_of(d.device->instr(PGM_INSTR_IDCODE)) : 0);
  });
  array("A60", [&](const DEVICE& d) { return int32_text(idcode(d).mask); });
  array("A61", [&](const DEVICE& d) { return int32_text(idcode(d).idcode); });
  array("A13", [](const DEVICE& d) { return std::to_string(d.target ? static_cast<uint32_t>(d.kind) : 0u); });
  array("A25", [](const DEVICE& d) { return std::to_string(d.width); });
  array("A43", [](const DEVICE& d) { return std::to_string(d.data_bits); });
}

void PGMIO_JAM::jam2_generate_temp_data(std::string& out) {
  const size_t n = m_devices.size();
  uint32_t width = 32;
  for (const DEVICE& d : m_devices) width = std::max(width, d.width);
  const std::string ndev = std::to_string(n == 0 ? 1 : n);
  const std::string ir = std::to_string(m_total_ir == 0 ? 1 : m_total_ir);
  const std::string dr32 = std::to_string(32 * (n == 0 ? 1 : n));
  const std::string w = std::to_string(width);
  out += "INTEGER A17[" + ndev + "];\n";
  out += "INTEGER A48[" + ndev + "];\n";
  out += "INTEGER A52[" + ndev + "];\n";
  out += "BOOLEAN A26[" + ir + "];\n";
  out += "BOOLEAN A27[" + ndev + "];\n";
  out += "BOOLEAN A28[" + ir + "];\n";
  out += "BOOLEAN A29[" + dr32 + "];\n";
  out += "BOOLEAN A30[" + dr32 + "];\n";
  out += "BOOLEAN A31[" + dr32 + "];\n";
  out += "BOOLEAN A32[" + dr32 + "];\n";
  out += "BOOLEAN A33[" + w + "];\n";
  out += "BOOLEAN A39[" + w + "];\n";
  out += "BOOLEAN A45[" + w + "];\n";
  out += "BOOLEAN A57[" + w + "];\n";
}

bool PGMIO_JAM::jam2_generate_kind_data(uint32_t family_flag, std::string& out) {
  if (family_flag == PGMIO_JAM_BILBY) return true;  // never set by a chain
  const KIND_ARRAYS* k = nullptr;
  for (const KIND_ARRAYS& a : kKindArrays) {
    if (a.flag == family_flag) k = &a;
  }
  if (k == nullptr) {
    // Kinds present only as bypassed devices have no data.
    for (const DEVICE& d : m_devices) {
      if (d.target && static_cast<uint32_t>(d.kind) == family_flag) {
        internal_error("Invalid device", __LINE__);
        return false;
      }
    }
    return true;
  }
  // One data array holding every device of the kind in chain order, and
  // per device its constants with the offset of its data.
  std::vector<uint8_t> all, clamps, masks;
  uint64_t bits = 0, clamp_bits = 0;
  std::vector<int64_t> params(m_devices.size() * k->n_params, 0), blocks, update_lines;
  for (size_t i = 0; i < m_devices.size(); ++i) {
    const DEVICE& d = m_devices[i];
    if (!d.target || d.kind != k->kind) continue;
    if (d.params.size() != k->n_params) {
      internal_error("Invalid device", __LINE__);
      return false;
    }
    int64_t* mine = params.data() + i * k->n_params;
    std::copy(d.params.begin(), d.params.end(), mine);
    mine[0] = static_cast<int64_t>(bits);
    all.resize(static_cast<size_t>((bits + d.data_bits + 7) / 8), 0);
    append_bits(all, bits, d.data.data(), d.data_bits);
    if (family_flag == PGMIO_JAM_EPV) {
      // The difference's bits beside the data (all of a whole device).
      masks.resize(all.size(), 0);
      if (d.update_mask.empty()) {
        const std::vector<uint8_t> ones(d.data.size(), 0xFF);
        append_bits(masks, bits, ones.data(), d.data_bits);
      } else {
        append_bits(masks, bits, d.update_mask.data(), d.data_bits);
      }
    }
    bits += d.data_bits;
    if (k->n_params == kFlashParams) {
      // Offsets into the clamp vectors and the erase blocks.
      mine[16] = static_cast<int64_t>(blocks.size());
      blocks.insert(blocks.end(), d.blocks.begin(), d.blocks.end());
      mine[18] = static_cast<int64_t>(clamp_bits);
      mine[21] = static_cast<int64_t>(update_lines.size());
      update_lines.insert(update_lines.end(), d.update_word_lines.begin(), d.update_word_lines.end());
      clamps.resize(static_cast<size_t>((clamp_bits + d.clamp_bits + 7) / 8), 0);
      append_bits(clamps, clamp_bits, d.clamp.data(), d.clamp_bits);
      clamp_bits += d.clamp_bits;
    }
  }
  if (bits == 0) {
    all.assign(1, 0);
    bits = 1;
  }
  apl_write_buffer(k->data, all.data(), bits, out);
  if (family_flag == PGMIO_JAM_QUENDA_T) {
    if (clamp_bits == 0) {
      clamps.assign(1, 0);
      clamp_bits = 1;
    }
    apl_write_buffer(kClampArray, clamps.data(), clamp_bits, out);
  }
  if (family_flag == PGMIO_JAM_EPV) {
    auto integers = [&](uint32_t number, std::vector<int64_t> values) {
      if (values.empty()) values.push_back(0);
      out += "INTEGER A" + std::to_string(number) + "[" + std::to_string(values.size()) + "] =";
      for (size_t b = 0; b < values.size(); ++b) out += (b ? ", " : " ") + std::to_string(values[b]);
      out += ";\n\n";
    };
    integers(kBlockArray, blocks);
    integers(kUpdateLineArray, update_lines);
    if (masks.empty()) masks.assign(1, 0);
    apl_write_buffer(kUpdateMaskArray, masks.data(), bits, out);
  }
  out += "INTEGER A" + std::to_string(k->params) + "[" + std::to_string(params.size()) + "] =";
  for (size_t p = 0; p < params.size(); ++p) out += (p ? ", " : " ") + std::to_string(params[p]);
  out += ";\n\n";
  return true;
}

// ---------------------------------------------------------------- output

bool PGMIO_JAM::create_output_file(const std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& path) {
  m_errors_at_start = MSG_INTERNAL_ERROR::count();
  m_checksum_flag = cfg_is_on("jam_read_checksum");
  const bool ok = [&] {
    if (!prepare(chain) || internal_errors() != 0) return false;
    const std::string ext = path.get_dot_extension_lower();
    if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JAM)) {
      m_mode = SVF_JAM_2;
    } else if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JBC)) {
      m_mode = SVF_JBC_2;
    } else if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_ISC)) {
      m_mode = SVF_ISC;
    } else {
      internal_error("Unknown JAM conversion type", __LINE__);
      return false;
    }
    if (m_mode == SVF_ISC && chain.size() > 1) {
      pgmio_report(EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES("isc"));
      return false;
    }
    if (m_mode == SVF_ISC) return create_isc_file(path);
    const FIO_PATH tpath = template_path();
    std::string template_text;
    if (!fio_read_text_file(tpath, template_text)) {
      pgmio_report(EPGMIO_FILE_IO_ERROR(tpath.get_full_path()));
      return false;
    }
    std::string text;
    if (!jam2_filter(template_text, m_family_flags, text) || internal_errors() != 0) return false;
    append_crc(text);
    std::string reason;
    if (m_mode == SVF_JBC_2) return compile_text(text, path);
    if (!fio_replace_file(path, text.data(), text.size(), reason)) {
      msg_local_vdebug("PGMIO", "Writing %s failed: %s", path.get_full_path().c_str(), reason.c_str());
      pgmio_report(EPGMIO_FILE_IO_ERROR(path.get_full_path()));
      return false;
    }
    return true;
  }();
  // Working data are released whatever the outcome.
  m_devices.clear();
  m_chain.clear();
  return ok;
}

// ---------------------------------------------------------------- byte code

namespace {

// Writes text into the (empty, private) file at path.
bool write_whole(const std::string& path, const std::string& text, std::string& reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  const bool ok = fio_write_all(fd, text.data(), text.size(), &reason);
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool PGMIO_JAM::compile_text(const std::string& text, const FIO_PATH& path) {
  // The text goes to a private temporary file (owner only, a fresh
  // unguessable name) that is removed whatever happens.
  GEN_TEMP_FILE temp("JAM", ".jam");
  std::string reason;
  if (!temp.ok() || !write_whole(temp.path(), text, reason)) {
    msg_local_vdebug("PGMIO", "Writing %s failed: %s", temp.path().c_str(), reason.c_str());
    pgmio_report(EPGMIO_FILE_IO_ERROR(temp.ok() ? temp.path() : gen_get_temp_path()));
    return false;
  }
  std::string report;
  const int result = jbc2_compile(temp.path(), path.get_full_path(), 0, m_compress ? 1 : 0, 0, report);
  if (!report.empty()) msg_local_vdebug("PGMIO", "JBC %s", report.c_str());
  if (result != 0) {
    // The composer's own text is refused: a fault of the template.
    internal_error("STAPL byte-code compilation failed", __LINE__);
    return false;
  }
  return true;
}

bool PGMIO_JAM::convert_jam_to_jbc(const FIO_PATH& path, std::string& jbc_path, int32_t& status) {
  jbc_path.clear();
  const std::string out = gen_get_temp_filename(gen_get_temp_path(), "JBC", ".jbc");
  if (out.empty()) {
    status = STAPLCC_WRITE_ERROR;
    pgmio_report(EPGMIO_FILE_IO_ERROR(gen_get_temp_path()));
    return false;
  }
  std::string report;
  status = jbc2_compile(path.get_full_path(), out, 0, 0, 0, report);
  if (!report.empty()) msg_local_vdebug("PGMIO", "JBC %s", report.c_str());
  if (status != 0) {
    FIO_FILE_SYSTEM::remove(FIO_PATH(out));
    if (status == STAPLCC_READ_ERROR) {
      pgmio_report(EPGMIO_FILE_IO_ERROR(path.get_full_path()));
    } else if (status == STAPLCC_WRITE_ERROR) {
      pgmio_report(EPGMIO_FILE_IO_ERROR(out));
    } else {
      pgmio_report(EPGMIO_INVALID_FILE(path.get_full_path(), "STAPL"));
    }
    return false;
  }
  jbc_path = out;
  return true;
}
