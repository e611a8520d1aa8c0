// The catalogue sources of programming control data: their expansion, the
// store builder, and the invariants of the shipped data for every device of
// the product device list.
#include "confkit/devices/pgmio_pcf_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "confkit/platform/byte_cursor.h"
#include "confkit/devices/pgm_device_list_reader.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/devices/pgmio_pcf_json.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------- expansion

// Expands one entry of a catalogue made of the given sources.
bool expand_from(const std::vector<std::string>& sources, const std::string& name,
                 PGMIO_PCF_FILE_INFO_LIST& list, std::string& error) {
  PGMIO_PCF_CATALOG catalog;
  for (size_t i = 0; i < sources.size(); ++i) {
    // Sources are named s0.json, s1.json and so on by position, and the expected error texts below
    // rely on that prefix. The first source that is refused ends the loop, with error already set
    // by the catalogue.
    if (!catalog.add_source("s" + std::to_string(i) + ".json", sources[i], error)) return false;
  }
  return catalog.expand(name, list, error);
}

// The templates overlap on purpose: m_frame_bits is 10 in base and 30 in other, and m_device_id is
// 1 in base and 2 in mid. mid takes in base, while other stands alone, so both a chain of
// templates and a list of them can be tried.
const char* const kTemplates = R"({
  "templates": {
    "base": {"m_n_option_bits": 16, "m_jtag_constants": {"m_jtag_user_code_bytes": 4},
             "m_pgmio_ptag_list_map": {"sof": [1, 2, 17, 18, 8]},
             "m_f2p_constants": {"m_frame_bits": 10, "m_device_id": 1},
             "m_options_list": [{"m_option": 53, "m_addr": 0, "m_size": 8, "m_position": 0}]},
    "mid": {"extends": "base", "note": "for reviewers",
            "m_f2p_constants": {"m_device_id": 2, "m_default_cfg_dev": "CDS4"},
            "m_pgmio_ptag_list_map": {"pof": [1, 17, 8]}},
    "other": {"m_prog_mode_mask": 3, "m_f2p_constants": {"m_frame_bits": 30}}
  }
})";

TEST(PcfCatalog, TemplatesAreLaidOverEachOtherInOrder) {
  // The entry names mid before other, so the layers are base, mid, other and then the entry
  // itself. It also gives its bit count as a hexadecimal string, where other tests use a plain
  // number.
  const std::string device = R"({"devices": {"dev1": {
      "extends": ["mid", "other"], "device_bits": "0x00030005",
      "m_f2p_constants": {"m_parallel_padding_bits": [1, 2, 3, 4, 5, 6, 7, 8]},
      "m_pgmio_ptag_list_map": {"pof": null},
      "m_options_list": [{"m_option": 53, "m_addr": 4, "m_size": 16, "m_position": 0}]}}})";
  PGMIO_PCF_FILE_INFO_LIST list;
  std::string error;
  ASSERT_TRUE(expand_from({kTemplates, device}, "dev1", list, error)) << error;
  ASSERT_EQ(list.size(), 1u);
  const PGMIO_PCF_FILE_INFO& r = list[0];
  // Objects merge member by member; a later template wins; the entry wins last.
  EXPECT_EQ(r.m_f2p_constants.m_frame_bits, 30u);
  // base sets 1 and mid sets 2. other has the same object but no m_device_id, so merging it must
  // leave the 2 alone.
  EXPECT_EQ(r.m_f2p_constants.m_device_id, 2u);
  EXPECT_EQ(r.m_f2p_constants.m_default_cfg_dev, "CDS4");
  EXPECT_EQ(r.m_f2p_constants.m_parallel_padding_bits[7], 8u);
  EXPECT_EQ(r.m_prog_mode_mask, 3);
  // Only base sets this value, so it arrives through two steps, from base to mid and from mid to
  // the entry.
  EXPECT_EQ(r.m_jtag_constants.m_jtag_user_code_bytes, 4u);
  // Lists are replaced as a whole; null removes an inherited member.
  ASSERT_EQ(r.m_options_list.size(), 1u);
  // base puts option 53 at address 0 and the entry puts it at 4. One element with address 4 shows
  // that the two lists were not joined.
  EXPECT_EQ(r.m_options_list[0].m_addr, 4);
  EXPECT_EQ(r.m_pgmio_ptag_list_map.count("pof"), 0u);
  EXPECT_EQ(r.m_pgmio_ptag_list_map.at("sof"), (std::vector<uint16_t>{1, 2, 17, 18, 8}));
  // The bit count becomes the first data field, and its counter is filled in.
  EXPECT_EQ(r.get_device_bit_count(), 0x00030005u);
  EXPECT_EQ(r.m_n_fields, 1);
}

TEST(PcfCatalog, CountersAreFilledInOrMustAgree) {
  // No counter is written in this entry, so the values checked below are all derived from the
  // lists.
  const std::string good = R"({"devices": {"d": {
      "m_linden_constants": [{"m_block_address": [0, 4096, 8192]}],
      "m_asc_info": {"m_siid_values": [16, 17]},
      "m_bor_constants": {"m_siid": [1, 2, 3]},
      "m_eram_locations": [{"m_start_column": 1}, {"m_start_column": 2}],
      "m_sid_length": 2, "m_sid_values": [1, 2], "m_parameters": [{"vcc": 5}]}}})";
  PGMIO_PCF_FILE_INFO_LIST list;
  std::string error;
  ASSERT_TRUE(expand_from({good}, "d", list, error)) << error;
  const PGMIO_PCF_FILE_INFO& r = list.at(0);
  EXPECT_EQ(r.m_linden_constants.at(0).m_n_blocks, 3);
  EXPECT_EQ(r.m_asc_info.m_n_siid, 2);
  // This counter is in bits: three one-byte identifiers give 3 * 8 = 24.
  EXPECT_EQ(r.m_bor_constants.m_n_siid_bits, 24);
  EXPECT_EQ(r.m_n_eram_locations, 2);
  // This counts groups of m_sid_length and not single numbers: two values with a length of 2 make
  // one group.
  EXPECT_EQ(r.m_n_sid_values, 1);
  EXPECT_EQ(r.m_parameters.at(0).get("vcc"), 5);

  // A counter that is written out must match its list. Here it says 3 over a list of one element,
  // and the message names both numbers.
  const std::string bad = R"({"devices": {"d": {"m_n_eram_locations": 3,
      "m_eram_locations": [{"m_start_column": 1}]}}})";
  EXPECT_FALSE(expand_from({bad}, "d", list, error));
  EXPECT_EQ(error, "s0.json: devices.d.m_n_eram_locations: is 3 but m_eram_locations holds 1");
}

