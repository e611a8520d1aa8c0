#include "confkit/core/pgmio_msgs.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One expected catalogue row. The numbers have gaps, for example 11 is followed by 24, so a row is
// found by its position and never by using the number as an index.
struct Expected {
  uint32_t number;
  const char* identifier;
  MSG_KIND kind;
};

// Number, identifier and kind of every entry: these are what callers and
// stored logs rely on.
const Expected kExpected[] = {
      {1, "EPGMIO_NO_PROGRAMMING_FILE", MSG_KIND::E},
      {2, "EPGMIO_INVALID_FILE", MSG_KIND::E},
      {3, "EPGMIO_CRC_MISSING", MSG_KIND::E},
      {4, "YNPGMIO_CRC_MISMATCH", MSG_KIND::YN},
      {5, "EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT", MSG_KIND::E},
      {6, "EPGMIO_CONFIGURATION_FILE_MISSING", MSG_KIND::E},
      {7, "EPGMIO_FILE_IO_ERROR", MSG_KIND::E},
      {8, "EPGMIO_MISSING_FILE", MSG_KIND::E},
      {9, "EPGMIO_SYNTAX_ERROR", MSG_KIND::E},
      {10, "EPGMIO_UNSUPPORTED_DEVICE", MSG_KIND::E},
      {11, "EPGMIO_UNSUPPORTED_FILE_EXTENSION", MSG_KIND::E},
      {24, "OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE", MSG_KIND::O},
      {25, "OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE", MSG_KIND::O},
      {27, "OPGMIO_DEVICE_MISMATCH", MSG_KIND::O},
      {28, "EPGMIO_SVF_DOES_NOT_SUPPORT", MSG_KIND::E},
      {29, "EPGMIO_INVALID_FREQUENCY", MSG_KIND::E},
      {30, "EPGMIO_PGMIO_ASM_DEVICE_MISMATCH", MSG_KIND::E},
      {31, "OPGMIO_NO_FILE_NAME", MSG_KIND::O},
      {32, "OPGMIO_NO_SOF_FILE", MSG_KIND::O},
      {33, "OPGMIO_CANT_FIT", MSG_KIND::O},
      {36, "OPGMIO_INVALID_PAGES", MSG_KIND::O},
      {37, "OPGMIO_INVALID_MODE_FOR_DEVICE", MSG_KIND::O},
      {38, "OPGMIO_INVALID_MODE_FOR_FILE", MSG_KIND::O},
      {39, "OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE", MSG_KIND::O},
      {40, "EPGMIO_CRC_ERROR", MSG_KIND::E},
      {41, "EPGMIO_INVALID_ASM_MODE_FOR_DEVICE", MSG_KIND::E},
      {42, "OPGMIO_ONLY_SOF_FILE", MSG_KIND::O},
      {43, "OPGMIO_MULTIPLE_HEX_FILES", MSG_KIND::O},
      {44, "OPGMIO_INVALID_ABS_ADDR", MSG_KIND::O},
      {45, "OPGMIO_HEX_FILE_CHECKSUM_ERROR", MSG_KIND::O},
      {46, "IPGMIO_MAP_FILE_INFO", MSG_KIND::I},
      {47, "EPGMIO_XML_ERROR", MSG_KIND::E},
      {48, "EPGMIO_XML_INIT_ERROR", MSG_KIND::E},
      {49, "EPGMIO_NOT_1532_DEVICE", MSG_KIND::E},
      {50, "OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE", MSG_KIND::O},
      {51, "OPGMIO_UNRECOGNIZED_ADAPTER", MSG_KIND::O},
      {56, "EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES", MSG_KIND::E},
      {57, "OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD", MSG_KIND::O},
      {58, "OPGMIO_MISSING_REMOTE_UPDATE_FILE", MSG_KIND::O},
      {59, "OPGMIO_NO_OLD_POF_FILE", MSG_KIND::O},
      {60, "OPGMIO_NON_RMT_UPD_POF", MSG_KIND::O},
      {61, "OPGMIO_CFG_DEVICE_DONT_SUP_RU", MSG_KIND::O},
      {62, "OPGMIO_CANNT_GENERATE_DIFF_FILE", MSG_KIND::O},
      {63, "OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED", MSG_KIND::O},
      {66, "OPGMIO_BOTH_REMOTE_LOCAL_FOUND", MSG_KIND::O},
      {67, "WPGMIO_CANT_FIT_ASM", MSG_KIND::W},
      {68, "WPGMIO_ILLEGAL_FREQ_SETTINGS", MSG_KIND::W},
      {69, "OPGMIO_DUPLICATE_DEVICE", MSG_KIND::O},
      {70, "WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED", MSG_KIND::W},
      {71, "OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS", MSG_KIND::O},
      {72, "OPGMIO_HEX_DATA_IN_MAIN_BLOCK", MSG_KIND::O},
      {73, "WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE", MSG_KIND::W},
      {74, "WPGMIO_CANT_USE_CLKUSR_IN_PGMR", MSG_KIND::W},
      {75, "OPGMIO_COF_PARSE_ERROR", MSG_KIND::O},
      {76, "IPGMIO_FORCING_GEN_BITSTREAM", MSG_KIND::I},
      {77, "IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY", MSG_KIND::I},
      {78, "OPGMIO_DATA_OVERLAP", MSG_KIND::O},
      {79, "OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE", MSG_KIND::O},
      {80, "EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT", MSG_KIND::E},
      {81, "OPGMIO_INVALID_ADDR_SPECIFIED", MSG_KIND::O},
      {82, "OPGMIO_INVALID_START_ADDR", MSG_KIND::O},
      {83, "OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES", MSG_KIND::O},
      {84, "OPGMIO_BAD_ADDR_SPECIFIED", MSG_KIND::O},
      {85, "OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR", MSG_KIND::O},
      {86, "EPGMIO_BSR_INIT_ERROR", MSG_KIND::E},
      {87, "EPGMIO_PGMIO_BSR_VERION_MISSING", MSG_KIND::E},
      {88, "EPGMIO_PGMIO_BSR_DEV_PIN_MISSING", MSG_KIND::E},
      {89, "EPGMIO_PGMIO_BSR_VALUE_MISSING", MSG_KIND::E},
      {90, "EPGMIO_PGMIO_BSR_IPS_TAG_MISING", MSG_KIND::E},
      {91, "EPGMIO_PGMIO_BSR_UNKNOWN_PIN", MSG_KIND::E},
      {92, "EPGMIO_PGMIO_BSR_UNKNOWN_ERROR", MSG_KIND::E},
      {93, "EPGMIO_SVF_CANTSUPPORT_SAMPLE", MSG_KIND::E},
      {94, "OPGMIO_SFL_HLPR_DEVICE_MISSING", MSG_KIND::O},
      {95, "OPGMIO_ILLEGAL_HLPR_DEVICE", MSG_KIND::O},
      {96, "EPGMIO_IPS_DEVICE_MISMATCH", MSG_KIND::E},
      {97, "EPGMIO_IEEE1532_NOT_SUPPORTED_YET", MSG_KIND::E},
      {98, "OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP", MSG_KIND::O},
      {99, "EPGMIO_VARROW_SYNTAX_ERROR", MSG_KIND::E},
      {100, "EPGMIO_INCOMPLETE_CHAIN", MSG_KIND::E},
      {101, "EPGMIO_UNSUPPORTED_CONFIG_FILE", MSG_KIND::E},
      {102, "EPGMIO_JCF_DEVICE_MISMATCH", MSG_KIND::E},
      {103, "EPGMIO_CANT_LOAD_CHILD_FILE", MSG_KIND::E},
      {104, "OPGMIO_INVALID_START_ADDR_SPECIFIED", MSG_KIND::O},
      {105, "OPGMIO_COMPRESSION_FAILED", MSG_KIND::O},
      {106, "OPGMIO_BAD_OPTION_ADDRESS", MSG_KIND::O},
      {107, "OPGMIO_ILLEGAL_OPTION_ADDRESS", MSG_KIND::O},
      {108, "WPGMIO_PFL_WITH_NON_NUMBAT_DEV", MSG_KIND::W},
      {109, "WPGMIO_HEX_FILE_NOT_WORD_ALIGN", MSG_KIND::W},
      {110, "IPGMIO_UNKNOWN_TAG_ENCOUNTERED", MSG_KIND::I},
      {111, "IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING", MSG_KIND::I},
      {120, "EPGMIO_DEVICE_DATA_MISSING", MSG_KIND::E},
      {121, "WPGMIO_DATA_AFTER_CHECKSUM", MSG_KIND::W},
      {122, "EPGMIO_FILE_ACCESS_ERROR", MSG_KIND::E},
      {123, "WPGMIO_DEVICE_LIST_IR_LENGTH", MSG_KIND::W},
      {124, "EPGMIO_FILE_WRITE_ERROR", MSG_KIND::E},
      {125, "WPGMIO_DEVICE_LIST_NOT_READ", MSG_KIND::W},
      {126, "WPGMIO_DEVICE_LIST_BAD_VALUE", MSG_KIND::W},
      {140, "WPGMIO_HEX_FILE_NO_END_RECORD", MSG_KIND::W},
      {141, "EPGMIO_HEX_DATA_RUN_TOO_LONG", MSG_KIND::E},
      {160, "EPGMIO_ENCRYPTION_NOT_SUPPORTED", MSG_KIND::E},
      {161, "EPGMIO_COMPRESSION_NOT_SUPPORTED", MSG_KIND::E},
      {180, "OPGMIO_HEX_AREA_NOT_ON_DEVICE", MSG_KIND::O},
      {181, "OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE", MSG_KIND::O},
      {182, "EPGMIO_HEX_RECORD_ERROR", MSG_KIND::E},
      {183, "WPGMIO_HEX_FILE_NO_DATA", MSG_KIND::W},
      {184, "EPGMIO_PGMIO_BSR_INVALID_VALUE", MSG_KIND::E},
      {185, "EPGMIO_NOT_COF_FILE", MSG_KIND::E},
      {186, "WPGMIO_COF_LINE_WARNING", MSG_KIND::W},
      {220, "EPGMIO_ENCRYPTION_KEY_MISSING", MSG_KIND::E},
      {200, "EPGMIO_COF_LINE_ERROR", MSG_KIND::E},
      {201, "EPGMIO_CHAIN_TOO_LONG", MSG_KIND::E},
      {240, "EPGMIO_DIFF_STAPL_NOT_SUPPORTED_YET", MSG_KIND::E},
};

