// The product device list the build places beside the library.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "confkit/devices/pgm_instr_tables.h"
#include "confkit/devices/pgm_part_patterns.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/scanlink.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

class ShippedDeviceList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    ASSERT_TRUE(pgm_read_device_list_file(gen_get_module_dir() + "/pgm_parts.txt", text));
    m_records = pgm_read_product_device_list(text);
    m_index.read_product_list(text);
    ASSERT_FALSE(m_records.empty());
  }

  const PGM_DEVICE* named(const std::string& name) const {
    for (const auto& d : m_index.get_device_list()) {
      if (d->get_name() == name) return d.get();
    }
    return nullptr;
  }

  std::vector<PGM_DEVICE_RECORD> m_records;
  PGMIO_DEVICE_MANAGER m_index;
};

TEST_F(ShippedDeviceList, EveryRecordIsCompleteAndConsistent) {
  // One record per line that is not a comment: no record ran into the next.
  const std::string text = read_text(gen_get_module_dir() + "/pgm_parts.txt");
  size_t record_lines = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const size_t first = text.find_first_not_of(" \t\r", pos);
    if (first < eol && text[first] != '#') ++record_lines;
    pos = eol + 1;
  }
  EXPECT_EQ(m_records.size(), record_lines);
  std::set<std::string> names;
  std::set<uint32_t> idcodes;
  for (const auto& r : m_records) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(names.insert(gen_upper(r.name)).second) << "duplicate name";
    EXPECT_FALSE(r.pcf_name.empty());
    EXPECT_TRUE(DEV_PART_MANAGER::is_known_die(r.die));
    EXPECT_TRUE(DEV_PART_MANAGER::is_known_family(r.family));
    EXPECT_TRUE(DEV_PART_MANAGER::is_known_family(r.user_family));
    EXPECT_TRUE(DEV_PART_MANAGER::is_known_package(r.package));
    EXPECT_NE(r.die, DEV_DEVICE_GENERIC);
    EXPECT_NE(r.family, DEV_FAMILY_GENERIC);
    EXPECT_NE(r.package, DEV_PKG_GENERIC);
    EXPECT_EQ(r.n_pins, DEV_PART_MANAGER::get_package_pin_count(r.package));
    ASSERT_FALSE(r.idcodes.empty());
    for (const auto& pair : r.idcodes) {
      EXPECT_TRUE(idcodes.insert(pair.idcode).second) << "duplicate IDCODE " << pair.idcode;
      EXPECT_EQ(pair.idcode & 1u, 1u);      // IDCODEs end in a 1
      EXPECT_EQ(pair.mask, 0x0FFFFFFFu);    // the version field is not compared
    }
    // A device with an instruction table takes its ten-bit codes, and each
    // record was read to its capture token (the last field).
    if (pgm_instruction_table_letter(r.user_family) != 0) {
      EXPECT_EQ(r.ir_length, 10u);
    }
    if (r.ir_length != 0) {
      EXPECT_EQ(r.ir_capture_mask, 3u);
      EXPECT_EQ(r.ir_capture, 1u);  // captures ...01
    }
  }
  // Each die is listed once, so a lookup by die finds its one device.
  std::map<int, int> dies;
  for (const auto& r : m_records) ++dies[r.die];
  for (const auto& [die, n] : dies) EXPECT_EQ(n, 1) << "die " << die;
}

TEST_F(ShippedDeviceList, EveryPartNumberClassIsRepresented) {
  for (int c = PGM_PART_CLASS_FIRST; c <= PGM_PART_CLASS_LAST; ++c) {
    bool found = false;
    for (const auto& r : m_records) found = found || pgm_part_class_accepts(c, r.name);
    EXPECT_TRUE(found) << "class " << c;
  }
}

TEST_F(ShippedDeviceList, ReservedDiesAndUserFamiliesHaveDevices) {
  std::set<int> dies;
  std::set<int> user_families;
  for (const auto& r : m_records) {
    dies.insert(r.die);
    user_families.insert(r.user_family);
  }
  std::vector<int> wanted_dies = {18, 19, 54, 55, 56, 57, 58, 59, 69, 74, 163, 174};
  for (int d = 23; d <= 34; ++d) wanted_dies.push_back(d);
  for (int d = 101; d <= 107; ++d) wanted_dies.push_back(d);
  for (int d = 169; d <= 172; ++d) wanted_dies.push_back(d);
  for (int d : wanted_dies) EXPECT_TRUE(dies.count(d)) << "die " << d;
  for (int uf : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 36}) {
    EXPECT_TRUE(user_families.count(uf)) << "user family " << uf;
  }
}

