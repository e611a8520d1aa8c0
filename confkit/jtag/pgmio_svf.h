// The SVF converter: writes one Serial Vector Format program for a whole JTAG
// chain. Every device with a programming file is programmed, verified or
// configured by its kind's steps (see docs/jtag-programming.md); every other
// device stays in BYPASS. Statements are built as data (SVF_STATEMENT) and
// written by one PGMIO_SVF_WRITER straight into the output file, which
// replaces its target whole or not at all.
//
// The chain is a vector of elements, the first one nearest TDI; in every scan
// the last element's bits come first (bit 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgm_bit_array.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/devices/pgmio_pcf_data.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/jtag/pgmio_svf_text.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;
class PGM_DEVICE;
class PGMIO_PCF_FILE_INFO;
class PGMIO_BIT_VECTOR;

using PGMIO_CHAIN = std::vector<PGM_CHAIN_ELEMENT*>;

// Frequency texts: optional blanks, a decimal integer, optionally "." and
// digits, optional blanks, and "MHZ", "KHZ" or "HZ" in any case. The value in
// Hz; 0 for a text that is not of this form (or does not fit 32 bits).
uint32_t pgmio_parse_frequency(const std::string& text);
// "25.0 MHz" and the like: one decimal of the value in MHz.
std::string pgmio_frequency_text(uint32_t hz);
// The TCK cycles that last at least delay_us microseconds at hz.
uint64_t pgmio_compute_n_tcks(uint32_t hz, uint64_t delay_us);

// Programming-voltage codes.
enum PGMIO_SVF_VOLTAGE : uint32_t { PGMIO_SVF_1V8 = 0, PGMIO_SVF_3V3 = 1, PGMIO_SVF_5V0 = 2 };

class PGMIO_SVF : public PGMIO_PCF_DATA {
 public:
  // mode_flag is kept for callers that read it back: it would choose the
  // "WAIT" keyword, which is never written (no player knows it).
  // with_comments: step comments are written. max_scan_bits: kept as given.
  PGMIO_SVF(uint32_t mode_flag, bool with_comments, uint32_t max_scan_bits, uint32_t voltage);
  ~PGMIO_SVF() override;

  // Writes the program for the chain at tck_text into path. False (with the
  // message) when a check fails or the file cannot be written; then no file
  // is left and a previous one is kept.
  bool create_output_file(const PGMIO_CHAIN& chain, const std::string& tck_text, const FIO_PATH& path);
  using PGMIO_PCF_DATA::create_output_file;
  // The same into a descriptor (or a text, when out_text is given).
  bool create_output(const PGMIO_CHAIN& chain, const std::string& tck_text, int fd, std::string* out_text);

  // The frequency check: "pgm_svf_tck" wins (with its message) when it parses
  // to a value; else the requested value if it is not 0 and not above the
  // maximum; else EPGMIO_INVALID_FREQUENCY. Sets the frequency used.
  bool check_tck_frequency(const std::string& requested, uint32_t maximum, const std::string& maximum_text);
  uint32_t tck_frequency() const { return m_tck_hz; }
  void set_tck_frequency(uint32_t hz) { m_tck_hz = hz; }
  uint32_t mode_flag() const { return m_mode_flag; }
  bool with_comments() const { return m_with_comments; }
  uint32_t voltage() const { return m_voltage; }

  // ---- statement writers (the writer must be set: set_writer)
  void set_writer(PGMIO_SVF_WRITER* writer) { m_writer = writer; }
  // ENDDR, ENDIR, TRST with their argument.
  void create_statement(SVFE_STATEMENT kind, const std::string& argument);
  // HDR to TIR; null values are left out.
  void create_statement(SVFE_STATEMENT kind, uint64_t n_bits, const PGMIO_SCAN_BITS* tdi,
                        const PGMIO_SCAN_BITS* tdo, const PGMIO_SCAN_BITS* mask,
                        const PGMIO_SCAN_BITS* smask);
  // RUNTEST or WAIT: the run state is written when it differs from the last
  // one written, the end state when it differs from the last end state.
  void create_statement(SVFE_STATEMENT kind, const std::string& run_state, uint32_t n_tcks,
                        const std::string& end_state);
  // STATE with its path.
  void create_statement(SVFE_STATEMENT kind, const std::vector<std::string>& states);
  // A comment line.
  void create_comment(const std::string& text);
  // The next statement carries this comment (only when comments are on).
  void set_pending_comment(const std::string& text);
  // RUNTEST in run_state for delay_us, ending in end_state; a count above 32
  // bits is written as several statements.
  void runtest(const std::string& run_state, uint64_t delay_us, const std::string& end_state,
               const std::string& comment);
  uint64_t compute_n_tcks(uint64_t delay_us) const { return pgmio_compute_n_tcks(m_tck_hz, delay_us); }

