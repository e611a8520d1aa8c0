#include "confkit/jtag/pgmio_jtag_sim.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/pathkit.h"

namespace {

constexpr PGMIO_TAP_STATE NEXT_STATE[16][2] = {
    {PGMIO_TAP_IDLE, PGMIO_TAP_RESET},          {PGMIO_TAP_IDLE, PGMIO_TAP_DRSELECT},
    {PGMIO_TAP_DRCAPTURE, PGMIO_TAP_IRSELECT},  {PGMIO_TAP_DRSHIFT, PGMIO_TAP_DREXIT1},
    {PGMIO_TAP_DRSHIFT, PGMIO_TAP_DREXIT1},     {PGMIO_TAP_DRPAUSE, PGMIO_TAP_DRUPDATE},
    {PGMIO_TAP_DRPAUSE, PGMIO_TAP_DREXIT2},     {PGMIO_TAP_DRSHIFT, PGMIO_TAP_DRUPDATE},
    {PGMIO_TAP_IDLE, PGMIO_TAP_DRSELECT},       {PGMIO_TAP_IRCAPTURE, PGMIO_TAP_RESET},
    {PGMIO_TAP_IRSHIFT, PGMIO_TAP_IREXIT1},     {PGMIO_TAP_IRSHIFT, PGMIO_TAP_IREXIT1},
    {PGMIO_TAP_IRPAUSE, PGMIO_TAP_IRUPDATE},    {PGMIO_TAP_IRPAUSE, PGMIO_TAP_IREXIT2},
    {PGMIO_TAP_IRSHIFT, PGMIO_TAP_IRUPDATE},    {PGMIO_TAP_IDLE, PGMIO_TAP_DRSELECT},
};

// A register value of any length: bit i in bit i % 64 of word i / 64.
struct BITS {
  uint64_t n = 0;
  std::vector<uint64_t> w;
  BITS() = default;
  explicit BITS(uint64_t bits, bool ones = false) { assign(bits, ones); }
  void assign(uint64_t bits, bool ones) {
    n = bits;
    w.assign((bits + 63) / 64, ones ? ~uint64_t{0} : 0);
    trim();
  }
  void trim() {
    if (n % 64 != 0 && !w.empty()) w.back() &= (uint64_t{1} << (n % 64)) - 1;
  }
  bool get(uint64_t i) const { return ((w[i / 64] >> (i % 64)) & 1u) != 0; }
  void set(uint64_t i, bool v) {
    uint64_t& word = w[i / 64];
    word = (word & ~(uint64_t{1} << (i % 64))) | (static_cast<uint64_t>(v) << (i % 64));
  }
  // Bits [from, from + count) as a number (count <= 64).
  uint64_t field(uint64_t from, uint32_t count) const {
    uint64_t v = 0;
    for (uint32_t b = 0; b < count && from + b < n; ++b) v |= (get(from + b) ? uint64_t{1} : 0) << b;
    return v;
  }
  uint64_t low() const { return field(0, n < 64 ? static_cast<uint32_t>(n) : 64); }
  static BITS of(uint64_t bits, uint64_t value) {
    BITS b(bits);
    if (!b.w.empty()) b.w[0] = value;
    b.trim();
    return b;
  }
  bool all_ones() const {
    for (uint64_t i = 0; i + 1 < w.size(); ++i) {
      if (w[i] != ~uint64_t{0}) return false;
    }
    if (w.empty()) return true;
    const uint64_t last = n % 64 == 0 ? ~uint64_t{0} : (uint64_t{1} << (n % 64)) - 1;
    return w.back() == last;
  }
};

enum SIM_KIND { SIM_BYPASS, SIM_DUNNART, SIM_WORD_FLASH, SIM_NUMBAT, SIM_SFL };

const char* sim_kind_word(SIM_KIND k) {
  switch (k) {
    case SIM_DUNNART: return "dunnart";
    case SIM_WORD_FLASH: return "word_flash";
    case SIM_NUMBAT: return "numbat";
    case SIM_SFL: return "sfl";
    default: return "bypass";
  }
}

uint32_t code_of(const PGM_DEVICE& d, PGM_INSTR_NAME slot) {
  const PGM_BIT_ARRAY& a = d.instr(slot);
  uint32_t v = 0;
  for (uint32_t b = 0; b < a.n_bits() && b < 32; ++b) v |= (a[b] ? 1u : 0u) << b;
  return v;
}

// What a device's registers need, from the catalogue and its programming file.
struct MODEL {
  std::string name;
  SIM_KIND kind = SIM_BYPASS;
  uint32_t ir_length = 1, ir_capture = 1, idcode = 0, idcode_instruction = 0;
  // Dunnart and the loader device.
  uint32_t program = 0, startup = 0;
  uint64_t config_bits = 0;  // 0: whatever length is shifted
  // Processor stripe.
  bool stripe = false;
  uint32_t user0 = 0, user1 = 0;
  std::vector<std::pair<uint32_t, uint32_t>> regions;
  // Serial flash.
  uint32_t page_bits = 0, pages = 0;
  int32_t flash_silicon_id = -1;
  // Word-line flash.
  uint32_t enable = 0, disable = 0, address_shift = 0, erase = 0, read = 0;
  uint32_t width = 0, address_bits = 0;
  int32_t silicon_id = -1;
  uint32_t check_status = 0, mode_bits = 0;
  uint32_t margins[3] = {0, 0, 0}, mcsc[2] = {0, 0}, advance = 0;
  // Numbat.
  uint32_t numbat_enable[2] = {0, 0}, numbat_disable[2] = {0, 0};
  uint32_t word_bits = 0, ufm_start = 0, ufm_words = 0, siid_address = 0;
  std::vector<uint32_t> siid_words;
  // Design-security key registers.
  bool key = false;
};

constexpr uint32_t KEY_ARM = 0x00D, KEY_FUSES = 0x010, KEY_PROGRAM = 0x310, KEY_STATUS = 0x013, KEY_SECURE = 0x0E5;
// The key-secure fuse is the first bit of the fuse scan (bit 0 of the
// register): the last digit's low bit in the fuse text of a key programming
// file, which numbers it 143 counting from the text's first bit.
constexpr uint32_t KEY_FUSE_BITS = 144, KEY_SECURE_FUSE = 0, KEY_STATUS_BITS = 4;

// The model of one chain position. has_file: the element's programming file
// is to be modelled; sized: its data size the registers (else the catalogue
// alone does).
bool build_model(PGM_CHAIN_ELEMENT& e, bool has_file, bool sized, MODEL& m, std::string& error) {
  PGM_DEVICE* dp = e.get_device();
  if (dp == nullptr) {
    error = "a chain position has no device";
    return false;
  }
  const PGM_DEVICE& d = *dp;
  m.name = d.get_name();
  m.ir_length = d.ir_length();
  if (m.ir_length == 0 || m.ir_length > 32) {
    error = "device " + m.name + " has an instruction register of " + std::to_string(m.ir_length) + " bits";
    return false;
  }
  m.ir_capture = d.jtag_info()->ir_capture();
  m.idcode = d.jtag_info()->idcode(0).idcode;
  m.idcode_instruction = code_of(d, PGM_INSTR_IDCODE);
  const int die = static_cast<int>(d.get_die_type());
  if (die >= 23 && die <= 29 && m.ir_length == 10) {
    m.key = true;
  }
  if (!has_file) return true;
  const PGMIO_JTAG_KIND kind = sized ? pgmio_jtag_kind(e) : pgmio_jtag_kind_of_device(d);
  auto* container = dp->get_pcf_info();
  const PGMIO_PCF_FILE_INFO* r = container ? container->get_first(d.get_pcf()) : nullptr;
  switch (kind) {
    case PGMIO_JTAG_KIND_DUNNART: {
      m.kind = SIM_DUNNART;
      m.program = code_of(d, PGM_INSTR_ISC_PROGRAM);
      m.startup = code_of(d, PGM_INSTR_STARTUP);
      if (sized) {
        bool status = false;
        auto stream = PGMIO_F2P::create_concatenated_bitstream(&e, &status, true, true, false, PGMIO_PASSIVE_SERIAL);
        m.config_bits = stream ? stream->get_bit_size() : 0;
        if (d.is_microprocessor() && e.get_stripe_data() != nullptr && !e.get_stripe_data()->image().regions().empty()) {
          m.stripe = true;
          m.user0 = code_of(d, PGM_INSTR_USER0);
          m.user1 = code_of(d, PGM_INSTR_USER1);
          for (const MIMG_REGION& region : e.get_stripe_data()->image().regions()) {
            m.regions.emplace_back(region.address, static_cast<uint32_t>(region.bytes.size()));
          }
        }
      }
      return true;
    }
    case PGMIO_JTAG_KIND_SFL: {
      m.kind = SIM_SFL;
      m.program = code_of(d, PGM_INSTR_ISC_PROGRAM);
      m.startup = code_of(d, PGM_INSTR_STARTUP);
      m.user0 = code_of(d, PGM_INSTR_USER0);
      m.user1 = code_of(d, PGM_INSTR_USER1);
      bool status = false;
      auto stream = PGMIO_F2P::create_concatenated_bitstream(&e, &status, true, true, false, PGMIO_PASSIVE_SERIAL);
      m.config_bits = stream ? stream->get_bit_size() : 0;
      const PGMIO_SEC_BITFIELD* flash = e.get_bitfield() ? e.get_bitfield()->get_sec_bitfield() : nullptr;
      const PGM_DEVICE* fd = pgmio_jtag_kind_device(e);
      const auto* fr = fd ? const_cast<PGM_DEVICE*>(fd)->get_pcf_info()->get_first(fd->get_pcf()) : nullptr;
      PGMIO_SFL_GEOMETRY g;
      if (flash == nullptr || fr == nullptr || !pgmio_sfl_geometry(*fr, flash->get_bit_size(), g)) {
        error = "the serial flash behind " + m.name + " has no page layout";
        return false;
      }
      m.page_bits = g.page_bits;
      m.pages = g.n_pages;
      m.flash_silicon_id = g.has_silicon_id ? g.silicon_id : -1;
      return true;
    }
    case PGMIO_JTAG_KIND_QUENDA:
    case PGMIO_JTAG_KIND_QUENDA_T:
    case PGMIO_JTAG_KIND_CD:
    case PGMIO_JTAG_KIND_LINDEN: {
      PGMIO_WORD_LINE_FLASH f;
      PGMIO_WORD_FLASH_CODES c;
      const uint64_t bits = sized && e.get_bitfield() ? e.get_bitfield()->get_bit_size()
                                                      : (r ? uint64_t{r->get_device_bit_count()} : 0);
      if (r == nullptr || !pgmio_word_line_flash(*r, bits, f) || !pgmio_word_flash_codes(d, *r, kind, c)) {
        error = "device " + m.name + " has no word-line layout";
        return false;
      }
      m.kind = SIM_WORD_FLASH;
      m.enable = c.enable;
      m.disable = c.disable;
      m.address_shift = c.address_shift;
      m.erase = c.erase;
      m.program = c.program;
      m.read = c.read;
      m.width = f.width;
      m.address_bits = f.address_bits;
      m.silicon_id = c.has_silicon_id ? static_cast<int32_t>(c.silicon_id) : -1;
      m.check_status = c.check_status;
      m.mode_bits = kind == PGMIO_JTAG_KIND_LINDEN ? PGMIO_LINDEN_MODE_BITS : 0u;
      for (int i = 0; i < 3; ++i) m.margins[i] = c.margin[i];
      m.mcsc[0] = c.mcsc[0];
      m.mcsc[1] = c.mcsc[1];
      m.advance = c.advance;
      return true;
    }
    case PGMIO_JTAG_KIND_NUMBAT: {
      if (r == nullptr || r->get_size_of_shift_register() <= 0 || r->get_size_of_shift_register() > 32) {
        error = "device " + m.name + " has no flash word size";
        return false;
      }
      const auto& k = r->get_boreas_constants();
      const uint32_t L = static_cast<uint32_t>(r->get_size_of_shift_register());
      m.kind = SIM_NUMBAT;
      // The Numbat flash instructions, foreground and background.
      m.numbat_enable[0] = 0x2CC;
      m.numbat_enable[1] = 0x199;
      m.numbat_disable[0] = 0x201;
      m.numbat_disable[1] = 0x166;
      m.address_shift = 0x203;
      m.erase = 0x2F2;
      m.program = 0x2F4;
      m.read = 0x205;
      m.word_bits = L;
      m.address_bits = k.m_addr_reg_length;
      m.ufm_start = k.m_unvm_start_addr;
      m.ufm_words = k.m_total_unvm_size / L;
      m.siid_address = pgmio_numbat_siid_address(k);
      // Each identification word as the register holds it: bit b is data bit L - 1 - b.
      const std::vector<uint8_t> idb = pgmio_numbat_siid(k, false);
      const uint32_t bits = static_cast<uint32_t>(idb.size() * 8);
      for (uint32_t w = 0; w * L < bits; ++w) {
        uint32_t raw = 0;
        for (uint32_t b = 0; b < L; ++b) {
          const uint32_t i = L * w + (L - 1 - b);
          if (i / 8 < idb.size() && ((idb[i / 8] >> (i % 8)) & 1u) != 0) raw |= 1u << b;
        }
        m.siid_words.push_back(raw);
      }
      return true;
    }
    default:
      return true;
  }
}

uint32_t crc_of(const std::vector<uint8_t>& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  if (!bytes.empty()) crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc);
}

