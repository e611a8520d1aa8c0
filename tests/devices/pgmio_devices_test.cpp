#include "confkit/devices/pgmio_devices.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "confkit/devices/pgm_instr_tables.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/scanlink.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// A small product list: a Halyard part with two IDCODEs, the 32-megabit
// serial device, a configuration device and a flash-based part.
const char* const k_small_list =
    "# name die fam uf pkg pins pcf mp hid ir none n pairs aji capture\n"
    "HY110F780 174 8 8 5 780 hy110 0 0 10 0 2 0x020AE0FF 0x0FFFFFFF 0x030AE0FF 0x0FFFFFFF 0 1/3\n"
    "CDS32     33  7 7 13 8  cds32 0 0 10 1 1 0x020210FF 0x0FFFFFFF 0 1/3\n"
    "#comment directly after the marker 1 2 3\n"
    "CDB       56 13 13 15 8 cdb   0 0 10 0 1 0x020380FF 0x0FFFFFFF 0 155/3FF\n"
    "QD570F256 161 33 33 1 256 qd570 0 0 10 0 1 0x020A10FF 0x0FFFFFFF 0 1/3\n";

// The two settings are members, so they are in force before SetUp runs and until after TearDown. A
// test that needs another value puts its own scoped value on top of them.
class DeviceIndexTest : public ::testing::Test {
 protected:
  // Some tests expect exact numbers of server definitions, even zero, so anything left by an
  // earlier test has to go first.
  void SetUp() override {
    scanlink_reset();
    MSG_INTERNAL_ERROR::reset_count();
  }
  // Resetting the static index matters for the tests that point it at their own scratch directory;
  // the next test must not find devices loaded from there.
  void TearDown() override {
    scanlink_reset();
    PGM_DEVICE_INDEX::reset();
  }
  CFG_SCOPED_VALUE m_no_server_file{"scanlink_device_file", ""};
  CFG_SCOPED_VALUE m_no_user_list{"user_defined_device_file", ""};
};

TEST_F(DeviceIndexTest, ProductListFillsDevicesInFileOrder) {
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(k_small_list);
  const auto& list = index.get_device_list();
  // The list has six lines, but the two that begin with # give no device, which leaves four and
  // puts CDB at position 2.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->get_name(), "HY110F780");
  EXPECT_EQ(list[2]->get_name(), "CDB");
  const PGM_DEVICE& hy = *list[0];
  EXPECT_EQ(hy.get_die_type(), 174);
  EXPECT_EQ(hy.get_family_type(), 8);
  EXPECT_EQ(hy.get_user_family_type(), 8);
  EXPECT_EQ(hy.get_pkg_type(), 5);
  // The tests compare with unsigned literals where the value is unsigned, while die, family and
  // package are plain signed numbers that may also be negative in a list.
  EXPECT_EQ(hy.get_n_pins(), 780u);
  EXPECT_EQ(hy.get_pcf(), "hy110");
  EXPECT_TRUE(hy.is_korvex_provided());
  EXPECT_FALSE(hy.is_microprocessor());
  EXPECT_EQ(hy.ir_length(), 10u);
  ASSERT_EQ(hy.jtag_info()->n_idcodes(), 2u);
  // The pairs of an entry keep their list order, so the second pair of the line is at index 1.
  EXPECT_EQ(hy.jtag_info()->idcode(1).idcode, 0x030AE0FFu);
  EXPECT_EQ(hy.jtag_info()->ir_capture(), 1u);
  EXPECT_EQ(hy.jtag_info()->ir_capture_mask(), 3u);
  // The user family's table: slot 1 of table A.
  EXPECT_EQ(&hy.instr(PGM_INSTR_SAMPLE), &pgm_instruction_table('A')[PGM_INSTR_SAMPLE]);
  // Both halves of the capture token are hexadecimal without a prefix: "155/3FF" gives 0x155 under
  // the mask 0x3FF, ten bits wide like the device's instruction register.
  EXPECT_EQ(list[2]->jtag_info()->ir_capture(), 0x155u);
  EXPECT_EQ(list[2]->jtag_info()->ir_capture_mask(), 0x3FFu);
  EXPECT_EQ(list[2]->instr(PGM_INSTR_IDCODE).get_data_in_dword(0, 10), 0x059u);  // table C
  EXPECT_TRUE(list[1]->jtag_info()->allow_none());
  EXPECT_FALSE(index.is_server_merged());
}

// A name is first compared with its ordering tail removed and without regard to case, so
// "hy110f780c5" and "Hy110F780i6" both come down to HY110F780. The same lookup also takes a die
// number in place of a name.
TEST_F(DeviceIndexTest, LookupByOrderingCodeInAnyCase) {
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(k_small_list);
  for (const char* name : {"HY110F780C5", "hy110f780c5", "Hy110F780i6", "HY110F780", "hy110f780"}) {
    const PGM_DEVICE* d = index.lookup_device(std::string(name));
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(d->get_name(), "HY110F780");
  }
  // A die-level name is found only when it is listed exactly as such.
  EXPECT_EQ(index.lookup_device(std::string("HY110")), nullptr);
  EXPECT_EQ(index.lookup_device(std::string("cdb"))->get_name(), "CDB");
  EXPECT_EQ(index.lookup_device(std::string("QD570F256C5"))->get_name(), "QD570F256");
  EXPECT_EQ(index.lookup_device(std::string("NOPE")), nullptr);
  // An empty name is an ordinary miss and gives null, as does a die number that is not listed.
  EXPECT_EQ(index.lookup_device(std::string("")), nullptr);
  EXPECT_EQ(index.lookup_device(DEV_DEVICE_ENUM{56})->get_name(), "CDB");
  EXPECT_EQ(index.lookup_device(DEV_DEVICE_ENUM{999}), nullptr);
}

