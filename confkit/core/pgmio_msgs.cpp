#include "confkit/core/pgmio_msgs.h"

#include <map>

namespace {

// clang-format off
constexpr const char k_EPGMIO_NO_PROGRAMMING_FILE[] =
    "No programming file specified for JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, Serial Vector Format File, or In System Configuration File/EPGMIO_NO_PROGRAMMING_FILE";
constexpr const char k_EPGMIO_INVALID_FILE[] =
    "Can't open programming file %1!s! -- not valid %2!s! file/EPGMIO_INVALID_FILE";
constexpr const char k_EPGMIO_CRC_MISSING[] =
    "JEDEC STAPL Format File or Jam STAPL Byte Code 2.0 File must have cyclic redundancy check code/EPGMIO_CRC_MISSING";
constexpr const char k_YNPGMIO_CRC_MISMATCH[] =
    "JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, SRAM Object File, or Programmer Object File contains cyclic redundancy check code %1!x! that does not match expected CRC code %2!x!. Do you want to ignore CRC code and add file to JTAG chain?/YNPGMIO_CRC_MISMATCH";
constexpr const char k_EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT[] =
    "Mulgara devices can only be bypassed without any programming action performed on them/EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT";
constexpr const char k_EPGMIO_CONFIGURATION_FILE_MISSING[] =
    "Device index %1!d! is not associated with a specified programming file/EPGMIO_CONFIGURATION_FILE_MISSING";
constexpr const char k_EPGMIO_FILE_IO_ERROR[] =
    "Can't save or open file %1!s!/EPGMIO_FILE_IO_ERROR";
constexpr const char k_EPGMIO_MISSING_FILE[] =
    "Can't locate programming file %1!s! in Chain Description File %2!s!/EPGMIO_MISSING_FILE";
constexpr const char k_EPGMIO_SYNTAX_ERROR[] =
    "Line %1!d! of Chain Description File %2!s! contains syntax error/EPGMIO_SYNTAX_ERROR";
constexpr const char k_EPGMIO_UNSUPPORTED_DEVICE[] =
    "Device %1!s! is not supported/EPGMIO_UNSUPPORTED_DEVICE";
constexpr const char k_EPGMIO_UNSUPPORTED_FILE_EXTENSION[] =
    "Can't use programming file %1!s! because it contains an unsupported file extension/EPGMIO_UNSUPPORTED_FILE_EXTENSION";
constexpr const char k_OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE[] =
    "Configuration device %1!s! does not support multiple pages/OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE";
constexpr const char k_OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE[] =
    "Raw Binary Files and Tabular Text Files do not support multiple pages/OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE";
constexpr const char k_OPGMIO_DEVICE_MISMATCH[] =
    "Configuration device %2!s! cannot configure device %1!s!/OPGMIO_DEVICE_MISMATCH";
constexpr const char k_EPGMIO_SVF_DOES_NOT_SUPPORT[] =
    "Can't create Serial Vector Format File for device %1!s!/EPGMIO_SVF_DOES_NOT_SUPPORT";
constexpr const char k_EPGMIO_INVALID_FREQUENCY[] =
    "TCK frequency of %1!s! is invalid.  Maximum TCK frequency for current JTAG chain is %2!s!./EPGMIO_INVALID_FREQUENCY";
constexpr const char k_EPGMIO_PGMIO_ASM_DEVICE_MISMATCH[] =
    "Configuration device %2!s! cannot configure device %1!s!/EPGMIO_PGMIO_ASM_DEVICE_MISMATCH";
constexpr const char k_OPGMIO_NO_FILE_NAME[] =
    "Illegal output file name/OPGMIO_NO_FILE_NAME";
constexpr const char k_OPGMIO_NO_SOF_FILE[] =
    "SOF Data item missing input file/OPGMIO_NO_SOF_FILE";
constexpr const char k_OPGMIO_CANT_FIT[] =
    "Size of file(s) in %1!s! exceeds memory capacity/OPGMIO_CANT_FIT";
constexpr const char k_OPGMIO_INVALID_PAGES[] =
    "SOF Data items must have unique page numbers/OPGMIO_INVALID_PAGES";
constexpr const char k_OPGMIO_INVALID_MODE_FOR_DEVICE[] =
    "Configuration device %1!s! cannot be used with selected programming mode/OPGMIO_INVALID_MODE_FOR_DEVICE";
constexpr const char k_OPGMIO_INVALID_MODE_FOR_FILE[] =
    "%1!s! programming file type does not support selected programming mode/OPGMIO_INVALID_MODE_FOR_FILE";
constexpr const char k_OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE[] =
    "Device %1!s! does not support selected mode/OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE";
constexpr const char k_EPGMIO_CRC_ERROR[] =
    "File %1!s! is corrupted/EPGMIO_CRC_ERROR";
constexpr const char k_EPGMIO_INVALID_ASM_MODE_FOR_DEVICE[] =
    "Can't use configuration device %1!s! with selected programming mode/EPGMIO_INVALID_ASM_MODE_FOR_DEVICE";
constexpr const char k_OPGMIO_ONLY_SOF_FILE[] =
    "Can't add file %1!s! to SOF Data/OPGMIO_ONLY_SOF_FILE";
constexpr const char k_OPGMIO_MULTIPLE_HEX_FILES[] =
    "Bottom Boot Data item and Main Block Data item can each contain only one Hexadecimal (Intel-Format) File/OPGMIO_MULTIPLE_HEX_FILES";
constexpr const char k_OPGMIO_INVALID_ABS_ADDR[] =
    "Hexadecimal (Intel-Format) File data overlaps SRAM Object File data/OPGMIO_INVALID_ABS_ADDR";
constexpr const char k_OPGMIO_HEX_FILE_CHECKSUM_ERROR[] =
    "Checksum on line %1!d! does not match expected checksum/OPGMIO_HEX_FILE_CHECKSUM_ERROR";
constexpr const char k_IPGMIO_MAP_FILE_INFO[] =
    "Memory Map File %1!s! contains memory usage information for file %2!s!/IPGMIO_MAP_FILE_INFO";
constexpr const char k_EPGMIO_XML_ERROR[] =
    "Error in file %1!s! at line %2!d! and column %3!d! -- %4!s!/EPGMIO_XML_ERROR";
constexpr const char k_EPGMIO_XML_INIT_ERROR[] =
    "Error occurred while initializing or parsing file : %1!s!/EPGMIO_XML_INIT_ERROR";
constexpr const char k_EPGMIO_NOT_1532_DEVICE[] =
    "Device or configuration device %1!s! is not IEEE-1532 compliant/EPGMIO_NOT_1532_DEVICE";
constexpr const char k_OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE[] =
    "Can't create Hexadecimal (Intel-Format) Output File for CDE -- invalid Programmer Object File/OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE";
constexpr const char k_OPGMIO_UNRECOGNIZED_ADAPTER[] =
    "Adapter not recognized/OPGMIO_UNRECOGNIZED_ADAPTER";
constexpr const char k_EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES[] =
    "Can't generate %1!s! file for more than one programming file/EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES";
constexpr const char k_OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD[] =
    "Configuration device %1!s! does not support remote or local update/OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD";
constexpr const char k_OPGMIO_MISSING_REMOTE_UPDATE_FILE[] =
    "SRAM Object File does not have %1!s! update turned on/OPGMIO_MISSING_REMOTE_UPDATE_FILE";
constexpr const char k_OPGMIO_NO_OLD_POF_FILE[] =
    "Assign a Programmer Object File to the POF Data item/OPGMIO_NO_OLD_POF_FILE";
constexpr const char k_OPGMIO_NON_RMT_UPD_POF[] =
    "Programmer Object File does not have %1!s! update turned on/OPGMIO_NON_RMT_UPD_POF";
constexpr const char k_OPGMIO_CFG_DEVICE_DONT_SUP_RU[] =
    "Configuration device %1!s! does not support remote or local update/OPGMIO_CFG_DEVICE_DONT_SUP_RU";
constexpr const char k_OPGMIO_CANNT_GENERATE_DIFF_FILE[] =
    "Programmer Object File is corrupted/OPGMIO_CANNT_GENERATE_DIFF_FILE";
constexpr const char k_OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED[] =
    "Can't support remote update difference file with file extension %1!s!/OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED";
constexpr const char k_OPGMIO_BOTH_REMOTE_LOCAL_FOUND[] =
    "File cannot contain SRAM Object Files with both remote update and local update enabled/OPGMIO_BOTH_REMOTE_LOCAL_FOUND";
constexpr const char k_WPGMIO_CANT_FIT_ASM[] =
    "Size of device data exceeds memory capacity of configuration device/WPGMIO_CANT_FIT_ASM";
constexpr const char k_WPGMIO_ILLEGAL_FREQ_SETTINGS[] =
    "Clock frequency or clock divisor has illegal value/WPGMIO_ILLEGAL_FREQ_SETTINGS";
constexpr const char k_OPGMIO_DUPLICATE_DEVICE[] =
    "Device name %1!s! already exists/OPGMIO_DUPLICATE_DEVICE";
constexpr const char k_WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED[] =
    "Device %1!s! does not support %2!s! file type/WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED";
constexpr const char k_OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS[] =
    "Page settings for Programmer Object File for Local Update are illegal/OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS";
constexpr const char k_OPGMIO_HEX_DATA_IN_MAIN_BLOCK[] =
    "Programmer Object File cannot contain Hexadecimal (Intel Format) File in Main Block Data item and SRAM Object File with either remote update enabled or local update enabled in SOF Data item/OPGMIO_HEX_DATA_IN_MAIN_BLOCK";
constexpr const char k_WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE[] =
    "Configuration device %1!s! does not support remote or local update/WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE";
constexpr const char k_WPGMIO_CANT_USE_CLKUSR_IN_PGMR[] =
    "CLKUSR option turned off for programming/WPGMIO_CANT_USE_CLKUSR_IN_PGMR";
constexpr const char k_OPGMIO_COF_PARSE_ERROR[] =
    "Illegal value or string encountered while parsing Conversion Setup File/OPGMIO_COF_PARSE_ERROR";
constexpr const char k_IPGMIO_FORCING_GEN_BITSTREAM[] =
    "Design compiled for %1!s! device, but ostrel.ini file specifies use of %2!s! bitstream/IPGMIO_FORCING_GEN_BITSTREAM";
constexpr const char k_IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY[] =
    "ostrel.ini file specifies use of %1!s! instead of %2!s! for current JTAG chain/IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY";
constexpr const char k_OPGMIO_DATA_OVERLAP[] =
    "The requested address range for page %1!s! (%2!s!) overlaps with the address range for page %3!s! (%4!s!)/OPGMIO_DATA_OVERLAP";
constexpr const char k_OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE[] =
    "Can't create Raw Programming Data File -- Programmer Object File does not contain serial configuration device/OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE";
constexpr const char k_EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT[] =
    "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In System Configuration Files do not support %1!s! device/EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT";
constexpr const char k_OPGMIO_INVALID_ADDR_SPECIFIED[] =
    "Page start address %2!d! and size %4!d! do not match original page start address %1!d! and size %3!d!/OPGMIO_INVALID_ADDR_SPECIFIED";
constexpr const char k_OPGMIO_INVALID_START_ADDR[] =
    "New page start address %1!d! does not match original page start address/OPGMIO_INVALID_START_ADDR";
constexpr const char k_OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES[] =
    "Programmer Object File for Local Update must use both page 0 and page 1/OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES";
constexpr const char k_OPGMIO_BAD_ADDR_SPECIFIED[] =
    "Start and/or end address exceeds memory size/OPGMIO_BAD_ADDR_SPECIFIED";
constexpr const char k_OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR[] =
    "Can't add user-defined device to JTAG server -- internal error code %1!d! occurred/OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR";
constexpr const char k_EPGMIO_BSR_INIT_ERROR[] =
    "Can't initialize or parse file %1!s!/EPGMIO_BSR_INIT_ERROR";
constexpr const char k_EPGMIO_PGMIO_BSR_VERION_MISSING[] =
    "I/O Pin State File %1!s! missing version number/EPGMIO_PGMIO_BSR_VERION_MISSING";
constexpr const char k_EPGMIO_PGMIO_BSR_DEV_PIN_MISSING[] =
    "Can't initialize or parse I/O Pin State File %1!s! -- At least one bsr_cell element in I/O Pin State File %1!s! is missing pin name/EPGMIO_PGMIO_BSR_DEV_PIN_MISSING";
constexpr const char k_EPGMIO_PGMIO_BSR_VALUE_MISSING[] =
    "At least one bsr_cell element in I/O Pin State File %1!s! is missing a value/EPGMIO_PGMIO_BSR_VALUE_MISSING";
constexpr const char k_EPGMIO_PGMIO_BSR_IPS_TAG_MISING[] =
    "Can't recognize file %1!s! as a valid I/O Pin State File/EPGMIO_PGMIO_BSR_IPS_TAG_MISING";
constexpr const char k_EPGMIO_PGMIO_BSR_UNKNOWN_PIN[] =
    "I/O Pin State File %1!s! contains one or more unknown pin names/EPGMIO_PGMIO_BSR_UNKNOWN_PIN";
constexpr const char k_EPGMIO_PGMIO_BSR_UNKNOWN_ERROR[] =
    "I/O Pin State File %1!s! contains unknown error/EPGMIO_PGMIO_BSR_UNKNOWN_ERROR";
constexpr const char k_EPGMIO_SVF_CANTSUPPORT_SAMPLE[] =
    "Serial Vector Format Files do not support Sample and Sustain clamp option/EPGMIO_SVF_CANTSUPPORT_SAMPLE";
constexpr const char k_OPGMIO_SFL_HLPR_DEVICE_MISSING[] =
    "Serial Flash Loader device is missing/OPGMIO_SFL_HLPR_DEVICE_MISSING";
constexpr const char k_OPGMIO_ILLEGAL_HLPR_DEVICE[] =
    "Device %1!s! does not support Serial Flash Loader scheme/OPGMIO_ILLEGAL_HLPR_DEVICE";
constexpr const char k_EPGMIO_IPS_DEVICE_MISMATCH[] =
    "Device in I/O Pin State File %2!s! does not match device %1!s! in Programmer window/EPGMIO_IPS_DEVICE_MISMATCH";
constexpr const char k_EPGMIO_IEEE1532_NOT_SUPPORTED_YET[] =
    "This version of the Ostrel II software does not support ISC file generation for device %1!s!/EPGMIO_IEEE1532_NOT_SUPPORTED_YET";
constexpr const char k_OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP[] =
    "Compression and encryption not supported in Fast Passive Parallel mode when using CDE, CDD, or CDC configuration devices and Halyard II devices/OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP";
constexpr const char k_EPGMIO_VARROW_SYNTAX_ERROR[] =
    "Syntax error is found on line number %1!d! in JCF or DCF file/EPGMIO_VARROW_SYNTAX_ERROR";
constexpr const char k_EPGMIO_INCOMPLETE_CHAIN[] =
    "Device number %1!d! is missing in the JCF or DCF file/EPGMIO_INCOMPLETE_CHAIN";
constexpr const char k_EPGMIO_UNSUPPORTED_CONFIG_FILE[] =
    "%1!s! is not a valid configuration file/EPGMIO_UNSUPPORTED_CONFIG_FILE";
constexpr const char k_EPGMIO_JCF_DEVICE_MISMATCH[] =
    "Device %1!s! specified in JCF file is already defined in the Ostrel II database. However, the %2!s! specified in the JCF file is different from the %3!s! specified in the Ostrel II database./EPGMIO_JCF_DEVICE_MISMATCH";
constexpr const char k_EPGMIO_CANT_LOAD_CHILD_FILE[] =
    "Can't attach File %1!s!/EPGMIO_CANT_LOAD_CHILD_FILE";
constexpr const char k_OPGMIO_INVALID_START_ADDR_SPECIFIED[] =
    "Page start address %2!d! do not match original page start address %1!d!/OPGMIO_INVALID_START_ADDR_SPECIFIED";
constexpr const char k_OPGMIO_COMPRESSION_FAILED[] =
    "Compressed data size is greater than the uncompressed data size. Turn off the compression for enhanced configuration device./OPGMIO_COMPRESSION_FAILED";
constexpr const char k_OPGMIO_BAD_OPTION_ADDRESS[] =
    "Option address specified (%1!s!) overlaps with the SRAM Object File data in page %2!s! (%3!s!) of the flash/OPGMIO_BAD_OPTION_ADDRESS";
constexpr const char k_OPGMIO_ILLEGAL_OPTION_ADDRESS[] =
    "Illegal option address value specified./OPGMIO_ILLEGAL_OPTION_ADDRESS";
constexpr const char k_WPGMIO_PFL_WITH_NON_NUMBAT_DEV[] =
    "Device %1!s! does not support the Parallel Flash Loader IP/WPGMIO_PFL_WITH_NON_NUMBAT_DEV";
constexpr const char k_WPGMIO_HEX_FILE_NOT_WORD_ALIGN[] =
    "The HEX file %1!s! located in the Main Block is not aligned on a 16-bit boundary/WPGMIO_HEX_FILE_NOT_WORD_ALIGN";
constexpr const char k_IPGMIO_UNKNOWN_TAG_ENCOUNTERED[] =
    "Encountered unknown file construct (%1!s!) in file %2!s!/IPGMIO_UNKNOWN_TAG_ENCOUNTERED";
constexpr const char k_IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING[] =
    "ostrel.ini file specifies use of %1!d! pad byte(s) instead of %2!d! pad byte(s) for the current bitstream conversion/IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING";
constexpr const char k_EPGMIO_DEVICE_DATA_MISSING[] =
    "Device database %1!s! holds no %2!s! for device %3!s!/EPGMIO_DEVICE_DATA_MISSING";
constexpr const char k_WPGMIO_DATA_AFTER_CHECKSUM[] =
    "File %1!s! holds %2!s! byte(s) after its checksum packet; they are ignored/WPGMIO_DATA_AFTER_CHECKSUM";
constexpr const char k_EPGMIO_FILE_ACCESS_ERROR[] =
    "Can't read file %1!s!: %2!s!/EPGMIO_FILE_ACCESS_ERROR";
constexpr const char k_EPGMIO_FILE_WRITE_ERROR[] =
    "Can't write file %1!s!: %2!s!/EPGMIO_FILE_WRITE_ERROR";
constexpr const char k_WPGMIO_DEVICE_LIST_NOT_READ[] =
    "User device list %1!s! is not read: %2!s!/WPGMIO_DEVICE_LIST_NOT_READ";
constexpr const char k_WPGMIO_DEVICE_LIST_BAD_VALUE[] =
    "Line %1!d! of device list %2!s!: %3!s! -- the rest of the list is not read/WPGMIO_DEVICE_LIST_BAD_VALUE";
constexpr const char k_WPGMIO_DEVICE_LIST_IR_LENGTH[] =
    "Line %1!d! of device list %2!s!: IR length of device %3!s! is above 255 -- the device is "
    "skipped/WPGMIO_DEVICE_LIST_IR_LENGTH";
constexpr const char k_WPGMIO_HEX_FILE_NO_END_RECORD[] =
    "Intel HEX file %1!s! ends without an end-of-file record; the file may be incomplete/WPGMIO_HEX_FILE_NO_END_RECORD";
constexpr const char k_EPGMIO_HEX_DATA_RUN_TOO_LONG[] =
    "Data record on line %2!d! of Intel HEX file %1!s! makes a contiguous data run longer than %3!d! bytes/EPGMIO_HEX_DATA_RUN_TOO_LONG";
constexpr const char k_EPGMIO_ENCRYPTION_NOT_SUPPORTED[] =
    "Device %1!s! does not support configuration data encryption; the key is refused/EPGMIO_ENCRYPTION_NOT_SUPPORTED";
constexpr const char k_EPGMIO_COMPRESSION_NOT_SUPPORTED[] =
    "Device %1!s! cannot decompress configuration data; compression is refused/EPGMIO_COMPRESSION_NOT_SUPPORTED";
constexpr const char k_EPGMIO_ENCRYPTION_KEY_MISSING[] =
    "Design %1!s! is to be encrypted, but encryption key %2!d! of device %3!s! is missing/EPGMIO_ENCRYPTION_KEY_MISSING";
constexpr const char k_EPGMIO_DIFF_STAPL_NOT_SUPPORTED_YET[] =
    "Can't write update difference file %1!s!: this version of the software does not write STAPL files; use a Programmer Object File (.pof) or an Intel HEX file (.hex)/EPGMIO_DIFF_STAPL_NOT_SUPPORTED_YET";
constexpr const char k_OPGMIO_HEX_AREA_NOT_ON_DEVICE[] =
    "Configuration device %1!s! has no %2!s! Data item for Hexadecimal (Intel-Format) File %3!s!/OPGMIO_HEX_AREA_NOT_ON_DEVICE";
constexpr const char k_OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE[] =
    "%1!s! programming file type can't hold Hexadecimal (Intel-Format) File %2!s!; only Programmer Object Files and JTAG Indirect Configuration Files hold user data/OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE";

constexpr const char k_EPGMIO_COF_LINE_ERROR[] =
    "Line %1!d! of conversion setup file %2!s!: %3!s!/EPGMIO_COF_LINE_ERROR";
constexpr const char k_EPGMIO_CHAIN_TOO_LONG[] =
    "Chain file %1!s! lists more than %2!d! devices, more than a chain can hold/EPGMIO_CHAIN_TOO_LONG";
constexpr const char k_EPGMIO_HEX_RECORD_ERROR[] =
    "Line %1!d! of Intel HEX file %2!s! is not a valid record: %3!s!/EPGMIO_HEX_RECORD_ERROR";
constexpr const char k_WPGMIO_HEX_FILE_NO_DATA[] =
    "Intel HEX file %1!s! holds no data record/WPGMIO_HEX_FILE_NO_DATA";
constexpr const char k_EPGMIO_PGMIO_BSR_INVALID_VALUE[] =
    "Line %2!d! of I/O Pin State File %1!s!: bsr_cell element of pin %3!s! has value %4!s!, which is not a pin state (0, 1, Z or S)/EPGMIO_PGMIO_BSR_INVALID_VALUE";
constexpr const char k_EPGMIO_NOT_COF_FILE[] =
    "%1!s! is not a conversion setup file -- expected %2!s!/EPGMIO_NOT_COF_FILE";
constexpr const char k_WPGMIO_COF_LINE_WARNING[] =
    "Line %1!d! of conversion setup file %2!s!: %3!s!/WPGMIO_COF_LINE_WARNING";


// clang-format on

}  // namespace

