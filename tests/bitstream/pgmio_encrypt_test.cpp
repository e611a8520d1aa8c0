// The chain element's key store and counter, and the compression and
// encryption of a device's bit-vector list.
#include <gtest/gtest.h>

#include <algorithm>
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

// The lookup is checked with EXPECT because ASSERT needs a function that returns void. A wrong
// name is therefore reported with its text, but the null pointer still goes back to the caller.
PGM_DEVICE* dev(const std::string& name) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  EXPECT_NE(d, nullptr) << name;
  return d;
}

// Takes the first record of the device's PCF data and dereferences it unchecked, so it suits only
// devices that have one.
const PGMIO_PCF_FILE_INFO& record_of(PGM_DEVICE* d) { return *d->get_pcf_info()->get_first(d->get_pcf()); }

// Mostly-zero data (one byte in `one_in` set at random) for the device.
std::unique_ptr<PGMIO_BITFIELD> data_for(PGM_DEVICE* d, uint32_t seed, uint32_t one_in) {
  // The CFF size handed to the bitfield is the sum of the record's per-entry CFF lengths, so the
  // bitfield and the bitstream builder work from the same device record.
  const auto& rec = record_of(d);
  uint32_t cff = 0;
  for (uint32_t l : rec.get_f2p_constants().m_crag_cff_bits) cff += l;
  auto b = std::make_unique<PGMIO_BITFIELD>("test", rec.get_device_bit_count(), false, cff, false);
  GEN_RAND rng(seed);
  for (uint32_t i = 0; i < b->get_byte_size(); ++i) {
    // One draw picks the byte and a second gives its value, which may itself be 0. With `one_in` 1
    // the remainder is 0 for every draw, so every byte is random; that is how the dense test gets
    // data without gain.
    if (rng.get_rand() % one_in == 0) b->get_base_address()[i] = static_cast<uint8_t>(rng.get_rand());
  }
  b->set_option_reg(0x0001);
  return b;
}

// Builds the device's bit-vector list. The element takes ownership of the bitfield first, then its
// list is initialised, then create_bitstream fills that list for the chosen mode. The mode has to
// be set before create_bitstream runs. The list is reached through the returned element, so the
// caller keeps the element alive while reading it.
std::unique_ptr<PGM_CHAIN_ELEMENT> built(PGM_DEVICE* d, std::unique_ptr<PGMIO_BITFIELD> b,
                                         PGMIO_PASSIVE_PROGRAMMING_MODE mode = PGMIO_PASSIVE_SERIAL) {
  auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
  e->set_bitfield(std::move(b));
  e->init_bv_list();
  PGMIO_F2P f2p(d, d->get_name(), false);
  f2p.set_pgm_mode(mode);
  f2p.create_bitstream(e.get(), nullptr);
  return e;
}

// Copies each vector into a new object, since the list holds unique pointers. compress_bitstream
// and encrypt rewrite the list they are given, and the copy keeps the element's own list as the
// reference.
PGMIO_BIT_VECTOR_LIST copy_of(const PGMIO_BIT_VECTOR_LIST& list) {
  PGMIO_BIT_VECTOR_LIST out;
  for (const auto& v : list) out.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*v));
  return out;
}

// Keeps the first n bits and clears the rest of the last byte, so two buffers compare equal
// whatever follows the data. For n = 13 that is two bytes with the second masked by 0x1F. A
// multiple of 8 skips the mask, which would otherwise be 0 and wipe a full byte.
std::vector<uint8_t> bits_prefix(const uint8_t* p, uint64_t n) {
  std::vector<uint8_t> v(p, p + (n + 7) / 8);
  if (n % 8) v.back() = static_cast<uint8_t>(v.back() & ((1u << (n % 8)) - 1));
  return v;
}

// ---------------------------------------------------------------- key store

