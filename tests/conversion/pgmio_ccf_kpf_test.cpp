// Key programming files: the STAPL text and the SVF program compared line by
// line with the programs written out here (the key, checksum, IDCODE and
// mask filled in by the test's own readings of the key bits and the device
// list), the CRC recomputed by a routine of the test's own, the byte code
// read back through the byte-code readers, and the key kept out of every
// message, trace and leftover file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ccf_fixture.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/jtag/pgmio_jbi_data.h"
#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/jtag/pgmio_stapl_code.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/jtag/pgmio_stapl_text.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

// Test-only keys, as a user types them into a key file.
constexpr const char* kKey128 = "0123456789abcdefFEDCBA9876543210";
constexpr const char* kKey256 = "00112233445566778899aabbccddeeff" "a5a55a5a0f0ff0f01234567890abcdef";

// The key program, one line per entry; {KEY}, {CHECKSUM}, {N}, {N1}
// (n - 1), {IDCODE}, {MASK}, {DIE} and {FUSE} stand for the texts of one
// element.
const char* const kStaplProgram[] = {
    "NOTE \"STAPL_VERSION\" \"JESD71\";",
    "NOTE \"DEVICE\" \"{DIE}\";",
    "NOTE \"NOM_FREQUENCY\" \"10000\";",
    "NOTE \"MAX_FREQUENCY\" \"10100\";",
    "NOTE \"MIN_FREQUENCY\" \"9900\";",
    "NOTE \"KEY\" \"{KEY}\";",
    "NOTE \"CHECKSUM\" \"{CHECKSUM}\";",
    "ACTION CONFIGURE = EXECUTE;",
    "ACTION PROGRAM = EXECUTE;",
    "PROCEDURE EXECUTE;",
    "INTEGER error_code = 0;",
    "BOOLEAN compare_status = 0;",
    "BOOLEAN key_data[{N}] = ${KEY};",
    "BOOLEAN fuse_data[144] = ${FUSE};",
    "DRSTOP IDLE;",
    "IRSTOP IDLE;",
    "STATE RESET;",
    "STATE IDLE;",
    "DRSCAN 32, $FFFFFFFF, COMPARE ${IDCODE}, ${MASK}, compare_status;",
    "IF(compare_status == 1) THEN PRINT \"IDCODE verified\";",
    "IF(compare_status == 0) THEN PRINT \"Error: Incorrect IDCODE\";",
    "IF(compare_status == 0) THEN GOTO ABORT;",
    "IRSCAN 10, $001;",
    "WAIT 100 USEC;",
    "IRSCAN 10, $00D;",
    "WAIT 100 USEC;",
    "EXPORT \"SET_NCS\", 0;",
    "WAIT 1000 USEC;",
    "IRSCAN 10, $010;",
    "WAIT 100 USEC;",
    "DRSCAN 144, fuse_data[143..0];",
    "WAIT IDLE,  256 CYCLES, IDLE;",
    "STATE RESET;",
    "STATE IDLE;",
    "IRSCAN 10, $310;",
    "WAIT 100 USEC;",
    "DRSCAN {N}, key_data[{N1}..0];",
    "WAIT IDLE,  256 CYCLES, IDLE;",
    "EXPORT \"SET_NCS\", 1;",
    "WAIT 1000 USEC;",
    "IRSCAN 10, $001;",
    "WAIT 100 USEC;",
    "IRSCAN 10, $013;",
    "DRSCAN 4, $0, COMPARE $8, $8, compare_status;",
    "IF(compare_status == 0) THEN PRINT \"Error: Failed to program the key\";",
    "IF(compare_status == 0) THEN GOTO ABORT;",
    "EXPORT \"SET_NCS\", 0;",
    "WAIT 1000 USEC;",
    "IRSCAN 10, $0E5;",
    "WAIT IDLE, 1 CYCLES, IDLE;",
    "EXPORT \"SET_NCS\", 1;",
    "WAIT 1000 USEC;",
    "IRSCAN 10, $001;",
    "WAIT 100 USEC;",
    "IRSCAN 10, $013;",
    "DRSCAN 4, $0, COMPARE $C, $C, compare_status;",
    "IF(compare_status == 0) THEN PRINT \"Error: Failed to program the key-secure bit\";",
    "IF(compare_status == 0) THEN GOTO ABORT;",
    "PRINT \"Security key programming successful\";",
    "GOTO DONE;",
    "ABORT:",
    "error_code = 10;",
    "DONE:",
    "EXIT error_code;",
    "ENDPROC;",
};

