// bootforge command-line parsing, version block and usage text.
#include "cmdline.h"

#include <cerrno>
#include <cstdlib>

#include "confkit/platform/buildstamp.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

bool is_one_of(const std::string& arg, std::initializer_list<const char*> spellings) {
  for (const char* s : spellings) {
    if (arg == s) return true;
  }
  return false;
}

// The extension a path option gives its value.
std::string with_extension(const std::string& path, const char* ext) {
  FIO_PATH p(path);
  p.set_extension(ext);
  return p.str();
}

}  // namespace

std::string bootforge_program_name(int argc, char** argv) {
  if (argc < 1 || !argv || !argv[0]) return "bootforge";
  const std::string name = FIO_PATH(argv[0]).get_base_name();
  return name.empty() ? "bootforge" : name;
}

uint32_t bootforge_parse_address(const std::string& text) {
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 0);
  if (errno == ERANGE || value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

bool bootforge_parse(int argc, char** argv, BOOTFORGE_CMDLINE& cmd) {
  if (argc <= 1) {
    cmd.help = true;
    return true;
  }
  struct PATH_OPTION {
    std::initializer_list<const char*> spellings;
    std::string* slot;
    const char* extension;  // null: kept as given
  };
  const char* const sof_ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF);
  const PATH_OPTION path_options[] = {
      {{"-s", "--sof"}, &cmd.sof_output, sof_ext},
      {{"-p", "--pof"}, &cmd.pof_output, FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF)},
      {{"-r", "--rbf"}, &cmd.rbf_output, FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_RBF)},
      {{"-t", "--ttf"}, &cmd.ttf_output, "ttf"},
      {{"-x", "--hexout"}, &cmd.hex_output, FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEXOUT)},
      {{"-b", "--bootdata"}, &cmd.boot_data, FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_BOOT_DATA)},
      {{"-m", "--model-init"}, &cmd.sim_base, nullptr},
      {{"-d", "--device-name"}, &cmd.device_name, nullptr},
  };
  const std::string sbd_ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SBD);
  const std::string psof_ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_PSOF);
  const std::string sbi_ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SBI);

  bool ok = true;
  const auto no_value = [&](const std::string& option) {
    std::fprintf(stderr, "Error: No value is provided for the option '%s'\n", option.c_str());
    ok = false;
  };
  const auto respecified = [&](const std::string& option) {
    std::fprintf(stderr, "Error: '%s': Un-recognisied/re-specified option", option.c_str());
    ok = false;
  };
  const auto invalid_value = [&](const std::string& option, const std::string& value) {
    std::fprintf(stderr, "Error: Option '%s' has an invalid value '%s'\n", option.c_str(), value.c_str());
    ok = false;
  };

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    const PATH_OPTION* path_option = nullptr;
    for (const auto& option : path_options) {
      if (is_one_of(arg, option.spellings)) path_option = &option;
    }
    if (path_option != nullptr) {
      if (!path_option->slot->empty()) {
        respecified(arg);
      } else if (i + 1 >= argc) {
        no_value(arg);
      } else {
        const std::string value = argv[++i] ? argv[i] : "";
        *path_option->slot = path_option->extension ? with_extension(value, path_option->extension) : value;
      }
    } else if (arg == "-a" || arg == "--hexout-addr") {
      if (cmd.hex_address_given) {
        respecified(arg);
      } else if (i + 1 >= argc) {
        no_value(arg);
      } else {
        const std::string value = argv[++i] ? argv[i] : "";
        if (!value.empty() && value[0] == '-') {
          invalid_value(arg, value);
        } else {
          cmd.hex_address = bootforge_parse_address(value);
          cmd.hex_address_given = true;
        }
      }
    } else if (arg == "-e" || arg == "--serial-eprom") {
      if (!cmd.cfg_device.empty()) {
        respecified(arg);
      } else if (i + 1 >= argc) {
        no_value(arg);
      } else {
        const std::string value = argv[++i] ? argv[i] : "";
        const std::string upper = gen_upper(value);
        if (upper == "CDB" || upper == "CDC" || upper == "CDD" || upper == "CDE") {
          cmd.cfg_device = value;
        } else {
          invalid_value(arg, value);
        }
      }
    } else if (arg == "-q" || arg == "--quiet") {
      cmd.quiet = true;
    } else if (arg == "-nc" || arg == "--no-compression") {
      cmd.no_compression = true;
    } else if (is_one_of(arg, {"-v", "-V", "--version"})) {
      cmd.version = true;
    } else if (is_one_of(arg, {"-h", "?", "--help"})) {
      cmd.help = true;
    } else {
      const FIO_PATH input(arg);
      const std::string dot_ext = input.get_dot_extension_lower();
      bool taken = false;
      if (dot_ext == sbd_ext) {
        taken = cmd.descriptor.empty();
        if (taken) cmd.descriptor = arg;
      } else if (dot_ext == psof_ext) {
        taken = cmd.psof.empty();
        if (taken) cmd.psof = arg;
      } else if (dot_ext == sbi_ext) {
        taken = cmd.sbi.empty();
        if (taken) cmd.sbi = arg;
      } else {
        const std::string full = input.get_full_path();
        taken = true;
        for (const std::string& hex : cmd.hex_inputs) {
          if (FIO_PATH(hex).get_full_path() == full) taken = false;
        }
        if (taken) cmd.hex_inputs.push_back(arg);
      }
      if (!taken) {
        const std::string ext = input.get_extension();
        if (ext.empty()) {
          std::fprintf(stderr, "Error: '%s': Un-recognised option.\n", arg.c_str());
        } else {
          std::fprintf(stderr, "Error: '%s': Un-recognised option, or re-specify '%s' file\n", arg.c_str(),
                       gen_upper(ext).c_str());
        }
        ok = false;
      }
    }
  }
  return ok;
}