TEST_F(DeviceIndexTest, DieLevelNamesOfTheSecondStepMatchExactly) {
  PGMIO_DEVICE_MANAGER index;
  // Listed under the die-level name, in lower case.
  index.read_product_list("hy110 174 8 8 5 780 hy110 0 0 10 0 0 0 1/3\n");
  // Step one compares the package-level name ignoring case: "HY110" stays
  // "HY110" and equals "hy110".
  EXPECT_NE(index.lookup_device(std::string("HY110")), nullptr);
  // An ordering code reduces to "HY110F780" (not listed), then to the die
  // name "HY110", which must equal the listed name exactly.
  EXPECT_EQ(index.lookup_device(std::string("HY110F780C5")), nullptr);
  // With the listed name in upper case the second step succeeds: "hy110f780c5" is reduced to
  // "HY110F780", which is not listed, and then to "HY110", which now equals the entry letter for
  // letter.
  PGMIO_DEVICE_MANAGER upper;
  upper.read_product_list("HY110 174 8 8 5 780 hy110 0 0 10 0 0 0 1/3\n");
  EXPECT_NE(upper.lookup_device(std::string("hy110f780c5")), nullptr);
}

// The device is in the index in both cases; the setting decides only whether a lookup by name may
// return it.
TEST_F(DeviceIndexTest, The32MegabitDeviceNeedsTheSettingForNameLookups) {
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(k_small_list);
  EXPECT_EQ(index.lookup_device(std::string("CDS32")), nullptr);
  EXPECT_NE(index.lookup_device(DEV_DEVICE_CDS32), nullptr);  // by die: always
  {
    // The index was filled before the setting was switched on, so the lookup must read the setting
    // at each call and not while loading. The end of the block restores the old value and hides
    // the device again.
    CFG_SCOPED_VALUE allow("pgm_allow_cds32", "on");
    const PGM_DEVICE* d = index.lookup_device(std::string("cds32"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_die_type(), 33);
  }
  EXPECT_EQ(index.lookup_device(std::string("CDS32")), nullptr);
}

TEST_F(DeviceIndexTest, UnknownDeviceIsCreatedOnce) {
  PGMIO_DEVICE_MANAGER index;
  // Starting from true shows that the call writes the flag even when it creates nothing. The last
  // argument gives permission to create; without it an unlisted code yields null.
  bool created = true;
  EXPECT_EQ(index.lookup_unknown_device(0xABC, created, false), nullptr);
  EXPECT_FALSE(created);
  PGM_DEVICE* first = index.lookup_unknown_device(0xABC, created, true);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(first->get_name(), "UNKNOWN_ABC");
  EXPECT_EQ(first->get_die_type(), DEV_DEVICE_GENERIC);
  EXPECT_EQ(first->get_family_type(), DEV_FAMILY_GENERIC);
  EXPECT_EQ(first->get_pkg_type(), DEV_PKG_GENERIC);
  EXPECT_FALSE(first->is_korvex_provided());
  // A placeholder knows nothing of the real part: its instruction register length is 0 and it has
  // no IDCODE, although it does not allow a missing one either.
  EXPECT_EQ(first->ir_length(), 0u);
  EXPECT_FALSE(first->jtag_info()->allow_none());
  EXPECT_EQ(first->jtag_info()->n_idcodes(), 0u);
  // The second request finds the placeholder by its name and hands back the same pointer, so one
  // code gives one entry however often it turns up.
  PGM_DEVICE* again = index.lookup_unknown_device(0xABC, created, true);
  EXPECT_EQ(again, first);
  EXPECT_FALSE(created);
  EXPECT_EQ(index.get_device_list().size(), 1u);
  // The code is taken as 32-bit unsigned, upper case, no leading zeros.
  EXPECT_EQ(index.lookup_unknown_device(-1, created, true)->get_name(), "UNKNOWN_FFFFFFFF");
  EXPECT_EQ(index.lookup_unknown_device(0, created, true)->get_name(), "UNKNOWN_0");
}

// Names are compared without regard to case, so "cdb" collides with CDB. A refused device is not
// listed, and the message quotes the name as the caller wrote it.
TEST_F(DeviceIndexTest, DuplicateNamesAreRefused) {
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(k_small_list);
  EXPECT_TRUE(index.check_for_duplicate_name("cdb"));
  EXPECT_FALSE(index.check_for_duplicate_name("CDB2"));
  MSG_CAPTURE capture;
  index.add_user_device("cdb", std::make_unique<PGM_JTAG_INFO>(8, false, 0, 0, 0));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].identifier, "OPGMIO_DUPLICATE_DEVICE");
  EXPECT_EQ(capture.messages[0].text, "Device name cdb already exists");
  EXPECT_EQ(index.get_device_list().size(), 4u);
  // "MULTIPLE" is refused without a message.
  index.add_user_device("MULTIPLE", std::make_unique<PGM_JTAG_INFO>(10, true, 0, 0, 0));
  index.add_user_device("MULTIPLE", std::make_unique<PGM_JTAG_INFO>(10, true, 0, 0, 0));
  EXPECT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(index.get_device_list().size(), 5u);
  EXPECT_EQ(index.get_device_list().back()->get_name(), "MULTIPLE");
}

