// The command line of "confconv convert": its options, and what it asks
// for read into one conversion request for the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_convert.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/platform/keymem.h"

// The request as the library takes it (confkit/conversion/pgmio_convert.h).
using CONVERT_DESIGN = PGMIO_CONVERT_DESIGN;
using CONVERT_PAGE_SETTINGS = PGMIO_CONVERT_PAGE_SETTINGS;
using CONVERT_HEX = PGMIO_CONVERT_HEX;
using CONVERT_REQUEST = PGMIO_CONVERT_REQUEST;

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
// configuration device cfg (the library's pgmio_apply_convert_defaults).
inline void apply_convert_defaults(PGMIO_CCF& ccf, const PGM_DEVICE* cfg) { pgmio_apply_convert_defaults(ccf, cfg); }

// Parses a programming mode: ps, fpp, as or a number 0 to 7.
inline bool parse_convert_mode(const std::string& text, PGMIO_PASSIVE_PROGRAMMING_MODE& mode) {
  return pgmio_parse_convert_mode(text, mode);
}