const std::vector<PGMIO_MSG_ENTRY>& pgmio_msg_catalogue() {
  // clang-format off
  static const std::vector<PGMIO_MSG_ENTRY> entries = {
    {1, "EPGMIO_NO_PROGRAMMING_FILE", MSG_KIND::E, k_EPGMIO_NO_PROGRAMMING_FILE, 0},
    {2, "EPGMIO_INVALID_FILE", MSG_KIND::E, k_EPGMIO_INVALID_FILE, 2},
    {3, "EPGMIO_CRC_MISSING", MSG_KIND::E, k_EPGMIO_CRC_MISSING, 0},
    {4, "YNPGMIO_CRC_MISMATCH", MSG_KIND::YN, k_YNPGMIO_CRC_MISMATCH, 2},
    {5, "EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT", MSG_KIND::E, k_EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT, 0},
    {6, "EPGMIO_CONFIGURATION_FILE_MISSING", MSG_KIND::E, k_EPGMIO_CONFIGURATION_FILE_MISSING, 1},
    {7, "EPGMIO_FILE_IO_ERROR", MSG_KIND::E, k_EPGMIO_FILE_IO_ERROR, 1},
    {8, "EPGMIO_MISSING_FILE", MSG_KIND::E, k_EPGMIO_MISSING_FILE, 2},
    {9, "EPGMIO_SYNTAX_ERROR", MSG_KIND::E, k_EPGMIO_SYNTAX_ERROR, 2},
    {10, "EPGMIO_UNSUPPORTED_DEVICE", MSG_KIND::E, k_EPGMIO_UNSUPPORTED_DEVICE, 1},
    {11, "EPGMIO_UNSUPPORTED_FILE_EXTENSION", MSG_KIND::E, k_EPGMIO_UNSUPPORTED_FILE_EXTENSION, 1},
    {24, "OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE", MSG_KIND::O, k_OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE, 1},
    {25, "OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE", MSG_KIND::O, k_OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE, 0},
    {27, "OPGMIO_DEVICE_MISMATCH", MSG_KIND::O, k_OPGMIO_DEVICE_MISMATCH, 2},
    {28, "EPGMIO_SVF_DOES_NOT_SUPPORT", MSG_KIND::E, k_EPGMIO_SVF_DOES_NOT_SUPPORT, 1},
    {29, "EPGMIO_INVALID_FREQUENCY", MSG_KIND::E, k_EPGMIO_INVALID_FREQUENCY, 2},
    {30, "EPGMIO_PGMIO_ASM_DEVICE_MISMATCH", MSG_KIND::E, k_EPGMIO_PGMIO_ASM_DEVICE_MISMATCH, 2},
    {31, "OPGMIO_NO_FILE_NAME", MSG_KIND::O, k_OPGMIO_NO_FILE_NAME, 0},
    {32, "OPGMIO_NO_SOF_FILE", MSG_KIND::O, k_OPGMIO_NO_SOF_FILE, 0},
    {33, "OPGMIO_CANT_FIT", MSG_KIND::O, k_OPGMIO_CANT_FIT, 1},
    {36, "OPGMIO_INVALID_PAGES", MSG_KIND::O, k_OPGMIO_INVALID_PAGES, 0},
    {37, "OPGMIO_INVALID_MODE_FOR_DEVICE", MSG_KIND::O, k_OPGMIO_INVALID_MODE_FOR_DEVICE, 1},
    {38, "OPGMIO_INVALID_MODE_FOR_FILE", MSG_KIND::O, k_OPGMIO_INVALID_MODE_FOR_FILE, 1},
    {39, "OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE", MSG_KIND::O, k_OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE, 1},
    {40, "EPGMIO_CRC_ERROR", MSG_KIND::E, k_EPGMIO_CRC_ERROR, 1},
    {41, "EPGMIO_INVALID_ASM_MODE_FOR_DEVICE", MSG_KIND::E, k_EPGMIO_INVALID_ASM_MODE_FOR_DEVICE, 1},
    {42, "OPGMIO_ONLY_SOF_FILE", MSG_KIND::O, k_OPGMIO_ONLY_SOF_FILE, 1},
    {43, "OPGMIO_MULTIPLE_HEX_FILES", MSG_KIND::O, k_OPGMIO_MULTIPLE_HEX_FILES, 0},
    {44, "OPGMIO_INVALID_ABS_ADDR", MSG_KIND::O, k_OPGMIO_INVALID_ABS_ADDR, 0},
    {45, "OPGMIO_HEX_FILE_CHECKSUM_ERROR", MSG_KIND::O, k_OPGMIO_HEX_FILE_CHECKSUM_ERROR, 1},
    {46, "IPGMIO_MAP_FILE_INFO", MSG_KIND::I, k_IPGMIO_MAP_FILE_INFO, 2},
    {47, "EPGMIO_XML_ERROR", MSG_KIND::E, k_EPGMIO_XML_ERROR, 4},
    {48, "EPGMIO_XML_INIT_ERROR", MSG_KIND::E, k_EPGMIO_XML_INIT_ERROR, 1},
    {49, "EPGMIO_NOT_1532_DEVICE", MSG_KIND::E, k_EPGMIO_NOT_1532_DEVICE, 1},
    {50, "OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE", MSG_KIND::O, k_OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE, 0},
    {51, "OPGMIO_UNRECOGNIZED_ADAPTER", MSG_KIND::O, k_OPGMIO_UNRECOGNIZED_ADAPTER, 0},
    {56, "EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES", MSG_KIND::E, k_EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES, 1},
    {57, "OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD", MSG_KIND::O, k_OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD, 1},
    {58, "OPGMIO_MISSING_REMOTE_UPDATE_FILE", MSG_KIND::O, k_OPGMIO_MISSING_REMOTE_UPDATE_FILE, 1},
    {59, "OPGMIO_NO_OLD_POF_FILE", MSG_KIND::O, k_OPGMIO_NO_OLD_POF_FILE, 0},
    {60, "OPGMIO_NON_RMT_UPD_POF", MSG_KIND::O, k_OPGMIO_NON_RMT_UPD_POF, 1},
    {61, "OPGMIO_CFG_DEVICE_DONT_SUP_RU", MSG_KIND::O, k_OPGMIO_CFG_DEVICE_DONT_SUP_RU, 1},
    {62, "OPGMIO_CANNT_GENERATE_DIFF_FILE", MSG_KIND::O, k_OPGMIO_CANNT_GENERATE_DIFF_FILE, 0},
    {63, "OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED", MSG_KIND::O, k_OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED, 1},
    {66, "OPGMIO_BOTH_REMOTE_LOCAL_FOUND", MSG_KIND::O, k_OPGMIO_BOTH_REMOTE_LOCAL_FOUND, 0},
    {67, "WPGMIO_CANT_FIT_ASM", MSG_KIND::W, k_WPGMIO_CANT_FIT_ASM, 0},
    {68, "WPGMIO_ILLEGAL_FREQ_SETTINGS", MSG_KIND::W, k_WPGMIO_ILLEGAL_FREQ_SETTINGS, 0},
    {69, "OPGMIO_DUPLICATE_DEVICE", MSG_KIND::O, k_OPGMIO_DUPLICATE_DEVICE, 1},
    {70, "WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED", MSG_KIND::W, k_WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED, 2},
    {71, "OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS", MSG_KIND::O, k_OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS, 0},
    {72, "OPGMIO_HEX_DATA_IN_MAIN_BLOCK", MSG_KIND::O, k_OPGMIO_HEX_DATA_IN_MAIN_BLOCK, 0},
    {73, "WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE", MSG_KIND::W, k_WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE, 1},
    {74, "WPGMIO_CANT_USE_CLKUSR_IN_PGMR", MSG_KIND::W, k_WPGMIO_CANT_USE_CLKUSR_IN_PGMR, 0},
    {75, "OPGMIO_COF_PARSE_ERROR", MSG_KIND::O, k_OPGMIO_COF_PARSE_ERROR, 0},
    {76, "IPGMIO_FORCING_GEN_BITSTREAM", MSG_KIND::I, k_IPGMIO_FORCING_GEN_BITSTREAM, 2},
    {77, "IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY", MSG_KIND::I, k_IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY, 2},
    {78, "OPGMIO_DATA_OVERLAP", MSG_KIND::O, k_OPGMIO_DATA_OVERLAP, 4},
    {79, "OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE", MSG_KIND::O, k_OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE, 0},
    {80, "EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT", MSG_KIND::E, k_EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT, 1},
    {81, "OPGMIO_INVALID_ADDR_SPECIFIED", MSG_KIND::O, k_OPGMIO_INVALID_ADDR_SPECIFIED, 4},
    {82, "OPGMIO_INVALID_START_ADDR", MSG_KIND::O, k_OPGMIO_INVALID_START_ADDR, 1},
    {83, "OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES", MSG_KIND::O, k_OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES, 0},
    {84, "OPGMIO_BAD_ADDR_SPECIFIED", MSG_KIND::O, k_OPGMIO_BAD_ADDR_SPECIFIED, 0},
    {85, "OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR", MSG_KIND::O, k_OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR, 1},
    {86, "EPGMIO_BSR_INIT_ERROR", MSG_KIND::E, k_EPGMIO_BSR_INIT_ERROR, 1},
    {87, "EPGMIO_PGMIO_BSR_VERION_MISSING", MSG_KIND::E, k_EPGMIO_PGMIO_BSR_VERION_MISSING, 1},
    {88, "EPGMIO_PGMIO_BSR_DEV_PIN_MISSING", MSG_KIND::E, k_EPGMIO_PGMIO_BSR_DEV_PIN_MISSING, 1},
    {89, "EPGMIO_PGMIO_BSR_VALUE_MISSING", MSG_KIND::E, k_EPGMIO_PGMIO_BSR_VALUE_MISSING, 1},
    {90, "EPGMIO_PGMIO_BSR_IPS_TAG_MISING", MSG_KIND::E, k_EPGMIO_PGMIO_BSR_IPS_TAG_MISING, 1},
    {91, "EPGMIO_PGMIO_BSR_UNKNOWN_PIN", MSG_KIND::E, k_EPGMIO_PGMIO_BSR_UNKNOWN_PIN, 1},
    {92, "EPGMIO_PGMIO_BSR_UNKNOWN_ERROR", MSG_KIND::E, k_EPGMIO_PGMIO_BSR_UNKNOWN_ERROR, 1},
    {93, "EPGMIO_SVF_CANTSUPPORT_SAMPLE", MSG_KIND::E, k_EPGMIO_SVF_CANTSUPPORT_SAMPLE, 0},
    {94, "OPGMIO_SFL_HLPR_DEVICE_MISSING", MSG_KIND::O, k_OPGMIO_SFL_HLPR_DEVICE_MISSING, 0},
    {95, "OPGMIO_ILLEGAL_HLPR_DEVICE", MSG_KIND::O, k_OPGMIO_ILLEGAL_HLPR_DEVICE, 1},
    {96, "EPGMIO_IPS_DEVICE_MISMATCH", MSG_KIND::E, k_EPGMIO_IPS_DEVICE_MISMATCH, 2},
    {97, "EPGMIO_IEEE1532_NOT_SUPPORTED_YET", MSG_KIND::E, k_EPGMIO_IEEE1532_NOT_SUPPORTED_YET, 1},
    {98, "OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP", MSG_KIND::O, k_OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP, 0},
    {99, "EPGMIO_VARROW_SYNTAX_ERROR", MSG_KIND::E, k_EPGMIO_VARROW_SYNTAX_ERROR, 1},
    {100, "EPGMIO_INCOMPLETE_CHAIN", MSG_KIND::E, k_EPGMIO_INCOMPLETE_CHAIN, 1},
    {101, "EPGMIO_UNSUPPORTED_CONFIG_FILE", MSG_KIND::E, k_EPGMIO_UNSUPPORTED_CONFIG_FILE, 1},
    {102, "EPGMIO_JCF_DEVICE_MISMATCH", MSG_KIND::E, k_EPGMIO_JCF_DEVICE_MISMATCH, 3},
    {103, "EPGMIO_CANT_LOAD_CHILD_FILE", MSG_KIND::E, k_EPGMIO_CANT_LOAD_CHILD_FILE, 1},
    {104, "OPGMIO_INVALID_START_ADDR_SPECIFIED", MSG_KIND::O, k_OPGMIO_INVALID_START_ADDR_SPECIFIED, 2},
    {105, "OPGMIO_COMPRESSION_FAILED", MSG_KIND::O, k_OPGMIO_COMPRESSION_FAILED, 0},
    {106, "OPGMIO_BAD_OPTION_ADDRESS", MSG_KIND::O, k_OPGMIO_BAD_OPTION_ADDRESS, 3},
    {107, "OPGMIO_ILLEGAL_OPTION_ADDRESS", MSG_KIND::O, k_OPGMIO_ILLEGAL_OPTION_ADDRESS, 0},
    {108, "WPGMIO_PFL_WITH_NON_NUMBAT_DEV", MSG_KIND::W, k_WPGMIO_PFL_WITH_NON_NUMBAT_DEV, 1},
    {109, "WPGMIO_HEX_FILE_NOT_WORD_ALIGN", MSG_KIND::W, k_WPGMIO_HEX_FILE_NOT_WORD_ALIGN, 1},
    {110, "IPGMIO_UNKNOWN_TAG_ENCOUNTERED", MSG_KIND::I, k_IPGMIO_UNKNOWN_TAG_ENCOUNTERED, 2},
    {111, "IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING", MSG_KIND::I, k_IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING, 2},
    {120, "EPGMIO_DEVICE_DATA_MISSING", MSG_KIND::E, k_EPGMIO_DEVICE_DATA_MISSING, 3},
    {121, "WPGMIO_DATA_AFTER_CHECKSUM", MSG_KIND::W, k_WPGMIO_DATA_AFTER_CHECKSUM, 2},
    {122, "EPGMIO_FILE_ACCESS_ERROR", MSG_KIND::E, k_EPGMIO_FILE_ACCESS_ERROR, 2},
    {123, "WPGMIO_DEVICE_LIST_IR_LENGTH", MSG_KIND::W, k_WPGMIO_DEVICE_LIST_IR_LENGTH, 3},
    {124, "EPGMIO_FILE_WRITE_ERROR", MSG_KIND::E, k_EPGMIO_FILE_WRITE_ERROR, 2},
    {125, "WPGMIO_DEVICE_LIST_NOT_READ", MSG_KIND::W, k_WPGMIO_DEVICE_LIST_NOT_READ, 2},
    {126, "WPGMIO_DEVICE_LIST_BAD_VALUE", MSG_KIND::W, k_WPGMIO_DEVICE_LIST_BAD_VALUE, 3},
    {140, "WPGMIO_HEX_FILE_NO_END_RECORD", MSG_KIND::W, k_WPGMIO_HEX_FILE_NO_END_RECORD, 1},
    {141, "EPGMIO_HEX_DATA_RUN_TOO_LONG", MSG_KIND::E, k_EPGMIO_HEX_DATA_RUN_TOO_LONG, 3},
    {160, "EPGMIO_ENCRYPTION_NOT_SUPPORTED", MSG_KIND::E, k_EPGMIO_ENCRYPTION_NOT_SUPPORTED, 1},
    {161, "EPGMIO_COMPRESSION_NOT_SUPPORTED", MSG_KIND::E, k_EPGMIO_COMPRESSION_NOT_SUPPORTED, 1},
    {180, "OPGMIO_HEX_AREA_NOT_ON_DEVICE", MSG_KIND::O, k_OPGMIO_HEX_AREA_NOT_ON_DEVICE, 3},
    {181, "OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE", MSG_KIND::O, k_OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE, 2},
    {182, "EPGMIO_HEX_RECORD_ERROR", MSG_KIND::E, k_EPGMIO_HEX_RECORD_ERROR, 3},
    {183, "WPGMIO_HEX_FILE_NO_DATA", MSG_KIND::W, k_WPGMIO_HEX_FILE_NO_DATA, 1},
    {184, "EPGMIO_PGMIO_BSR_INVALID_VALUE", MSG_KIND::E, k_EPGMIO_PGMIO_BSR_INVALID_VALUE, 4},
    {185, "EPGMIO_NOT_COF_FILE", MSG_KIND::E, k_EPGMIO_NOT_COF_FILE, 2},
    {186, "WPGMIO_COF_LINE_WARNING", MSG_KIND::W, k_WPGMIO_COF_LINE_WARNING, 3},
    {220, "EPGMIO_ENCRYPTION_KEY_MISSING", MSG_KIND::E, k_EPGMIO_ENCRYPTION_KEY_MISSING, 3},
    {200, "EPGMIO_COF_LINE_ERROR", MSG_KIND::E, k_EPGMIO_COF_LINE_ERROR, 3},
    {201, "EPGMIO_CHAIN_TOO_LONG", MSG_KIND::E, k_EPGMIO_CHAIN_TOO_LONG, 2},
    {240, "EPGMIO_DIFF_STAPL_NOT_SUPPORTED_YET", MSG_KIND::E, k_EPGMIO_DIFF_STAPL_NOT_SUPPORTED_YET, 1},
  };
  // clang-format on
  return entries;
}

