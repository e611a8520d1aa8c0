// confconv convert through the built executable: the Raw Binary, Tabular Text
// and Intel HEX files of every bitstream family's sample and of a chain, set
// against the chain bitstream the library assembles and against srec_cat;
// the options; raw programming data; and bad input, after which nothing is
// left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack.h"
#include "test_support.h"

namespace {

using BYTES = std::vector<uint8_t>;

// Builds the path without checking that the sample exists: a missing one shows up as a failed read
// in chain_bitstream or as a nonzero status from the command. The command lines put the path in
// single quotes, so a build directory with spaces in its name still gives one argument.
std::string sample(const std::string& name) {
  return std::string(CONFKIT_BINARY_DIR) + "/samples/bitstream/" + name + ".sof";
}

using RESULT = PROGRAM_RESULT;

// Runs confconv in dir with a temporary directory of its own, which the
// command must leave empty.
RESULT confconv(const std::string& dir, const std::string& args, const std::string& env = "") {
  // A fresh directory for each run ties anything left over to this one command. The caller's env
  // is appended after TMPDIR, so a case can put its own TMPDIR in place of this one, as the case
  // without room for scratch files does.
  ScratchDir temp;
  const RESULT r =
      run_program(dir, "confconv", "convert " + args, "CI=true TMPDIR='" + temp.path() + "' " + env);
  // Checked whatever the exit status, so a refused or failed conversion has to clean up as well as
  // a successful one.
  EXPECT_TRUE(directory_names(temp.path()).empty()) << args;
  return r;
}

// The bitstream the chain assembly gives for the designs, in sending order.
BYTES chain_bitstream(const std::vector<std::string>& paths, PGMIO_PASSIVE_PROGRAMMING_MODE mode,
                      bool compress = false) {
  // The chain holds plain pointers into elements, which owns the objects, so elements has to live
  // until the bitstream is assembled. Growth of the vector moves the unique_ptrs but not the
  // objects, and the pointers already in the chain stay valid.
  std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> elements;
  PGMIO_F2P::CHAIN chain;
  for (const std::string& path : paths) {
    int32_t time = 0;
    std::unique_ptr<PGMIO_BITFIELD> bitfield;
    std::unique_ptr<MIMG_BASE> image;
    PGM_DEVICE* device = nullptr;
    std::string name;
    EXPECT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(path, time, bitfield, device, "", &name, &image)) << path;
    // An unreadable design gives an empty result. Callers that loop over cases assert that the
    // expected bytes are not empty, so an empty output file cannot pass by matching it.
    if (device == nullptr || bitfield == nullptr) return {};
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
    PGM_CHAIN_ELEMENT::create_chain_element(e.get(), device, bitfield.get(), false);
    // The element gets a display name of its own only when the name read from the file differs
    // from the device's.
    if (!name.empty() && name != device->get_name()) e->set_user_display_name(name);
    e->set_stripe_data(std::move(image));
    e->init_bv_list();
    // Has to be set before the concatenation below, which is where the elements are turned into
    // the bitstream.
    if (compress) e->set_compress_bitstream(true);
    chain.push_back(e.get());
    elements.push_back(std::move(e));
  }
  // The assembly fills a list of bit vectors, and the reversing stitch joins them into the single
  // run of bytes that the tests compare with the command's output.
  PGMIO_BIT_VECTOR_LIST reversed;
  EXPECT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, reversed, false, false, mode));
  const auto joined = PGMIO_BIT_VECTOR::reverse_byte_stitch(reversed, false);
  // The size is divided by 8 to find the end, so a bit count that is not a multiple of 8 would
  // silently lose its last bits from the comparison.
  EXPECT_EQ(joined->get_bit_size() % 8, 0u);
  return BYTES(joined->get_base_address(), joined->get_base_address() + joined->get_bit_size() / 8);
}

