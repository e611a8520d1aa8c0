// "confconv convert": converts designs into programming files whose type
// follows the output's extension.
//
// The whole conversion (a conversion set, checked and then converted by the
// library) makes Programmer Object Files for configuration devices (.pof),
// JTAG Indirect Configuration files through a serial flash loader (.jic),
// the flash HEX output (.hexout), Intel HEX of a Linden device's Programmer
// Object File (.hex of a .pof) and the raw outputs. Designs
// go into pages (--page N before the files of page N) and data lines
// (--line D); --device names the configuration device (default: the first
// design's default configuration device, or the old file's device of an
// update), --mode the scheme (default: active serial for a serial
// configuration device, else passive serial). Intel HEX user data, the flash
// loader, file options, the memory map report and its picture, and remote
// or local updates appended to an old Programmer Object File with their
// difference file are options. --setup FILE.cof loads a conversion from a
// setup file (what the command line gives beside it wins); --save-setup
// FILE.cof writes the conversion as a setup file; --check checks the
// conversion without converting (writing only the setup file).
//
// Raw outputs of one chain, without any of the options above, are built
// directly from the chain:
//
//   .rbf  Raw Binary File        the chain's configuration bitstream, byte by byte
//   .ttf  Tabular Text File      the same bytes as decimal numbers, 16 a line
//   .hex  Intel HEX output       the same bytes from --hex-start ADDR (default 0),
//                                counting up unless --hex-count-down is given
//   .rpd  raw programming data   the memory image of one serial configuration
//                                device (its Programmer Object File) as it is
//
// --compress has every device decompress its data on chip; --key KEYFILE
// encrypts with the key held in KEYFILE (32 or 64 hexadecimal digits, never
// shown): AES-128 or AES-256 as --aes says, else as the key's length says;
// a key that does not fill the size is refused, never cut or padded. Each file written is reported as "<kind> ; <full path>", followed
// for the whole conversion by a summary line.
//
// The outputs are first written into a private scratch directory; they replace
// their targets (whole or not at all) only when every step succeeded and no
// internal error was reported, so a failed conversion leaves nothing behind.
//
// The conversion is the library's (confkit/conversion/pgmio_convert.h): the
// command reads its command line into a request, hands it over and shows
// what comes back.
#include <cstdio>
#include <string>

#include "commands.h"
#include "convert_output.h"
#include "convert_request.h"
#include "confkit/conversion/pgmio_convert.h"

namespace {

// The conversion's lines as the command shows them: information on the
// information stream, failures on standard error headed by the command,
// bad requests with the short usage.
class CONVERT_CONSOLE : public PGMIO_CONVERT_SINK {
 public:
  explicit CONVERT_CONSOLE(const CLI::App& app) : m_app(app) {}
  void info(const std::string& line) override { confconv_info("%s", line.c_str()); }
  void error(const std::string& text) override { std::fprintf(stderr, "%s: %s\n", kConvertCommand, text.c_str()); }
  int usage(const std::string& text) override { return confconv_usage_error(m_app, text); }
  bool write_failure_is_silent(const FIO_PATH& target) override { return stdout_reader_stopped(target); }

 private:
  const CLI::App& m_app;
};

int run_convert(const CLI::App& app) {
  CONVERT_REQUEST req;
  if (const int status = convert_request_from(app, req); status != 0) return status;
  const CONFCONV_PROGRESS progress("confconv convert: converting");
  if (confconv_writes_stdout(req.output)) confconv_data_to_stdout();
  CONVERT_CONSOLE console(app);
  return pgmio_convert(req, console);
}

CONFCONV_ACTION declare_convert(CLI::App& app) {
  auto options = std::make_shared<CONVERT_OPTIONS>();
  declare_convert_options(app, *options);
  return [&app, options] { return run_convert(app); };
}

const CONFCONV_COMMAND_REGISTRAR convert_cmd(
    {"convert", kConvertSynopsis,
     "convert designs into programming files for a configuration device, or raw outputs", declare_convert,
     kConvertDetails});

}  // namespace
