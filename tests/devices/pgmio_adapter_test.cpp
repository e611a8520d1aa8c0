// Adapters: the lookups (pin case, compatible packages, per-die lists), the
// entry's insert rule, the store with nested begin/end, the registration
// order of the persistent classes, the JSON sources' checks and a data check
// of the shipped store against the device catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "confkit/devices/pgmio_adapter_data_server.h"
#include "confkit/devices/pgmio_adapter_json.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/objarchive.h"
#include "confkit/platform/partpins.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// A mapping with something in every list. Each per-die list names just one of the two dies, so the
// other die can be used to test a lookup that finds nothing. Pin C3 appears only in the die
// wiring, never in the common one.
PGMIO_ADAPTER_MAPPING sample_mapping() {
  PGMIO_ADAPTER_MAPPING m(DEV_PKG_F256, {DEV_DEVICE_QD570, DEV_DEVICE_QD1270}, 256);
  // A group has 32 channels, as the source checks below show with 64 channels for two groups.
  // Eight groups give channels 0 to 255, so T16 sits on the last one.
  m.set_n_chgrps(8);
  m.set_channel_pin_pair_list({{"A1", 0}, {"B2", 17}, {"T16", 255}});
  m.set_compatible_pkg_list({{DEV_DEVICE_QD9120A, 324}});
  m.set_dev_channel_map({{DEV_DEVICE_QD1270, {{"C3", 34}}}});
  m.set_sdin_map({{DEV_DEVICE_QD570, {{0, 0x4}}}});
  m.set_rdin_map({{DEV_DEVICE_QD570, {{1, 0x8}}}});
  m.set_sco_map({{DEV_DEVICE_QD1270, {{2, 0x10}}}});
  m.set_rdo_sdo_map({{DEV_DEVICE_QD1270, {{3, 0x20}, {4, 0x40}}}});
  m.set_exc_chn_list({254});
  return m;
}

// Shows how each lookup reports a miss: -1 for a pin, an empty name for a channel, and null, not
// an empty list, for a die without entries.
TEST(Adapter, Lookups) {
  const PGMIO_ADAPTER_MAPPING m = sample_mapping();
  // Pin names are matched without regard to case; the mapping holds this one as B2.
  EXPECT_EQ(m.get_pin_to_channel("b2"), 17);
  EXPECT_EQ(m.get_pin_to_channel("t16"), 255);
  EXPECT_EQ(m.get_pin_to_channel("C3"), -1);  // die wiring only
  EXPECT_EQ(m.get_channel_to_pin(17), "B2");
  EXPECT_EQ(m.get_channel_to_pin(18), "");
  EXPECT_TRUE(m.is_die_type_supported(DEV_DEVICE_QD1270));
  EXPECT_FALSE(m.is_die_type_supported(DEV_DEVICE_QD9120A));
  // The adapter's own pin count looks at its dies only.
  EXPECT_TRUE(m.is_device_supported(DEV_DEVICE_QD570, 256));
  EXPECT_FALSE(m.is_device_supported(DEV_DEVICE_QD9120A, 256));
  // Any other pin count is looked up in the compatible list, where die and count must match
  // together. QD9120A with 324 is listed there, while QD570 with 324 is not, although QD570 is one
  // of the adapter's own dies.
  EXPECT_TRUE(m.is_device_supported(DEV_DEVICE_QD9120A, 324));
  EXPECT_FALSE(m.is_device_supported(DEV_DEVICE_QD570, 324));
  ASSERT_NE(m.get_p2c_list(DEV_DEVICE_QD1270), nullptr);
  EXPECT_EQ(m.get_p2c_list(DEV_DEVICE_QD1270)->at(0).m_pin, "C3");
  EXPECT_EQ(m.get_p2c_list(DEV_DEVICE_QD570), nullptr);
  EXPECT_EQ(m.get_sdin_list(DEV_DEVICE_QD570)->at(0).m_bit_mask, 0x4u);
  EXPECT_EQ(m.get_rdin_list(DEV_DEVICE_QD570)->at(0).m_chn, 1);
  EXPECT_EQ(m.get_sco_list(DEV_DEVICE_QD570), nullptr);
  EXPECT_EQ(m.get_rdo_sdo_list(DEV_DEVICE_QD1270)->size(), 2u);
  // The mapping has not been through a store, so it still has the identifier of a new object.
  EXPECT_EQ(m.m_pdb_object_id, PGMIO_PDB_NEW_OBJECT_ID);
}

