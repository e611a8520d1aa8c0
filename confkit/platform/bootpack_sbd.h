// System Build Descriptor (".sbd"): the text file that describes a processor
// design to bootforge (docs/bootforge.md shows a whole one). One statement a
// line; blanks and tabs separate words; "#" starts a comment that runs to the
// end of the line; empty lines are skipped; keywords and the boot mode are
// matched in any case.
//
//   device         NAME                  catalogue name of the processor device
//   device_type    0 | 1 | 2             which processor device it is
//   boot           flash | serial        where the processor boots from
//   config_device  NAME                  default configuration device (optional)
//   memory         NAME BASE SIZE        a memory the processor's data load into
//
// device, device_type and boot are given once each; config_device at most
// once; memory as often as needed, with a name unique among the memories
// (letters, digits, "_" and ".", starting with a letter or "_"), BASE and
// SIZE as decimal or "0x" hexadecimal numbers, SIZE at least 1, the memory
// ending at or below 2^32 and overlapping no other.
//
// The file is outside input: it is read only up to kMimgSbdMaxBytes, lines
// are at most kMimgSbdMaxLineChars characters, and the memories together hold
// at most kMimgSbdMaxMemoryBytes, so a descriptor never asks for much memory.
// Every refusal names its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

inline constexpr size_t kMimgSbdMaxBytes = 1u << 20;
inline constexpr size_t kMimgSbdMaxLineChars = 1024;
inline constexpr uint64_t kMimgSbdMaxMemoryBytes = 64ull << 20;
inline constexpr size_t kMimgSbdMaxMemories = 64;

struct MIMG_SBD_MEMORY {
  std::string name;
  uint32_t base = 0;
  uint32_t size = 0;
  bool operator==(const MIMG_SBD_MEMORY&) const = default;
};

struct MIMG_SBD {
  std::string device;         // catalogue name of the processor device
  int device_type = -1;       // 0, 1 or 2
  uint8_t boot_from_flash = 0;
  std::string config_device;  // "" when the descriptor names none
  std::vector<MIMG_SBD_MEMORY> memories;  // in file order
};

// Reads a descriptor's text. False with "line N: cause" (or the missing
// statement) in error; sbd is then empty.
bool mimg_parse_sbd(std::string_view text, MIMG_SBD& sbd, std::string& error);

CONFKIT_API_END
