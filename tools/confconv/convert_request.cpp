#include "convert_request.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "chain_files.h"
#include "commands.h"
#include "confkit/platform/utilkit.h"

const char* const kConvertCommand = "confconv convert";
const char* const kConvertSynopsis =
    "[--setup FILE.cof] [IN.sof ...] [--page N IN.sof ...] [--line D IN.sof ...]\n"
    "         -o OUT.pof|.jic|.hexout|.rbf|.ttf|.hex|.rpd|.bin [--type TYPE] [--device CFGDEV] [--mode ps|fpp|as|N]\n"
    "         [--start ADDR] [--end ADDR] [--page-flags MASK] [--page-name NAME]\n"
    "         [--bottom-boot F.hex [--absolute]] [--main-block F.hex [--absolute]] [--top-boot F.hex [--absolute]]\n"
    "         [--flash-loader DEVICE] [--option NAME=VALUE] [--map] [--map-svg FILE.svg]\n"
    "         [--remote-update OLD.pof | --local-update OLD.pof] [--diff FILE]\n"
    "         [--compress] [--key KEYFILE [--aes 128|256] [--key-program-file OUT]] [--hex-start ADDR]\n"
    "         [--hex-count-down] [--fill BYTE]\n"
    "         [--save-setup FILE.cof] [--check]";

const char* const kConvertDetails =
    "The options of a page (--start, --end, --page-flags, --page-name) and the designs apply to the page of\n"
    "the last --page (the default page before any); --absolute applies to the HEX file right before it.\n"
    "Numbers: 0x and hexadecimal digits, else decimal.\n"
    "Exit status: 0 success, 1 the conversion failed (nothing written), 2 bad usage.\n";

