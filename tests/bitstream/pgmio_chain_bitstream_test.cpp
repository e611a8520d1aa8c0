// Chain bitstream assembly: order of the elements, the first header's
// length, post-chain padding, compressed and encrypted tails, reuse and
// rebuild of element bitstreams, the empty chain; the parallel build of user
// families 5 and 6.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "confkit/bitstream/pgmio_compress.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/cfgcipher.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

// Builds configuration bitstreams from pseudo-random data and checks them bit by bit. Test data go
// into chain elements; the assembler joins these into a list whose front is sent last, while an
// element's own list is in sending order. The later tests build single elements in parallel mode
// and take the eight interleaved lanes apart again. Bits count from the low end of each byte
// throughout, as this helper reads them. Messages and internal errors are captured, so a test can
// demand exact ones or none.
bool bit(const uint8_t* d, uint64_t k) { return (d[k / 8] >> (k % 8)) & 1; }

PGM_DEVICE* dev(const std::string& name) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  // A non-fatal check, since gtest's fatal assertions need a void function; a null device is still
  // returned to the caller.
  EXPECT_NE(d, nullptr) << name;
  return d;
}

// Returns a reference to the device's own first record, not a copy. RecordOverride below relies on
// this to change what later builds see.
const PGMIO_PCF_FILE_INFO& record_of(PGM_DEVICE* d) { return *d->get_pcf_info()->get_first(d->get_pcf()); }

// one_in sets the density: 1 makes every byte random, 64 touches about one byte in 64, which
// leaves data that compress well. bits replaces the device's bit count when it is not 0. The seed
// fixes the data, so two calls with equal arguments can be compared.
std::unique_ptr<PGMIO_BITFIELD> data_for(PGM_DEVICE* d, uint32_t seed, uint32_t one_in, uint32_t bits = 0) {
  const auto& rec = record_of(d);
  uint32_t cff = 0;
  for (uint32_t l : rec.get_f2p_constants().m_crag_cff_bits) cff += l;
  auto b = std::make_unique<PGMIO_BITFIELD>("test", bits != 0 ? bits : rec.get_device_bit_count(), false, cff, false);
  GEN_RAND rng(seed);
  for (uint32_t i = 0; i < b->get_byte_size(); ++i) {
    // Takes one random number to choose the byte and, if it is chosen, a second one for its value.
    if (rng.get_rand() % one_in == 0) b->get_base_address()[i] = static_cast<uint8_t>(rng.get_rand());
  }
  b->set_option_reg(0x0001);
  // The header lane test further down looks for this value in bits 48 to 79 of lane 0.
  b->set_jtag_user_code(0xCAFEF00D);
  return b;
}

// An element as the conversion makes it: device and data, built on first use.
std::unique_ptr<PGM_CHAIN_ELEMENT> element(PGM_DEVICE* d, std::unique_ptr<PGMIO_BITFIELD> b) {
  auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
  PGM_CHAIN_ELEMENT::create_chain_element(e.get(), d, b.get(), false);
  e->init_bv_list();
  return e;
}

// Sizes in list order. For an element's own list that is sending order; for an assembled chain it
// is the reverse, with index 0 sent last.
std::vector<uint32_t> sizes(const PGMIO_BIT_VECTOR_LIST& list) {
  std::vector<uint32_t> s;
  for (const auto& v : list) s.push_back(v->get_bit_size());
  return s;
}

// Reads 32 bits with the lowest first. For first = 328 these are bytes 41 to 44 of the vector, low
// byte first.
uint32_t read32(const uint8_t* d, uint32_t first) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < 32; ++k) v |= static_cast<uint32_t>(bit(d, first + k)) << k;
  return v;
}

// Looks at the vector's own bits and not at unused ones in its last byte. A vector of no bits
// counts as all ones, so callers check the size as well.
bool all_ones(const PGMIO_BIT_VECTOR& v) {
  for (uint32_t k = 0; k < v.get_bit_size(); ++k) {
    if (!bit(v.get_base_address(), k)) return false;
  }
  return true;
}

constexpr uint32_t k_length_addr = 328;  // identifier 52 of the Halyard II option frame

// gtest makes a new fixture object for each test, so capture starts empty every time and a test
// can expect an exact list of messages.
class ChainTest : public ::testing::Test {
 protected:
  PGM_DEVICE* hy = dev("HY215F484");
  MSG_CAPTURE capture;
};

