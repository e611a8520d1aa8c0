// The programming steps of each device kind, as SVF scans. The sequence of
// every kind is described step for step in docs/jtag-programming.md; the
// STAPL templates follow the same steps.
#include <algorithm>
#include <cstdio>

#include "confkit/platform/utilkit.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_part_patterns.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_svf.h"
#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

constexpr uint32_t kNumbatEsDie = 163;
// Numbat instructions.
constexpr uint32_t kNumbatAddressShift = 0x203;
constexpr uint32_t kNumbatErase = 0x2F2;
constexpr uint32_t kNumbatProgram = 0x2F4;
constexpr uint32_t kNumbatRead = 0x205;
// Numbat flash pulses.
constexpr uint32_t kNumbatErasePulseMs = 500;
constexpr uint32_t kNumbatProgramPulseUs = 75;
// The settling time of a Quenda R/Bilby margin instruction.
constexpr uint64_t kQuendaMarginSettleUs = 100;
// Start-up of the SRAM devices.
constexpr uint64_t kStartupDelayUs = 1000;

bool bit_of(const uint8_t* data, uint64_t bits, uint64_t index) {
  return data != nullptr && index < bits && ((data[index >> 3] >> (index & 7)) & 1u) != 0;
}

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

}  // namespace

bool PGMIO_SVF::numbat_background() const {
  if (cfg_is_on("numbat_background_programming")) return true;
  for (const DEVICE& d : m_devices) {
    if (d.kind == PGMIO_JTAG_KIND_NUMBAT && d.element->get_back_ground_prog()) return true;
  }
  return false;
}

bool PGMIO_SVF::linden_block_erase(const DEVICE& d) const {
  return d.kind == PGMIO_JTAG_KIND_LINDEN && d.record != nullptr && pgmio_linden_block_erase(*d.element, *d.record) &&
         (d.operations & (PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGMIO_JTAG_OP_ERASE)) != 0;
}

void PGMIO_SVF::process_device(size_t index) {
  switch (m_devices[index].kind) {
    case PGMIO_JTAG_KIND_DUNNART: dunnart_configure(index); break;
    case PGMIO_JTAG_KIND_SFL: sfl_device(index); break;
    case PGMIO_JTAG_KIND_QUENDA:
    case PGMIO_JTAG_KIND_QUENDA_T:
    case PGMIO_JTAG_KIND_CD:
    case PGMIO_JTAG_KIND_LINDEN: flash_device(index); break;
    case PGMIO_JTAG_KIND_NUMBAT: {
      // All Numbat devices at once, at the first one's turn.
      bool first = true;
      for (size_t k = 0; k < index; ++k) first = first && !(m_devices[k].kind == PGMIO_JTAG_KIND_NUMBAT && m_devices[k].has_file);
      if (first) numbat_devices();
      break;
    }
    default: internal_error("Invalid device", __LINE__); break;
  }
}

// ---------------------------------------------------------------- Dunnart

void PGMIO_SVF::dunnart_configure(size_t index) {
  const DEVICE& d = m_devices[index];
  if ((d.operations & PGM_CHAIN_ELEMENT::OP_CONFIGURE) == 0) return;
  if (index >= m_bitstreams.size() || m_bitstreams[index].empty()) {
    internal_error("Invalid device", __LINE__);
    return;
  }
  const auto& reversed = m_bitstreams[index];
  step_comment("PROGRAM");
  load_ir(index, d.device->instr(PGM_INSTR_ISC_PROGRAM), 1000, true);
  PGMIO_SCAN_BITS data;
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
    if (*it != nullptr) data.append_bits((*it)->get_base_address(), 0, (*it)->get_bit_size());
  }
  load_dr(index, data);
  if (d.device->is_microprocessor() && d.element->get_stripe_data() != nullptr) stripe_memory(index);
}