// Matches the whole identifier, case included: "EPGMIO_CRC_ERROR" gives the row numbered 40, while
// an unknown name gives null. The row belongs to the catalogue, so the caller must not delete it.
const PGMIO_MSG_ENTRY* pgmio_find_msg(const std::string& identifier) {
  // Built once, on the first lookup, by running the lambda; later calls reuse it. Holding bare
  // pointers works because the catalogue is a const static vector that never grows or moves its
  // rows.
  static const std::map<std::string, const PGMIO_MSG_ENTRY*> by_identifier = [] {
    std::map<std::string, const PGMIO_MSG_ENTRY*> m;
    // The loop has to go by reference: with a copy, each stored address would be that of the loop
    // variable, which is gone afterwards. If two rows had the same identifier, the later one would
    // replace the earlier.
    for (const auto& e : pgmio_msg_catalogue()) m[e.identifier] = &e;
    return m;
  }();
  // The map is const, so find is used instead of the subscript operator, which would insert an
  // empty entry for an unknown name.
  const auto it = by_identifier.find(identifier);
  return it == by_identifier.end() ? nullptr : it->second;
}

// The call owns the message, which is destroyed when it returns. A null pointer is ignored, so a
// caller may pass on a result without checking whether a message was made.
void pgmio_report(std::unique_ptr<MSG_POST> msg) {
  if (msg) msg->post(nullptr);
}