void bootforge_print_version(const std::string& program, std::FILE* stream) {
  std::fprintf(stream, "\n%s\n", program.c_str());
  std::fprintf(stream, "%s\n", ver_get_korvex_full_version());
  std::fprintf(stream, "%s\n", ver_get_korvex_copyright_ascii());
}

void bootforge_print_usage(const std::string& program, std::FILE* stream) {
  // Each line is printed with the program name for its "%s", if it has one.
  static const char* const lines[] = {
      "\n",
      "Usage:\n",
      "------\n\n",
      "%s -v | --version\n\n",
      "%s -h | ? | --help\n\n",
      "        ** or **\n\n",
      "%s <flash programming file options> <file name>.sbd\n",
      "             [<file name>.sbi] [<file name>.hex]\n\n",
      "%s <passive programming file options> <file name>.sbd\n",
      "             <file name>.psof [<file name>.hex]\n\n",
      "%s <Simulator initialization file options>\n",
      "             <file name>.sbd [<file name>.hex]\n\n\n",
      "Option:                 Action:\n",
      "-------                 -------\n\n",
      "-v | --version          Displays the version of the %s\n",
      "                        utility you are using.\n\n",
      "-h | ? | --help         Displays this help information.\n\n",
      "<file name>.sbd         Specifies the System Build Descriptor\n",
      "                        File (.sbd) you want to use as an input\n",
      "                        file.\n\n",
      "<file name>.hex         Specifies a Hexadecimal (Intel-Format)\n",
      "                        File (.hex) you want to use as an input\n",
      "                        file. You can use multiple HEX Files as\n",
      "                        input files by using this command\n",
      "                        multiple times.\n\n",
      "<file name>.sbi         Specifies the Slave Binary Image\n",
      "                        File (.sbi) you want to use as an\n",
      "                        input file for generating a boot data file.\n\n",
      "<file name>.psof        Specifies the programmable logic Partial\n",
      "                        SRAM Object File (.psof) you want to use\n",
      "                        as an input file for generating a\n",
      "                        Hexadecimal (Intel-Format) Output File\n",
      "                        (.hexout), Programmer Object File (.pof),\n",
      "                        Raw Binary File (.rbf), SRAM Object\n",
      "                        File (.sof), or Tabular Text File (.ttf).\n\n\n",
      "<flash programming file options>\n\n",
      "Option:                 Action:\n",
      "-------                 -------\n\n",
      "-b <filename>.o         Specifies that you want to generate a\n",
      "  | --bootdata          boot data file with the specified\n",
      "    <file name>.o       name.\n\n",
      "-nc |--no-compression   Specifies that you do not want the\n",
      "                        %s utility to compress the\n",
      "                        boot data in the boot data file.\n\n\n",
      "<passive programming file options>\n\n",
      "Option:                Action:\n",
      "-------                -------\n\n",
      "-x <file name>.hexout   Specifies that you want to generate a\n",
      "  | --hexout <file      Hexadecimal (Intel-Format) Output\n",
      "    name>.hexout        File (.hexout) with the specified name.\n",
      "                        When you use this option, you must use\n",
      "                        the -a <address> or\n",
      "                        --hexout-addr <address> option\n",
      "                        described below.\n\n",
      "-a <address>            Specifies the start address for the\n",
      "  | --hexout-addr       Hexadecimal(Intel-Format) Output\n",
      "    <address>           File (.hexout) you want to generate.\n",
      "                        You must use this option when you use\n",
      "                        the -x <file name>.hexout or\n",
      "                        --hexout <file name>.hexout option\n",
      "                        described above.\n\n",
      "-p <file name>.pof      Specifies that you want to generate a\n",
      "  | --pof <file         Programmer Object File (.pof) with the\n",
      "    name>.pof           specified name. When you use this\n",
      "                        option, you can use the -e or\n",
      "                        --serial-eprom option described below,\n",
      "                        and the CDB, CDC, CDD or CDE option\n",
      "                        described below.\n\n",
      "-e | --serial-eprom     Specifies that you want to generate a\n",
      "                        Programmer Object File (.pof) to\n",
      "                        program a serial EPROM configuration\n",
      "                        device. You must use this option when\n",
      "                        you use the -p <file name>.pof or\n",
      "                        --pof <file name>.pof option\n",
      "                        described above. When you use this\n",
      "                        option, you must use the CDB, CDC,\n",
      "                        CDD or CDE option described below.\n\n",
      "CDB | CDC | CDD      Specifies the type of serial EPROM\n",
      "  | CDE               configuration device for which you\n",
      "                        want to generate a Programmer Object\n",
      "                        File (.pof). You must use this option\n",
      "                        if you use the -e or --serial-eprom\n",
      "                        option described above.\n\n",
      "-r <file name>.rbf      Specifies that you want to generate a\n",
      "  | --rbf <file         Raw Binary File (.rbf) with the\n",
      "    name>.rbf           specified name.\n\n",
      "-s <file name>.sof      Specifies that you want to generate an\n",
      "  | --sof <file         SRAM Object File (.sof) with the\n",
      "    name>.sof           specified name.\n\n",
      "-t <file name>.ttf      Specifies that you want to generate a\n",
      "  | --ttf <file         Tabular Text File (.ttf) with the\n",
      "    name>.ttf           specified name.\n\n\n",
      "<Simulator initialization file options>\n\n",
      "Option:                 Action:\n",
      "-------                 -------\n\n",
      "-m <name>               Specifies that you want to generate\n",
      "  | --model-init        Simulator initialization files that use\n",
      "    <name>              the specified name as part of each file\n",
      "                        name. For example, if you use the\n",
      "                        command-line command '-m example', the\n",
      "                        %s utility generates Simulator\n",
      "                        initialization files where each file\n",
      "                        has the name 'example.<extension>'. The\n",
      "                        %s utility determines the\n",
      "                        extensions of the files it generates.\n\n",
  };
  for (const char* line : lines) {
    const std::string text = line;
    const size_t marker = text.find("%s");
    if (marker == std::string::npos) {
      std::fputs(line, stream);
    } else {
      std::fputs((text.substr(0, marker) + program + text.substr(marker + 2)).c_str(), stream);
    }
  }
}