const char* const kSvfProgram[] = {
    "!NOTE \"KEY\" \"{KEY}\";",
    "!NOTE \"CHECKSUM\" \"{CHECKSUM}\";",
    "FREQUENCY 10000.00 HZ;",
    "ENDDR IDLE;",
    "ENDIR IDLE;",
    "STATE RESET;",
    "STATE IDLE;",
    "SDR 32 TDI (FFFFFFFF) TDO ({IDCODE}) MASK ({MASK});",
    "SIR 10 TDI (001);",
    "RUNTEST 1 TCK;",
    "SIR 10 TDI (00D);",
    "RUNTEST 1 TCK;",
    "SIR 10 TDI (010);",
    "RUNTEST 1 TCK;",
    "SDR 144 TDI ({FUSE});",
    "RUNTEST 256 TCK;",
    "STATE RESET;",
    "STATE IDLE;",
    "SIR 10 TDI (310);",
    "RUNTEST 1 TCK;",
    "SDR {N} TDI ({KEY});",
    "RUNTEST 256 TCK;",
    "SIR 10 TDI (001);",
    "RUNTEST 1 TCK;",
    "SIR 10 TDI (013);",
    "SDR 4 TDI (0) TDO (8) MASK (8);",
    "SIR 10 TDI (0E5);",
    "RUNTEST IDLE 1 TCK ENDSTATE IDLE;",
    "SIR 10 TDI (001);",
    "RUNTEST 1 TCK;",
    "SIR 10 TDI (013);",
    "SDR 4 TDI (0) TDO (C) MASK (C);",
};

struct FILLS {
  std::string key, checksum, n, n1, idcode, mask, die, fuse;
};

std::string fill(std::string line, const FILLS& f) {
  const std::pair<const char*, const std::string*> names[] = {
      {"{KEY}", &f.key},       {"{CHECKSUM}", &f.checksum}, {"{N1}", &f.n1},  {"{N}", &f.n},
      {"{IDCODE}", &f.idcode}, {"{MASK}", &f.mask},         {"{DIE}", &f.die}, {"{FUSE}", &f.fuse}};
  for (const auto& [name, value] : names) {
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + value->size())) {
      line.replace(at, std::strlen(name), *value);
    }
  }
  return line;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The key's bytes by the key store's rule: the first two digits of each
// 32-digit half are its byte 15, the last two its byte 0; the second half is
// key bytes 16 to 31.
std::vector<uint8_t> key_bytes(const std::string& digits) {
  std::vector<uint8_t> bytes(digits.size() / 2);
  for (size_t half = 0; half < digits.size() / 32; ++half) {
    for (size_t pair = 0; pair < 16; ++pair) {
      bytes[16 * half + 15 - pair] =
          static_cast<uint8_t>(std::stoul(digits.substr(32 * half + 2 * pair, 2), nullptr, 16));
    }
  }
  return bytes;
}

// The key text from its bits: bit i of the key is bit i % 8 of byte i / 8;
// the digits run from bit n - 1 down to bit 0, four bits each.
std::string key_text_from_bits(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t d = bytes.size() * 2; d-- > 0;) {
    unsigned digit = 0;
    for (int b = 3; b >= 0; --b) {
      const size_t bit = 4 * d + static_cast<size_t>(b);
      digit = digit * 2 + ((bytes[bit / 8] >> (bit % 8)) & 1u);
    }
    text += "0123456789ABCDEF"[digit];
  }
  return text;
}

