/*
 * Drives the static server that keeps device records in one store file per device name below the
 * programmer directory. A store is made in write mode, after begin_write, by filling an entry and
 * passing it to end_write or by converting a binary control file with read_from_file; begin_read
 * must come before it is read back. The mode and the database path are shared by the whole
 * process, so the fixture sets them up and puts them back around each test. Further tests damage
 * stores and control files, check the container's caching and read a store whose counters disagree
 * with its lists.
 */
#include "confkit/devices/pgmio_pcf_data_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "confkit/platform/byte_cursor.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// A device database in a scratch directory for the duration of a test.
class PcfServerTest : public ::testing::Test {
 protected:
  // The server writes into the programmer directory, so it has to exist first. The path is set
  // before the mode is touched, and end_read closes whatever read state an earlier test left.
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/programmer");
    gen_set_device_db_fullpath(dir.path());
    PGMIO_PCF_DATA_SERVER::end_read();
  }
  // Mode and path are static and outlive the fixture object, so the server goes back to read mode
  // with an empty path for whichever test runs next.
  void TearDown() override {
    PGMIO_PCF_DATA_SERVER::end_read();
    PGMIO_PCF_DATA_SERVER::begin_read();
    gen_set_device_db_fullpath("");
  }
  ScratchDir dir;
};

// The field counter must equal the number of data fields, or the store refuses the record when it
// is read. The column count acts as a marker that tells a test which record came back.
PGMIO_PCF_FILE_INFO sample_record(uint16_t cols) {
  PGMIO_PCF_FILE_INFO r;
  r.m_n_fields = 1;
  r.m_data_fields.push_back({{}, 0, 0, cols, 2, 0, 0, 0});
  r.set_ptag_list("sof", {1, 2, 17, 8});
  r.m_jtag_constants.m_jtag_user_code_bytes = 4;
  return r;
}

// Binary control file: header, then one record of each listed kind.
std::vector<uint8_t> control_file(const char* magic, uint16_t version,
                                  const std::vector<uint16_t>& kinds) {
  BYTE_WRITER w;
  uint8_t m[6] = {0};
  // The magic occupies six bytes, padded with zeros and without a terminator. With the 16-bit
  // version it makes an 8-byte file header.
  std::memcpy(m, magic, std::min<size_t>(std::strlen(magic), 6));
  w.raw(m, 6);
  w.u16(version);
  const size_t n_params = PGMIO_PCF_PARAMETERS::parameter_names().size();
  for (size_t k = 0; k < kinds.size(); ++k) {
    const size_t start = w.bytes().size();
    // The record header has a 4-byte size, eight 16-bit values, six 4-byte offsets and a 4-byte
    // next value: 4 + 16 + 24 + 4 = 48. The offsets below count from the start of the record, not
    // of the file.
    const uint32_t header = 48;
    const uint32_t fields_at = header;              // 1 field: 20 bytes
    const uint32_t params_at = fields_at + 20;      // 1 parameter block
    const uint32_t excep_at = params_at + 4 + 2 * static_cast<uint32_t>(n_params) + 2;
    const uint32_t jedec_at = excep_at + 12;        // 1 exception
    const uint32_t seq_at = jedec_at + 16;          // 1 JEDEC field
    const uint32_t sid_at = seq_at + 4;             // 2 sequence values
    const uint32_t size = sid_at + 2;               // 1 silicon ID of length 1
    w.u32(size);
    w.u16(1);         // fields
    w.u16(1);         // silicon IDs
    w.u16(1);         // exceptions
    w.u16(kinds[k]);  // kind
    w.u16(1);         // JEDEC fields
    w.u16(1);         // silicon-ID length
    w.u16(2);         // sequence length
    w.u16(0x55);      // flags
    // The offsets are listed in another order than the data: the silicon ID comes second here, but
    // its bytes are the last of the record. Both orders must be kept when a block is added.
    for (uint32_t off : {fields_at, sid_at, params_at, excep_at, jedec_at, seq_at}) w.u32(off);
    w.u32(k + 1 < kinds.size() ? 1 : 0);  // next
    // field: start col, start row, cols, rows, mask, flags, start offset, skipped
    w.u16(1); w.u16(2); w.u16(100 + static_cast<uint16_t>(k)); w.u16(4);
    w.u32(0xF0F0); w.u16(3); w.u32(9); w.u16(0xEEEE);
    w.u32(0x80);  // parameter flags
    // Each parameter gets its own position as value, so reading back "vpd" as 1 proves that values
    // are assigned to names in list order.
    for (size_t i = 0; i < n_params; ++i) w.u16(static_cast<uint16_t>(i));
    w.u16(0xEEEE);
    w.u16(5); w.u16(6); w.u32(7); w.u32(8);                  // exception
    w.u16(1); w.u16(1); w.u16(10); w.u16(20); w.u32(0); w.u32(0);  // JEDEC
    w.u16(0x1111); w.u16(0x2222);                            // sequence
    w.u16(0xABCD);                                           // silicon ID
    // Catches a block whose length was changed without adjusting the offsets above. EXPECT is
    // needed because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(w.bytes().size() - start, size);
  }
  return w.bytes();
}