std::vector<uint8_t> bytes_of(const BITS& b) {
  std::vector<uint8_t> out((b.n + 7) / 8, 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(b.w[i / 8] >> (8 * (i % 8)));
  return out;
}

std::string json_text(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out;
}

}  // namespace

PGMIO_TAP_STATE pgmio_tap_next_state(PGMIO_TAP_STATE state, bool tms) {
  return NEXT_STATE[state & 15][tms ? 1 : 0];
}

struct PGMIO_JTAG_SIM_CHAIN::TAP {
  MODEL m;
  PGMIO_TAP_STATE state = PGMIO_TAP_RESET;
  uint32_t ir = 0;
  uint32_t instr = 0;
  // The data register selected at Capture-DR, shifted as a ring: after k
  // shifts bit i of the value is ring bit (pos + i) mod length.
  BITS ring;
  uint64_t pos = 0;
  bool grow = false;  // a register that takes whatever length is shifted
  bool isp = false, started = false, stripe_reset = false;
  bool have_config = false;
  BITS config;
  uint64_t address = 0;
  uint32_t command = 0;
  std::map<uint64_t, BITS> lines;   // word lines or flash pages by address; missing ones are all ones
  std::map<uint64_t, uint32_t> words;  // Numbat words
  std::map<uint32_t, uint8_t> memory;
  uint32_t programmed = 0, status = 0, mode = 0;
  int margin = -1;
  bool key_armed = false, key_secure = false;
  BITS fuses;
  BITS key;

