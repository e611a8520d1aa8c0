// "confconv bitstream" with --compress, --key and --chain, and
// "confconv sample --sparse".
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "test_support.h"

namespace {

// Runs the built confconv program through the shell helper and judges it by its exit status and by
// the text it leaves in out and err. The fixture first has the program write three sample files
// into a scratch directory, and the tests then feed those files back to its bitstream command.
// Tests that need other input, such as key files or another device, add it to the same directory.
int confconv(const std::string& args, std::string& out, std::string& err) {
  return run_command(built_program("confconv") + " " + args, out, err);
}

class ConfconvCrypto : public ::testing::Test {
 protected:
  // The assertions are fatal, so a test body does not run when one of its samples could not be
  // written.
  void SetUp() override {
    std::string out, err;
    ASSERT_EQ(confconv("sample --device HY215F484 --sparse " + hy, out, err), 0) << err;
    ASSERT_EQ(confconv("sample --device HY215F484 --seed 2 " + dense, out, err), 0) << err;
    ASSERT_EQ(confconv("sample --device FT2020CF484 --sparse " + ft, out, err), 0) << err;
  }
  // dir has to stay above the three paths: members are initialized in declaration order, and the
  // paths call dir.file().
  ScratchDir dir;
  const std::string hy = dir.file("hy.sof"), dense = dir.file("dense.sof"), ft = dir.file("ft.sof");
};

TEST_F(ConfconvCrypto, SparseSampleIsMostlyZeroAndRepeatable) {
  int32_t time = 0;
  std::unique_ptr<PGMIO_BITFIELD> b;
  std::unique_ptr<MIMG_BASE> image;
  PGM_DEVICE* device = nullptr;
  ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(hy, time, b, device, "", nullptr, &image));
  uint32_t set = 0;
  // Counts non-zero bytes, not set bits. The bounds below then ask for more than 2.5 % and less
  // than 10 % of the bytes.
  for (uint32_t i = 0; i < b->get_byte_size(); ++i) set += b->get_base_address()[i] != 0;
  EXPECT_LT(set, b->get_byte_size() / 10);
  EXPECT_GT(set, b->get_byte_size() / 40);
  std::string out, err;
  ASSERT_EQ(confconv("sample --device HY215F484 --sparse " + dir.file("again.sof"), out, err), 0);
  EXPECT_EQ(read_bytes(dir.file("again.sof")), read_bytes(hy));
}

TEST_F(ConfconvCrypto, CompressChecksItsOwnOutput) {
  std::string out, err;
  ASSERT_EQ(confconv("bitstream --chain " + ft + "," + hy + " --compress", out, err), 0) << err;
  EXPECT_NE(out.find("Chain of 2 device(s): FT2020CF484 HY215F484"), std::string::npos) << out.substr(0, 200);
  EXPECT_NE(out.find("Device 1 (FT2020CF484): "), std::string::npos);
  EXPECT_EQ(out.find("DO NOT MATCH"), std::string::npos);
  size_t matches = 0;
  // Moves on one character after each hit. Two hits are expected, one for each device of the
  // chain.
  for (size_t at = out.find("decompressed data match"); at != std::string::npos; at = out.find("decompressed data match", at + 1)) ++matches;
  EXPECT_EQ(matches, 2u);
  // Dense data that do not shrink are no error: the status stays 0 and the output says what was
  // sent instead.
  ASSERT_EQ(confconv("bitstream " + dense + " --compress", out, err), 0) << err;
  EXPECT_NE(out.find("compression gains nothing; sent uncompressed"), std::string::npos);
}

TEST_F(ConfconvCrypto, CompressIsRefusedForADeviceThatCannotDecompress) {
  std::string out, err;
  ASSERT_EQ(confconv("sample --device SXTA1F484 " + dir.file("s.sof"), out, err), 0);
  EXPECT_EQ(confconv("bitstream " + dir.file("s.sof") + " --compress", out, err), 1);
  EXPECT_NE(err.find("Device SXTA1F484 cannot decompress configuration data; compression is refused"),
            std::string::npos) << err;
  // This device does compress in the test above, so here it is the fpp mode that is refused.
  EXPECT_EQ(confconv("bitstream " + hy + " --compress --mode fpp", out, err), 1);
}