// The processor memory of a Sextant design: the stripe held in reset, then
// every region written word by word through configuration DMA.
void PGMIO_SVF::stripe_memory(size_t index) {
  const DEVICE& d = m_devices[index];
  const MIMG_IMAGE& image = d.element->get_stripe_data()->image();
  if (image.regions().empty()) return;
  step_comment("stripe reset");
  load_ir(index, d.device->instr(PGM_INSTR_USER0), 0);
  PGMIO_SCAN_BITS reset;
  reset.append_value(uint64_t{PGMIO_STRIPE_RESET} << 24, 32);
  load_dr(index, reset);
  step_comment("memory writes through configuration DMA");
  load_ir(index, d.device->instr(PGM_INSTR_USER1), 0);
  for (const MIMG_REGION& region : image.regions()) {
    for (size_t at = 0; at < region.bytes.size(); at += 4) {
      uint64_t word = 0;
      uint32_t enables = 0;
      for (size_t k = 0; k < 4 && at + k < region.bytes.size(); ++k) {
        word |= uint64_t{region.bytes[at + k]} << (8 * k);
        enables |= 1u << k;
      }
      PGMIO_SCAN_BITS dma;
      dma.append_value(static_cast<uint32_t>(region.address + at), 32);
      dma.append_value(word, 32);
      dma.append_value(enables, 4);
      load_dr(index, dma);
    }
  }
}

void PGMIO_SVF::dunnart_startup() {
  std::vector<const PGM_BIT_ARRAY*> codes(m_devices.size(), nullptr);
  bool any = false;
  for (size_t k = 0; k < m_devices.size(); ++k) {
    const DEVICE& d = m_devices[k];
    if (d.kind != PGMIO_JTAG_KIND_DUNNART || (d.operations & PGM_CHAIN_ELEMENT::OP_CONFIGURE) == 0) continue;
    codes[k] = &d.device->instr(PGM_INSTR_STARTUP);
    any = true;
  }
  if (!any) return;
  step_comment("Dunnart start-up");
  load_ir(codes, kStartupDelayUs, true);
}

// ---------------------------------------------------------------- serial flash loader