TEST_F(ShippedDeviceList, NamedDevices) {
  const PGM_DEVICE* hy110 = named("HY110F780");
  ASSERT_NE(hy110, nullptr);
  EXPECT_EQ(hy110->get_die_type(), DEV_DEVICE_HY110);
  EXPECT_EQ(hy110->jtag_info()->n_idcodes(), 2u);  // production and engineering sample
  const PGM_DEVICE* hy125 = m_index.lookup_device(std::string("hy125"));
  ASSERT_NE(hy125, nullptr);
  EXPECT_EQ(hy125->get_user_family_type(), DEV_FAMILY_HALYARD_ES);
  for (DEV_DEVICE_ENUM die : {57, 58, 59}) {
    const PGM_DEVICE* d = m_index.lookup_device(die);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->is_microprocessor());
  }
  int processors = 0;
  for (const auto& d : m_index.get_device_list()) processors += d->is_microprocessor();
  EXPECT_EQ(processors, 3);
  for (const char* name : {"CDB", "CDC", "CDD", "CDE", "CDS1", "CDS4", "CDS16", "CDS64", "CFI32"}) {
    const PGM_DEVICE* d = m_index.lookup_device(std::string(name));
    ASSERT_NE(d, nullptr) << name;
    EXPECT_TRUE(d->is_korvex_provided());
  }
  EXPECT_EQ(m_index.lookup_device(std::string("CDE"))->get_die_type(), 171);
  EXPECT_EQ(m_index.lookup_device(std::string("CDC"))->get_family_type(), DEV_FAMILY_LINDEN);
  EXPECT_EQ(m_index.lookup_device(std::string("CFI32"))->get_family_type(), DEV_FAMILY_INTEL_CFI);
  EXPECT_EQ(m_index.lookup_device(std::string("CDS32")), nullptr);
  EXPECT_EQ(m_index.lookup_device(DEV_DEVICE_CDS32)->get_name(), "CDS32");
  CFG_SCOPED_VALUE allow("pgm_allow_cds32", "1");
  EXPECT_EQ(m_index.lookup_device(std::string("cds32"))->get_die_type(), 33);
}

TEST_F(ShippedDeviceList, OrderingCodesResolveInAnyCase) {
  struct CASE {
    const char* code;
    const char* device;
  };
  const CASE cases[] = {
      {"hy110f780c5", "HY110F780"},       {"HY110F780C5ES", "HY110F780"},
      {"Hy110F780I5", "HY110F780"},       {"qd570f256c5es", "QD570F256ES"},
      {"QD570F256C5", "QD570F256"},       {"dn1020efc484c6", "DN1020EF484"},
      {"SXTA10F1020C1", "SXTA10F1020"},   {"cds4nc8", "CDS4"},
      {"CD4PC8", "CD4"},                  {"QD9240F324C6", "QD9240F324"},
      {"HY260F1020C4ES", "HY260F1020ES"}, {"GM1100LVDSF256C6", "GM1100F256"},
      {"HY160F1020C4_CASTLINE_FPGA_PROTOTYPE", "HY160F1020_CASTLINE_FPGA_PROTOTYPE"},
  };
  for (const auto& c : cases) {
    const PGM_DEVICE* d = m_index.lookup_device(std::string(c.code));
    ASSERT_NE(d, nullptr) << c.code;
    EXPECT_EQ(d->get_name(), c.device) << c.code;
  }
}

TEST_F(ShippedDeviceList, TheProcessWideIndexLoadsIt) {
  scanlink_reset();
  CFG_SCOPED_VALUE no_user_list("user_defined_device_file", "");
  PGM_DEVICE_INDEX::reset();
  EXPECT_EQ(PGM_DEVICE_INDEX::get_device_list().size(), m_records.size());
  ASSERT_NE(PGM_DEVICE_INDEX::lookup_device("hy110f780c5"), nullptr);
  PGM_DEVICE_INDEX::reset();
}

TEST(ConfconvDevices, ListsAndLooksUp) {
  const std::string confconv = "OSTREL_INI= " + built_program("confconv");
  std::string out, err;
  ASSERT_EQ(run_command(confconv + " devices", out, err), 0) << err;
  EXPECT_EQ(out.rfind("NAME ", 0), 0u);  // one header line first
  EXPECT_NE(out.find("\nHY110F780 "), std::string::npos);
  EXPECT_NE(out.find("0x020AE0FF/0x0FFFFFFF 0x030AE0FF/0x0FFFFFFF"), std::string::npos);

  ASSERT_EQ(run_command(confconv + " lookup hy110f780c5", out, err), 0) << err;
  EXPECT_NE(out.find("device:        HY110F780\n"), std::string::npos);
  EXPECT_NE(out.find("die name:      HY110\n"), std::string::npos);

  ASSERT_EQ(run_command(confconv + " lookup 0x130AE0FF", out, err), 0) << err;
  EXPECT_NE(out.find("device:        HY110F780\n"), std::string::npos);

  EXPECT_EQ(run_command(confconv + " lookup NO_SUCH_PART", out, err), 1);
  EXPECT_NE(err.find("no device matches 'NO_SUCH_PART'"), std::string::npos);
  EXPECT_EQ(run_command(confconv + " lookup 0x1FFFFFFFF", out, err), 2);
  EXPECT_EQ(run_command(confconv + " lookup", out, err), 2);

  ASSERT_EQ(run_command(confconv + " --help", out, err), 0);
  EXPECT_NE(out.find("lookup NAME|0xIDCODE"), std::string::npos);
  EXPECT_NE(out.find("devices"), std::string::npos);
}

}  // namespace