// The bytes of a Tabular Text File, which must keep its layout: numbers in
// fields of 3, a comma after each but the last, 16 a line, CR LF after every
// sixteenth number; the file ends in CR LF only after a full line.
BYTES ttf_bytes(const std::string& text) {
  // Walks the text one field and one separator at a time. For "  1,  2" it reads 1, checks the
  // comma at index 3, reads 2 from index 4, and returns two bytes because the text ends at index 7
  // in mid-line. Empty text never enters the loop and counts as a failure.
  BYTES bytes;
  size_t at = 0;
  while (at + 3 <= text.size()) {
    // std::stoi skips leading blanks, so a padded field such as "  7" is read as 7; a field with
    // no number at all throws, which fails the test.
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(at, 3))));
    at += 3;
    // Taken after the push, so it is true once the 16th, 32nd and so on number has been read.
    const bool line_end = bytes.size() % 16 == 0;
    if (at == text.size() && !line_end) return bytes;
    // Comparing through to the end of the text means that CR LF must be the last thing in the
    // file. With exactly 16 numbers that is 48 digits and blanks, 15 commas and 2 characters of
    // line end, 65 in all.
    if (line_end && text.compare(at, std::string::npos, "\r\n") == 0) return bytes;
    // A full line that is not the last ends in a comma and CR LF, three characters. If a 16-number
    // file lacks its final CR LF, at equals the text size here: compare accepts that position,
    // finds nothing and reports the mismatch.
    EXPECT_EQ(text.compare(at, line_end ? 3 : 1, line_end ? ",\r\n" : ","), 0) << "after byte " << bytes.size();
    at += line_end ? 3 : 1;
  }
  // Reached when fewer than three characters are left, for example after "  1,", where the comma
  // promises a number that does not come.
  ADD_FAILURE() << "the file ends inside a number or after a comma";
  return bytes;
}

// The bytes of an Intel HEX file as srec_cat reads them, its lowest address
// taken as 0 after moving it down by offset.
BYTES srec_bytes(const std::string& dir, const std::string& hex, uint32_t offset) {
  // A binary file written by srec_cat starts at address 0, so without the shift a HEX file that
  // starts at 0x1FFF0 would come back with that many bytes of filler in front of the data.
  std::string out, err;
  // Each call reuses this name and overwrites the bytes of the one before, which is why they are
  // returned as a copy.
  const std::string bin = dir + "/srec.bin";
  EXPECT_EQ(run_command("srec_cat '" + dir + "/" + hex + "' -intel -offset -" + std::to_string(offset) + " -o '" +
                            bin + "' -binary",
                        out, err),
            0)
      << err;
  return read_bytes(bin);
}

