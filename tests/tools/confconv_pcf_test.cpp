// "confconv pcf": the record printed for a device is the one in the database.
#include <gtest/gtest.h>

#include "confkit/devices/pgmio_pcf_catalog.h"
#include "confkit/devices/pgmio_pcf_json.h"
#include "test_support.h"

namespace {

// Reads the record straight from the data files in the source tree, without going through the
// program under test. The name is given without the .pcf extension. A failed step is reported here
// and the list is still returned, so the caller's comparison then runs on whatever was read.
PGMIO_PCF_FILE_INFO_LIST source_entry(const std::string& pcf_name) {
  PGMIO_PCF_CATALOG catalog;
  std::string error;
  PGMIO_PCF_FILE_INFO_LIST list;
  EXPECT_TRUE(catalog.add_path(std::string(CONFKIT_SOURCE_DIR) + "/data/pcf", error)) << error;
  EXPECT_TRUE(catalog.expand(pcf_name, list, error)) << error;
  return list;
}

TEST(ConfconvPcf, PrintsTheSummaryAndTheRecordOfADevice) {
  std::string out, err;
  // An ordering code in lower case resolves to its device and its PCF name.
  ASSERT_EQ(run_command(built_program("confconv") + " pcf qd570f256c5", out, err), 0) << err;
  EXPECT_NE(out.find("PCF name:            qd570f256\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Device:              QD570F256 (die 161, family 33, user family 33)"),
            std::string::npos);
  EXPECT_NE(out.find("Records:             2\n"), std::string::npos);
  EXPECT_NE(out.find("      sof   1 2 3 17 21 24 19 23 25 29 8\n"), std::string::npos);
  // The JSON starts at the first line that opens with a bracket; the summary stands before it. The
  // line break found with it is passed on to the parser as leading white space.
  const size_t json_at = out.find("\n[");
  ASSERT_NE(json_at, std::string::npos);
  PGMIO_PCF_FILE_INFO_LIST printed;
  std::string error;
  ASSERT_TRUE(pgmio_pcf_list_from_json(out.substr(json_at), printed, error)) << error;
  // Compares the parsed records and not the text, so the layout of the JSON may change while any
  // changed value still fails.
  EXPECT_EQ(printed, source_entry("qd570f256"));
}

TEST(ConfconvPcf, NamesAPcfEntryDirectlyAndRefusesUnknownNames) {
  std::string out, err;
  ASSERT_EQ(run_command(built_program("confconv") + " pcf CDE.pcf --summary", out, err), 0) << err;
  EXPECT_NE(out.find("PCF name:            cde\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Linden:            silicon ID 0x00E3"), std::string::npos) << out;
  // Looks for the same mark that the test above uses to find the JSON.
  EXPECT_EQ(out.find("\n["), std::string::npos) << "no JSON with --summary";

  // A name that matches nothing gives status 1, while leaving the name out is a usage error with
  // status 2.
  EXPECT_EQ(run_command(built_program("confconv") + " pcf nodevice", out, err), 1);
  EXPECT_NE(err.find("no device or programming control data named 'nodevice'"), std::string::npos);
  EXPECT_EQ(run_command(built_program("confconv") + " pcf", out, err), 2);
}

}  // namespace
