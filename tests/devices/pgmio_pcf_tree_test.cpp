// The programming-control tree of a chain device, built from the device alone
// or from the device's programming file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

class TestImage : public MIMG_BASE {
 protected:
  std::string dump_title() const override { return "test"; }
  std::vector<std::pair<std::string, std::string>> dump_header() const override { return {}; }
};

// A device database holding one store, "tq8", whose record describes a
// programmable part of 26 array bits (two JEDEC fields, 4 x 5 and 2 x 3)
// that is erased to ones; and an index with devices naming that store.
class PcfTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/programmer");
    gen_set_device_db_fullpath(dir.path());
    PGMIO_PCF_DATA_SERVER::end_read();
    PGMIO_PCF_FILE_INFO record;
    record.m_n_jedec_fields = 2;
    record.m_jedec_list = {{{}, 0, 0, 4, 5, 0, 0}, {{}, 0, 0, 2, 3, 0, 0}};
    PGMIO_PCF_PARAMETERS p;
    p.flags = 0x80;
    record.m_parameters = {p};
    record.m_n_sid_values = 1;
    write_store("tq8", record);
    record.m_device_constants = PGMIO_DEVICE_CONSTANTS(0, 0, true);
    write_store("sram9", record);
    PGMIO_PCF_DATA_SERVER::begin_read();
    // name die family user-family package pins pcf micro hidden ir allow n aji capture
    index.read_product_list(
        "TQ8 50 8 8 5 44 TQ8 0 0 10 0 0 0 1/3\n"
        "TQ8B 51 7 7 5 44 tq8 0 0 10 0 0 0 1/3\n"
        "SR9 52 9 9 5 44 SRAM9 0 0 10 0 0 0 1/3\n"
        "NOSTORE 53 8 8 5 44 missing 0 0 10 0 0 0 1/3\n");
  }
  void TearDown() override {
    PGMIO_PCF_DATA_SERVER::end_read();
    PGMIO_PCF_DATA_SERVER::begin_read();
    gen_set_device_db_fullpath("");
  }
  static void write_store(const std::string& name, const PGMIO_PCF_FILE_INFO& record) {
    PGMIO_PCF_DATA_SERVER::begin_write();
    std::unique_ptr<PGMIO_PCF_ENTRY> entry;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, {record}, entry));
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::end_write(*entry));
  }
  PGM_DEVICE* device(const std::string& name) {
    PGM_DEVICE* d = index.lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
  }

  ScratchDir dir;
  PGMIO_DEVICE_MANAGER index;
};

TEST_F(PcfTreeTest, DeviceTreeNamesTheStoreInsideTheProgrammingFileDirectory) {
  struct Case {
    const char* pof;
    const char* expected;
  };
  const Case cases[] = {
      {"/designs/top.pof", "/designs/tq8"},
      {"top.pof", "tq8"},
      {"/top.pof", "/tq8"},
      {"", "tq8"},
  };
  for (const auto& c : cases) {
    PGMIO_PCF_INFO info;
    info.set_pof_filename(c.pof);
    ASSERT_TRUE(info.generate_tree(device("TQ8"))) << c.pof;
    EXPECT_EQ(info.get_pof_filename(), c.expected) << c.pof;
    EXPECT_EQ(info.get_n_trees(), 1u);
    EXPECT_EQ(info.get_jed_bits_size(), 26u);
    EXPECT_EQ(info.get_jed_buf(), std::vector<uint8_t>(4, 0xFF));
    EXPECT_FALSE(info.is_obj_loaded());
  }
}

TEST_F(PcfTreeTest, FileTreeFillsTheArrayBufferFromTheBitfield) {
  // 30 bits: the buffer takes the first 26 and keeps its erased fill above them.
  PGMIO_BITFIELD bitfield("test", 30, false);
  const uint8_t data[4] = {0x5A, 0x00, 0xC3, 0x3C};
  std::copy(data, data + 4, bitfield.get_base_address());
  TestImage image;
  PGMIO_PCF_INFO info;
  info.set_pof_filename("/designs/top.pof");
  ASSERT_TRUE(info.generate_tree(&bitfield, device("TQ8"), &image, "TQ8 (design)"));
  EXPECT_EQ(info.get_pof_filename(), "/designs/top.pof");
  EXPECT_EQ(info.get_user_display_name(), "TQ8 (design)");
  EXPECT_EQ(info.get_mem_image(), &image);
  EXPECT_TRUE(info.is_obj_loaded());
  EXPECT_EQ(info.get_jed_bits_size(), 26u);
  EXPECT_EQ(info.get_jed_buf(), (std::vector<uint8_t>{0x5A, 0x00, 0xC3, 0xFC}));

  // A bitfield shorter than the array leaves the rest erased.
  PGMIO_BITFIELD shorter("test", 11, false);
  shorter.get_base_address()[0] = 0x12;
  shorter.get_base_address()[1] = 0x00;
  PGMIO_PCF_INFO second;
  ASSERT_TRUE(second.generate_tree(&shorter, device("TQ8"), nullptr, "TQ8"));
  EXPECT_EQ(second.get_jed_buf(), (std::vector<uint8_t>{0x12, 0xF8, 0xFF, 0xFF}));
  EXPECT_EQ(second.get_mem_image(), nullptr);
}

TEST_F(PcfTreeTest, FileTreeWithoutArrayBufferForFamiliesAndSramParts) {
  PGMIO_BITFIELD bitfield("test", 64, true);
  for (const char* name : {"TQ8B", "SR9"}) {
    PGMIO_PCF_INFO info;
    ASSERT_TRUE(info.generate_tree(&bitfield, device(name), nullptr, name)) << name;
    EXPECT_EQ(info.get_n_trees(), 1u) << name;
    EXPECT_TRUE(info.get_jed_buf().empty()) << name;
    EXPECT_TRUE(info.is_obj_loaded()) << name;
  }
}

TEST_F(PcfTreeTest, FileTreeRefusesMissingInputs) {
  PGMIO_BITFIELD bitfield("test", 8, true);
  MSG_CAPTURE capture;
  PGMIO_PCF_INFO info;
  EXPECT_FALSE(info.generate_tree(nullptr, device("TQ8"), nullptr, "TQ8"));
  EXPECT_FALSE(info.generate_tree(&bitfield, nullptr, nullptr, "TQ8"));
  EXPECT_FALSE(info.is_obj_loaded());
  ASSERT_EQ(capture.internal_errors.size(), 2u);
  EXPECT_EQ(capture.internal_errors[0], "bitfield != NULL");
  EXPECT_EQ(capture.internal_errors[1], "device->get_pcf_info() != NULL");
  // A device whose store does not exist gets no tree.
  EXPECT_FALSE(info.generate_tree(&bitfield, device("NOSTORE"), nullptr, "NOSTORE"));
  EXPECT_EQ(info.get_n_trees(), 0u);
  EXPECT_FALSE(info.is_obj_loaded());
}

}  // namespace