TEST(PcfCatalog, EntriesWithSeveralVariants) {
  // A note may stand beside "records", though a data field such as m_flags may not, as the bad
  // sources below show. Each variant resolves its own "extends", and the order of the variants is
  // kept.
  const std::string device = R"({"devices": {"two": {"note": "x", "records": [
      {"extends": "base", "device_bits": 100}, {"extends": "base", "device_bits": 200}]}}})";
  PGMIO_PCF_FILE_INFO_LIST list;
  std::string error;
  ASSERT_TRUE(expand_from({kTemplates, device}, "two", list, error)) << error;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].get_device_bit_count(), 100u);
  EXPECT_EQ(list[1].get_device_bit_count(), 200u);
}

TEST(PcfCatalog, BadSourcesNameTheirFileAndField) {
  struct CASE {
    std::vector<std::string> sources;
    // An empty name marks a source that add_source itself must refuse. With a name, the sources
    // must load and the failure must come from expanding that entry, because templates and field
    // values are only resolved then.
    std::string name;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {{"{"}, "", "s0.json: not valid JSON"},
      {{R"({"devices": {"Dev": {}}})"}, "",
       "s0.json: devices.Dev: a PCF name is lower case letters, digits and \"_\""},
      {{R"({"devices": {"a": {}}})", R"({"devices": {"a": {}}})"}, "",
       "s1.json: devices.a: PCF name already defined in s0.json"},
      {{R"({"templates": {"t": {}}, "device": {}})"}, "", "s0.json: unknown member device"},
      {{R"({"devices": {"a": {"extends": "nowhere"}}})"}, "a",
       "s0.json: devices.a.extends: unknown template \"nowhere\""},
      {{R"({"templates": {"x": {"extends": "y"}, "y": {"extends": "x"}},
           "devices": {"a": {"extends": "x"}}})"},
       "a", "s0.json: templates.y.extends: templates extend each other in a circle: x -> y -> x"},
      {{R"({"devices": {"a": {"m_f2p_constants": {"m_frame_bits": true}}}})"}, "a",
       "s0.json: devices.a.m_f2p_constants.m_frame_bits: expected an integer"},
      {{R"({"devices": {"a": {"m_jtag_constants": {"m_user_code": 4}}}})"}, "a",
       "s0.json: devices.a.m_jtag_constants: unknown field m_user_code"},
      {{R"({"devices": {"a": {"records": [{}, {"m_prog_mode_mask": 300}]}}})"}, "a",
       "s0.json: devices.a.records[1].m_prog_mode_mask: number out of range: 300"},
      {{R"({"devices": {"a": {"records": [], "m_flags": 1}}})"}, "",
       "s0.json: devices.a.m_flags: an entry with \"records\" holds nothing else"},
      {{R"({"devices": {"a": {"m_pgmio_ptag_list_map": {"sof": [1, 8, 2]}}}})"}, "a",
       "s0.json: devices.a.m_pgmio_ptag_list_map.sof: does not end with the checksum tag 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    PGMIO_PCF_CATALOG catalog;
    std::string error;
    bool added = true;
    // The loop stops at the first refusal so that error keeps its text. In the duplicate name case
    // s0.json is accepted and s1.json is the one refused.
    for (size_t i = 0; i < c.sources.size() && added; ++i) {
      added = catalog.add_source("s" + std::to_string(i) + ".json", c.sources[i], error);
    }
    if (c.name.empty()) {
      EXPECT_FALSE(added);
    } else {
      ASSERT_TRUE(added) << error;
      PGMIO_PCF_FILE_INFO_LIST list;
      EXPECT_FALSE(catalog.expand(c.name, list, error));
      // A failed expansion hands back nothing, not even the variants before the bad one. In the
      // records[1] case the first variant is an empty object with no fault of its own, and the
      // list must still be empty.
      EXPECT_TRUE(list.empty());
    }
    EXPECT_EQ(error, c.error);
  }
}

// ---------------------------------------------------------------- record checks

PGMIO_PCF_FILE_INFO fpga_record() {
  // The record that the cases below alter one step at a time. Its parts depend on each other: tag
  // 18 in the list calls for m_n_option_bits and tag 19 for the user code size, so a new baseline
  // has to keep them in step.
  PGMIO_PCF_FILE_INFO r;
  r.set_ptag_list("sof", {1, 2, 17, 18, 19, 8});
  r.m_n_option_bits = 16;
  r.m_jtag_constants.m_jtag_user_code_bytes = 4;
  // The option takes 8 bits from position 8, so it reads bits 8 to 15 and just fits the 16-bit
  // register. One bit more reaches bit 16, which is the size 9 case below.
  r.m_options_list = {PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(53), 24, 8, false, 0xFF, 8)};
  return r;
}