TEST_F(ConfconvCrypto, KeyEncryptsAndIsNeverShown) {
  const std::string key = "3a5f0c81d29e47b6a0c3f5e1d7b92468";
  const std::string reversed = "6824b9d7e1f5c3a0b6479ed2810c5f3a";
  write_text(dir.file("key.txt"), key + "\n");
  std::string out, err;
  ASSERT_EQ(confconv("bitstream " + hy + " --key " + dir.file("key.txt") + " --compress --dump", out, err), 0) << err;
  EXPECT_NE(out.find("Device 1 (HY215F484): encrypted"), std::string::npos);
  EXPECT_NE(out.find("decompressed data match"), std::string::npos);
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  // (--dump shows bytes in upper-case hexadecimal.)
  for (const std::string& text : {key, reversed, upper(key), upper(reversed)}) {
    EXPECT_EQ(out.find(text), std::string::npos);
    EXPECT_EQ(err.find(text), std::string::npos);
  }
  // 64 digits: key 0 then key 1, a 256-bit key; --aes asks for a size the
  // key file must fill.
  write_text(dir.file("two.txt"), key + reversed);
  ASSERT_EQ(confconv("bitstream " + hy + " --key " + dir.file("two.txt"), out, err), 0) << err;
  ASSERT_EQ(confconv("bitstream " + hy + " --key " + dir.file("two.txt") + " --aes 256 --compress", out, err), 0)
      << err;
  EXPECT_NE(out.find("decompressed data match"), std::string::npos);
  EXPECT_EQ(confconv("bitstream " + hy + " --key " + dir.file("key.txt") + " --aes 256", out, err), 1);
  EXPECT_NE(err.find("holds 32 hexadecimal digits; a 256-bit AES key needs 64"), std::string::npos) << err;
  EXPECT_EQ(confconv("bitstream " + hy + " --aes 256", out, err), 2);
}

TEST_F(ConfconvCrypto, BadKeyFilesAndOtherFamiliesAreRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  // 32 good digits and one more character: the rest of the file may not be ignored after a full
  // key.
  const std::string secret = "0123456789abcdef0123456789abcdefX";
  for (const Case& c : {Case{"short", "0123"}, Case{"not hex", secret}, Case{"65 digits", std::string(65, 'a')},
                        Case{"empty", ""}}) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("bad.txt"), c.text);
    std::string out, err;
    EXPECT_EQ(confconv("bitstream " + hy + " --key " + dir.file("bad.txt"), out, err), 1);
    EXPECT_NE(err.find("must hold a key of 32 or 64 hexadecimal digits"), std::string::npos) << err;
    // An empty text is found in every string, so the leak check would fail for it.
    if (!c.text.empty()) {
      EXPECT_EQ(err.find(c.text), std::string::npos);
    }
  }
  std::string out, err;
  write_text(dir.file("key.txt"), std::string(32, '1'));
  // The key itself is well formed here, which leaves the device as the reason for the refusal.
  EXPECT_EQ(confconv("bitstream " + ft + " --key " + dir.file("key.txt"), out, err), 1);
  EXPECT_NE(err.find("Device FT2020CF484 does not support configuration data encryption"), std::string::npos) << err;
  EXPECT_EQ(confconv("bitstream " + hy + " --key " + dir.file("missing.txt"), out, err), 1);
  EXPECT_NE(err.find("cannot read key file"), std::string::npos);
}

TEST_F(ConfconvCrypto, ChainListsTheAssembledBitstream) {
  std::string out, err;
  ASSERT_EQ(confconv("bitstream --chain " + hy + "," + dense, out, err), 0) << err;
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(out.rfind("Chain of 2 device(s): HY215F484 HY215F484; ", 0), 0u);
  EXPECT_NE(out.find("\nTotal: "), std::string::npos);
  // An empty name after the comma, and a file given beside --chain, end with status 2, unlike the
  // status 1 of the refusals above.
  EXPECT_EQ(confconv("bitstream --chain " + hy + ",", out, err), 2);
  EXPECT_EQ(confconv("bitstream " + hy + " --chain " + hy, out, err), 2);
}

}  // namespace