// One expected bitstream per device serves three output formats, each decoded by its own reader,
// so an error in one writer cannot hide behind the same error in another.
TEST(ConfconvConvert, EveryBitstreamFamilyToEachRawType) {
  const std::vector<std::string> names = {"dn1020sf484", "dn1040af672", "dn1060bf780", "dn1080f780",
                                          "wb150f484",   "ml630af256",  "tl130f484",   "tl150f256a",
                                          "tolm20t144",  "crg25f672",   "fta30f256",   "sxta4f672",
                                          "hy215f484",   "hy120f484",   "hy125",       "ft2040cf780",
                                          "ft2080ef780"};
  ScratchDir dir;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The command is run without --mode, so comparing with passive serial also pins down the
    // default mode.
    const BYTES expected = chain_bitstream({sample(name)}, PGMIO_PASSIVE_SERIAL);
    ASSERT_FALSE(expected.empty());
    for (const char* ext : {"rbf", "ttf", "hex"}) {
      const RESULT r = confconv(dir.path(), "'" + sample(name) + "' -o " + name + "." + ext);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // ext is a plain character pointer; making one side a std::string compares the text and not
      // the addresses.
      const std::string kind = ext == std::string("rbf")   ? "Raw Binary File"
                               : ext == std::string("ttf") ? "Tabular Text File"
                                                           : "Hexadecimal (Intel-format) File";
      // The leading line break ties the match to the start of a line, so the kind and the path
      // must stand together as one entry.
      EXPECT_NE(r.out.find("\n" + kind + " ; " + dir.file(name + "." + ext) + "\n"), std::string::npos) << r.out;
      // The size is given in both units. A bitstream of 198272 bytes must be listed as 1586176
      // bits.
      EXPECT_NE(r.out.find("; " + std::to_string(expected.size() * 8) + " bits (" +
                           std::to_string(expected.size()) + " bytes)\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(read_bytes(dir.file(name + ".rbf")), expected);
    EXPECT_EQ(ttf_bytes(read_text(dir.file(name + ".ttf"))), expected);
    EXPECT_EQ(srec_bytes(dir.path(), name + ".hex", 0), expected);
  }
}

// Sends the same two designs in both orders, one through the Raw Binary writer and the other
// through the Intel HEX writer.
TEST(ConfconvConvert, ChainIsSentFirstFileFirst) {
  ScratchDir dir;
  const std::string a = sample("ft2040cf780"), b = sample("hy215f484");
  RESULT r = confconv(dir.path(), "'" + a + "' '" + b + "' -o ab.rbf");
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 looks at the start of the text alone, so this is a test for a prefix:
  // the summary has to come first and name the devices in command-line order.
  EXPECT_EQ(r.out.rfind("Chain of 2 device(s): FT2040CF780 HY215F484; ", 0), 0u) << r.out;
  r = confconv(dir.path(), "'" + b + "' '" + a + "' -o ba.hex");
  ASSERT_EQ(r.status, 0) << r.err;
  const BYTES ab = chain_bitstream({a, b}, PGMIO_PASSIVE_SERIAL);
  const BYTES ba = chain_bitstream({b, a}, PGMIO_PASSIVE_SERIAL);
  // If both orders gave the same bytes, the two comparisons below could not tell a swapped chain
  // from a correct one.
  EXPECT_NE(ab, ba);
  EXPECT_EQ(read_bytes(dir.file("ab.rbf")), ab);
  EXPECT_EQ(srec_bytes(dir.path(), "ba.hex", 0), ba);
}

// The options, each against what the library gives for the same request.
TEST(ConfconvConvert, OptionsSteerTheBitstreamAndTheAddresses) {
  ScratchDir dir;
  const std::string ft = sample("ft2040cf780"), hy = sample("hy215f484");
  std::string out, err;
  const std::string sparse = dir.file("sparse.sof");
  // Makes the design for the compression case, which needs data that shrink well; the size check
  // after the loop depends on that.
  ASSERT_EQ(run_command(built_program("confconv") + " sample --device HY215F484 --sparse " + sparse, out, err), 0);
  // Takes its argument by value so that both iterators belong to one object even when the caller
  // passes a temporary.
  const auto reversed = [](BYTES v) { return BYTES(v.rbegin(), v.rend()); };
  struct CASE {
    const char* name;
    std::string args;
    std::string output;
    // Reading is put off in a function because the output does not exist until the loop has run
    // the command. The lambdas capture by reference, so they are valid only while this test's
    // locals live.
    std::function<BYTES()> read;  // the output's bytes
    std::function<BYTES()> expected;
  };
  // Mode 7 and "as" must give the same bitstream. From 0x1FFF0 just 16 bytes fit below 0x20000, so
  // the data cross a 64 KB boundary almost at once. Counting down from 0x7FFFFF, the 198272 bytes
  // end at 0x7FFFFF - 198272 + 1 = 0x7CF980. That lowest address holds the last byte, and srec_cat
  // reads upwards, so the expected bytes are reversed.
  const CASE cases[] = {
      {"active serial", "--mode as '" + ft + "'", "as.rbf", [&] { return read_bytes(dir.file("as.rbf")); },
       [&] { return chain_bitstream({ft}, PGMIO_ACTIVE_SERIAL); }},
      {"mode by number", "--mode 7 '" + ft + "'", "seven.rbf", [&] { return read_bytes(dir.file("seven.rbf")); },
       [&] { return chain_bitstream({ft}, PGMIO_ACTIVE_SERIAL); }},
      {"fast passive parallel", "--mode fpp '" + hy + "'", "fpp.ttf",
       [&] { return ttf_bytes(read_text(dir.file("fpp.ttf"))); },
       [&] { return chain_bitstream({hy}, PGMIO_FAST_PARALLEL); }},
      {"compressed", "--compress '" + sparse + "'", "cmp.rbf", [&] { return read_bytes(dir.file("cmp.rbf")); },
       [&] { return chain_bitstream({sparse}, PGMIO_PASSIVE_SERIAL, true); }},
      {"start across 64 KB", "--hex-start 0x1FFF0 '" + hy + "'", "start.hex",
       [&] { return srec_bytes(dir.path(), "start.hex", 0x1FFF0); },
       [&] { return chain_bitstream({hy}, PGMIO_PASSIVE_SERIAL); }},
      // Counting down, byte i lies at the start address - i.
      {"counting down", "--hex-count-down --hex-start 0x7FFFFF '" + hy + "'", "down.hex",
       [&] { return srec_bytes(dir.path(), "down.hex", 0x7FFFFF - 198272 + 1); },
       [&] { return reversed(chain_bitstream({hy}, PGMIO_PASSIVE_SERIAL)); }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const RESULT r = confconv(dir.path(), c.args + " -o " + c.output);
    ASSERT_EQ(r.status, 0) << r.err;
    const BYTES expected = c.expected();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(c.read(), expected);
  }
  // The loop shows that command and library agree, which they would also do if both ignored the
  // request. Here the compressed file must be less than half the plain size.
  EXPECT_LT(read_bytes(dir.file("cmp.rbf")).size() * 2, chain_bitstream({sparse}, PGMIO_PASSIVE_SERIAL).size());
  // Likewise shows that active serial really changes the data; otherwise the mode cases would pass
  // with the mode ignored.
  EXPECT_NE(read_bytes(dir.file("as.rbf")), chain_bitstream({ft}, PGMIO_PASSIVE_SERIAL));
  // The extension is taken in any case; the file written carries the type's own.
  const RESULT r = confconv(dir.path(), "'" + ft + "' -o UPPER.RBF");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Raw Binary File ; " + dir.file("UPPER.rbf") + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_bytes(dir.file("UPPER.rbf")), chain_bitstream({ft}, PGMIO_PASSIVE_SERIAL));
}

TEST(ConfconvConvert, KeyEncryptsAndIsNeverShown) {
  ScratchDir dir;
  const std::string key = "3a5f0c81d29e47b6a0c3f5e1d7b92468";
  // The line break at the end, as a text editor leaves it, must not count as part of the key.
  write_text(dir.file("key.txt"), key + "\n");
  const std::string hy = sample("hy215f484");
  // The debug variable is set so that anything it adds to the output is covered by the search for
  // the key below.
  const RESULT r = confconv(dir.path(), "'" + hy + "' --key key.txt --compress -o enc.rbf", "CONFKIT_DEBUG=1");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string upper = key;
  // The cast to unsigned char is needed because toupper is undefined for negative values. Both
  // spellings are searched for, since a hex dump may print its digits in upper case.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& text : {key, upper}) {
    EXPECT_EQ(r.out.find(text), std::string::npos);
    EXPECT_EQ(r.err.find(text), std::string::npos);
  }
  const BYTES encrypted = read_bytes(dir.file("enc.rbf"));
  const BYTES plain = chain_bitstream({hy}, PGMIO_PASSIVE_SERIAL);
  // A truncated or empty file would also differ from the plain bitstream, so the size is checked
  // before the inequality is given any weight.
  ASSERT_GT(encrypted.size(), 1000u);
  EXPECT_NE(encrypted, plain);
  // The data are neither plain nor merely compressed: no long run of the
  // plain bitstream's last 64 bytes survives.
  const BYTES tail(plain.end() - 64, plain.end());
  EXPECT_EQ(std::search(encrypted.begin(), encrypted.end(), tail.begin(), tail.end()), encrypted.end());
}

// Hexadecimal text of bytes, as openssl's -K and -iv take it.
std::string hex_of(const uint8_t* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 0x0F];
  }
  return text;
}