TEST_F(ChainTest, TwoPlainElementsSendInOrderAndTheFirstHeaderHoldsTheLength) {
  auto e1 = element(hy, data_for(hy, 1, 4));
  auto e2 = element(hy, data_for(hy, 2, 4));
  // The chain holds plain pointers; the elements stay owned by e1 and e2, which must live as long
  // as the chain is used.
  const PGMIO_F2P::CHAIN chain{e1.get(), e2.get()};
  PGMIO_BIT_VECTOR_LIST out;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  EXPECT_TRUE(capture.internal_errors.empty());
  EXPECT_TRUE(capture.messages.empty());
  // Sending order: element 1's vectors, then element 2's.
  std::vector<uint32_t> sent;
  // Walks backwards because the assembled list starts with the vector sent last.
  for (auto it = out.rbegin(); it != out.rend(); ++it) sent.push_back((*it)->get_bit_size());
  std::vector<uint32_t> expected = sizes(*e1->get_bv_list());
  for (uint32_t s : sizes(*e2->get_bv_list())) expected.push_back(s);
  EXPECT_EQ(sent, expected);
  uint64_t k = 0;
  // Starts at 1 to leave out the vector sent last. The length in the header is the sum of all the
  // others, less the padding bits of the one sent just before the last.
  for (size_t i = 1; i < out.size(); ++i) k += out[i]->get_bit_size();
  k -= out[1]->get_padding();
  EXPECT_EQ(read32(out.back()->get_base_address(), k_length_addr), static_cast<uint32_t>(k));
  // The second element's header keeps the length of a first build.
  EXPECT_EQ(read32(e2->get_bv_list()->front()->get_base_address(), k_length_addr), 0xFFFFFFFFu);
  // The header's CRC was rewritten with the length.
  const uint8_t* h = out.back()->get_base_address();
  // The CRC lies in bytes 48 and 49, low byte first. The range it covers ends at bit 383, right
  // before it, and takes in the length at bits 328 to 359, so a new length without a new CRC would
  // fail here.
  EXPECT_EQ(h[48] | (h[49] << 8), PGMIO_F2P::calculate_crg_crc(h, 256, 128));
}

TEST_F(ChainTest, PostChainPaddingEndsAPlainChainWithItsMessage) {
  // The setting counts bytes: 3 gives the vector of 24 ones below. The override ends with the
  // test's scope.
  CFG_SCOPED_VALUE pad("PGM_POST_CHAIN_BITSTREAM_PAD_BYTES", "3");
  auto e1 = element(hy, data_for(hy, 1, 4));
  const PGMIO_F2P::CHAIN chain{e1.get()};
  PGMIO_BIT_VECTOR_LIST out;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front()->get_bit_size(), 24u);  // the last sent
  EXPECT_TRUE(all_ones(*out.front()));
  // Setting the padding by hand is reported, and the text names the default it replaces, which is
  // 0 for a plain chain.
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING"});
  EXPECT_NE(capture.messages[0].text.find("3 pad byte(s) instead of 0"), std::string::npos) << capture.messages[0].text;
}

