// Layout constants of the object-file container. Every number in the file is
// little-endian; there is no padding between fields or packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

namespace pof_format {

constexpr size_t kTypeBytes = 6;           // upper-case type text, NUL-padded
constexpr size_t kHeaderBytes = 12;        // type, version (2), packet count (4)
constexpr size_t kPacketHeadBytes = 6;     // tag (2), payload length (4)
constexpr size_t kDataHeaderBytes = 12;    // aux word, aux half-word, bit count, flags
constexpr uint32_t kPofVersion = 1;        // "POF"; the other types are version 0
constexpr size_t kOutputBufferBytes = 32768;

static_assert(kHeaderBytes == kTypeBytes + 2 + 4);
static_assert(kDataHeaderBytes == 4 + 2 + 4 + 2);

enum TAG : uint16_t {
  TAG_CREATOR = 1,
  TAG_DEVICE_NAME = 2,
  TAG_COMMENT = 3,
  TAG_SECURITY = 5,
  TAG_EARLY_DATA = 7,
  TAG_CHECKSUM = 8,
  TAG_DATA = 17,
  TAG_OPTION_REGISTER = 18,
  TAG_JTAG_USER_CODE = 19,
  TAG_MEMORY_IMAGE = 20,
  TAG_CFF_DATA = 21,
  TAG_POF_ID = 23,
  TAG_UNVM_DATA = 24,
  TAG_CLAMP = 25,
  TAG_FLASH_MAPPING = 26,
  TAG_SEC_DEVICE_NAME = 27,
  TAG_SEC_DATA = 28,
  TAG_SIGNAL_PROBE = 29,
  TAG_JIC_SCHEME = 30,
};

// Flags half-word of the programming-data packet (tag 17).
constexpr uint16_t kFlagAlways = 1;
constexpr uint16_t kFlagRemoteUpdate = 4;
constexpr uint16_t kFlagLocalUpdate = 8;
constexpr uint16_t kFlagUpdatePageOnly = 16;
constexpr uint16_t kFlagLoaderPresent = 32;

// True for the tags the reader knows.
constexpr bool is_known_tag(uint16_t tag) {
  switch (tag) {
    case 1: case 2: case 3: case 5: case 7: case 8: case 17: case 18: case 19: case 20:
    case 21: case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 30:
      return true;
    default:
      return false;
  }
}

// Tags a file may lack even when the device's list names them.
constexpr bool is_optional_tag(uint16_t tag) {
  return tag == 3 || tag == 5 || tag == 23 || tag == 25 || tag == 26 || tag == 29;
}

// Tags the writer can produce (the early data form is read only).
constexpr bool is_writable_tag(uint16_t tag) { return is_known_tag(tag) && tag != TAG_EARLY_DATA; }

}  // namespace pof_format

CONFKIT_API_END