// The AES key a key file's digits make: each 32 digits are one 16-byte key
// whose first digit pair is its last byte (key 0, then key 1).
std::string aes_key_of(const std::string& digits) {
  std::string key;
  for (size_t k = 0; k < digits.size(); k += 32) {
    for (size_t pair = 32; pair >= 2; pair -= 2) key += digits.substr(k + pair - 2, 2);
  }
  return key;
}

// The bytes that lead a design's bitstream ahead of the data an encryption
// replaces (its header and CFF frames), and where in them the encryption
// counter lies.
void encryption_layout(const std::string& path, size_t& head_bytes, size_t& counter_at) {
  int32_t time = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::unique_ptr<MIMG_BASE> image;
  PGM_DEVICE* device = nullptr;
  ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(path, time, bitfield, device, "", nullptr, &image));
  PGM_CHAIN_ELEMENT e;
  PGM_CHAIN_ELEMENT::create_chain_element(&e, device, bitfield.get(), false);
  e.set_stripe_data(std::move(image));
  e.init_bv_list();
  PGMIO_F2P::CHAIN chain{&e};
  PGMIO_BIT_VECTOR_LIST reversed;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, reversed, false, false, PGMIO_PASSIVE_SERIAL));
  head_bytes = 0;
  for (const auto& v : *e.get_bv_list()) {
    if (v->get_type() != PGMIO_HEADER_FRAME && v->get_type() != PGMIO_CFF_FRAME) break;
    head_bytes += v->get_byte_size();
  }
  counter_at = 0;
  for (const PGMIO_PCF_OPTIONS& o : device->get_pcf_info()->get_first(device->get_pcf())->get_options_list()) {
    if (o.m_option == 73) counter_at = static_cast<size_t>(o.m_addr) / 8;
  }
  ASSERT_NE(counter_at, 0u);
}