// The loader design is configured into the loader device and started; then
// the flash is reached through the loader's command and page registers
// (pgmio_jtag_kinds.h).
void PGMIO_SVF::sfl_device(size_t index) {
  const DEVICE& d = m_devices[index];
  const PGMIO_BITFIELD* bitfield = d.element->get_bitfield();
  const PGMIO_SEC_BITFIELD* flash = bitfield ? bitfield->get_sec_bitfield() : nullptr;
  const PGM_DEVICE* flash_device = d.kind_device;
  const PGMIO_PCF_FILE_INFO* flash_record =
      flash_device ? const_cast<PGM_DEVICE*>(flash_device)->get_pcf_info()->get_first(flash_device->get_pcf()) : nullptr;
  PGMIO_SFL_GEOMETRY g;
  if (flash == nullptr || flash_record == nullptr || index >= m_bitstreams.size() || m_bitstreams[index].empty() ||
      !pgmio_sfl_geometry(*flash_record, flash->get_bit_size(), g)) {
    internal_error("Unknown configuration device", __LINE__);
    return;
  }
  // The loader design.
  step_comment("configuring the serial flash loader");
  load_ir(index, d.device->instr(PGM_INSTR_ISC_PROGRAM), 1000, true);
  PGMIO_SCAN_BITS design;
  const auto& reversed = m_bitstreams[index];
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
    if (*it != nullptr) design.append_bits((*it)->get_base_address(), 0, (*it)->get_bit_size());
  }
  load_dr(index, design);
  load_ir(index, d.device->instr(PGM_INSTR_STARTUP), 1000, true);

  const uint8_t* data = flash->get_base_address();
  auto command = [&](uint32_t opcode, uint32_t address) {
    load_ir(index, d.device->instr(PGM_INSTR_USER0), 0);
    PGMIO_SCAN_BITS c;
    c.append_value((uint64_t{opcode} << 24) | (address & 0xFFFFFFu), 32);
    load_dr(index, c);
    load_ir(index, d.device->instr(PGM_INSTR_USER1), 0);
  };
  PGMIO_SCAN_BITS zeros, ones;
  zeros.append_fill(false, g.page_bits);
  ones.append_fill(true, g.page_bits);
  auto page = [&](uint32_t p) {
    PGMIO_SCAN_BITS v;
    v.append_bits(data, uint64_t{p} * g.page_bits, g.page_bits);
    return v;
  };
  const bool skip_ones = cfg_is_on("pgm_skip_all_ones_sfl_block");
  auto all_ones = [&](uint32_t p) {
    const uint8_t* bytes = data + static_cast<size_t>(p) * (g.page_bits / 8);
    for (uint32_t k = 0; k < g.page_bits / 8; ++k) {
      if (bytes[k] != 0xFF) return false;
    }
    return true;
  };
  const uint32_t page_bytes = g.page_bits / 8;

  if (g.has_silicon_id) {
    step_comment("sfl_siid");
    command(PGMIO_SFL_READ_ID, 0);
    PGMIO_SCAN_BITS expected, mask;
    expected.append_value(g.silicon_id, 8);
    expected.append_fill(false, g.page_bits - 8);
    mask.append_fill(true, 8);
    mask.append_fill(false, g.page_bits - 8);
    read_dr(index, zeros, expected, mask);
  }
  const uint32_t ops = d.operations;
  if (ops & (PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGMIO_JTAG_OP_ERASE)) {
    step_comment("erase");
    command(PGMIO_SFL_BULK_ERASE, 0);
    runtest("IDLE", uint64_t{g.erase_ms} * 1000, "IDLE", "");
  }
  auto read_pages = [&](bool blank, bool compare) {
    for (uint32_t p = 0; p < g.n_pages; ++p) {
      // Pages of ones were checked by the erase when they are not written.
      if (!blank && compare && skip_ones && all_ones(p)) continue;
      command(PGMIO_SFL_READ, p * page_bytes);
      if (!compare) load_dr(index, zeros);
      else if (blank) read_dr(index, zeros, ones, ones);
      else read_dr(index, zeros, page(p), ones);
    }
  };
  if (ops & PGMIO_JTAG_OP_BLANK_CHECK) {
    step_comment("BLANK CHECK");
    read_pages(true, true);
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_CONFIGURE) {
    step_comment("program");
    for (uint32_t p = 0; p < g.n_pages; ++p) {
      if (skip_ones && all_ones(p)) continue;
      command(PGMIO_SFL_PROGRAM, p * page_bytes);
      load_dr(index, page(p));
      runtest("IDLE", g.program_us, "IDLE", "");
    }
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_VERIFY) {
    step_comment("VERIFY");
    read_pages(false, true);
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_READ_BACK) {
    step_comment("READ BACK");
    read_pages(false, false);
  }
}

// ------------------------------------------------ word-line flash kinds

