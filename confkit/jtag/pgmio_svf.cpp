#include "confkit/jtag/pgmio_svf.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgm_bit_array.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

// The die of the configuration device that SVF cannot program.
constexpr uint32_t kDieNoSvf = 54;
constexpr uint32_t kMulgaraFamily = 20;

bool is_programming_extension(const std::string& dot_ext) {
  return dot_ext.empty() || dot_ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF) ||
         dot_ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF) ||
         dot_ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JIC);
}

bool has_file(const PGM_CHAIN_ELEMENT& e) { return !e.get_path().empty(); }

// The operations the converter performs; an element with a programming file
// and none of them (a chain file's "Ign" with a full path) stays in BYPASS.
constexpr uint32_t kActions = PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY |
                              PGM_CHAIN_ELEMENT::OP_READ_BACK | PGMIO_JTAG_OP_BLANK_CHECK | PGMIO_JTAG_OP_ERASE;

bool acts_on(const PGM_CHAIN_ELEMENT& e) { return has_file(e) && (e.get_operation_mask() & kActions) != 0; }

}  // namespace

// ---------------------------------------------------------------- frequencies

uint32_t pgmio_parse_frequency(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  unsigned __int128 mantissa = 0;
  uint32_t fraction_digits = 0;
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (++digits > 30) return 0;
    mantissa = mantissa * 10 + static_cast<unsigned>(text[i++] - '0');
  }
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (++digits > 30) return 0;
      mantissa = mantissa * 10 + static_cast<unsigned>(text[i++] - '0');
      ++fraction_digits;
    }
  }
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string unit;
  for (; i < n; ++i) unit.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
  unsigned __int128 scale = 0;
  if (unit == "MHZ") scale = 1000000;
  else if (unit == "KHZ") scale = 1000;
  else if (unit == "HZ") scale = 1;
  else return 0;
  unsigned __int128 value = mantissa * scale;
  for (uint32_t k = 0; k < fraction_digits; ++k) value /= 10;
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

std::string pgmio_frequency_text(uint32_t hz) {
  return gen_format("%.1f MHz", static_cast<double>(hz) / 1e6);
}

uint64_t pgmio_compute_n_tcks(uint32_t hz, uint64_t delay_us) {
  const unsigned __int128 product = static_cast<unsigned __int128>(hz) * delay_us;
  const unsigned __int128 n = (product + 999999) / 1000000;
  return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}

extern "C" uint32_t pgmio_get_max_tck_frequency(const PGMIO_CHAIN* chain, std::string* text) {
  uint32_t best = 0xFFFFFFFFu;
  if (chain == nullptr) return best;
  for (const PGM_CHAIN_ELEMENT* e : *chain) {
    if (e == nullptr || !has_file(*e)) continue;
    const PGM_DEVICE* device = pgmio_jtag_kind_device(*e);
    if (device == nullptr) continue;
    uint32_t hz = 10000000;
    switch (static_cast<uint32_t>(device->get_user_family_type())) {
      case 6: hz = 33000000; break;
      case 9: hz = 25000000; break;
      case 33: hz = 18000000; break;
      default: break;
    }
    if (hz < best) {
      best = hz;
      if (text != nullptr) *text = pgmio_frequency_text(hz);
    }
  }
  return best;
}

// ---------------------------------------------------------------- converter

PGMIO_SVF::PGMIO_SVF(uint32_t mode_flag, bool with_comments, uint32_t max_scan_bits, uint32_t voltage)
    : m_mode_flag(mode_flag), m_with_comments(with_comments), m_max_scan_bits(max_scan_bits),
      m_voltage(voltage) {}

PGMIO_SVF::~PGMIO_SVF() = default;

bool PGMIO_SVF::check_tck_frequency(const std::string& requested, uint32_t maximum,
                                    const std::string& maximum_text) {
  const std::string setting = cfg_get_value("pgm_svf_tck");
  const uint32_t forced = pgmio_parse_frequency(setting);
  if (forced != 0) {
    m_tck_hz = forced;
    pgmio_report(IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY(setting, requested));
    return true;
  }
  const uint32_t hz = pgmio_parse_frequency(requested);
  if (hz != 0 && hz <= maximum) {
    m_tck_hz = hz;
    return true;
  }
  pgmio_report(EPGMIO_INVALID_FREQUENCY(requested, maximum_text));
  return false;
}