// The raw outputs of a key go through the conversion's key check: the key's
// size is the key file's (32 digits AES-128, 64 digits AES-256) or --aes's,
// and the whole key is used; the openssl program decrypts the data with it.
TEST(ConfconvConvert, RawOutputsUseTheWholeKeyAtItsSize) {
  std::string out, err;
  ASSERT_EQ(run_command("openssl version", out, err), 0) << "the openssl program is needed (scripts/install-deps.sh)";
  ScratchDir dir;
  const std::string hy = sample("hy215f484");
  const std::string k32 = "3a5f0c81d29e47b6a0c3f5e1d7b92468";
  const std::string k64 = k32 + "6824b9d7e1f5c3a0b6479ed2810c5f3a";
  write_text(dir.file("k32.txt"), k32 + "\n");
  write_text(dir.file("k64.txt"), k64.substr(0, 32) + "\n" + k64.substr(32) + "\n");
  // A settings file that asks for the other key mode does not cut or pad the
  // key the command line gives.
  write_text(dir.file("aes256.ini"), "cfgcipher_key_variant=0\n");
  write_text(dir.file("aes128.ini"), "cfgcipher_key_variant=1\n");
  const BYTES plain = chain_bitstream({hy}, PGMIO_PASSIVE_SERIAL);
  size_t head = 0, counter_at = 0;
  encryption_layout(hy, head, counter_at);
  ASSERT_GT(plain.size(), head + 1000);

  struct CASE {
    const char* what;
    std::string args;
    std::string output;
    uint32_t bits;
    std::string digits;
    std::string env = "";
  };
  const CASE cases[] = {
      {"64 digits", "--key k64.txt", "k64.rbf", 256, k64},
      {"64 digits with --aes 256", "--key k64.txt --aes 256", "a256.rbf", 256, k64},
      {"64 digits, settings asking for 128 bits", "--key k64.txt", "s64.rbf", 256, k64, "OSTREL_INI=aes128.ini"},
      {"64 digits as Tabular Text", "--key k64.txt", "k64.ttf", 256, k64},
      {"64 digits as Intel HEX", "--key k64.txt", "k64.hex", 256, k64},
      {"32 digits", "--key k32.txt", "k32.rbf", 128, k32},
      {"32 digits with --aes 128", "--key k32.txt --aes 128", "a128.rbf", 128, k32},
      {"32 digits, settings asking for 256 bits", "--key k32.txt", "s32.rbf", 128, k32, "OSTREL_INI=aes256.ini"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const RESULT r = confconv(dir.path(), "'" + hy + "' " + c.args + " -o " + c.output, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& text : {k32, k64.substr(32), aes_key_of(k32), aes_key_of(k64.substr(32))}) {
      EXPECT_EQ(r.out.find(text), std::string::npos);
      EXPECT_EQ(r.err.find(text), std::string::npos);
    }
    const std::string ext = c.output.substr(c.output.size() - 3);
    const BYTES written = ext == "ttf"   ? ttf_bytes(read_text(dir.file(c.output)))
                          : ext == "hex" ? srec_bytes(dir.path(), c.output, 0)
                                         : read_bytes(dir.file(c.output));
    ASSERT_GT(written.size(), head + 17);
    write_bytes(dir.file("enc.bin"), BYTES(written.begin() + static_cast<std::ptrdiff_t>(head), written.end()));
    const std::string iv = hex_of(written.data() + counter_at, 8) + "0000000000000000";
    // The key at its own size decrypts the data; the key cut to 128 bits
    // (what was used before) does not.
    for (const uint32_t bits : {128u, 256u}) {
      const std::string key = aes_key_of(c.digits.substr(0, bits == 128 ? 32 : 64));
      if (bits > c.bits) continue;
      ASSERT_EQ(run_command("openssl enc -d -aes-" + std::to_string(bits) + "-ctr -K " + key + " -iv " + iv +
                                " -nopad -in '" + dir.file("enc.bin") + "' -out '" + dir.file("dec.bin") + "'",
                            out, err),
                0)
          << err;
      const BYTES decrypted = read_bytes(dir.file("dec.bin"));
      // The data end 2 bytes before the plain bitstream's end (its padding,
      // which follows the encrypted block and its 136 ones).
      const size_t n = plain.size() - head - 2;
      ASSERT_GE(decrypted.size(), n);
      const bool same = std::equal(decrypted.begin(), decrypted.begin() + static_cast<std::ptrdiff_t>(n),
                                   plain.begin() + static_cast<std::ptrdiff_t>(head));
      EXPECT_EQ(same, bits == c.bits) << bits << "-bit decryption";
    }
  }
}

// A whole conversion takes its key size the same way: a 64-digit key
// encrypts a serial configuration device's page with AES-256 even when the
// settings ask for 128 bits.
TEST(ConfconvConvert, ConversionUsesTheWholeKey) {
  std::string out, err;
  ASSERT_EQ(run_command("openssl version", out, err), 0) << "the openssl program is needed (scripts/install-deps.sh)";
  ScratchDir dir;
  const std::string hy = sample("hy215f484");
  const std::string k64 = "3a5f0c81d29e47b6a0c3f5e1d7b924686824b9d7e1f5c3a0b6479ed2810c5f3a";
  write_text(dir.file("k64.txt"), k64 + "\n");
  write_text(dir.file("aes128.ini"), "cfgcipher_key_variant=1\n");
  RESULT r = confconv(dir.path(), "'" + hy + "' --key k64.txt --device CDS16 --mode as -o enc.pof",
                      "OSTREL_INI=aes128.ini");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find(k64.substr(0, 32)), std::string::npos);
  // The device's image, whose page 0 is the bitstream from address 0.
  r = confconv(dir.path(), "enc.pof -o enc.rpd");
  ASSERT_EQ(r.status, 0) << r.err;
  const BYTES image = read_bytes(dir.file("enc.rpd"));
  const BYTES plain = chain_bitstream({hy}, PGMIO_ACTIVE_SERIAL);
  size_t head = 0, counter_at = 0;
  encryption_layout(hy, head, counter_at);
  ASSERT_GT(image.size(), plain.size());
  write_bytes(dir.file("enc.bin"), BYTES(image.begin() + static_cast<std::ptrdiff_t>(head),
                                         image.begin() + static_cast<std::ptrdiff_t>(plain.size())));
  ASSERT_EQ(run_command("openssl enc -d -aes-256-ctr -K " + aes_key_of(k64) + " -iv " +
                            hex_of(image.data() + counter_at, 8) + "0000000000000000 -nopad -in '" +
                            dir.file("enc.bin") + "' -out '" + dir.file("dec.bin") + "'",
                        out, err),
            0)
      << err;
  const BYTES decrypted = read_bytes(dir.file("dec.bin"));
  const size_t n = plain.size() - head - 2;
  ASSERT_GE(decrypted.size(), n);
  EXPECT_TRUE(std::equal(decrypted.begin(), decrypted.begin() + static_cast<std::ptrdiff_t>(n),
                         plain.begin() + static_cast<std::ptrdiff_t>(head)));
}