TEST_F(ChainTest, CompressedLastElementDropsItsLastVectorAndEndsInOnes) {
  // One byte in 64 is sparse enough for compression to gain, which the test needs; dense data
  // would be sent uncompressed.
  auto b = data_for(hy, 4, 64);
  b->set_on_chip_cmp(true);
  auto e1 = element(hy, std::move(b));
  const PGMIO_F2P::CHAIN chain{e1.get()};
  PGMIO_BIT_VECTOR_LIST out;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  EXPECT_TRUE(capture.messages.empty());
  EXPECT_TRUE(capture.internal_errors.empty());
  ASSERT_GE(out.size(), 3u);
  // Last sent: 2 bytes of ones (the default pad), before them 16 ones, before
  // them the compressed block.
  EXPECT_EQ(out[0]->get_bit_size(), 16u);
  EXPECT_EQ(out[1]->get_bit_size(), 16u);
  EXPECT_TRUE(all_ones(*out[0]) && all_ones(*out[1]));
  EXPECT_EQ(out[2]->get_type(), PGMIO_CORE_FRAME);
  // The compressed block holds the element's frames and postamble without
  // its last vector.
  const PGMIO_BIT_VECTOR_LIST& own = *e1->get_bv_list();
  PGMIO_BIT_VECTOR_LIST body;
  // The condition k + 1 < size skips the last vector and also holds for an empty list, where size
  // - 1 would wrap around.
  for (size_t k = 0; k + 1 < own.size(); ++k) {
    if (own[k]->get_type() == PGMIO_CORE_FRAME || own[k]->get_type() == PGMIO_POSTAMBLE) {
      // Copies the vector, since the element keeps its own list.
      body.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*own[k]));
    }
  }
  const auto joined = PGMIO_BIT_VECTOR::byte_stitch(body, false);
  std::vector<uint8_t> back;
  uint64_t used = 0;
  // The joined plain vector supplies the expected output size, and the unpacked bytes must then
  // equal it exactly.
  ASSERT_TRUE(pgmio_decompress_data(out[2]->get_base_address(), out[2]->get_bit_size(), joined->get_bit_size(),
                                    true, true, back, used));
  EXPECT_EQ(0, std::memcmp(back.data(), joined->get_base_address(), joined->get_byte_size()));
  EXPECT_TRUE(e1->compress_bitstream());
  // The header says the data are compressed (identifier 47 at bit 376 is 0).
  EXPECT_FALSE(bit(out.back()->get_base_address(), 376));
}

TEST_F(ChainTest, ExplicitPadOnACompressedTailIsReported) {
  CFG_SCOPED_VALUE pad("PGM_POST_CHAIN_BITSTREAM_PAD_BYTES", "0");
  auto b = data_for(hy, 4, 64);
  b->set_on_chip_cmp(true);
  auto e1 = element(hy, std::move(b));
  const PGMIO_F2P::CHAIN chain{e1.get()};
  PGMIO_BIT_VECTOR_LIST out;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  // With 0 pad bytes no pad vector is made, so the 16 closing ones move to index 0 and the
  // compressed block to index 1.
  EXPECT_EQ(out[0]->get_bit_size(), 16u);
  EXPECT_EQ(out[1]->get_type(), PGMIO_CORE_FRAME);
  ASSERT_EQ(capture.messages.size(), 1u);
  // The default for a compressed tail is 2 bytes, not the 0 of a plain chain, so an explicit 0
  // counts as a change and is reported.
  EXPECT_NE(capture.messages[0].text.find("0 pad byte(s) instead of 2"), std::string::npos);
}

TEST_F(ChainTest, SameModeReusesTheElementsVectorsAndAnotherModeRebuilds) {
  auto e1 = element(hy, data_for(hy, 7, 4));
  const PGMIO_F2P::CHAIN chain{e1.get()};
  PGMIO_BIT_VECTOR_LIST first;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, first, false, false, PGMIO_PASSIVE_SERIAL));
  // Mark the element's list: a reused list shows the mark.
  e1->get_bv_list()->push_back(std::make_unique<PGMIO_BIT_VECTOR>(8, true, PGMIO_RAW_BLOCK));
  PGMIO_BIT_VECTOR_LIST again;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, again, false, false, PGMIO_PASSIVE_SERIAL));
  // One vector more than before: the mark was sent along, so the list was reused and not built
  // again.
  EXPECT_EQ(again.size(), first.size() + 1);
  PGMIO_BIT_VECTOR_LIST fpp;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, fpp, false, false, PGMIO_FAST_PARALLEL));
  EXPECT_EQ(e1->get_bitstream_mode(), PGMIO_FAST_PARALLEL);
  // The mark is gone, so the change of mode threw the old list away. The element also remembers
  // the new mode, which decides about reuse next time.
  EXPECT_EQ(fpp.size(), first.size());
  EXPECT_TRUE(capture.internal_errors.empty());
}