// ---- statement writers

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, const std::string& argument) {
  if (kind != SVFE_ENDDR && kind != SVFE_ENDIR && kind != SVFE_TRST) {
    MSG_INTERNAL_ERROR::report("wrong create statement function", "PGMIO", __FILE__, __LINE__);
    return;
  }
  if (argument.empty()) {
    MSG_INTERNAL_ERROR::report("create statement type 1", "PGMIO", __FILE__, __LINE__);
    return;
  }
  SVF_STATEMENT s;
  s.kind = kind;
  s.argument = argument;
  s.comment = std::move(m_pending_comment);
  m_pending_comment.clear();
  if (m_writer) m_writer->write(s);
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, uint64_t n_bits, const PGMIO_SCAN_BITS* tdi,
                                 const PGMIO_SCAN_BITS* tdo, const PGMIO_SCAN_BITS* mask,
                                 const PGMIO_SCAN_BITS* smask) {
  if (!svfe_is_scan(kind)) {
    MSG_INTERNAL_ERROR::report("wrong create statement function", "PGMIO", __FILE__, __LINE__);
    return;
  }
  for (const PGMIO_SCAN_BITS* v : {tdi, tdo, mask, smask}) {
    if (v != nullptr && v->n_bits() != n_bits) {
      MSG_INTERNAL_ERROR::report("create statement type 1", "PGMIO", __FILE__, __LINE__);
      return;
    }
  }
  SVF_STATEMENT s;
  s.kind = kind;
  s.n_bits = n_bits;
  s.tdi = tdi;
  s.tdo = tdo;
  s.mask = mask;
  s.smask = smask;
  s.comment = std::move(m_pending_comment);
  m_pending_comment.clear();
  if (m_writer) m_writer->write(s);
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, const std::string& run_state, uint32_t n_tcks,
                                 const std::string& end_state) {
  if (kind != SVFE_RUNTEST && kind != SVFE_WAIT) {
    MSG_INTERNAL_ERROR::report("wrong create statement function", "PGMIO", __FILE__, __LINE__);
    return;
  }
  SVF_STATEMENT s;
  // "WAIT" is not a keyword players know: the run-test statement is always RUNTEST.
  s.kind = SVFE_RUNTEST;
  if (!run_state.empty() && run_state != m_last_run_state) {
    s.run_state = run_state;
    m_last_run_state = run_state;
  }
  s.n_tcks = n_tcks;
  if (!end_state.empty() && end_state != m_last_end_state) {
    s.end_state = end_state;
    m_last_end_state = end_state;
  }
  s.comment = std::move(m_pending_comment);
  m_pending_comment.clear();
  if (m_writer) m_writer->write(s);
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, const std::vector<std::string>& states) {
  if (kind != SVFE_STATE) {
    MSG_INTERNAL_ERROR::report("wrong create statement function", "PGMIO", __FILE__, __LINE__);
    return;
  }
  if (states.empty()) {
    MSG_INTERNAL_ERROR::report("create statement type 1", "PGMIO", __FILE__, __LINE__);
    return;
  }
  SVF_STATEMENT s;
  s.kind = SVFE_STATE;
  s.states = states;
  s.comment = std::move(m_pending_comment);
  m_pending_comment.clear();
  if (m_writer) m_writer->write(s);
}

void PGMIO_SVF::create_comment(const std::string& text) {
  SVF_STATEMENT s;
  s.kind = SVFE_COMMENT;
  s.comment = text;
  if (m_writer) m_writer->write(s);
}

void PGMIO_SVF::set_pending_comment(const std::string& text) {
  if (m_with_comments) m_pending_comment = text;
}

void PGMIO_SVF::step_comment(const std::string& text) {
  if (m_with_comments) create_comment(text);
}

void PGMIO_SVF::runtest(const std::string& run_state, uint64_t delay_us, const std::string& end_state,
                        const std::string& comment) {
  uint64_t n = compute_n_tcks(delay_us);
  if (n == 0) n = 1;
  set_pending_comment(comment);
  while (n > 0) {
    const uint32_t part = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
    create_statement(SVFE_RUNTEST, run_state, part, end_state);
    n -= part;
  }
}