// Shows a prompt when the answer makes no difference to the caller. Code that has to act on the
// answer uses pgmio_ask. Null is ignored here as well.
void pgmio_report(std::unique_ptr<MSG_PROMPT> msg) {
  // The cast to void states that the answer is dropped on purpose.
  if (msg) (void)msg->prompt(nullptr);
}

// Puts the question and reduces the answer to a bool. The message is consumed, so asking again
// takes a new one from the factory.
bool pgmio_ask(std::unique_ptr<MSG_YN> msg) {
  // Without a message nobody is asked and the result is no, so false alone does not prove that the
  // user refused.
  if (!msg) return false;
  // Only MSG_YES gives true, and whatever else prompt returns counts as no. For a question such as
  // YNPGMIO_CRC_MISMATCH this means that a mismatch is ignored only on an explicit yes.
  return msg->prompt(nullptr) == MSG_PROMPT::MSG_YES;
}

// The factories from here on share one pattern: create a message of the kind that the name's
// prefix tells, fill it with the text constant, the catalogue number and the arguments in insert
// order, and pass ownership to the caller. Making a message does not report it; that takes a call
// of pgmio_report or pgmio_ask. A message without inserts, such as this one, passes just text and
// number.
std::unique_ptr<MSG_E> EPGMIO_NO_PROGRAMMING_FILE() {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_NO_PROGRAMMING_FILE, 1u);
  return msg;
}