TEST_F(ChainTest, EmptyChainIsFortyEightZeroBitsAndMissingDataFails) {
  const PGMIO_F2P::CHAIN empty;
  bool ok = false;
  // This overload returns one joined vector and reports success through ok, where the other one
  // fills a list.
  const auto v = PGMIO_F2P::create_concatenated_bitstream(&empty, &ok, false, false, PGMIO_PASSIVE_SERIAL);
  ASSERT_TRUE(ok);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->get_bit_size(), 48u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(v->get_base_address()[i], 0);

  auto e1 = element(hy, data_for(hy, 1, 4));
  // Has a device but no data. It stands first in the chain, yet the message below calls it index
  // 2, so that number does not count from the front.
  PGM_CHAIN_ELEMENT bare(hy);
  bare.init_bv_list();
  const PGMIO_F2P::CHAIN chain{&bare, e1.get()};
  PGMIO_BIT_VECTOR_LIST out;
  EXPECT_FALSE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  // A failed assembly leaves no partial list behind, even though the other element is complete.
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_CONFIGURATION_FILE_MISSING");
  EXPECT_NE(capture.messages[0].text.find("index 2"), std::string::npos) << capture.messages[0].text;
  // ok is still true from the empty chain above, so the call has to write false itself.
  EXPECT_EQ(PGMIO_F2P::create_concatenated_bitstream(&chain, &ok, false, false, PGMIO_PASSIVE_SERIAL), nullptr);
  EXPECT_FALSE(ok);
}

TEST_F(ChainTest, ElementFormWithPrefixSendsOnesFirst) {
  auto e1 = element(hy, data_for(hy, 1, 4));
  bool ok = false;
  const auto plain = PGMIO_F2P::create_concatenated_bitstream(e1.get(), &ok, false, false, false, PGMIO_PASSIVE_SERIAL);
  const auto with = PGMIO_F2P::create_concatenated_bitstream(e1.get(), &ok, false, false, true, PGMIO_PASSIVE_SERIAL);
  ASSERT_TRUE(ok);
  // The prefix is 176 bits, or 22 whole bytes, so the plain bitstream follows on a byte boundary
  // and memcmp can compare it from byte 22.
  ASSERT_EQ(with->get_bit_size(), plain->get_bit_size() + 176);
  for (uint32_t i = 0; i < 22; ++i) EXPECT_EQ(with->get_base_address()[i], 0xFF);
  EXPECT_EQ(0, std::memcmp(with->get_base_address() + 22, plain->get_base_address(), plain->get_byte_size()));
  bool* none = nullptr;
  // Without a place for the status the call returns null and raises an internal error that quotes
  // the broken condition.
  EXPECT_EQ(PGMIO_F2P::create_concatenated_bitstream(e1.get(), none, false, false, false, PGMIO_PASSIVE_SERIAL), nullptr);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"return_status != NULL"});
}

TEST_F(ChainTest, EncryptedElementCarriesItsCounterAndDecryptsToItsFrames) {
  auto e1 = element(hy, data_for(hy, 8, 4));
  const std::string key = "000102030405060708090a0b0c0d0e0f";
  // Key digits are numbered from 1, hence i + 1; the first argument picks key 0.
  for (uint32_t i = 0; i < key.size(); ++i) ASSERT_TRUE(e1->set_key_char(0, i + 1, key[i]));
  e1->initialize_aes_counter();
  // Copies the eight counter bytes before the assembly, so the header and the decryption are
  // checked against the value the element started with.
  const std::vector<uint8_t> counter(e1->get_aes_counter(), e1->get_aes_counter() + 8);
  const PGMIO_F2P::CHAIN chain{e1.get()};
  PGMIO_BIT_VECTOR_LIST out;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  EXPECT_TRUE(capture.internal_errors.empty());
  const uint8_t* h = out.back()->get_base_address();
  EXPECT_FALSE(bit(h, 377));  // identifier 72: encrypted
  // The counter occupies header bits 400 to 463, in the same bit order as in memory.
  for (uint32_t k = 0; k < 64; ++k) ASSERT_EQ(bit(h, 400 + k), bit(counter.data(), k)) << k;  // identifier 73
  // Sent last: 2 pad bytes, 16 ones, 136 ones, the encrypted block.
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(sizes(out)[0], 16u);
  EXPECT_EQ(sizes(out)[1], 16u);
  EXPECT_EQ(sizes(out)[2], 136u);
  const PGMIO_BIT_VECTOR& block = *out[3];
  PGMIO_BIT_VECTOR_LIST body;
  const PGMIO_BIT_VECTOR_LIST& own = *e1->get_bv_list();
  // Collects the frames and postamble without the last vector, as in the compression test: this is
  // the plain text of the encrypted block.
  for (size_t k = 0; k + 1 < own.size(); ++k) {
    if (own[k]->get_type() == PGMIO_CORE_FRAME || own[k]->get_type() == PGMIO_POSTAMBLE) {
      body.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*own[k]));
    }
  }
  const auto plain = PGMIO_BIT_VECTOR::byte_stitch(body, false);
  // Encryption must not change the length, so the block can be compared with the plain data bit
  // for bit.
  ASSERT_EQ(block.get_bit_size(), plain->get_bit_size());
  std::vector<uint8_t> back(block.get_byte_size());
  uint32_t produced = 0;
  // Running the cipher over the encrypted block with the saved counter and key 0 has to give the
  // plain data back.
  ASSERT_EQ(CFGCIPHER().do_something(block.get_base_address(), back.data(), block.get_bit_size(), &produced,
                                     counter.data(), e1->get_key(0)),
            CFGCIPHER_SUCCESS);
  EXPECT_EQ(0, std::memcmp(back.data(), plain->get_base_address(), plain->get_byte_size()));
}

