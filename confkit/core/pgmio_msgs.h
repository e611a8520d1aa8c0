// The message catalogue: every diagnostic confkit shows to a user.
//
// Each entry has a number, an identifier (its prefix gives the kind: EPGMIO_
// error, WPGMIO_ warning, IPGMIO_ information, OPGMIO_ acknowledgement prompt,
// YNPGMIO_ yes/no question) and a template with argument markers %n!c!. The
// entry is stored as one string "template/IDENTIFIER" and handed to the message
// layer as it stands.
//
// One factory per entry, named as the entry's identifier. It takes the entry's
// arguments in marker order (texts, %n!d! as signed 32-bit, %n!x! as unsigned
// 32-bit), and returns a new message that is neither bound to a report nor
// delivered; the caller owns it. Deliver it with pgmio_report (posts errors,
// warnings and information, prompts acknowledgements) or pgmio_ask (yes/no
// questions; true when the answer is Yes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/platform/notices.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// One catalogue entry as stored.
struct PGMIO_MSG_ENTRY {
  uint32_t number;
  const char* identifier;
  MSG_KIND kind;
  const char* stored;  // "template/IDENTIFIER"
  int n_args;          // highest argument marker number used
};

// The whole catalogue, by number.
const std::vector<PGMIO_MSG_ENTRY>& pgmio_msg_catalogue();
// The entry with the identifier, or null.
const PGMIO_MSG_ENTRY* pgmio_find_msg(const std::string& identifier);

// Delivers a message and destroys it: errors, warnings and information are
// posted; acknowledgement and yes/no prompts are prompted, their answer ignored.
void pgmio_report(std::unique_ptr<MSG_POST> msg);
void pgmio_report(std::unique_ptr<MSG_PROMPT> msg);
// Prompts a yes/no question and destroys it; true when the answer is Yes (6).
bool pgmio_ask(std::unique_ptr<MSG_YN> msg);