  explicit TAP(MODEL model) : m(std::move(model)) { test_logic_reset(); }
  ~TAP() {
    // The key is a secret: its bits do not outlive the model.
    volatile uint64_t* p = key.w.data();
    for (size_t i = 0; i < key.w.size(); ++i) p[i] = 0;
  }

  void test_logic_reset() {
    instr = m.idcode_instruction;
    isp = false;
    margin = -1;
  }

  BITS word_line(uint64_t a) const {
    const auto it = lines.find(a);
    return it != lines.end() ? it->second : BITS(m.width, true);
  }

  // Capture-DR: the register the instruction selects and its captured value.
  void capture_dr() {
    grow = false;
    pos = 0;
    const uint32_t i = instr;
    if (i == m.idcode_instruction) return ring = BITS::of(32, m.idcode), void();
    if (m.key) {
      if (i == KEY_STATUS) return ring = BITS::of(KEY_STATUS_BITS, (key.n ? 8u : 0u) | (key_secure ? 4u : 0u)), void();
      if (key_armed && i == KEY_FUSES) return ring = BITS(KEY_FUSE_BITS), void();
      if (key_armed && i == KEY_PROGRAM) {
        // The key is as long as the scan: 128 or 256 bits, the cipher's key
        // sizes (a key programming program works on its device alone).
        grow = true;
        ring = BITS();
        return;
      }
    }
    if ((m.kind == SIM_DUNNART || m.kind == SIM_SFL) && i == m.program) {
      if (m.config_bits == 0) {
        grow = true;
        ring = BITS();
        return;
      }
      return ring = BITS(m.config_bits), void();
    }
    if (m.kind == SIM_DUNNART && m.stripe && have_config) {
      if (i == m.user0) return ring = BITS(32), void();
      if (i == m.user1) return ring = BITS(PGMIO_STRIPE_DMA_BITS), void();
    }
    if (m.kind == SIM_SFL && started) {
      if (i == m.user0) return ring = BITS(32), void();
      if (i == m.user1) {
        if (command == PGMIO_SFL_READ_ID) {
          return ring = BITS::of(m.page_bits, m.flash_silicon_id < 0 ? 0u : static_cast<uint32_t>(m.flash_silicon_id)),
                 void();
        }
        if (command == PGMIO_SFL_READ) {
          const auto it = lines.find(address);
          return ring = it != lines.end() ? it->second : BITS(m.page_bits, true), void();
        }
        return ring = BITS(m.page_bits), void();
      }
    }
    if (m.kind == SIM_WORD_FLASH && isp) {
      if (i == m.address_shift) return ring = BITS::of(m.address_bits, address), void();
      if (i == m.program) return ring = BITS(m.width), void();
      if (i == m.read) {
        if (address == (uint64_t{1} << m.address_bits) - 1 && m.silicon_id >= 0) {
          return ring = BITS::of(m.width, static_cast<uint32_t>(m.silicon_id)), void();
        }
        return ring = word_line(address), void();
      }
      if (m.check_status != 0 && i == m.check_status) return ring = BITS::of(PGMIO_FLASH_STATUS_BITS, status), void();
      if (m.mode_bits != 0 && i == m.enable) return ring = BITS::of(m.mode_bits, mode), void();
      const bool margins = m.margins[0] != 0 || m.margins[1] != 0 || m.margins[2] != 0;
      if (margins && margin >= 0 && (i == m.mcsc[0] || i == m.mcsc[1])) {
        const uint32_t half = m.width / 2;
        const BITS line = word_line(address);
        const uint64_t from = i == m.mcsc[0] ? 0 : half;
        ring = BITS(half);
        for (uint32_t b = 0; b < half; ++b) ring.set(b, line.get(from + b));
        return;
      }
      if (margins && i == m.advance) return ring = BITS(1), void();
    }
    if (m.kind == SIM_NUMBAT && isp) {
      if (i == m.address_shift) return ring = BITS(m.address_bits), void();
      if (i == m.program) return ring = BITS(m.word_bits), void();
      if (i == m.read) return ring = BITS::of(m.word_bits, numbat_read(address)), void();
    }
    ring = BITS(1);
  }