TEST_F(ChainTest, CipherFailureFailsTheAssembly) {
  CFG_SCOPED_VALUE variant("cfgcipher_key_variant", "9");
  auto e1 = element(hy, data_for(hy, 8, 4));
  ASSERT_TRUE(e1->set_key_char(0, 1, 'a'));
  const PGMIO_F2P::CHAIN chain{e1.get()};
  PGMIO_BIT_VECTOR_LIST out;
  // An error from the cipher has to reach the caller as false with an empty list, the same
  // contract as for missing data.
  EXPECT_FALSE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  EXPECT_TRUE(out.empty());
}

TEST_F(ChainTest, ElementWhoseCompressionGainsNothingSaysUncompressedInItsHeader) {
  auto sparse = data_for(hy, 4, 64);
  sparse->set_on_chip_cmp(true);
  // With one_in = 1 every byte is random, so this element asks for compression that cannot gain
  // anything.
  auto dense = data_for(hy, 5, 1);
  dense->set_on_chip_cmp(true);
  auto e1 = element(hy, std::move(sparse));
  auto e2 = element(hy, std::move(dense));
  const PGMIO_F2P::CHAIN chain{e1.get(), e2.get()};
  PGMIO_BIT_VECTOR_LIST out;
  ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  EXPECT_TRUE(e1->compress_bitstream());
  // set_on_chip_cmp is just the request. After the assembly the element's answer reflects what was
  // really done, and its header has to agree.
  EXPECT_FALSE(e2->compress_bitstream());
  // Element 2's header is the first header frame after element 1's block in
  // sending order; identifier 47 (bit 376) is 1 for uncompressed data.
  std::vector<const PGMIO_BIT_VECTOR*> headers;
  // Goes backwards through the list, so headers[0] belongs to element 1 and headers[1] to element
  // 2.
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if ((*it)->get_type() == PGMIO_HEADER_FRAME) headers.push_back(it->get());
  }
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_FALSE(bit(headers[0]->get_base_address(), 376));
  EXPECT_TRUE(bit(headers[1]->get_base_address(), 376));
}

TEST_F(ChainTest, ElementWithoutADeviceFailsTheAssembly) {
  PGM_CHAIN_ELEMENT bare(nullptr);
  // The element gets 64 bits of data so that the assembly passes the missing data check and gets
  // as far as needing the device.
  bare.set_bitfield(std::make_unique<PGMIO_BITFIELD>("t", 64, false));
  bare.init_bv_list();
  const PGMIO_F2P::CHAIN chain{&bare};
  PGMIO_BIT_VECTOR_LIST out;
  EXPECT_FALSE(PGMIO_F2P::create_concatenated_bitstream(&chain, out, false, false, PGMIO_PASSIVE_SERIAL));
  EXPECT_TRUE(out.empty());
  ASSERT_FALSE(capture.internal_errors.empty());
  EXPECT_EQ(capture.internal_errors.back(), "m_device != NULL");
}

TEST(ChainObsolete, OldConversionEntryIsAnInternalError) {
  MSG_CAPTURE capture;
  // The entry does no conversion: it accepts null arguments, reports the internal error and still
  // returns true.
  EXPECT_TRUE(PGMIO_F2P::convert_sram_files(nullptr, nullptr, "x"));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"Obsolete function"});
}

// ---------------------------------------------------------------- parallel builds