// ---- chain scans

void PGMIO_SVF::load_ir(const std::vector<const PGM_BIT_ARRAY*>& instructions, uint64_t delay_us,
                        bool activation) {
  PGMIO_SCAN_BITS tdi;
  for (size_t k = m_devices.size(); k-- > 0;) {
    const uint32_t len = m_devices[k].ir_length;
    const PGM_BIT_ARRAY* code = k < instructions.size() ? instructions[k] : nullptr;
    if (code == nullptr) {
      tdi.append_fill(true, len);
    } else {
      if (code->n_bits() != len) {
        MSG_INTERNAL_ERROR::report("instruction length == ir length", "PGMIO", __FILE__, __LINE__);
      }
      for (uint32_t b = 0; b < len; ++b) tdi.append_value(b < code->n_bits() && (*code)[b] ? 1 : 0, 1);
    }
  }
  create_statement(SVFE_SIR, tdi.n_bits(), &tdi, nullptr, nullptr, nullptr);
  if (delay_us != 0) {
    const uint64_t n = compute_n_tcks(delay_us);
    runtest("IDLE", delay_us, "IDLE",
            activation ? gen_format("apply %llu clocks for instruction activation and delay",
                                static_cast<unsigned long long>(n))
                       : gen_format("apply %llu clocks for delay", static_cast<unsigned long long>(n)));
  }
}

void PGMIO_SVF::load_ir(size_t index, const PGM_BIT_ARRAY& instruction, uint64_t delay_us, bool activation) {
  std::vector<const PGM_BIT_ARRAY*> codes(m_devices.size(), nullptr);
  if (index < codes.size()) codes[index] = &instruction;
  load_ir(codes, delay_us, activation);
}

void PGMIO_SVF::load_ir(size_t index, uint32_t code, uint64_t delay_us, bool activation) {
  const uint32_t len = index < m_devices.size() ? m_devices[index].ir_length : 10;
  PGM_BIT_ARRAY bits(len, 0);
  bits.copy(code, 0, 0, len < 32 ? len : 32);
  load_ir(index, bits, delay_us, activation);
}

namespace {

void append_pieces(PGMIO_SCAN_BITS& dst, const PGMIO_SCAN_BITS& src) {
  for (const auto& p : src.pieces()) {
    if (p.data) {
      dst.append_bits(p.data, p.first, p.count);
    } else if (p.fill) {
      dst.append_fill(p.value != 0, p.count);
    } else {
      for (uint64_t b = 0; b < p.count; ++b) dst.append_value(src.piece_bit(p, b), 1);
    }
  }
}

}  // namespace

void PGMIO_SVF::scan_dr_multi(const std::vector<const PGMIO_SCAN_BITS*>& values,
                              const std::vector<const PGMIO_SCAN_BITS*>* expected,
                              const std::vector<const PGMIO_SCAN_BITS*>* mask) {
  const bool reading = expected != nullptr && mask != nullptr;
  // A chain of one device shifts the device's own values: written as they
  // are, without a second list of their pieces (a configuration's frames
  // number thousands).
  if (!reading && m_devices.size() == 1 && !values.empty() && values[0] != nullptr) {
    create_statement(SVFE_SDR, values[0]->n_bits(), values[0], nullptr, nullptr, nullptr);
    return;
  }
  PGMIO_SCAN_BITS tdi, tdo, msk;
  for (size_t k = m_devices.size(); k-- > 0;) {
    const PGMIO_SCAN_BITS* v = k < values.size() ? values[k] : nullptr;
    if (v == nullptr) {
      tdi.append_fill(false, 1);
      if (reading) {
        tdo.append_fill(false, 1);
        msk.append_fill(false, 1);
      }
      continue;
    }
    append_pieces(tdi, *v);
    if (reading) {
      const PGMIO_SCAN_BITS* e = k < expected->size() ? (*expected)[k] : nullptr;
      const PGMIO_SCAN_BITS* m = k < mask->size() ? (*mask)[k] : nullptr;
      if (e == nullptr || m == nullptr || e->n_bits() != v->n_bits() || m->n_bits() != v->n_bits()) {
        MSG_INTERNAL_ERROR::report("expected.n_bits() == value.n_bits()", "PGMIO", __FILE__, __LINE__);
        return;
      }
      append_pieces(tdo, *e);
      append_pieces(msk, *m);
    }
  }
  create_statement(SVFE_SDR, tdi.n_bits(), &tdi, reading ? &tdo : nullptr, reading ? &msk : nullptr, nullptr);
}