// An identifier that is already taken keeps its first mapping, and the second insert returns false
// without replacing it.
TEST(Adapter, EntryKeepsFirstAndCopiesDeeply) {
  PGMIO_ADAPTER_ENTRY entry;
  PGMIO_ADAPTER_MAPPING m = sample_mapping();
  EXPECT_TRUE(entry.insert_adapter_info(3, m));
  PGMIO_ADAPTER_MAPPING other(DEV_PKG_T44, {DEV_DEVICE_QD364A}, 44);
  EXPECT_FALSE(entry.insert_adapter_info(3, other));
  // Changes the caller's mapping after the insert; the entry must still report 256 pins below.
  m.set_n_pins(1);  // the entry holds its own copy
  ASSERT_NE(entry.get_adapter_info(3), nullptr);
  EXPECT_EQ(entry.get_adapter_info(3)->get_n_ios(), 256);
  EXPECT_EQ(entry.get_adapter_info(3)->get_package(), DEV_PKG_F256);
  // Opened only now, so the list compared below holds nothing but the notice of the failed lookup.
  MSG_CAPTURE capture;
  EXPECT_EQ(entry.get_adapter_info(4), nullptr);
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_UNRECOGNIZED_ADAPTER"});
}

// Checks the five names that directly follow the control-data entry, with the parts ahead of the
// mapping and the mapping ahead of the entry that holds it. A class registered in between breaks
// the test, while one added after the five does not.
TEST(Adapter, ClassesRegisterAfterControlData) {
  std::vector<std::string> names;
  for (const auto* info : PDB_CLASS_INFO::get_registered_classes()) names.push_back(info->get_name());
  const auto entry = std::find(names.begin(), names.end(), "PGMIO_PCF_ENTRY");
  ASSERT_NE(entry, names.end());
  const std::vector<std::string> after(entry + 1, std::min(names.end(), entry + 6));
  EXPECT_EQ(after, (std::vector<std::string>{"PGMIO_PIN_BIT_MASK", "PGMIO_CHANNEL_PIN_PAIR", "PGMIO_DIE_PKG_PAIR",
                                             "PGMIO_ADAPTER_MAPPING", "PGMIO_ADAPTER_ENTRY"}));
}

// Points the database path at an empty scratch directory, so these tests neither read nor
// overwrite the shipped store.
struct AdapterStore : ::testing::Test {
  void SetUp() override { gen_set_device_db_fullpath(dir.path()); }
  // The server and the manager are shared by the whole process, so each test has to leave them as
  // it found them. The manager goes first, taking its use count along, then the server is closed
  // and put back in read mode. The path must not stay on the scratch directory, because the
  // shipped-store test below uses the default one.
  void TearDown() override {
    PGMIO_ADAPTER_MANAGER::delete_instance();
    PGMIO_ADAPTER_DATA_SERVER::end_read();
    PGMIO_ADAPTER_DATA_SERVER::begin_read();
    gen_set_device_db_fullpath("");
  }
  ScratchDir dir;
};

// Takes a mapping through the whole cycle: fill in write mode, save, reopen through the manager,
// compare. The manager counts its begin calls, and only the end that brings the count to 0 closes
// the store.
TEST_F(AdapterStore, WriteReadAndNestedBeginEnd) {
  PGMIO_ADAPTER_DATA_SERVER::begin_write();
  ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::init_adapter());  // no store yet: empty in write mode
  EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(3, sample_mapping()));
  // The server follows the same rule as the entry: an identifier in use is refused, even for an
  // empty mapping.
  EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(3, PGMIO_ADAPTER_MAPPING()));
  // Saves the store and closes it, so the manager below has to read it back from disk.
  ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::end_write());
  EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::is_init());
  EXPECT_TRUE(std::filesystem::exists(dir.file("programmer/adapter_db")));

  PGMIO_ADAPTER_MANAGER& manager = PGMIO_ADAPTER_MANAGER::get_instance();
  manager.begin();
  EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::is_read_only());
  manager.begin();
  const PGMIO_ADAPTER_MAPPING* m = manager.get_adapter_info(3);
  ASSERT_NE(m, nullptr);
  // Compares every part that the equality covers with a newly built sample, so a field lost on the
  // way to disk or back shows up here.
  EXPECT_EQ(*m, sample_mapping());
  manager.end();
  EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::is_init());  // the outer pair keeps it open
  // The same pointer shows that the inner end did not reload the store. Pointers from the manager
  // should not be used after the outer end.
  EXPECT_EQ(manager.get_adapter_info(3), m);
  manager.end();
  EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::is_init());
  EXPECT_EQ(manager.get_use_count(), 0u);
  manager.end();  // an extra end changes nothing
  EXPECT_EQ(manager.get_use_count(), 0u);
}