// Replaces a device's record for the life of the object.
class RecordOverride {
 public:
  // Casts away const because the device's shared record itself has to change; a changed copy would
  // not reach the builds.
  explicit RecordOverride(PGM_DEVICE* d)
      : m_record(const_cast<PGMIO_PCF_FILE_INFO&>(record_of(d))), m_saved(m_record) {}
  // Runs on every way out of the scope, also when a fatal assertion returns early, so later tests
  // see the old record.
  ~RecordOverride() { m_record = m_saved; }
  PGMIO_PCF_FILE_INFO& record() { return m_record; }

 private:
  // Must stay declared before m_saved, which is initialized by copying through this reference.
  PGMIO_PCF_FILE_INFO& m_record;
  PGMIO_PCF_FILE_INFO m_saved;
};

// Lane l of an interleaved frame.
std::vector<bool> lane_of(const PGMIO_BIT_VECTOR& frame, uint32_t l) {
  std::vector<bool> lane;
  // Byte k of the frame carries bit k of all eight lanes, so lane l is found at bit 8 * k + l, and
  // the frame's byte count is the lane's length.
  for (uint32_t k = 0; k < frame.get_byte_size(); ++k) lane.push_back(bit(frame.get_base_address(), 8 * k + l));
  return lane;
}

// An independent CRC over n lane bits from first, taken lowest bit first and starting at 0xFF.
// When the data bit differs from the low bit of c, 0x110 is mixed in before the shift. From 0xFF,
// a first bit of 0 gives 0x1EF >> 1 = 0xF7 and a first bit of 1 gives 0x7F.
uint32_t crc8(const std::vector<bool>& bits, uint32_t first, uint32_t n) {
  uint32_t c = 0xFF;
  for (uint32_t k = 0; k < n; ++k) c = (bits[first + k] != (c & 1)) ? (c ^ 0x110) >> 1 : c >> 1;
  return c;
}

TEST(FppBuild, UserFamily5LanesForTwoLaneLengths) {
  struct Case {
    uint32_t p;
    std::array<uint32_t, 8> pad;
    // A lane is its padding, a start bit, p - pad data bits and 8 CRC bits, which is p + 9
    // whatever the padding. For p = 23 that is 32 with no fill; for p = 24 it is 33, and 7 ones
    // bring it to 40.
    uint32_t lane_bits, fill;
  };
  const std::vector<Case> cases = {
      {23, {0, 0, 0, 0, 0, 0, 0, 0}, 32, 0},  // e = 0: no fill
      {24, {0, 0, 0, 0, 2, 2, 2, 2}, 40, 7},  // e = 1, t = 16: seven ones
  };
  PGM_DEVICE* d = dev("SXTA1F484");
  ASSERT_EQ(d->get_user_family_type(), 5u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    // Made anew for each case, so the record is restored before the next one changes it.
    RecordOverride over(d);
    PGMIO_F2P_CONSTANTS k = over.record().get_f2p_constants();
    k.m_parallel_frame_size = c.p;
    k.m_parallel_padding_bits = c.pad;
    uint32_t f = 0;
    // Adds up the data bits of the eight lanes. Both cases give 184: 8 * 23, and 4 * 24 + 4 * 22.
    // The frame size has to match this sum.
    for (uint32_t pad : c.pad) f += c.p - pad;
    k.m_frame_bits = f;
    over.record().set_f2p_constants(&k);
    const uint32_t n = 5;
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
    // The data are sized for exactly n frames of f bits, here 184 * 5 = 920 bits, instead of the
    // device's own count.
    e->set_bitfield(data_for(d, 3, 2, f * n));
    e->init_bv_list();
    MSG_CAPTURE capture;
    PGMIO_F2P f2p(d, d->get_name(), false);
    f2p.set_pgm_mode(PGMIO_FAST_PARALLEL);
    f2p.create_bitstream(e.get(), nullptr);
    // Lanes this short cannot hold the header's 80 bits of fields: the header
    // is left out (internal error), the data frames are built.
    EXPECT_EQ(capture.internal_errors,
              std::vector<std::string>{"bit_vector->get_bit_size() == m_parallel_frame_size + m_frame_parallel_end_padding_bits"});
    const PGMIO_BIT_VECTOR_LIST& list = *e->get_bv_list();
    ASSERT_EQ(list.size(), n + 1);  // frames, postamble of 16 ones
    const PGMIO_BITFIELD* b = e->get_bitfield();
    for (uint32_t i = 0; i < n; ++i) {
      const PGMIO_BIT_VECTOR& frame = *list[i];
      ASSERT_EQ(frame.get_type(), PGMIO_CORE_FRAME);
      ASSERT_EQ(frame.get_bit_size(), 8 * c.lane_bits);
      // The fill is counted over all eight lanes: 0 bits in the first case, 56 in the second.
      EXPECT_EQ(frame.get_padding(), 8 * c.fill);
      for (uint32_t l = 0; l < 8; ++l) {
        const auto lane = lane_of(frame, l);
        const uint32_t pad = c.pad[l], len = c.p - pad;
        uint32_t o = 0;
        // Lane 7 takes the first data bits of the frame and lane 0 the last, so the offset is the
        // sum of the lanes above. In the second case lane 7 starts at 0, lane 6 at 22, lane 3 at
        // 88 and lane 0 at 160.
        for (uint32_t m = l + 1; m < 8; ++m) o += c.p - c.pad[m];
        for (uint32_t q = 0; q < pad; ++q) ASSERT_TRUE(lane[q]);
        ASSERT_FALSE(lane[pad]) << "start bit";
        for (uint32_t u = 0; u < len; ++u) {
          // The data are stored by frame bit, n frames side by side, and read from the end. Frame
          // 0 starts with bit 184 * 5 - 0 - 1 = 919, its next bit is 5 lower, and the last bit of
          // frame 4 is 1 * 5 - 4 - 1 = 0.
          ASSERT_EQ(lane[pad + 1 + u], bit(b->get_base_address(), static_cast<uint64_t>(f - (o + u) % f) * n - i - 1))
              << "lane " << l << " bit " << u;
        }
        uint32_t crc = 0;
        for (uint32_t q = 0; q < 8; ++q) crc |= static_cast<uint32_t>(lane[pad + 1 + len + q]) << q;
        // The CRC covers the data bits alone, without the leading padding and the start bit.
        EXPECT_EQ(crc, crc8(lane, pad + 1, len));
        for (uint32_t q = pad + 9 + len; q < c.lane_bits; ++q) EXPECT_TRUE(lane[q]);
        EXPECT_EQ(c.lane_bits - (pad + 9 + len), c.fill);
      }
    }
  }
}