  uint32_t numbat_read(uint64_t a) const {
    if (a >= m.siid_address && a < m.siid_address + m.siid_words.size()) return m.siid_words[a - m.siid_address];
    const auto it = words.find(a);
    return it != words.end() ? it->second : static_cast<uint32_t>((uint64_t{1} << m.word_bits) - 1);
  }

  void numbat_erase(uint64_t a) {
    uint64_t lo = 0, hi = 0;
    if (a < m.ufm_start) {
      lo = 0;
      hi = m.ufm_start;
    } else if (a < uint64_t{m.ufm_start} + 0x100) {
      lo = m.ufm_start;
      hi = uint64_t{m.ufm_start} + 0x100;
    } else {
      lo = uint64_t{m.ufm_start} + 0x100;
      hi = uint64_t{m.ufm_start} + m.ufm_words;
    }
    words.erase(words.lower_bound(lo), words.lower_bound(hi));
  }

  void update_ir() {
    instr = ir & (m.ir_length >= 32 ? ~0u : (1u << m.ir_length) - 1);
    const uint32_t i = instr;
    if (m.key) {
      if (i == KEY_ARM) key_armed = true;
      if (i == KEY_SECURE && key_armed && key.n != 0 && fuses.n != 0 && fuses.get(KEY_SECURE_FUSE)) key_secure = true;
    }
    if (m.kind == SIM_WORD_FLASH) {
      if (i == m.enable) {
        isp = true;
      } else if (i == m.disable) {
        isp = false;
      } else if (isp && i == m.erase) {
        lines.clear();
        status = 0;
      } else if (isp && (m.margins[0] != 0 || m.margins[1] != 0 || m.margins[2] != 0)) {
        for (int k = 0; k < 3; ++k) {
          if (i == m.margins[k]) margin = k;
        }
      }
    } else if (m.kind == SIM_NUMBAT) {
      if (i == m.numbat_enable[0] || i == m.numbat_enable[1]) {
        isp = true;
      } else if (i == m.numbat_disable[0] || i == m.numbat_disable[1]) {
        isp = false;
      } else if (isp && i == m.erase) {
        numbat_erase(address);
      }
    } else if ((m.kind == SIM_DUNNART || m.kind == SIM_SFL) && i == m.startup && have_config) {
      started = true;
    }
  }