// Maps a kind to the letters that must open an identifier. YN is the one kind with two letters, so
// the kind cannot be read from the first character alone. A new kind needs a case here, or its
// entries would go without a real prefix check.
std::string prefix_of(MSG_KIND kind) {
  switch (kind) {
    case MSG_KIND::E: return "EPGMIO_";
    case MSG_KIND::W: return "WPGMIO_";
    case MSG_KIND::I: return "IPGMIO_";
    case MSG_KIND::O: return "OPGMIO_";
    case MSG_KIND::YN: return "YNPGMIO_";
  }
  return "";
}

// Compares the catalogue with the table row by row, then checks rules that each entry must meet by
// itself: a number from 1 to 249 that no other entry uses, a prefix that agrees with the kind, and
// a lookup by identifier that leads back to the entry.
TEST(MessageCatalogueTest, EveryEntryHasItsNumberKindAndIdentifier) {
  const auto& catalogue = pgmio_msg_catalogue();
  // This has to be a fatal assertion, because the loop indexes kExpected with catalogue positions
  // and would read past its end if the catalogue were longer.
  ASSERT_EQ(catalogue.size(), std::size(kExpected));
  std::set<uint32_t> numbers;
  for (size_t i = 0; i < catalogue.size(); ++i) {
    const auto& e = catalogue[i];
    // Adds the identifier to any failure inside the loop, since the row index alone would not
    // appear in the output.
    SCOPED_TRACE(e.identifier);
    EXPECT_EQ(e.number, kExpected[i].number);
    EXPECT_STREQ(e.identifier, kExpected[i].identifier);
    EXPECT_EQ(e.kind, kExpected[i].kind);
    EXPECT_GE(e.number, 1u);
    EXPECT_LE(e.number, 249u);
    // insert() reports false in its second member when the number is already in the set, so a
    // repeat fails at the later of the two entries.
    EXPECT_TRUE(numbers.insert(e.number).second) << "duplicate number";
    // rfind with start position 0 can match only at the beginning, which makes this a starts-with
    // test. A prefix found further along in the identifier does not count.
    EXPECT_EQ(std::string(e.identifier).rfind(prefix_of(e.kind), 0), 0u);
    // The stored string is the template, a slash and the identifier; the
    // identifier is what follows the last slash.
    const std::string stored = e.stored;
    // Searching from the end matters because a template may contain slashes of its own, as the
    // "I/O Pin State File" texts do. With no slash at all, npos + 1 wraps to 0 and the whole
    // string would be compared.
    EXPECT_EQ(stored.substr(stored.rfind('/') + 1), e.identifier);
    // The address is compared, not the contents: lookup must return the catalogue's own entry. Two
    // entries sharing an identifier would fail here for at least one of them.
    EXPECT_EQ(pgmio_find_msg(e.identifier), &e);
  }
  EXPECT_EQ(pgmio_find_msg("EPGMIO_NO_SUCH_THING"), nullptr);
}