TEST(PcfCatalog, RecordChecksRefuseWhatTheContainerCannotWrite) {
  std::string error;
  // The unchanged record has to pass first, otherwise a failure below could not be put down to the
  // change made by its case.
  ASSERT_TRUE(pgmio_pcf_check_record(fpga_record(), error)) << error;
  struct CASE {
    // A plain function pointer is enough because the lambdas capture nothing. One that needs a
    // capture would not convert to it.
    void (*change)(PGMIO_PCF_FILE_INFO&);
    const char* error;
  };
  const CASE cases[] = {
      {[](PGMIO_PCF_FILE_INFO& r) { r.set_ptag_list("rbf", {1, 8}); },
       "m_pgmio_ptag_list_map.rbf: not a container extension (sof, pof, psof or jic)"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.set_ptag_list("pof", {1, 7, 8}); },
       "m_pgmio_ptag_list_map.pof: tag 7 is not one the container writes"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.set_ptag_list("pof", {1, 17, 17, 8}); },
       "m_pgmio_ptag_list_map.pof: tag 17 is listed twice"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.set_ptag_list("jic", {}); },
       "m_pgmio_ptag_list_map.jic: an empty tag list"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.m_n_option_bits = 8; },
       "m_n_option_bits: 8, but the option register packet (tag 18) holds 16 or 32 bits"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.m_options_list[0].m_size = 9; },
       "m_options_list[0]: reads option register bits 8 to 16 of a 16-bit register"},
      {[](PGMIO_PCF_FILE_INFO& r) {
         // With this identifier the size counts towards the whole option register, so the message
         // speaks of the register size and not of one option. With option 53 a wrong size is
         // reported against the register bits it reads.
         r.m_options_list[0].m_option = static_cast<PGMIO_PCF_OPTIONS_ENUM>(64);
         r.m_options_list[0].m_size = 5;
       },
       "m_options_list: the option register size 5 is not a multiple of 8"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.m_options_list[0].m_mask = 3; },
       "m_options_list[0].m_mask: 0xFF or a single bit, not 3"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.set_ptag_list("sof", {1, 2, 17, 19, 8}); },
       "m_options_list[0]: reads the option register, but no tag list carries it (tag 18)"},
      {[](PGMIO_PCF_FILE_INFO& r) {
         // Taking tag 18 out is not enough here: with the option still present the error of the
         // case before this one is reported. Clearing the options lets the check get as far as
         // m_n_option_bits.
         r.set_ptag_list("sof", {1, 2, 17, 19, 8});
         r.m_options_list.clear();
       },
       "m_n_option_bits: 16 without an option register packet (tag 18) in any tag list"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.m_jtag_constants.m_jtag_user_code_bytes = 2; },
       "m_jtag_constants.m_jtag_user_code_bytes: 2, but the user code packet (tag 19) holds 1 or 4 "
       "bytes"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.m_n_fields = 1; },
       "m_n_fields: is 1 but the list holds 0"},
      {[](PGMIO_PCF_FILE_INFO& r) { r.m_f2p_constants.m_default_cfg_dev = "CONFIGURATION01"; },
       "m_f2p_constants.m_default_cfg_dev: at most 14 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Every case starts from a fresh record, so changes do not add up. The texts are compared
    // whole, which pins the limits too: CONFIGURATION01 has 15 characters, one more than the 14
    // allowed.
    PGMIO_PCF_FILE_INFO r = fpga_record();
    c.change(r);
    EXPECT_FALSE(pgmio_pcf_check_record(r, error));
    EXPECT_EQ(error, c.error);
  }
}

// ---------------------------------------------------------------- the builder program

// A binary control file of one record without fields or sections.
std::vector<uint8_t> empty_control_file() {
  // The file is 56 bytes long: 8 bytes of magic and version, then a record of 48 bytes, made up of
  // 4 for the size, 16 for the eight words, 24 for the six offsets and 4 for the link to the next
  // record.
  BYTE_WRITER w;
  const uint8_t magic[6] = {'P', 'C', 'F', 0, 0, 0};
  w.raw(magic, 6);
  // The version starts at offset 6, and the test of bad input overwrites that byte to get an older
  // file.
  w.u16(16);
  w.u32(48);                                // size
  for (int i = 0; i < 8; ++i) w.u16(0);     // counts, kind 0, flags
  // An offset of 48 is the end of the record, so all six sections are empty. A field added to this
  // record would change both the size and these offsets.
  for (int i = 0; i < 6; ++i) w.u32(48);    // section offsets
  w.u32(0);                                 // no next record
  return w.bytes();
}

// Runs the built pcfdb program as a separate command and reads its stores back in this process
// through PGMIO_PCF_DATA_SERVER. Each test works in its own scratch directory.
class PcfdbProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    // The data server and the database path are reached through static calls and outlast the test.
    // The read session is closed and opened again and the path set anew, so that a later test does
    // not look for stores in this test's scratch directory.
    PGMIO_PCF_DATA_SERVER::end_read();
    PGMIO_PCF_DATA_SERVER::begin_read();
    gen_set_device_db_fullpath("");
  }
  // Returns the exit status of the program and leaves its two output streams in out and err for
  // the test to examine. Arguments are joined by plain spaces, so a path with a space in it would
  // be split.
  int run(const std::string& arguments) {
    return run_command(built_program("pcfdb") + " " + arguments, out, err);
  }
  ScratchDir dir;
  std::string out, err;
};

TEST_F(PcfdbProgram, WritesStoresThatReadBackAndPrunesStaleOnes) {
  // The template is in one file and the device that extends it in another, so the program has to
  // load all its sources before it expands any entry.
  write_text(dir.file("a.json"), kTemplates);
  write_text(dir.file("b.json"), R"({"devices": {"dev1": {"extends": "mid", "device_bits": 80}}})");
  write_bytes(dir.file("ctl.pcf"), empty_control_file());
  const std::string db = dir.file("db");
  std::filesystem::create_directories(db + "/programmer");
  // A store that no source accounts for. It is planted before the run so that --prune has
  // something to remove.
  write_text(db + "/programmer/gone_pcf", "stale");

  ASSERT_EQ(run("--prune -o " + db + " --control " + dir.file("ctl.pcf") + " " + dir.file("a.json") +
                " " + dir.file("b.json")),
            0)
      << err;
  EXPECT_FALSE(std::filesystem::exists(db + "/programmer/gone_pcf"));

  // The path is set before the read session begins and after the program has ended, so the server
  // sees the finished stores.
  gen_set_device_db_fullpath(db);
  PGMIO_PCF_DATA_SERVER::begin_read();
  std::unique_ptr<PGMIO_PCF_ENTRY> entry;
  // The store was written for dev1 and is asked for as DEV1.pcf, so the lookup has to ignore both
  // case and extension.
  const auto* dev1 = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("DEV1.pcf", entry, true);
  ASSERT_NE(dev1, nullptr);
  PGMIO_PCF_FILE_INFO_LIST expected;
  std::string error;
  // The expected value comes from expanding the same two sources in this process. The comparison
  // then covers the program's writing and the server's reading together.
  ASSERT_TRUE(expand_from({kTemplates, R"({"devices": {"dev1": {"extends": "mid", "device_bits": 80}}})"},
                          "dev1", expected, error));
  EXPECT_EQ(*dev1, expected);
  // The same entry object is handed in again here, so everything that uses dev1 has to come before
  // this call.
  const auto* ctl = PGMIO_PCF_DATA_SERVER::get_pcf_file_info("ctl", entry, true);
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(ctl->size(), 1u);
}