void PGMIO_SVF::scan_dr(size_t index, const PGMIO_SCAN_BITS& value, const PGMIO_SCAN_BITS* expected,
                        const PGMIO_SCAN_BITS* mask) {
  std::vector<const PGMIO_SCAN_BITS*> values(m_devices.size(), nullptr), exp(m_devices.size(), nullptr),
      msk(m_devices.size(), nullptr);
  if (index < values.size()) {
    values[index] = &value;
    exp[index] = expected;
    msk[index] = mask;
  }
  const bool reading = expected != nullptr && mask != nullptr;
  scan_dr_multi(values, reading ? &exp : nullptr, reading ? &msk : nullptr);
}

void PGMIO_SVF::load_dr(size_t index, const PGMIO_SCAN_BITS& value) { scan_dr(index, value, nullptr, nullptr); }

void PGMIO_SVF::read_dr(size_t index, const PGMIO_SCAN_BITS& value, const PGMIO_SCAN_BITS& expected,
                        const PGMIO_SCAN_BITS& mask) {
  scan_dr(index, value, &expected, &mask);
}

void PGMIO_SVF::advance_dr(size_t index, uint32_t n_bits) {
  PGMIO_SCAN_BITS zeros;
  zeros.append_fill(false, n_bits);
  load_dr(index, zeros);
}

// ---- conversion

bool PGMIO_SVF::initial_check(const PGMIO_CHAIN& chain) {
  bool any_file = false;
  for (const PGM_CHAIN_ELEMENT* e : chain) {
    if (e == nullptr || e->get_device() == nullptr) {
      MSG_INTERNAL_ERROR::report("no usable device found", "PGMIO", __FILE__, __LINE__);
      return false;
    }
    if (!has_file(*e)) continue;
    any_file = true;
    if (!is_programming_extension(e->get_path().get_dot_extension_lower())) {
      pgmio_report(EPGMIO_UNSUPPORTED_FILE_EXTENSION(e->get_path().get_full_path()));
      return false;
    }
  }
  if (!any_file) {
    pgmio_report(EPGMIO_NO_PROGRAMMING_FILE());
    return false;
  }
  for (const PGM_CHAIN_ELEMENT* e : chain) {
    if (!acts_on(*e)) continue;
    const PGM_DEVICE* device = e->get_device();
    if (static_cast<uint32_t>(device->get_die_type()) == kDieNoSvf) {
      pgmio_report(EPGMIO_SVF_DOES_NOT_SUPPORT(device->get_name()));
      return false;
    }
    if (static_cast<uint32_t>(device->get_family_type()) == kMulgaraFamily) {
      pgmio_report(EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT());
      return false;
    }
    const PGMIO_JTAG_KIND kind = pgmio_jtag_kind(*e);
    // Kinds whose steps are written here; the others are refused by name.
    const bool built = kind == PGMIO_JTAG_KIND_DUNNART || kind == PGMIO_JTAG_KIND_QUENDA_T ||
                       kind == PGMIO_JTAG_KIND_NUMBAT || kind == PGMIO_JTAG_KIND_QUENDA ||
                       kind == PGMIO_JTAG_KIND_CD || kind == PGMIO_JTAG_KIND_LINDEN ||
                       kind == PGMIO_JTAG_KIND_SFL;
    if (!built) {
      std::string name = device->get_name();
      PGM_JTAG_INFO::pgm_get_jtag_device(device->get_name(), name);
      pgmio_report(EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT(name));
      return false;
    }
    if (e->get_bitfield() == nullptr) {
      MSG_INTERNAL_ERROR::report("Invalid device", "PGMIO", __FILE__, __LINE__);
      return false;
    }
  }
  return true;
}