TEST(FppBuild, UserFamily5HeaderLaneCarriesTheFieldsAndTheOtherLanesOnes) {
  PGM_DEVICE* d = dev("SXTA1F484");  // lanes of 128 bits
  auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
  e->set_bitfield(data_for(d, 3, 2));
  // Clears the 1 that data_for stored, so that a set bit in the header can come from the build
  // alone.
  e->get_bitfield()->set_option_reg(0x0000);
  e->get_bitfield()->set_pof_id(0x15);
  e->init_bv_list();
  MSG_CAPTURE capture;
  PGMIO_F2P f2p(d, d->get_name(), true);
  f2p.set_pgm_mode(PGMIO_FAST_PARALLEL);
  f2p.create_bitstream(e.get(), nullptr);
  EXPECT_TRUE(capture.internal_errors.empty());
  // Option register bit 0 forced for a programming bitstream.
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"WPGMIO_CANT_USE_CLKUSR_IN_PGMR"});
  const PGMIO_BIT_VECTOR& header = *e->get_bv_list()->front();
  EXPECT_EQ(header.get_type(), PGMIO_HEADER_FRAME);
  // Taken from the converter after the build, so the test follows the device's real lane length.
  const uint32_t lane_bits = f2p.get_parallel_frame_size() + f2p.get_frame_parallel_end_padding_bits();
  ASSERT_EQ(header.get_bit_size(), 8 * lane_bits);
  const std::vector<bool> h0 = lane_of(header, 0);
  // Reads n bits of lane 0 from first, lowest bit first. The fields checked below follow each
  // other without gaps: 16 + 8 + 9 + 8 + 7 + 32 = 80 bits.
  auto field = [&](uint32_t first, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t q = 0; q < n; ++q) v |= static_cast<uint32_t>(h0[first + q]) << q;
    return v;
  };
  EXPECT_EQ(field(0, 16), 0xFFFFu);
  EXPECT_EQ(field(16, 8), 0x62u);
  EXPECT_EQ(field(24, 9), 0x001u);
  EXPECT_EQ(field(33, 8), f2p.get_device_id());
  EXPECT_EQ(field(41, 7), 0x15u);
  EXPECT_EQ(field(48, 32), 0xCAFEF00Du);
  for (uint32_t q = 80; q < lane_bits; ++q) EXPECT_TRUE(h0[q]) << q;
  for (uint32_t l = 1; l < 8; ++l) {
    const auto lane = lane_of(header, l);
    EXPECT_EQ(std::count(lane.begin(), lane.end(), true), static_cast<long>(lane_bits)) << l;
  }
}