TEST_F(PcfdbProgram, BadInputFailsWithTheFileAndField) {
  const std::string bad = dir.file("bad.json");
  // The JSON is well formed and the field is known. It is the record check that refuses it, since
  // 16 option bits need tag 18 in some tag list and the entry has none.
  write_text(bad, R"({"devices": {"x": {"m_n_option_bits": 16}}})");
  EXPECT_EQ(run("-o " + dir.file("db") + " " + bad), 1);
  EXPECT_NE(err.find("pcfdb: error: " + bad +
                     ": devices.x.m_n_option_bits: 16 without an option register packet"),
            std::string::npos)
      << err;
  // A refused entry must not leave a store behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists(dir.file("db") + "/programmer/x_pcf"));

  write_bytes(dir.file("old.pcf"), [] {
    auto bytes = empty_control_file();
    bytes[6] = 15;  // version 15
    return bytes;
  }());
  EXPECT_EQ(run("-o " + dir.file("db") + " --control " + dir.file("old.pcf")), 1);
  EXPECT_NE(err.find("not a control file"), std::string::npos) << err;
  // Exit status 2 stands for a wrong command line, here -o without its directory, while 1 stands
  // for input that could not be used. The last run shows the order: without a database directory
  // the result is 2, although the named file is bad as well.
  EXPECT_EQ(run("-o"), 2);
  EXPECT_EQ(run(dir.file("bad.json")), 2);  // no database directory
}

// ---------------------------------------------------------------- the shipped catalogue

bool in(int32_t value, std::initializer_list<int32_t> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}
bool has_tag(const std::vector<uint16_t>& tags, uint16_t tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}
uint32_t option_id(const PGMIO_PCF_OPTIONS& o) { return static_cast<uint32_t>(o.m_option); }

// These groups steer the tests below. The byte lane families are a subset of the bitstream
// families, while the CPLD and configuration families overlap neither these nor each other. A new
// user family has to go into the right groups, or its devices are held to the wrong rules.
constexpr std::initializer_list<int32_t> kBitstreamFamilies = {1, 2, 3, 4, 5, 6, 8, 9, 10,
                                                                14, 16, 17, 18, 19, 20, 32, 36};
constexpr std::initializer_list<int32_t> kByteLaneFamilies = {6, 8, 9, 32, 36};
constexpr std::initializer_list<int32_t> kCpldFamilies = {24, 25, 26, 27, 28, 33};
constexpr std::initializer_list<int32_t> kConfigFamilies = {7, 12, 13, 23, 34};

// Widths of the first frame's header fields by user family.
struct FRAME_LAYOUT {
  // All widths are in bits. The first six fields add up to the header that the first frame must
  // hold, and start_bits and crc go into the frame padding.
  uint32_t preamble, header_id, option_register, device_id, pof_id, user_code, start_bits, crc;
};
FRAME_LAYOUT frame_layout(int32_t uf) {
  // The header fields of these families add up to 16 + 8 + 8 + 5 + 11 + 8 = 56 bits.
  if (in(uf, {1, 16, 17, 18, 19})) return {16, 8, 8, 5, 11, 8, 1, 8};
  // The user code has width 0 here, in step with the rule below that the tag list of this family
  // has no tag 19.
  if (uf == 20) return {16, 8, 8, 4, 4, 0, 1, 8};
  if (in(uf, {2, 3, 4, 5, 10, 14})) return {16, 8, 9, 8, 7, 32, 1, 8};
  // Of the bitstream families only the byte lane ones get this far, with 328 header bits. A family
  // without a bitstream would get here too, so callers have to sort those out first.
  return {256, 8, 16, 8, 8, 32, 8, 16};
}

// Checks the shipped data as a whole. The device list and the expanded catalogue are loaded once
// for the suite, and each test then walks the devices through for_each_device and compares the
// two.
class ShippedPcfCatalog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string text;
    // A failed assertion here only ends the loading. The containers then stay empty, and
    // for_each_device reports that in each test, so no test passes for want of data.
    ASSERT_TRUE(pgm_read_device_list_file(gen_get_module_dir() + "/pgm_parts.txt", text));
    devices() = pgm_read_product_device_list(text);
    index().read_product_list(text);
    PGMIO_PCF_CATALOG catalog;
    std::string error;
    ASSERT_TRUE(catalog.add_path(std::string(CONFKIT_SOURCE_DIR) + "/data/pcf", error)) << error;
    ASSERT_TRUE(catalog.expand_all(entries(), error)) << error;
  }
  static void TearDownTestSuite() {
    devices().clear();
    entries().clear();
  }
  static std::vector<PGM_DEVICE_RECORD>& devices() {
    // The data sit in function-local statics handed out by reference, so the static set-up can
    // fill them and every test object sees the same ones.
    static std::vector<PGM_DEVICE_RECORD> d;
    return d;
  }
  static PGMIO_DEVICE_MANAGER& index() {
    static PGMIO_DEVICE_MANAGER m;
    return m;
  }
  static PGMIO_PCF_CATALOG_ENTRIES& entries() {
    static PGMIO_PCF_CATALOG_ENTRIES e;
    return e;
  }

  // Runs check on every device with control data and its source entry.
  template <class CHECK> void for_each_device(CHECK check) {
    // Without this, an empty device list would make every test that only loops over devices
    // succeed.
    ASSERT_FALSE(devices().empty());
    for (const auto& d : devices()) {
      if (d.pcf_name == "none") continue;
      SCOPED_TRACE(d.name + " (" + d.pcf_name + ")");
      const auto it = entries().find(d.pcf_name);
      // An assertion in this function ends the whole walk. One inside check only leaves the
      // lambda, so the remaining devices are still examined. That is also why check has to return
      // void.
      ASSERT_NE(it, entries().end()) << "no catalogue entry";
      // The callbacks use list[0] without looking, and this is the check that allows it.
      ASSERT_FALSE(it->second.empty());
      check(d, it->second);
    }
  }
};

