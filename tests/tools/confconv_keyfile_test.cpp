// confconv keyfile and convert --key-program-file: the key programming files
// of a family-6 design, what the command says (never the key), the refusals
// (naming the key file, never its contents), and nothing left in the
// temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Test-only keys.
const std::string kKey128 = "00112233445566778899aabbccddeeff";
const std::string kKey256 = kKey128 + "ffeeddccbbaa99887766554433221100";

std::string sample(const std::string& name) {
  return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/" + name + ".sof";
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Any run of 16 digits of the key, in either case, in what a run printed.
bool shows_key(const PROGRAM_RESULT& r, const std::string& digits) {
  for (size_t at = 0; at + 16 <= digits.size(); at += 16) {
    for (const std::string& piece : {digits.substr(at, 16), upper(digits.substr(at, 16))}) {
      if (r.out.find(piece) != std::string::npos || r.err.find(piece) != std::string::npos) return true;
    }
  }
  return false;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct KeyfileRun {
  ScratchDir dir;
  ScratchDir tmp;
  PROGRAM_RESULT run(const std::string& args) {
    return run_program(dir.path(), "confconv", args, "CI=true TMPDIR='" + tmp.path() + "'");
  }
};

TEST(ConfconvKeyfile, WritesTheThreeFilesOfAFamily6DesignAndShowsNoKey) {
  for (const std::string& digits : {kKey128, kKey256}) {
    SCOPED_TRACE(digits.size());
    KeyfileRun r;
    write_text(r.dir.file("design.key"), digits + "\n");
    const PROGRAM_RESULT k = r.run("keyfile '" + sample("hy215f484") + "' --key design.key -o design.kpf");
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_EQ(k.out, "JEDEC STAPL Format File ; " + r.dir.file("design.kpf.jam") + "\nKey Programming File ; " +
                         r.dir.file("design.kpf") + "\nSerial Vector Format File ; " + r.dir.file("design.kpf.svf") +
                         "\n");
    EXPECT_EQ(k.err, "");
    EXPECT_FALSE(shows_key(k, digits));
    EXPECT_EQ(directory_names(r.tmp.path()), std::vector<std::string>{});
    for (const char* name : {"design.kpf", "design.kpf.jam", "design.kpf.svf"}) {
      EXPECT_EQ(mode_of(r.dir.file(name)), 0600u) << name;
    }
    // The files read back through the STAPL reader, which keeps the key to itself.
    for (const char* name : {"design.kpf", "design.kpf.jam"}) {
      const PROGRAM_RESULT info = r.run(std::string("stapl-info ") + name);
      EXPECT_EQ(info.status, 0) << name << info.err;
      EXPECT_NE(info.out.find("Note: DEVICE = \"HY215\""), std::string::npos) << info.out;
      EXPECT_NE(info.out.find("Action: PROGRAM"), std::string::npos) << info.out;
      EXPECT_NE(info.out.find("(matches)"), std::string::npos) << info.out;
      EXPECT_NE(info.out.find("Note: KEY = (a design-security key of " + std::to_string(digits.size()) +
                              " digits, not shown)"),
                std::string::npos)
          << info.out;
      EXPECT_FALSE(shows_key(info, digits)) << name;
    }
  }
}

TEST(ConfconvKeyfile, OptionsLeaveOutTheTextAndTheSvfAndTheCompression) {
  struct CASE {
    const char* options;
    std::vector<std::string> files;
    bool zipped;
  };
  for (const CASE& c : {CASE{"--no-stapl", {"k.key", "out.kpf", "out.kpf.svf"}, true},
                        CASE{"--no-svf --uncompressed", {"k.key", "out.kpf", "out.kpf.jam"}, false},
                        CASE{"--no-stapl --no-svf", {"k.key", "out.kpf"}, true}}) {
    SCOPED_TRACE(c.options);
    KeyfileRun r;
    write_text(r.dir.file("k.key"), kKey128);
    const PROGRAM_RESULT k = r.run("keyfile --device HY230F672 --key k.key -o out.kpf " + std::string(c.options));
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_EQ(directory_names(r.dir.path()), c.files);
    EXPECT_EQ(read_text(r.dir.file("out.kpf")).rfind("JAM", 0) == 0, !c.zipped);
  }
}

TEST(ConfconvKeyfile, RefusalsNameTheKeyFileNeverTheKeyAndWriteNothing) {
  struct CASE {
    const char* key_text;  // the key file's contents
    const char* args;
    int status;
    const char* says;
  };
  const std::string bad_digit = kKey128.substr(0, 31) + "g";
  for (const CASE& c : {
           CASE{"00112233445566778899aabbccddeef", "--device HY215F484 --key k.key -o out.kpf", 1, "'k.key' holds 31"},
           CASE{bad_digit.c_str(), "--device HY215F484 --key k.key -o out.kpf", 1,
                "key file 'k.key' must hold a key of 32 or 64 hexadecimal digits"},
           CASE{kKey128.c_str(), "--device FT2020CF484 --key k.key -o out.kpf", 1,
                "FT2020CF484 takes no design-security key"},
           CASE{kKey128.c_str(), "--device NOSUCHPART --key k.key -o out.kpf", 1, "unknown device NOSUCHPART"},
           CASE{kKey128.c_str(), "--device HY215F484 --key k.key -o k.key", 1, "the output is the input file"},
           CASE{kKey128.c_str(), "--device HY215F484 --key k.key -o -", 2, "never to standard output"},
           CASE{kKey128.c_str(), "--key k.key -o out.kpf", 2, "give either a design"},
           CASE{kKey128.c_str(), "--device HY215F484 -o out.kpf", 2, "missing key"},
           CASE{kKey128.c_str(), "--device HY215F484 --key k.key", 2, "missing output"},
       }) {
    SCOPED_TRACE(c.args);
    KeyfileRun r;
    write_text(r.dir.file("k.key"), c.key_text);
    const PROGRAM_RESULT k = r.run(std::string("keyfile ") + c.args);
    EXPECT_EQ(k.status, c.status) << k.err;
    EXPECT_NE(k.err.find(c.says), std::string::npos) << k.err;
    EXPECT_FALSE(shows_key(k, kKey128)) << k.err;
    EXPECT_EQ(directory_names(r.dir.path()), std::vector<std::string>{"k.key"});
    EXPECT_EQ(directory_names(r.tmp.path()), std::vector<std::string>{});
  }
}

TEST(ConfconvKeyfile, ConvertWritesTheKeyProgrammingFileOfEachEncryptedDesign) {
  struct CASE {
    std::string designs, output;
    std::vector<std::string> key_files;
  };
  const std::string hy = "'" + sample("hy215f484") + "'";
  for (const CASE& c : {CASE{hy, "out.rbf", {"key.kpf"}}, CASE{hy + " --device CDS16", "out.pof", {"key.kpf"}},
                        CASE{hy + " " + hy, "out.rbf", {"key_1.kpf", "key_2.kpf"}}}) {
    SCOPED_TRACE(c.designs + " " + c.output);
    KeyfileRun r;
    write_text(r.dir.file("k.key"), kKey256);
    const PROGRAM_RESULT k = r.run("convert " + c.designs + " --key k.key -o " + c.output + " --key-program-file key.kpf");
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_FALSE(shows_key(k, kKey256));
    for (const std::string& name : c.key_files) {
      EXPECT_NE(k.out.find("Key Programming File ; " + r.dir.file(name) + "\n"), std::string::npos) << k.out;
      for (const std::string& file : {name, name + ".jam", name + ".svf"}) {
        EXPECT_EQ(mode_of(r.dir.file(file)), 0600u) << file;
      }
      const PROGRAM_RESULT info = r.run("stapl-info " + name);
      EXPECT_EQ(info.status, 0) << info.err;
    }
    EXPECT_EQ(directory_names(r.tmp.path()), std::vector<std::string>{});
  }
  KeyfileRun r;
  const PROGRAM_RESULT k = r.run("convert " + hy + " -o out.rbf --key-program-file key.kpf");
  EXPECT_EQ(k.status, 2);
  EXPECT_NE(k.err.find("--key-program-file writes the program of the key of --key KEYFILE"), std::string::npos)
      << k.err;
}

}  // namespace

namespace {

// The STAPL player runs the key program, byte code and text alike, on a
// simulated chain: it programs and verifies the key and the key-secure fuse
// on the device it was made for (the simulated key register takes the
// cipher's key size from the settings), and stops with error code 10 at the
// IDCODE check on another device.
TEST(ConfconvKeyfile, TheStaplPlayerProgramsTheKeyAndRefusesAnotherDevice) {
  for (const std::string& digits : {kKey128, kKey256}) {
    SCOPED_TRACE(digits.size());
    KeyfileRun r;
    write_text(r.dir.file("k.key"), digits);
    write_text(r.dir.file("ostrel.ini"), std::string("cfgcipher_key_variant=") + (digits.size() == 64 ? "0" : "1") + "\n");
    const std::string env = "CI=true OSTREL_INI='" + r.dir.file("ostrel.ini") + "'";
    ASSERT_EQ(r.run("keyfile --device HY215F484 --key k.key -o k.kpf").status, 0);
    for (const char* program : {"k.kpf", "k.kpf.jam"}) {
      const PROGRAM_RESULT same =
          run_program(r.dir.path(), "confconv", std::string("play ") + program + " --action PROGRAM --sim HY215F484", env);
      EXPECT_EQ(same.status, 0) << program << same.err;
      EXPECT_EQ(same.out.find("IDCODE verified\n"), 0u) << same.out;
      EXPECT_NE(same.out.find("Security key programming successful\n"), std::string::npos) << same.out;
      EXPECT_FALSE(shows_key(same, digits));
      const PROGRAM_RESULT other =
          run_program(r.dir.path(), "confconv", std::string("play ") + program + " --action PROGRAM --sim HY230F672", env);
      EXPECT_EQ(other.status, 10) << program << other.err;
      EXPECT_NE(other.out.find("Error: Incorrect IDCODE"), std::string::npos) << other.out;
      EXPECT_EQ(other.out.find("Security key programming successful"), std::string::npos) << other.out;
    }
  }
}

}  // namespace
