// Compression and encryption of a device's bitstream: the data part of the
// bit-vector list is replaced by one compressed or one encrypted block.
#include <cstring>

#include "confkit/bitstream/pgmio_compress.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/cfgcipher.h"
#include "confkit/platform/notices.h"

namespace {

// Rewrites a bit-vector list in place so that its data vectors become a single block behind the
// untouched header frames. compress_bitstream copies the leading header frames, stitches the rest
// together and runs compress_bitfield on it; the list form of encrypt moves its header frames out
// and feeds the other vectors to the cipher piece by piece. Both build a new list and swap it in
// at the end, and both hold plain pointers into the old list, which therefore has to stay alive
// until the block is filled.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

// Length of the vector of ones put behind the encrypted block; 136 bits are 17 whole bytes.
constexpr uint32_t k_encrypted_tail_bits = 136;

}  // namespace

void PGMIO_F2P::compress_bitstream(bool& no_gain, PGMIO_BIT_VECTOR_LIST& list, PGM_DEVICE* device,
                                   PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  no_gain = false;
  if (device == nullptr) {
    internal_error("device != NULL", __LINE__);
    return;
  }
  const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
  auto in_head = [uf](const PGMIO_BIT_VECTOR& v) {
    if (uf == 6) return v.get_type() == PGMIO_HEADER_FRAME || v.get_type() == PGMIO_CFF_FRAME;
    return v.get_type() == PGMIO_CBI_HEADER;
  };
  PGMIO_BIT_VECTOR_LIST head;
  size_t body_start = 0;
  if (uf == 6 || uf == 9 || uf == 32) {
    // Only the leading run counts as head: the first null entry or vector of another type starts
    // the body, and a header frame after that point is compressed with the data. The head vectors
    // are copied, so the list stays intact for the stitching below.
    while (body_start < list.size() && list[body_start] && in_head(*list[body_start])) {
      head.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*list[body_start]));
      ++body_start;
    }
  } else {
    internal_error("device don't support compression", __LINE__);
  }
  std::vector<const PGMIO_BIT_VECTOR*> body;
  for (size_t k = body_start; k < list.size(); ++k) body.push_back(list[k].get());
  // The active serial scheme of user family 6 reads eight more ones after
  // the data.
  PGMIO_BIT_VECTOR eight_ones(8, true, PGMIO_RAW_BLOCK);
  if (uf == 6 && mode == PGMIO_ACTIVE_SERIAL) body.push_back(&eight_ones);
  const std::unique_ptr<PGMIO_BIT_VECTOR> joined = PGMIO_BIT_VECTOR::byte_stitch(body, false);
  const uint32_t last_padding = list.empty() || !list.back() ? 0u : list.back()->get_padding();
  // Padding of the list's last vector is not data. A joined length of 800 bits with 4 bits of
  // padding leaves 796 to compress; the comparison keeps the unsigned subtraction from wrapping.
  const uint32_t data_bits = joined->get_bit_size() > last_padding ? joined->get_bit_size() - last_padding : 0u;

  PGMIO_BITFIELD data("Programmer", data_bits, false);
  if (data.get_byte_size() != 0) std::memcpy(data.get_base_address(), joined->get_base_address(), data.get_byte_size());
  // The bits of the last byte past the data read as ones (the compressed
  // block's fill).
  if (data_bits % 8 != 0) {
    uint8_t& b = data.get_base_address()[data.get_byte_size() - 1];
    // For 5 data bits in the last byte the mask is 0x1F, so the three bits behind them become 0
    // here. The ones are set further down, on the finished block.
    b = static_cast<uint8_t>(b & ((1u << (data_bits % 8)) - 1u));
  }
  std::unique_ptr<PGMIO_BITFIELD> result;
  uint32_t last_group = 0;
  // User family 6 takes the aligned form, and the last word is compressed in either form. Failure
  // shows as an empty result, which the lines below treat as zero bits and not as a missing gain.
  compress_bitfield(data, 0, result, last_group, 4, uf == 6, true);
  const uint32_t result_bits = result ? result->get_bit_size() : 0u;
  // Equal sizes identify the uncompressed copy, because a compressed result is strictly shorter.
  // The list is still rebuilt around that copy.
  no_gain = result && result_bits == data_bits;

  // A result of 236 bits gets a fill of 4 and a block of 240; a result that already ends on a byte
  // gets 0, thanks to the outer modulo.
  const uint32_t fill = (8u - result_bits % 8u) % 8u;
  auto block = std::make_unique<PGMIO_BIT_VECTOR>(result_bits + fill, true, PGMIO_CORE_FRAME);
  block->set_padding(fill);
  if (result && result->get_byte_size() != 0) {
    std::memcpy(block->get_base_address(), result->get_base_address(), result->get_byte_size());
    if (result_bits % 8 != 0) {
      uint8_t& b = block->get_base_address()[result->get_byte_size() - 1];
      // The copy above overwrote the block's last byte, and an uncompressed copy has zeros past
      // its end, so the fill bits are set to ones again.
      b = static_cast<uint8_t>(b | (0xFFu << (result_bits % 8)));
    }
  }
  head.push_back(std::move(block));
  list.swap(head);
}

