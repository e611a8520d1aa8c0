// Encoding and decoding of the memory-image packet.
#include "confkit/platform/bootpack_packet.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "confkit/platform/byte_cursor.h"
#include "confkit/platform/byte_order.h"
#include "confkit/platform/bootpack_format.h"

namespace {

// Starts from zlib's initial value and carries the running CRC from chunk to chunk, so the result
// equals that of one pass over the whole payload. An empty payload yields the initial value.
uint32_t payload_crc(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  while (size > 0) {
    // The minimum is taken in size_t before the cast, so a large size is capped at 2^30 instead of
    // being cut to its low bits.
    const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

// Clearing here means that a refusal halfway through the records also drops those already added.
bool refuse(std::string& error, MIMG_IMAGE& image, const std::string& reason) {
  image.clear();
  error = "memory-image packet refused: " + reason;
  return false;
}

}  // namespace

// The payload is built first because the header in front of it carries its size and CRC. Texts and
// region bytes follow a 32-bit length: a region named "a" with 2 bytes takes 4 + 1 + 4 + 4 + 2 =
// 15 bytes.
std::vector<uint8_t> mimg_encode_packet(const MIMG_IMAGE& image) {
  BYTE_WRITER payload;
  for (const auto& r : image.regions()) {
    payload.string(r.name);
    payload.u32(r.address);
    payload.u32(static_cast<uint32_t>(r.bytes.size()));
    payload.raw(r.bytes.data(), r.bytes.size());
  }
  for (const auto& s : image.settings()) {
    payload.string(s.key);
    payload.string(s.value);
  }
  const std::vector<uint8_t>& body = payload.bytes();

  BYTE_WRITER packet;
  packet.raw(MIMG_PACKET_MAGIC, sizeof MIMG_PACKET_MAGIC);
  packet.u16(MIMG_PACKET_VERSION);
  packet.u16(static_cast<uint16_t>(MIMG_PACKET_HEADER_BYTES));
  // The fields from here to the CRC must keep the order and widths that mimg_decode_packet reads
  // at its fixed offsets.
  packet.u32(static_cast<uint32_t>(image.regions().size()));
  packet.u32(static_cast<uint32_t>(image.settings().size()));
  packet.u32(static_cast<uint32_t>(body.size()));
  packet.u32(payload_crc(body.data(), body.size()));
  packet.bytes().reserve(MIMG_PACKET_HEADER_BYTES + body.size());
  packet.raw(body.data(), body.size());
  // bytes() returns a reference, so without the move the whole packet would be copied.
  return std::move(packet.bytes());
}

bool mimg_decode_packet(const uint8_t* data, size_t size, MIMG_IMAGE& image, std::string& error) {
  image.clear();
  error.clear();
  // A null pointer with size 0 passes this test and is refused by the next one as too short.
  if (!data && size > 0) return refuse(error, image, "no data");
  if (size < MIMG_PACKET_HEADER_BYTES) return refuse(error, image, "shorter than its header");
  if (std::memcmp(data + MIMG_PACKET_OFF_MAGIC, MIMG_PACKET_MAGIC, sizeof MIMG_PACKET_MAGIC) != 0) {
    return refuse(error, image, "bad magic");
  }
  const uint16_t version = le_load_u16(data + MIMG_PACKET_OFF_VERSION);
  if (version != MIMG_PACKET_VERSION) {
    return refuse(error, image, "unsupported format version " + std::to_string(version));
  }
  if (le_load_u16(data + MIMG_PACKET_OFF_HEADER_BYTES) != MIMG_PACKET_HEADER_BYTES) {
    return refuse(error, image, "bad header size");
  }
  const uint32_t region_count = le_load_u32(data + MIMG_PACKET_OFF_REGION_COUNT);
  const uint32_t setting_count = le_load_u32(data + MIMG_PACKET_OFF_SETTING_COUNT);
  const uint32_t payload_bytes = le_load_u32(data + MIMG_PACKET_OFF_PAYLOAD_BYTES);
  const uint32_t stored_crc = le_load_u32(data + MIMG_PACKET_OFF_PAYLOAD_CRC);
  // Cannot wrap, since a size below the header length was refused above.
  const size_t available = size - MIMG_PACKET_HEADER_BYTES;
  // The payload must fill the rest of the input exactly; the two tests only give the two kinds of
  // mismatch their own reason.
  if (payload_bytes > available) return refuse(error, image, "truncated");
  if (payload_bytes < available) return refuse(error, image, "trailing bytes after the payload");
  if (region_count > MIMG_MAX_REGIONS || setting_count > MIMG_MAX_SETTINGS) {
    return refuse(error, image, "too many records");
  }
  // Every record takes some bytes: a count the payload cannot hold is refused
  // before any record is read.
  const uint64_t least = static_cast<uint64_t>(region_count) * MIMG_PACKET_MIN_REGION_RECORD +
                         static_cast<uint64_t>(setting_count) * MIMG_PACKET_MIN_SETTING_RECORD;
  if (least > payload_bytes) return refuse(error, image, "counts larger than the payload");
  const uint8_t* payload = data + MIMG_PACKET_HEADER_BYTES;
  // The CRC shows accidental damage only. A packet with a matching CRC can still hold bad records,
  // so each one is checked again below.
  if (payload_crc(payload, payload_bytes) != stored_crc) return refuse(error, image, "CRC mismatch");

  BYTE_CURSOR cursor(payload, payload_bytes);
  std::string reason;
  for (uint32_t i = 0; i < region_count; ++i) {
    std::string name;
    uint32_t address = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
    // read_bytes compares count with the bytes left before it fills the vector, so a huge count in
    // a short payload fails without a large allocation.
    if (!cursor.read_string(name, MIMG_MAX_NAME_CHARS) || !cursor.read_u32(address) ||
        !cursor.read_u32(count) || !cursor.read_bytes(bytes, count)) {
      return refuse(error, image, "region record " + std::to_string(i) + " truncated");
    }
    // add_region applies the model's own rules, so duplicate names, overlaps and empty regions in
    // a packet are refused with its reason.
    if (!image.add_region(name, address, std::move(bytes), &reason)) return refuse(error, image, reason);
  }
  for (uint32_t i = 0; i < setting_count; ++i) {
    std::string key;
    std::string value;
    if (!cursor.read_string(key, MIMG_MAX_NAME_CHARS) ||
        !cursor.read_string(value, MIMG_MAX_VALUE_CHARS)) {
      return refuse(error, image, "setting record " + std::to_string(i) + " truncated");
    }
    // set_setting would quietly overwrite a known key, so a repeated key has to be caught before
    // the call.
    if (image.find_setting(key)) return refuse(error, image, "setting '" + key + "' given twice");
    if (!image.set_setting(key, value, &reason)) return refuse(error, image, reason);
  }
  // The size test covers the payload as a whole; this one catches records that end before the
  // payload does.
  if (!cursor.at_end()) return refuse(error, image, "bytes left after the last record");
  return true;
}

MIMG_DMA_SRC::~MIMG_DMA_SRC() = default;

bool MIMG_DMA_SRC::unpack_sof_packet(const std::vector<uint8_t>& packet, int processor_type) {
  return unpack_sof_packet(packet.data(), packet.size(), processor_type);
}

bool MIMG_DMA_SRC::unpack_sof_packet(const uint8_t* data, size_t size, int processor_type) {
  clear_error();
  // Stored before decoding, so the new type stays in place even when the packet is refused.
  m_processor_type = processor_type;
  std::string error;
  if (!mimg_decode_packet(data, size, image(), error)) return fail(error);
  return true;
}

// Encodes the image afresh on each call, so later changes to the image do not reach a packet
// already handed out.
std::unique_ptr<std::vector<uint8_t>> MIMG_DMA_SRC::pack_sof_packet() const {
  return std::make_unique<std::vector<uint8_t>>(mimg_encode_packet(image()));
}

std::string MIMG_DMA_SRC::dump_title() const { return "SRAM Object File memory-image packet"; }

std::vector<std::pair<std::string, std::string>> MIMG_DMA_SRC::dump_header() const {
  return {{"Processor type", std::to_string(m_processor_type)}};
}