TEST_F(PcfServerTest, StorePathIgnoresPcfSuffixAndCase) {
  EXPECT_EQ(PGMIO_PCF_DATA_SERVER::store_path("ft2080e"), dir.path() + "/programmer/ft2080e_pcf");
  EXPECT_EQ(PGMIO_PCF_DATA_SERVER::store_path("ft2080e.pcf"), dir.path() + "/programmer/ft2080e_pcf");
  // get_pcf_file_info lower-cases: capitals with ".PCF" name the same store.
  PGMIO_PCF_DATA_SERVER::begin_write();
  std::unique_ptr<PGMIO_PCF_ENTRY> entry;
  ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info("ft2080e", {sample_record(7)}, entry));
  ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::end_write(*entry));
  PGMIO_PCF_DATA_SERVER::begin_read();
  // Two separate entries make this a comparison of two reads, not of one result with itself.
  std::unique_ptr<PGMIO_PCF_ENTRY> a, b;
  const auto* la = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("FT2080E.PCF", a, true);
  const auto* lb = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("ft2080e", b, true);
  ASSERT_NE(la, nullptr);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(*la, *lb);
  EXPECT_EQ(la->front(), sample_record(7));
}

// A store written under a name in capitals is the store that the lower-case
// name reads, whichever way it was written.
TEST_F(PcfServerTest, EveryWritePathStoresUnderTheLowerCaseName) {
  EXPECT_EQ(PGMIO_PCF_DATA_SERVER::store_name("BAR.PCF"), "bar_pcf");
  EXPECT_EQ(PGMIO_PCF_DATA_SERVER::store_path("BAR.pcf"), dir.path() + "/programmer/bar_pcf");
  const std::string store = dir.path() + "/programmer/bar_pcf";
  // Reads under the lower-case name and requires a single directory entry, so a second store in
  // capitals would fail the test even where file names ignore case. Removing the store at the end
  // lets the next block start from an empty directory.
  auto read_back = [&](uint16_t cols) {
    PGMIO_PCF_DATA_SERVER::begin_read();
    std::unique_ptr<PGMIO_PCF_ENTRY> entry;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf("bar", entry));
    ASSERT_TRUE(entry->has_file_info());
    EXPECT_EQ(entry->get_pcf_file_info()->front().m_data_fields.at(0).m_n_cols, cols);
    EXPECT_EQ(directory_names(dir.path() + "/programmer"), std::vector<std::string>{"bar_pcf"});
    std::filesystem::remove(store);
  };
  {  // insert_pcf_file_info, end_write
    PGMIO_PCF_DATA_SERVER::begin_write();
    std::unique_ptr<PGMIO_PCF_ENTRY> entry;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info("BAR.pcf", {sample_record(3)}, entry));
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::end_write(*entry));
    read_back(3);
  }
  {  // init_pcf, end_write
    PGMIO_PCF_DATA_SERVER::begin_write();
    std::unique_ptr<PGMIO_PCF_ENTRY> entry;
    // In write mode a missing store yields an empty entry, which is then filled by hand. This is
    // the second way to reach end_write.
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf("BAR.pcf", entry));
    entry->insert_pcf_file_info({sample_record(4)});
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::end_write(*entry));
    read_back(4);
  }
  {  // read_from_file of a control file named in capitals
    write_bytes(dir.path() + "/programmer/BAR.pcf", control_file("pcf", 16, {0}));
    PGMIO_PCF_DATA_SERVER::begin_write();
    // The bare name is found in the programmer directory with the last argument true; the later
    // test passes false together with a full path. The store is written by this call, so no
    // end_write follows.
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file("BAR.pcf", true, true));
    // The control file lies in the directory that read_back lists, so it must go first or the
    // check for a single name would fail.
    std::filesystem::remove(dir.path() + "/programmer/BAR.pcf");
    read_back(100);
  }
}

