// The cipher service against the published CTR-AES vectors and against the
// openssl program, and the key sections.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/platform/cfgcipher.h"
#include "confkit/platform/keymem.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// Reads two digits per byte, so "2b7e" becomes 0x2b, 0x7e. The bound i + 1 < size drops an odd
// last digit and turns empty text into an empty vector; a pair that does not start with a number
// makes std::stoul throw.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high half of a byte first and in lower case, so 0x2b gives "2b". The expected cipher
// texts are compared as strings and must therefore be lower case too.
std::string hex_text(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

const std::string k_plain =
    "6bc1bee22e409f96e93d7e117393172a" "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef" "f69f2445df4f9b17ad2b417be66c3710";
// A whole 16-byte block, as apply() takes it, unlike the 8-byte counter given to do_something()
// below. It ends in feff, so the step to the second of the four blocks already carries: feff
// becomes ff00.
const std::string k_counter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// SP 800-38A F.5.1 and F.5.5: CTR-AES128 and CTR-AES256 encryption.
TEST(CfgCipherTest, PublishedCounterModeVectors) {
  struct Case {
    uint32_t variant;
    std::string key, cipher;
  };
  const std::vector<Case> cases = {
      {CFGCIPHER_AES128, "2b7e151628aed2a6abf7158809cf4f3c",
       "874d6191b620e3261bef6864990db6ce" "9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab" "1e031dda2fbe03d1792170a0f3009cee"},
      {CFGCIPHER_AES256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228" "f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988d" "dfc9c58db67aada613c2dd08457941a6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const CFGCIPHER cipher(c.variant);
    const auto key = hex(c.key), plain = hex(k_plain), block = hex(k_counter);
    std::vector<uint8_t> out(plain.size());
    ASSERT_EQ(cipher.apply(plain.data(), out.data(), out.size(), block.data(), key.data()), CFGCIPHER_SUCCESS);
    EXPECT_EQ(hex_text(out.data(), out.size()), c.cipher);
    // Counter mode is its own inverse, in place too.
    ASSERT_EQ(cipher.apply(out.data(), out.data(), out.size(), block.data(), key.data()), CFGCIPHER_SUCCESS);
    EXPECT_EQ(out, plain);
  }
}

// Without an argument the variant follows the setting at construction; an explicit argument such
// as 7 is accepted by the constructor and rejected only when data is processed.
TEST(CfgCipherTest, VariantComesFromTheSettingAndBadValuesFail) {
  EXPECT_EQ(CFGCIPHER().key_variant(), CFGCIPHER_AES128);
  {
    CFG_SCOPED_VALUE v("cfgcipher_key_variant", "0");
    EXPECT_EQ(CFGCIPHER().key_variant(), CFGCIPHER_AES256);
    EXPECT_EQ(CFGCIPHER().key_bytes(), 32u);
  }
  // The key has 32 bytes, enough for either variant, while src and dst hold exactly the 4 bytes
  // that the longest request below, 32 bits, needs.
  const uint8_t key[32] = {}, counter[8] = {}, src[4] = {1, 2, 3, 4};
  uint8_t dst[4];
  // Starts at a value no call here would produce, so the 0 found after the rejected variant must
  // have been written by the call itself.
  uint32_t produced = 99;
  EXPECT_EQ(CFGCIPHER(7).do_something(src, dst, 32, &produced, counter, key), CFGCIPHER_BAD_VARIANT);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(CFGCIPHER().do_something(src, dst, 32, &produced, nullptr, key), CFGCIPHER_BAD_ARGUMENT);
  // The length counts bits, and a partly used last byte counts as a whole one: 27 bits need 4
  // bytes, not 3.
  EXPECT_EQ(CFGCIPHER().do_something(src, dst, 27, &produced, counter, key), CFGCIPHER_SUCCESS);
  EXPECT_EQ(produced, 4u);  // ceil(27 / 8)
}

// What the library encrypts, the openssl program decrypts with the key and
// the counter followed by eight zero bytes as its IV.
TEST(CfgCipherTest, OpensslProgramDecryptsTheEncryptedBlock) {
  std::string out, err;
  ASSERT_EQ(run_command("openssl version", out, err), 0) << "the openssl program is needed (scripts/install-deps.sh)";
  ScratchDir dir;
  GEN_RAND rng(77);
  // 4099 bytes are 256 full blocks of 16 and 3 bytes more. The run thus ends in a partial block,
  // and the block index passes 255, which carries out of the lowest byte of the IV.
  std::vector<uint8_t> key(16), counter(8), plain(4099);
  for (auto& b : key) b = static_cast<uint8_t>(rng.get_rand());
  for (auto& b : counter) b = static_cast<uint8_t>(rng.get_rand());
  counter[7] = 0xFF;  // the low counter bytes carry into the upper half
  for (auto& b : plain) b = static_cast<uint8_t>(rng.get_rand());
  std::vector<uint8_t> encrypted;
  uint32_t produced = 0;
  ASSERT_TRUE(PGMIO_F2P::encrypt(plain.data(), static_cast<uint32_t>(plain.size() * 8), encrypted, produced,
                                 key.data(), counter.data()));
  ASSERT_EQ(produced, plain.size());
  // The buffer must be larger than the output: 32792 bits round up to 257 blocks, 4112 bytes, plus
  // 256 make at least 4368. Only the first 4099 are cipher text, so the resize below has to come
  // before the file is written, or the decrypted file would be longer than plain.
  ASSERT_GE(encrypted.size(), (plain.size() * 8 + 127) / 128 * 16 + 256);
  encrypted.resize(produced);
  EXPECT_NE(encrypted, plain);
  write_bytes(dir.file("enc.bin"), encrypted);
  const std::string command = "openssl enc -d -aes-128-ctr -K " + hex_text(key.data(), 16) + " -iv " +
                              hex_text(counter.data(), 8) + "0000000000000000 -nopad -in " +
                              dir.file("enc.bin") + " -out " + dir.file("dec.bin");
  ASSERT_EQ(run_command(command, out, err), 0) << err;
  EXPECT_EQ(read_bytes(dir.file("dec.bin")), plain);
}

TEST(KeyMemTest, SectionsAreZeroedPageSizedExcludedFromDumpsAndGoneAfterRelease) {
  KEYMEM_SECTION s;
  EXPECT_FALSE(s.is_present());
  ASSERT_TRUE(s.create());
  ASSERT_TRUE(s.is_present());
  EXPECT_EQ(s.size(), 4096u);
  // The mincore() call at the end depends on this as well: it also fails for an address that is
  // not page-aligned, which would look like an unmapped page.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data()) % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), 0u);
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s.data()[i], 0) << i;
  EXPECT_TRUE(s.is_excluded_from_dumps());
  // Marks bytes 0 to 15; finding the mark at index 15 after the move shows that the contents came
  // along and no fresh section was made.
  std::memset(s.data(), 0xA5, 16);
  // Moving hands over the pages; the source is then absent.
  KEYMEM_SECTION moved(std::move(s));
  EXPECT_FALSE(s.is_present());
  ASSERT_TRUE(moved.is_present());
  EXPECT_EQ(moved.data()[15], 0xA5);
  // Kept before release(), because data() returns null afterwards and the old address could no
  // longer be asked about.
  uint8_t* address = moved.data();
  moved.release();
  EXPECT_FALSE(moved.is_present());
  EXPECT_EQ(moved.data(), nullptr);
  // The pages are unmapped: the kernel reports them as not resident.
  unsigned char resident = 0;
  // mincore() returns 0 for a mapped range even if its pages are not in memory, so a nonzero
  // result means the range is not mapped. It fills one byte per page, hence the single byte for
  // 4096 bytes.
  EXPECT_NE(mincore(address, 4096, &resident), 0);
}

TEST(KeyMemTest, LargerSectionsTakeWholeSectionsAndAllOfThemGoOnRelease) {
  struct CASE { size_t asked; size_t size; };
  for (const CASE c : {CASE{0, 4096}, CASE{1, 4096}, CASE{4096, 4096}, CASE{4097, 8192}, CASE{3 * 4096 + 5, 4 * 4096}}) {
    KEYMEM_SECTION s;
    ASSERT_TRUE(s.create(c.asked));
    ASSERT_EQ(s.size(), c.size) << c.asked;
    EXPECT_TRUE(s.is_excluded_from_dumps());
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s.data()[i], 0) << i;
    std::memset(s.data(), 0x5A, s.size());
    uint8_t* address = s.data();
    KEYMEM_SECTION moved(std::move(s));
    EXPECT_EQ(moved.size(), c.size);
    EXPECT_EQ(s.size(), 0u);
    moved.release();
    // Every page of it is unmapped, the last one too.
    unsigned char resident = 0;
    EXPECT_NE(mincore(address + c.size - 4096, 4096, &resident), 0) << c.asked;
  }
}

}  // namespace
