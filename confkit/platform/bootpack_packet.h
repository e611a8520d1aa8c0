// The memory-image packet (layout in bootpack_format.h) and MIMG_DMA_SRC, the
// image source an SRAM Object File carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Encodes an image as a packet.
std::vector<uint8_t> mimg_encode_packet(const MIMG_IMAGE& image);
// Decodes a packet into image (cleared first). Every size and count is checked
// against the bytes present before it is used; a refused packet leaves the
// image empty, the reason in error and the result false.
bool mimg_decode_packet(const uint8_t* data, size_t size, MIMG_IMAGE& image, std::string& error);

class MIMG_DMA_SRC : public MIMG_BASE {
 public:
  MIMG_DMA_SRC() = default;
  ~MIMG_DMA_SRC() override;

  // Replaces the image with the one held in packet, for a processor of the
  // given type. False when the packet is refused: the image is then empty and
  // last_error() says why.
  bool unpack_sof_packet(const std::vector<uint8_t>& packet, int processor_type);
  bool unpack_sof_packet(const uint8_t* data, size_t size, int processor_type);
  // The packet bytes of the image, newly allocated; the caller owns them.
  virtual std::unique_ptr<std::vector<uint8_t>> pack_sof_packet() const;

  int processor_type() const { return m_processor_type; }
  void set_processor_type(int type) { m_processor_type = type; }

 protected:
  std::string dump_title() const override;
  std::vector<std::pair<std::string, std::string>> dump_header() const override;

 private:
  int m_processor_type = 0;
};

CONFKIT_API_END