// Editing is done as a removal followed by an addition, which is why positions shift. Both
// operations check the family first, then whether the device is in this index.
TEST_F(DeviceIndexTest, EditAndRemoveTouchOnlyGenericDevices) {
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(k_small_list);
  index.add_user_device("USER_A", std::make_unique<PGM_JTAG_INFO>(8, 0x1234u, 0xFFFFu, 0, 0, 0));
  index.add_user_device("USER_B", std::make_unique<PGM_JTAG_INFO>(8, 0x5678u, 0xFFFFu, 0, 0, 0));
  PGM_DEVICE* a = index.lookup_device(std::string("USER_A"));
  ASSERT_NE(a, nullptr);
  // The pointer is not used again after this call, because the entry it named has left the list.
  index.edit_user_device(a, "USER_C", std::make_unique<PGM_JTAG_INFO>(6, 0x9u, 0xFu, 0, 0, 0));
  // This is a reference to the live list, so the size checks further down see each later change
  // without fetching it again.
  const auto& list = index.get_device_list();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[4]->get_name(), "USER_B");
  EXPECT_EQ(list[5]->get_name(), "USER_C");  // the replacement goes to the end
  EXPECT_EQ(list[5]->ir_length(), 6u);
  EXPECT_EQ(index.lookup_device(std::string("USER_A")), nullptr);

  MSG_CAPTURE capture;
  PGM_DEVICE* product = index.lookup_device(std::string("CDB"));
  // CDB comes from the product list with family 13, so the family check stops both calls before
  // they change anything. The two internal errors are one from each call.
  index.edit_user_device(product, "X", std::make_unique<PGM_JTAG_INFO>(6, true, 0, 0, 0));
  index.remove_user_device(product);
  ASSERT_EQ(capture.internal_errors.size(), 2u);
  EXPECT_EQ(capture.internal_errors[0], "device->get_family_type() == DEV_FAMILY_GENERIC");
  EXPECT_EQ(index.lookup_device(std::string("CDB")), product);  // still there, unchanged
  EXPECT_EQ(list.size(), 6u);

  index.remove_user_device(index.lookup_device(std::string("USER_B")));
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(index.lookup_device(std::string("USER_B")), nullptr);

  // A generic device of another index is not in this list.
  PGMIO_DEVICE_MANAGER other;
  other.add_user_device("STRAY", std::make_unique<PGM_JTAG_INFO>(8, true, 0, 0, 0));
  PGM_DEVICE* stray = other.lookup_device(std::string("STRAY"));
  capture.clear();
  // The stray device passes the family check, as it is generic, and fails only in the search of
  // the list. That gives a different error text from the product device above.
  index.remove_user_device(stray);
  ASSERT_EQ(capture.internal_errors.size(), 1u);
  EXPECT_EQ(capture.internal_errors[0], "found_device");
  EXPECT_EQ(list.size(), 5u);
  // Editing a device that is not listed appends the replacement all the same.
  index.edit_user_device(stray, "STRAY2", std::make_unique<PGM_JTAG_INFO>(8, true, 0, 0, 0));
  // One error is from the removal and one from the edit, since the capture was cleared just before
  // them. The index that owns the stray device keeps it.
  EXPECT_EQ(capture.internal_errors.size(), 2u);
  EXPECT_EQ(list.back()->get_name(), "STRAY2");
  EXPECT_EQ(other.get_device_list().size(), 1u);
}

