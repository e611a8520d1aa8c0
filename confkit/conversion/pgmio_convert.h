// Converting designs into programming files whose type follows the output's
// extension, as one request: the whole conversion (a conversion set filled
// from the request, checked and converted) for Programmer Object Files of
// configuration devices (.pof), JTAG Indirect Configuration files (.jic),
// the flash HEX output (.hexout) and Intel HEX of a Linden device's
// Programmer Object File; the raw outputs of one chain (.rbf, .ttf, .hex,
// .rpd) built directly from the chain; and the flash image of a
// configuration device's Programmer Object File (.bin, or .hex of one .pof).
//
// The outputs are first written into a private scratch directory; they
// replace their targets (whole or not at all) only when every step
// succeeded and no internal error was reported, so a failed conversion
// leaves nothing behind. What the library reports on the way is delivered
// as messages (to the caller's MSG_CAPTURE when one lives) with the names
// the files end up with; the lines of the files written, what failed and
// bad requests go to the caller's PGMIO_CONVERT_SINK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/platform/export.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/pathkit.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;

// A design placed into the conversion: its page, data line and path.
struct PGMIO_CONVERT_DESIGN {
  uint32_t page = 0;
  uint32_t line = 0;
  bool page_given = false;  // placed into a page named for it (else: the default page)
  std::string path;
};

// Settings given for one page.
struct PGMIO_CONVERT_PAGE_SETTINGS {
  std::optional<uint32_t> start;
  std::optional<uint32_t> end;
  std::optional<uint8_t> flags;
  std::optional<std::string> name;
  bool any() const { return start || end || flags || name; }
};

// An Intel HEX file of user data for one area.
struct PGMIO_CONVERT_HEX {
  enum AREA { BOTTOM_BOOT, MAIN_BLOCK, TOP_BOOT };
  AREA area = MAIN_BLOCK;
  std::string path;
  bool absolute = false;  // its addresses are absolute (else relative to its area)
};

struct PGMIO_CONVERT_REQUEST {
  std::vector<PGMIO_CONVERT_DESIGN> designs;
  std::string output;  // "-" is standard output (raw outputs, with type)
  std::string type;    // the output's type, whatever its name says (an extension without the dot)
  std::optional<PGMIO_PASSIVE_PROGRAMMING_MODE> mode;
  bool compress = false;
  // The encryption key: a key file's path (32 or 64 hexadecimal digits),
  // or its digits already in key memory (key 0, then key 1), which the
  // caller keeps and the conversion never copies out of key memory.
  std::string key_file;
  std::optional<uint32_t> aes_bits;  // the key's size; else the key file's length gives it
  const KEYMEM_SECTION* key = nullptr;
  size_t n_key_digits = 0;
  // Also the key programming file that programs the key into each design's
  // device over JTAG (pgmio_key_program_files.h), with the STAPL text and
  // SVF program beside it as the settings say; empty: none.
  std::string key_program_file;
  std::optional<uint32_t> hex_start;
  bool hex_count_down = false;
  std::optional<uint8_t> fill;  // the bytes outside a flash image's layout

  // The whole conversion.
  std::string device;
  PGMIO_CONVERT_PAGE_SETTINGS pages[PGMIO_CCF::MAX_PAGES];
  std::vector<PGMIO_CONVERT_HEX> hex_files;
  std::string flash_loader;
  std::vector<std::pair<std::string, std::string>> file_options;  // NAME=VALUE, in order
  bool map = false;
  std::string map_svg;
  enum UPDATE { NO_UPDATE, REMOTE, LOCAL } update = NO_UPDATE;
  std::string old_file;
  std::string diff;
  std::string setup;
  std::string save_setup;
  bool check_only = false;

  // A key was given (a file or digits).
  bool has_key() const { return !key_file.empty() || n_key_digits != 0; }
  // Anything beyond the raw outputs' options was given.
  bool needs_conversion_set() const;
  // The page the designs without a page go into: 1 with an update (page 0
  // holds the old file), else 0.
  uint32_t default_page() const { return update == NO_UPDATE ? 0 : 1; }
};

// Where a conversion's own lines go. The defaults collect them.
class PGMIO_CONVERT_SINK {
 public:
  virtual ~PGMIO_CONVERT_SINK();
  // A line about the work: a file written ("<kind> ; <full path>"), the
  // summary, a note.
  virtual void info(const std::string& line);
  // What failed and why (naming the file, never a key).
  virtual void error(const std::string& text);
  // A request that cannot be carried out as given, saying what would be
  // accepted; returns the status 2.
  virtual int usage(const std::string& text);
  // Whether a failure to write target needs no report (a reader of standard
  // output that stopped early).
  virtual bool write_failure_is_silent(const FIO_PATH& target);

  std::vector<std::string> lines;   // the info lines, when collected
  std::vector<std::string> errors;  // the error and usage texts, when collected
};

// Carries out the request; 0 when every output was written, 1 when the
// conversion failed (nothing written), 2 when the request is not one the
// conversion takes. No output replaces a file the request names or the
// conversion reads.
int pgmio_convert(const PGMIO_CONVERT_REQUEST& req, PGMIO_CONVERT_SINK& sink);

// Whether the request's output (by its extension, or by the type given)
// is of a type the conversion writes; true without an output (a setup
// file's output is checked when it is read).
bool pgmio_convert_output_type_known(const PGMIO_CONVERT_REQUEST& req);

// The extensions of the types the conversion writes: ".pof, .jic, ..., .bin".
std::string pgmio_convert_output_extensions();

// Parses a programming mode: ps, fpp, as or a number 0 to 7.
bool pgmio_parse_convert_mode(const std::string& text, PGMIO_PASSIVE_PROGRAMMING_MODE& mode);

// The names of the conversion's file options (those of a setup file's
// option elements), comma-separated.
std::string pgmio_convert_option_names();

// Whether NAME=VALUE is a file option the request may carry; problem says
// why not ("not an option (...): NAME", "not a value of option NAME: VALUE").
bool pgmio_check_convert_option(const std::string& name, const std::string& value, std::string& problem);

// The values a conversion starts from for the configuration device cfg (no
// JTAG user code, the internal oscillator, the file options a setup file
// would settle), set on the conversion's file options; the conversion's
// output is a Programmer Object File.
void pgmio_apply_convert_defaults(PGMIO_CCF& ccf, const PGM_DEVICE* cfg);

// Fills ccf (which may hold a setup file's conversion) with the request:
// what the request gives replaces what the setup said. The designs of the
// request replace all pages of the setup; HEX files given for an area
// replace that area's files. key holds the key digits (or none). False with
// a text in sink when a file cannot be read or a value does not apply.
bool pgmio_fill_conversion_set(const PGMIO_CONVERT_REQUEST& req, PGMIO_CCF& ccf, const KEYMEM_SECTION* key,
                               size_t n_key_digits, PGMIO_CONVERT_SINK& sink);

CONFKIT_API_END