// The second argument is the expected file type. With "a.pof" and "POF" the text reads "Can't open
// programming file a.pof -- not valid POF file".
std::unique_ptr<MSG_E> EPGMIO_INVALID_FILE(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_INVALID_FILE, 2u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_CRC_MISSING() {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_CRC_MISSING, 3u);
  return msg;
}

// Makes the one yes/no message among these factories, the kind pgmio_ask takes. Both codes are
// uint32_t, so the compiler cannot notice a swap: 0x1a2b found and 0x3c4d expected must be passed
// in that order to read "code 1a2b that does not match expected CRC code 3c4d".
std::unique_ptr<MSG_YN> YNPGMIO_CRC_MISMATCH(uint32_t arg1, uint32_t arg2) {
  auto msg = std::make_unique<MSG_YN>(nullptr);
  msg->fill_args(k_YNPGMIO_CRC_MISMATCH, 4u, arg1, arg2);
  return msg;
}

// The text itself names the device family, so there is no device argument and the caller has to
// check the family before using it.
std::unique_ptr<MSG_E> EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT() {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_MULGARA_HAS_NO_JAM_SUPPORT, 5u);
  return msg;
}

// The index is printed as it is given; whether counting starts at 0 or 1 is the caller's choice.
std::unique_ptr<MSG_E> EPGMIO_CONFIGURATION_FILE_MISSING(int32_t arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_CONFIGURATION_FILE_MISSING, 6u, arg1);
  return msg;
}