FILLS fills_for(const std::string& digits) {
  FILLS f;
  const std::vector<uint8_t> bytes = key_bytes(digits);
  f.key = key_text_from_bits(bytes);
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", sum);
  f.checksum = buffer;
  f.n = std::to_string(bytes.size() * 8);
  f.n1 = std::to_string(bytes.size() * 8 - 1);
  f.idcode = "020170FF";  // HY215F484 in the product device list
  f.mask = "0FFFFFFF";
  f.die = "HY215";
  f.fuse = "000000000000000000000000000000000001";
  return f;
}

// CRC-16/X-25, bit by bit: reflected polynomial 0x8408, initial 0xFFFF,
// complemented at the end.
uint16_t crc_x25(const std::string& bytes) {
  uint16_t crc = 0xFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

std::vector<std::string> split_lines(const std::string& text, const std::string& eol) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(eol, at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + eol.size();
  }
  return lines;
}


mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One conversion with one design whose element asks for a key programming
// file at dir/key.kpf, holding the digits as its key (256 bits for 64).
struct KeyConversion {
  KeyConversion(const ScratchDir& dir, const std::string& digits, const std::string& device = "HY215F484")
      : ccf(FIO_PATH(dir.file("out.pof")), "CDS16", &options, 1, 1), kpf(dir.file("key.kpf")) {
    const std::string sof = ccf_write_sof(dir, device);
    ok = !sof.empty() && ccf.add_sof_file(FIO_PATH(sof), 0, 0);
    if (!ok) return;
    CFG_SCOPED_VALUE variant("cfgcipher_key_variant", digits.size() == 64 ? "0" : "1");
    ccf.get_aes_support_level();
    PGM_CHAIN_ELEMENT& e = *ccf.get_sof_file(0, 0, 0);
    for (size_t k = 0; k < digits.size(); ++k) {
      e.set_key_char(k < 32 ? 0 : 1, static_cast<uint32_t>(k % 32 + 1), digits[k]);
    }
    ok = PGMIO_CCF::check_element_key(e, digits.size() == 64 ? CFGCIPHER_TYPE_AES256 : CFGCIPHER_TYPE_AES128) ==
         PGMIO_SRAM_SUCCESS;
    ccf.set_gen_kpf(true, 0, 0, 0);
    ccf.set_kpf_path(FIO_PATH(kpf), 0, 0, 0);
  }
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf;
  std::string kpf;
  bool ok = false;
};

std::vector<uint8_t> inflate(const std::vector<uint8_t>& zipped) {
  std::vector<uint8_t> out(1 << 20);
  uLongf size = out.size();
  if (::uncompress(out.data(), &size, zipped.data(), zipped.size()) != Z_OK) return {};
  out.resize(size);
  return out;
}

TEST(KeyProgrammingFile, TheTestsCrcRoutineGivesTheCheckValue) {
  EXPECT_EQ(crc_x25("123456789"), 0x906E);
}

TEST(KeyProgrammingFile, StaplAndSvfTextsAreTheKeyProgramLineByLineForBothKeySizes) {
  for (const std::string& digits : {std::string(kKey128), std::string(kKey256)}) {
    SCOPED_TRACE(digits.size() * 4);
    ScratchDir dir;
    KeyConversion c(dir, digits);
    ASSERT_TRUE(c.ok);
    MSG_CAPTURE capture;
    std::vector<std::string> report;
    ASSERT_TRUE(c.ccf.generate_key_prog_file(&report));
    EXPECT_TRUE(capture.internal_errors.empty());
    const FILLS f = fills_for(digits);
    std::vector<std::string> stapl;
    for (const char* line : kStaplProgram) stapl.push_back(fill(line, f));
    const std::string text = read_text(c.kpf + ".jam");
    std::vector<std::string> got = split_lines(text, "\r\n");
    ASSERT_FALSE(got.empty());
    // The last line is the CRC of every line before it, each with one LF.
    std::string covered;
    for (size_t i = 0; i + 1 < got.size(); ++i) covered += got[i] + "\n";
    char crc[16];
    std::snprintf(crc, sizeof crc, "CRC %04X;", crc_x25(covered));
    EXPECT_EQ(got.back(), crc);
    got.pop_back();
    EXPECT_EQ(got, stapl);
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "CR LF line ends";

    std::vector<std::string> svf;
    for (const char* line : kSvfProgram) svf.push_back(fill(line, f));
    EXPECT_EQ(split_lines(read_text(c.kpf + ".svf"), "\n"), svf);
    EXPECT_EQ(read_text(c.kpf + ".svf").find('\r'), std::string::npos);

    EXPECT_EQ(report, (std::vector<std::string>{"JEDEC STAPL Format File ; " + c.kpf + ".jam",
                                                "Key Programming File ; " + c.kpf,
                                                "Serial Vector Format File ; " + c.kpf + ".svf"}));
  }
}