bool PGMIO_SVF::prepare(const PGMIO_CHAIN& chain, const std::string& tck_text) {
  m_devices.clear();
  m_bitstreams.clear();
  if (!initial_check(chain)) return false;
  std::string max_text;
  m_max_hz = pgmio_get_max_tck_frequency(&chain, &max_text);
  if (!check_tck_frequency(tck_text, m_max_hz, max_text)) return false;
  m_tck_text = tck_text;
  for (PGM_CHAIN_ELEMENT* e : chain) {
    DEVICE d;
    d.element = e;
    d.device = e->get_device();
    d.kind_device = pgmio_jtag_kind_device(*e);
    d.ir_length = d.device->ir_length();
    d.has_file = acts_on(*e);
    d.kind = d.has_file ? pgmio_jtag_kind(*e) : PGMIO_JTAG_KIND_NONE;
    d.operations = e->get_operation_mask();
    d.jtag_name = d.device->get_name();
    if (d.device->is_korvex_provided()) PGM_JTAG_INFO::pgm_get_jtag_device(d.device->get_name(), d.jtag_name);
    if (d.device->is_korvex_provided()) {
      auto* container = const_cast<PGM_DEVICE*>(d.device)->get_pcf_info();
      d.record = container ? container->get_first(d.device->get_pcf()) : nullptr;
    }
    if (d.has_file && d.record == nullptr) {
      MSG_INTERNAL_ERROR::report("Invalid device", "PGMIO", __FILE__, __LINE__);
      return false;
    }
    if (d.has_file && !e->get_ips_path().empty() && FIO_FILE_SYSTEM::exists(e->get_ips_path())) {
      if (!e->read_ips_file()) return false;
      if (const PGM_JTAG_BSR* bsr = e->get_jtag_bsr()) {
        for (uint32_t c = 0; c < bsr->n_bsr_cells(); ++c) {
          if (bsr->get_bsr_setting(c) == 'S') {
            pgmio_report(EPGMIO_SVF_CANTSUPPORT_SAMPLE());
            return false;
          }
        }
      }
    }
    m_devices.push_back(d);
    // A Dunnart's configuration data are built before anything is written.
    // (A serial flash loader's design is configured whatever is done to its flash.)
    if ((d.kind == PGMIO_JTAG_KIND_DUNNART && (d.operations & PGM_CHAIN_ELEMENT::OP_CONFIGURE)) ||
        d.kind == PGMIO_JTAG_KIND_SFL) {
      // The element's vectors move into the program: one copy of the
      // bitstream is in memory while the program is written.
      PGMIO_BIT_VECTOR_LIST list;
      if (!pgmio_jtag_bitstream(*e, list)) {
        MSG_INTERNAL_ERROR::report("Invalid device", "PGMIO", __FILE__, __LINE__);
        return false;
      }
      m_bitstreams.resize(chain.size());
      m_bitstreams[m_devices.size() - 1] = std::move(list);
    }
  }
  m_bitstreams.resize(chain.size());
  return true;
}

bool PGMIO_SVF::element_ok() const { return MSG_INTERNAL_ERROR::count() == m_internal_errors_at_start; }

bool PGMIO_SVF::kind_present(PGMIO_JTAG_KIND kind) const {
  for (const DEVICE& d : m_devices) {
    if (d.kind == kind) return true;
  }
  return false;
}

std::vector<const PGM_BIT_ARRAY*> PGMIO_SVF::kind_instruction(PGMIO_JTAG_KIND kind, uint32_t code,
                                                              std::vector<PGM_BIT_ARRAY>& storage) const {
  storage.clear();
  storage.reserve(m_devices.size());
  std::vector<const PGM_BIT_ARRAY*> codes(m_devices.size(), nullptr);
  for (size_t k = 0; k < m_devices.size(); ++k) {
    if (m_devices[k].kind != kind) continue;
    const uint32_t len = m_devices[k].ir_length;
    storage.emplace_back(len, 0);
    storage.back().copy(code, 0, 0, len < 32 ? len : 32);
    codes[k] = &storage.back();
  }
  return codes;
}