TEST_F(PcfServerTest, WriteModeGivesEmptyEntryWhereReadModeFails) {
  MSG_CAPTURE capture;
  std::unique_ptr<PGMIO_PCF_ENTRY> entry;
  PGMIO_PCF_DATA_SERVER::begin_write();
  EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf("nothing", entry));
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->has_file_info());
  PGMIO_PCF_DATA_SERVER::begin_read();
  // Even on failure the entry pointer is set, so callers have to look at the result or
  // has_file_info() and not at the pointer.
  EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::init_pcf("nothing", entry));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(PGMIO_PCF_DATA_SERVER::get_pcf_file_info("nothing", entry, true), nullptr);
  // Both failed read-mode calls together leave one message, so a missing store is not reported
  // twice.
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"No PCF Info Found"});
}

TEST_F(PcfServerTest, CorruptedOrTruncatedStoreIsRefusedCleanly) {
  PGMIO_PCF_DATA_SERVER::begin_write();
  std::unique_ptr<PGMIO_PCF_ENTRY> entry;
  ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info("dev", {sample_record(3)}, entry));
  ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::end_write(*entry));
  const std::string path = PGMIO_PCF_DATA_SERVER::store_path("dev");
  const auto good = read_bytes(path);
  PGMIO_PCF_DATA_SERVER::begin_read();
  // The cuts give an empty file, a few leading bytes, half the store and a store short of one
  // byte. The entry still holds the inserted record before the first read, so a failed read must
  // also discard earlier contents.
  for (size_t cut : {size_t{0}, size_t{5}, good.size() / 2, good.size() - 1}) {
    write_bytes(path, std::vector<uint8_t>(good.begin(), good.begin() + cut));
    MSG_CAPTURE capture;
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::init_pcf("dev", entry)) << cut;
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->has_file_info());
  }
  auto flipped = good;
  // One changed bit leaves the length right, so the damage has to be found from the contents.
  flipped[flipped.size() / 2] ^= 0x40;
  write_bytes(path, flipped);
  MSG_CAPTURE capture;
  EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::init_pcf("dev", entry));
  EXPECT_FALSE(capture.internal_errors.empty());
}

TEST_F(PcfServerTest, BinaryControlFileBuildsTheStore) {
  write_bytes(dir.path() + "/two.pcf", control_file("PCF", 16, {0, 1}));
  PGMIO_PCF_DATA_SERVER::begin_write();
  // The path has no suffix, yet two.pcf is found, and the store takes its name from the last path
  // component.
  ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file(dir.path() + "/two", true, false));
  PGMIO_PCF_DATA_SERVER::begin_read();
  std::unique_ptr<PGMIO_PCF_ENTRY> entry;
  const auto* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("two", entry, true);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  // The second record is checked because reaching it requires the reader to step over the first
  // one correctly. Its column count is 100 + 1.
  const auto& r = (*list)[1];
  EXPECT_EQ(r.m_flags, 0x55);
  EXPECT_EQ(r.m_data_fields.at(0).m_n_cols, 101);
  EXPECT_EQ(r.m_data_fields.at(0).m_mask, 0xF0F0u);
  EXPECT_EQ(r.m_data_fields.at(0).m_start_offset, 9u);
  EXPECT_EQ(r.m_parameters.at(0).flags, 0x80);
  EXPECT_EQ(r.m_parameters.at(0).get("vpd"), 1);
  EXPECT_EQ(r.m_exception_list.at(0).m_array_addr, 8u);
  EXPECT_EQ(r.m_jedec_list.at(0).m_n_rows, 20);
  EXPECT_EQ(r.m_sequence, (std::vector<uint16_t>{0x1111, 0x2222}));
  EXPECT_EQ(r.m_sid_values, std::vector<uint16_t>{0xABCD});
}

