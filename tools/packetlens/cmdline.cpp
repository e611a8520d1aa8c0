// packetlens command-line parsing, version block and usage text.
#include "cmdline.h"

#include "confkit/platform/buildstamp.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

// The fallback name covers a missing argv[0] as well as a path whose base name comes out empty, so
// messages and usage text have a name to show.
std::string packetlens_program_name(int argc, char** argv) {
  if (argc < 1 || !argv || !argv[0]) return "packetlens";
  const std::string name = FIO_PATH(argv[0]).get_base_name();
  return name.empty() ? "packetlens" : name;
}

// Parsing carries on after an error, so one run can report several. Fields of cmd may therefore be
// filled even when the result is false. cmd isn't reset here, so callers must pass a fresh one: an
// input or output left in it would count as already given. One .sof and one .o together are
// accepted at this stage; the caller rejects the pair.
bool packetlens_parse(int argc, char** argv, PACKETLENS_CMDLINE& cmd) {
  if (argc <= 1) {
    cmd.help = true;
    return true;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    // A null entry becomes an empty string, which has no extension and ends up as an unrecognised
    // input.
    const std::string arg = argv[i] ? argv[i] : "";
    if (arg == "-o" || arg == "--output") {
      // A repeated option does not consume its value. With "-o a.txt -o b.txt", the second -o is
      // reported, then b.txt is parsed as an input and reported too.
      if (!cmd.output.empty()) {
        std::fprintf(stderr, "Error: '%s': Un-recognisied/re-specified option.\n", arg.c_str());
        ok = false;
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, so "-o -h" names an output called
        // "-h" instead of asking for help.
        cmd.output = argv[++i] ? argv[i] : "";
      } else {
        std::fprintf(stderr, "Error: No value is provided for the option '%s'\n", arg.c_str());
        ok = false;
      }
    } else if (arg == "-h" || arg == "?" || arg == "--help") {
      cmd.help = true;
    } else if (arg == "-v" || arg == "-V" || arg == "--version") {
      cmd.version = true;
    } else {
      const std::string ext = FIO_PATH(arg).get_extension();
      // Lower-casing lets "A.SOF" match. The path itself is stored as typed.
      const std::string dot_ext = "." + gen_lower(ext);
      if (dot_ext == ".sof" && cmd.sof_input.empty()) {
        cmd.sof_input = arg;
      } else if (dot_ext == ".o" && cmd.object_input.empty()) {
        cmd.object_input = arg;
      } else if (ext.empty()) {
        // Misspelt options such as "--foo" arrive here, having no extension.
        std::fprintf(stderr, "Error: '%s': Un-recognised option/input.\n", arg.c_str());
        ok = false;
      } else {
        // Two cases meet here: an unsupported extension, and a second file of a type already
        // given.
        std::fprintf(stderr, "Error: '%s': Un-recognised option/input, or re-specify '%s' file.\n",
                     arg.c_str(), gen_upper(ext).c_str());
        ok = false;
      }
    }
  }
  return ok;
}

void packetlens_print_version(const std::string& program, std::FILE* stream) {
  if (!stream) stream = stdout;
  std::fprintf(stream, "\n%s\n", program.c_str());
  std::fprintf(stream, "%s\n", ver_get_korvex_full_version());
  std::fprintf(stream, "%s\n", ver_get_korvex_copyright_ascii());
}

void packetlens_print_usage(const std::string& program, std::FILE* stream) {
  if (!stream) stream = stdout;
  // Each line is printed with the program name for its "%s", if it has one.
  static const char* const lines[] = {
      "\n",
      "Usage:\n",
      "------\n\n",
      "%s [-v | --version]\n\n",
      "%s [-h | ? | --help]\n\n",
      "          ** or **\n\n",
      "%s <file name>.o [-o <file name>\n",
      "                               | --output <file name>]\n\n",
      "%s <file name>.sof [-o <file name>\n",
      "                                 | --output <file name>]\n\n",
      "Option:                Action:\n",
      "-------                -------\n\n",
      "-v | --version         Displays the version of the\n",
      "                       %s utility you are\n",
      "                       using.\n\n",
      "-h | ? | --help        Displays this help information.\n\n",
      "<file name>.o          Specifies the boot data file you want\n",
      "  [-o <file name>      to use as an input file, and where\n",
      "  | --output           you want the %s utility\n",
      "    <file name>]       to place the output data. If you do\n",
      "                       not specify a file for the output\n",
      "                       data, the %s utility\n",
      "                       sends the data to stdout.\n\n",
      "<file name>.sof        Specifies the SRAM Object File (.sof)\n",
      "  [-o <file name>      you want to use as an input file, and\n",
      "  | --output           where you want the %s\n",
      "    <file name>]       utility to place the output data. If\n",
      "                       you do not specify a file for the\n",
      "                       output data, the %s\n",
      "                       utility sends the data to stdout.\n",
  };
  for (const char* line : lines) {
    const std::string text = line;
    // Only the first marker in a line is replaced, so a table line may hold at most one.
    const size_t marker = text.find("%s");
    if (marker == std::string::npos) {
      std::fputs(line, stream);
    } else {
      // The name is spliced in rather than used through a printf format, so a percent sign in it
      // prints literally.
      std::fputs((text.substr(0, marker) + program + text.substr(marker + 2)).c_str(), stream);
    }
  }
}