  // The value shifted since Capture-DR, bit 0 first shifted.
  BITS shifted() const {
    if (grow || pos == 0) return ring;
    BITS v(ring.n);
    for (uint64_t k = 0; k < ring.n; ++k) v.set(k, ring.get((pos + k) % ring.n));
    return v;
  }

  void update_dr() {
    const uint32_t i = instr;
    if (m.kind == SIM_WORD_FLASH && isp && (m.margins[0] != 0 || m.margins[1] != 0 || m.margins[2] != 0) &&
        i == m.advance) {
      ++address;
      return;
    }
    if (ring.n <= 1 && !grow) return;
    const BITS value = shifted();
    if (m.key && i == KEY_FUSES && key_armed && value.n == KEY_FUSE_BITS) return fuses = value, void();
    if (m.key && i == KEY_PROGRAM && key_armed) {
      if (value.n == 128 || value.n == 256) key = value;
      return;
    }
    if ((m.kind == SIM_DUNNART || m.kind == SIM_SFL) && i == m.program) {
      config = value;
      have_config = true;
      ++programmed;
    } else if (m.kind == SIM_DUNNART && m.stripe && have_config && i == m.user0) {
      stripe_reset = stripe_reset || (value.low() >> 24) == PGMIO_STRIPE_RESET;
    } else if (m.kind == SIM_DUNNART && m.stripe && stripe_reset && i == m.user1) {
      const uint32_t a = static_cast<uint32_t>(value.field(0, 32));
      const uint32_t word = static_cast<uint32_t>(value.field(32, 32));
      const uint32_t enables = static_cast<uint32_t>(value.field(64, 4));
      for (uint32_t k = 0; k < 4; ++k) {
        if (((enables >> k) & 1u) != 0) memory[a + k] = static_cast<uint8_t>(word >> (8 * k));
      }
    } else if (m.kind == SIM_SFL && started && i == m.user0) {
      const uint64_t v = value.low();
      command = static_cast<uint32_t>(v >> 24) & 0xFF;
      address = v & 0xFFFFFF;
      if (command == PGMIO_SFL_BULK_ERASE) lines.clear();
    } else if (m.kind == SIM_SFL && started && i == m.user1 && command == PGMIO_SFL_PROGRAM) {
      auto it = lines.find(address);
      if (it == lines.end()) it = lines.emplace(address, BITS(m.page_bits, true)).first;
      for (size_t k = 0; k < it->second.w.size(); ++k) it->second.w[k] &= value.w[k];
      ++programmed;
    } else if (m.kind == SIM_WORD_FLASH) {
      if (i == m.address_shift) {
        address = value.low();
      } else if (i == m.program) {
        auto it = lines.find(address);
        if (it == lines.end()) it = lines.emplace(address, BITS(m.width, true)).first;
        bool lost = false;
        for (size_t k = 0; k < it->second.w.size(); ++k) {
          lost = lost || (it->second.w[k] & value.w[k]) != value.w[k];
          it->second.w[k] &= value.w[k];
        }
        if (lost) status |= 1u;
        ++programmed;
      } else if (m.mode_bits != 0 && i == m.enable) {
        mode = static_cast<uint32_t>(value.low());
      }
    } else if (m.kind == SIM_NUMBAT) {
      if (i == m.address_shift) {
        // Shifted most significant bit first.
        uint64_t a = 0;
        for (uint32_t b = 0; b < m.address_bits; ++b) a |= (value.get(b) ? uint64_t{1} : 0) << (m.address_bits - 1 - b);
        address = a;
      } else if (i == m.program) {
        const uint32_t full = static_cast<uint32_t>((uint64_t{1} << m.word_bits) - 1);
        const auto it = words.find(address);
        words[address] = (it != words.end() ? it->second : full) & static_cast<uint32_t>(value.low());
        ++programmed;
        ++address;
      } else if (i == m.read) {
        ++address;
      }
    }
  }

