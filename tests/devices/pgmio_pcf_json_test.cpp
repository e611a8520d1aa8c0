/*
 * Checks the JSON text of programming-file records in both directions. A populated record and a
 * default one are written as a list, read back and compared whole, so the record type's own
 * equality decides the result. The single-record reader then gets short hand-written objects: a
 * partial one that must load, and faulty ones that must fail with a message that locates or
 * explains the fault.
 */
#include "confkit/devices/pgmio_pcf_json.h"

#include <gtest/gtest.h>

namespace {

PGMIO_PCF_FILE_INFO full_record() {
  PGMIO_PCF_FILE_INFO r;
  r.m_n_fields = 1;
  r.m_data_fields.push_back({{}, 1, 2, 300, 4, 0xFFFF0000u, 7, 9});
  r.m_sid_values = {1, 2};
  r.m_parameters.resize(1);
  // Negative on purpose of coverage: a sign lost while writing or reading makes the final
  // comparison fail.
  r.m_parameters[0].flags = -3;
  r.m_parameters[0].set("prog1_pulse_length", 77);
  r.m_f2p_constants.m_frame_bits = 1024;
  r.m_f2p_constants.m_parallel_padding_bits = {1, 2, 3, 4, 5, 6, 7, 8};
  r.m_f2p_constants.set_default_cfg_dev("CDS4");
  r.m_jtag_constants.m_jtag_user_code_bytes = 4;
  r.m_device_constants.m_gia_mask_list = {{{}, 3, 0xF0}};
  r.m_options_list = {PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(10), 0, 32, false, 0xFF, 64)};
  r.m_pgmio_ptag_list_map["sof"] = {1, 2, 17, 8};
  r.m_linden_constants.resize(1);
  r.m_linden_constants[0].m_block_address = {0, 0x1000};
  r.m_cfi_constants.resize(1);
  r.m_cfi_constants[0].m_device_name = "flash";
  r.m_redundancy_info.m_s4_cram_map[5] = {PGMIO_S4_II_STAGE{}};
  // Key 5 must already hold its one stage here, because [0] on an empty vector is out of range.
  r.m_redundancy_info.m_s4_cram_map[5][0].m_first_stage_mux_list.resize(2);
  r.m_bor_constants.m_siid = {0xAB};
  r.m_jtag_idcode = 0x020B10DD;
  r.m_enable_f2p = false;
  return r;
}

TEST(PcfJsonTest, RoundTripKeepsEveryField) {
  // The default record beside the full one covers empty lists, and the pair shows that order and
  // length survive.
  const PGMIO_PCF_FILE_INFO_LIST list{full_record(), PGMIO_PCF_FILE_INFO{}};
  const std::string json = pgmio_pcf_list_to_json(list);
  PGMIO_PCF_FILE_INFO_LIST back;
  std::string error;
  ASSERT_TRUE(pgmio_pcf_list_from_json(json, back, error)) << error;
  EXPECT_EQ(back, list);
}

TEST(PcfJsonTest, MissingFieldsKeepDefaultsAndHexTextsAreNumbers) {
  PGMIO_PCF_FILE_INFO r;
  std::string error;
  ASSERT_TRUE(pgmio_pcf_record_from_json(
      R"({"m_jtag_idcode": "0x020B10DD", "m_jtag_constants": {"m_jtag_user_code_bytes": 1}})", r,
      error))
      << error;
  EXPECT_EQ(r.m_jtag_idcode, 0x020B10DDu);
  EXPECT_EQ(r.m_jtag_constants.m_jtag_user_code_bytes, 1u);
  // Neither value appears in the text, and m_device_constants is absent altogether, so both must
  // still be true as in a fresh record.
  EXPECT_TRUE(r.m_enable_f2p);
  EXPECT_TRUE(r.m_device_constants.m_programmable);
}

TEST(PcfJsonTest, ErrorsNameTheField) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"m_prog_mode_mask": 256})", "record.m_prog_mode_mask: number out of range"},
      {R"({"m_1532_compliant": 1})", "expected true or false"},
      {R"({"m_f2p_constants": {"m_parallel_padding_bits": [1, 2]}})", "exactly 8 values"},
      {R"({"m_no_such_field": 1})", "unknown field m_no_such_field"},
      {R"({"m_jtag_constants": {"m_dr_lenght": 3}})", "unknown field m_dr_lenght"},
      {R"({"m_jtag_idcode": "0xZZ"})", "not a number"},
      {R"({"m_options_list": [{"m_size": -1}]})", "m_options_list[0].m_size"},
      {R"([1, 2)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    PGMIO_PCF_FILE_INFO r;
    std::string error;
    EXPECT_FALSE(pgmio_pcf_record_from_json(c.json, r, error)) << c.json;
    // A substring match lets a case give the whole path and reason, or just the reason.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.json << " -> " << error;
  }
}

}  // namespace
