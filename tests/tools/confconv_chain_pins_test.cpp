// confconv chain, pins and adapters through the built executable: a chain
// written with --write reads back as the same chain, the identity string,
// pin state files checked with xmllint (clamps of the design applied), and
// the adapter listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

using RESULT = PROGRAM_RESULT;

// Sets OSTREL_INI to nothing for the run, so a value in the caller's environment does not reach
// the program. The arguments are shell words, and relative file names in them resolve inside the
// scratch directory.
RESULT confconv(const ScratchDir& dir, const std::string& args) {
  return run_program(dir.path(), "confconv", args, "OSTREL_INI=");
}

// An SRAM Object File of the device with the clamp entries given.
std::string write_sof(const ScratchDir& dir, const std::string& name, const char* clamps = nullptr) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device("HY215F484");
  EXPECT_NE(d, nullptr);
  const auto* rec = d->get_pcf_info()->get_first(d->get_pcf());
  uint32_t cff = 0;
  // The lengths in m_crag_cff_bits are added up, because the bit field is constructed with their
  // sum rather than with one entry.
  for (uint32_t l : rec->get_f2p_constants().m_crag_cff_bits) cff += l;
  PGMIO_BITFIELD b("test", rec->get_device_bit_count(), false, cff, false);
  b.set_option_reg(1);
  // Without clamps the vector is not set at all, which is what the chain test uses.
  if (clamps) b.set_clamp_vector(clamps);
  const std::string path = dir.file(name);
  PGMIO_POFIO writer(d, "sof");
  EXPECT_TRUE(writer.write(path, &b, d->get_name(), nullptr, nullptr));
  return path;
}

// The expression goes to the shell in single quotes, so string literals inside it must use double
// quotes. A failing xmllint is recorded but does not stop the test. Trailing newlines are cut so
// that results compare with plain values such as "484".
std::string xpath(const std::string& file, const std::string& expr) {
  std::string out, err;
  EXPECT_EQ(run_command("xmllint --xpath '" + expr + "' '" + file + "'", out, err), 0) << err;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ConfconvChain, WrittenChainReadsBackEqual) {
  ScratchDir dir;
  const std::string sof = write_sof(dir, "d.sof");
  write_text(dir.file("c.cdf"),
             "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(7F);\n"
             "P ActionCode(Cfg)\nDevice PartName(HY215F484) File(\"d.sof\") MfrSpec(OpMask(65) IPSPath(\"d.ips\"));\n"
             "P ActionCode(Ign) Device PartName(DN1020SF484);\n"
             "P ActionCode(Ign) Device PartName(HY215F484) File(\"d.sof\") MfrSpec(OpMask(8));\n"
             "ChainEnd;\nKorvexBegin;ChainType(asc);KorvexEnd;\n");
  RESULT r = confconv(dir, "chain c.cdf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Chain type: asc\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("configure,pin-states"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dir.file("d.ips")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("read-back"), std::string::npos) << r.out;
  r = confconv(dir, "chain c.cdf --write out.cdf");
  ASSERT_EQ(r.status, 0) << r.err;
  const RESULT again = confconv(dir, "chain out.cdf");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, r.out);

  MSG_CAPTURE capture;
  std::vector<PGM_CHAIN_ELEMENT*> a, b;
  PGM_PROGRAMMING_MODE ta = PGM_PROGRAMMING_MODE_JTAG, tb = PGM_PROGRAMMING_MODE_JTAG;
  ASSERT_TRUE(PGMIO_CDF::read(dir.file("c.cdf"), ta, a));
  ASSERT_TRUE(PGMIO_CDF::read(dir.file("out.cdf"), tb, b));
  EXPECT_EQ(ta, tb);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->get_device(), b[i]->get_device());
    EXPECT_EQ(a[i]->get_operation_mask(), b[i]->get_operation_mask());
    EXPECT_EQ(a[i]->get_path().str(), b[i]->get_path().str());
    EXPECT_EQ(a[i]->get_ips_path().str(), b[i]->get_ips_path().str());
  }
  pgmio_free_chain(a);
  pgmio_free_chain(b);

  r = confconv(dir, "chain c.cdf --jtag-info");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "HY215F484," + sof + ",10;DN1020SF484,,10;HY215F484," + sof + ",10;\n");
  EXPECT_EQ(confconv(dir, "chain missing.cdf").status, 1);
  EXPECT_EQ(confconv(dir, "chain").status, 2);
  EXPECT_EQ(confconv(dir, "chain c.cdf --write c.cdf").status, 1);  // the output is the input
}