  bool tdo() const {
    if (state == PGMIO_TAP_DRSHIFT) return !grow && ring.n != 0 && ring.get(pos);
    if (state == PGMIO_TAP_IRSHIFT) return (ir & 1u) != 0;
    return false;
  }

  // Whether cycles with TMS low only shift TDI through a data register.
  bool shifts_data() const { return state == PGMIO_TAP_DRSHIFT && !grow && ring.n != 0; }
  // n such cycles, TDI from bits first .. first + n - 1 of in.
  void shift_data(const uint8_t* in, uint64_t first, uint64_t n) {
    for (uint64_t k = first; k < first + n; ++k) {
      uint64_t& word = ring.w[pos / 64];
      const unsigned b = static_cast<unsigned>(pos % 64);
      word = (word & ~(uint64_t{1} << b)) | (static_cast<uint64_t>((in[k >> 3] >> (k & 7)) & 1u) << b);
      if (++pos == ring.n) pos = 0;
    }
  }

  // One TCK cycle: the TDO driven before the rising edge, then the edge.
  bool step(bool tms, bool tdi) {
    // Shifting on through a data register, the common case of long scans:
    // no state change, nothing to capture or update, one word touched.
    if (state == PGMIO_TAP_DRSHIFT && !tms && !grow) {
      if (ring.n == 0) return false;
      uint64_t& word = ring.w[pos / 64];
      const unsigned b = static_cast<unsigned>(pos % 64);
      const bool out = ((word >> b) & 1u) != 0;
      word = (word & ~(uint64_t{1} << b)) | (static_cast<uint64_t>(tdi) << b);
      if (++pos == ring.n) pos = 0;
      return out;
    }
    const bool out = tdo();
    edge(tms, tdi);
    return out;
  }

  void edge(bool tms, bool tdi) {
    if (state == PGMIO_TAP_DRSHIFT) {
      if (grow) {
        if (ring.n % 64 == 0) ring.w.push_back(0);
        ++ring.n;
        ring.set(ring.n - 1, tdi);
      } else if (ring.n != 0) {
        ring.set(pos, tdi);
        if (++pos == ring.n) pos = 0;
      }
    } else if (state == PGMIO_TAP_IRSHIFT) {
      ir = (ir >> 1) | ((tdi ? 1u : 0u) << (m.ir_length - 1));
    }
    state = NEXT_STATE[state][tms ? 1 : 0];
    switch (state) {
      case PGMIO_TAP_RESET: test_logic_reset(); break;
      case PGMIO_TAP_DRCAPTURE: capture_dr(); break;
      case PGMIO_TAP_IRCAPTURE: ir = m.ir_capture; break;
      case PGMIO_TAP_DRUPDATE: update_dr(); break;
      case PGMIO_TAP_IRUPDATE: update_ir(); break;
      default: break;
    }
  }