// A key whose length does not fit the key size asked for is refused, naming
// the key file, the digits found and those needed, never the key.
TEST(ConfconvConvert, KeyOfTheWrongSizeIsRefused) {
  ScratchDir dir;
  const std::string hy = sample("hy215f484");
  const std::string k32 = "3a5f0c81d29e47b6a0c3f5e1d7b92468";
  write_text(dir.file("k32.txt"), k32 + "\n");
  write_text(dir.file("k64.txt"), k32 + k32 + "\n");
  write_text(dir.file("k40.txt"), k32 + "01234567\n");
  write_text(dir.file("aes256.ini"), "cfgcipher_key_variant=0\n");
  struct CASE {
    const char* what;
    std::string args;
    int status;
    std::string message;
  };
  const CASE cases[] = {
      {"32 digits for a 256-bit key", "--key k32.txt --aes 256 -o out.rbf", 1,
       "key file 'k32.txt' holds 32 hexadecimal digits; a 256-bit AES key needs 64"},
      {"64 digits for a 128-bit key", "--key k64.txt --aes 128 -o out.ttf", 1,
       "key file 'k64.txt' holds 64 hexadecimal digits; a 128-bit AES key needs 32"},
      {"40 digits", "--key k40.txt -o out.hex", 1,
       "key file 'k40.txt' holds 40 hexadecimal digits; it must hold a key of 32 or 64 hexadecimal digits"},
      {"32 digits for a 256-bit key, whole conversion", "--key k32.txt --aes 256 -o out.pof --device CDS16 --mode as",
       1, "key file 'k32.txt' holds 32 hexadecimal digits; a 256-bit AES key needs 64"},
      {"no such key size", "--key k32.txt --aes 192 -o out.rbf", 2, "--aes: '192' is not a key size (128 or 256)"},
      {"a size without a key", "--aes 256 -o out.rbf", 2, "--aes gives the size of the key of --key"},
  };
  const std::vector<std::string> before = directory_names(dir.path());
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const RESULT r = confconv(dir.path(), "'" + hy + "' " + c.args, "OSTREL_INI=aes256.ini");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(k32), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(directory_names(dir.path()), before);
  }
}