TEST_F(ShippedPcfCatalog, EveryDeviceHasAStoreEqualToItsSource) {
  gen_set_device_db_fullpath(std::string(CONFKIT_BINARY_DIR) + "/lib/devicedb");
  PGMIO_PCF_DATA_SERVER::begin_read();
  std::set<std::string> used;
  for_each_device([&](const PGM_DEVICE_RECORD& d, const PGMIO_PCF_FILE_INFO_LIST& source) {
    // Devices may share a control file, so names are gathered in a set. After the walk it is
    // compared with the catalogue to find entries that no device uses.
    used.insert(d.pcf_name);
    std::unique_ptr<PGMIO_PCF_ENTRY> entry;
    const PGMIO_PCF_FILE_INFO_LIST* stored =
        PGMIO_PCF_DATA_SERVER::get_pcf_file_info(d.pcf_name, entry, true);
    ASSERT_NE(stored, nullptr);
    // Every record, every class it holds, field by field.
    EXPECT_EQ(*stored, source);
    // The JSON text is compared as well, so a difference in a member that the text shows but
    // operator== passes over would still be found.
    EXPECT_EQ(pgmio_pcf_list_to_json(*stored), pgmio_pcf_list_to_json(source));
  });
  gen_set_device_db_fullpath("");
  for (const auto& [name, list] : entries()) {
    EXPECT_EQ(used.count(name), 1u) << name << " is no device's";
  }
}

TEST_F(ShippedPcfCatalog, RecordsAgreeWithTheDeviceList) {
  for_each_device([&](const PGM_DEVICE_RECORD& d, const PGMIO_PCF_FILE_INFO_LIST& list) {
    ASSERT_FALSE(d.idcodes.empty());
    const int32_t uf = d.user_family;
    // User family 33 has two records, one for its flash and one for its configuration RAM. All
    // other families have one.
    EXPECT_EQ(list.size(), uf == 33 ? 2u : 1u);
    for (const auto& r : list) {
      std::string error;
      EXPECT_TRUE(pgmio_pcf_check_record(r, error)) << error;
      // Only the first identification code of a device is compared with the record, and a device
      // may list more.
      EXPECT_EQ(r.m_jtag_idcode, d.idcodes[0].idcode);
      EXPECT_EQ(r.m_jtag_idmask, d.idcodes[0].mask);
      EXPECT_GT(r.get_device_bit_count(), 0u);
      EXPECT_EQ(r.m_enable_f2p, in(uf, kBitstreamFamilies));
      // A device is either programmed or configured in SRAM, and the next line ties the choice to
      // the family.
      EXPECT_EQ(r.m_device_constants.m_programmable, !r.m_device_constants.m_sram_configurable);
      EXPECT_EQ(r.m_device_constants.m_programmable, in(uf, kCpldFamilies) || in(uf, kConfigFamilies));
      // Only the devices that reach the IEEE 1532 writer claim it.
      if (r.m_1532_compliant) {
        // The rule runs one way: a record that claims compliance must be of these families, but a
        // device of these families need not claim it.
        EXPECT_TRUE(in(uf, {24, 26, 27, 33, 34}));
      }
    }
  });
}

TEST_F(ShippedPcfCatalog, TagListsFitTheDevice) {
  for_each_device([&](const PGM_DEVICE_RECORD& d, const PGMIO_PCF_FILE_INFO_LIST& list) {
    const int32_t uf = d.user_family;
    for (const auto& r : list) {
      const auto& m = r.m_pgmio_ptag_list_map;
      const bool config = in(uf, kConfigFamilies);
      // Configuration devices have no sof list and every other device has one. A pof list belongs
      // to configuration devices and CPLDs, so a CPLD has both.
      EXPECT_EQ(m.count("sof"), config ? 0u : 1u);
      EXPECT_EQ(m.count("pof"), config || in(uf, kCpldFamilies) ? 1u : 0u);
      EXPECT_EQ(m.count("psof"), d.microprocessor ? 1u : 0u);
      for (const auto& [name, tags] : m) {
        SCOPED_TRACE(name);
        // Only a processor device's SRAM Object File carries the memory image.
        EXPECT_EQ(has_tag(tags, 20), d.microprocessor && name == "sof");
        if (name == "jic") {
          // The flash loader's file: the flash device and its data, no own data.
          EXPECT_TRUE(has_tag(tags, 27) && has_tag(tags, 28) && has_tag(tags, 30));
          EXPECT_FALSE(has_tag(tags, 17));
          EXPECT_TRUE(in(uf, {6, 9, 32, 33}));
        } else {
          EXPECT_TRUE(has_tag(tags, 17));
        }
        if (has_tag(tags, 19)) {
          EXPECT_EQ(r.m_jtag_constants.m_jtag_user_code_bytes,
                    in(uf, {1, 16, 17, 18, 19}) ? 1u : 4u);
        }
      }
      if (uf == 20) {
        EXPECT_FALSE(has_tag(m.at("sof"), 19));  // no user code field
      }
      if (in(uf, kBitstreamFamilies)) {
        // Configuration flash field data travel in tag 21 exactly when the frames have lanes for them.
        const auto& lanes = r.m_f2p_constants.m_crag_cff_bits;
        // A single non-zero lane is enough to count as having such bits.
        const bool cff = std::any_of(lanes.begin(), lanes.end(), [](uint32_t v) { return v != 0; });
        EXPECT_EQ(cff, in(uf, kByteLaneFamilies));
        EXPECT_EQ(has_tag(m.at("sof"), 21), cff);
      }
    }
  });
}

