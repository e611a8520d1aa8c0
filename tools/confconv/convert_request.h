// The command line of "confconv convert": what it asks for, read into one
// request, and the conversion set filled from it (over a setup file's
// conversion when --setup names one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/platform/keymem.h"

// A design placed into the conversion: its page, data line and path.
struct CONVERT_DESIGN {
  uint32_t page = 0;
  uint32_t line = 0;
  bool page_given = false;  // placed after a --page (else: the default page)
  std::string path;
};

// Settings given for one page.
struct CONVERT_PAGE_SETTINGS {
  std::optional<uint32_t> start;
  std::optional<uint32_t> end;
  std::optional<uint8_t> flags;
  std::optional<std::string> name;
  bool any() const { return start || end || flags || name; }
};

// An Intel HEX file of user data for one area.
struct CONVERT_HEX {
  enum AREA { BOTTOM_BOOT, MAIN_BLOCK, TOP_BOOT };
  AREA area;
  std::string path;
  bool absolute = false;
};

struct CONVERT_REQUEST {
  std::vector<CONVERT_DESIGN> designs;
  std::string output;
  std::string type;  // --type: the output's type, whatever its name says (an extension without the dot)
  std::optional<PGMIO_PASSIVE_PROGRAMMING_MODE> mode;
  bool compress = false;
  std::string key_file;
  std::optional<uint32_t> aes_bits;  // --aes: the key's size; else the key file's length gives it
  std::optional<uint32_t> hex_start;
  bool hex_count_down = false;
  std::optional<uint8_t> fill;  // --fill: the bytes outside a flash image's layout

  // The whole conversion.
  std::string device;
  CONVERT_PAGE_SETTINGS pages[PGMIO_CCF::MAX_PAGES];
  std::vector<CONVERT_HEX> hex_files;
  std::string flash_loader;
  std::vector<std::pair<std::string, std::string>> file_options;  // --option NAME=VALUE, in order
  bool map = false;
  std::string map_svg;
  enum UPDATE { NO_UPDATE, REMOTE, LOCAL } update = NO_UPDATE;
  std::string old_file;
  std::string diff;
  std::string key_program_file;  // --key-program-file: the key programming file of the designs' key
  std::string setup;
  std::string save_setup;
  bool check_only = false;

  // Anything beyond the raw outputs' options was given.
  bool needs_conversion_set() const;
  // The page the designs without --page go into: 1 with an update (page 0
  // holds the old file), else 0.
  uint32_t default_page() const { return update == NO_UPDATE ? 0 : 1; }
};

extern const char* const kConvertCommand;
// The arguments of the usage line, and what the help adds after the options.
extern const char* const kConvertSynopsis;
extern const char* const kConvertDetails;

// The values of the options as the parser gives them, one per occurrence.
struct CONVERT_OPTIONS {
  std::vector<std::string> designs;
  std::vector<std::string> values;  // every option's own results are read back in order
};

// Declares the options of "confconv convert" on app.
void declare_convert_options(CLI::App& app, CONVERT_OPTIONS& options);

// Reads the parsed command line into a request, the options in the order
// given; 0 when they make a request, else 2 after printing why.
int convert_request_from(const CLI::App& app, CONVERT_REQUEST& req);

// The values a conversion from the command line starts from for the
// configuration device cfg (no JTAG user code, the internal oscillator, the
// file options a setup file would settle), set on the conversion's file
// options; the conversion's output is a Programmer Object File.
void apply_convert_defaults(PGMIO_CCF& ccf, const PGM_DEVICE* cfg);

// Parses a programming mode: ps, fpp, as or a number 0 to 7.
bool parse_convert_mode(const std::string& text, PGMIO_PASSIVE_PROGRAMMING_MODE& mode);

// The names --option takes (those of the setup file's option elements).
std::string convert_option_names();

// Fills ccf (which may hold a setup file's conversion) with the request:
// what the command line gives replaces what the setup said. The designs of
// the command line replace all pages of the setup; HEX files given for an
// area replace that area's files. key holds the key digits of --key (or
// none). False with a message when a file cannot be read or a value does
// not apply.
bool fill_conversion_set(const CONVERT_REQUEST& req, PGMIO_CCF& ccf, const KEYMEM_SECTION* key,
                         size_t n_key_digits);
