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

// The value of each field of a row's pattern, as a name matched by that row
// holds it; fields the name does not carry are filled by the caller.
std::map<std::string, std::string> field_values(const std::string& name, const std::string& row) {
  std::map<std::string, std::string> values;
  for (size_t p = 0; p < row.size(); ++p) {
    if ((row[p] != '#' && row[p] != '@' && row[p] != '*') || p + 1 >= row.size() ||
        row[p + 1] != '(') {
      continue;
    }
    const size_t close = row.find(')', p);
    const std::string field = row.substr(p, close + 1 - p);
    const std::string key = field.substr(2, field.find(',') - 2);
    std::string value;
    if (pgm_part_rewrite(name, row, field, value)) values[key] = value;
    p = close;
  }
  return values;
}

// The pattern with every field replaced by its value.
std::string instantiate(const std::string& pattern, const std::map<std::string, std::string>& v) {
  std::string out;
  for (size_t p = 0; p < pattern.size(); ++p) {
    if ((pattern[p] == '#' || pattern[p] == '@' || pattern[p] == '*') && p + 1 < pattern.size() &&
        pattern[p + 1] == '(') {
      const size_t close = pattern.find(')', p);
      const std::string key = pattern.substr(p + 2, pattern.find(',', p) - p - 2);
      const auto it = v.find(key);
      EXPECT_NE(it, v.end()) << pattern << ": no value of " << key;
      if (it != v.end()) out += it->second;
      p = close;
    } else {
      out += pattern[p];
    }
  }
  return out;
}

// Grades an ordering code may carry, by field (with the field's width). The
// temperature letter A is left out: a TL1 code ending in it without a speed
// grade ("TL130F484A") is the package-level name of the TL1 A variant.
const std::map<std::string, std::vector<std::string>>& grades() {
  static const std::map<std::string, std::vector<std::string>> g = {
      {"@(TMP,1)", {"C", "I", "M", "E", "N"}}, {"@(TMP,1+)", {"C", "IN"}},
      {"@(TMP2,1)", {"C", "I"}},           {"#(SPD,1)", {"1", "5", "8"}},
      {"*(SPD,2)", {"C6", "I7", "N5", "C10"}}, {"#(SPD,2)", {"10", "12"}},
  };
  return g;
}

// Every ordering code a row of the class makes from the given field values:
// one per combination of the row's grade fields.
void expand(const std::string& row, std::map<std::string, std::string> values,
            std::vector<std::string>& out) {
  for (const auto& [field, choices] : grades()) {
    if (row.find(field) == std::string::npos) continue;
    const std::string key = field.substr(2, field.find(',') - 2);
    if (values.count(key)) continue;
    for (const auto& choice : choices) {
      values[key] = choice;
      expand(row, values, out);
    }
    return;
  }
  out.push_back(instantiate(row, values));
}

