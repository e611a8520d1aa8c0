// "confconv types": the file types confkit knows, with their extensions.
#include <cstdio>

#include "commands.h"
#include "confkit/platform/pathkit.h"

namespace {
int run_types() {
  for (int type = 0; type < 256; ++type) {
    const char* ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
    if (*ext == '\0') continue;
    std::printf("%3d  %-8s %s\n", type, ext, FIO_EXTENSION_TYPE_INFO::get_type_description(type));
  }
  return 0;
}
const CONFCONV_COMMAND_REGISTRAR types_cmd({"types", "", "list the file types and extensions",
                                            [](CLI::App&) -> CONFCONV_ACTION { return run_types; }});
}  // namespace