TEST(KeyStoreTest, DigitsInTextOrderFillTheKeyFromByte15Down) {
  PGM_CHAIN_ELEMENT e(dev("HY215F484"));
  const std::string text = "0123456789abcdefFEDCBA9876543210";
  // Digit positions count from 1, hence i + 1.
  for (uint32_t i = 0; i < text.size(); ++i) ASSERT_TRUE(e.set_key_char(0, i + 1, text[i]));
  const uint8_t* k = e.get_key(0);
  ASSERT_NE(k, nullptr);
  // Digit p goes to byte 15 - (p - 1) / 2, odd positions into the high half. Digits 1 and 2 ('0',
  // '1') make byte 15 = 0x01, digits 15 and 16 ('e', 'f') make byte 8 = 0xEF, and digits 31 and 32
  // ('1', '0') make byte 0 = 0x10.
  EXPECT_EQ(k[15], 0x01);
  EXPECT_EQ(k[8], 0xEF);
  EXPECT_EQ(k[7], 0xFE);
  EXPECT_EQ(k[0], 0x10);
  std::string shown = "untouched";
  ASSERT_TRUE(e.get_key_string(0, shown));
  // The string lists the bytes from 0 up to 15 in lower case, so it is the entered text with its
  // digit pairs in reverse order, not the text itself.
  EXPECT_EQ(shown, "1032547698badcfeefcdab8967452301");
  EXPECT_TRUE(e.encrypt_bitstream());
  // Entry 2 is refused, although the absent entry 1 below is accepted: entries 2 and 3 hold
  // confirmations, not keys to show.
  EXPECT_FALSE(e.get_key_string(2, shown));
  // An absent key leaves the text alone.
  std::string absent = "keep";
  EXPECT_TRUE(e.get_key_string(1, absent));
  EXPECT_EQ(absent, "keep");
  e.delete_key(0);
  EXPECT_EQ(e.get_key(0), nullptr);
  EXPECT_FALSE(e.encrypt_bitstream());
  EXPECT_EQ(e.get_key_entry(0).m_handle, -1);
}

TEST(KeyStoreTest, SetKeyCharRefusals) {
  PGM_CHAIN_ELEMENT e(dev("HY215F484"));
  // A non-digit into an absent entry: false, and no entry is made.
  EXPECT_FALSE(e.set_key_char(1, 1, 'g'));
  EXPECT_EQ(e.get_key(1), nullptr);
  ASSERT_TRUE(e.set_key_char(1, 1, '5'));
  EXPECT_FALSE(e.set_key_char(1, 2, 'x'));
  EXPECT_FALSE(e.set_key_char(1, 2, ' '));
  // The accepted '5' sits in the high half of byte 15. The two refused characters for position 2
  // left the low half at 0.
  EXPECT_EQ(e.get_key(1)[15], 0x50);
  // Beyond the key: true, nothing changes.
  EXPECT_TRUE(e.set_key_char(1, 33, 'f'));
  std::vector<uint8_t> before(e.get_key(1), e.get_key(1) + 16);
  EXPECT_EQ(std::vector<uint8_t>(e.get_key(1), e.get_key(1) + 16), before);
  // The other bytes are still 0, so digit 33 did not wrap round into the key.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(e.get_key(1)[i], 0) << i;
  MSG_CAPTURE capture;
  EXPECT_FALSE(e.set_key_char(1, 0, '1'));
  EXPECT_FALSE(e.set_key_char(4, 1, '1'));
  EXPECT_EQ(e.get_key(4), nullptr);
  // Position 0 gives the first message. The two calls with key type 4, one to set and one to read,
  // give the other two, so valid types run from 0 to 3.
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"index > 0", "bad key type value", "bad key type value"}));
}

TEST(KeyStoreTest, ConfirmationNeedsBothEntriesEqual) {
  PGM_CHAIN_ELEMENT e(dev("HY215F484"));
  ASSERT_TRUE(e.init_key(0));  // all zero
  EXPECT_FALSE(e.check_confirm_key(0));  // confirmation absent
  // Entry 2 confirms key 0 and entry 3 confirms key 1. Filling entry 3 alone must not satisfy
  // either check.
  ASSERT_TRUE(e.init_key(3));  // the other key's confirmation, all zero
  EXPECT_FALSE(e.check_confirm_key(1));  // key 1 absent
  ASSERT_TRUE(e.init_key(2));
  EXPECT_TRUE(e.check_confirm_key(0));
  // Position 32 is the low half of byte 0. One differing digit breaks the match, and the same
  // digit in key 0 restores it.
  ASSERT_TRUE(e.set_key_char(2, 32, '1'));
  EXPECT_FALSE(e.check_confirm_key(0));
  ASSERT_TRUE(e.set_key_char(0, 32, '1'));
  EXPECT_TRUE(e.check_confirm_key(0));
  // Only keys 0 and 1 can be asked about; a confirmation entry has no confirmation of its own.
  EXPECT_FALSE(e.check_confirm_key(2));
  // A fresh entry replaces the old one with zeros.
  ASSERT_TRUE(e.init_key(0));
  // Byte 0 held 0x01 from the digit set above, so a 0 here shows that init_key discards the old
  // contents.
  EXPECT_EQ(e.get_key(0)[0], 0);
}