// Quenda R/Bilby, Quenda T, CD and Linden: word lines of the record's
// shift-register length, an address register of the bit width of the
// word-line count (least significant bit shifted first; the all-ones address
// selects the silicon-ID word), and the kind's instructions. Word line w's
// scan bit b is device bit width * w + b.
void PGMIO_SVF::flash_device(size_t index) {
  const DEVICE& d = m_devices[index];
  const PGMIO_BITFIELD* bitfield = d.element->get_bitfield();
  PGMIO_WORD_LINE_FLASH flash;
  PGMIO_WORD_FLASH_CODES codes;
  if (!pgmio_word_line_flash(*d.record, bitfield->get_bit_size(), flash) ||
      !pgmio_word_flash_codes(*d.device, *d.record, d.kind, codes)) {
    internal_error("Invalid device", __LINE__);
    return;
  }
  const PGMIO_JTAG_KIND kind = d.kind;
  const uint32_t width = flash.width;
  const uint32_t n_wl = flash.n_word_lines;
  const uint32_t a_bits = flash.address_bits;
  const uint8_t* data = bitfield->get_base_address();
  if (kind == PGMIO_JTAG_KIND_QUENDA && pgm_is_bilby_part(d.device->get_name()) && width != 16) {
    internal_error("Bilby family not supported yet", __LINE__);
    return;
  }
  if (kind == PGMIO_JTAG_KIND_QUENDA && width % 2 != 0) {
    internal_error("Invalid device", __LINE__);
    return;
  }

  auto select = [&](uint32_t wl) {
    switch (kind) {
      case PGMIO_JTAG_KIND_QUENDA: step_comment(gen_format("selecting ADSR%u", wl)); break;
      case PGMIO_JTAG_KIND_LINDEN: step_comment(gen_format("selecting WL 0x%08X", wl)); break;
      default: step_comment(gen_format("selecting WL 0x%04X", wl)); break;
    }
    load_ir(index, codes.address_shift, 0);
    PGMIO_SCAN_BITS address;
    address.append_value(wl, a_bits);
    load_dr(index, address);
  };
  auto wl_data = [&](uint32_t wl) {
    PGMIO_SCAN_BITS v;
    v.append_bits(data, uint64_t{wl} * width, width);
    return v;
  };
  PGMIO_SCAN_BITS zeros, ones;
  zeros.append_fill(false, width);
  ones.append_fill(true, width);
  // The status register after programming: bit 0 says a word line did not take its data.
  auto check_status = [&]() {
    step_comment("checking status register");
    load_ir(index, codes.check_status, 0);
    PGMIO_SCAN_BITS status_zeros, status_mask;
    status_zeros.append_fill(false, PGMIO_FLASH_STATUS_BITS);
    status_mask.append_value(1, 1);
    status_mask.append_fill(false, PGMIO_FLASH_STATUS_BITS - 1);
    read_dr(index, status_zeros, status_zeros, status_mask);
  };
  // Quenda R/Bilby verify: under each margin (high, normal, low) from word
  // line 0, each word line read in its two halves, then the address advanced.
  auto margin_verify = [&]() {
    const uint32_t half = width / 2;
    PGMIO_SCAN_BITS half_zeros, half_ones;
    half_zeros.append_fill(false, half);
    half_ones.append_fill(true, half);
    for (int m = 0; m < 3; ++m) {
      step_comment(gen_format("loading margin %s instruction", PGMIO_QUENDA_MARGINS[m]));
      // The margin settles before the first read (and the delay takes the
      // instruction through Update-IR before the next instruction scan).
      load_ir(index, codes.margin[m], kQuendaMarginSettleUs, true);
      select(0);
      for (uint32_t wl = 0; wl < n_wl; ++wl) {
        for (uint32_t h = 0; h < 2; ++h) {
          step_comment(gen_format("selecting MCSC%u", h + 1));
          load_ir(index, codes.mcsc[h], 0);
          PGMIO_SCAN_BITS expected;
          expected.append_bits(data, uint64_t{wl} * width + h * half, half);
          read_dr(index, half_zeros, expected, half_ones);
        }
        if (wl + 1 < n_wl) {
          step_comment(gen_format("advance ADSR%u with a %u", wl + 1, 0u));
          load_ir(index, codes.advance, 0);
          advance_dr(index, 1);
        }
      }
    }
  };
  auto read_all = [&](bool blank, bool compare) {
    for (uint32_t wl = 0; wl < n_wl; ++wl) {
      select(wl);
      if (kind == PGMIO_JTAG_KIND_LINDEN) step_comment("applying ISC_READ");
      load_ir(index, codes.read, 0);
      if (!compare) {
        load_dr(index, zeros);
      } else if (blank) {
        read_dr(index, zeros, ones, ones);
      } else {
        read_dr(index, zeros, wl_data(wl), ones);
      }
    }
  };

  // Identification: the low 16 bits of the word at the all-ones address.
  if (codes.has_silicon_id) {
    switch (kind) {
      case PGMIO_JTAG_KIND_CD: step_comment("loading SIID instruction"); break;
      case PGMIO_JTAG_KIND_LINDEN: step_comment("loading READ_IDENTIFIER instruction"); break;
      default: step_comment("CHECKING SILICON ID"); break;
    }
    select((1u << a_bits) - 1);
    load_ir(index, codes.read, 0);
    if (kind == PGMIO_JTAG_KIND_CD) step_comment("reading SIID");
    if (kind == PGMIO_JTAG_KIND_LINDEN) step_comment("reading FLASH ID");
    PGMIO_SCAN_BITS expected, mask;
    expected.append_value(codes.silicon_id, 16);
    expected.append_fill(false, width - 16);
    mask.append_fill(true, 16);
    mask.append_fill(false, width - 16);
    read_dr(index, zeros, expected, mask);
  }
  const uint32_t ops = d.operations;
  if (ops & (PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGMIO_JTAG_OP_ERASE)) {
    step_comment("BULK ERASE");
    const uint64_t erase_us = uint64_t{codes.erase_ms} * 1000;
    if (linden_block_erase(d)) {
      // Sector by sector (the erase mode was set at the ISP entry): each
      // block's first word line, then the erase.
      for (uint32_t word_address : d.record->get_linden_constants_list().front().m_block_address) {
        const uint64_t wl = uint64_t{word_address} * 16 / width;
        if (wl >= n_wl) continue;
        step_comment("LINDEN LOAD ISC_SECTOR");
        select(static_cast<uint32_t>(wl));
        load_ir(index, codes.erase, erase_us);
      }
    } else {
      if (kind == PGMIO_JTAG_KIND_QUENDA) {
        step_comment("loading BE instruction");
        step_comment(gen_format("loading NTPW instruction and applying %ums erase pulse", codes.erase_ms));
      } else {
        step_comment(gen_format("loading ERASE instruction and applying %ums erase pulse", codes.erase_ms));
      }
      load_ir(index, codes.erase, erase_us);
    }
  }
  if (ops & PGMIO_JTAG_OP_BLANK_CHECK) {
    step_comment("BLANK CHECK");
    read_all(true, true);
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_CONFIGURE) {
    step_comment("PROGRAM");
    if (kind == PGMIO_JTAG_KIND_CD) {
      step_comment("reset address");
      load_ir(index, codes.address_shift, 0);
      PGMIO_SCAN_BITS address;
      address.append_value(0, a_bits);
      load_dr(index, address);
    }
    for (uint32_t wl = 0; wl < n_wl; ++wl) {
      select(wl);
      step_comment(kind == PGMIO_JTAG_KIND_QUENDA ? "applying programming data" : "applying WL data");
      load_ir(index, codes.program, 0);
      load_dr(index, wl_data(wl));
      std::string pulse;
      if (m_with_comments && wl == 0) {
        if (kind == PGMIO_JTAG_KIND_QUENDA) {
          pulse = gen_format("loading NTPW instruction and applying %ums programming pulse", codes.program_us / 1000);
        } else if (kind == PGMIO_JTAG_KIND_CD) {
          pulse = gen_format("applying %uus programming pulse", codes.program_us);
        }
      }
      runtest("IDLE", codes.program_us, "IDLE", pulse);
    }
    if (codes.check_status != 0) check_status();
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_VERIFY) {
    if (kind == PGMIO_JTAG_KIND_QUENDA) {
      step_comment("verify device");
      margin_verify();
    } else {
      step_comment("VERIFY");
      read_all(false, true);
    }
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_READ_BACK) {
    step_comment("READ BACK");
    read_all(false, false);
  }
  // The security bit of a design that asks for it, last: a secured device
  // cannot be read back.
  if ((ops & PGM_CHAIN_ELEMENT::OP_CONFIGURE) && codes.secure != 0 && bitfield->get_security() != 0) {
    step_comment("PROGRAMMING SECURITY BIT");
    load_ir(index, codes.secure, codes.program_us, true);
  }
}