// One text serves both saving and opening, and it gives no cause. EPGMIO_FILE_ACCESS_ERROR has a
// second argument for the reason.
std::unique_ptr<MSG_E> EPGMIO_FILE_IO_ERROR(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_FILE_IO_ERROR, 7u, arg1);
  return msg;
}

// The missing programming file comes first, then the chain file that refers to it. Both are
// strings, so a swap would compile and blame the wrong file.
std::unique_ptr<MSG_E> EPGMIO_MISSING_FILE(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_MISSING_FILE, 8u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_SYNTAX_ERROR(int32_t arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_SYNTAX_ERROR, 9u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_UNSUPPORTED_DEVICE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_UNSUPPORTED_DEVICE, 10u, arg1);
  return msg;
}

// Takes the file name, not the extension alone; OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED is the one
// that takes an extension.
std::unique_ptr<MSG_E> EPGMIO_UNSUPPORTED_FILE_EXTENSION(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_UNSUPPORTED_FILE_EXTENSION, 11u, arg1);
  return msg;
}

// The argument is the configuration device, not the device it configures. The matching complaint
// about file types is OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE.
std::unique_ptr<MSG_O> OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE, 24u, arg1);
  return msg;
}

// No argument is needed because the text lists the file types it applies to; supporting pages in
// one of them would mean editing the text.
std::unique_ptr<MSG_O> OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE, 25u);
  return msg;
}

// Pass the device to be configured first. With "D1" and "C1" the text reads "Configuration device
// C1 cannot configure device D1".
std::unique_ptr<MSG_O> OPGMIO_DEVICE_MISMATCH(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_DEVICE_MISMATCH, 27u, arg1, arg2);
  return msg;
}

// Speaks of Serial Vector Format alone. EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT covers that format
// together with the STAPL and In System Configuration files.
std::unique_ptr<MSG_E> EPGMIO_SVF_DOES_NOT_SUPPORT(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_SVF_DOES_NOT_SUPPORT, 28u, arg1);
  return msg;
}

// The frequencies are strings, so the caller adds the unit. With "20 MHz" and "10 MHz" the first
// is the refused value and the second the maximum for the chain.
std::unique_ptr<MSG_E> EPGMIO_INVALID_FREQUENCY(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_INVALID_FREQUENCY, 29u, arg1, arg2);
  return msg;
}

// Takes its arguments in the same order as OPGMIO_DEVICE_MISMATCH, the configured device first,
// but makes a MSG_E where the other makes a MSG_O.
std::unique_ptr<MSG_E> EPGMIO_PGMIO_ASM_DEVICE_MISMATCH(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_PGMIO_ASM_DEVICE_MISMATCH, 30u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_NO_FILE_NAME() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_NO_FILE_NAME, 31u);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_NO_SOF_FILE() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_NO_SOF_FILE, 32u);
  return msg;
}

// The argument names the item that holds the files, as the sentence speaks of the "file(s) in" it.
// Sizes are not reported.
std::unique_ptr<MSG_O> OPGMIO_CANT_FIT(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_CANT_FIT, 33u, arg1);
  return msg;
}

// Says that page numbers clash without telling which, so the text gives the rule rather than the
// offending item.
std::unique_ptr<MSG_O> OPGMIO_INVALID_PAGES() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_PAGES, 36u);
  return msg;
}

// The argument is the configuration device. EPGMIO_INVALID_ASM_MODE_FOR_DEVICE reports the same
// kind of conflict as a MSG_E with its own wording.
std::unique_ptr<MSG_O> OPGMIO_INVALID_MODE_FOR_DEVICE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_MODE_FOR_DEVICE, 37u, arg1);
  return msg;
}

// The argument opens the sentence and has to be the name of a file type, not of a file: "POF"
// gives "POF programming file type does not support selected programming mode".
std::unique_ptr<MSG_O> OPGMIO_INVALID_MODE_FOR_FILE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_MODE_FOR_FILE, 38u, arg1);
  return msg;
}

// Speaks of a device in general, while OPGMIO_INVALID_MODE_FOR_DEVICE speaks of a configuration
// device; pick the one that fits the name passed.
std::unique_ptr<MSG_O> OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE, 39u, arg1);
  return msg;
}

// States flatly that the file is corrupted. Unlike YNPGMIO_CRC_MISMATCH it shows no codes and
// leaves the user no choice.
std::unique_ptr<MSG_E> EPGMIO_CRC_ERROR(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_CRC_ERROR, 40u, arg1);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_INVALID_ASM_MODE_FOR_DEVICE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_INVALID_ASM_MODE_FOR_DEVICE, 41u, arg1);
  return msg;
}

// The argument is the file that was turned away, so that the user can tell which of several added
// files is meant.
std::unique_ptr<MSG_O> OPGMIO_ONLY_SOF_FILE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_ONLY_SOF_FILE, 42u, arg1);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_MULTIPLE_HEX_FILES() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_MULTIPLE_HEX_FILES, 43u);
  return msg;
}

// Reports the overlap without addresses. Where two pages overlap, OPGMIO_DATA_OVERLAP can name
// both and their ranges.
std::unique_ptr<MSG_O> OPGMIO_INVALID_ABS_ADDR() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_ABS_ADDR, 44u);
  return msg;
}

// Carries the line but not the file name, so with several HEX files the caller has to make clear
// by other means which one was read.
std::unique_ptr<MSG_O> OPGMIO_HEX_FILE_CHECKSUM_ERROR(int32_t arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_HEX_FILE_CHECKSUM_ERROR, 45u, arg1);
  return msg;
}

// The map file comes first and the file it describes second; the other way round the text would
// send the user to the wrong file for memory usage.
std::unique_ptr<MSG_I> IPGMIO_MAP_FILE_INFO(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_I>(nullptr);
  msg->fill_args(k_IPGMIO_MAP_FILE_INFO, 46u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_XML_ERROR(const std::string& arg1, int32_t arg2, int32_t arg3, const std::string& arg4) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_XML_ERROR, 47u, arg1, arg2, arg3, arg4);
  return msg;
}

// For failures that have no position to report; when line and column are known, EPGMIO_XML_ERROR
// says more.
std::unique_ptr<MSG_E> EPGMIO_XML_INIT_ERROR(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_XML_INIT_ERROR, 48u, arg1);
  return msg;
}

// Accepts a device or a configuration device, since the text allows for both.
std::unique_ptr<MSG_E> EPGMIO_NOT_1532_DEVICE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_NOT_1532_DEVICE, 49u, arg1);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE, 50u);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_UNRECOGNIZED_ADAPTER() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_UNRECOGNIZED_ADAPTER, 51u);
  return msg;
}

// The argument is the type of file to be generated, not a file name, as it stands directly before
// the word "file".
std::unique_ptr<MSG_E> EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES, 56u, arg1);
  return msg;
}

// Worded exactly like OPGMIO_CFG_DEVICE_DONT_SUP_RU, so on screen only the number or identifier
// can tell which of the two was raised.
std::unique_ptr<MSG_O> OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD, 57u, arg1);
  return msg;
}

// The argument completes "does not have ... update turned on", so it is a word such as "remote" or
// "local", not a file or device name.
std::unique_ptr<MSG_O> OPGMIO_MISSING_REMOTE_UPDATE_FILE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_MISSING_REMOTE_UPDATE_FILE, 58u, arg1);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_NO_OLD_POF_FILE() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_NO_OLD_POF_FILE, 59u);
  return msg;
}

// Takes the same kind of word as OPGMIO_MISSING_REMOTE_UPDATE_FILE; the difference is that this
// text blames a Programmer Object File and the other an SRAM Object File.
std::unique_ptr<MSG_O> OPGMIO_NON_RMT_UPD_POF(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_NON_RMT_UPD_POF, 60u, arg1);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_CFG_DEVICE_DONT_SUP_RU(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_CFG_DEVICE_DONT_SUP_RU, 61u, arg1);
  return msg;
}

