// The packets a processor device's bitstream carries ahead of its
// configuration frames: a settings packet naming how the configuration data
// that follow are set up, then the memory-image packet of the image.
#pragma once

#include <cstdint>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class MIMG_BASE;

// Settings packet: 16 bytes, little-endian words: the option register (0x80
// when there is no bitfield), the embedded-device identifier, the POF
// identifier and 1 when a bitfield follows (else 0).
constexpr uint32_t MIMG_BITSTREAM_SETTINGS_PACKET_BYTES = 16;

std::vector<std::vector<uint8_t>> mimg_get_bitstream_packets(const MIMG_BASE& image,
                                                             uint32_t option_reg,
                                                             uint32_t embedded_device_id,
                                                             uint32_t pof_id, bool has_bitfield);

CONFKIT_API_END