TEST(KeyProgrammingFile, A128BitKeyIsItsDigitsInUpperCaseAnd256BitsPutKeyOneFirst) {
  // The texts the bit rule gives, written out for the two test keys.
  EXPECT_EQ(fills_for(kKey128).key, "0123456789ABCDEFFEDCBA9876543210");
  EXPECT_EQ(fills_for(kKey256).key,
            "A5A55A5A0F0FF0F01234567890ABCDEF"
            "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(fills_for(kKey128).checksum, "000007F8");
  for (const char* digits : {kKey128, kKey256}) {
    ScratchDir dir;
    KeyConversion c(dir, digits);
    ASSERT_TRUE(c.ok);
    MSG_CAPTURE capture;
    ASSERT_TRUE(c.ccf.generate_key_prog_file());
    const std::string text = read_text(c.kpf + ".jam");
    EXPECT_NE(text.find("NOTE \"KEY\" \"" + fills_for(digits).key + "\";\r\n"), std::string::npos) << text;
  }
}

TEST(KeyProgrammingFile, TheByteCodeReadsBackWithTheTextsNotesActionsAndData) {
  for (const char* digits : {kKey128, kKey256}) {
    ScratchDir dir;
    KeyConversion c(dir, digits);
    ASSERT_TRUE(c.ok);
    MSG_CAPTURE capture;
    ASSERT_TRUE(c.ccf.generate_key_prog_file());
    const std::vector<uint8_t> code = inflate(read_bytes(c.kpf));
    ASSERT_GE(code.size(), 4u) << "the key programming file is zlib data";
    EXPECT_EQ(std::string(code.begin(), code.begin() + 3), "JAM");
    uint16_t stored = 0, computed = 1;
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_check_crc(code.data(), code.size(), &stored, &computed), JBI_SUCCESS);
    EXPECT_EQ(stored, computed);

    PGMIO_STAPL_TEXT_INFO text;
    std::string error;
    ASSERT_TRUE(pgmio_read_stapl_text(read_text(c.kpf + ".jam"), text, error)) << error;
    EXPECT_TRUE(text.has_crc);
    EXPECT_EQ(text.stored_crc, text.computed_crc);
    std::vector<std::pair<std::string, std::string>> notes;
    std::string key, value;
    for (int32_t i = 0;
         PGMIO_JBI_JTAG::jbi_get_note(code.data(), code.size(), &i, key, value, JBI_NOTE_CAPACITY) == JBI_SUCCESS;) {
      notes.emplace_back(key, value);
    }
    EXPECT_EQ(notes, text.notes);
    std::vector<std::string> actions;
    for (int32_t i = 0; PGMIO_JBI_JTAG::jbi_get_action(code.data(), code.size(), &i, value, 0) == JBI_SUCCESS;) {
      actions.push_back(value);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"CONFIGURE", "PROGRAM"}));
    for (const PGMIO_STAPL_VARIABLE& v : text.variables) {
      if (!v.array) continue;
      uint32_t type = 9, count = 0;
      std::vector<uint8_t> data;
      ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_data(code.data(), code.size(), v.name, type, count, data), JBI_SUCCESS)
          << v.name;
      EXPECT_EQ(count, v.count) << v.name;
      EXPECT_EQ(data, v.data) << v.name;
    }
    // The code section decodes to the program the text parses to.
    PGMIO_STAPL_PROGRAM parsed, decoded;
    ASSERT_TRUE(pgmio_parse_stapl(read_text(c.kpf + ".jam"), parsed, error)) << error;
    ASSERT_TRUE(pgmio_jbc_to_stapl(code.data(), code.size(), decoded, error)) << error;
    EXPECT_TRUE(decoded == parsed);
    EXPECT_FALSE(parsed.blocks.empty());
    // key_data holds the key's bits: bit i is bit i % 8 of key byte i / 8.
    uint32_t type = 9, count = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_data(code.data(), code.size(), "key_data", type, count, data), JBI_SUCCESS);
    EXPECT_EQ(data, key_bytes(digits));
  }
}