// The text calls the Programmer Object File corrupted but has no room for its name, although the
// identifier speaks of the difference file.
std::unique_ptr<MSG_O> OPGMIO_CANNT_GENERATE_DIFF_FILE() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_CANNT_GENERATE_DIFF_FILE, 62u);
  return msg;
}

// Pass the extension alone: "rbf" gives "with file extension rbf". A full path would make the
// sentence wrong.
std::unique_ptr<MSG_O> OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED, 63u, arg1);
  return msg;
}

// Remote and local update exclude each other within one file, which is the rule this text tells
// the user.
std::unique_ptr<MSG_O> OPGMIO_BOTH_REMOTE_LOCAL_FOUND() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_BOTH_REMOTE_LOCAL_FOUND, 66u);
  return msg;
}

// A MSG_W, whereas OPGMIO_CANT_FIT reports excess size as a MSG_O and names the item. This one
// names neither device nor size.
std::unique_ptr<MSG_W> WPGMIO_CANT_FIT_ASM() {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_CANT_FIT_ASM, 67u);
  return msg;
}

// One text covers both the clock frequency and the divisor, so it does not tell which of them was
// out of range.
std::unique_ptr<MSG_W> WPGMIO_ILLEGAL_FREQ_SETTINGS() {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_ILLEGAL_FREQ_SETTINGS, 68u);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_DUPLICATE_DEVICE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_DUPLICATE_DEVICE, 69u, arg1);
  return msg;
}

// Device first, file type second. With "D1" and "JAM" the text reads "Device D1 does not support
// JAM file type".
std::unique_ptr<MSG_W> WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED, 70u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS, 71u);
  return msg;
}

// Names the whole forbidden combination: HEX data in the main block beside an SRAM Object File
// with remote or local update on. Either part alone is not what the text complains about.
std::unique_ptr<MSG_O> OPGMIO_HEX_DATA_IN_MAIN_BLOCK() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_HEX_DATA_IN_MAIN_BLOCK, 72u);
  return msg;
}

// The MSG_W form of the sentence that OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD and
// OPGMIO_CFG_DEVICE_DONT_SUP_RU give as MSG_O.
std::unique_ptr<MSG_W> WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE, 73u, arg1);
  return msg;
}

std::unique_ptr<MSG_W> WPGMIO_CANT_USE_CLKUSR_IN_PGMR() {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_CANT_USE_CLKUSR_IN_PGMR, 74u);
  return msg;
}

// Gives no line, value or file name, so the user learns only that the Conversion Setup File could
// not be read.
std::unique_ptr<MSG_O> OPGMIO_COF_PARSE_ERROR() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_COF_PARSE_ERROR, 75u);
  return msg;
}

// The device the design was compiled for comes first, then the bitstream that the ini file demands
// instead.
std::unique_ptr<MSG_I> IPGMIO_FORCING_GEN_BITSTREAM(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_I>(nullptr);
  msg->fill_args(k_IPGMIO_FORCING_GEN_BITSTREAM, 76u, arg1, arg2);
  return msg;
}

// The value from the ini file, which is used, comes first; the one it replaces comes second. Both
// are strings, so units are written by the caller.
std::unique_ptr<MSG_I> IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_I>(nullptr);
  msg->fill_args(k_IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY, 77u, arg1, arg2);
  return msg;
}

// With "0", "0x0-0xFF", "1" and "0x80-0x17F" the text reads "The requested address range for page
// 0 (0x0-0xFF) overlaps with the address range for page 1 (0x80-0x17F)".
std::unique_ptr<MSG_O> OPGMIO_DATA_OVERLAP(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_DATA_OVERLAP, 78u, arg1, arg2, arg3, arg4);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_SETTING_FOR_CDSBIN_FILE, 79u);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT, 80u, arg1);
  return msg;
}

// All four are int32_t, so no wrong order is caught by the compiler. With 0, 65536, 100 and 200
// the text reads "Page start address 65536 and size 200 do not match original page start address 0
// and size 100". Values up to 2147483647 fit the parameters.
std::unique_ptr<MSG_O> OPGMIO_INVALID_ADDR_SPECIFIED(int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_ADDR_SPECIFIED, 81u, arg1, arg2, arg3, arg4);
  return msg;
}

// Shows the new address alone. OPGMIO_INVALID_START_ADDR_SPECIFIED gives both the original and the
// new one.
std::unique_ptr<MSG_O> OPGMIO_INVALID_START_ADDR(int32_t arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_START_ADDR, 82u, arg1);
  return msg;
}

// The rule in the text is that page 0 and page 1 both have to be used, so it applies when either
// is absent.
std::unique_ptr<MSG_O> OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES, 83u);
  return msg;
}

// Covers a start address, an end address or both beyond the memory, and prints none of them.
std::unique_ptr<MSG_O> OPGMIO_BAD_ADDR_SPECIFIED() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_BAD_ADDR_SPECIFIED, 84u);
  return msg;
}

// The code goes through a decimal insert, so a negative value would print with its sign.
std::unique_ptr<MSG_O> OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR(int32_t arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR, 85u, arg1);
  return msg;
}

// The general failure for such a file. The messages numbered 87 to 92 name a narrower cause or
// kind of trouble and tell the user more where one of them applies.
std::unique_ptr<MSG_E> EPGMIO_BSR_INIT_ERROR(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_BSR_INIT_ERROR, 86u, arg1);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_VERION_MISSING(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_PGMIO_BSR_VERION_MISSING, 87u, arg1);
  return msg;
}

// Pass the file name once; the text repeats it by itself.
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_DEV_PIN_MISSING(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_PGMIO_BSR_DEV_PIN_MISSING, 88u, arg1);
  return msg;
}

// Says that a value is absent from some bsr_cell element, not which one. Its neighbour
// EPGMIO_PGMIO_BSR_DEV_PIN_MISSING does the same for pin names.
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_VALUE_MISSING(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_PGMIO_BSR_VALUE_MISSING, 89u, arg1);
  return msg;
}

// Questions whether the file is an I/O Pin State File at all, while the messages before it accept
// the type and complain about its content.
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_IPS_TAG_MISING(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_PGMIO_BSR_IPS_TAG_MISING, 90u, arg1);
  return msg;
}

// The pin names are present but not known. The text does not list them; its argument is the file.
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_UNKNOWN_PIN(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_PGMIO_BSR_UNKNOWN_PIN, 91u, arg1);
  return msg;
}

// The last resort among the I/O Pin State File messages, for trouble that fits none of the
// narrower texts.
std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_UNKNOWN_ERROR(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_PGMIO_BSR_UNKNOWN_ERROR, 92u, arg1);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_SVF_CANTSUPPORT_SAMPLE() {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_SVF_CANTSUPPORT_SAMPLE, 93u);
  return msg;
}

// For the case that no Serial Flash Loader device is given. When one is given but unsuitable,
// OPGMIO_ILLEGAL_HLPR_DEVICE names it.
std::unique_ptr<MSG_O> OPGMIO_SFL_HLPR_DEVICE_MISSING() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_SFL_HLPR_DEVICE_MISSING, 94u);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_ILLEGAL_HLPR_DEVICE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_ILLEGAL_HLPR_DEVICE, 95u, arg1);
  return msg;
}

// With "D1" and "a.ips" the text reads "Device in I/O Pin State File a.ips does not match device
// D1 in Programmer window".
std::unique_ptr<MSG_E> EPGMIO_IPS_DEVICE_MISMATCH(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_IPS_DEVICE_MISMATCH, 96u, arg1, arg2);
  return msg;
}

// The argument is the device for which an ISC file was asked, and the text puts the limit on the
// software. EPGMIO_NOT_1532_DEVICE puts it on the device.
std::unique_ptr<MSG_E> EPGMIO_IEEE1532_NOT_SUPPORTED_YET(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_IEEE1532_NOT_SUPPORTED_YET, 97u, arg1);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP, 98u);
  return msg;
}

// Gives the line alone. The text says "JCF or DCF file" because the type is not passed, and the
// file name is not either.
std::unique_ptr<MSG_E> EPGMIO_VARROW_SYNTAX_ERROR(int32_t arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_VARROW_SYNTAX_ERROR, 99u, arg1);
  return msg;
}

// The number is that of the device which is absent, not the length of the chain.
std::unique_ptr<MSG_E> EPGMIO_INCOMPLETE_CHAIN(int32_t arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_INCOMPLETE_CHAIN, 100u, arg1);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_UNSUPPORTED_CONFIG_FILE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_UNSUPPORTED_CONFIG_FILE, 101u, arg1);
  return msg;
}