TEST(ConfconvPins, WritesCheckedPinStateFileWithClamps) {
  ScratchDir dir;
  write_sof(dir, "d.sof", "A1,led0,1,1;B2,,0,0;C3,rst,S,0");
  RESULT r = confconv(dir, "pins d.sof -o d.ips");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out, err;
  ASSERT_EQ(run_command("xmllint --noout '" + dir.file("d.ips") + "'", out, err), 0) << err;
  EXPECT_EQ(xpath(dir.file("d.ips"), "count(//bsr_cell)"), "484");
  EXPECT_EQ(xpath(dir.file("d.ips"), "string(/ips/device/@name)"), "HY215F484");
  EXPECT_EQ(xpath(dir.file("d.ips"), "string(//bsr_cell[@pin_name=\"A1\"]/@value)"), "1");
  EXPECT_EQ(xpath(dir.file("d.ips"), "string(//bsr_cell[@pin_name=\"A1\"]/@user_name)"), "led0");
  EXPECT_EQ(xpath(dir.file("d.ips"), "string(//bsr_cell[@pin_name=\"B2\"]/@value)"), "0");
  EXPECT_EQ(xpath(dir.file("d.ips"), "string(//bsr_cell[@pin_name=\"B2\"]/@locked)"), "0");
  EXPECT_EQ(xpath(dir.file("d.ips"), "string(//bsr_cell[@pin_name=\"C3\"]/@value)"), "S");
  EXPECT_EQ(xpath(dir.file("d.ips"), "string(//bsr_cell[@pin_name=\"D4\"]/@value)"), "Z");

  r = confconv(dir, "pins --show d.ips --device HY215F484");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n0      A1       led0                     1     yes\n"), std::string::npos) << r.out;
  EXPECT_EQ(confconv(dir, "pins --show d.ips --device DN1020SF484").status, 1);
  EXPECT_EQ(confconv(dir, "pins d.sof").status, 2);
  EXPECT_EQ(confconv(dir, "pins missing.sof -o x.ips").status, 1);

  // A cell value that is no pin state fails with its line and the value, and
  // nothing is listed.
  std::string text = read_text(dir.file("d.ips"));
  const size_t a1 = text.find("pin_name=\"A1\" user_name=\"led0\" value=\"1\"");
  ASSERT_NE(a1, std::string::npos) << text;
  text.replace(text.find("value=\"1\"", a1), 9, "value=\"X\"");
  write_text(dir.file("bad.ips"), text);
  r = confconv(dir, "pins --show bad.ips --device HY215F484");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Line 4 of I/O Pin State File " + dir.file("bad.ips") +
                       ": bsr_cell element of pin \"A1\" has value \"X\""),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Internal"), std::string::npos) << r.err;
}

TEST(ConfconvAdapters, ListsAndShows) {
  ScratchDir dir;
  RESULT r = confconv(dir, "adapters");
  ASSERT_EQ(r.status, 0) << r.err;
  // The 32-megabit serial configuration device is listed only where
  // "confconv devices" lists it (with "pgm_allow_cds32" on).
  EXPECT_NE(r.out.find("\n6    N8           8      1  CDS1 CDS4 CDS16 CDS64\n"), std::string::npos) << r.out;
  r = confconv(dir, "adapters 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Package: T44 (44 pins)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  44     43\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sdin     QD364A     0:0x00000040"), std::string::npos) << r.out;
  r = confconv(dir, "adapters 999");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Adapter not recognized"), std::string::npos) << r.err;
  EXPECT_EQ(confconv(dir, "adapters x").status, 2);
}

// chain --create writes the positions in the order given: read back, the
// chain lists them so, and its SVF is the one of the same positions given to
// jtag directly. The build's sample chain reads. Mistakes are refused and
// write nothing.
TEST(ConfconvChainCreate, WritesThePositionsInTheirOrder) {
  ScratchDir dir;
  const std::string samples = std::string(CONFKIT_BINARY_DIR) + "/samples";
  const std::string positions =
      "'" + samples + "/bitstream/qd7128bt100.sof' bypass:CDB '" + samples + "/design.sof'";
  RESULT r = confconv(dir, "chain --create " + positions + " -o sub/../chain.cdf");
  EXPECT_NE(r.status, 0);  // no directory sub
  r = confconv(dir, "chain --create " + positions + " -o chain.cdf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a JTAG chain of 3 device(s)"), std::string::npos) << r.out;
  r = confconv(dir, "chain chain.cdf");
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t qd = r.out.find("\n1    QD7128BT100"), cdb = r.out.find("\n2    CDB"),
               ft = r.out.find("\n3    FT2020CF484");
  EXPECT_TRUE(qd != std::string::npos && cdb != std::string::npos && ft != std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CDB                      none"), std::string::npos) << r.out;
  ASSERT_EQ(confconv(dir, "jtag chain.cdf -o from-chain.svf").status, 0);
  ASSERT_EQ(confconv(dir, "jtag " + positions + " -o direct.svf").status, 0);
  EXPECT_EQ(read_text(dir.file("from-chain.svf")), read_text(dir.file("direct.svf")));

  r = confconv(dir, "chain '" + samples + "/chain.cdf'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n2    CDB"), std::string::npos) << r.out;

  struct CASE {
    std::string args;
    int status;
    const char* message;
  };
  const CASE cases[] = {
      {"chain --create bypass:NOSUCH -o x.cdf", 1, "unknown device 'NOSUCH'"},
      {"chain --create bypass:CDB", 2, "missing output: -o OUT.cdf"},
      {"chain --create bypass:CDB -o x.svf", 2, "a chain description file ends in .cdf"},
      {"chain --create missing.sof -o x.cdf", 1, "cannot read"},
      {"chain a.cdf b.cdf", 2, "one chain file at a time"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args);
    r = confconv(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_NE(access(dir.file("x.cdf").c_str(), F_OK), 0);
}

}  // namespace