// Reports nine messages with different argument shapes and reads them back in the order they were
// reported. The arguments are mostly distinct, so two placeholders filled the wrong way round
// change the text.
TEST(MessageCatalogueTest, FactoriesFillTextAndIdentity) {
  MSG_CAPTURE capture;
  pgmio_report(OPGMIO_BAD_ADDR_SPECIFIED());
  pgmio_report(EPGMIO_PGMIO_BSR_DEV_PIN_MISSING("pins.ips"));
  pgmio_report(OPGMIO_DEVICE_MISMATCH("A", "B"));
  pgmio_report(EPGMIO_PGMIO_ASM_DEVICE_MISMATCH("A", "B"));
  pgmio_report(EPGMIO_INVALID_FREQUENCY("30 MHz", "25 MHz"));
  pgmio_report(OPGMIO_INVALID_ADDR_SPECIFIED(1, 2, 3, 4));
  pgmio_report(EPGMIO_XML_ERROR("a.cof", 3, 14, "bad tag"));
  pgmio_report(IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING(-1, 2));
  pgmio_report(EPGMIO_PGMIO_BSR_UNKNOWN_ERROR("x.ips"));
  // Fatal for the sake of the indexing below, which goes up to m[8].
  ASSERT_EQ(capture.messages.size(), 9u);
  const auto& m = capture.messages;
  EXPECT_EQ(m[0].identifier, "OPGMIO_BAD_ADDR_SPECIFIED");
  EXPECT_EQ(m[0].text, "Start and/or end address exceeds memory size");
  EXPECT_EQ(m[0].kind, MSG_KIND::O);
  EXPECT_EQ(m[0].number, 84u);
  // The single argument appears twice in this text, so one factory parameter may fill several
  // placeholders.
  EXPECT_EQ(m[1].text,
            "Can't initialize or parse I/O Pin State File pins.ips -- At least one bsr_cell "
            "element in I/O Pin State File pins.ips is missing pin name");
  // The second argument comes first in the sentence: ("A", "B") reads as B failing to configure A.
  // The O and E variants share this wording and differ in kind and number.
  EXPECT_EQ(m[2].text, "Configuration device B cannot configure device A");
  EXPECT_EQ(m[3].text, "Configuration device B cannot configure device A");
  EXPECT_EQ(m[3].kind, MSG_KIND::E);
  EXPECT_EQ(m[4].text,
            "TCK frequency of 30 MHz is invalid.  Maximum TCK frequency for current JTAG chain "
            "is 25 MHz.");
  // The arguments alternate between original and new values: 1 and 3 are the original start and
  // size, 2 and 4 the new ones. The text names the new pair first.
  EXPECT_EQ(m[5].text,
            "Page start address 2 and size 4 do not match original page start address 1 and "
            "size 3");
  EXPECT_EQ(m[6].text, "Error in file a.cof at line 3 and column 14 -- bad tag");
  // A negative count must come out as -1, which would not happen if the value were formatted as
  // unsigned.
  EXPECT_EQ(m[7].text,
            "ostrel.ini file specifies use of -1 pad byte(s) instead of 2 pad byte(s) for the "
            "current bitstream conversion");
  EXPECT_EQ(m[8].identifier, "EPGMIO_PGMIO_BSR_UNKNOWN_ERROR");
  EXPECT_EQ(m[8].text, "I/O Pin State File x.ips contains unknown error");
}

