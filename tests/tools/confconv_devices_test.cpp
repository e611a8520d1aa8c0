// confconv devices and confconv lookup through the built executable: the
// index they show is the one the library's lookups use, with the JTAG
// server's user-defined devices merged and hidden devices left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

// Runs confconv in the directory with the settings file given (empty: none).
RESULT confconv(const ScratchDir& dir, const std::string& settings, const std::string& args) {
  // The settings file is rewritten on each call that has settings. Without settings the variable
  // is set to an empty path, and the file of an earlier call stays in the directory without being
  // named.
  const std::string ini = settings.empty() ? "" : dir.file("ostrel.ini");
  if (!settings.empty()) write_text(ini, settings);
  return run_program(dir.path(), "confconv", args, "OSTREL_INI='" + ini + "'");
}

// The line break before and the blank after the name make it match whole: CDS32 is not found in a
// longer name. A name on the very first line would be missed, so the listing needs a line above
// its entries.
bool lists(const std::string& listing, const std::string& name) {
  return listing.find("\n" + name + " ") != std::string::npos;
}

TEST(ConfconvDevices, ServerDefinedDevicesAreListedAndFound) {
  ScratchDir dir;
  write_text(dir.file("server.txt"),
             "# scanlink user devices\r\n"
             "0ABCD123 00000000 6 0 BENCHCHIP\r\n");
  const std::string settings = "scanlink_device_file=" + dir.file("server.txt") + "\n";

  RESULT r = confconv(dir, settings, "devices");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lists(r.out, "BENCHCHIP")) << r.out;

  // The same device must be found by name, by name in lower case and by JTAG ID. The ID and the IR
  // length of 6 come from the line in the server's file.
  for (const char* args : {"lookup BENCHCHIP", "lookup benchchip", "lookup 0x0ABCD123"}) {
    r = confconv(dir, settings, args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_NE(r.out.find("device:        BENCHCHIP\n"), std::string::npos) << args << ": " << r.out;
    EXPECT_NE(r.out.find("IR length 6\n"), std::string::npos) << args << ": " << r.out;
  }
  // Without the server's file the device is unknown.
  r = confconv(dir, "", "lookup BENCHCHIP");
  // Shows that the lookups above succeeded because of the setting and not because of a built-in
  // entry.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "confconv lookup: no device matches 'BENCHCHIP'\n");
}

TEST(ConfconvDevices, HiddenDeviceIsListedOnlyWhenItCanBeLookedUp) {
  ScratchDir dir;
  struct CASE {
    const char* settings;
    bool offered;
  };
  for (const CASE& c : {CASE{"", false}, CASE{"pgm_allow_cds32=on\n", true}}) {
    RESULT r = confconv(dir, c.settings, "devices");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lists(r.out, "CDS32"), c.offered) << c.settings;
    EXPECT_TRUE(lists(r.out, "CDS64")) << c.settings;
    // The adapters name the same devices.
    r = confconv(dir, c.settings, "adapters");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("CDS32") != std::string::npos, c.offered) << c.settings << r.out;
    EXPECT_NE(r.out.find("CDS64"), std::string::npos) << r.out;
    r = confconv(dir, c.settings, "adapters 6");
    EXPECT_EQ(r.out.find("CDS32") != std::string::npos, c.offered) << c.settings << r.out;
    for (const char* args : {"lookup CDS32", "lookup 0x020210FF"}) {
      r = confconv(dir, c.settings, args);
      EXPECT_EQ(r.status, c.offered ? 0 : 1) << c.settings << args;
      EXPECT_EQ(r.out.find("device:        CDS32\n") != std::string::npos, c.offered)
          << c.settings << args << ": " << r.out;
    }
  }
}