// Compares the file with the bytes the library holds for the same Programmer Object File, in the
// same order and with nothing added before or after them.
TEST(ConfconvConvert, RawProgrammingDataOfASerialConfigurationDevice) {
  ScratchDir dir;
  std::string out, err;
  ASSERT_EQ(run_command(built_program("confconv") + " sample --device CDS4 " + dir.file("cds.pof"), out, err), 0);
  const RESULT r = confconv(dir.path(), "cds.pof -o cds.rpd");
  ASSERT_EQ(r.status, 0) << r.err;
  // Compares the whole output: this type gets a single line, without the chain summary or the bit
  // count that a bitstream file gets.
  EXPECT_EQ(r.out, "Raw Programming Data File ; " + dir.file("cds.rpd") + "\n");
  int32_t time = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(dir.file("cds.pof"), time, bitfield, device, "", nullptr, nullptr));
  EXPECT_EQ(read_bytes(dir.file("cds.rpd")),
            BYTES(bitfield->get_base_address(), bitfield->get_base_address() + bitfield->get_bit_size() / 8));
}

// Every refusal names its cause, fails, and leaves the directory as it was:
// no new file, and an earlier output of the same name untouched.
TEST(ConfconvConvert, BadInputFailsAndLeavesNothingBehind) {
  ScratchDir dir;
  const std::string hy = sample("hy215f484");
  std::string out, err;
  write_text(dir.file("junk.sof"), "not a container");
  write_text(dir.file("key.txt"), "0123");
  write_text(dir.file("old.rbf"), "the previous output");
  ASSERT_EQ(run_command("mkdir '" + dir.file("adir.rbf") + "'", out, err), 0);
  ASSERT_EQ(run_command(built_program("confconv") + " sample --device CDS4 " + dir.file("cds.pof"), out, err), 0);
  write_text(dir.file("ostrel.ini"), "pgm_force_cram_crc=12x4\n");
  struct CASE {
    const char* name;
    std::string args;
    int status;
    std::string message;
    std::string env = "";
  };
  const CASE cases[] = {
      {"missing input", "missing.sof -o out.rbf", 1, "cannot read a design from 'missing.sof'"},
      {"corrupt container", "junk.sof -o out.rbf", 1, "cannot read a design from 'junk.sof'"},
      {"unknown extension", "'" + hy + "' -o out.xyz", 1,
       "'out.xyz' names no programming file type this command writes (.pof, .jic, .hexout, .rbf, .ttf, .hex, .rpd)"},
      {"no extension", "'" + hy + "' -o out", 1, "names no programming file type"},
      {"unwritable output path", "'" + hy + "' -o missing-dir/out.rbf", 1, "cannot write 'missing-dir/out.rbf'"},
      {"output is a directory", "'" + hy + "' -o adir.rbf", 1, "cannot write 'adir.rbf'"},
      {"flash-programmed CPLD", "'" + sample("qd240t100") + "' -o out.rbf", 1,
       "is a design for QD240T100, which has no configuration bitstream"},
      {"configuration device as a bitstream", "cds.pof -o out.ttf", 1,
       "'cds.pof' is the memory image of configuration device CDS4, not a design: conversions take designs (SRAM "
       "Object Files); -o FILE.bin or FILE.hex writes the image as a flash image, -o FILE.rpd as raw programming "
       "data"},
      {"raw programming data of an FPGA", "'" + hy + "' -o out.rpd", 1,
       "Programmer Object File does not contain serial configuration device"},
      {"raw programming data of two files", "cds.pof cds.pof -o out.rpd", 1, "exactly one Programmer Object File"},
      {"mode the file type does not take", "--mode 2 '" + hy + "' -o out.rbf", 1,
       "rbf programming file type does not support selected programming mode"},
      {"mode the device does not take", "--mode fpp '" + sample("ft2040cf780") + "' -o out.rbf", 1,
       "Device FT2040CF780 does not support selected mode"},
      {"compression in fast passive parallel", "--mode fpp --compress '" + hy + "' -o out.rbf", 1,
       "Compression and encryption not supported in Fast Passive Parallel mode"},
      {"bad key file", "--key key.txt '" + hy + "' -o out.rbf", 1, "must hold a key of 32 or 64 hexadecimal digits"},
      {"internal error in the build", "--mode fpp '" + sample("sxta4f672") + "' -o old.rbf", 1,
       "building the chain's bitstream failed"},
      {"internal error from a setting", "'" + sample("hy120f484") + "' -o old.rbf", 1, "pgm_force_cram_crc",
       "OSTREL_INI=ostrel.ini"},
      {"HEX data beyond 4 GB", "--hex-start 0xFFFFFF00 '" + hy + "' -o out.hex", 1,
       "do not fit in the 32-bit address space"},
      {"HEX data below 0", "--hex-count-down --hex-start 100 '" + hy + "' -o out.hex", 1,
       "do not fit in the 32-bit address space"},
      {"no room for the scratch files", "'" + hy + "' -o out.rbf", 1,
       "cannot make a scratch directory in '" + dir.file("none") + "'", "TMPDIR=" + dir.file("none")},
      {"no output", "'" + hy + "'", 2, "missing output: -o FILE\nUsage: confconv convert"},
      {"no input", "-o out.rbf", 2, "missing input: IN.sof ... (or --setup FILE.cof)\nUsage: confconv convert"},
      {"unknown mode", "--mode xyz '" + hy + "' -o out.rbf", 2, "--mode: 'xyz' is not a programming mode"},
      {"mode out of range", "--mode 8 '" + hy + "' -o out.rbf", 2, "--mode: '8' is not a programming mode"},
      {"bad address", "--hex-start 0x100000000 '" + hy + "' -o out.hex", 2, "not an address"},
      {"HEX option for another type", "--hex-start 16 '" + hy + "' -o out.rbf", 2,
       "apply to Intel HEX output only"},
      {"key for raw programming data", "--compress cds.pof -o out.rpd", 2, "apply to bitstream outputs only"},
      {"unknown option", "--fast '" + hy + "' -o out.rbf", 2, "unknown option '--fast'\nUsage: confconv convert"},
      {"missing value", "'" + hy + "' -o", 2, "missing value for '-o'\nUsage: confconv convert"},
  };
  const std::vector<std::string> before = directory_names(dir.path());
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const RESULT r = confconv(dir.path(), c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(directory_names(dir.path()), before);
    EXPECT_EQ(read_text(dir.file("old.rbf")), "the previous output");
  }
}

}  // namespace