// For every device of the list that a reducing class names (at package level,
// or at die level for devices listed under their die name), every ordering
// code that class's contained rows accept, with each temperature letter and
// speed grade and, for die-level devices, package letters and pin counts,
// resolves to that device in either letter case; the first class that accepts
// the code in either order is the device's own class.
TEST_F(ShippedDeviceList, EveryOrderingCodeOfEveryClassResolvesToItsDevice) {
  CFG_SCOPED_VALUE allow("pgm_allow_cds32", "1");
  size_t devices_with_codes = 0;
  for (const auto& r : m_records) {
    SCOPED_TRACE(r.name);
    // The device's own class names it at its own level; where several do, the
    // one with the longest leading literal is the most specific.
    int own = 0;
    int accepted = -1;
    bool die_level = false;
    size_t own_prefix = 0;
    for (int c = PGM_PART_CLASS_FIRST; c <= PGM_PART_CLASS_LAST_REDUCING; ++c) {
      const int row = pgm_part_class_accept(c, r.name);
      if (row < 0) continue;
      std::string package, die;
      const bool is_package =
          pgm_part_class_reduce(c, r.name, PGM_PART_LEVEL::PACKAGE, package) && package == r.name;
      const bool is_die =
          pgm_part_class_reduce(c, r.name, PGM_PART_LEVEL::DIE, die) && die == r.name;
      const std::string& pattern = pgm_part_class_rows(c)[static_cast<size_t>(row)].pattern;
      const size_t prefix = pattern.find_first_of("#@");
      if ((is_package || is_die) && prefix > own_prefix) {
        own = c;
        accepted = row;
        die_level = !is_package;
        own_prefix = prefix;
      }
    }
    if (own == 0) {
      // Names no class reduces are found by their own name only.
      EXPECT_EQ(m_index.lookup_device(r.name), named(r.name));
      continue;
    }
    ++devices_with_codes;
    const auto& rows = pgm_part_class_rows(own);
    const std::string& matched = rows[static_cast<size_t>(accepted)].pattern;
    std::vector<std::map<std::string, std::string>> value_sets;
    const auto values = field_values(r.name, matched);
    if (!die_level) {
      value_sets.push_back(values);
    } else {
      for (const char* pkg : {"F", "N", "P"}) {
        for (const char* pins : {"8", "256"}) {
          auto v = values;
          v["PKG"] = pkg;
          v["PIN"] = pins;
          value_sets.push_back(v);
        }
      }
    }
    std::string die_name;
    ASSERT_TRUE(pgm_part_class_reduce(own, r.name, PGM_PART_LEVEL::DIE, die_name));
    std::vector<std::string> codes;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Contained rows only; of the paired classes only the device's variant.
      if (rows[i].whole) continue;
      if (own == PGM_PART_CLASS_DN10_SE || own == PGM_PART_CLASS_DN10_AV) {
        if (i % 2 != static_cast<size_t>(accepted) % 2) continue;
      }
      for (const auto& v : value_sets) {
        // A die-level device of a single-digit pin field takes only "8".
        if (rows[i].pattern.find("#(PIN,1)") != std::string::npos && v.at("PIN").size() > 1) {
          continue;
        }
        expand(rows[i].pattern, v, codes);
      }
    }
    ASSERT_FALSE(codes.empty());
    for (const auto& code : codes) {
      SCOPED_TRACE(code);
      EXPECT_TRUE(pgm_part_class_accepts(own, code));
      for (int c : pgm_part_package_order()) {
        if (pgm_part_class_accepts(c, code)) {
          EXPECT_EQ(c, own) << "first class in package order";
          break;
        }
      }
      if (own != PGM_PART_CLASS_CRG) {
        for (int c : pgm_part_die_order()) {
          if (pgm_part_class_accepts(c, code)) {
            EXPECT_EQ(c, own) << "first class in die order";
            break;
          }
        }
        std::string out;
        PGM_JTAG_INFO::pgm_get_jtag_device(code, out);
        EXPECT_EQ(out, die_name);
      }
      for (const std::string& spelled : {code, gen_lower(code)}) {
        const PGM_DEVICE* d = m_index.lookup_device(spelled);
        EXPECT_EQ(d ? d->get_name() : "(none)", r.name) << spelled;
      }
    }
  }
  EXPECT_GT(devices_with_codes, 40u);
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

  // Which key sizes --aes takes for the device.
  for (const auto& [name, keys] : {std::pair<std::string, std::string>{"HY215F484", "128 or 256 bits"},
                                   {"HY110F780", "none (its configuration data are not encrypted)"},
                                   {"CDS16", "none (its configuration data are not encrypted)"}}) {
    ASSERT_EQ(run_command(confconv + " lookup " + name, out, err), 0) << err;
    EXPECT_NE(out.find("\nAES keys:      " + keys + "\n"), std::string::npos) << out;
  }

  EXPECT_EQ(run_command(confconv + " lookup NO_SUCH_PART", out, err), 1);
  EXPECT_NE(err.find("no device matches 'NO_SUCH_PART'"), std::string::npos);
  EXPECT_EQ(run_command(confconv + " lookup 0x1FFFFFFFF", out, err), 2);
  EXPECT_EQ(run_command(confconv + " lookup", out, err), 2);

  ASSERT_EQ(run_command(confconv + " --help", out, err), 0);
  EXPECT_NE(out.find("lookup "), std::string::npos);
  EXPECT_NE(out.find("devices "), std::string::npos);
  ASSERT_EQ(run_command(confconv + " help lookup", out, err), 0);
  EXPECT_NE(out.find("Usage: confconv lookup NAME|0xIDCODE"), std::string::npos);
}

}  // namespace