  PGMIO_JTAG_SIM_DEVICE_STATE snapshot() const {
    PGMIO_JTAG_SIM_DEVICE_STATE s;
    s.name = m.name;
    s.kind = sim_kind_word(m.kind);
    s.tap = state;
    s.instruction = instr;
    s.idcode = m.idcode;
    s.isp = isp;
    s.started = started;
    s.programmed = programmed;
    if (have_config) {
      s.config_bits = config.n;
      s.config_crc32 = crc_of(bytes_of(config));
    }
    if (m.kind == SIM_SFL) {
      s.has_flash = true;
      const uint32_t page_bytes = m.page_bits / 8;
      std::vector<uint8_t> flash;
      flash.reserve(uint64_t{m.pages} * page_bytes);
      for (uint32_t p = 0; p < m.pages; ++p) {
        const auto it = lines.find(uint64_t{p} * page_bytes);
        if (it == lines.end()) {
          flash.insert(flash.end(), page_bytes, 0xFF);
        } else {
          const std::vector<uint8_t> b = bytes_of(it->second);
          flash.insert(flash.end(), b.begin(), b.begin() + page_bytes);
        }
      }
      s.flash_crc32 = crc_of(flash);
    }
    if (m.stripe) {
      s.has_memory = true;
      std::vector<uint8_t> data;
      for (const auto& [at, length] : m.regions) {
        for (uint32_t k = 0; k < length; ++k) {
          const auto it = memory.find(at + k);
          data.push_back(it != memory.end() ? it->second : 0);
        }
      }
      s.memory_crc32 = crc_of(data);
    }
    s.key_bits = static_cast<uint32_t>(key.n);
    for (uint64_t k = 0; k < key.n / 8; ++k) s.key_checksum += static_cast<uint32_t>(key.field(8 * k, 8));
    s.key_secure = key_secure;
    return s;
  }
};

PGMIO_JTAG_SIM_CHAIN::PGMIO_JTAG_SIM_CHAIN() = default;
PGMIO_JTAG_SIM_CHAIN::~PGMIO_JTAG_SIM_CHAIN() = default;

std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> PGMIO_JTAG_SIM_CHAIN::create(const std::vector<PGM_CHAIN_ELEMENT*>& chain,
                                                                   std::string& error) {
  std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> sim(new PGMIO_JTAG_SIM_CHAIN());
  for (PGM_CHAIN_ELEMENT* e : chain) {
    MODEL m;
    const bool has_file = e != nullptr && e->get_bitfield() != nullptr;
    // A STAPL file's data are its program's: its device is modelled unsized.
    const bool sized = e == nullptr || !PGMIO_DEVICE_FILE_READER::is_stapl_file(e->get_path().get_full_path());
    if (e == nullptr || !build_model(*e, has_file, sized, m, error)) {
      if (error.empty()) error = "a chain position has no device";
      return nullptr;
    }
    sim->m_taps.push_back(std::make_unique<TAP>(std::move(m)));
  }
  if (sim->m_taps.empty()) {
    error = "the chain has no device";
    return nullptr;
  }
  return sim;
}