TEST_F(PcfServerTest, ControlFileHeaderAndKindsAreChecked) {
  struct Case {
    const char* magic;
    uint16_t version;
    std::vector<uint16_t> kinds;
    bool header_ok;
    bool list;
  };
  // Kinds 0 and 1 are accepted. In the last row the first record is good, but the unknown kind 2
  // in the second makes the whole list fail instead of returning a partial one.
  const Case cases[] = {
      {"pcf", 16, {0}, true, true},  {"PCF", 16, {1}, true, true},
      {"PcF", 15, {0}, false, false}, {"pcx", 16, {0}, false, false},
      {"pcf", 16, {0, 2}, true, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/c.pcf";
    write_bytes(path, control_file(c.magic, c.version, c.kinds));
    FIO_BIN_IFILE in(path);
    // The header call has to come first: on success it leaves the file behind the 8 header bytes,
    // where examine_control_file goes on reading.
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::ge_fread_header(in), c.header_ok) << c.magic << c.version;
    if (!c.header_ok) {
      if (std::string(c.magic) != "PcF") {
        EXPECT_EQ(in.tell(), 0u);  // rewound on a wrong magic
      }
      continue;
    }
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::examine_control_file(in).has_value(), c.list) << c.magic;
  }
  // Truncated anywhere: no list, no crash.
  const auto good = control_file("pcf", 16, {0, 1});
  // Starting at 8 keeps the header whole, so the failure must come from the records. Steps of 7
  // put cuts inside values as well as between them.
  for (size_t cut = 8; cut < good.size(); cut += 7) {
    write_bytes(dir.path() + "/t.pcf", std::vector<uint8_t>(good.begin(), good.begin() + cut));
    FIO_BIN_IFILE in(dir.path() + "/t.pcf");
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::ge_fread_header(in));
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::examine_control_file(in).has_value()) << cut;
  }
}

TEST_F(PcfServerTest, ContainerCachesTheEntry) {
  PGMIO_PCF_DATA_SERVER::begin_write();
  std::unique_ptr<PGMIO_PCF_ENTRY> entry;
  ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info("cached", {sample_record(9)}, entry));
  ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::end_write(*entry));
  PGMIO_PCF_DATA_SERVER::begin_read();
  PGM_PCF_CONTAINER container;
  const auto* first = container.get_pcf_file_info("cached");
  ASSERT_NE(first, nullptr);
  // With the store gone, an equal pointer can come just from the container's memory. The second
  // container below has nothing cached, so it must read the file and fails.
  std::filesystem::remove(PGMIO_PCF_DATA_SERVER::store_path("cached"));
  EXPECT_EQ(container.get_pcf_file_info("cached"), first);  // kept, not fetched again
  MSG_CAPTURE capture;
  PGM_PCF_CONTAINER other;
  EXPECT_EQ(other.get_pcf_file_info("cached"), nullptr);
  EXPECT_FALSE(capture.internal_errors.empty());
}

}  // namespace

namespace {

TEST(PcfStoreTest, RecordsWhoseCountersDisagreeAreRefused) {
  ScratchDir dir;
  PGMIO_PCF_FILE_INFO bad;
  bad.m_n_fields = 3;  // but one field
  bad.m_data_fields.resize(1);
  PGMIO_PCF_ENTRY entry;
  entry.insert_pcf_file_info({bad});
  // Writing does not compare the counters with the lists; the check happens on reading. A store
  // can thus be saved successfully and still be refused later.
  ASSERT_TRUE(pgmio_pcf_store_write(dir.file("bad_pcf"), entry));
  MSG_CAPTURE capture;
  PGMIO_PCF_ENTRY read;
  EXPECT_FALSE(pgmio_pcf_store_read(dir.file("bad_pcf"), read));
  EXPECT_FALSE(read.has_file_info());
  ASSERT_EQ(capture.internal_errors.size(), 1u);
  EXPECT_NE(capture.internal_errors[0].find("m_n_fields"), std::string::npos);
  const auto bytes = read_bytes(dir.file("bad_pcf"));
  // Parsing the same bytes from memory applies the same check, so going round the file does not
  // let the record through.
  EXPECT_FALSE(pgmio_pcf_store_read_image(bytes.data(), bytes.size(), read));
}

}  // namespace