void declare_convert_options(CLI::App& app, CONVERT_OPTIONS& o) {
  // Every option keeps one value per occurrence: the request is read from
  // them in command-line order, where a design or page option belongs to the
  // last --page and --absolute to the HEX file before it.
  const auto each = [&](const char* names, std::vector<std::string>& values, const char* help, const char* group,
                        const char* type = "FILE") {
    return app.add_option(names, values, help)->allow_extra_args(false)->group(group)->type_name(type);
  };
  const char* pages = "Designs and pages";
  app.add_option("IN.sof", o.designs, "designs of the current page and data line, first sent first");
  each("--page", o.values, "the designs that follow go into page N (0 to 7)", pages, "N")
      ->check(confconv_number(PGMIO_CCF::MAX_PAGES - 1, "a page number"));
  each("--line", o.values, "... and into data line D (0 to 7) of that page", pages, "D")
      ->check(confconv_number(PGMIO_CCF::MAX_WIDTH - 1, "a data line"));
  each("--start", o.values, "the page starts at ADDR; with --end ADDR it fills ADDR to END", pages, "ADDR")
      ->check(confconv_number(0xFFFFFFFF, "an address"));
  each("--end", o.values, "the last address of the page (with --start)", pages, "ADDR")
      ->check(confconv_number(0xFFFFFFFF, "an address"));
  each("--page-flags", o.values, "the configuration device's pages this page serves (default: its own)", pages, "MASK")
      ->check(confconv_number(0xFF, "a page mask"));
  each("--page-name", o.values, "the page's name in the file and the memory map", pages, "NAME");

  const char* device = "Configuration device and output";
  each("-o,--output", o.values,
       "the output; its extension selects the type: .pof Programmer Object File, .jic JTAG Indirect "
       "Configuration file, .hexout flash HEX output, .rbf .ttf .hex raw outputs; .bin or .hex of a "
       "configuration device's .pof: its whole memory from address 0, .rpd raw programming data of a serial "
       "configuration device's .pof",
       device, "OUT");
  each("--type", o.values,
       "the output's type, whatever its name (needed with -o -, standard output): rbf, ttf, hex or rpd; a "
       "conversion's pof, jic and hexout outputs go by their extension",
       device, "TYPE")
      ->check(confconv_one_of({"rbf", "ttf", "hex", "rpd", "pof", "jic", "hexout"}, "an output type"));
  each("--device", o.values,
       "the configuration device (default: the first design's default configuration device; for an update, "
       "the old file's device)",
       device, "CFGDEV");
  each("--mode", o.values, "programming mode: ps, fpp, as or a number 0 to 7 (default: as for a serial "
       "configuration device, else ps)", device, "ps|fpp|as|N")
      ->check(CLI::Validator(
          [](std::string& text) {
            PGMIO_PASSIVE_PROGRAMMING_MODE mode = PGMIO_PASSIVE_SERIAL;
            return pgmio_parse_convert_mode(text, mode) ? std::string()
                                                  : "'" + gen_escape_text(text) + "' is not a programming mode (ps, fpp, as or 0 to 7)";
          },
          ""));
  each("--flash-loader", o.values, "the device that programs a serial flash through a .jic file", device, "DEVICE");
  each("--option", o.values,
       ("a file option of the configuration device: " + pgmio_convert_option_names() +
        "; flags take 0 or 1, clock_frequency a text (a bare number is MHz), clock_divisor a number, "
        "jtag_user_code and option_start_address a number")
           .c_str(),
       device, "NAME=VALUE");

  const char* user = "User data";
  each("--bottom-boot", o.values,
       "Intel HEX user data of the bottom boot area (enhanced devices only); user data go only into .pof "
       "and .jic outputs, other requests fail the check",
       user, "F.hex");
  each("--main-block", o.values, "Intel HEX user data of the main block", user, "F.hex");
  each("--top-boot", o.values, "Intel HEX user data of the top boot area", user, "F.hex");
  app.add_flag("--absolute")->description("the HEX file before it has absolute addresses (default: relative to its area)")
      ->group(user);

  const char* reports = "Reports";
  app.add_flag("--map")->description("write the memory map report OUT.map")->group(reports);
  each("--map-svg", o.values, "draw the configuration device's layout", reports, "FILE.svg");

  const char* updates = "Updates";
  auto* remote = each("--remote-update", o.values, "append the remote update in the designs (page 1 by default) to OLD.pof",
                      updates, "OLD.pof");
  auto* local = each("--local-update", o.values, "append the local update in the designs (page 1 by default) to OLD.pof",
                     updates, "OLD.pof");
  remote->excludes(local);
  local->excludes(remote);
  each("--diff", o.values, "also write the update difference file", updates, "FILE");

  const char* designs = "Designs";
  app.add_flag("--compress")->description("every design decompresses its data on chip")->group(designs);
  each("--key", o.values, "encrypt with the key in KEYFILE (32 or 64 hexadecimal digits, never shown)", designs,
       "KEYFILE");
  each("--aes", o.values,
       "the key's size in bits: 32 or 64 digits (default: the key file's); confconv lookup DEVICE shows the "
       "sizes a device takes",
       designs, "128|256")
      ->check(confconv_one_of({"128", "256"}, "a key size"));
  each("--key-program-file", o.values,
       "also write the key programming file that programs the key of --key into the device over JTAG (STAPL "
       "byte code; OUT.jam and OUT.svf beside it as the settings say, see confconv keyfile; OUT_1, OUT_2, ... "
       "for several designs)",
       designs, "OUT");
  each("--hex-start", o.values, "the address of the first byte of Intel HEX output (default 0)", designs, "ADDR")
      ->check(confconv_number(0xFFFFFFFF, "an address"));
  app.add_flag("--hex-count-down")->description("Intel HEX output counts its addresses down")->group(designs);
  each("--fill", o.values,
       "a flash image (-o FILE.bin or FILE.hex of a configuration device's .pof, its whole memory from address 0) "
       "gets BYTE outside its layout (default: as the file holds it, erased bytes 0xFF)",
       designs, "BYTE")
      ->check(confconv_number(0xFF, "a byte value"));

  const char* setup = "Setup files";
  each("--setup", o.values,
       "take the conversion from a setup file; options given beside it win, designs given replace its pages, "
       "HEX files given replace its area's files",
       setup, "FILE.cof");
  each("--save-setup", o.values, "write the conversion as a setup file", setup, "FILE.cof");
  app.add_flag("--check")->description("check the conversion; write no programming file (only --save-setup's)")->group(setup);
}