void PGMIO_SVF::write_header() {
  if (!cfg_is_on("pgmio_regtest")) {
    std::string legal = gen_get_legal_text();
    size_t at = 0;
    while (at < legal.size()) {
      size_t end = legal.find('\n', at);
      if (end == std::string::npos) end = legal.size();
      create_comment(legal.substr(at, end - at));
      at = end + 1;
    }
    create_comment("");
    create_comment(std::string("Ostrel II SVF converter ") + ver_get_korvex_short_version());
    for (size_t k = 0; k < m_devices.size(); ++k) {
      const DEVICE& d = m_devices[k];
      std::string line = gen_format("Device #%zu: ", k + 1) + d.jtag_name;
      FIO_FILE_STATUS status;
      if (has_file(*d.element) && FIO_FILE_SYSTEM::status(d.element->get_path(), status)) {
        char when[64] = "";
        std::tm tm{};
        localtime_r(&status.modification_time, &tm);
        std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
        line += " - " + d.element->get_display_path().get_full_path() + " " + when;
      } else {
        line += " - no programming file";
      }
      create_comment(line);
    }
  }
  // USERCODE and CHECKSUM notes, as the STAPL files carry them.
  std::string usercodes, checksums;
  bool any_code = false, any_sum = false;
  for (const DEVICE& d : m_devices) {
    const bool file = has_file(*d.element);
    const uint32_t code = file && d.element->get_bitfield() ? d.element->get_bitfield()->get_jtag_user_code() : 0;
    const uint32_t sum = file ? d.element->get_checksum(false) : 0;
    if (!usercodes.empty()) usercodes += ", ";
    if (!checksums.empty()) checksums += ", ";
    usercodes += code ? gen_format("%08X", code) : "-";
    checksums += sum ? gen_format("%08X", sum) : "-";
    any_code = any_code || code != 0;
    any_sum = any_sum || sum != 0;
  }
  if (any_code) create_comment("NOTE \"USERCODE\" \"" + usercodes + "\";");
  if (any_sum) create_comment("NOTE \"CHECKSUM\" \"" + checksums + "\";");
  create_comment("");
  create_comment("");
  if (m_writer) m_writer->write_frequency(m_tck_hz);
  // The pulse widths of the flash kinds present, in time and in TCK cycles.
  auto pulses = [&](PGMIO_JTAG_KIND kind, const char* name, bool program_in_us) {
    for (const DEVICE& d : m_devices) {
      PGMIO_WORD_FLASH_CODES codes;
      if (d.kind != kind || d.record == nullptr || !pgmio_word_flash_codes(*d.device, *d.record, kind, codes)) continue;
      create_comment(gen_format("Erase pulse width (%s): %ums (%llu)", name, codes.erase_ms,
                            static_cast<unsigned long long>(compute_n_tcks(uint64_t{codes.erase_ms} * 1000))));
      if (kind == PGMIO_JTAG_KIND_QUENDA) return;
      const unsigned long long n = compute_n_tcks(codes.program_us);
      create_comment(program_in_us ? gen_format("Program pulse width (%s): %uus (%llu)", name, codes.program_us, n)
                                   : gen_format("Program pulse width (%s): %ums (%llu)", name, codes.program_us / 1000, n));
      return;
    }
  };
  pulses(PGMIO_JTAG_KIND_QUENDA, "Quenda R/Bilby", false);
  pulses(PGMIO_JTAG_KIND_QUENDA_T, "Quenda T/Wirra/Quenda V", false);
  pulses(PGMIO_JTAG_KIND_CD, "CD", true);
}