// Asks the same question under five different answers. pgmio_ask must turn only MSG_YES into true,
// so even MSG_OK counts as a refusal.
TEST(MessageCatalogueTest, CrcMismatchIsLowerHexAndOnlyYesCountsAsYes) {
  MSG_CAPTURE capture;
  for (auto answer : {MSG_PROMPT::MSG_NO, MSG_PROMPT::MSG_CANCEL, MSG_PROMPT::MSG_OK,
                      MSG_PROMPT::MSG_IGNORE}) {
    // The answer is set before the question is asked, as pgmio_ask takes it from the live capture
    // instead of waiting for a user.
    capture.yn_answer = answer;
    EXPECT_FALSE(pgmio_ask(YNPGMIO_CRC_MISMATCH(0x00AB, 0xBEEF)));
  }
  capture.yn_answer = MSG_PROMPT::MSG_YES;
  EXPECT_TRUE(pgmio_ask(YNPGMIO_CRC_MISMATCH(0x00AB, 0xBEEF)));
  ASSERT_FALSE(capture.messages.empty());
  const auto& text = capture.messages.back().text;
  // The codes are printed in lower case with no 0x and no leading zeros: 0x00AB becomes "ab" and
  // 0xBEEF becomes "beef".
  EXPECT_NE(text.find("contains cyclic redundancy check code ab that does not match expected "
                      "CRC code beef."),
            std::string::npos);
  EXPECT_EQ(capture.messages.back().kind, MSG_KIND::YN);
  EXPECT_EQ(capture.messages.back().number, 4u);
}

// With no MSG_CAPTURE alive, messages go to the process streams: information to stdout, errors and
// warnings to stderr.
TEST(MessageCatalogueTest, KindsGoToTheirStreams) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  pgmio_report(IPGMIO_UNKNOWN_TAG_ENCOUNTERED("99", "f.sof"));
  pgmio_report(EPGMIO_CRC_ERROR("f.sof"));
  pgmio_report(WPGMIO_CANT_FIT_ASM());
  // Reading a captured stream also ends its capture, so both are fetched before the checks run.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Whole streams are compared, which fixes the layout as kind word, number in parentheses, colon,
  // text and one newline. It also shows that nothing went to the wrong stream, and that stderr
  // keeps the order of reporting.
  EXPECT_EQ(out, "Info (110): Encountered unknown file construct (99) in file f.sof\n");
  EXPECT_EQ(err,
            "Error (40): File f.sof is corrupted\n"
            "Warning (67): Size of device data exceeds memory capacity of configuration device\n");
}

}  // namespace