// ---------------------------------------------------------------- Numbat
//
// Every Numbat step works on all Numbat devices that take part at once; each
// other device takes part with a one-bit register (BYPASS).

std::vector<const PGM_BIT_ARRAY*> PGMIO_SVF::codes_for(const std::vector<size_t>& indices, uint32_t code,
                                                       std::vector<PGM_BIT_ARRAY>& storage) const {
  storage.clear();
  storage.reserve(indices.size());
  std::vector<const PGM_BIT_ARRAY*> codes(m_devices.size(), nullptr);
  for (size_t k : indices) {
    const uint32_t len = m_devices[k].ir_length;
    storage.emplace_back(len, 0);
    storage.back().copy(code, 0, 0, len < 32 ? len : 32);
    codes[k] = &storage.back();
  }
  return codes;
}

void PGMIO_SVF::numbat_shift_addr(const std::vector<std::pair<size_t, uint32_t>>& addresses) {
  std::vector<size_t> indices;
  for (const auto& [k, address] : addresses) indices.push_back(k);
  std::vector<PGM_BIT_ARRAY> storage;
  load_ir(codes_for(indices, kNumbatAddressShift, storage), 1);
  // Scan bit j carries address bit length - 1 - j: the most significant bit first.
  std::vector<PGMIO_SCAN_BITS> bits(m_devices.size());
  std::vector<const PGMIO_SCAN_BITS*> values(m_devices.size(), nullptr);
  for (const auto& [k, address] : addresses) {
    const uint32_t length = m_devices[k].record->get_boreas_constants().m_addr_reg_length;
    for (uint32_t j = 0; j < length; ++j) bits[k].append_value((address >> (length - 1 - j)) & 1u, 1);
    values[k] = &bits[k];
  }
  scan_dr_multi(values, nullptr, nullptr);
}

