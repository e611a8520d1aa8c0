// Faults found in review, one test each, named after what they guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "confkit/platform/byte_order.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"
#include "pof_bytes.h"
#include "test_support.h"

namespace {

constexpr const char* kPlain = "DN1020SF484";

class PofRegressionTest : public ::testing::Test {
 protected:
  // ASSERT_NE is fatal here, and googletest skips the test body after a fatal failure in SetUp, so
  // the tests use device and bits without a null check of their own. The lookup comes after the
  // reset, so a device pointer belongs to one test and must not be kept for the next.
  void SetUp() override {
    PGM_DEVICE_INDEX::reset();
    gen_set_device_db_fullpath("");
    PGMIO_PCF_DATA_SERVER::begin_read();
    device = PGM_DEVICE_INDEX::lookup_device(kPlain);
    ASSERT_NE(device, nullptr);
    bits = device->get_pcf_info()->get_first(device->get_pcf())->get_device_bit_count();
  }
  PGM_DEVICE* device = nullptr;
  uint32_t bits = 0;
  ScratchDir dir;
};

// The packets of a container file: tag and payload, the checksum left out.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packets_of(const std::vector<uint8_t>& f) {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
  // Packets start behind a 12-byte file header. Each has a 2-byte tag and a 4-byte length, both
  // low byte first, then the payload: a packet of length 5 at offset 12 puts the next one at 12 +
  // 6 + 5 = 23.
  size_t at = 12;
  while (at + 6 <= f.size()) {
    const uint16_t tag = le_load_u16(&f[at]);
    const uint32_t length = le_load_u32(&f[at + 2]);
    // Tag 8 is dropped because its value covers the packets as they were; a test that changes one
    // appends a new checksum packet. The length is used as it stands, so f must be a complete
    // container.
    if (tag != 8) out.emplace_back(tag, std::vector<uint8_t>(f.begin() + at + 6, f.begin() + at + 6 + length));
    at += 6 + length;
  }
  return out;
}

TEST_F(PofRegressionTest, WriterRefusesASectionShorterThanItsBitCount) {
  // A device whose SOF carries the configuration-flash-file section.
  PGM_DEVICE* ft = PGM_DEVICE_INDEX::lookup_device("FT2020CF484");
  ASSERT_NE(ft, nullptr);
  PGMIO_POFIO writer(ft, "sof");
  const auto& tags = writer.tag_list();
  ASSERT_NE(std::find(tags.begin(), tags.end(), 21), tags.end());
  PGMIO_BITFIELD c("Test", ft->get_pcf_info()->get_first(ft->get_pcf())->get_device_bit_count(),
                   false);
  c.set_cff_base_address(std::make_unique<std::vector<uint8_t>>(2, 0));
  c.set_cff_bit_size(100000);  // far more than the 2 bytes held
  MSG_CAPTURE capture;
  EXPECT_FALSE(writer.write(dir.file("c.sof"), &c, "FT2020CF484", nullptr, nullptr));
  EXPECT_TRUE(capture.has("EPGMIO_FILE_WRITE_ERROR"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.sof")));  // no partial file left
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"section bytes >= (bits + 7) / 8"});
}

TEST_F(PofRegressionTest, DataOfTheWrongSizeFailsEvenWithASecondMemory) {
  PGMIO_BITFIELD b("Test", bits, false);
  PGMIO_POFIO writer(device, "sof");
  ASSERT_TRUE(writer.write(dir.file("good.sof"), &b, kPlain, nullptr, nullptr));
  pof_bytes::CONTAINER c;
  for (auto& [tag, payload] : packets_of(read_bytes(dir.file("good.sof")))) {
    // The packet agrees with itself, 8 bits in 1 byte; it is wrong only against the device's bit
    // count. The reader therefore has to compare with the device, not just with the packet's own
    // length.
    if (tag == 17) payload = pof_bytes::data(0, 0, 8, 1, {0xAB});  // 8 bits only
    c.packets.push_back(pof_bytes::packet(tag, payload));
  }
  c.packets.push_back(pof_bytes::packet(28, pof_bytes::data(0, 0, 8, 1, {0x01})));
  // The checksum is worked out when the changed packets are turned into bytes, so a stale checksum
  // cannot be what makes the read fail.
  c.packets.push_back(pof_bytes::checksum());
  write_bytes(dir.file("bad.sof"), c.bytes());
  MSG_CAPTURE capture;
  PGMIO_POFIO reader(device, "sof");
  std::unique_ptr<PGMIO_BITFIELD> back;
  EXPECT_FALSE(reader.read(dir.file("bad.sof"), &back, nullptr));
  EXPECT_TRUE(capture.has("EPGMIO_CRC_ERROR"));
  EXPECT_EQ(back, nullptr);
}

TEST_F(PofRegressionTest, ReportLineKeepsALongPathWhole) {
  std::string deep = dir.path();
  // create_directory makes one level at a time, so the path grows by one component of 101
  // characters per turn. From 20 characters it takes 12 turns to pass 1200, ending at 1232.
  while (deep.size() < 1200) {
    deep += "/" + std::string(100, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
  }
  PGMIO_BITFIELD b("Test", bits, false);
  PGMIO_POFIO writer(device, "sof");
  std::vector<std::string> report;
  ASSERT_TRUE(writer.write(deep + "/x.sof", &b, kPlain, nullptr, &report));
  ASSERT_EQ(report.size(), 1u);
  const std::string& line = report[0];
  EXPECT_EQ(line.rfind("Device = DN1020SF484,JTAG usercode = 0x", 0), 0u);
  EXPECT_EQ(line.substr(line.size() - 6), "/x.sof");
  EXPECT_NE(line.find(" ; " + deep + "/x.sof"), std::string::npos);
}

TEST(BitfieldDumpTest, FileDumpIsTheStreamDumpWithCrLf) {
  PGMIO_BITFIELD b("Test", 16, true, 8, true, 8, false);
  // 70 characters break into rows of 33, 32 and 5, and the running alphabet makes a character lost
  // or repeated at a break visible.
  std::vector<uint8_t> sld(70);
  for (size_t i = 0; i < sld.size(); ++i) sld[i] = static_cast<uint8_t>('a' + i % 26);
  b.set_sld_tag_data(static_cast<uint32_t>(sld.size()), sld.data());
  const uint8_t sec[1] = {0x42};
  auto s = std::make_unique<PGMIO_SEC_BITFIELD>(8, false);
  s->get_base_address()[0] = sec[0];
  b.set_sec_bitfield(std::move(s));
  std::ostringstream stream;
  b.dump(stream, nullptr, true);
  const std::string text = stream.str();
  // Line breaks after the characters at positions 32 and 64.
  EXPECT_NE(text.find("SLD characters: 70\n" + std::string(sld.begin(), sld.begin() + 33) + "\n" +
                      std::string(sld.begin() + 33, sld.begin() + 65) + "\n" +
                      std::string(sld.begin() + 65, sld.end()) + "\n"),
            std::string::npos);
  for (const char* section : {"\tCFF\n", "\tUNVM\n", "\tSEC BITFIELD DATA\n"}) {
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
  EXPECT_NE(text.find("\tSEC BITFIELD DATA\n\tbyte address"), std::string::npos);
  ScratchDir dir;
  b.dump(dir.file("d.sof"), nullptr, true);
  std::string crlf;
  // The file may differ from the stream only in its line ends, so the expected text is the
  // stream's with a carriage return before each newline. The dump lands in d.poftxt although d.sof
  // is the name passed.
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(read_text(dir.file("d.poftxt")), crlf);
}

}  // namespace
