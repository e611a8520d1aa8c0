// I/O pin state files: writing a register and reading it back (checked also
// with xmllint as an independent reader), no-connect cells, locks, the
// z/s/X values, tag order, the error states and the hardened reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_ips.h"
#include "confkit/platform/notices.h"
#include "test_support.h"

namespace {

// Checks that the pin states of a chain element's register survive being written to an XML file
// and read back, and that bad input is refused with the expected message. Each test takes an
// element whose cells carry pin names, fills it through a file or the register's setters, then
// looks at the register and at the messages caught by MSG_CAPTURE. The capture has to exist before
// the call it observes, so it is declared after the set-up and right before the read or write. In
// the named register cell i answers to pin i + 1, so pin "1" is cell 0.
const char* kDevice = "QD7128BT100";

struct IpsFixture : ::testing::Test {
  void SetUp() override {
    device = PGM_DEVICE_INDEX::lookup_device(kDevice);
    ASSERT_NE(device, nullptr);
  }
  // A fresh element of the device with its register named after the package.
  std::unique_ptr<PGM_CHAIN_ELEMENT> element() {
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    EXPECT_NE(e->get_jtag_bsr(), nullptr);
    EXPECT_TRUE(pgmio_name_bsr_cells(*e->get_jtag_bsr(), device->get_pkg_type()));
    return e;
  }
  // The head must leave its ips element open, because the closing tag is added here after the
  // body. Each call overwrites the same t.ips, so a document has to be read before the next one is
  // written.
  std::string write_doc(const std::string& body, const std::string& head =
                            "<ips version=\"2.0\" default_value=\"Z\">\n<device name=\"QD7128BT100\"/>\n") {
    const std::string path = dir.file("t.ips");
    write_text(path, "<?xml version=\"1.0\"?>\n" + head + body + "</ips>\n");
    return path;
  }
  // The expression and the path go to the shell inside single quotes, so neither may contain one;
  // attribute values in expressions use double quotes. Trailing line ends are cut so that results
  // compare equal to plain strings.
  static std::string xpath(const std::string& file, const std::string& expr) {
    std::string out, err;
    const int rc = run_command("xmllint --xpath '" + expr + "' '" + file + "'", out, err);
    EXPECT_EQ(rc, 0) << err;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  PGM_DEVICE* device = nullptr;
  ScratchDir dir;
};

TEST_F(IpsFixture, RoundTripRestoresSettingsNamesAndLocks) {
  auto e = element();
  PGM_JTAG_BSR& bsr = *e->get_jtag_bsr();
  ASSERT_EQ(bsr.n_bsr_cells(), 100u);
  bsr.set_bsr_setting(0, '1');
  bsr.set_bsr_setting(1, '0');
  bsr.set_bsr_setting(2, 'S');
  // The name holds characters that XML must escape in an attribute, so it tests escaping on
  // writing and unescaping on reading.
  bsr.set_user_name(1, "led<&>\"x\"");
  bsr.set_user_name(2, "reset_n");
  // Every third cell, starting with cell 0, becomes locked: 3 % 3 is 0, so pin 4 is written with
  // locked "1", while 5 % 3 is 2, so pin 6 gets "0".
  for (uint32_t i = 0; i < 100; ++i) bsr.set_is_editable(i, i % 3 != 0);
  // This differs from the Z of the cells left unset; pin 4 is still expected as Z below, which
  // shows that a cell's own value is written and not the default.
  bsr.set_default_bsr_setting('1');
  PGM_JTAG_BSR_BUILDER::set_pin_name(bsr, 4, "NC");
  // A value other than Z makes the loss of this cell visible: it is not written, so the register
  // read back still has Z there.
  bsr.set_bsr_setting(4, '1');
  const std::string path = dir.file("out.ips");
  ASSERT_TRUE(e->write_ips_file(path));

  std::string out, err;
  EXPECT_EQ(run_command("xmllint --noout '" + path + "'", out, err), 0) << err;
  EXPECT_EQ(xpath(path, "count(//bsr_cell)"), "99");  // the NC cell is left out
  EXPECT_EQ(xpath(path, "string(/ips/@default_value)"), "1");
  EXPECT_EQ(xpath(path, "string(/ips/device/@name)"), kDevice);
  EXPECT_EQ(xpath(path, "string(//bsr_cell[@pin_name=\"1\"]/@value)"), "1");
  EXPECT_EQ(xpath(path, "string(//bsr_cell[@pin_name=\"2\"]/@value)"), "0");
  EXPECT_EQ(xpath(path, "string(//bsr_cell[@pin_name=\"2\"]/@user_name)"), "led<&>\"x\"");
  EXPECT_EQ(xpath(path, "string(//bsr_cell[@pin_name=\"3\"]/@value)"), "S");
  EXPECT_EQ(xpath(path, "string(//bsr_cell[@pin_name=\"4\"]/@value)"), "Z");
  EXPECT_EQ(xpath(path, "string(//bsr_cell[@pin_name=\"4\"]/@locked)"), "1");  // cell 3: not editable
  EXPECT_EQ(xpath(path, "string(//bsr_cell[@pin_name=\"6\"]/@locked)"), "0");
  EXPECT_EQ(xpath(path, "count(//bsr_cell[@pin_name=\"5\"])"), "0");

  // A second element starts with Z everywhere and no user names, so whatever matches below must
  // have come from the file.
  auto back = element();
  MSG_CAPTURE capture;
  ASSERT_TRUE(back->read_ips_file(path)) << ::testing::PrintToString(capture.identifiers());
  const PGM_JTAG_BSR& r = *back->get_jtag_bsr();
  EXPECT_EQ(r.get_default_bsr_setting(), '1');
  for (uint32_t i = 0; i < 100; ++i) {
    if (i == 4) continue;
    EXPECT_EQ(r.get_bsr_setting(i), bsr.get_bsr_setting(i)) << i;
    EXPECT_EQ(r.get_is_editable(i), bsr.get_is_editable(i)) << i;
    // A cell without a user name gives a null pointer, which must not go into a std::string; the
    // placeholder lets two missing names compare equal.
    const char* a = r.get_user_name(i);
    const char* b = bsr.get_user_name(i);
    EXPECT_EQ(a ? std::string(a) : "<none>", b ? std::string(b) : "<none>") << i;
  }
  EXPECT_EQ(r.get_bsr_setting(4), 'Z');  // not in the file
}

TEST_F(IpsFixture, ValuesAndLocks) {
  const std::string path = write_doc(
      "<bsr_cell pin_name=\"1\" value=\"z\" locked=\"1\"/>\n"
      "<BSR_CELL pin_name=\"2\" value=\"s\" locked=\"0\"/>\n"
      "<bsr_cell pin_name=\"3\" value=\"1\" locked=\"yes\"/>\n"
      "<bsr_cell pin_name=\"5\" value=\"0x\" user_name=\"\"/>\n");
  auto e = element();
  PGM_JTAG_BSR& bsr = *e->get_jtag_bsr();
  bsr.set_bsr_setting(0, '1');
  bsr.set_bsr_setting(3, '0');
  MSG_CAPTURE capture;
  ASSERT_TRUE(e->read_ips_file(path));
  EXPECT_EQ(bsr.get_bsr_setting(0), 'Z');
  EXPECT_FALSE(bsr.get_is_editable(0));
  EXPECT_EQ(bsr.get_bsr_setting(1), 'S');
  EXPECT_TRUE(bsr.get_is_editable(1));
  EXPECT_EQ(bsr.get_bsr_setting(2), '1');
  EXPECT_TRUE(bsr.get_is_editable(2));  // only "1" locks
  EXPECT_EQ(bsr.get_bsr_setting(3), '0');  // not in the file
  EXPECT_EQ(bsr.get_bsr_setting(4), '0');  // first character counts
  EXPECT_EQ(bsr.get_user_name(4), nullptr);
  EXPECT_TRUE(capture.internal_errors.empty());
  EXPECT_TRUE(capture.messages.empty());
}

// A value that is no pin state is the file's fault: the read fails with the
// line, the pin and the value, the cell keeps its setting and no internal
// error is raised.
TEST_F(IpsFixture, InvalidValueFailsWithItsLineAndValue) {
  const std::string path = write_doc(
      "<bsr_cell pin_name=\"1\" value=\"1\"/>\n"
      "<bsr_cell pin_name=\"4\" value=\"X\" user_name=\"led\"/>\n");
  auto e = element();
  PGM_JTAG_BSR& bsr = *e->get_jtag_bsr();
  bsr.set_bsr_setting(3, '0');
  MSG_CAPTURE capture;
  EXPECT_FALSE(e->read_ips_file(path));
  EXPECT_TRUE(capture.internal_errors.empty());
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_PGMIO_BSR_INVALID_VALUE"});
  EXPECT_EQ(capture.messages[0].text, "Line 5 of I/O Pin State File " + path +
                                          ": bsr_cell element of pin \"4\" has value \"X\", which is not a pin "
                                          "state (0, 1, Z or S)");
  EXPECT_EQ(bsr.get_bsr_setting(3), '0');
  EXPECT_EQ(bsr.get_user_name(3), nullptr);
}

struct BadCase {
  const char* what;
  std::string head;
  std::string body;
  // The one message expected; the whole list is compared, so a second message fails the case too.
  const char* identifier;
};

TEST_F(IpsFixture, ErrorStatesReportTheirMessage) {
  const std::string dev = "<device name=\"QD7128BT100\"/>\n";
  const std::vector<BadCase> cases = {
      {"no version", "<ips default_value=\"Z\">\n" + dev, "", "EPGMIO_PGMIO_BSR_VERION_MISSING"},
      {"bad version", "<ips version=\"two\">\n" + dev, "", "EPGMIO_PGMIO_BSR_UNKNOWN_ERROR"},
      {"no pin name", "<ips version=\"2\">\n" + dev, "<bsr_cell value=\"1\"/>\n",
       "EPGMIO_PGMIO_BSR_DEV_PIN_MISSING"},
      {"no value", "<ips version=\"2\">\n" + dev, "<bsr_cell pin_name=\"1\"/>\n",
       "EPGMIO_PGMIO_BSR_VALUE_MISSING"},
      {"empty value", "<ips version=\"2\">\n" + dev, "<bsr_cell pin_name=\"1\" value=\"\"/>\n",
       "EPGMIO_PGMIO_BSR_VALUE_MISSING"},
      {"unknown pin", "<ips version=\"2\">\n" + dev, "<bsr_cell pin_name=\"A1\" value=\"1\"/>\n",
       "EPGMIO_PGMIO_BSR_UNKNOWN_PIN"},
      {"other device", "<ips version=\"2\">\n<device name=\"QD364AT44\"/>\n", "",
       "EPGMIO_IPS_DEVICE_MISMATCH"},
      {"unknown device", "<ips version=\"2\">\n<device name=\"NOPE\"/>\n", "",
       "EPGMIO_IPS_DEVICE_MISMATCH"},
      {"version 2 without device", "<ips version=\"2.0\">\n", "", "EPGMIO_IPS_DEVICE_MISMATCH"},
      {"not well-formed", "<ips version=\"2\">\n" + dev, "<bsr_cell pin_name=\"1\" value=\"1\">\n",
       "EPGMIO_XML_ERROR"},
  };
  for (const auto& c : cases) {
    const std::string path = write_doc(c.body, c.head);
    auto e = element();
    MSG_CAPTURE capture;
    EXPECT_FALSE(e->read_ips_file(path)) << c.what;
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{c.identifier}) << c.what;
  }
}

// A document the XML parser refuses is reported with the parser's reason and
// the place where it stopped.
TEST_F(IpsFixture, ParseErrorsNameTheParsersReasonLineAndColumn) {
  const std::string path = dir.file("broken.ips");
  write_text(path, "<?xml version=\"1.0\"?>\n<ips version=\"2\">\n<device name=\"QD7128BT100\"/>\n"
                   "<bsr_cell pin_name=\"1\" value=\"1\">\n</ips>\n");
  auto e = element();
  MSG_CAPTURE capture;
  EXPECT_FALSE(e->read_ips_file(path));
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_XML_ERROR"});
  const std::string& text = capture.messages[0].text;
  EXPECT_EQ(text.rfind("Error in file " + path + " at line 5 and column ", 0), 0u) << text;
  // The parser's own words follow the place.
  const size_t dash = text.find(" -- ");
  ASSERT_NE(dash, std::string::npos) << text;
  EXPECT_GT(text.size(), dash + 4) << text;
}

TEST_F(IpsFixture, CellBeforeIpsElementIsRefused) {
  const std::string path = dir.file("order.ips");
  // Written by hand because write_doc puts cells inside ips; the outer doc element keeps the file
  // well-formed although a cell comes first.
  write_text(path, "<doc><bsr_cell pin_name=\"1\" value=\"1\"/><ips version=\"2\">"
                   "<device name=\"QD7128BT100\"/></ips></doc>");
  auto e = element();
  MSG_CAPTURE capture;
  EXPECT_FALSE(e->read_ips_file(path));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_PGMIO_BSR_IPS_TAG_MISING"});
  EXPECT_EQ(e->get_jtag_bsr()->get_bsr_setting(0), 'Z');
}

TEST_F(IpsFixture, VersionOneWithoutDeviceAndCaseOfElementNames) {
  const std::string path = dir.file("v1.ips");
  // A version 1 file may omit the device element, whereas the same omission in version 2 is
  // reported as a device mismatch.
  write_text(path, "<IPS version=\"1\"><Bsr_Cell pin_name=\"7\" value=\"0\"/></IPS>");
  auto e = element();
  MSG_CAPTURE capture;
  EXPECT_TRUE(e->read_ips_file(path));
  EXPECT_EQ(e->get_jtag_bsr()->get_bsr_setting(6), '0');
}

TEST_F(IpsFixture, MissingFileAndExternalEntity) {
  auto e = element();
  {
    MSG_CAPTURE capture;
    EXPECT_FALSE(e->read_ips_file(dir.file("none.ips")));
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_ACCESS_ERROR"});
  }
  const std::string secret = dir.file("secret.txt");
  write_text(secret, "Z");
  const std::string path = dir.file("xxe.ips");
  write_text(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE ips [<!ENTITY v SYSTEM \"file://" + secret +
                       "\">]>\n<ips version=\"2\"><device name=\"QD7128BT100\"/>"
                       "<bsr_cell pin_name=\"1\" user_name=\"&v;\" value=\"1\"/></ips>\n");
  MSG_CAPTURE capture;
  EXPECT_FALSE(e->read_ips_file(path));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_XML_ERROR"});
  EXPECT_EQ(e->get_jtag_bsr()->get_user_name(0), nullptr);
}

TEST_F(IpsFixture, WritingNeedsRegisterAndWritableTarget) {
  PGM_CHAIN_ELEMENT bare(device);
  {
    MSG_CAPTURE capture;
    EXPECT_FALSE(bare.write_ips_file(dir.file("x.ips")));
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"BSR array is not initailized"});
  }
  PGM_CHAIN_ELEMENT none(nullptr);
  {
    MSG_CAPTURE capture;
    EXPECT_FALSE(none.read_ips_file(dir.file("x.ips")));
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"m_device != NULL"});
  }
  auto e = element();
  MSG_CAPTURE capture;
  EXPECT_FALSE(e->write_ips_file(dir.path()));  // a directory
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_WRITE_ERROR"});
}

TEST_F(IpsFixture, ClampEntriesApply) {
  auto e = element();
  PGM_JTAG_BSR& bsr = *e->get_jtag_bsr();
  // The fields are pin, user name, value and lock flag. The last three entries fail for different
  // reasons: too few fields, a pin the 100-cell register lacks, and Q, which is not a pin state.
  // They are skipped without stopping the rest, so the count is 2.
  const std::vector<std::string> clamps = {"1,led,1,1", "2,,S,0", "bogus", "999,x,1,0", "3,x,Q,0"};
  EXPECT_EQ(pgmio_apply_clamps(bsr, clamps), 2u);
  EXPECT_EQ(bsr.get_bsr_setting(0), '1');
  EXPECT_STREQ(bsr.get_user_name(0), "led");
  EXPECT_FALSE(bsr.get_is_editable(0));
  EXPECT_EQ(bsr.get_bsr_setting(1), 'S');
  EXPECT_TRUE(bsr.get_is_editable(1));
  EXPECT_EQ(bsr.get_bsr_setting(2), 'Z');
}

}  // namespace