TEST_F(ShippedPcfCatalog, BitstreamConstantsFitTheFrameLayout) {
  for_each_device([&](const PGM_DEVICE_RECORD& d, const PGMIO_PCF_FILE_INFO_LIST& list) {
    const int32_t uf = d.user_family;
    // Only the first record is examined, since the bitstream families have just one.
    const PGMIO_PCF_FILE_INFO& r = list[0];
    const PGMIO_F2P_CONSTANTS& c = r.m_f2p_constants;
    if (!in(uf, kBitstreamFamilies)) {
      EXPECT_EQ(c.m_frame_bits, 0u);
      // Devices without bitstreams have no option frame (memories and CPLDs
      // keep other option bits).
      if (!in(uf, kCpldFamilies) && !in(uf, kConfigFamilies)) {
        EXPECT_TRUE(r.m_options_list.empty());
      }
      return;
    }
    const uint32_t F = c.m_frame_bits;
    const uint32_t D = r.get_device_bit_count();
    // This has to stop the callback, because the next line divides by F.
    ASSERT_GT(F, 0u);
    EXPECT_EQ(D % F, 0u) << "the data are whole frames";
    const uint32_t P = c.m_parallel_frame_size;
    uint32_t pad_sum = 0;
    for (uint32_t p : c.m_parallel_padding_bits) pad_sum += p;
    const bool lanes = in(uf, kByteLaneFamilies);
    if (lanes || uf == 5) {
      // Eight lanes of P bits hold the F frame bits and the padding. With F = 1000 and P = 126
      // there is room for 1008 bits, so the padding must add up to 8. User family 5 is held to
      // this too, although its serial frame has no lanes.
      EXPECT_EQ(pad_sum, 8 * P - F) << "the lanes carry the frame bits";
    } else {
      EXPECT_EQ(P, 0u);
      EXPECT_EQ(pad_sum, 0u);
    }
    const FRAME_LAYOUT l = frame_layout(uf);
    // Frame padding as the bitstream builder computes it.
    const uint32_t x = l.start_bits + l.crc;
    const uint32_t phantom = lanes ? pad_sum : 0;
    // With lanes the padding is start bits, CRC and lane padding: for F = 1000 and 8 padding bits
    // it is 24 + 8 = 32, giving 1032 bits or 129 bytes. Without them the frame is rounded up to
    // whole bytes: for F = 500 and x = 9, 516 / 8 * 8 is 512, so the padding is 12.
    const uint32_t padding = phantom != 0 ? x + phantom : (F + x + 7) / 8 * 8 - F;
    EXPECT_EQ((F + padding) % 8, 0u);
    const uint32_t header_fields =
        l.preamble + l.header_id + l.option_register + l.device_id + l.pof_id + l.user_code;
    EXPECT_GE(F + padding, header_fields) << "the first frame holds the header fields";
    if (uf == 5) {
      // The 9 is one start bit and an 8-bit CRC, as in this family's layout. With P = 126 the sum
      // 142 rounds down to 136, so the end padding is 10 and lane 0 holds 136 bits against a
      // header of 80.
      const uint32_t end_padding = (9 + P + 7) / 8 * 8 - P;
      EXPECT_GE(P + end_padding, header_fields) << "the parallel header fits lane 0";
    }
    const uint32_t frame_bits = (lanes ? l.preamble : 0) + padding + F;
    // The identifier has to fit its header field: a 5-bit field takes values up to 31.
    EXPECT_LT(c.m_device_id, 1u << l.device_id);
    EXPECT_EQ(in(static_cast<int32_t>(c.m_device_id), {0x39, 0x3A, 0x3B}), d.microprocessor);
    for (size_t i = 0; i < r.m_options_list.size(); ++i) {
      SCOPED_TRACE("option " + std::to_string(i));
      const auto& o = r.m_options_list[i];
      const uint32_t id = option_id(o);
      // The mask decides the unit of m_addr. With 0xFF it counts bits, so address 10 and size 2
      // end at bit 12. With a single-bit mask it counts bytes, one bit being taken from each, so
      // the same numbers end at bit 96.
      const uint64_t end_bit = o.m_mask == 0xFF ? static_cast<uint64_t>(o.m_addr) + o.m_size
                                                : (static_cast<uint64_t>(o.m_addr) + o.m_size) * 8;
      if (id >= 37 && id <= 46) {
        EXPECT_TRUE(in(uf, {9, 32})) << "header block options";
        // The header block is measured separately from the option frame, and the sum comes to 72 *
        // 3 + 136 = 352 bits.
        EXPECT_LE(end_bit, (64u + 8) * 3 + 128 + 8);
      } else {
        EXPECT_GE(id, 47u);
        EXPECT_LE(end_bit, frame_bits) << "inside the option frame";
      }
      if (id == 74 || id == 69) {
        // These two options have to start on a byte boundary.
        EXPECT_EQ(o.m_addr % 8, 0);
      }
    }
  });
}

TEST_F(ShippedPcfCatalog, ByteLaneDevicesHaveTheirRamAndRedundancyRecords) {
  bool redundancy_seen = false;
  for_each_device([&](const PGM_DEVICE_RECORD& d, const PGMIO_PCF_FILE_INFO_LIST& list) {
    const int32_t uf = d.user_family;
    const PGMIO_PCF_FILE_INFO& r = list[0];
    const uint32_t F = r.m_f2p_constants.m_frame_bits;
    // The number of frames, which bounds every column below, while F bounds every row. A device
    // without frames gets 0, which avoids a division by zero.
    const uint32_t n = F == 0 ? 0 : r.get_device_bit_count() / F;
    // The CRAM CRC of these families masks the embedded RAM.
    if (in(uf, {8, 36, 9, 32})) {
      EXPECT_FALSE(r.m_eram_locations.empty());
    }
    if (!in(uf, kByteLaneFamilies)) {
      // User family 6 falls between the two rules: it has byte lanes, so it may list embedded RAM,
      // but it does not have to.
      EXPECT_TRUE(r.m_eram_locations.empty());
    }
    for (const auto& e : r.m_eram_locations) {
      EXPECT_LE(static_cast<uint32_t>(e.m_start_column) + e.m_col_size, n);
      // The row count is checked first because m_n_row - 1u would wrap round to a huge number at
      // zero.
      ASSERT_GT(e.m_n_row, 0);
      // The end of the last block of rows. Starting at row 4 with 3 blocks, a step of 20 and a
      // size of 16, it is 4 + 2 * 20 + 16 = 60, which may not exceed F.
      EXPECT_LE(e.m_start_row + (e.m_n_row - 1u) * e.m_row_step + e.m_row_size, F);
    }
    const PGMIO_ARM_REDUNDANCY& red = r.m_redundancy_info;
    // This leaves the lambda only and the walk goes on with the next device. The flag set below
    // makes sure that the redundancy checks ran for at least one device.
    if (red.m_s4_cram_map.empty()) return;
    EXPECT_EQ(uf, 6) << "only user family 6 re-encodes rows";
    redundancy_seen = true;
    const uint32_t P = r.m_f2p_constants.m_parallel_frame_size;
    EXPECT_EQ(P % 2, 0u);
    for (uint32_t pad : r.m_f2p_constants.m_parallel_padding_bits) {
      EXPECT_TRUE(pad == 0 || pad == 2);
    }
    for (const auto& [column, stages] : red.m_s4_cram_map) {
      EXPECT_LT(column, n);
      for (const auto& s : stages) {
        // Both the cell and the first-stage cells it refers to are coordinates in the same array,
        // with x counting frames and y the bits within a frame.
        EXPECT_LT(s.m_y_cord, F);
        for (const auto& m : s.m_first_stage_mux_list) {
          EXPECT_LT(m.m_x_cord, n);
          EXPECT_LT(m.m_y_cord, F);
        }
      }
    }
    EXPECT_LE(red.m_n_spare_rows, 4);
    for (int i = 0; i < red.m_n_spare_rows; ++i) {
      EXPECT_LT(red.m_spare_rows[i], F);
    }
  });
  EXPECT_TRUE(redundancy_seen) << "a user-family-6 device carries a redundancy map";
}