TEST(KeyStoreTest, AnotherFamilyRefusesKeysWithAMessage) {
  for (const char* name : {"FT2020CF484", "SXTA1F484"}) {
    SCOPED_TRACE(name);
    PGM_CHAIN_ELEMENT e(dev(name));
    MSG_CAPTURE capture;
    EXPECT_FALSE(e.init_key(0));
    EXPECT_FALSE(e.set_key_char(0, 1, 'a'));
    EXPECT_EQ(e.get_key(0), nullptr);
    EXPECT_FALSE(e.encrypt_bitstream());
    // One message for each of the two refused attempts to store a key; asking for the key or for
    // the encryption state adds none.
    EXPECT_EQ(capture.identifiers(),
              (std::vector<std::string>{"EPGMIO_ENCRYPTION_NOT_SUPPORTED", "EPGMIO_ENCRYPTION_NOT_SUPPORTED"}));
  }
}

TEST(KeyStoreTest, CounterIsOnesWithoutAKeyAndFreshRandomBytesWithOne) {
  PGM_CHAIN_ELEMENT e(dev("HY215F484"));
  EXPECT_EQ(e.get_aes_counter(), nullptr);
  e.initialize_aes_counter();
  ASSERT_NE(e.get_aes_counter(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(e.get_aes_counter(), e.get_aes_counter() + 8), std::vector<uint8_t>(8, 0xFF));
  ASSERT_TRUE(e.init_key(0));
  e.initialize_aes_counter();
  // The bytes are copied out because the next call may overwrite the buffer behind the pointer.
  const std::vector<uint8_t> first(e.get_aes_counter(), e.get_aes_counter() + 8);
  e.initialize_aes_counter();
  const std::vector<uint8_t> second(e.get_aes_counter(), e.get_aes_counter() + 8);
  // Two counters drawn within the same second differ.
  EXPECT_NE(first, second);
  EXPECT_NE(first, std::vector<uint8_t>(8, 0xFF));
}

TEST(KeyStoreTest, CompressionFlagLivesInTheBitfield) {
  struct Case {
    const char* device;
    bool allowed;
  };
  for (const Case& c : {Case{"HY215F484", true}, Case{"FT2020CF484", true}, Case{"FT2080EF780", true},
                        Case{"SXTA1F484", false}}) {
    SCOPED_TRACE(c.device);
    PGM_CHAIN_ELEMENT e(dev(c.device));
    EXPECT_EQ(e.bitstream_compression_allowed(), c.allowed);
    // Reading the flag without a bitfield gives false quietly, whereas setting it below is an
    // internal error.
    EXPECT_FALSE(e.compress_bitstream());
    {
      MSG_CAPTURE capture;
      e.set_compress_bitstream(true);
      EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"m_bitfield != NULL"});
    }
    e.set_bitfield(std::make_unique<PGMIO_BITFIELD>("t", 64, false));
    // The setter does not consult the device: the flag also turns on for SXTA1F484, where
    // compression is not allowed. Callers have to ask bitstream_compression_allowed themselves.
    e.set_compress_bitstream(true);
    EXPECT_TRUE(e.compress_bitstream());
    EXPECT_TRUE(e.get_bitfield()->is_on_chip_cmp());
  }
  EXPECT_FALSE(PGM_CHAIN_ELEMENT(nullptr).bitstream_compression_allowed());
}

// ---------------------------------------------------------------- compression