TEST(ConfconvDevices, NamesFromDeviceFilesAreShownEscaped) {
  ScratchDir dir;
  // The name holds escape sequences that would clear a terminal and move its cursor to the top.
  // The output must show each ESC byte as the four characters \x1b, which the doubled backslashes
  // below stand for.
  write_text(dir.file("user.txt"), "EVIL\x1b[2J\x1b[H 10 0 1 0x11112222 0xFFFFFFFF\n");
  const std::string settings = "user_defined_device_file=" + dir.file("user.txt") + "\n";
  RESULT r = confconv(dir, settings, "devices");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lists(r.out, "EVIL\\x1b[2J\\x1b[H")) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  r = confconv(dir, settings, "lookup 0x11112222");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("device:        EVIL\\x1b[2J\\x1b[H\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// The value of a "NAME:" line of lookup's output.
std::string field(const std::string& out, const std::string& name) {
  const size_t at = out.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  const size_t start = out.find_first_not_of(' ', at + name.size() + 2);
  return out.substr(start, out.find('\n', start) - start);
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> list;
  for (std::string w; in >> w;) list.push_back(w);
  return list;
}

// What lookup says a design's device can do is what the conversion does
// with a design for it: exactly the configuration devices it lists pass the
// conversion's check, and compression and a key are accepted exactly when it
// says so. devices marks the configuration devices and --json carries the
// same capabilities.
TEST(ConfconvDevices, LookupShowsWhatTheConversionAccepts) {
  ScratchDir dir;
  write_text(dir.file("k128.txt"), "00112233445566778899aabbccddeeff\n");
  const std::vector<std::string> cfgs = {"CD1",  "CD4",  "CDB",  "CDS1",  "CDS4",   "CDS16",  "CDS64",
                                         "CDC",  "CDD",  "CFI8", "CFI64", "CFI512"};
  RESULT listing = confconv(dir, "", "devices --json");
  ASSERT_EQ(listing.status, 0) << listing.err;
  const nlohmann::json all = nlohmann::json::parse(listing.out);
  for (const char* name : {"hy215f484", "tl130f484", "ft2040cf780", "ml630af256", "qd7128bt100"}) {
    SCOPED_TRACE(name);
    const std::string design = std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/" + name + ".sof";
    const RESULT r = confconv(dir, "", std::string("lookup ") + name);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> listed = words(field(r.out, "config devs"));
    if (listed == std::vector<std::string>{"none"}) listed.clear();
    for (const std::string& cfg : cfgs) {
      const bool held = std::find(listed.begin(), listed.end(), cfg) != listed.end();
      const RESULT check = confconv(dir, "", "convert '" + design + "' --device " + cfg + " -o x.pof --check");
      EXPECT_EQ(check.status == 0, held) << cfg << ": " << check.err;
    }
    const bool compress = field(r.out, "compression").rfind("yes", 0) == 0;
    const bool key = field(r.out, "AES keys").find("128") != std::string::npos;
    const bool bitstream = field(r.out, "bitstream") == "yes";
    if (bitstream) {
      EXPECT_EQ(confconv(dir, "", "convert '" + design + "' -o x.rbf --compress").status == 0, compress);
      EXPECT_EQ(confconv(dir, "", "convert '" + design + "' -o x.rbf --key k128.txt").status == 0, key);
    }
    // The JSON entry of the device says the same.
    const auto entry = std::find_if(all.begin(), all.end(), [&](const nlohmann::json& d) {
      return d["name"].get<std::string>() == field(r.out, "device");
    });
    ASSERT_NE(entry, all.end());
    EXPECT_EQ((*entry)["configuration_devices"].get<std::vector<std::string>>(), listed);
    EXPECT_EQ((*entry)["compression"].get<bool>(), compress);
    EXPECT_FALSE((*entry)["configuration_device"].get<bool>());
  }
  struct CFG {
    const char* name;
    const char* updates;
    const char* jtag;
  };
  for (const CFG& c : {CFG{"CDC", "takes remote and local updates", "the Linden algorithm"},
                       CFG{"CFI64", "no remote or local update", "none: bypassed"},
                       CFG{"CDS16", "no remote or local update", "serial flash loader"}}) {
    const RESULT r = confconv(dir, "", std::string("lookup ") + c.name);
    EXPECT_EQ(field(r.out, "kind"), "configuration device") << r.out;
    EXPECT_EQ(field(r.out, "updates"), c.updates) << r.out;
    EXPECT_NE(field(r.out, "JTAG").find(c.jtag), std::string::npos) << r.out;
  }
  const RESULT table = confconv(dir, "", "devices");
  EXPECT_NE(table.out.find("\nCFI64                                cfg  INTEL_CFI"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("\nHY215F484                            -    HALYARD_II"), std::string::npos) << table.out;
}

}  // namespace