void PGMIO_SVF::write_setup() {
  set_pending_comment("setup SVF and devices");
  create_statement(SVFE_TRST, std::string("ABSENT"));
  create_statement(SVFE_ENDDR, m_dr_end_state);
  create_statement(SVFE_ENDIR, m_ir_end_state);
  create_statement(SVFE_STATE, std::vector<std::string>{"IDLE"});
  write_idcode_check();
  std::vector<PGM_BIT_ARRAY> storage;
  if (kind_present(PGMIO_JTAG_KIND_QUENDA)) {
    step_comment("Quenda R/Bilby enter ISP");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_QUENDA, 0x071, storage), 1000);
  }
  if (kind_present(PGMIO_JTAG_KIND_QUENDA_T)) {
    // The clamp vector: pins held at their pin-state file's levels while the
    // devices are in ISP.
    for (size_t k = 0; k < m_devices.size(); ++k) {
      DEVICE& d = m_devices[k];
      if (d.kind != PGMIO_JTAG_KIND_QUENDA_T || d.element->get_ips_path().empty()) continue;
      const PGM_JTAG_BSR* bsr = d.element->get_jtag_bsr();
      if (bsr == nullptr || !bsr->use_isp_clamp()) continue;
      PGM_BIT_ARRAY vector(bsr->n_bsr_cells() * 3, 0);
      bsr->make_bsr_vector(vector, false);
      step_comment("Quenda T/Wirra/Quenda V clamp vector");
      load_ir(k, d.device->instr(PGM_INSTR_SAMPLE), 0);
      PGMIO_SCAN_BITS bits;
      for (uint32_t b = 0; b < vector.n_bits(); ++b) bits.append_value(vector[b] ? 1 : 0, 1);
      load_dr(k, bits);
    }
    step_comment("Quenda T/Wirra/Quenda V enable ISP");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_QUENDA_T, 0x332, storage), 1000);
  }
  if (kind_present(PGMIO_JTAG_KIND_CD)) {
    step_comment("CD enable ISP");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_CD, 0x044, storage), 1000);
  }
  if (kind_present(PGMIO_JTAG_KIND_NUMBAT)) {
    step_comment("Numbat enable ISP");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_NUMBAT, numbat_background() ? 0x199 : 0x2CC, storage), 1000);
  }
  if (kind_present(PGMIO_JTAG_KIND_LINDEN)) {
    step_comment("LINDEN PENDCFG");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_LINDEN, 0x065, storage), 1000);
    step_comment("CD enable ISP");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_LINDEN, 0x044, storage), 5);
    // The enable instruction selects each Linden device's erase-mode
    // register: block erase where the device is erased block by block.
    std::vector<PGMIO_SCAN_BITS> modes(m_devices.size());
    std::vector<const PGMIO_SCAN_BITS*> values(m_devices.size(), nullptr);
    bool any_block = false;
    for (size_t k = 0; k < m_devices.size(); ++k) {
      if (m_devices[k].kind != PGMIO_JTAG_KIND_LINDEN) continue;
      const bool block = linden_block_erase(m_devices[k]);
      modes[k].append_value(block ? PGMIO_LINDEN_MODE_BLOCK_ERASE : 0, PGMIO_LINDEN_MODE_BITS);
      values[k] = &modes[k];
      any_block = any_block || block;
    }
    if (any_block) {
      step_comment("LINDEN ISC MODE: BLOCK ERASE");
      scan_dr_multi(values, nullptr, nullptr);
    }
  }
}

void PGMIO_SVF::write_idcode_check() {
  // Every device with a programming file must answer with its IDCODE before
  // anything is changed on it.
  std::vector<const PGM_BIT_ARRAY*> codes(m_devices.size(), nullptr);
  bool any = false;
  for (size_t k = 0; k < m_devices.size(); ++k) {
    const DEVICE& d = m_devices[k];
    if (!d.has_file || d.device->jtag_info()->n_idcodes() == 0 ||
        d.device->jtag_info()->instr_is_bypass(PGM_INSTR_IDCODE)) {
      continue;
    }
    codes[k] = &d.device->instr(PGM_INSTR_IDCODE);
    any = true;
  }
  if (!any) return;
  step_comment("checking IDCODE");
  load_ir(codes, 0);
  PGMIO_SCAN_BITS tdi, tdo, mask;
  for (size_t k = m_devices.size(); k-- > 0;) {
    if (codes[k] == nullptr) {
      tdi.append_fill(false, 1);
      tdo.append_fill(false, 1);
      mask.append_fill(false, 1);
      continue;
    }
    const PGM_IDCODE id = pgmio_jtag_idcode(*m_devices[k].element);
    tdi.append_fill(false, 32);
    tdo.append_value(id.idcode & id.mask, 32);
    mask.append_value(id.mask, 32);
  }
  create_statement(SVFE_SDR, tdi.n_bits(), &tdi, &tdo, &mask, nullptr);
}