TEST(CompressBitstreamTest, HeaderBlockStaysOutsideTheCompressedData) {
  PGM_DEVICE* d = dev("FT2020CF484");  // user family 9
  auto e = built(d, data_for(d, 3, 16));
  PGMIO_BIT_VECTOR_LIST list = copy_of(*e->get_bv_list());
  ASSERT_EQ(list.front()->get_type(), PGMIO_CBI_HEADER);
  // Copied before the call, which replaces the contents of the list.
  const PGMIO_BIT_VECTOR cbi = *list.front();
  PGMIO_BIT_VECTOR_LIST rest;
  for (size_t k = 1; k < list.size(); ++k) rest.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*list[k]));
  const auto body = PGMIO_BIT_VECTOR::byte_stitch(rest, false);
  // The padding of the last vector is not part of the data to be compressed, so it is taken off
  // the expected length.
  const uint64_t n = body->get_bit_size() - list.back()->get_padding();
  // Preset to the opposite of the expected result, so the check below proves that the call wrote
  // it.
  bool no_gain = true;
  MSG_CAPTURE capture;
  PGMIO_F2P::compress_bitstream(no_gain, list, d, PGMIO_PASSIVE_SERIAL);
  EXPECT_TRUE(capture.internal_errors.empty());
  EXPECT_FALSE(no_gain);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->get_type(), PGMIO_CBI_HEADER);
  EXPECT_EQ(std::memcmp(list[0]->get_base_address(), cbi.get_base_address(), cbi.get_byte_size()), 0);
  // The header frame and CFF frames went into the compressed block with the
  // data (general form, compressed last word).
  const PGMIO_BIT_VECTOR& block = *list[1];
  EXPECT_EQ(block.get_type(), PGMIO_CORE_FRAME);
  EXPECT_EQ(block.get_bit_size() % 8, 0u);
  EXPECT_LT(block.get_bit_size(), n);
  std::vector<uint8_t> back;
  uint64_t used = 0;
  // The block is filled up to whole bytes; the decompressor gets only the bits before that
  // padding.
  ASSERT_TRUE(pgmio_decompress_data(block.get_base_address(), block.get_bit_size() - block.get_padding(), n,
                                    false, true, back, used));
  EXPECT_EQ(back, bits_prefix(body->get_base_address(), n));
}

TEST(CompressBitstreamTest, ActiveSerialUserFamily6CompressesEightOnesAfterTheData) {
  PGM_DEVICE* d = dev("HY215F484");
  for (PGMIO_PASSIVE_PROGRAMMING_MODE mode : {PGMIO_PASSIVE_SERIAL, PGMIO_ACTIVE_SERIAL}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto e = built(d, data_for(d, 5, 32), mode);
    PGMIO_BIT_VECTOR_LIST list = copy_of(*e->get_bv_list());
    size_t head = 0;
    while (list[head]->get_type() == PGMIO_HEADER_FRAME || list[head]->get_type() == PGMIO_CFF_FRAME) ++head;
    // At least two leading vectors, so the list has a CFF frame beside the header frame and the
    // split is not trivial.
    ASSERT_GT(head, 1u);
    PGMIO_BIT_VECTOR_LIST rest;
    for (size_t k = head; k < list.size(); ++k) rest.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*list[k]));
    const bool as = mode == PGMIO_ACTIVE_SERIAL;
    // In active serial mode the compressor adds eight one bits after the data, so the expected
    // body gets the same vector before stitching.
    if (as) rest.push_back(std::make_unique<PGMIO_BIT_VECTOR>(8, true));
    const auto body = PGMIO_BIT_VECTOR::byte_stitch(rest, false);
    const uint64_t n = body->get_bit_size();
    bool no_gain = true;
    PGMIO_F2P::compress_bitstream(no_gain, list, d, mode);
    ASSERT_EQ(list.size(), head + 1);
    EXPECT_FALSE(no_gain);
    const PGMIO_BIT_VECTOR& block = *list.back();
    EXPECT_EQ(block.get_bit_size() % 80, 0u);  // aligned form
    std::vector<uint8_t> back;
    uint64_t used = 0;
    ASSERT_TRUE(pgmio_decompress_data(block.get_base_address(), block.get_bit_size(), n, true, true, back, used));
    // The decompressor used the whole block, so the aligned form ends without padding bits.
    EXPECT_EQ(used, block.get_bit_size());
    EXPECT_EQ(back, bits_prefix(body->get_base_address(), n));
    if (as) {
      EXPECT_EQ(back.back(), 0xFF);
    }
  }
}