// The index stores the name in upper case and keeps all IDCODEs in one device, whereas the server
// gets a separate record for each IDCODE under the same name.
TEST_F(DeviceIndexTest, DefineUserDeviceRegistersEveryIdcodeWithTheServer) {
  PGMIO_DEVICE_MANAGER index;
  const uint32_t idcodes[] = {0x0AAA00FFu, 0x0BBB00FFu};
  const uint32_t masks[] = {0x0FFFFFFFu, 0xFFFFFFFFu};
  EXPECT_TRUE(index.define_user_device("my_part", 10, 2, idcodes, masks));
  const PGM_DEVICE* d = index.lookup_device(std::string("MY_PART"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->get_name(), "MY_PART");
  EXPECT_EQ(d->get_family_type(), DEV_FAMILY_GENERIC);
  EXPECT_FALSE(d->jtag_info()->allow_none());
  ASSERT_EQ(d->jtag_info()->n_idcodes(), 2u);
  EXPECT_EQ(d->jtag_info()->idcode(1), (PGM_IDCODE{0x0BBB00FFu, 0xFFFFFFFFu}));

  uint32_t count = 0;
  // The server is asked twice. With no array and a count of 0 it reports too many devices and
  // stores the number it holds; the second call passes that count with an array large enough to be
  // filled.
  EXPECT_EQ(aji_get_defined_devices(&count, nullptr), AJI_TOO_MANY_DEVICES);
  ASSERT_EQ(count, 2u);
  AJI_DEVICE records[2];
  EXPECT_EQ(aji_get_defined_devices(&count, records), AJI_NO_ERROR);
  EXPECT_STREQ(records[0].device_name, "MY_PART");
  EXPECT_EQ(records[0].device_id, 0x0AAA00FFu);
  // The index's mask marks bits to compare and the server's marks bits to ignore, so 0x0FFFFFFF is
  // sent as 0xF0000000, and 0xFFFFFFFF, which compares everything, as 0.
  EXPECT_EQ(records[0].mask, 0xF0000000u);  // the complement: bits not compared
  EXPECT_EQ(records[0].instruction_length, 10u);
  EXPECT_EQ(records[1].mask, 0u);

  // A name that is already listed defines nothing and still succeeds.
  MSG_CAPTURE capture;
  // The result is true although nothing was added, so a caller can learn of the duplicate only
  // from the message.
  EXPECT_TRUE(index.define_user_device("My_Part", 10, 1, idcodes, masks));
  EXPECT_TRUE(capture.has("OPGMIO_DUPLICATE_DEVICE"));
  EXPECT_EQ(index.get_device_list().size(), 1u);
}

// IDCODEs are sent to the server one at a time, in array order. The device stays in the index only
// if the server takes them all.
TEST_F(DeviceIndexTest, RefusedServerDefinitionDiscardsTheDevice) {
  PGMIO_DEVICE_MANAGER index;
  const uint32_t taken[] = {0x0CCC00FFu};
  const uint32_t full[] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  ASSERT_TRUE(index.define_user_device("FIRST", 8, 1, taken, full));
  // The second IDCODE is the one FIRST already holds: the server refuses it.
  const uint32_t idcodes[] = {0x0DDD00FFu, 0x0CCC00FFu};
  MSG_CAPTURE capture;
  EXPECT_FALSE(index.define_user_device("SECOND", 8, 2, idcodes, full));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].identifier, "OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR");
  EXPECT_EQ(capture.messages[0].text,
            "Can't add user-defined device to JTAG server -- internal error code " +
                std::to_string(AJI_DUPLICATE_IDCODE) + " occurred");
  EXPECT_EQ(index.lookup_device(std::string("SECOND")), nullptr);
  EXPECT_EQ(index.get_device_list().size(), 1u);
  // The definition made for the first IDCODE stays with the server.
  uint32_t count = 0;
  // One definition belongs to FIRST and one is 0x0DDD00FF, accepted before the second IDCODE was
  // refused.
  aji_get_defined_devices(&count, nullptr);
  EXPECT_EQ(count, 2u);
}