void PGMIO_SVF::write_exit() {
  std::vector<PGM_BIT_ARRAY> storage;
  if (kind_present(PGMIO_JTAG_KIND_QUENDA)) {
    step_comment("Quenda R/Bilby exit ISP");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_QUENDA, 0x079, storage), 1000);
  }
  if (kind_present(PGMIO_JTAG_KIND_QUENDA_T)) {
    step_comment("Quenda T/Wirra/Quenda V disable ISP");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_QUENDA_T, 0x006, storage), 1000);
  }
  if (kind_present(PGMIO_JTAG_KIND_CD) || kind_present(PGMIO_JTAG_KIND_LINDEN)) {
    // One scan with the disable instruction at every CD and Linden device.
    step_comment("CD disable ISP");
    auto codes = kind_instruction(PGMIO_JTAG_KIND_CD, 0x04A, storage);
    std::vector<PGM_BIT_ARRAY> linden_storage;
    auto linden = kind_instruction(PGMIO_JTAG_KIND_LINDEN, 0x04A, linden_storage);
    for (size_t k = 0; k < codes.size(); ++k) {
      if (codes[k] == nullptr) codes[k] = linden[k];
    }
    load_ir(codes, 1000);
  }
  if (kind_present(PGMIO_JTAG_KIND_NUMBAT)) {
    step_comment("Numbat disable ISP");
    load_ir(kind_instruction(PGMIO_JTAG_KIND_NUMBAT, numbat_background() ? 0x166 : 0x201, storage), 1000);
  }
  dunnart_startup();
  step_comment("Load BYPASS instruction");
  load_ir(std::vector<const PGM_BIT_ARRAY*>(m_devices.size(), nullptr), 1000);
  create_statement(SVFE_STATE, std::vector<std::string>{"IDLE"});
}

void PGMIO_SVF::write_program() {
  m_last_run_state.clear();
  m_last_end_state.clear();
  m_pending_comment.clear();
  write_header();
  write_setup();
  for (size_t k = 0; k < m_devices.size(); ++k) {
    if (m_devices[k].has_file) process_device(k);
  }
  write_exit();
}

bool PGMIO_SVF::create_output(const PGMIO_CHAIN& chain, const std::string& tck_text, int fd,
                              std::string* out_text) {
  m_internal_errors_at_start = MSG_INTERNAL_ERROR::count();
  if (!prepare(chain, tck_text) || !element_ok()) return false;
  std::unique_ptr<PGMIO_SVF_WRITER> writer =
      out_text ? std::make_unique<PGMIO_SVF_WRITER>(out_text) : std::make_unique<PGMIO_SVF_WRITER>(fd);
  m_writer = writer.get();
  write_program();
  const bool ok = writer->flush() && element_ok();
  m_writer = nullptr;
  return ok;
}

bool PGMIO_SVF::create_output_file(const PGMIO_CHAIN& chain, const std::string& tck_text, const FIO_PATH& path) {
  m_internal_errors_at_start = MSG_INTERNAL_ERROR::count();
  // Every check is made before the file is touched.
  if (!prepare(chain, tck_text) || !element_ok()) return false;
  std::string reason;
  bool generated = true;
  const bool ok = fio_replace_file(
      path,
      [&](int fd, const std::string&, std::string& why) {
        PGMIO_SVF_WRITER writer(fd);
        m_writer = &writer;
        write_program();
        m_writer = nullptr;
        if (!writer.flush()) {
          why = writer.failure();
          return false;
        }
        if (!element_ok()) {
          generated = false;
          why = "internal error";
          return false;
        }
        return true;
      },
      reason);
  m_bitstreams.clear();
  if (!ok) {
    msg_local_vdebug("PGMIO", "Writing %s failed: %s", path.get_full_path().c_str(), reason.c_str());
    if (generated) pgmio_report(EPGMIO_FILE_IO_ERROR(path.get_full_path()));
    return false;
  }
  return true;
}