TEST(KeyProgrammingFile, TheFlagsChooseTheFilesAndTheByteCodeForm) {
  struct CASE {
    uint8_t flags;
    bool text, zipped, svf;
  };
  for (const CASE k : {CASE{0x05, true, true, true}, CASE{0x07, true, false, true}, CASE{0x00, false, true, false},
                       CASE{0x02, false, false, false}, CASE{0x04, false, true, true}}) {
    SCOPED_TRACE(static_cast<int>(k.flags));
    ScratchDir dir;
    KeyConversion c(dir, kKey128);
    ASSERT_TRUE(c.ok);
    c.ccf.set_kpf_output_flags(k.flags);
    MSG_CAPTURE capture;
    ASSERT_TRUE(c.ccf.generate_key_prog_file());
    const std::vector<uint8_t> bytes = read_bytes(c.kpf);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3) == "JAM", !k.zipped);
    if (k.zipped) {
      EXPECT_FALSE(inflate(bytes).empty());
    }
    const std::vector<std::string> names = directory_names(dir.path());
    std::vector<std::string> expected = {"hy215f484.sof", "key.kpf"};
    if (k.text) expected.push_back("key.kpf.jam");
    if (k.svf) expected.push_back("key.kpf.svf");
    EXPECT_EQ(names, expected);
  }
}

TEST(KeyProgrammingFile, NothingAskedWritesNothingAndDiesOutsideTheRangeGetNoFile) {
  {
    ScratchDir dir;
    KeyConversion c(dir, kKey128);
    ASSERT_TRUE(c.ok);
    c.ccf.set_gen_kpf(false, 0, 0, 0);
    MSG_CAPTURE capture;
    EXPECT_TRUE(c.ccf.generate_key_prog_file());
    EXPECT_TRUE(capture.messages.empty());
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"hy215f484.sof"});
  }
  // A device of die 18 (no key store) and one of die 23 side by side: only
  // the second gets its files.
  ScratchDir dir;
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf(FIO_PATH(dir.file("out.pof")), "CDS16", &options, 1, 1);
  ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(ccf_write_sof(dir, "FT2020CF484")), 0, 0));
  ASSERT_TRUE(ccf.add_sof_file(FIO_PATH(ccf_write_sof(dir, "HY215F484")), 1, 0));
  PGM_CHAIN_ELEMENT& hy = *ccf.get_sof_file(1, 0, 0);
  for (uint32_t k = 0; k < 32; ++k) ASSERT_TRUE(hy.set_key_char(0, k + 1, kKey128[k]));
  for (uint32_t i = 0; i < 2; ++i) {
    ccf.set_gen_kpf(true, 0, 0, i);
    ccf.set_kpf_path(FIO_PATH(dir.file("key" + std::to_string(i) + ".kpf")), 0, 0, i);
  }
  MSG_CAPTURE capture;
  EXPECT_FALSE(ccf.generate_key_prog_file());
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"Device FT2020CF484 doesn't support encryption"});
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"ft2020cf484.sof", "hy215f484.sof", "key1.kpf",
                                                                    "key1.kpf.jam", "key1.kpf.svf"}));
}