// With a count of 0 the arrays are not needed and may be null. With a count of 1 null arrays are
// an internal error and the call returns false.
TEST_F(DeviceIndexTest, DefineWithoutIdcodesAddsADeviceWithoutIdcode) {
  PGMIO_DEVICE_MANAGER index;
  EXPECT_TRUE(index.define_user_device("bare", 4, 0, nullptr, nullptr));
  const PGM_DEVICE* d = index.lookup_device(std::string("BARE"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->jtag_info()->n_idcodes(), 0u);
  EXPECT_EQ(d->ir_length(), 4u);
  // The 7 shows that the server overwrites the count. With nothing defined, the query without an
  // array succeeds and does not report too many devices.
  uint32_t count = 7;
  EXPECT_EQ(aji_get_defined_devices(&count, nullptr), AJI_NO_ERROR);
  EXPECT_EQ(count, 0u);
  MSG_CAPTURE capture;
  EXPECT_FALSE(index.define_user_device("NOARRAY", 4, 1, nullptr, nullptr));
  EXPECT_EQ(capture.internal_errors.size(), 1u);
}

// Server devices are matched to the index by name. A known name gains the server's IDCODE, and an
// unknown one becomes a new generic device at the end of the list.
TEST_F(DeviceIndexTest, ServerDevicesAreMergedOnce) {
  // This IDCODE differs from the one CDB has in the product list, so the merge has something to
  // add and CDB ends up with two.
  const AJI_DEVICE known{0x0EEE00FFu, 0xF0000000u, 10, 0, "CDB"};
  const AJI_DEVICE fresh{0x0FFF00FFu, 0x0000000Fu, 6, 0, "SERVER_ONLY"};
  ASSERT_EQ(aji_define_device(&known), AJI_NO_ERROR);
  ASSERT_EQ(aji_define_device(&fresh), AJI_NO_ERROR);
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(k_small_list);
  index.get_user_device_list();
  EXPECT_TRUE(index.is_server_merged());
  const PGM_DEVICE* cdb = index.lookup_device(std::string("CDB"));
  ASSERT_EQ(cdb->jtag_info()->n_idcodes(), 2u);
  // The server's mask is inverted on the way in: 0xF0000000 becomes 0x0FFFFFFF here, and
  // 0x0000000F becomes 0xFFFFFFF0 for the new device below.
  EXPECT_EQ(cdb->jtag_info()->idcode(1), (PGM_IDCODE{0x0EEE00FFu, 0x0FFFFFFFu}));
  const PGM_DEVICE* added = index.get_device_list().back().get();
  EXPECT_EQ(added->get_name(), "SERVER_ONLY");
  EXPECT_EQ(added->get_die_type(), DEV_DEVICE_GENERIC);
  EXPECT_EQ(added->ir_length(), 6u);
  EXPECT_EQ(added->jtag_info()->idcode(0), (PGM_IDCODE{0x0FFF00FFu, 0xFFFFFFF0u}));
  // Merged once per index.
  index.get_user_device_list();
  EXPECT_EQ(cdb->jtag_info()->n_idcodes(), 2u);
  EXPECT_EQ(index.get_device_list().size(), 5u);
}

// A chain element as the naming operation sees it.
struct FAKE_ELEMENT {
  std::string display = "unset";
  void set_user_display_name(const std::string& name) { display = name; }
};

// The IDCODE at each position belongs to the chain element at the same position. All devices that
// match it contribute their die name, so HY110F780 and HY110F1020 both yield HY110, which is
// listed once.
TEST_F(DeviceIndexTest, ChainNamesListCandidatesAndOrderThreeOrMore) {
  ScratchDir dir;
  write_text(dir.file("pgm_parts.txt"),
             "HY110F780 174 8 8 5 780 a 0 0 10 0 1 0x00001001 0xFFFFFFFF 0 1/3\n"
             "HY140F780 74 8 8 5 780 b 0 0 10 0 1 0x00001001 0xFFFFFFFF 0 1/3\n"
             "HY120F484 69 8 8 3 484 c 0 0 10 0 1 0x00001001 0xFFFFFFFF 0 1/3\n"
             "HY110F1020 174 8 8 6 1020 d 0 0 10 0 1 0x00001001 0xFFFFFFFF 0 1/3\n"
             "DN1080F780 17 18 18 5 780 e 0 0 10 0 1 0x00002002 0xFFFFFFFF 0 1/3\n"
             "DN1060BF780 16 17 17 5 780 f 0 0 10 0 1 0x00002002 0xFFFFFFFF 0 1/3\n"
             "CDB 56 13 13 15 8 g 0 0 10 0 1 0x00003003 0xFFFFFFFF 0 1/3\n");
  PGM_DEVICE_INDEX::reset(dir.path());
  // Checking the size first makes sure the file was found and read in full, so a wrong name below
  // cannot come from a short list.
  ASSERT_EQ(PGM_DEVICE_INDEX::get_device_list().size(), 7u);
  FAKE_ELEMENT e0, e1, e2, e3, e4;
  const std::vector<FAKE_ELEMENT*> chain = {&e0, &e1, &e2, &e3, &e4};
  const uint32_t idcodes[] = {0x00001001u, 0x00002002u, 0x00003003u, 0u, 0x00004004u};
  EXPECT_TRUE(PGM_DEVICE_INDEX::lookup_device_name(chain, idcodes));
  // Three die names, ordered by their trailing numbers, largest first; the
  // second HY110 package adds nothing.
  EXPECT_EQ(e0.display, "HY140/HY120/HY110");
  // Two names keep list order.
  EXPECT_EQ(e1.display, "DN1080/DN1060B");
  EXPECT_EQ(e2.display, "CDB");
  EXPECT_EQ(e3.display, "unset");  // IDCODE 0: unknown
  EXPECT_EQ(e4.display, "unset");  // no device has it
  // The same result on later calls.
  e0.display.clear();
  PGM_DEVICE_INDEX::lookup_device_name(chain, idcodes);
  EXPECT_EQ(e0.display, "HY140/HY120/HY110");
}

// This form returns one string for each IDCODE, empty where no device matches. The names are
// worked out from the devices listed before the merge, so the server's part is missing from the
// first answer and present in the second.
TEST_F(DeviceIndexTest, ServerDevicesMergedByANamingCallCountFromTheNextCall) {
  const AJI_DEVICE server{0x00005005u, 0u, 8, 0, "SERVER_PART"};
  ASSERT_EQ(aji_define_device(&server), AJI_NO_ERROR);
  PGMIO_DEVICE_MANAGER index;
  EXPECT_EQ(index.lookup_device_names({0x00005005u}), std::vector<std::string>{""});
  EXPECT_TRUE(index.is_server_merged());
  EXPECT_EQ(index.lookup_device_names({0x00005005u}), std::vector<std::string>{"SERVER_PART"});
}

TEST_F(DeviceIndexTest, IndexLoadsTheUserListNamedByTheSetting) {
  ScratchDir dir;
  write_text(dir.file("pgm_parts.txt"), "CDB 56 13 13 15 8 cdb 0 0 10 0 0 0 1/3\n");
  write_text(dir.file("users.txt"), "my_dev 8 0 1 0x00000123 0x00000FFF\nother 5\n");
  CFG_SCOPED_VALUE user_list("user_defined_device_file", dir.file("users.txt"));
  PGM_DEVICE_INDEX::reset(dir.path());
  const auto& list = PGM_DEVICE_INDEX::get_device_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0]->is_korvex_provided());
  EXPECT_EQ(list[1]->get_name(), "MY_DEV");
  EXPECT_FALSE(list[1]->is_korvex_provided());
  EXPECT_EQ(list[1]->get_family_type(), DEV_FAMILY_GENERIC);
  EXPECT_FALSE(list[1]->jtag_info()->allow_none());
  EXPECT_TRUE(list[1]->jtag_info()->compare_idcode(0xFFFFF123u));
  EXPECT_EQ(list[2]->get_name(), "OTHER");
  EXPECT_TRUE(list[2]->jtag_info()->allow_none());  // default
  EXPECT_EQ(list[2]->ir_length(), 5u);
  // A missing directory gives an empty index; the missing list the setting
  // names is said once.
  MSG_CAPTURE capture;
  CFG_SCOPED_VALUE missing("user_defined_device_file", dir.file("absent.txt"));
  PGM_DEVICE_INDEX::reset(dir.file("absent"));
  EXPECT_TRUE(PGM_DEVICE_INDEX::get_device_list().empty());
  EXPECT_TRUE(PGM_DEVICE_INDEX::get_device_list().empty());
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"WPGMIO_DEVICE_LIST_NOT_READ"});
  EXPECT_EQ(capture.messages[0].text,
            "User device list " + dir.file("absent.txt") + " is not read: " + std::strerror(ENOENT));
}