TEST(FppBuild, UserFamily6DataFramesEqualTheSerialOnesAndTheParallelPaddingSetting) {
  PGM_DEVICE* d = dev("HY215F484");
  // Both modes use the same seed, so any difference between the two lists comes from the mode. The
  // converter is gone on return; the element carries the finished list.
  auto build = [&](PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
    e->set_bitfield(data_for(d, 6, 3));
    e->init_bv_list();
    PGMIO_F2P f2p(d, d->get_name(), false);
    f2p.set_pgm_mode(mode);
    f2p.create_bitstream(e.get(), nullptr);
    return e;
  };
  // Both settings are in force for both builds, which shows that each mode picks its own.
  CFG_SCOPED_VALUE device_pad("PGM_POST_DEVICE_BITSTREAM_PAD_BYTES", "3");
  CFG_SCOPED_VALUE parallel_pad("post_bitstream_padding", "40");
  auto ps = build(PGMIO_PASSIVE_SERIAL), fpp = build(PGMIO_FAST_PARALLEL);
  const auto& a = *ps->get_bv_list();
  const auto& b = *fpp->get_bv_list();
  std::vector<uint32_t> a_post, b_post;
  size_t a_frames = 0, b_frames = 0;
  for (const auto& v : a) {
    if (v->get_type() == PGMIO_POSTAMBLE) a_post.push_back(v->get_bit_size());
    if (v->get_type() == PGMIO_CORE_FRAME) ++a_frames;
  }
  for (const auto& v : b) {
    if (v->get_type() == PGMIO_POSTAMBLE) b_post.push_back(v->get_bit_size());
    if (v->get_type() == PGMIO_CORE_FRAME) ++b_frames;
  }
  ASSERT_EQ(a_frames, b_frames);
  // Stops at the first postamble, because the two lists may differ from there on; header and
  // frames before it must be equal.
  for (size_t k = 0; k < a.size() && a[k]->get_type() != PGMIO_POSTAMBLE; ++k) {
    ASSERT_EQ(a[k]->get_bit_size(), b[k]->get_bit_size()) << k;
    ASSERT_EQ(0, std::memcmp(a[k]->get_base_address(), b[k]->get_base_address(), a[k]->get_byte_size())) << k;
  }
  // The middle entry is the setting: serial mode turns 3 bytes into 24 bits, parallel mode takes
  // 40 as a bit count.
  EXPECT_EQ(a_post, (std::vector<uint32_t>{280, 24, 16}));
  EXPECT_EQ(b_post, (std::vector<uint32_t>{280, 40, 16}));
}

TEST(FppBuild, ConvertIntoFppFrameInterleavesLanes) {
  PGMIO_F2P f2p(dev("SXTA1F484"), "x", false);
  std::array<std::unique_ptr<PGMIO_BIT_VECTOR>, 8> lanes;
  for (uint32_t l = 0; l < 8; ++l) {
    lanes[l] = std::make_unique<PGMIO_BIT_VECTOR>(3, l);  // lane l holds the value l in 3 bits
    // Odd lanes get one padding bit each, so the frame's total comes to 4.
    lanes[l]->set_padding(l % 2);
  }
  uint32_t padding = 0;
  const auto frame = f2p.convert_into_fpp_frame(lanes, padding);
  EXPECT_EQ(padding, 4u);
  ASSERT_EQ(frame->get_bit_size(), 24u);
  // Byte k has bit l set when bit k of l is set.
  EXPECT_EQ(frame->get_base_address()[0], 0xAA);  // odd lanes
  EXPECT_EQ(frame->get_base_address()[1], 0xCC);  // lanes 2, 3, 6, 7
  EXPECT_EQ(frame->get_base_address()[2], 0xF0);  // lanes 4 to 7
}

}  // namespace