TEST_F(ShippedPcfCatalog, DefaultConfigurationDevicesExistAndHoldTheDesign) {
  for_each_device([&](const PGM_DEVICE_RECORD& d, const PGMIO_PCF_FILE_INFO_LIST& list) {
    const int32_t uf = d.user_family;
    const PGMIO_PCF_FILE_INFO& r = list[0];
    if (!in(uf, kBitstreamFamilies)) {
      // A configuration device names the modes it configures its targets in:
      // a serial one the active serial scheme, a flash memory's loader
      // passive serial and fast passive parallel, an enhanced one the passive
      // modes it writes into its option bits (0 to 3 and 6), an older one
      // passive serial. Other devices are configured in none.
      const uint8_t expected = uf == 7                ? 0x80
                               : uf == 23             ? 0x41
                               : uf == 34             ? 0x4F
                               : uf == 12 || uf == 13 ? 0x01
                                                      : 0x00;
      EXPECT_EQ(r.m_prog_mode_mask, expected) << d.name;
      return;
    }
    // Passive serial always; fast passive parallel where that builder exists;
    // active serial for the families configured from serial devices.
    const uint8_t mask = r.m_prog_mode_mask;
    EXPECT_TRUE(mask & 0x01);
    EXPECT_EQ((mask & 0x40) != 0, in(uf, {5, 6, 8, 36}));
    EXPECT_EQ((mask & 0x80) != 0, in(uf, {6, 9, 32}));
    for (uint32_t mode : {0u, 6u, 7u}) {
      if ((mask & (1u << mode)) == 0) continue;
      SCOPED_TRACE("mode " + std::to_string(mode));
      std::string cfg;
      r.get_default_cfg_dev(uf, mode, cfg);
      const PGM_DEVICE* cfg_device = index().lookup_device(cfg);
      ASSERT_NE(cfg_device, nullptr) << cfg;
      EXPECT_TRUE(in(cfg_device->get_user_family_type(), kConfigFamilies));
      const auto cfg_entry = entries().find(cfg_device->get_pcf());
      ASSERT_NE(cfg_entry, entries().end());
      EXPECT_GE(cfg_entry->second[0].get_device_bit_count(), r.get_device_bit_count());
      if (mode == 7) {
        EXPECT_EQ(cfg_device->get_user_family_type(), 7);
      }
      // The default serves the mode (a serial device's active serial scheme
      // also serves mode 0), and a serial device configures user families 6,
      // 9 and 32 only.
      const uint8_t cfg_mask = cfg_entry->second[0].get_prog_mode_mask();
      EXPECT_TRUE((cfg_mask & (1u << mode)) != 0 || (cfg_mask == 0x80 && mode == 0)) << cfg;
      if (cfg_device->get_user_family_type() == 7) {
        EXPECT_TRUE(in(uf, {6, 9, 32})) << cfg << " cannot configure " << d.name;
      }
    }
  });
}

TEST_F(ShippedPcfCatalog, ConfigurationDevicesHaveTheirFamilyRecords) {
  for_each_device([&](const PGM_DEVICE_RECORD& d, const PGMIO_PCF_FILE_INFO_LIST& list) {
    const int32_t uf = d.user_family;
    const PGMIO_PCF_FILE_INFO& r = list[0];
    const uint32_t D = r.get_device_bit_count();
    // Each kind of family record is present exactly for its own family, so both a missing record
    // and a stray one fail.
    EXPECT_EQ(r.m_linden_constants.empty(), uf != 34);
    EXPECT_EQ(r.m_cfi_constants.empty(), uf != 23);
    EXPECT_EQ(r.m_asc_info.m_page_size == 0, uf != 7);
    if (in(uf, kConfigFamilies)) {
      EXPECT_EQ(D % 8, 0u);
    }
    if (uf == 7) {
      EXPECT_GT(r.m_asc_info.m_sector_size, 0);
      EXPECT_GE(r.m_asc_info.m_n_siid, 1);
    }
    for (const auto& c : r.m_cfi_constants) {
      EXPECT_FALSE(c.m_device_name.empty());
    }
    const uint32_t register_bits = r.get_size_of_option_register();
    if (in(uf, {12, 13, 34})) {
      // Option bits of a configuration device: identifiers 1 to 36, one
      // 32-bit JTAG user code on byte boundaries.
      int user_codes = 0;
      for (const auto& o : r.m_options_list) {
        EXPECT_GE(option_id(o), 1u);
        EXPECT_LE(option_id(o), 36u);
        EXPECT_EQ(o.m_position, o.m_addr);
        // The register size comes from the record, and no option may reach past its end.
        EXPECT_LE(o.m_addr + o.m_size, static_cast<int32_t>(register_bits));
        if (option_id(o) == 10) {
          ++user_codes;
          EXPECT_EQ(o.m_size, 32);
          EXPECT_EQ(o.m_addr % 8, 0);
        }
      }
      EXPECT_EQ(user_codes, 1);
      // The option bits share the device with the design data, so they must leave some of it free.
      EXPECT_LT(register_bits, D);
    } else if (in(uf, kConfigFamilies)) {
      EXPECT_TRUE(r.m_options_list.empty());
    }
    for (const auto& l : r.m_linden_constants) {
      // Bottom-boot area, option bits, then pages up to the top address.
      EXPECT_EQ(register_bits % 16, 0u) << "pages start on 16-bit words";
      // The top address is the last byte: a device of 16777216 bits has 2097152 bytes, and its top
      // address is 2097151.
      EXPECT_EQ(l.m_top_address, D / 8 - 1);
      // The option address counts bytes and the register size counts bits, so the address is
      // multiplied by 8, in 64 bits to keep the product from overflowing.
      EXPECT_LE(static_cast<uint64_t>(l.m_option_bits_addr) * 8 + register_bits, D);
      ASSERT_FALSE(l.m_block_address.empty());
      EXPECT_EQ(l.m_block_address[0], 0u);
      EXPECT_TRUE(std::is_sorted(l.m_block_address.begin(), l.m_block_address.end()));
      // Sorted and without equal neighbours means strictly ascending, so no block is empty or
      // listed twice.
      EXPECT_EQ(std::adjacent_find(l.m_block_address.begin(), l.m_block_address.end()),
                l.m_block_address.end());
      // Block addresses count 16-bit words and the top address counts bytes, hence the factor 2.
      // For the same reason the option byte address is halved before it is looked up: byte 65536
      // is word 32768.
      EXPECT_LE(static_cast<uint64_t>(l.m_block_address.back()) * 2, l.m_top_address);
      EXPECT_TRUE(std::find(l.m_block_address.begin(), l.m_block_address.end(),
                            l.m_option_bits_addr / 2) != l.m_block_address.end())
          << "the option bits start a block";
      // Each of these options must be present exactly once, so a duplicate fails as well as a gap.
      for (uint32_t id : {10u, 11u, 30u, 31u, 35u}) {
        EXPECT_EQ(std::count_if(r.m_options_list.begin(), r.m_options_list.end(),
                                [id](const auto& o) { return option_id(o) == id; }),
                  1)
            << id;
      }
    }
  });
}