// With "D1", "IR length 10" and "IR length 8" the text says that the IR length 10 in the JCF file
// is different from the IR length 8 in the database.
std::unique_ptr<MSG_E> EPGMIO_JCF_DEVICE_MISMATCH(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_JCF_DEVICE_MISMATCH, 102u, arg1, arg2, arg3);
  return msg;
}

// Names the file that could not be attached but neither the file it belongs to nor a reason.
std::unique_ptr<MSG_E> EPGMIO_CANT_LOAD_CHILD_FILE(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_CANT_LOAD_CHILD_FILE, 103u, arg1);
  return msg;
}

// Original address first, new address second. With 0 and 4096 the text reads "Page start address
// 4096 do not match original page start address 0".
std::unique_ptr<MSG_O> OPGMIO_INVALID_START_ADDR_SPECIFIED(int32_t arg1, int32_t arg2) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_INVALID_START_ADDR_SPECIFIED, 104u, arg1, arg2);
  return msg;
}

// Applies when compression makes the data larger, and the text tells the user the way out, which
// is to turn it off.
std::unique_ptr<MSG_O> OPGMIO_COMPRESSION_FAILED() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_COMPRESSION_FAILED, 105u);
  return msg;
}

// The option address comes first, then the page it collides with and that page's address range.
// All three are strings formatted by the caller, so a number for the page has to be converted.
std::unique_ptr<MSG_O> OPGMIO_BAD_OPTION_ADDRESS(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_BAD_OPTION_ADDRESS, 106u, arg1, arg2, arg3);
  return msg;
}

// For an option address that is illegal in itself, without showing it; a legal address that hits
// page data belongs to OPGMIO_BAD_OPTION_ADDRESS.
std::unique_ptr<MSG_O> OPGMIO_ILLEGAL_OPTION_ADDRESS() {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_ILLEGAL_OPTION_ADDRESS, 107u);
  return msg;
}

std::unique_ptr<MSG_W> WPGMIO_PFL_WITH_NON_NUMBAT_DEV(const std::string& arg1) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_PFL_WITH_NON_NUMBAT_DEV, 108u, arg1);
  return msg;
}

// The check behind this text is about 16-bit words, so an odd byte address in the main block is
// what it describes. The address is not printed.
std::unique_ptr<MSG_W> WPGMIO_HEX_FILE_NOT_WORD_ALIGN(const std::string& arg1) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_HEX_FILE_NOT_WORD_ALIGN, 109u, arg1);
  return msg;
}

// The unknown construct comes first and the file second. The kind is MSG_I, so an unknown item is
// reported as information and not as an error.
std::unique_ptr<MSG_I> IPGMIO_UNKNOWN_TAG_ENCOUNTERED(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_I>(nullptr);
  msg->fill_args(k_IPGMIO_UNKNOWN_TAG_ENCOUNTERED, 110u, arg1, arg2);
  return msg;
}

// Two byte counts, the one from the ini file before the one it replaces. With 4 and 2 the text
// reads "use of 4 pad byte(s) instead of 2 pad byte(s)".
std::unique_ptr<MSG_I> IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING(int32_t arg1, int32_t arg2) {
  auto msg = std::make_unique<MSG_I>(nullptr);
  msg->fill_args(k_IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING, 111u, arg1, arg2);
  return msg;
}

// The second argument says what is absent and must fit after "holds no". With "a.db", "IR length"
// and "D1" the text reads "Device database a.db holds no IR length for device D1".
std::unique_ptr<MSG_E> EPGMIO_DEVICE_DATA_MISSING(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_DEVICE_DATA_MISSING, 120u, arg1, arg2, arg3);
  return msg;
}

// The count is passed as text, so std::to_string or the like is needed at the call. It also means
// that the count is not bound to the range of int32_t.
std::unique_ptr<MSG_W> WPGMIO_DATA_AFTER_CHECKSUM(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_DATA_AFTER_CHECKSUM, 121u, arg1, arg2);
  return msg;
}

// The second argument is the reason and ends the sentence after a colon, so it should carry no
// closing full stop of its own if the text is to match the others.
std::unique_ptr<MSG_E> EPGMIO_FILE_ACCESS_ERROR(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_FILE_ACCESS_ERROR, 122u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_FILE_WRITE_ERROR(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_FILE_WRITE_ERROR, 124u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_W> WPGMIO_DEVICE_LIST_NOT_READ(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_DEVICE_LIST_NOT_READ, 125u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_W> WPGMIO_DEVICE_LIST_BAD_VALUE(int32_t arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_DEVICE_LIST_BAD_VALUE, 126u, arg1, arg2, arg3);
  return msg;
}

// Line number, list file, device name. The limit of 255 is written into the text and is not an
// argument, so a change of the limit in the checking code needs a change of the constant too.
std::unique_ptr<MSG_W> WPGMIO_DEVICE_LIST_IR_LENGTH(int32_t arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_DEVICE_LIST_IR_LENGTH, 123u, arg1, arg2, arg3);
  return msg;
}

// A MSG_W with careful wording: the file "may be" incomplete, since the absence of the last record
// does not prove that data is lost.
std::unique_ptr<MSG_W> WPGMIO_HEX_FILE_NO_END_RECORD(const std::string& arg1) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_HEX_FILE_NO_END_RECORD, 140u, arg1);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_HEX_DATA_RUN_TOO_LONG(const std::string& arg1, int32_t arg2, int32_t arg3) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_HEX_DATA_RUN_TOO_LONG, 141u, arg1, arg2, arg3);
  return msg;
}

// The argument is the device. The text tells the user that the key is refused, so it fits a caller
// that rejects the key rather than one that drops it and goes on.
std::unique_ptr<MSG_E> EPGMIO_ENCRYPTION_NOT_SUPPORTED(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_ENCRYPTION_NOT_SUPPORTED, 160u, arg1);
  return msg;
}

// The counterpart of EPGMIO_ENCRYPTION_NOT_SUPPORTED for compression, again naming the device and
// stating a refusal.
std::unique_ptr<MSG_E> EPGMIO_COMPRESSION_NOT_SUPPORTED(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_COMPRESSION_NOT_SUPPORTED, 161u, arg1);
  return msg;
}

// The middle argument is the number of the key, not how many are absent. With "top", 1 and "D1"
// the text reads "Design top is to be encrypted, but encryption key 1 of device D1 is missing".
std::unique_ptr<MSG_E> EPGMIO_ENCRYPTION_KEY_MISSING(const std::string& arg1, int32_t arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_ENCRYPTION_KEY_MISSING, 220u, arg1, arg2, arg3);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_COF_LINE_ERROR(int32_t arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_COF_LINE_ERROR, 200u, arg1, arg2, arg3);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_CHAIN_TOO_LONG(const std::string& arg1, int32_t arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_CHAIN_TOO_LONG, 201u, arg1, arg2);
  return msg;
}

// The argument is the output file that was asked for. The text lists the two formats to use
// instead, so it has to be edited along with any change in what can be written.
std::unique_ptr<MSG_E> EPGMIO_DIFF_STAPL_NOT_SUPPORTED_YET(const std::string& arg1) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_DIFF_STAPL_NOT_SUPPORTED_YET, 240u, arg1);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_HEX_AREA_NOT_ON_DEVICE(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_HEX_AREA_NOT_ON_DEVICE, 180u, arg1, arg2, arg3);
  return msg;
}

std::unique_ptr<MSG_O> OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_O>(nullptr);
  msg->fill_args(k_OPGMIO_HEX_FILE_NOT_FOR_FILE_TYPE, 181u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_HEX_RECORD_ERROR(int32_t arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_HEX_RECORD_ERROR, 182u, arg1, arg2, arg3);
  return msg;
}

std::unique_ptr<MSG_W> WPGMIO_HEX_FILE_NO_DATA(const std::string& arg1) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_HEX_FILE_NO_DATA, 183u, arg1);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_PGMIO_BSR_INVALID_VALUE(const std::string& arg1, int32_t arg2, const std::string& arg3, const std::string& arg4) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_PGMIO_BSR_INVALID_VALUE, 184u, arg1, arg2, arg3, arg4);
  return msg;
}

std::unique_ptr<MSG_E> EPGMIO_NOT_COF_FILE(const std::string& arg1, const std::string& arg2) {
  auto msg = std::make_unique<MSG_E>(nullptr);
  msg->fill_args(k_EPGMIO_NOT_COF_FILE, 185u, arg1, arg2);
  return msg;
}

std::unique_ptr<MSG_W> WPGMIO_COF_LINE_WARNING(int32_t arg1, const std::string& arg2, const std::string& arg3) {
  auto msg = std::make_unique<MSG_W>(nullptr);
  msg->fill_args(k_WPGMIO_COF_LINE_WARNING, 186u, arg1, arg2, arg3);
  return msg;
}