// A missing store is an error in read mode, unlike in write mode, where it just means starting
// empty.
TEST_F(AdapterStore, MissingStoreInReadMode) {
  PGMIO_ADAPTER_DATA_SERVER::begin_read();
  EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::init_adapter());
  PGMIO_ADAPTER_DATA_SERVER::end_read();
  MSG_CAPTURE capture;
  // A lookup on a closed server returns null and reports twice: an internal error for the
  // maintainer and a notice for the user.
  EXPECT_EQ(PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(1), nullptr);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"adapter not found"});
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"OPGMIO_UNRECOGNIZED_ADAPTER"});
  PGMIO_ADAPTER_DATA_SERVER::end_read();
  // Dropped so that only the report of the next call is compared.
  capture.internal_errors.clear();
  // Nothing is open, so there is nothing to save: the call refuses and creates no store.
  EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::end_write());
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"is_init()"});
}

// Each bad source must be refused for its own reason, so the test looks for a part of the message
// and not just for a failure. The values lie right at the limits: T44 ends at pin 44, and two
// groups allow channels 0 to 63 and groups 0 and 1.
TEST(AdapterSources, ChecksRefuseBadAdapters) {
  // An opening fragment that leaves the adapter, the list and the outer object unclosed; each case
  // adds its own fields and closes them. The duplicate case skips the first 13 characters, the
  // text before the adapter's own brace, to append a second adapter with the same identifier.
  const std::string head = R"({"adapters":[{"id":1,"package":"T44","dies":["QD364A"],"channel_groups":2,)";
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"pin not in package", head + R"("wiring":[["45",0]]}]})", "45 is not a pin of package T44"},
      {"channel beyond groups", head + R"("wiring":[["1",64]]}]})", "outside the adapter's 64 channels"},
      {"pin twice", head + R"("wiring":[["1",0],["1",1]]}]})", "wired twice"},
      {"unknown die", R"({"adapters":[{"id":1,"package":"T44","dies":["NOPE"],"channel_groups":1}]})", "unknown die"},
      {"unknown package", R"({"adapters":[{"id":1,"package":"X9","dies":["QD364A"],"channel_groups":1}]})",
       "unknown package"},
      {"mask group", head + R"("sdin":{"*":[[2,"0x1"]]}}]})", "channel group 2"},
      {"mask of other die", head + R"("sdin":{"QD7064S":[[0,"0x1"]]}}]})", "not a die of the adapter"},
      {"exclusive channel", head + R"("exclusive_channels":[64]}]})", "exclusive channel 64"},
      {"duplicate id", head + R"("wire_all_pins":0},)" + head.substr(13) + R"("wire_all_pins":0}]})",
       "identifier given twice"},
      {"not json", "{", "not an adapter source"},
  };
  for (const auto& c : cases) {
    // A new map for each case, so the duplicate identifier can only come from the text itself.
    std::map<int32_t, PGMIO_ADAPTER_MAPPING> out;
    std::string reason;
    EXPECT_FALSE(pgmio_adapter_read_json(c.text, out, reason)) << c.what;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
  }
  std::map<int32_t, PGMIO_ADAPTER_MAPPING> out;
  std::string reason;
  ASSERT_TRUE(pgmio_adapter_read_json(head + R"("wiring":[["1",5],["2",6]],
      "compatible":[["QD7064S",44]],"die_wiring":{"QD364A":[["2",9]]}}]})", out, reason)) << reason;
  const PGMIO_ADAPTER_MAPPING& m = out.at(1);
  // The source gives no pin count; 44 follows from package T44.
  EXPECT_EQ(m.get_n_ios(), 44);
  EXPECT_EQ(m.get_pin_to_channel("2"), 6);
  EXPECT_EQ(m.get_channel_pin_list().size(), 2u);
  // The source lists QD7064S with 44 pins as compatible, but 44 is also the adapter's own count,
  // so that list is not consulted and the answer is no.
  EXPECT_TRUE(m.is_device_supported(DEV_DEVICE_QD7064S, 44) == false);  // own pin count: dies only
  // For this die pin 2 goes to channel 9, while the common wiring above still gives 6.
  EXPECT_EQ(m.get_p2c_list(DEV_DEVICE_QD364A)->at(0).m_channel, 9);
}