  // ---- chain scans. Instructions: one per chain element, null for BYPASS.
  void load_ir(const std::vector<const PGM_BIT_ARRAY*>& instructions, uint64_t delay_us,
               bool activation = false);
  // One element's instruction, every other element in BYPASS.
  void load_ir(size_t index, const PGM_BIT_ARRAY& instruction, uint64_t delay_us, bool activation = false);
  void load_ir(size_t index, uint32_t code, uint64_t delay_us, bool activation = false);
  // Shifts value into element index's data register (one bypass bit for every other element).
  void load_dr(size_t index, const PGMIO_SCAN_BITS& value);
  using PGMIO_PCF_DATA::load_dr;
  // The same, checking what comes out against expected where mask is set.
  void read_dr(size_t index, const PGMIO_SCAN_BITS& value, const PGMIO_SCAN_BITS& expected,
               const PGMIO_SCAN_BITS& mask);
  // Shifts value with one bit per element: the same as load_dr.
  void swap_dr(size_t index, const PGMIO_SCAN_BITS& value) { load_dr(index, value); }
  // Advances the address of a data register by shifting count zero bits with an update.
  void advance_dr(size_t index, uint32_t n_bits);

  // ---- the PGMIO_PCF_DATA slots
  bool create_verify_vectors() override { return true; }
  bool create_program_vectors() override { return true; }
  bool create_vectors() override { return true; }
  void read_dr() override {}

  // One element of the chain as the converter sees it.
  struct DEVICE {
    PGM_CHAIN_ELEMENT* element = nullptr;
    const PGM_DEVICE* device = nullptr;   // the element's device
    const PGM_DEVICE* kind_device = nullptr;
    const PGMIO_PCF_FILE_INFO* record = nullptr;
    PGMIO_JTAG_KIND kind = PGMIO_JTAG_KIND_NONE;
    uint32_t ir_length = 0;
    bool has_file = false;   // a programming file and operations to perform on it
    uint32_t operations = 0;
    std::string jtag_name;
  };
  const std::vector<DEVICE>& devices() const { return m_devices; }

 private:
  bool initial_check(const PGMIO_CHAIN& chain);
  bool prepare(const PGMIO_CHAIN& chain, const std::string& tck_text);
  void write_program();
  void write_header();
  void write_setup();
  void write_idcode_check();
  void write_exit();
  bool kind_present(PGMIO_JTAG_KIND kind) const;
  std::vector<const PGM_BIT_ARRAY*> kind_instruction(PGMIO_JTAG_KIND kind, uint32_t code,
                                                     std::vector<PGM_BIT_ARRAY>& storage) const;
  void step_comment(const std::string& text);
  void scan_dr(size_t index, const PGMIO_SCAN_BITS& value, const PGMIO_SCAN_BITS* expected,
               const PGMIO_SCAN_BITS* mask);
  bool element_ok() const;

  // Kind steps (pgmio_svf_steps.cpp).
  void process_device(size_t index);
  void dunnart_configure(size_t index);
  void dunnart_startup();
  void sfl_device(size_t index);
  void stripe_memory(size_t index);
  void flash_device(size_t index);
  // One Numbat device's part in a data shift.
  struct NUMBAT_PART {
    size_t index;
    const uint8_t* data;
    uint64_t data_bits;
    uint32_t start;
    uint32_t n_words;
    bool config;  // configuration flash: the programming-done bit lies here
    bool secure;  // the security bit is sent as 0 too
  };
  void numbat_devices();
  void numbat_shift_addr(const std::vector<std::pair<size_t, uint32_t>>& addresses);
  void numbat_shift_data(std::vector<NUMBAT_PART> parts, bool programming, bool blank, bool force, bool verify);
  std::vector<const PGM_BIT_ARRAY*> codes_for(const std::vector<size_t>& indices, uint32_t code,
                                              std::vector<PGM_BIT_ARRAY>& storage) const;
  // A data scan with a value per element (null: its bypass bit); with
  // expected and mask, a read.
  void scan_dr_multi(const std::vector<const PGMIO_SCAN_BITS*>& values,
                     const std::vector<const PGMIO_SCAN_BITS*>* expected,
                     const std::vector<const PGMIO_SCAN_BITS*>* mask);
  bool numbat_background() const;
  // A Linden device erased block by block ("SVF_EPV_USE_MDBEI" on,
  // "SVF_EPV_FULL_CHIP_ERASE" off, and it has blocks).
  bool linden_block_erase(const DEVICE& d) const;

  uint32_t m_mode_flag;
  bool m_with_comments;
  uint32_t m_max_scan_bits;
  uint32_t m_voltage;
  uint32_t m_tck_hz = 0;
  uint32_t m_max_hz = 0;
  std::string m_tck_text;
  std::string m_pending_comment;
  std::string m_last_run_state;
  std::string m_last_end_state;
  std::string m_dr_end_state = "IDLE";
  std::string m_ir_end_state = "IRPAUSE";
  PGMIO_SVF_WRITER* m_writer = nullptr;
  std::vector<DEVICE> m_devices;
  // Per element, for Dunnart: its JTAG bitstream as vectors in reverse
  // sending order (the scan refers to their bytes; nothing is stitched).
  std::vector<PGMIO_BIT_VECTOR_LIST> m_bitstreams;
  int m_internal_errors_at_start = 0;
};

// The highest TCK frequency the chain may use, in Hz, with its text; for no
// element with a programming file 0xFFFFFFFF and the text untouched.
extern "C" uint32_t pgmio_get_max_tck_frequency(const PGMIO_CHAIN* chain, std::string* text);

CONFKIT_API_END
