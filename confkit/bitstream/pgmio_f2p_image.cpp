/*
 * Builds two byte packets in a fixed order, first four little-endian words of settings and then
 * the encoded memory image, and returns them as separate vectors so that the caller keeps the
 * boundary between them.
 */
#include "confkit/bitstream/pgmio_f2p_image.h"

#include "confkit/platform/bootpack.h"

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

}  // namespace

std::vector<std::vector<uint8_t>> mimg_get_bitstream_packets(const MIMG_BASE& image,
                                                             uint32_t option_reg,
                                                             uint32_t embedded_device_id,
                                                             uint32_t pof_id, bool has_bitfield) {
  std::vector<uint8_t> settings;
  settings.reserve(MIMG_BITSTREAM_SETTINGS_PACKET_BYTES);
  // Without a bitfield option_reg is ignored, and the constant goes out as the bytes 80 00 00 00.
  put_u32(settings, has_bitfield ? option_reg : 0x80u);
  put_u32(settings, embedded_device_id);
  put_u32(settings, pof_id);
  put_u32(settings, has_bitfield ? 1u : 0u);
  std::vector<std::vector<uint8_t>> packets;
  packets.push_back(std::move(settings));
  packets.push_back(mimg_encode_packet(image.image()));
  return packets;
}