std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> PGMIO_JTAG_SIM_CHAIN::create(const std::vector<std::string>& positions,
                                                                   std::string& error) {
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  struct FREE {
    std::vector<PGM_CHAIN_ELEMENT*>& c;
    ~FREE() { pgmio_free_chain(c); }
  } release{chain};
  if (positions.size() == 1) {
    const std::string ext = FIO_PATH(positions[0]).get_dot_extension_lower();
    if (ext == ".cdf" || ext == ".jcf" || ext == ".dcf") {
      PGM_PROGRAMMING_MODE type = PGM_PROGRAMMING_MODE_JTAG;
      if (!PGMIO_CDF::read(FIO_PATH(positions[0]), type, chain)) {
        error = "cannot read the chain file '" + positions[0] + "'";
        return nullptr;
      }
      return create(chain, error);
    }
  }
  std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> sim(new PGMIO_JTAG_SIM_CHAIN());
  for (const std::string& p : positions) {
    auto* e = new PGM_CHAIN_ELEMENT();
    chain.push_back(e);
    const bool bypass = p.rfind("bypass:", 0) == 0;
    const std::string name = bypass ? p.substr(7) : p;
    PGM_DEVICE* device = FIO_FILE_SYSTEM::exists(FIO_PATH(p)) && !bypass ? nullptr : PGM_DEVICE_INDEX::lookup_device(name);
    bool sized = false;
    // A STAPL program stands for the device its DEVICE note names: its data
    // are the program's, not a design's, so the device is modelled as when
    // it is named from the catalogue.
    if (device == nullptr && !bypass && PGMIO_DEVICE_FILE_READER::is_stapl_file(p) &&
        FIO_FILE_SYSTEM::exists(FIO_PATH(p))) {
      int32_t status = 0;
      std::unique_ptr<PGMIO_BITFIELD> program_data;
      if (!PGMIO_DEVICE_FILE_READER::read_file(p, status, program_data, device, "", nullptr, nullptr) ||
          device == nullptr) {
        error = "cannot read the device of the STAPL file '" + p + "'";
        return nullptr;
      }
    }
    if (device != nullptr) {
      e->set_device(device);
      if (!e->create_pcf_tree(false)) {
        error = "device " + name + " has no programming control data";
        return nullptr;
      }
    } else if (!bypass && FIO_FILE_SYSTEM::exists(FIO_PATH(p))) {
      if (!PGM_CHAIN_ELEMENT::create_chain_element(e, true, p.c_str(), true, PGMIO_PASSIVE_SERIAL)) {
        error = "cannot read a programming file from '" + p + "'";
        return nullptr;
      }
      sized = true;
    } else {
      error = "'" + p + "' is neither a programming file nor a device of the catalogue";
      return nullptr;
    }
    MODEL m;
    if (!build_model(*e, !bypass, sized, m, error)) return nullptr;
    sim->m_taps.push_back(std::make_unique<TAP>(std::move(m)));
  }
  if (sim->m_taps.empty()) {
    error = "the chain has no device";
    return nullptr;
  }
  return sim;
}

bool PGMIO_JTAG_SIM_CHAIN::clock(bool tms, bool tdi) {
  bool bit = tdi;
  for (const std::unique_ptr<TAP>& t : m_taps) bit = t->step(tms, bit);
  return bit;
}

void PGMIO_JTAG_SIM_CHAIN::clock_bits(const uint8_t* tdi, uint64_t first, uint64_t n) {
  // A device alone in its data register takes the bits in one loop; in a
  // longer chain each bit passes from device to device.
  if (m_taps.size() == 1 && m_taps.front()->shifts_data()) {
    m_taps.front()->shift_data(tdi, first, n);
    return;
  }
  for (uint64_t k = first; k < first + n; ++k) clock(false, ((tdi[k >> 3] >> (k & 7)) & 1u) != 0);
}

bool PGMIO_JTAG_SIM_CHAIN::tdo() const { return m_taps.back()->tdo(); }

void PGMIO_JTAG_SIM_CHAIN::reset() {
  for (const std::unique_ptr<TAP>& t : m_taps) {
    t->state = PGMIO_TAP_RESET;
    t->test_logic_reset();
  }
}

void PGMIO_JTAG_SIM_CHAIN::set_idcode(size_t position, uint32_t idcode) {
  if (position < m_taps.size()) m_taps[position]->m.idcode = idcode;
}

size_t PGMIO_JTAG_SIM_CHAIN::size() const { return m_taps.size(); }

PGMIO_JTAG_SIM_DEVICE_STATE PGMIO_JTAG_SIM_CHAIN::device_state(size_t position) const {
  return position < m_taps.size() ? m_taps[position]->snapshot() : PGMIO_JTAG_SIM_DEVICE_STATE{};
}

std::string PGMIO_JTAG_SIM_CHAIN::report() const {
  std::string out = "[";
  char buf[512];
  for (size_t i = 0; i < m_taps.size(); ++i) {
    const PGMIO_JTAG_SIM_DEVICE_STATE s = m_taps[i]->snapshot();
    std::snprintf(buf, sizeof buf,
                  "%s{\"name\": \"%s\", \"kind\": \"%s\", \"started\": %s, \"programmed\": %u, \"config_bits\": %llu",
                  i ? ", " : "", json_text(s.name).c_str(), s.kind.c_str(), s.started ? "true" : "false", s.programmed,
                  static_cast<unsigned long long>(s.config_bits));
    out += buf;
    if (s.has_flash) out += ", \"flash_crc32\": " + std::to_string(s.flash_crc32);
    if (s.has_memory) out += ", \"memory_crc32\": " + std::to_string(s.memory_crc32);
    if (m_taps[i]->m.key) {
      std::snprintf(buf, sizeof buf, ", \"key_bits\": %u, \"key_checksum\": \"%08X\", \"key_secure\": %s", s.key_bits,
                    s.key_checksum, s.key_secure ? "true" : "false");
      out += buf;
    }
    out += "}";
  }
  return out + "]";
}