TEST(KeyProgrammingFile, NewFilesAreTheOwnersAloneAndAReplacedFileKeepsItsMode) {
  ScratchDir dir;
  KeyConversion c(dir, kKey128);
  ASSERT_TRUE(c.ok);
  write_text(c.kpf + ".svf", "old");
  ASSERT_EQ(::chmod((c.kpf + ".svf").c_str(), 0640), 0);
  const mode_t saved = ::umask(002);
  MSG_CAPTURE capture;
  const bool ok = c.ccf.generate_key_prog_file();
  ::umask(saved);
  ASSERT_TRUE(ok);
  EXPECT_EQ(mode_of(c.kpf), 0600u);
  EXPECT_EQ(mode_of(c.kpf + ".jam"), 0600u);
  EXPECT_EQ(mode_of(c.kpf + ".svf"), 0640u);
}

// The key's digits in any case, in the order of the files or as entered.
bool shows_key(const std::string& text, const std::string& digits) {
  const std::string file_order = fills_for(digits).key;
  for (const std::string& k : {upper(digits), lower(digits), file_order, lower(file_order),
                               upper(digits.substr(0, 16)), lower(digits.substr(0, 16))}) {
    if (text.find(k) != std::string::npos) return true;
  }
  return false;
}

TEST(KeyProgrammingFile, TheKeyReachesNoMessageNoTraceAndNoLeftoverFileOnAnyPath) {
  // Each way of failing part way, and success; the temporary directory is
  // empty afterwards every time.
  enum FAULT { NONE, TEXT_COPY, BYTE_CODE, SVF, NO_TMPDIR };
  struct CASE {
    FAULT fault;
    bool result;
    const char* file_io_path;  // the path EPGMIO_FILE_IO_ERROR names, relative to the scratch directory
  };
  for (const CASE k : {CASE{NONE, true, ""}, CASE{TEXT_COPY, false, "key.kpf.jam"}, CASE{BYTE_CODE, false, "key.kpf"},
                       CASE{SVF, false, "key.kpf.svf"}, CASE{NO_TMPDIR, false, "missing/JAM"}}) {
    SCOPED_TRACE(static_cast<int>(k.fault));
    ScratchDir dir;
    ScratchDir tmp;
    const ScopedTmpdir scoped(k.fault == NO_TMPDIR ? dir.file("missing") : tmp.path());
    KeyConversion c(dir, kKey256);
    ASSERT_TRUE(c.ok);
    // A directory where a file should go makes that write fail.
    const std::string blocked = k.fault == TEXT_COPY ? c.kpf + ".jam"
                                : k.fault == BYTE_CODE ? c.kpf
                                : k.fault == SVF       ? c.kpf + ".svf"
                                                       : std::string();
    if (!blocked.empty()) {
      ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    }
    CFG_SCOPED_VALUE trace("msg_debug_trace", "on");
    MSG_CAPTURE capture;
    EXPECT_EQ(c.ccf.generate_key_prog_file(), k.result);
    EXPECT_TRUE(directory_names(tmp.path()).empty()) << directory_names(tmp.path()).front();
    std::string everything;
    for (const MSG_DELIVERED& m : capture.messages) everything += m.text + "\n";
    for (const std::string& t : capture.traces) everything += t + "\n";
    for (const std::string& t : capture.internal_errors) everything += t + "\n";
    EXPECT_FALSE(shows_key(everything, kKey256)) << everything;
    if (k.result) {
      EXPECT_TRUE(capture.messages.empty()) << everything;
    } else {
      ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_IO_ERROR"}) << everything;
      EXPECT_NE(capture.messages[0].text.find(dir.file(k.file_io_path)), std::string::npos) << everything;
    }
  }
}

TEST(KeyProgrammingFile, OpenOcdPlaysTheSvfProgram) {
  if (!have_openocd()) GTEST_SKIP() << "openocd is not installed";
  for (const char* digits : {kKey128, kKey256}) {
    ScratchDir dir;
    KeyConversion c(dir, digits);
    ASSERT_TRUE(c.ok);
    MSG_CAPTURE capture;
    ASSERT_TRUE(c.ccf.generate_key_prog_file());
    EXPECT_EQ(openocd_complaints(dir, c.kpf + ".svf", 1), std::vector<std::string>{});
  }
}

}  // namespace