// clang-format off
std::unique_ptr<MSG_E> EPGMIO_NO_PROGRAMMING_FILE();
std::unique_ptr<MSG_E> EPGMIO_INVALID_FILE(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_CRC_MISSING();
std::unique_ptr<MSG_YN> YNPGMIO_CRC_MISMATCH(uint32_t arg1, uint32_t arg2);
std::unique_ptr<MSG_E> EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT();
std::unique_ptr<MSG_E> EPGMIO_CONFIGURATION_FILE_MISSING(int32_t arg1);
std::unique_ptr<MSG_E> EPGMIO_FILE_IO_ERROR(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_MISSING_FILE(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_SYNTAX_ERROR(int32_t arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_UNSUPPORTED_DEVICE(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_UNSUPPORTED_FILE_EXTENSION(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE();
std::unique_ptr<MSG_O> OPGMIO_DEVICE_MISMATCH(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_SVF_DOES_NOT_SUPPORT(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_INVALID_FREQUENCY(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_PGMIO_ASM_DEVICE_MISMATCH(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_O> OPGMIO_NO_FILE_NAME();
std::unique_ptr<MSG_O> OPGMIO_NO_SOF_FILE();
std::unique_ptr<MSG_O> OPGMIO_CANT_FIT(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_INVALID_PAGES();
std::unique_ptr<MSG_O> OPGMIO_INVALID_MODE_FOR_DEVICE(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_INVALID_MODE_FOR_FILE(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_CRC_ERROR(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_INVALID_ASM_MODE_FOR_DEVICE(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_ONLY_SOF_FILE(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_MULTIPLE_HEX_FILES();
std::unique_ptr<MSG_O> OPGMIO_INVALID_ABS_ADDR();
std::unique_ptr<MSG_O> OPGMIO_HEX_FILE_CHECKSUM_ERROR(int32_t arg1);
std::unique_ptr<MSG_I> IPGMIO_MAP_FILE_INFO(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_XML_ERROR(const std::string& arg1, int32_t arg2, int32_t arg3, const std::string& arg4);
std::unique_ptr<MSG_E> EPGMIO_XML_INIT_ERROR(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_NOT_1532_DEVICE(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE();
std::unique_ptr<MSG_O> OPGMIO_UNRECOGNIZED_ADAPTER();
std::unique_ptr<MSG_E> EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_MISSING_REMOTE_UPDATE_FILE(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_NO_OLD_POF_FILE();
std::unique_ptr<MSG_O> OPGMIO_NON_RMT_UPD_POF(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_CFG_DEVICE_DONT_SUP_RU(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_CANNT_GENERATE_DIFF_FILE();
std::unique_ptr<MSG_O> OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_BOTH_REMOTE_LOCAL_FOUND();
std::unique_ptr<MSG_W> WPGMIO_CANT_FIT_ASM();
std::unique_ptr<MSG_W> WPGMIO_ILLEGAL_FREQ_SETTINGS();
std::unique_ptr<MSG_O> OPGMIO_DUPLICATE_DEVICE(const std::string& arg1);
std::unique_ptr<MSG_W> WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_O> OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS();
std::unique_ptr<MSG_O> OPGMIO_HEX_DATA_IN_MAIN_BLOCK();
std::unique_ptr<MSG_W> WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE(const std::string& arg1);
std::unique_ptr<MSG_W> WPGMIO_CANT_USE_CLKUSR_IN_PGMR();
std::unique_ptr<MSG_O> OPGMIO_COF_PARSE_ERROR();
std::unique_ptr<MSG_I> IPGMIO_FORCING_GEN_BITSTREAM(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_I> IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_O> OPGMIO_DATA_OVERLAP(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4);
std::unique_ptr<MSG_O> OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE();
std::unique_ptr<MSG_E> EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_INVALID_ADDR_SPECIFIED(int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4);
std::unique_ptr<MSG_O> OPGMIO_INVALID_START_ADDR(int32_t arg1);
std::unique_ptr<MSG_O> OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES();
std::unique_ptr<MSG_O> OPGMIO_BAD_ADDR_SPECIFIED();
std::unique_ptr<MSG_O> OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR(int32_t arg1);
std::unique_ptr<MSG_E> EPGMIO_BSR_INIT_ERROR(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_VERION_MISSING(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_DEV_PIN_MISSING(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_VALUE_MISSING(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_IPS_TAG_MISING(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_UNKNOWN_PIN(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_UNKNOWN_ERROR(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_SVF_CANTSUPPORT_SAMPLE();
std::unique_ptr<MSG_O> OPGMIO_SFL_HLPR_DEVICE_MISSING();
std::unique_ptr<MSG_O> OPGMIO_ILLEGAL_HLPR_DEVICE(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_IPS_DEVICE_MISMATCH(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_IEEE1532_NOT_SUPPORTED_YET(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP();
std::unique_ptr<MSG_E> EPGMIO_VARROW_SYNTAX_ERROR(int32_t arg1);
std::unique_ptr<MSG_E> EPGMIO_INCOMPLETE_CHAIN(int32_t arg1);
std::unique_ptr<MSG_E> EPGMIO_UNSUPPORTED_CONFIG_FILE(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_JCF_DEVICE_MISMATCH(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::unique_ptr<MSG_E> EPGMIO_CANT_LOAD_CHILD_FILE(const std::string& arg1);
std::unique_ptr<MSG_O> OPGMIO_INVALID_START_ADDR_SPECIFIED(int32_t arg1, int32_t arg2);
std::unique_ptr<MSG_O> OPGMIO_COMPRESSION_FAILED();
std::unique_ptr<MSG_O> OPGMIO_BAD_OPTION_ADDRESS(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::unique_ptr<MSG_O> OPGMIO_ILLEGAL_OPTION_ADDRESS();
std::unique_ptr<MSG_W> WPGMIO_PFL_WITH_NON_NUMBAT_DEV(const std::string& arg1);
std::unique_ptr<MSG_W> WPGMIO_HEX_FILE_NOT_WORD_ALIGN(const std::string& arg1);
std::unique_ptr<MSG_I> IPGMIO_UNKNOWN_TAG_ENCOUNTERED(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_I> IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING(int32_t arg1, int32_t arg2);
std::unique_ptr<MSG_E> EPGMIO_DEVICE_DATA_MISSING(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::unique_ptr<MSG_W> WPGMIO_DATA_AFTER_CHECKSUM(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_FILE_ACCESS_ERROR(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_FILE_WRITE_ERROR(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_W> WPGMIO_DEVICE_LIST_NOT_READ(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_W> WPGMIO_DEVICE_LIST_BAD_VALUE(int32_t arg1, const std::string& arg2, const std::string& arg3);
std::unique_ptr<MSG_W> WPGMIO_DEVICE_LIST_IR_LENGTH(int32_t arg1, const std::string& arg2, const std::string& arg3);
std::unique_ptr<MSG_W> WPGMIO_HEX_FILE_NO_END_RECORD(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_HEX_DATA_RUN_TOO_LONG(const std::string& arg1, int32_t arg2, int32_t arg3);
std::unique_ptr<MSG_E> EPGMIO_ENCRYPTION_NOT_SUPPORTED(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_COMPRESSION_NOT_SUPPORTED(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_ENCRYPTION_KEY_MISSING(const std::string& arg1, int32_t arg2, const std::string& arg3);
std::unique_ptr<MSG_E> EPGMIO_DIFF_STAPL_NOT_SUPPORTED_YET(const std::string& arg1);
// A line of a conversion setup file in the older format and what is wrong with it.
std::unique_ptr<MSG_E> EPGMIO_COF_LINE_ERROR(int32_t arg1, const std::string& arg2, const std::string& arg3);
// A chain file (arg1) with more devices than the bound arg2.
std::unique_ptr<MSG_E> EPGMIO_CHAIN_TOO_LONG(const std::string& arg1, int32_t arg2);
std::unique_ptr<MSG_O> OPGMIO_HEX_AREA_NOT_ON_DEVICE(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::unique_ptr<MSG_O> OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_E> EPGMIO_HEX_RECORD_ERROR(int32_t arg1, const std::string& arg2, const std::string& arg3);
std::unique_ptr<MSG_W> WPGMIO_HEX_FILE_NO_DATA(const std::string& arg1);
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_INVALID_VALUE(const std::string& arg1, int32_t arg2, const std::string& arg3, const std::string& arg4);
std::unique_ptr<MSG_E> EPGMIO_NOT_COF_FILE(const std::string& arg1, const std::string& arg2);
std::unique_ptr<MSG_W> WPGMIO_COF_LINE_WARNING(int32_t arg1, const std::string& arg2, const std::string& arg3);
// clang-format on

CONFKIT_API_END