void PGMIO_SVF::numbat_shift_data(std::vector<NUMBAT_PART> parts, bool programming, bool blank, bool force,
                                  bool verify) {
  uint32_t n = 0;
  for (const NUMBAT_PART& p : parts) n = std::max(n, p.n_words);
  std::vector<PGM_BIT_ARRAY> storage;
  std::vector<PGMIO_SCAN_BITS> words(m_devices.size()), expected(m_devices.size()), masks(m_devices.size()),
      zeros(m_devices.size());
  bool fresh = true;
  for (uint32_t w = 0; w < n; ++w) {
    // A device whose words are all shifted takes part with a one-bit
    // register from now on; the others get a fresh address and instruction.
    const size_t before = parts.size();
    parts.erase(std::remove_if(parts.begin(), parts.end(), [&](const NUMBAT_PART& p) { return p.n_words <= w; }),
                parts.end());
    if (parts.empty()) break;
    if (parts.size() != before && w > 0) fresh = true;
    if (fresh) {
      std::vector<std::pair<size_t, uint32_t>> addresses;
      std::vector<size_t> indices;
      for (const NUMBAT_PART& p : parts) {
        addresses.emplace_back(p.index, p.start + w);
        indices.push_back(p.index);
      }
      numbat_shift_addr(addresses);
      load_ir(codes_for(indices, programming ? kNumbatProgram : kNumbatRead, storage), 1);
      fresh = false;
    }
    std::vector<const PGMIO_SCAN_BITS*> tdi(m_devices.size(), nullptr), tdo(m_devices.size(), nullptr),
        mask(m_devices.size(), nullptr);
    for (const NUMBAT_PART& p : parts) {
      const auto& k = m_devices[p.index].record->get_boreas_constants();
      const uint32_t L = static_cast<uint32_t>(m_devices[p.index].record->get_size_of_shift_register());
      const uint32_t done_word = k.m_program_done_index / 16;
      const uint32_t done_bit = k.m_program_done_index % 16;
      PGMIO_SCAN_BITS& word = words[p.index];
      word = PGMIO_SCAN_BITS();
      for (uint32_t b = 0; b < L; ++b) {
        const uint32_t data_index = L - 1 - b;  // bit of the word this scan bit carries
        bool value = blank ? true : bit_of(p.data, p.data_bits, uint64_t{L} * w + data_index);
        if ((force || verify) && p.config && w == done_word && data_index == done_bit) value = false;
      if (p.secure && w == k.m_security_index / 16 && data_index == k.m_security_index % 16u) value = false;
        word.append_value(value ? 1 : 0, 1);
      }
      if (programming) {
        tdi[p.index] = &word;
      } else {
        zeros[p.index] = PGMIO_SCAN_BITS();
        zeros[p.index].append_fill(false, L);
        masks[p.index] = PGMIO_SCAN_BITS();
        masks[p.index].append_fill(true, L);
        tdi[p.index] = &zeros[p.index];
        tdo[p.index] = &word;
        mask[p.index] = &masks[p.index];
      }
    }
    if (programming) {
      scan_dr_multi(tdi, nullptr, nullptr);
      runtest("IDLE", kNumbatProgramPulseUs, "IDLE", "");
    } else {
      scan_dr_multi(tdi, &tdo, &mask);
    }
  }
}