TEST_F(DeviceIndexTest, AUserListThatCannotBeReadIsSaidOnce) {
  ScratchDir dir;
  write_text(dir.file("pgm_parts.txt"), "CDB 56 13 13 15 8 cdb 0 0 10 0 0 0 1/3\n");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.file("dir").c_str(), 0755), 0);
  write_text(dir.file("junk.txt"), "GOOD 8 0 0\nthis is no device list\nNEVER 8 0 0\n");
  struct CASE {
    std::string list;
    std::string message;
    size_t n_devices;
  };
  const CASE cases[] = {
      {dir.file("fifo"), "User device list " + dir.file("fifo") + " is not read: not a regular file (FIFO)", 1},
      {dir.file("dir"), "User device list " + dir.file("dir") + " is not read: " + std::strerror(EISDIR), 1},
      {dir.file("junk.txt"),
       "Line 2 of device list " + dir.file("junk.txt") + ": 'is' is not a number of the record -- the rest of "
       "the list is not read",
       3},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.list);
    CFG_SCOPED_VALUE user_list("user_defined_device_file", c.list);
    MSG_CAPTURE capture;
    PGM_DEVICE_INDEX::reset(dir.path());
    EXPECT_EQ(PGM_DEVICE_INDEX::get_device_list().size(), c.n_devices);
    EXPECT_EQ(PGM_DEVICE_INDEX::get_device_list().size(), c.n_devices);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].kind, MSG_KIND::W);
    EXPECT_EQ(capture.messages[0].text, c.message);
  }
}

// ---------------------------------------------------------------------------
// List readers

TEST(DeviceListReader, MissingValuesTakeDefaultsAndEndTheReading) {
  struct CASE {
    const char* text;
    size_t n_records;
    int die, family, user_family, package;
    uint32_t ir_length;
    size_t n_pairs;
  };
  const CASE cases[] = {
      // Truncated record: what was read is kept, the rest are defaults.
      {"A 1 2", 1, 1, 2, 37, 14, 0, 0},
      // A malformed number ends the reading; B is never read.
      {"A 1 x 3 4 5 p 0 0 10 0 0 0 1/3\nB 2 2 2 2 2 p 0 0 10 0 0 0 1/3\n", 1, 1, 37, 37, 14, 0, 0},
      // Out of range for 32 bits.
      {"A 4294967296 1 1 1 1 p 0 0 10 0 0 0 1/3 B", 1, 186, 37, 37, 14, 0, 0},
      // Fewer pairs than announced: only complete pairs are kept.
      {"A 1 2 3 4 5 p 0 0 10 0 3 0x1 0xF 0x2", 1, 1, 2, 3, 4, 10, 1},
      {"A 1 2 3 4 5 p 0 0 10 0 2 0x1 0xF 0x2 zz 0 1/3", 1, 1, 2, 3, 4, 10, 1},
      // A negative count is malformed.
      {"A 1 2 3 4 5 p 0 0 10 0 -1 0 1/3 B", 1, 1, 2, 3, 4, 10, 0},
      // Comments only, and nothing at all.
      {"# one\n#two 1 2 3\n", 0, 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0, 0},
      {" \r\n\t ", 0, 0, 0, 0, 0, 0, 0},
      // Hexadecimal and signed numbers.
      {"A 0xAE -3 +8 0x5 780 p 0 0 0xA 0 0 0 1/3", 1, 0xAE, -3, 8, 5, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto records = pgm_read_product_device_list(c.text);
    ASSERT_EQ(records.size(), c.n_records);
    // With no record expected there is no element 0 to look at.
    if (c.n_records == 0) continue;
    const auto& r = records[0];
    EXPECT_EQ(r.name, "A");
    EXPECT_EQ(r.die, c.die);
    EXPECT_EQ(r.family, c.family);
    EXPECT_EQ(r.user_family, c.user_family);
    EXPECT_EQ(r.package, c.package);
    EXPECT_EQ(r.ir_length, c.ir_length);
    EXPECT_EQ(r.idcodes.size(), c.n_pairs);
  }
}

// A record whose IR length the JTAG server cannot take is skipped with a
// warning naming its line; the records before and after it are read.
TEST(DeviceListReader, RecordWithTooLongInstructionRegisterIsSkippedAlone) {
  const std::string product =
      "# header\n"
      "A 1 2 3 4 5 p 0 0 10 0 0 0 1/3\n"
      "B 1 2 3 4 5 p 0 0 256 0 1 0x11 0xFF 0 1/3\n"
      "C 1 2 3 4 5 p 0 0 255 0 0 0 1/3\n"
      "D 1 2 3 4 5 p 0 0 4294967295 0 0 0 1/3\n"
      "E 1 2 3 4 5 p 0 0 8 0 0 0 1/3\n";
  const std::string user = "u1 300 0 1 0x11 0xFF\nu2 8 1 0\n\nu3 1000 1 0\nu4 255 1 0\n";
  struct CASE {
    bool product;
    std::vector<std::string> names;
    std::vector<std::string> warnings;
  };
  const CASE cases[] = {
      {true, {"A", "C", "E"},
       {"Line 3 of device list /lists/parts.txt: IR length of device B is above 255 -- the "
        "device is skipped",
        "Line 5 of device list /lists/parts.txt: IR length of device D is above 255 -- the "
        "device is skipped"}},
      {false, {"U2", "U4"},
       {"Line 1 of device list /lists/parts.txt: IR length of device U1 is above 255 -- the "
        "device is skipped",
        "Line 4 of device list /lists/parts.txt: IR length of device U3 is above 255 -- the "
        "device is skipped"}},
  };
  for (const auto& c : cases) {
    MSG_CAPTURE capture;
    const auto records = c.product ? pgm_read_product_device_list(product, "/lists/parts.txt")
                                   : pgm_read_user_device_list(user, "/lists/parts.txt");
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.name);
    EXPECT_EQ(names, c.names);
    std::vector<std::string> warnings;
    for (const auto& m : capture.messages) {
      // Every message caught here must be a warning, as the reading goes on after the skipped
      // record.
      EXPECT_EQ(m.kind, MSG_KIND::W);
      warnings.push_back(m.text);
    }
    EXPECT_EQ(warnings, c.warnings);
  }
  // The index loaded from such a list keeps every other device.
  MSG_CAPTURE capture;
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(product);
  EXPECT_EQ(index.get_device_list().size(), 3u);
  EXPECT_NE(index.lookup_device(std::string("E")), nullptr);
  EXPECT_EQ(index.lookup_device(std::string("E"))->ir_length(), 8u);
  EXPECT_EQ(index.lookup_device(std::string("B")), nullptr);
  // One warning each for B and D.
  EXPECT_EQ(capture.messages.size(), 2u);
}