bool PGMIO_F2P::encrypt(const uint8_t* src, uint32_t n_bits, std::vector<uint8_t>& dst,
                        uint32_t& produced, const uint8_t* key, const uint8_t* counter) {
  produced = 0;
  dst.clear();
  if (src == nullptr && n_bits != 0) {
    internal_error("src_ptr != NULL", __LINE__);
    return false;
  }
  if (key == nullptr) {
    internal_error("key_ptr != NULL", __LINE__);
    return false;
  }
  if (counter == nullptr) {
    internal_error("counter_str != NULL", __LINE__);
    return false;
  }
  const uint64_t rounded = (static_cast<uint64_t>(n_bits) + 127) / 128 * 128;
  // The buffer is rounded up to whole 128-bit units plus 256 spare bytes: 130 bits give 32 + 256 =
  // 288 bytes. dst keeps that full size on success, so the caller must go by produced and not by
  // dst.size().
  dst.assign(static_cast<size_t>(rounded / 8 + 256), 0xFF);
  static const uint8_t k_empty = 0;
  const CFGCIPHER cipher;
  // A null src gets this far only with n_bits = 0; k_empty then gives the cipher a valid address.
  if (cipher.do_something(src != nullptr ? src : &k_empty, dst.data(), n_bits, &produced, counter, key) !=
      CFGCIPHER_SUCCESS) {
    dst.clear();
    produced = 0;
    return false;
  }
  return true;
}

void PGMIO_F2P::encrypt(PGMIO_BIT_VECTOR_LIST& list, const uint8_t* key, const uint8_t* counter) {
  PGMIO_BIT_VECTOR_LIST out;
  if (key == nullptr) {
    // Nothing leaves unencrypted when encryption was asked for.
    internal_error("key_ptr != NULL", __LINE__);
    list.clear();
    return;
  }
  // Read before the loop, which moves header frames out and leaves null entries behind, possibly
  // in the last place.
  const uint32_t last_padding = list.empty() || !list.back() ? 0u : list.back()->get_padding();
  // Header and CFF frames go to the output; the data and postamble vectors
  // are encrypted as one stream straight into the block, without a joined
  // copy (each holds whole bytes, as the join needs). They are released with
  // the input list at the end.
  std::vector<const PGMIO_BIT_VECTOR*> data;
  std::vector<std::span<const uint8_t>> pieces;
  data.reserve(list.size());
  pieces.reserve(list.size());
  uint64_t joined_bits = 0;
  bool whole_bytes = true;
  for (auto& v : list) {
    if (!v) continue;
    const PGMIO_BIT_VECTOR_TYPE type = v->get_type();
    if (type == PGMIO_HEADER_FRAME || type == PGMIO_CFF_FRAME) {
      out.push_back(std::move(v));
      continue;
    }
    if (type != PGMIO_POSTAMBLE && type != PGMIO_CORE_FRAME) {
      internal_error("(type == PGMIO_POSTAMBLE) || (type == PGMIO_CORE_FRAME)", __LINE__);
    }
    data.push_back(v.get());
    // The spans point into vectors still owned by list, so list may not be cleared before the
    // cipher has run.
    pieces.emplace_back(v->get_base_address(), v->get_byte_size());
    joined_bits += v->get_bit_size();
    whole_bytes = whole_bytes && v->get_bit_size() % 8 == 0;
  }
  if (data.empty()) internal_error("temp_list.size() > 0", __LINE__);
  if (out.empty()) internal_error("encrypted_list.size() > 0", __LINE__);
  std::unique_ptr<PGMIO_BIT_VECTOR> joined;
  // Pieces that do not end on a byte, or a total too long for 32 bits, cannot be used directly.
  // The stitched vector then replaces them as the one piece and must outlive the cipher call.
  if (!whole_bytes || joined_bits > 0xFFFFFFFFull) {
    joined = PGMIO_BIT_VECTOR::byte_stitch(data, false);  // reports the fault
    joined_bits = joined->get_bit_size();
    pieces.assign(1, std::span<const uint8_t>(joined->get_base_address(), joined->get_byte_size()));
  }
  const uint64_t n = joined_bits > last_padding ? joined_bits - last_padding : 0u;
  if (counter == nullptr) {
    internal_error("counter_str != NULL", __LINE__);
    list.clear();
    return;
  }
  auto block = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(joined_bits), true, PGMIO_RAW_BLOCK);
  // The block spans all joined bits, but the cipher is asked only for the bytes holding data. With
  // 800 joined bits and 12 of padding, 788 bits need 99 of the block's 100 bytes.
  const bool ok =
      CFGCIPHER().apply_pieces(pieces, block->get_base_address(), (n + 7) / 8, counter, key) == CFGCIPHER_SUCCESS;
  list.clear();
  // Returning before the swap drops the header frames in out as well, so a failed encryption
  // leaves an empty list.
  if (!ok) return;  // the element's contribution stays empty
  out.push_back(std::move(block));
  out.push_back(std::make_unique<PGMIO_BIT_VECTOR>(k_encrypted_tail_bits, true, PGMIO_RAW_BLOCK));
  list.swap(out);
}