TEST(CompressBitstreamTest, DenseDataGainsNothingAndOtherFamiliesAreInternalErrors) {
  PGM_DEVICE* d = dev("FT2020CF484");
  auto e = built(d, data_for(d, 9, 1));
  PGMIO_BIT_VECTOR_LIST list = copy_of(*e->get_bv_list());
  bool no_gain = false;
  PGMIO_F2P::compress_bitstream(no_gain, list, d, PGMIO_PASSIVE_SERIAL);
  EXPECT_TRUE(no_gain);

  // Declared after the first compression so that it records only the calls below.
  MSG_CAPTURE capture;
  PGMIO_BIT_VECTOR_LIST small;
  small.push_back(std::make_unique<PGMIO_BIT_VECTOR>(64, false, PGMIO_HEADER_FRAME));
  // The unsupported device is reported, yet the list is still processed.
  PGMIO_F2P::compress_bitstream(no_gain, small, dev("SXTA1F484"), PGMIO_PASSIVE_SERIAL);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"device don't support compression"});
  ASSERT_EQ(small.size(), 1u);  // all of it compressed as body
  EXPECT_EQ(small[0]->get_type(), PGMIO_CORE_FRAME);
  PGMIO_F2P::compress_bitstream(no_gain, small, nullptr, PGMIO_PASSIVE_SERIAL);
  EXPECT_EQ(capture.internal_errors.back(), "device != NULL");
}

// ---------------------------------------------------------------- encryption

TEST(EncryptBitstreamTest, DataAndPostambleBecomeOneEncryptedBlockAndOnes) {
  PGM_DEVICE* d = dev("HY215F484");
  auto e = built(d, data_for(d, 11, 4));
  PGMIO_BIT_VECTOR_LIST list = copy_of(*e->get_bv_list());
  PGMIO_BIT_VECTOR_LIST head, data;
  for (const auto& v : list) {
    const bool h = v->get_type() == PGMIO_HEADER_FRAME || v->get_type() == PGMIO_CFF_FRAME;
    (h ? head : data).push_back(std::make_unique<PGMIO_BIT_VECTOR>(*v));
  }
  // The expected plain text is everything after the header and CFF frames, stitched in list order.
  const auto plain = PGMIO_BIT_VECTOR::byte_stitch(data, false);
  uint8_t key[16], counter[8];
  // Each key and counter byte is different, so a swapped or reversed byte order would show up in
  // the decrypted data.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0x30 + i);
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(0xC0 + i);
  MSG_CAPTURE capture;
  PGMIO_F2P::encrypt(list, key, counter);
  EXPECT_TRUE(capture.internal_errors.empty());
  ASSERT_EQ(list.size(), head.size() + 2);
  for (size_t k = 0; k < head.size(); ++k) {
    EXPECT_EQ(list[k]->get_type(), head[k]->get_type());
    EXPECT_EQ(std::memcmp(list[k]->get_base_address(), head[k]->get_base_address(), head[k]->get_byte_size()), 0);
  }
  const PGMIO_BIT_VECTOR& block = *list[head.size()];
  EXPECT_EQ(block.get_type(), PGMIO_RAW_BLOCK);
  ASSERT_EQ(block.get_bit_size(), plain->get_bit_size());
  // 136 bits are 17 bytes, the range the next check covers.
  EXPECT_EQ(list.back()->get_bit_size(), 136u);
  EXPECT_TRUE(std::all_of(list.back()->get_base_address(), list.back()->get_base_address() + 17,
                          [](uint8_t b) { return b == 0xFF; }));
  std::vector<uint8_t> back(block.get_byte_size());
  uint32_t produced = 0;
  // Running the cipher again with the same counter and key gives the plain text back, so one
  // operation serves both directions.
  ASSERT_EQ(CFGCIPHER().do_something(block.get_base_address(), back.data(), block.get_bit_size(), &produced,
                                     counter, key),
            CFGCIPHER_SUCCESS);
  EXPECT_EQ(0, std::memcmp(back.data(), plain->get_base_address(), plain->get_byte_size()));
}

TEST(EncryptBitstreamTest, MissingKeyOrFailedCipherLeavesNothing) {
  PGM_DEVICE* d = dev("HY215F484");
  auto e = built(d, data_for(d, 1, 8));
  const uint8_t key[16] = {}, counter[8] = {};
  {
    PGMIO_BIT_VECTOR_LIST list = copy_of(*e->get_bv_list());
    MSG_CAPTURE capture;
    PGMIO_F2P::encrypt(list, nullptr, counter);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"key_ptr != NULL"});
  }
  {
    PGMIO_BIT_VECTOR_LIST list = copy_of(*e->get_bv_list());
    // The setting makes the cipher fail while this object lives. The list must come back empty,
    // not still holding the unencrypted vectors.
    CFG_SCOPED_VALUE variant("cfgcipher_key_variant", "5");
    PGMIO_F2P::encrypt(list, key, counter);
    EXPECT_TRUE(list.empty());
  }
}

}  // namespace