// The text stops in the middle of the columns, after the microprocessor flag, so the fields on
// either side of that point show which come from the text and which from the defaults.
TEST(DeviceListReader, TruncatedRecordKeepsDefaultsForTheRest) {
  const auto records = pgm_read_product_device_list("A 1 2 3 4 5 pcf 1");
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.n_pins, 5u);
  EXPECT_EQ(r.pcf_name, "pcf");
  EXPECT_TRUE(r.microprocessor);
  EXPECT_FALSE(r.hidden);
  EXPECT_TRUE(r.allow_none);  // the default
  EXPECT_EQ(r.aji_flags, 0u);
  EXPECT_EQ(r.ir_capture, 0u);
}

// A comment may begin after blanks and need not end with a newline. Text that looks like a record
// inside a comment gives none.
TEST(DeviceListReader, CommentsSkipTheRestOfTheirLine) {
  const auto records = pgm_read_product_device_list(
      "#x A 1 2 3\n  # B 1\nC 1 2 3 4 5 p 0 1 8 1 1 0x10 0xFF 7 f/F\n#end");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "C");
  EXPECT_TRUE(records[0].hidden);
  EXPECT_EQ(records[0].aji_flags, 7u);
  EXPECT_EQ(records[0].ir_capture, 0xFu);
  EXPECT_EQ(records[0].ir_capture_mask, 0xFu);
  // A comment line longer than the skip limit: the rest is read as tokens.
  const std::string long_comment = "# " + std::string(1022, 'x') + " D 1\n";
  const auto rest = pgm_read_product_device_list(long_comment);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].name, "D");
}

TEST(DeviceListReader, CaptureTokenDigits) {
  struct CASE {
    const char* token;
    uint32_t value, mask;
  };
  // Each character shifts the sum left by four bits and adds its value: digits count 0 to 9,
  // anything else its upper-case code minus 55, so A is 10, G is 16 and Z is 35. Only the first
  // slash separates; a later one counts as a character, worth 47 - 55 = -8 in unsigned arithmetic.
  // The mask of "1/2/3" is thus 2 * 256 - 8 * 16 + 3 = 387.
  const CASE cases[] = {
      {"1/3", 1, 3},         {"155/3FF", 0x155, 0x3FF}, {"aB/cd", 0xAB, 0xCD},
      {"155", 0x155, 0},     {"/", 0, 0},               {"G", 16, 0},
      {"Z/1", 35, 1},        {"1/2/3", 1, 0x2 * 256u + (0x2Fu - 55u) * 16u + 3u},
      {"-", static_cast<uint32_t>('-') - 55u, 0},
  };
  for (const auto& c : cases) {
    // The 99 shows that both outputs are written even when the token has no digits or no mask
    // part.
    uint32_t value = 99, mask = 99;
    pgm_parse_capture_token(c.token, value, mask);
    EXPECT_EQ(value, c.value) << c.token;
    EXPECT_EQ(mask, c.mask) << c.token;
  }
}