TEST_F(ShippedPcfCatalog, CpldsCarryUserCodeAndFlashGeometry) {
  for_each_device([&](const PGM_DEVICE_RECORD& d, const PGMIO_PCF_FILE_INFO_LIST& list) {
    const int32_t uf = d.user_family;
    const PGMIO_PCF_FILE_INFO& r = list[0];
    EXPECT_EQ(r.m_bor_constants.m_n_cols == 0, uf != 33);
    if (in(uf, {24, 25, 26, 27, 28})) {
      // The user code is the array's last 32 (or 16) bits.
      EXPECT_GE(r.get_device_bit_count(), 32u);
      EXPECT_EQ(r.m_jedec_list.size(), 1u);
      // The array described by columns and rows has to account for every bit of the device.
      EXPECT_EQ(static_cast<uint32_t>(r.m_jedec_list[0].m_n_cols) * r.m_jedec_list[0].m_n_rows,
                r.get_device_bit_count());
    }
    if (uf != 33) return;
    const PGMIO_BOREAS_CONSTANTS& k = r.m_bor_constants;
    const uint32_t S = k.m_n_bits_per_shift, E = k.m_n_error_verify_bits;
    // This keeps the subtraction below from wrapping round and leaves at least one data bit in
    // each word.
    ASSERT_GT(S, E + 1u);
    // A word has E error-verify bits and one more bit that carries no data. With S = 32 and E = 6
    // there are 25 data bits, at positions 7 to 31, which is also the range demanded of
    // m_cff_bit_index.
    const uint32_t data_bits = S - E - 1;
    const uint32_t C = k.m_n_cols, L = k.m_n_long_cols, Ws = k.m_n_words_per_short_col,
                   Wl = k.m_n_words_per_long_col;
    ASSERT_LT(L, C);
    EXPECT_LE(k.m_n_rows, Wl * data_bits) << "a long column holds every row";
    // A short column has no word to spare: all its data bits are used by rows.
    EXPECT_LE(Ws * data_bits, k.m_n_rows);
    EXPECT_LE(k.m_n_cff_bits, Wl);
    EXPECT_GT(k.m_cff_bit_index, E);
    EXPECT_LT(k.m_cff_bit_index, S);
    // Flash image: the columns, the configuration flash field, then the option words.
    const uint32_t N = r.get_device_bit_count();
    // One column more than L is counted as long. With C = 10, L = 2, Ws = 4 and Wl = 5 this gives
    // 7 * 4 + 3 * 5 + 1 = 44, so option bits may start at word 44.
    const uint32_t words_used = (C - L - 1) * Ws + (L + 1) * Wl + 1;
    EXPECT_EQ(N % S, 0u);
    EXPECT_GE(N / S, words_used);
    // The second record is used here without a check of the list size, which the test against the
    // device list makes.
    EXPECT_EQ(list[1].get_device_bit_count(), C * k.m_n_rows) << "the configuration RAM";
    std::set<uint32_t> bits;
    uint32_t user_code_bits = 0, image_field_bits = 0;
    bool image_bit_found = false;
    for (const auto& o : r.m_options_list) {
      const bool single = o.m_mask != 0xFF;
      // Brings both forms of address to a bit number. Byte address 100 with mask 0x08 is bit 803,
      // while with mask 0xFF the address is the bit number already. The mask must not be zero, for
      // which __builtin_ctz is undefined.
      const uint32_t first = single ? o.m_addr * 8 + __builtin_ctz(o.m_mask) : o.m_addr;
      for (uint32_t b = 0; b < o.m_size; ++b) {
        // A masked option takes the same bit of successive bytes, so 803 is followed by 811. The
        // other form takes neighbouring bits.
        const uint32_t bit = single ? first + 8 * b : first + b;
        EXPECT_TRUE(bits.insert(bit).second) << "bit " << bit << " used twice";
        EXPECT_LT(bit, N);
        // Dividing by S gives the word and the remainder gives the position in it. An option bit
        // has to be in a word after the data and at a position above E.
        EXPECT_GE(bit / S, words_used) << "outside the data words";
        EXPECT_GT(bit % S, E) << "not an error-verify bit";
      }
      if (single) {
        EXPECT_EQ(o.m_position, o.m_addr);
      }
      if (option_id(o) == 67) {
        ++user_code_bits;
        // The user code is spread over 32 options of one bit each, so its bits may be scattered
        // over the option words.
        EXPECT_EQ(o.m_size, 1);
        EXPECT_TRUE(single);
      } else if (option_id(o) == 83 && !image_bit_found) {
        // The sizes are added up in list order until they reach nine. They have to meet nine
        // exactly, and the ninth bit must be an option of its own: 8 and 1 pass, 4 and 6 do not.
        // Later options with this identifier are not counted, so the order of the list matters.
        image_field_bits += o.m_size;
        if (image_field_bits >= 9) {
          EXPECT_EQ(image_field_bits, 9u);
          EXPECT_EQ(o.m_size, 1);
          image_bit_found = true;
        }
      }
    }
    EXPECT_EQ(user_code_bits, 32u);
    EXPECT_TRUE(image_bit_found);
  });
}

}  // namespace
