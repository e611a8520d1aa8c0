// A simulated JTAG chain: one IEEE 1149.1 TAP controller per device, with an
// instruction register that captures the device's IR capture value, BYPASS,
// IDCODE (the instruction Test-Logic-Reset selects) and the programming
// registers of the device's kind, enough to hold what is programmed and give
// it back. Players (the STAPL player, an SVF player over remote_bitbang) drive
// it one TCK cycle at a time, so the programs the converters write are tested
// end to end without hardware.
//
// The devices are listed nearest TDI first. Each position is
//   - a programming file: the device of the file, its registers sized from
//     the file's data (configuration register length, word-line count, pages
//     of a serial flash behind its loader, processor memory);
//   - "bypass:NAME": the catalogue device NAME, which has a programming file
//     in no program and answers only BYPASS and IDCODE;
//   - NAME: the catalogue device with its kind's registers sized from the
//     catalogue alone (a Dunnart's configuration register then takes
//     whatever length is shifted into it and drives 0 at TDO, so such a
//     device belongs at the TDO end of a chain, or alone);
//   - a chain file (.cdf, .jcf, .dcf) as the only position: its devices.
// Devices of dies 23 to 29 also hold the design-security key registers.
//
// The kinds' registers (instruction codes from the device's instruction table
// and programming constants, the same functions the converters address them
// with, confkit/jtag/pgmio_jtag_kinds.h):
//   Dunnart     the configuration register, loaded with the program
//               instruction; the start-up instruction marks the device
//               started. A processor-bearing one, once configured, takes the
//               stripe reset (command 0x01 in bits 24-31 of USER0) and then
//               configuration-DMA writes through USER1 (68 bits: address, a
//               32-bit word, 4 byte enables).
//   word-line flash (Quenda R/Bilby, Quenda T, CD, Linden): ISP enable and
//               disable; an address register (least significant bit first);
//               erase sets every word line to ones; program ANDs the shifted
//               word line into the addressed one; read captures it. The
//               all-ones address reads the silicon ID in the low 16 bits. CD
//               and Linden: the check-status instruction captures the 8-bit
//               status register, whose bit 0 is set by a program that could
//               not take its data (a 0 cell that would have to become 1)
//               until the next erase. Linden: the ISP enable instruction
//               selects the 8-bit erase-mode register. Quenda R/Bilby: a
//               margin instruction (high, normal, low) arms the two half-word
//               reads MCSC1 (bits 0 to width/2 - 1 of the addressed word line)
//               and MCSC2 (the rest); the advance instruction's one-bit
//               register moves the address to the next word line at each
//               update.
//   serial flash through its loader: configured and started like a Dunnart,
//               then USER0 takes a 32-bit command (opcode in bits 24-31, byte
//               address below) and USER1 is the page register that reads
//               (0x03) or programs (0x02, AND) the addressed page, or reads the
//               silicon ID (0xAB); 0xC7 erases the flash to ones.
//   Numbat      flash words of the shift-register size: the address register
//               is shifted most significant bit first; program ANDs a word in
//               and read captures one, each advancing the address; erase sets
//               to ones the region of the shifted address (configuration
//               flash below the user flash, then the two user-flash sectors of
//               0x100 words); the identification words are read-only.
//   key (dies 23 to 29, 10-bit IR): 0x00D arms key programming; while armed,
//               0x010 selects the 144-bit fuse register and 0x310 the key
//               register, which takes the length shifted into it (it drives
//               0 at TDO: a key programming program works on its device
//               alone) and whose update programs a key of 128 or 256 bits; 0x0E5 blows the key-secure fuse when
//               a key is programmed and the fuse scan's first bit (the key
//               file's fuse bit 143, its text's last digit) was 1; 0x013
//               captures the 4-bit status: bit 3 key programmed, bit 2
//               key-secure fuse blown. Test-Logic-Reset leaves all of it.
// The register of an instruction a TAP does not know, or of a programming
// instruction while the device is not in ISP, is one bit (BYPASS), so a
// program that skips a step fails its next check.
//
// Bit order: in a shift the bit at TDI enters the register's most significant
// end and the least significant bit leaves at TDO; after n shifts of an n-bit
// register, the first bit shifted is bit 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;