// A record with only a name is complete with defaults. In the second text "oops" stands where the
// flag should be, so x keeps its length of 10, the flag keeps its default, and y is not reached.
TEST(DeviceListReader, UserListUpperCasesNamesAndStopsAtMalformedNumbers) {
  const auto records = pgm_read_user_device_list(
      "dev_a 10 0 2 0x11 0xFF 0x22 0xFF\ndev_b\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "DEV_A");
  EXPECT_EQ(records[0].idcodes.size(), 2u);
  EXPECT_FALSE(records[0].allow_none);
  EXPECT_EQ(records[1].name, "DEV_B");
  EXPECT_TRUE(records[1].allow_none);
  // The user list has no column for the die, so its records get the generic one.
  EXPECT_EQ(records[1].die, DEV_DEVICE_GENERIC);
  const auto stopped = pgm_read_user_device_list("x 10 oops 1 2 3\ny 1 1 0\n");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].name, "X");
  EXPECT_EQ(stopped[0].ir_length, 10u);
  EXPECT_TRUE(stopped[0].allow_none);
}

// The malformed word ends the reading but does not undo it: the four good devices and BROKEN
// remain, and LATER is lost.
TEST(DeviceListReader, ReadDevicesStayUsableAfterAMalformedRecord) {
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(std::string(k_small_list) + "BROKEN 1 2 three\nLATER 1 1 1 1 1 p\n");
  ASSERT_EQ(index.get_device_list().size(), 5u);
  EXPECT_EQ(index.get_device_list().back()->get_name(), "BROKEN");
  EXPECT_NE(index.lookup_device(std::string("hy110f780c5")), nullptr);
  EXPECT_EQ(index.lookup_device(std::string("LATER")), nullptr);
  // The half-read record is a device of its own with the defaults.
  const PGM_DEVICE* broken = index.lookup_device(std::string("BROKEN"));
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->get_family_type(), 2);
  EXPECT_EQ(broken->get_user_family_type(), DEV_FAMILY_GENERIC);
  // Instructions are chosen by the user family. That column was the malformed one, so the generic
  // family applies, and under it IDCODE is the same as bypass.
  EXPECT_TRUE(broken->jtag_info()->instr_is_bypass(PGM_INSTR_IDCODE));
}

}  // namespace

namespace {

// The tests of this fixture use only an index of their own, so the JTAG server is the one shared
// thing to reset.
class DeviceIndexRegressionTest : public ::testing::Test {
 protected:
  void SetUp() override { scanlink_reset(); }
  void TearDown() override { scanlink_reset(); }
  CFG_SCOPED_VALUE m_no_server_file{"scanlink_device_file", ""};
};

// An unknown chain device whose code's digits read like a configuration
// device's ordering code is its own placeholder, not that device.
TEST_F(DeviceIndexRegressionTest, UnknownDeviceCodesAreNotReducedAsOrderingCodes) {
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list("CD1 30 12 12 13 8 cd1 0 0 10 1 1 0x0201F0FF 0x0FFFFFFF 0 1/3\n");
  bool created = false;
  PGM_DEVICE* d = index.lookup_unknown_device(0x0CD1AB23, created, true);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->get_name(), "UNKNOWN_CD1AB23");
  EXPECT_TRUE(created);
  // CD2 is not listed, so this code covers the repeated request: the second call must find the
  // first placeholder, without creating another or reporting a duplicate name.
  MSG_CAPTURE capture;
  PGM_DEVICE* e = index.lookup_unknown_device(0x0CD2AB23, created, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(index.lookup_unknown_device(0x0CD2AB23, created, true), e);
  EXPECT_FALSE(created);
  EXPECT_TRUE(capture.messages.empty());
}

// A user device may not take the name of the device that lookups hide.
TEST_F(DeviceIndexRegressionTest, HiddenProductNameIsADuplicate) {
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(k_small_list);
  const size_t before = index.get_device_list().size();
  MSG_CAPTURE capture;
  // A single IDCODE and its mask are passed by address as arrays of one element.
  const uint32_t idcode = 0x12345678, mask = 0xFFFFFFFF;
  EXPECT_TRUE(index.define_user_device("cds32", 10, 1, &idcode, &mask));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_DUPLICATE_DEVICE"});
  EXPECT_EQ(index.get_device_list().size(), before);
}

}  // namespace

// The merge finds the device by name and inverts the server's masks back, so 0xF0000000 becomes
// 0x0FFFFFFF again and the pair equals the one already held. Comparing the whole vector checks the
// number, the order and the masks at once.
TEST_F(DeviceIndexTest, ServerMergeAfterADefinitionListsEachIdcodeOnce) {
  PGMIO_DEVICE_MANAGER index;
  const uint32_t idcodes[] = {0x0AAA00FFu, 0x0BBB00FFu};
  const uint32_t masks[] = {0x0FFFFFFFu, 0xFFFFFFFFu};
  ASSERT_TRUE(index.define_user_device("early_part", 10, 2, idcodes, masks));
  // The server now knows the device's IDCODEs; merging its devices must not
  // add them to the device a second time.
  index.get_user_device_list();
  const PGM_DEVICE* d = index.lookup_device(std::string("EARLY_PART"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->jtag_info()->idcodes(),
            (std::vector<PGM_IDCODE>{{0x0AAA00FFu, 0x0FFFFFFFu}, {0x0BBB00FFu, 0xFFFFFFFFu}}));
}