void PGMIO_SVF::numbat_devices() {
  const bool es_setting = cfg_is_on("NUMBAT_ALLOW_ES_SVF");
  bool es_chain = false;
  std::vector<size_t> all;
  uint32_t L = 0, id_bits = 0;
  for (size_t i = 0; i < m_devices.size(); ++i) {
    const DEVICE& d = m_devices[i];
    if (d.kind != PGMIO_JTAG_KIND_NUMBAT || !d.has_file) continue;
    const auto& k = d.record->get_boreas_constants();
    const uint32_t l = static_cast<uint32_t>(d.record->get_size_of_shift_register());
    if (l == 0 || k.m_n_siid == 0 || k.m_n_siid_bits % 80 != 0 || k.m_n_siid_bits % l != 0 ||
        k.m_addr_reg_length == 0 || k.m_addr_reg_length > 31) {
      internal_error("Invalid device", __LINE__);
      return;
    }
    // Every Numbat of the chain has the same shift register and identification length.
    if ((L != 0 && l != L) || (id_bits != 0 && k.m_n_siid_bits / k.m_n_siid != id_bits)) {
      internal_error("Invalid device", __LINE__);
      return;
    }
    L = l;
    id_bits = k.m_n_siid_bits / k.m_n_siid;
    es_chain = es_chain || static_cast<uint32_t>(d.device->get_die_type()) == kNumbatEsDie;
    all.push_back(i);
  }
  if (all.empty()) return;
  const bool es = es_chain && es_setting;

  // The flash images: a Programmer Object File holds one; a design is turned into one.
  std::vector<std::unique_ptr<PGMIO_BITFIELD>> built(m_devices.size());
  std::vector<const PGMIO_BITFIELD*> image(m_devices.size(), nullptr);
  for (size_t i : all) {
    const DEVICE& d = m_devices[i];
    image[i] = d.element->get_bitfield();
    if (d.element->get_path().get_dot_extension_lower() ==
        FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF)) {
      PGMIO_F2P::create_quoll_flash_data(image[i], built[i], const_cast<PGM_DEVICE*>(d.device), false);
      if (built[i] == nullptr) {
        internal_error("Invalid device", __LINE__);
        return;
      }
      image[i] = built[i].get();
    }
  }
  auto taking = [&](uint32_t op) {
    std::vector<size_t> out;
    for (size_t i : all) {
      if (m_devices[i].operations & op) out.push_back(i);
    }
    return out;
  };
  auto consts = [&](size_t i) -> const PGMIO_BOREAS_CONSTANTS& { return m_devices[i].record->get_boreas_constants(); };

  // Silicon ID.
  step_comment("Numbat silicon ID");
  std::vector<std::vector<uint8_t>> ids(m_devices.size());
  {
    std::vector<NUMBAT_PART> parts;
    for (size_t i : all) {
      const bool own_es = es && static_cast<uint32_t>(m_devices[i].device->get_die_type()) == kNumbatEsDie;
      ids[i] = pgmio_numbat_siid(consts(i), own_es);
      parts.push_back({i, ids[i].data(), id_bits, pgmio_numbat_siid_address(consts(i)), id_bits / L, false, false});
    }
    numbat_shift_data(parts, false, false, false, false);
  }
  auto pass = [&](const std::vector<size_t>& who, bool programming, bool blank, bool verify) {
    std::vector<NUMBAT_PART> cfg, ufm;
    for (size_t i : who) {
      cfg.push_back({i, image[i]->get_base_address(), image[i]->get_bit_size(), 0, image[i]->get_bit_size() / L,
                     true, false});
      if (image[i]->get_unvm_base_address() != nullptr && consts(i).m_total_unvm_size / L != 0) {
        ufm.push_back({i, image[i]->get_unvm_base_address(), image[i]->get_unvm_bit_size(),
                       consts(i).m_unvm_start_addr, consts(i).m_total_unvm_size / L, false, false});
      }
    }
    numbat_shift_data(cfg, programming, blank, false, verify);
    if (!ufm.empty()) numbat_shift_data(ufm, programming, blank, false, false);
  };
  const std::vector<size_t> erasing = taking(PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGMIO_JTAG_OP_ERASE);
  if (!erasing.empty()) {
    step_comment("BULK ERASE");
    std::vector<PGM_BIT_ARRAY> storage;
    auto erase = [&](uint32_t offset, bool at_zero, int times) {
      for (int t = 0; t < times; ++t) {
        std::vector<std::pair<size_t, uint32_t>> addresses;
        for (size_t i : erasing) addresses.emplace_back(i, at_zero ? 0 : consts(i).m_unvm_start_addr + offset);
        numbat_shift_addr(addresses);
        load_ir(codes_for(erasing, kNumbatErase, storage), uint64_t{kNumbatErasePulseMs} * 1000);
      }
    };
    erase(0x100, false, es ? 10 : 1);
    erase(0, false, es ? 10 : 1);
    erase(0, true, 1);
  }
  if (const auto who = taking(PGMIO_JTAG_OP_BLANK_CHECK); !who.empty()) {
    step_comment("BLANK CHECK");
    pass(who, false, true, false);
  }
  if (const auto who = taking(PGM_CHAIN_ELEMENT::OP_CONFIGURE); !who.empty()) {
    step_comment("PROGRAM");
    pass(who, true, false, false);
    step_comment("PROGRAMMING DONE BIT");
    std::vector<NUMBAT_PART> parts;
    for (size_t i : who) {
      parts.push_back({i, image[i]->get_base_address(), image[i]->get_bit_size(), 0,
                       std::min<uint32_t>(4, image[i]->get_bit_size() / L), true, false});
    }
    numbat_shift_data(parts, true, false, true, false);
  }
  if (const auto who = taking(PGM_CHAIN_ELEMENT::OP_VERIFY); !who.empty()) {
    step_comment("VERIFY");
    pass(who, false, false, true);
  }
  // The security bit of a design that asks for it, last: a secured device
  // cannot be read back.
  std::vector<NUMBAT_PART> secure;
  for (size_t i : taking(PGM_CHAIN_ELEMENT::OP_CONFIGURE)) {
    if (m_devices[i].element->get_bitfield()->get_security() == 0) continue;
    secure.push_back({i, image[i]->get_base_address(), image[i]->get_bit_size(), 0,
                      std::min<uint32_t>(4, image[i]->get_bit_size() / L), true, true});
  }
  if (!secure.empty()) {
    step_comment("PROGRAMMING SECURITY BIT");
    numbat_shift_data(secure, true, false, true, false);
  }
}