// The TAP controller states, in the order of IEEE 1149.1's state diagram.
enum PGMIO_TAP_STATE : uint8_t {
  PGMIO_TAP_RESET,
  PGMIO_TAP_IDLE,
  PGMIO_TAP_DRSELECT,
  PGMIO_TAP_DRCAPTURE,
  PGMIO_TAP_DRSHIFT,
  PGMIO_TAP_DREXIT1,
  PGMIO_TAP_DRPAUSE,
  PGMIO_TAP_DREXIT2,
  PGMIO_TAP_DRUPDATE,
  PGMIO_TAP_IRSELECT,
  PGMIO_TAP_IRCAPTURE,
  PGMIO_TAP_IRSHIFT,
  PGMIO_TAP_IREXIT1,
  PGMIO_TAP_IRPAUSE,
  PGMIO_TAP_IREXIT2,
  PGMIO_TAP_IRUPDATE,
};
// The state one TCK rising edge leads to from state with that TMS.
PGMIO_TAP_STATE pgmio_tap_next_state(PGMIO_TAP_STATE state, bool tms);

// What one simulated device holds, for tests and reports.
struct PGMIO_JTAG_SIM_DEVICE_STATE {
  std::string name;
  std::string kind;              // "dunnart", "word_flash", "numbat", "sfl" or "bypass"
  PGMIO_TAP_STATE tap = PGMIO_TAP_RESET;
  uint32_t instruction = 0;      // the instruction in force
  uint32_t idcode = 0;           // the IDCODE it answers
  bool isp = false;
  bool started = false;
  uint32_t programmed = 0;       // program updates taken (words, pages, configurations)
  uint64_t config_bits = 0;      // length of the configuration received, 0 for none
  uint32_t config_crc32 = 0;     // CRC-32 of the configuration received (bit i in bit i % 8 of byte i / 8)
  bool has_flash = false;        // serial flash behind a loader
  uint32_t flash_crc32 = 0;      // CRC-32 of the whole flash as bytes
  bool has_memory = false;       // processor memory
  uint32_t memory_crc32 = 0;     // CRC-32 of the processor memory over the design's regions
  uint32_t key_bits = 0;         // length of the key programmed, 0 for none
  uint32_t key_checksum = 0;     // sum of the key's bytes (the CHECKSUM note of a key programming file)
  bool key_secure = false;       // the key-secure fuse is blown
};

class PGMIO_JTAG_SIM_CHAIN {
 public:
  // The chain of these positions (see above), nearest TDI first; null with
  // error set when a position names no device or a file cannot be read.
  static std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> create(const std::vector<std::string>& positions, std::string& error);
  // The chain of these chain elements, nearest TDI first: an element with a
  // programming file is modelled from it, one without one is bypassed. The
  // elements are only read.
  static std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> create(const std::vector<PGM_CHAIN_ELEMENT*>& chain,
                                                      std::string& error);
  ~PGMIO_JTAG_SIM_CHAIN();
  PGMIO_JTAG_SIM_CHAIN(const PGMIO_JTAG_SIM_CHAIN&) = delete;
  PGMIO_JTAG_SIM_CHAIN& operator=(const PGMIO_JTAG_SIM_CHAIN&) = delete;

  // One TCK cycle: returns TDO as the chain drives it before the rising edge,
  // then applies the edge with this TMS and TDI to every TAP.
  bool clock(bool tms, bool tdi);
  // n TCK cycles with TMS low, TDI from bits first .. first + n - 1 of tdi
  // (least significant bit of a byte first), TDO not sampled: what a long
  // data scan does between its first and last cycle.
  void clock_bits(const uint8_t* tdi, uint64_t first, uint64_t n);
  // TDO as the chain drives it now (what a player samples before the next
  // rising edge).
  bool tdo() const;
  // TRST: every TAP to Test-Logic-Reset.
  void reset();
  // The device at position (from 0, nearest TDI) answers idcode from now on.
  void set_idcode(size_t position, uint32_t idcode);

  size_t size() const;
  PGMIO_JTAG_SIM_DEVICE_STATE device_state(size_t position) const;
  // What each device received and holds, as a JSON array, one object per
  // device nearest TDI first. No key value is written, only its length and
  // checksum.
  std::string report() const;

  struct TAP;

 private:
  PGMIO_JTAG_SIM_CHAIN();
  std::vector<std::unique_ptr<TAP>> m_taps;
};

CONFKIT_API_END
