/*
 * Checks path splitting, the extension table, binary and text streams, whole-file replacement,
 * temporary files, number and frequency parsing, and version texts. The file tests write through
 * the library into a scratch directory and then compare raw bytes, modes or directory listings, so
 * a fault in the library's own reader cannot hide one in its writer. The device database directory
 * is process-wide state, so the test that changes it also puts it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "confkit/platform/buildstamp.h"
#include "confkit/platform/clockfmt.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

TEST(PathkitTest, PathParts) {
  FIO_PATH p("/a/b.dir/design.v2.SOF");
  EXPECT_EQ(p.get_directory(), "/a/b.dir");
  EXPECT_EQ(p.get_base_name(), "design.v2");
  EXPECT_EQ(p.get_file_name(), "design.v2.SOF");
  EXPECT_EQ(p.get_extension(), "SOF");
  EXPECT_EQ(p.get_dot_extension_lower(), ".sof");
  // set_extension works on a temporary copy here, so p is unchanged. Only the text after the last
  // dot is replaced: design.v2.SOF becomes design.v2.pof, not design.pof.
  EXPECT_EQ(FIO_PATH(p).set_extension("pof").str(), "/a/b.dir/design.v2.pof");
  // The extension may be given with or without its dot. With none in the file name, the dot in the
  // directory b.dir must not be taken for one.
  EXPECT_EQ(FIO_PATH("/a/b.dir/noext").set_extension(".rbf").str(), "/a/b.dir/noext.rbf");
  EXPECT_EQ(FIO_PATH("/a/b.dir/noext").get_extension(), "");
  EXPECT_EQ(FIO_PATH("rel/x.sof").get_full_path(),
            FIO_FILE_SYSTEM::current_directory() + "/rel/x.sof");
  // "." is dropped and ".." cancels the b before it, which leaves /a/c.jam.
  EXPECT_EQ(FIO_PATH("/a/./b/../c.jam").get_full_path(), "/a/c.jam");
}

TEST(PathkitTest, ExtensionTableIsOneDistinctTable) {
  EXPECT_STREQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(69), ".sof");
  EXPECT_STREQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(70), ".pof");
  EXPECT_STREQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(72), ".jam");
  EXPECT_STREQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(73), ".jbc");
  EXPECT_STREQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_BOOT_DATA), ".o");
  EXPECT_STREQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(1), "");
  std::set<std::string> seen;
  for (int type = 0; type < 200; ++type) {
    const std::string ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
    // Type numbers with no extension yield an empty string and are passed over, so gaps in the
    // numbering are allowed.
    if (ext.empty()) continue;
    EXPECT_TRUE(seen.insert(ext).second) << "duplicate extension " << ext;
    // The lookup must give back the same number even for upper case text. Two types sharing one
    // extension could not both pass this, hence the distinctness check above.
    EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_type_by_extension(gen_upper(ext)), type);
  }
  // The loop above skips empty entries and so would not notice a lost one; these types must have
  // an extension.
  for (int type : {69, 70, 71, 72, 73, 75, 86, 91}) {
    EXPECT_NE(std::string(FIO_EXTENSION_TYPE_INFO::get_extension_string(type)), "") << type;
  }
}

TEST(PathkitTest, BinaryStreamsAreLittleEndianAndBounded) {
  ScratchDir dir;
  const std::string path = dir.file("x.bin");
  {
    FIO_BIN_OFILE out(path, 32768);
    ASSERT_TRUE(out.good());
    out.write_u16(0x1234);
    out.write_u32(0xA1B2C3D4);
    out.write_u8(7);
    ASSERT_TRUE(out.close());
  }
  // The low byte comes first and there is no padding: 0x1234 gives 34 12, 0xA1B2C3D4 gives D4 C3
  // B2 A1, and the single byte 7 follows, 2 + 4 + 1 = 7 bytes in all.
  EXPECT_EQ(read_bytes(path), (std::vector<uint8_t>{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 7}));
  FIO_FILE_STATUS st;
  ASSERT_TRUE(FIO_FILE_SYSTEM::status(path, st));
  EXPECT_EQ(st.size, 7u);
  EXPECT_TRUE(st.is_regular);
  EXPECT_TRUE(FIO_FILE_SYSTEM::exists(path));
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("missing")));

  FIO_BIN_IFILE in(path);
  uint16_t a = 0;
  uint32_t b = 0;
  uint8_t c = 0;
  // The && keeps the reads in the order of the writes and stops at the first that fails.
  ASSERT_TRUE(in.read_u16(a) && in.read_u32(b) && in.read_u8(c));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0xA1B2C3D4u);
  EXPECT_EQ(c, 7);
  // eof() is true as soon as the last byte is consumed, without a failed read first. Reading past
  // that point is what fails and clears good().
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.read_u8(c));
  EXPECT_FALSE(in.good());
}

TEST(PathkitTest, TextFilesUseCrLfOnDiskAndReadBackAsLogicalLines) {
  ScratchDir dir;
  const std::string path = dir.file("t.ttf");
  {
    FIO_TEXT_OFILE out(path);
    out.write("a\nb\n");
    ASSERT_TRUE(out.close());
  }
  // read_text shows the bytes on disk, where each \n has become \r\n; fio_read_text_file below
  // folds them back.
  EXPECT_EQ(read_text(path), "a\r\nb\r\n");
  std::string text;
  ASSERT_TRUE(fio_read_text_file(path, text));
  EXPECT_EQ(text, "a\nb\n");
}

TEST(PathkitTest, ReplaceFileIsWholeOrNothing) {
  ScratchDir dir;
  const std::string path = dir.file("list.txt");
  write_text(path, "old");
  // An unusual mode, which a newly created file would hardly get by default, so finding it
  // afterwards shows that it was carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  std::string reason;
  ASSERT_TRUE(fio_replace_file(path, "new!", 4, reason)) << reason;
  EXPECT_EQ(read_text(path), "new!");
  struct stat raw {};
  ASSERT_EQ(::stat(path.c_str(), &raw), 0);
  EXPECT_EQ(raw.st_mode & 0777, 0604u) << "the replaced file keeps its mode";
  // The listing shows that no helper file is left beside the target.
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"list.txt"});
  {
    // Larger than the file-size limit: the write fails part-way.
    FileSizeLimit limit(16);
    ASSERT_TRUE(limit.ok());
    const std::string big(64, 'x');
    // 64 bytes against a limit of 16. The old content must survive, and the checks on it come
    // after the inner scope has lifted the limit.
    EXPECT_FALSE(fio_replace_file(path, big.data(), big.size(), reason));
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_EQ(read_text(path), "new!");
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"list.txt"});
  // A writer that gives up leaves the target as it was.
  EXPECT_FALSE(fio_replace_file(
      path, [](int, const std::string&, std::string& why) { why = "no"; return false; }, reason));
  // The text that the writer callback puts in its last argument reaches the caller as the reason.
  EXPECT_EQ(reason, "no");
  EXPECT_EQ(read_text(path), "new!");
  EXPECT_FALSE(fio_replace_file(dir.file("missing/x"), "a", 1, reason));
}

TEST(UtilkitTest, TempFilesAreUniqueAndRemoved) {
  std::string kept;
  {
    GEN_TEMP_FILE a("JAM", "jam");
    GEN_TEMP_FILE b("JAM", "jam");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(FIO_PATH(a.path()).get_extension(), "jam");
    EXPECT_EQ(FIO_PATH(a.path()).get_file_name().rfind("JAM", 0), 0u);
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(a.path()));
    // The path is copied out because the object, and with it the file, is gone at the end of this
    // scope.
    kept = a.path();
  }
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(kept));
  // Failure is reported by an empty name, so callers have to test for it.
  EXPECT_EQ(gen_get_temp_filename("/nonexistent-dir-confkit", "X"), "");
}

TEST(UtilkitTest, NumbersAreLocaleIndependent) {
  long long v = 0;
  // Surrounding blanks and a 0x prefix are accepted, but the rest must be a number to its end:
  // "12a" and the empty text are refused.
  EXPECT_TRUE(gen_parse_integer(" 0x20000 ", v));
  EXPECT_EQ(v, 0x20000);
  EXPECT_TRUE(gen_parse_integer("-1", v));
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(gen_parse_integer("12a", v));
  EXPECT_FALSE(gen_parse_integer("", v));
  EXPECT_DOUBLE_EQ(gen_local_atof("2.5"), 2.5);
  // Unlike the integer parser, this one takes the leading number and ignores what follows. Text
  // without a number gives 0.0, the same as a real zero.
  EXPECT_DOUBLE_EQ(gen_local_atof(" 10.00 MHz"), 10.0);
  EXPECT_DOUBLE_EQ(gen_local_atof("x"), 0.0);
  EXPECT_EQ(gen_format_fixed(3.14159, 2), "3.14");
  EXPECT_EQ(gen_stricmp("ABC", "abc"), 0);
  EXPECT_LT(gen_stricmp("ab", "abc"), 0);
}

TEST(UtilkitTest, SeededRandomIsRepeatable) {
  GEN_RAND a(42), b(42), c(43);
  const uint32_t first = a.get_rand();
  EXPECT_EQ(first, b.get_rand());
  EXPECT_NE(first, c.get_rand());
}

TEST(UtilkitTest, ModuleAndDatabaseDirectories) {
  EXPECT_NE(gen_get_module_fullpath().find("libconfkit"), std::string::npos);
  EXPECT_EQ(gen_get_device_db_fullpath(), gen_get_module_dir() + "/devicedb");
  gen_set_device_db_fullpath("/elsewhere");
  EXPECT_EQ(gen_get_device_db_fullpath(), "/elsewhere");
  // An empty path brings back the default beside the module, which also keeps the override from
  // leaking into later tests.
  gen_set_device_db_fullpath("");
  EXPECT_EQ(gen_get_device_db_fullpath(), gen_get_module_dir() + "/devicedb");
}

TEST(UtilkitTest, LocalTimeFormatting) {
  // Only the length is checked: time zero falls in 1969 or 1970 depending on the local time zone.
  EXPECT_EQ(gen_format_local_time("%Y", std::time_t{0}).size(), 4u);
  EXPECT_FALSE(gen_get_legal_text().empty());
  EXPECT_EQ(gen_get_legal_text().back(), '\n');
}

TEST(ClockfmtTest, FrequencyTextsToMegahertz) {
  struct Case {
    const char* text;
    double mhz;
  };
  // A number without a unit counts as megahertz. An unknown unit, a negative value and text
  // without a number all give 0.0, so a caller cannot tell them from "0 MHz".
  const Case cases[] = {{"10MHz", 10.0},   {"10 MHz", 10.0}, {"500 kHz", 0.5},
                        {"1000000 Hz", 1.0}, {"25", 25.0},    {"0 MHz", 0.0},
                        {"1.5GHz", 1500.0},  {"fast", 0.0},   {"", 0.0},
                        {"10 parsecs", 0.0}, {"-5 MHz", 0.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(clk_parse_mhz(c.text), c.mhz) << c.text;
  EXPECT_EQ(BIG_TIME("33.333 MHz").to_string_without_unit(BIG_TIME::UNIT_MHZ, 2, true), "33.33");
  // A period is turned into its frequency: 1 / 100 ns is 10 MHz.
  EXPECT_EQ(BIG_TIME("100ns").to_string_without_unit(BIG_TIME::UNIT_MHZ, 2, true), "10.00");
}

TEST(BuildstampTest, VersionTexts) {
  EXPECT_STREQ(ver_get_korvex_product_name(), "Ostrel II");
  EXPECT_NE(std::string(ver_get_korvex_full_version()).find(ver_get_korvex_short_version()),
            std::string::npos);
  EXPECT_EQ(std::string(ver_get_korvex_short_version()).rfind(ver_get_korvex_mini_version(), 0),
            0u);
  EXPECT_FALSE(std::string(ver_get_korvex_copyright_ascii()).empty());
}

}  // namespace
