// The programming steps of each device kind, as SVF scans. The sequence of
// every kind is described step for step in docs/jtag-programming.md; the
// STAPL templates follow the same steps.
#include <cstdio>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_svf.h"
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
// Start-up of the SRAM devices.
constexpr uint64_t kStartupDelayUs = 1000;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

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

void PGMIO_SVF::process_device(size_t index) {
  switch (m_devices[index].kind) {
    case PGMIO_JTAG_KIND_DUNNART: dunnart_configure(index); break;
    case PGMIO_JTAG_KIND_QUENDA:
    case PGMIO_JTAG_KIND_QUENDA_T:
    case PGMIO_JTAG_KIND_CD:
    case PGMIO_JTAG_KIND_LINDEN: flash_device(index); break;
    case PGMIO_JTAG_KIND_NUMBAT: numbat_device(index); break;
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

  auto select = [&](uint32_t wl) {
    switch (kind) {
      case PGMIO_JTAG_KIND_QUENDA: step_comment(format("selecting ADSR%u", wl)); break;
      case PGMIO_JTAG_KIND_LINDEN: step_comment(format("selecting WL 0x%08X", wl)); break;
      default: step_comment(format("selecting WL 0x%04X", wl)); break;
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
    const bool block_erase = kind == PGMIO_JTAG_KIND_LINDEN && cfg_is_on("SVF_EPV_USE_MDBEI") &&
                             !cfg_is_on("SVF_EPV_FULL_CHIP_ERASE") && !d.record->get_linden_constants_list().empty();
    if (block_erase) {
      // Sector by sector: each block's first word line, then the erase.
      step_comment("LINDEN ISC MODE: BLOCK ERASE");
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
        step_comment(format("loading NTPW instruction and applying %ums erase pulse", codes.erase_ms));
      } else {
        step_comment(format("loading ERASE instruction and applying %ums erase pulse", codes.erase_ms));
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
    for (uint32_t wl = 0; wl < n_wl; ++wl) {
      select(wl);
      step_comment(kind == PGMIO_JTAG_KIND_QUENDA ? "applying programming data" : "applying WL data");
      load_ir(index, codes.program, 0);
      load_dr(index, wl_data(wl));
      std::string pulse;
      if (m_with_comments && wl == 0) {
        if (kind == PGMIO_JTAG_KIND_QUENDA) {
          pulse = format("loading NTPW instruction and applying %ums programming pulse", codes.program_us / 1000);
        } else if (kind == PGMIO_JTAG_KIND_CD) {
          pulse = format("applying %uus programming pulse", codes.program_us);
        }
      }
      runtest("IDLE", codes.program_us, "IDLE", pulse);
    }
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_VERIFY) {
    step_comment(kind == PGMIO_JTAG_KIND_QUENDA ? "verify device" : "VERIFY");
    read_all(false, true);
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_READ_BACK) {
    step_comment("READ BACK");
    read_all(false, false);
  }
}

// ---------------------------------------------------------------- Numbat

void PGMIO_SVF::numbat_shift_addr(size_t index, uint32_t address) {
  const uint32_t length = m_devices[index].record->get_boreas_constants().m_addr_reg_length;
  load_ir(index, kNumbatAddressShift, 1);
  // Scan bit j carries address bit length - 1 - j: the most significant bit first.
  PGMIO_SCAN_BITS bits;
  for (uint32_t j = 0; j < length; ++j) bits.append_value((address >> (length - 1 - j)) & 1u, 1);
  load_dr(index, bits);
}

void PGMIO_SVF::numbat_shift_data(size_t index, const uint8_t* data, uint64_t data_bits, uint32_t start,
                                  uint32_t n_words, bool programming, bool blank, bool force, bool verify) {
  const DEVICE& d = m_devices[index];
  const auto& k = d.record->get_boreas_constants();
  const uint32_t L = static_cast<uint32_t>(d.record->get_size_of_shift_register());
  numbat_shift_addr(index, start);
  load_ir(index, programming ? kNumbatProgram : kNumbatRead, 1);
  const uint32_t done_word = k.m_program_done_index / 16;
  const uint32_t done_bit = k.m_program_done_index % 16;
  PGMIO_SCAN_BITS zeros, ones;
  zeros.append_fill(false, L);
  ones.append_fill(true, L);
  for (uint32_t w = 0; w < n_words; ++w) {
    PGMIO_SCAN_BITS word;
    for (uint32_t b = 0; b < L; ++b) {
      const uint32_t data_index = L - 1 - b;  // bit of the word this scan bit carries
      bool value = blank ? true : bit_of(data, data_bits, uint64_t{L} * w + data_index);
      if ((force || verify) && w == done_word && data_index == done_bit) value = false;
      word.append_value(value ? 1 : 0, 1);
    }
    if (programming) {
      load_dr(index, word);
      runtest("IDLE", kNumbatProgramPulseUs, "IDLE", "");
    } else {
      read_dr(index, zeros, word, ones);
    }
  }
}

void PGMIO_SVF::numbat_device(size_t index) {
  const DEVICE& d = m_devices[index];
  const auto& k = d.record->get_boreas_constants();
  const uint32_t L = static_cast<uint32_t>(d.record->get_size_of_shift_register());
  const bool es = static_cast<uint32_t>(d.device->get_die_type()) == kNumbatEsDie && cfg_is_on("NUMBAT_ALLOW_ES_SVF");
  if (L == 0 || k.m_n_siid == 0 || k.m_n_siid_bits % 80 != 0 || k.m_n_siid_bits % L != 0 ||
      k.m_addr_reg_length == 0 || k.m_addr_reg_length > 31) {
    internal_error("Invalid device", __LINE__);
    return;
  }
  // The flash image: a Programmer Object File holds it; a design is turned into it.
  const PGMIO_BITFIELD* image = d.element->get_bitfield();
  std::unique_ptr<PGMIO_BITFIELD> built;
  if (d.element->get_path().get_dot_extension_lower() ==
      FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF)) {
    PGMIO_F2P::create_quoll_flash_data(image, built, const_cast<PGM_DEVICE*>(d.device), false);
    if (built == nullptr) {
      internal_error("Invalid device", __LINE__);
      return;
    }
    image = built.get();
  }
  const uint32_t cfg_words = image->get_bit_size() / L;
  const uint32_t ufm_words = k.m_total_unvm_size / L;
  const uint8_t* ufm = image->get_unvm_base_address();
  const uint64_t ufm_bits = image->get_unvm_bit_size();

  // Silicon ID.
  {
    step_comment("Numbat silicon ID");
    const uint32_t id_bits = k.m_n_siid_bits / k.m_n_siid;
    const std::vector<uint8_t> id = pgmio_numbat_siid(k, es);
    const uint32_t address = pgmio_numbat_siid_address(k);
    numbat_shift_data(index, id.data(), id_bits, address, id_bits / L, false, false, false, false);
  }
  const uint32_t ops = d.operations;
  auto erase = [&](uint32_t address, int times) {
    for (int t = 0; t < times; ++t) {
      numbat_shift_addr(index, address);
      load_ir(index, kNumbatErase, uint64_t{kNumbatErasePulseMs} * 1000);
    }
  };
  auto pass = [&](bool programming, bool blank, bool verify) {
    numbat_shift_data(index, image->get_base_address(), image->get_bit_size(), 0, cfg_words, programming, blank,
                      false, verify);
    if (ufm != nullptr && ufm_words != 0) {
      numbat_shift_data(index, ufm, ufm_bits, k.m_unvm_start_addr, ufm_words, programming, blank, false, false);
    }
  };
  if (ops & (PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGMIO_JTAG_OP_ERASE)) {
    step_comment("BULK ERASE");
    erase(k.m_unvm_start_addr + 0x100, es ? 10 : 1);
    erase(k.m_unvm_start_addr, es ? 10 : 1);
    erase(0, 1);
  }
  if (ops & PGMIO_JTAG_OP_BLANK_CHECK) {
    step_comment("BLANK CHECK");
    pass(false, true, false);
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_CONFIGURE) {
    step_comment("PROGRAM");
    pass(true, false, false);
    step_comment("PROGRAMMING DONE BIT");
    numbat_shift_data(index, image->get_base_address(), image->get_bit_size(), 0, cfg_words < 4 ? cfg_words : 4,
                      true, false, true, false);
  }
  if (ops & PGM_CHAIN_ELEMENT::OP_VERIFY) {
    step_comment("VERIFY");
    pass(false, false, true);
  }
}