int convert_request_from(const CLI::App& app, CONVERT_REQUEST& req) {
  const auto usage = [&](const std::string& what) { return confconv_usage_error(app, what); };
  uint32_t page = 0, line = 0;
  bool page_given = false;
  // What --absolute applies to: the HEX file given right before it.
  CONVERT_HEX* last_hex = nullptr;
  std::map<const CLI::Option*, size_t> taken;
  for (const CLI::Option* option : app.parse_order()) {
    const std::string a = option->get_positional() ? std::string() : "--" + option->get_lnames().front();
    const std::vector<std::string>& results = option->results();
    const size_t index = taken[option]++;
    const std::string value = index < results.size() ? results[index] : std::string();
    CONVERT_HEX* hex_before = last_hex;
    last_hex = nullptr;
    const auto once = [&](std::string& field) {
      if (!field.empty()) return usage("give '" + (a == "--output" ? std::string("-o") : a) + "' once");
      if (value.empty()) return usage("an empty file name for '" + (a == "--output" ? std::string("-o") : a) + "'");
      field = value;
      return 0;
    };
    uint64_t number = 0;
    confconv_parse_number(value, 0xFFFFFFFF, number);
    int status = 0;
    if (option->get_positional()) {
      if (value.empty()) return usage("an empty design file name");
      req.designs.push_back({page_given ? page : 0, line, page_given, value});
    } else if (a == "--output") {
      status = once(req.output);
    } else if (a == "--type") {
      status = once(req.type);
    } else if (a == "--mode") {
      PGMIO_PASSIVE_PROGRAMMING_MODE mode = PGMIO_PASSIVE_SERIAL;
      pgmio_parse_convert_mode(value, mode);
      req.mode = mode;
    } else if (a == "--compress") {
      req.compress = true;
    } else if (a == "--key") {
      status = once(req.key_file);
    } else if (a == "--key-program-file") {
      status = once(req.key_program_file);
    } else if (a == "--aes") {
      if (req.aes_bits) return usage("give '--aes' once");
      uint32_t bits = 0;
      parse_aes_bits(value, bits);
      req.aes_bits = bits;
    } else if (a == "--hex-start") {
      req.hex_start = static_cast<uint32_t>(number);
    } else if (a == "--fill") {
      req.fill = static_cast<uint8_t>(number);
    } else if (a == "--hex-count-down") {
      req.hex_count_down = true;
    } else if (a == "--device") {
      status = once(req.device);
    } else if (a == "--page") {
      page = static_cast<uint32_t>(number);
      page_given = true;
      line = 0;
    } else if (a == "--line") {
      line = static_cast<uint32_t>(number);
    } else if (a == "--start" || a == "--end") {
      // Before any --page they belong to the default page.
      CONVERT_PAGE_SETTINGS& p = req.pages[page_given ? page : req.default_page()];
      (a == "--start" ? p.start : p.end) = static_cast<uint32_t>(number);
    } else if (a == "--page-flags") {
      req.pages[page_given ? page : req.default_page()].flags = static_cast<uint8_t>(number);
    } else if (a == "--page-name") {
      if (value.empty() || value.size() > 255 ||
          std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return usage("not a page name: " + gen_escape_text(value));
      }
      req.pages[page_given ? page : req.default_page()].name = value;
    } else if (a == "--bottom-boot" || a == "--main-block" || a == "--top-boot") {
      const CONVERT_HEX::AREA area = a == "--bottom-boot"  ? CONVERT_HEX::BOTTOM_BOOT
                                     : a == "--main-block" ? CONVERT_HEX::MAIN_BLOCK
                                                           : CONVERT_HEX::TOP_BOOT;
      if (value.empty()) return usage("an empty HEX file name for '" + a + "'");
      req.hex_files.push_back({area, value, false});
      last_hex = &req.hex_files.back();
    } else if (a == "--absolute") {
      if (hex_before == nullptr) return usage("--absolute follows --bottom-boot, --main-block or --top-boot F.hex");
      hex_before->absolute = true;
    } else if (a == "--flash-loader") {
      status = once(req.flash_loader);
    } else if (a == "--option") {
      const size_t eq = value.find('=');
      const std::string name = value.substr(0, eq);
      const std::string v = eq == std::string::npos ? "" : value.substr(eq + 1);
      if (std::string problem; !pgmio_check_convert_option(name, v, problem)) return usage(problem);
      req.file_options.emplace_back(name, v);
    } else if (a == "--map") {
      req.map = true;
    } else if (a == "--map-svg") {
      status = once(req.map_svg);
    } else if (a == "--remote-update" || a == "--local-update") {
      if (req.update != CONVERT_REQUEST::NO_UPDATE) return usage("give one --remote-update or --local-update");
      req.update = a == "--remote-update" ? CONVERT_REQUEST::REMOTE : CONVERT_REQUEST::LOCAL;
      req.old_file = value;
      if (req.old_file.empty()) return usage("an empty old file name");
    } else if (a == "--diff") {
      status = once(req.diff);
    } else if (a == "--setup") {
      status = once(req.setup);
    } else if (a == "--save-setup") {
      status = once(req.save_setup);
    } else if (a == "--check") {
      req.check_only = true;
    }
    if (status != 0) return status;
  }
  // Designs before any --page go into the default page.
  for (CONVERT_DESIGN& d : req.designs) {
    if (!d.page_given) d.page = req.default_page();
  }
  if (req.setup.empty() && req.output.empty()) return usage("missing output: -o FILE");
  if (req.setup.empty() && req.designs.empty() && req.update == CONVERT_REQUEST::NO_UPDATE) {
    return usage("missing input: IN.sof ... (or --setup FILE.cof)");
  }
  if (req.aes_bits && req.key_file.empty()) return usage("--aes gives the size of the key of --key");
  if (!req.key_program_file.empty() && req.key_file.empty()) {
    return usage("--key-program-file writes the program of the key of --key KEYFILE");
  }
  if (!req.diff.empty() && req.update == CONVERT_REQUEST::NO_UPDATE && req.setup.empty()) {
    return usage("--diff names the difference file of --remote-update or --local-update");
  }
  for (uint32_t p = 0; p < PGMIO_CCF::MAX_PAGES; ++p) {
    if (req.pages[p].end && !req.pages[p].start) return usage("--end needs --start for page " + std::to_string(p));
    if (req.pages[p].end && *req.pages[p].end < *req.pages[p].start) {
      return usage("--end lies before --start for page " + std::to_string(p));
    }
  }
  return 0;
}
