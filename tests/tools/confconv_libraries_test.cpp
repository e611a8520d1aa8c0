// Which shared libraries a confconv run loads, as the dynamic loader reports
// them (LD_DEBUG=libs): the commands that read and write no XML load neither
// the XML module nor the XML library and the network, TLS and Unicode
// libraries it pulls in, and those that encrypt nothing neither the cipher
// module nor libcrypto; reading an XML file or encrypting loads them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The file names of the libraries the loader initialised during the run.
std::set<std::string> loaded_libraries(const ScratchDir& dir, const std::string& args) {
  const std::string trace = dir.file("ld-trace");
  for (const std::string& name : directory_names(dir.path())) {
    if (name.rfind("ld-trace", 0) == 0) std::remove(dir.file(name).c_str());
  }
  const PROGRAM_RESULT r = run_program(dir.path(), "confconv", args,
                                       "OSTREL_INI= LD_DEBUG=libs LD_DEBUG_OUTPUT='" + trace + "'");
  EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
  std::set<std::string> names;
  for (const std::string& name : directory_names(dir.path())) {
    if (name.rfind("ld-trace", 0) != 0) continue;
    std::istringstream lines(read_text(dir.file(name)));
    std::string line;
    while (std::getline(lines, line)) {
      const std::string marker = "calling init: ";
      const size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      const std::string path = line.substr(at + marker.size());
      names.insert(path.substr(path.rfind('/') + 1));
    }
  }
  return names;
}

// The libraries only XML reading or encryption needs: our XML module, the
// XML library, and what the XML library pulls in (HTTP client, TLS, Kerberos,
// LDAP, Unicode); our cipher module and libcrypto.
std::vector<std::string> load_on_demand(const std::set<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& name : names) {
    for (const char* part : {"confkit-xml", "xerces", "curl", "gnutls", "libssl", "nghttp", "krb5",
                             "gssapi", "ldap", "icu", "confkit-crypto", "libcrypto"}) {
      if (name.find(part) != std::string::npos) {
        found.push_back(name);
        break;
      }
    }
  }
  return found;
}

TEST(ConfconvLibraries, CommandsWithoutXmlLoadNoXmlLibrary) {
  ScratchDir dir;
  ASSERT_EQ(run_program(dir.path(), "confconv", "sample --device HY215F484 d.sof", "OSTREL_INI=").status, 0);
  for (const char* args : {"version", "devices", "info d.sof", "info d.sof --data",
                           "convert d.sof -o d.rbf", "convert d.sof -o d.ttf", "convert d.sof -o d.hex",
                           "bitstream d.sof"}) {
    const std::set<std::string> names = loaded_libraries(dir, args);
    ASSERT_FALSE(names.empty()) << args << ": the loader reported nothing";
    EXPECT_TRUE(names.count("libconfkit.so.1") == 1) << args;
    EXPECT_EQ(load_on_demand(names), std::vector<std::string>{}) << args;
  }
}

TEST(ConfconvLibraries, ReadingAnXmlFileLoadsTheXmlModule) {
  ScratchDir dir;
  ASSERT_EQ(run_program(dir.path(), "confconv", "sample --device HY215F484 d.sof", "OSTREL_INI=").status, 0);
  // Writing a pin state file needs no parser; reading it back does.
  EXPECT_EQ(load_on_demand(loaded_libraries(dir, "pins d.sof -o d.ips")), std::vector<std::string>{});
  const std::set<std::string> names = loaded_libraries(dir, "pins --show d.ips --device HY215F484");
  EXPECT_EQ(names.count("libconfkit-xml.so"), 1u);
  bool xerces = false;
  for (const std::string& name : names) xerces = xerces || name.find("xerces") != std::string::npos;
  EXPECT_TRUE(xerces);
  EXPECT_EQ(names.count("libconfkit-crypto.so"), 0u);
}

TEST(ConfconvLibraries, EncryptingLoadsTheCipherModule) {
  ScratchDir dir;
  ASSERT_EQ(run_program(dir.path(), "confconv", "sample --device HY215F484 d.sof", "OSTREL_INI=").status, 0);
  write_text(dir.file("key.txt"), "3a5f0c81d29e47b6a0c3f5e1d7b92468\n");
  const std::set<std::string> names = loaded_libraries(dir, "convert d.sof --key key.txt -o enc.rbf");
  EXPECT_EQ(names.count("libconfkit-crypto.so"), 1u);
  bool libcrypto = false;
  for (const std::string& name : names) libcrypto = libcrypto || name.rfind("libcrypto.so", 0) == 0;
  EXPECT_TRUE(libcrypto);
  EXPECT_EQ(names.count("libconfkit-xml.so"), 0u);
}

}  // namespace
