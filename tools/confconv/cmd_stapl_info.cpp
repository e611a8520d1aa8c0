// "confconv stapl-info FILE.jam|.jbc|.jbz|.kpf": what a STAPL file holds, as a
// chain would read it: the CRC (stored and computed), the notes, the
// actions, the device, user code and checksum, the capabilities and the
// device kinds. A CRC that does not match is reported and the command fails.
// The KEY note of a key programming file is not shown.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "confkit/jtag/pgmio_jbi_data.h"
#include "confkit/jtag/pgmio_stapl_info.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kCommand = "confconv stapl-info";

std::string shown(const std::string& text) { return gen_escape_text(text, false); }

int run_stapl_info(const std::string& file) {
  FIO_INPUT_GUARD guard;
  PGMIO_STAPL_INFO info;
  std::string error;
  if (!pgmio_stapl_inspect(file, info, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", kCommand, shown(file).c_str(), error.c_str());
    return 1;
  }
  std::printf("File: %s\n", shown(FIO_PATH(file).get_full_path()).c_str());
  if (info.format == "STAPL text") {
    std::printf("Format: %s\n", info.format.c_str());
  } else {
    std::printf("Format: %s, version %" PRIu32 "\n", info.format.c_str(), info.version);
  }
  if (info.has_crc) {
    std::printf("CRC: stored %04X, computed %04X (%s)\n", info.stored_crc, info.computed_crc,
                info.crc_matches() ? "matches" : "does not match");
  } else {
    std::printf("CRC: none\n");
  }
  for (const auto& [key, value] : info.notes) {
    // A key programming file's key is a secret: it is never shown.
    if (key == "KEY") {
      std::printf("Note: KEY = (a design-security key of %zu digits, not shown)\n", value.size());
      continue;
    }
    std::printf("Note: %s = \"%s\"\n", shown(key).c_str(), shown(value).c_str());
  }
  for (const std::string& action : info.actions) std::printf("Action: %s\n", shown(action).c_str());
  std::printf("Device: %s\n", info.device.empty() ? "(no DEVICE note)" : shown(info.device).c_str());
  if (info.devices.size() > 1) {
    std::string list;
    for (const std::string& d : info.devices) list += (list.empty() ? "" : ", ") + shown(d);
    std::printf("Devices: %s\n", list.c_str());
  }
  if (info.device_type & JBI_DEVICE_SINGLE) {
    std::printf("User code: %08" PRIX32 "\n", info.user_code);
    std::printf("Checksum: %08" PRIX32 "\n", info.checksum);
  }
  std::string capabilities;
  auto add = [](std::string& list, const char* word) { list += (list.empty() ? "" : ", ") + std::string(word); };
  if (info.device_type & JBI_CAN_PROGRAM) add(capabilities, "program");
  if (info.device_type & JBI_CAN_CONFIGURE) add(capabilities, "configure");
  if (info.device_type & JBI_CAN_READ_CHECKSUM) add(capabilities, "read checksum");
  std::printf("Capabilities: %s\n", capabilities.empty() ? "none" : capabilities.c_str());
  std::string kinds;
  for (const PGMIO_JBI_KIND& kind : pgmio_jbi_kinds()) {
    if (info.device_type & kind.bit) add(kinds, kind.kind);
  }
  std::printf("Device kinds: %s\n", kinds.empty() ? "none" : kinds.c_str());
  std::fflush(stdout);
  if (!info.has_crc) {
    std::fprintf(stderr, "%s: %s: no CRC statement\n", kCommand, shown(file).c_str());
    return 1;
  }
  if (!info.crc_matches()) {
    std::fprintf(stderr, "%s: %s: CRC mismatch: stored %04X, computed %04X\n", kCommand,
                 shown(file).c_str(), info.stored_crc, info.computed_crc);
    return 1;
  }
  return 0;
}

CONFCONV_ACTION declare_stapl_info(CLI::App& app) {
  auto file = std::make_shared<std::string>();
  app.add_option("FILE", *file, "the STAPL file: text (.jam), byte code (.jbc), compressed byte code (.jbz) or a key programming file (.kpf)");
  return [&app, file] {
    if (file->empty()) return confconv_usage_error(app, "missing input: FILE.jam|FILE.jbc|FILE.jbz|FILE.kpf");
    return run_stapl_info(*file);
  };
}

const CONFCONV_COMMAND_REGISTRAR stapl_info_cmd(
    {"stapl-info", "FILE.jam|FILE.jbc|FILE.jbz|FILE.kpf",
     "show the CRC, notes, actions, device, capabilities and device kinds of a STAPL file",
     declare_stapl_info});

}  // namespace
