/*
 * Checks JTAG device records, the constant instruction tables that records can point their slots
 * at, and a boundary-scan register that turns per-cell settings into a bit vector. A record starts
 * with its slots on its own bypass code; applying a table by family number redirects them to
 * shared ten-bit codes. The register tests go from settings and names to the three bits each cell
 * puts into the vector. Tests that provoke an internal error open a MSG_CAPTURE before the failing
 * call and then compare the collected texts. Apart from the constant tables, the tests share no
 * objects.
 */
#include "confkit/devices/pgmio_jtag_info.h"

#include <gtest/gtest.h>

#include "confkit/devices/pgm_instr_tables.h"
#include "confkit/platform/notices.h"

namespace {

// Reads the whole code from bit 0 as one number, so expected codes can be written in hex. The
// result has 32 bits, which bounds the code length this helper suits.
uint32_t code_value(const PGM_BIT_ARRAY& code) { return code.get_data_in_dword(0, code.n_bits()); }

TEST(JtagInfo, IdcodeCompareHonoursTheMask) {
  // This constructor stores the value and mask as entry 0, which is why one later add_idcode
  // brings the count to 2.
  PGM_JTAG_INFO info(10, 0x01234567u, 0x0FFFFFFFu, 1, 3, 0);
  EXPECT_FALSE(info.allow_none());
  EXPECT_TRUE(info.compare_idcode(0x11234567u));   // top four bits ignored
  EXPECT_TRUE(info.compare_idcode(0xF1234567u));
  EXPECT_FALSE(info.compare_idcode(0x01234566u));  // bit 0 compared
  EXPECT_TRUE(info.compare_idcode(PGM_IDCODE{0x21234567u, 0}));  // only the value counts
  // A second entry widens what matches.
  info.add_idcode(0x00000ABCu, 0x00000FFFu);
  // One matching entry is enough. 0x7777EABC under mask 0xFFF is 0xABC, the second entry, while
  // the first entry's mask leaves 0x0777EABC, which differs from 0x01234567.
  EXPECT_TRUE(info.compare_idcode(0x7777EABCu));
  EXPECT_EQ(info.n_idcodes(), 2u);
  EXPECT_EQ(info.idcode(1), (PGM_IDCODE{0xABCu, 0xFFFu}));
  // An index at or past the count gives a zero pair instead of failing, so callers that need to
  // tell a missing entry from a stored one must compare with n_idcodes() first.
  EXPECT_EQ(info.idcode(2), (PGM_IDCODE{0, 0}));
  EXPECT_EQ(info.idcode(0xFFFFFFFFu), (PGM_IDCODE{0, 0}));
}

TEST(JtagInfo, EmptyListNeverMatchesWhateverAllowNoneSays) {
  for (bool allow_none : {false, true}) {
    // With no entries there is nothing to compare against, so even allow_none = true gives no
    // match. A caller that wants to accept devices without an ID code has to ask allow_none()
    // itself.
    PGM_JTAG_INFO info(8, allow_none, 0, 0, 0);
    EXPECT_EQ(info.allow_none(), allow_none);
    EXPECT_FALSE(info.compare_idcode(0u));
    EXPECT_FALSE(info.compare_idcode(0xFFFFFFFFu));
  }
}

TEST(JtagInfo, DuplicatesAreAddedAndDeletedTogether) {
  PGM_JTAG_INFO info(10, true, 0, 0, 0);
  EXPECT_TRUE(info.add_idcode(0x1234u, 0xFFFFu));
  EXPECT_TRUE(info.add_idcode(PGM_IDCODE{0x1234u, 0xFFFFu}));
  // The same value under another mask is a separate entry. Deletion compares value and mask
  // together and removes all equal pairs, so the count drops from 3 to 1 and this entry stays.
  EXPECT_TRUE(info.add_idcode(0x1234u, 0x00FFu));
  EXPECT_EQ(info.n_idcodes(), 3u);
  EXPECT_TRUE(info.del_idcode(0x1234u, 0xFFFFu));
  ASSERT_EQ(info.n_idcodes(), 1u);
  EXPECT_EQ(info.idcode(0), (PGM_IDCODE{0x1234u, 0x00FFu}));
  // The result is true although nothing was removed, so it cannot serve as a test for presence;
  // n_idcodes() shows whether the list changed.
  EXPECT_TRUE(info.del_idcode(PGM_IDCODE{0x9999u, 0xFFFFu}));  // absent: nothing changes
  EXPECT_EQ(info.n_idcodes(), 1u);
}

TEST(JtagInfo, BitArrayIdcodeMustBe32BitsByteZeroLowest) {
  PGM_JTAG_INFO info(10, 0x0A0B0C0Du, 0xFFFFFFFFu, 0, 0, 0);
  const uint8_t bytes[4] = {0x0D, 0x0C, 0x0B, 0x0A};
  PGM_BIT_ARRAY code(bytes, 32);
  EXPECT_TRUE(info.compare_idcode(code));
  MSG_CAPTURE capture;
  // The bytes are the same as before and just the length differs, so the refusal comes from the
  // length check and not from a mismatch.
  PGM_BIT_ARRAY short_code(bytes, 31);
  EXPECT_FALSE(info.compare_idcode(short_code));
  ASSERT_EQ(capture.internal_errors.size(), 1u);
  EXPECT_EQ(capture.internal_errors[0], "idcode.n_bits() == 32");
}

TEST(JtagInfo, SlotsStartOnTheOwnBypassCode) {
  PGM_JTAG_INFO info(6, false, 1, 3, 7);
  EXPECT_EQ(info.ir_length(), 6u);
  EXPECT_EQ(info.ir_capture(), 1u);
  EXPECT_EQ(info.ir_capture_mask(), 3u);
  EXPECT_EQ(info.aji_flags(), 7u);
  // The loop covers the full slot range, PGM_INSTR_NONE included. The bypass code is all ones over
  // the register length, so 6 bits give 0x3F.
  for (int slot = 0; slot < PGM_INSTR_COUNT; ++slot) {
    const auto name = static_cast<PGM_INSTR_NAME>(slot);
    EXPECT_TRUE(info.instr_is_bypass(name));
    EXPECT_EQ(info.instr(name).n_bits(), 6u);
    EXPECT_EQ(code_value(info.instr(name)), 0x3Fu);
  }
}

TEST(JtagInfo, CopyRebindsOnlyTheBypassSlots) {
  PGM_JTAG_INFO source(10, 0x11u, 0xFFu, 0, 0, 0);
  pgm_apply_instruction_table(source, 33);  // every slot on table E
  source.set_instr(PGM_INSTR_CLAMP, nullptr);  // one slot back on the bypass code
  const PGM_JTAG_INFO copy(source);
  EXPECT_EQ(copy.idcodes(), source.idcodes());
  EXPECT_TRUE(copy.instr_is_bypass(PGM_INSTR_CLAMP));
  // A bypass slot refers to a code held inside its own record. Copying the address unchanged would
  // tie the copy to the source's lifetime, so the copy must refer to its own code. Table slots
  // keep the same address because the tables are shared constants.
  EXPECT_NE(&copy.instr(PGM_INSTR_CLAMP), &source.instr(PGM_INSTR_CLAMP));
  EXPECT_EQ(&copy.instr(PGM_INSTR_ISP_ENABLE), &source.instr(PGM_INSTR_ISP_ENABLE));
  EXPECT_EQ(code_value(copy.instr(PGM_INSTR_ISP_ENABLE)), 0x2CCu);
}

TEST(JtagInfo, AssignmentIsRefusedAndChangesNothing) {
  PGM_JTAG_INFO target(10, 0x11u, 0xFFu, 0, 0, 0);
  // Length and ID code both differ from the target's, so an assignment that copied even one of
  // them before refusing would show in the checks below.
  const PGM_JTAG_INFO other(4, 0x22u, 0xFFu, 0, 0, 0);
  MSG_CAPTURE capture;
  target = other;
  ASSERT_EQ(capture.internal_errors.size(), 1u);
  EXPECT_EQ(capture.internal_errors[0], "PGM_JTAG_INFO : copy not allowed");
  EXPECT_EQ(target.ir_length(), 10u);
  EXPECT_EQ(target.idcode(0).idcode, 0x11u);
}

TEST(InstructionTables, UserFamiliesSelectTheirTables) {
  struct CASE {
    int user_family;
    char letter;
  };
  // Letter 0 means that no table exists. Such numbers also lie between valid ones, for example 11
  // between 10 and 12, so the selection cannot be replaced by a plain range test.
  const CASE cases[] = {{1, 'A'},  {6, 'A'},  {8, 'A'},  {10, 'A'}, {14, 'A'}, {16, 'A'},
                        {19, 'A'}, {32, 'A'}, {36, 'A'}, {7, 'B'},  {12, 'C'}, {13, 'C'},
                        {24, 'D'}, {26, 'D'}, {27, 'D'}, {33, 'E'}, {34, 'F'}, {11, 0},
                        {15, 0},   {20, 0},   {23, 0},   {25, 0},   {28, 0},   {31, 0},
                        {35, 0},   {37, 0},   {0, 0},    {-1, 0},   {99, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(pgm_instruction_table_letter(c.user_family), c.letter) << c.user_family;
  }
}

TEST(InstructionTables, CodesAreTenBitsAndSlot26IsEmpty) {
  struct CASE {
    char table;
    PGM_INSTR_NAME slot;
    uint32_t code;
  };
  // Table B has 0x3FF for IDCODE, the same all-ones code as bypass, so a code value alone does not
  // tell which slot it came from.
  const CASE cases[] = {
      {'A', PGM_INSTR_SAMPLE, 0x005},     {'A', PGM_INSTR_ISC_PROGRAM, 0x002},
      {'A', PGM_INSTR_USER0, 0x00D},      {'B', PGM_INSTR_IDCODE, 0x3FF},
      {'B', PGM_INSTR_FACTORY, 0x00E},    {'C', PGM_INSTR_ISC_READ, 0x122},
      {'D', PGM_INSTR_ISP_ENABLE, 0x332}, {'D', PGM_INSTR_ISP_ENABLE_CLAMP, 0x0CE},
      {'E', PGM_INSTR_ISP_DISABLE, 0x201}, {'E', PGM_INSTR_BACKGROUND_ENABLE, 0x199},
      {'E', PGM_INSTR_BACKGROUND_DISABLE, 0x166}, {'F', PGM_INSTR_ISC_READ, 0x1A6},
      {'F', PGM_INSTR_ISC_OPTION, 0x03B},
  };
  for (const auto& c : cases) {
    const PGM_BIT_ARRAY* table = pgm_instruction_table(c.table);
    // Stops the test here, because the next lines index through the pointer.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[c.slot].n_bits(), 10u);
    EXPECT_EQ(code_value(table[c.slot]), c.code) << c.table << " slot " << c.slot;
  }
  for (char letter = 'A'; letter <= 'F'; ++letter) {
    // This slot exists in all six tables but has zero bits. Its length has to be looked at before
    // it is used as an instruction.
    EXPECT_EQ(pgm_instruction_table(letter)[PGM_INSTR_NONE].n_bits(), 0u);
    EXPECT_EQ(code_value(pgm_instruction_table(letter)[PGM_INSTR_BYPASS]), 0x3FFu);
  }
  EXPECT_EQ(pgm_instruction_table('G'), nullptr);
  // Bit i of a code is bit i of its value: 0x005 sets bits 0 and 2.
  const PGM_BIT_ARRAY& sample = pgm_instruction_table('A')[PGM_INSTR_SAMPLE];
  EXPECT_TRUE(sample[0]);
  EXPECT_FALSE(sample[1]);
  EXPECT_TRUE(sample[2]);
}

// ---------------------------------------------------------------------------
// Boundary-scan register

TEST(JtagBsr, FreshRegisterIsAllZAndSettingsDriveTheClampTest) {
  // The arguments are the cell count, a polarity byte, and the positions of the input,
  // output-enable and output bits within a three-bit cell.
  PGM_JTAG_BSR bsr(3, 0, 0, 1, 2);
  EXPECT_EQ(bsr.n_bsr_cells(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bsr.get_bsr_setting(i), 'Z');
    EXPECT_STREQ(bsr.get_pin_name(i), "NC");
    EXPECT_EQ(bsr.get_user_name(i), nullptr);
    EXPECT_FALSE(bsr.get_is_editable(i));
  }
  EXPECT_EQ(bsr.get_default_bsr_setting(), 'Z');
  EXPECT_FALSE(bsr.use_isp_clamp());
  bsr.set_bsr_setting(1, '1');
  // The answer follows the present settings and is not latched: moving cell 1 from Z to 1 turns it
  // on, and moving it back turns it off. Lower-case letters are accepted, but the getter returns
  // capitals.
  EXPECT_TRUE(bsr.use_isp_clamp());
  EXPECT_EQ(bsr.get_bsr_setting(1), '1');
  bsr.set_bsr_setting(1, 'z');
  EXPECT_FALSE(bsr.use_isp_clamp());
  bsr.set_bsr_setting(2, 's');  // sample and sustain sets only the input bit
  EXPECT_EQ(bsr.get_bsr_setting(2), 'S');
  EXPECT_TRUE(bsr.use_isp_clamp());
  EXPECT_FALSE(PGM_JTAG_BSR(0, 0, 0, 1, 2).use_isp_clamp());
}

TEST(JtagBsr, SettingsRoundTripAndInvalidOnesChangeNothing) {
  PGM_JTAG_BSR bsr(4, 0, 2, 0, 1);
  const char settings[] = {'0', '1', 'S', 'Z'};
  for (uint32_t i = 0; i < 4; ++i) bsr.set_bsr_setting(i, settings[i]);
  // Reading starts after all four writes, so a write that spilled into a neighbouring cell would
  // be noticed.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(bsr.get_bsr_setting(i), settings[i]);
  MSG_CAPTURE capture;
  bsr.set_bsr_setting(1, 'X');
  EXPECT_EQ(bsr.get_bsr_setting(1), '1');
  ASSERT_EQ(capture.internal_errors.size(), 1u);
  EXPECT_EQ(capture.internal_errors[0], "PGM_JTAG_BSR : Invalid BSR state");
}

TEST(JtagBsr, IndicesAtOrBeyondTheCountAreInternalErrors) {
  PGM_JTAG_BSR bsr(2, 0, 0, 1, 2);
  MSG_CAPTURE capture;
  // On two cells, index 2 is the first invalid one. Getters report the error and return a neutral
  // value (null, false, 'Z' or 0), and setters report it and change nothing. The four getters,
  // three setters and one offset query account for the eight messages.
  EXPECT_EQ(bsr.get_pin_name(2), nullptr);
  EXPECT_EQ(bsr.get_user_name(5), nullptr);
  EXPECT_FALSE(bsr.get_is_editable(2));
  EXPECT_EQ(bsr.get_bsr_setting(2), 'Z');
  bsr.set_bsr_setting(2, '1');
  bsr.set_user_name(2, "x");
  bsr.set_is_editable(0xFFFFFFFFu, true);
  EXPECT_EQ(bsr.get_oe_offset(2), 0u);
  EXPECT_EQ(capture.internal_errors.size(), 8u);
  for (const auto& e : capture.internal_errors) EXPECT_EQ(e, "index < m_n_bsr_cells");
  EXPECT_FALSE(bsr.use_isp_clamp());
  // Offsets are relative to the cell, not to the whole vector: the input of cell 1 is at 0,
  // although its vector position is 3.
  EXPECT_EQ(bsr.get_input_offset(1), 0u);
  EXPECT_EQ(bsr.get_oe_offset(1), 1u);
  EXPECT_EQ(bsr.get_output_offset(1), 2u);
}

TEST(JtagBsr, PinNamesAreFoundIgnoringCaseAndUserNamesAreCopied) {
  PGM_JTAG_BSR bsr(3, 0, 0, 1, 2);
  PGM_JTAG_BSR_BUILDER::set_pin_name(bsr, 0, "PIN_A1");
  PGM_JTAG_BSR_BUILDER::set_pin_name(bsr, 2, "PIN_B2");
  EXPECT_EQ(bsr.get_bsr_index("pin_b2"), 2u);
  // Cell 1 was given no name and still has the default, so the default text can be searched for
  // like any other pin name.
  EXPECT_EQ(bsr.get_bsr_index("NC"), 1u);
  EXPECT_EQ(bsr.get_bsr_index("PIN_C3"), PGM_JTAG_BSR::ILLEGAL_INDEX);
  EXPECT_EQ(bsr.get_bsr_index(""), PGM_JTAG_BSR::ILLEGAL_INDEX);
  EXPECT_EQ(bsr.get_bsr_index(nullptr), PGM_JTAG_BSR::ILLEGAL_INDEX);
  std::string user = "reset_n";
  bsr.set_user_name(0, user.c_str());
  // Changing the caller's string afterwards shows that the register took a copy instead of keeping
  // the pointer.
  user = "changed";
  EXPECT_STREQ(bsr.get_user_name(0), "reset_n");
  bsr.set_is_editable(0, true);
  // Copies own their texts.
  PGM_JTAG_BSR copy(bsr);
  bsr.set_user_name(0, nullptr);
  EXPECT_EQ(bsr.get_user_name(0), nullptr);
  EXPECT_STREQ(copy.get_user_name(0), "reset_n");
  EXPECT_TRUE(copy.get_is_editable(0));
  PGM_JTAG_BSR assigned(1, 0, 0, 1, 2);
  // The target starts with one cell, so assignment has to replace the cell count and the texts
  // together. Unlike PGM_JTAG_INFO, this class allows it.
  assigned = copy;
  EXPECT_EQ(assigned.n_bsr_cells(), 3u);
  EXPECT_STREQ(assigned.get_pin_name(2), "PIN_B2");
}

// One row gives the inputs of a make_bsr_vector call and the three bits expected for cell 1
// afterwards.
struct VECTOR_CASE {
  char setting;
  bool sample;
  bool sampled_pin;  // value at the cell's input position before the call
  uint8_t polarity;
  bool output, oe, input;
};

TEST(JtagBsr, VectorsFollowTheSettingThePolarityAndTheSample) {
  // Offsets: input 2, output enable 0, output 1.
  const VECTOR_CASE cases[] = {
      {'0', false, false, 0, false, true, false},
      {'1', false, false, 0, true, true, false},
      {'Z', false, true, 0, false, false, false},
      {'S', true, false, 0, false, false, true},
      {'S', false, true, 0, true, true, false},   // drives the sampled value
      {'S', false, false, 0, false, true, false},
      // Output enable active low (polarity bit at the output-enable offset).
      {'1', false, false, 0x01, true, false, false},
      {'Z', false, false, 0x01, false, true, false},
      {'S', true, false, 0x01, false, true, true},
      // Polarity bits at other offsets change nothing.
      {'1', false, false, 0x06, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.setting) + (c.sample ? " sample" : "") +
                 " polarity " + std::to_string(c.polarity));
    PGM_JTAG_BSR bsr(2, c.polarity, 2, 0, 1);
    bsr.set_bsr_setting(1, c.setting);
    PGM_BIT_ARRAY vector(6, 0);
    // Cell 1 begins at bit 1 * 3, so its input bit is bit 5. For 'S' without sampling, the value
    // found here moves to the output bit and the output is enabled, after which the input bit
    // itself is cleared. The value must therefore be in place before the call.
    vector[3 + 2] = c.sampled_pin;
    bsr.make_bsr_vector(vector, c.sample);
    EXPECT_EQ(static_cast<bool>(vector[3 + 1]), c.output);
    EXPECT_EQ(static_cast<bool>(vector[3 + 0]), c.oe);
    EXPECT_EQ(static_cast<bool>(vector[3 + 2]), c.input);
  }
}

TEST(JtagBsr, VectorTooShortIsRefused) {
  PGM_JTAG_BSR bsr(2, 0, 0, 1, 2);
  bsr.set_bsr_setting(0, '1');
  // Two cells need 6 bits. Cell 0 is set to '1' and would raise bits 1 and 2, so the zeros checked
  // below prove that the length is tested before a bit is written.
  PGM_BIT_ARRAY vector(5, 0);
  MSG_CAPTURE capture;
  bsr.make_bsr_vector(vector, false);
  EXPECT_EQ(capture.internal_errors.size(), 1u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_FALSE(static_cast<const PGM_BIT_ARRAY&>(vector)[i]);
}

TEST(JtagBsr, InvalidOffsetsGiveAnEmptyRegister) {
  MSG_CAPTURE capture;
  // Input and output enable share position 0, which is refused. The next register puts its output
  // at 3, outside positions 0 to 2. Both end with zero cells, so later indexed calls fail the
  // range check.
  PGM_JTAG_BSR bad(4, 0, 0, 0, 1);
  EXPECT_EQ(bad.n_bsr_cells(), 0u);
  PGM_JTAG_BSR out_of_cell(4, 0, 0, 1, 3);
  EXPECT_EQ(out_of_cell.n_bsr_cells(), 0u);
  EXPECT_EQ(capture.internal_errors.size(), 2u);
}

}  // namespace