// The shipped store holds exactly the sources, every adapter passes the
// check, and every catalogue device of a socket-programmed package (the
// CPLDs and the configuration devices) has an adapter.
TEST(AdapterData, ShippedStoreMatchesSourcesAndCatalogue) {
  // One map gathers all the source files, so it can be compared with the store as a whole.
  std::map<int32_t, PGMIO_ADAPTER_MAPPING> sources;
  for (const auto& f : std::filesystem::directory_iterator(std::string(CONFKIT_SOURCE_DIR) + "/data/adapters")) {
    if (f.path().extension() != ".json") continue;
    std::string reason;
    ASSERT_TRUE(pgmio_adapter_read_json(read_text(f.path().string()), sources, reason)) << f.path() << reason;
  }
  // Without this, an empty source directory and an empty store would count as a match.
  ASSERT_FALSE(sources.empty());
  PGMIO_ADAPTER_DATA_SERVER::begin_read();
  ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::init_adapter()) << PGMIO_ADAPTER_DATA_SERVER::store_path();
  const PGMIO_ADAPTER_ENTRY* entry = PGMIO_ADAPTER_DATA_SERVER::get_entry();
  ASSERT_NE(entry, nullptr);
  // The maps must be equal, so an adapter that is missing, changed or left over in the store fails
  // here. After a change to the sources the store has to be built again.
  EXPECT_EQ(entry->get_adapter_map(), sources);
  for (const auto& [id, m] : entry->get_adapter_map()) {
    std::string reason;
    EXPECT_TRUE(pgmio_adapter_check(m, reason)) << id << ": " << reason;
    for (const auto& pair : m.get_channel_pin_list()) {
      EXPECT_TRUE(dev_is_package_pin(m.get_package(), pair.m_pin)) << id << " " << pair.m_pin;
    }
  }
  // Only devices of these families are required to have an adapter. A new family that is
  // programmed in a socket must be added here, or its devices go unchecked.
  const std::set<DEV_FAMILY_ENUM> socket_families = {
      DEV_FAMILY_QUENDA_T_B, DEV_FAMILY_QUENDA, DEV_FAMILY_QUENDA_T_AE, DEV_FAMILY_QUENDA_T_S,
      DEV_FAMILY_QUENDA_A, DEV_FAMILY_BILBY_A, DEV_FAMILY_BILBY, DEV_FAMILY_NUMBAT,
      DEV_FAMILY_CFG_OTP, DEV_FAMILY_CFG_EEPROM, DEV_FAMILY_ASC, DEV_FAMILY_LINDEN};
  int checked = 0;
  for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
    if (!d->is_korvex_provided() || socket_families.count(d->get_family_type()) == 0) continue;
    ++checked;
    bool found = false;
    for (const auto& [id, m] : entry->get_adapter_map()) {
      // The support check knows dies and pin counts but not packages, so the package is compared
      // separately.
      found = found || (m.get_package() == d->get_pkg_type() &&
                        m.is_device_supported(d->get_die_type(), static_cast<int32_t>(d->get_n_pins())));
    }
    EXPECT_TRUE(found) << d->get_name();
  }
  // Guards against a filter that skips every device, which would let the loop pass without
  // checking anything.
  EXPECT_GT(checked, 0);
  PGMIO_ADAPTER_DATA_SERVER::end_read();
}

}  // namespace
