#include "confkit/objfiles/pgmio_pof.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/platform/byte_order.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

using namespace pof_format;

namespace {

// The line is passed in by the caller, because __LINE__ written here would give this helper's own
// position for every report.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

// Rounds up to whole bytes: 9 bits give (9 + 7) / 8 = 2. The argument is 64 bits wide so that
// adding 7 to a 32-bit count close to its maximum does not wrap to a tiny size.
uint64_t data_bytes(uint64_t bits) { return (bits + 7) / 8; }

bool is_numbat(const PGM_DEVICE* device) {
  return device != nullptr && device->get_user_family_type() == DEV_FAMILY_NUMBAT;
}

// The device's control-data list, or null (internal error) when it has none.
const PGMIO_PCF_FILE_INFO_LIST* control_data(PGM_DEVICE* device) {
  // A device without control data yields null here rather than an empty list, so callers test for
  // both.
  if (device == nullptr || device->get_pcf_info() == nullptr) {
    internal_error("device->get_pcf_info() != NULL", __LINE__);
    return nullptr;
  }
  return device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
}

// The control record at index, or the first one when the list is shorter. The fallback lets a
// second memory's device be asked with the main device's m_pcf_index although it may have a single
// record. Null when the device has no list or an empty one.
const PGMIO_PCF_FILE_INFO* control_record(PGM_DEVICE* device, size_t index) {
  const auto* list = control_data(device);
  if (list == nullptr || list->empty()) return nullptr;
  return index < list->size() ? &(*list)[index] : &list->front();
}

// Says which part of the device database is missing, so that a failure is not
// put down to the file being read or written.
void report_missing_device_data(const PGM_DEVICE* device, const std::string& what) {
  // A null device has no name or store path to report.
  if (device == nullptr) return;
  pgmio_report(EPGMIO_DEVICE_DATA_MISSING(PGMIO_PCF_DATA_SERVER::store_path(device->get_pcf()),
                                          what, device->get_name()));
}

// The largest memory-image packet the memory-image model can produce: every
// region and setting at its longest around the most bytes an image may hold.
constexpr uint64_t kMaxMemoryImagePacketBytes =
    MIMG_PACKET_HEADER_BYTES + MIMG_MAX_IMAGE_BYTES +
    MIMG_MAX_REGIONS * (4 + MIMG_MAX_NAME_CHARS + 4 + 4) +
    MIMG_MAX_SETTINGS * (4 + MIMG_MAX_NAME_CHARS + 4 + MIMG_MAX_VALUE_CHARS);
// A packet's length field is 32 bits wide, so the largest image packet must fit it. Raising one of
// the limits above beyond that stops the build here.
static_assert(kMaxMemoryImagePacketBytes < (1ull << 32));

// Type text and version of a header; true when they form a valid header.
bool valid_header(const std::string& type, uint16_t version) {
  // Only the POF type carries a version number; the other types must have 0 in its place. write
  // puts down the same pairs, so a change here needs one there too.
  if (type == "POF") return version == kPofVersion;
  return (type == "PSOF" || type == "JIC" || type == "SOF") && version == 0;
}

// The JTAG (die-level) name of a device.
std::string jtag_device_name(const PGM_DEVICE* device) {
  std::string die_name;
  // If the lookup leaves die_name untouched the result is empty. That cannot match by accident,
  // because file_device_by_name gives up on an empty name before it compares any.
  PGM_JTAG_INFO::pgm_get_jtag_device(gen_upper(device->get_name()), die_name);
  return die_name;
}

// The device a file names. A JTAG Indirect Configuration file names its
// flash loader device by its JTAG name, which the device index resolves only
// when a device is listed under that very name: such a name means the
// expected device when it is of that die, else the first listed device of
// that die.
PGM_DEVICE* file_device_by_name(const std::string& name, bool jic, PGM_DEVICE* expected = nullptr) {
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(name);
  // Falls through to the die-name search only for a JIC whose name is not empty and is not listed
  // directly.
  if (device != nullptr || !jic || name.empty()) return device;
  // Several devices can share one die, and read compares the result with its own device by
  // pointer. Without this preference the first listed device of the die would be returned and a
  // valid file for a sibling device would be refused.
  if (expected != nullptr && jtag_device_name(expected) == name) return expected;
  for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
    if (jtag_device_name(d.get()) == name) return PGM_DEVICE_INDEX::lookup_device(d->get_name());
  }
  return nullptr;
}

// The file type to name in an error message. Any text that is not one of the three, unreadable
// bytes included, is called SOF.
std::string type_word(const std::string& type) {
  if (type == "POF" || type == "PSOF" || type == "JIC") return type;
  return "SOF";
}

// The 12-byte data-packet header.
struct DataHeader {
  // Holds the option block address in a flash mapping packet; the writer puts 0 here in the other
  // packets.
  uint32_t aux_word = 0;
  // The writer repeats the bit count here for the user code and puts 0 elsewhere; the reader does
  // not use it.
  uint16_t aux_half = 0;
  uint32_t n_bits = 0;
  // The reader looks at the flags of the programming data packet only.
  uint16_t flags = 0;
};

// The fields take 4 + 2 + 4 + 2 = 12 bytes. The && chain fixes their order in the file and stops
// at the first failed read; write_data_header must keep the same order.
bool read_data_header(PGMIO_CRC_IFILE& in, DataHeader& h) {
  return in.read_u32(h.aux_word) && in.read_u16(h.aux_half) && in.read_u32(h.n_bits) &&
         in.read_u16(h.flags);
}

// A data packet's length must be exactly its header plus ceil(N/8) bytes.
bool data_length_matches(uint32_t length, const DataHeader& h) {
  // With 20 bits the data take 3 bytes, so the length must be 12 + 3 = 15. The sum is done in 64
  // bits, so a huge bit count cannot wrap round to match a small length.
  return static_cast<uint64_t>(length) == kDataHeaderBytes + data_bytes(h.n_bits);
}

// Checksummed output over an open file descriptor (the file that
// fio_replace_file puts in place of the target once it is complete), buffered
// in 32768-byte pieces. Failures are sticky and keep the reason.
class CRC_FD_OUT {
 public:
  // The descriptor is borrowed and not closed here. There is no flush on destruction either: the
  // user must call flush after the last packet, or the buffered tail is lost.
  explicit CRC_FD_OUT(int fd) : m_fd(fd), m_buffer(kOutputBufferBytes) {}
  bool good() const { return m_ok; }
  const std::string& reason() const { return m_reason; }

  // With byte_sum given, the bytes are also added to it (the bitfield's
  // checksum), in the same pass as the container checksum.
  bool write_bytes(const uint8_t* data, size_t n, uint32_t* byte_sum = nullptr) {
    // In pieces, so each piece is written while the checksum has just
    // brought it into the cache.
    constexpr size_t kPiece = 256 * 1024;
    while (m_ok && n > 0) {
      const size_t step = n < kPiece ? n : kPiece;
      m_crc = pgmio_crc16_update(m_crc, data, step);
      if (byte_sum != nullptr) *byte_sum = PGMIO_BITFIELD::add_bytes(*byte_sum, data, step);
      if (!put(data, step)) return false;
      data += step;
      n -= step;
    }
    return m_ok;
  }
  // Gives the file the blocks of the n bytes that come next (see
  // fio_reserve_space); the caller writes all of them.
  bool reserve(uint64_t n) {
    if (m_ok && !fio_reserve_space(m_fd, m_used, n, &m_reason)) m_ok = false;
    return m_ok;
  }
  // Writes n erased bytes (0xFF) without reading them from anywhere but one
  // small block that stays in the cache; byte_sum as with write_bytes.
  bool write_erased(size_t n, uint32_t* byte_sum = nullptr) {
    static const std::vector<uint8_t> erased(256 * 1024, 0xFF);
    if (byte_sum != nullptr) *byte_sum += static_cast<uint32_t>(static_cast<uint64_t>(n) * 0xFFu);
    while (m_ok && n > 0) {
      const size_t step = n < erased.size() ? n : erased.size();
      m_crc = pgmio_crc16_update(m_crc, erased.data(), step);
      if (!put(erased.data(), step)) return false;
      n -= step;
    }
    return m_ok;
  }
  bool write_u8(uint8_t value) { return write_bytes(&value, 1); }
  bool write_u16(uint16_t value) {
    uint8_t b[2];
    le_store_u16(b, value);
    return write_bytes(b, 2);
  }
  bool write_u32(uint32_t value) {
    uint8_t b[4];
    le_store_u32(b, value);
    return write_bytes(b, 4);
  }
  // The one's complement of the running checksum, not folded.
  bool write_checksum() {
    if (!m_ok) return false;
    uint8_t b[2];
    le_store_u16(b, static_cast<uint16_t>(~m_crc));
    return put(b, 2);
  }
  bool flush() {
    if (!m_ok) return false;
    const bool done = write_all(m_buffer.data(), m_used);
    m_used = 0;
    return done;
  }

 private:
  bool put(const uint8_t* data, size_t n) {
    // Data that do not fit push out what is held first, which keeps the bytes in order. With 30000
    // bytes held in a 32768-byte buffer, 5000 more cause a flush and are then copied in, while a
    // 256 KB piece goes straight to the descriptor without a copy.
    if (m_used + n > m_buffer.size()) {
      if (!flush()) return false;
      if (n >= m_buffer.size()) return write_all(data, n);
    }
    std::memcpy(m_buffer.data() + m_used, data, n);
    m_used += n;
    return true;
  }
  bool write_all(const uint8_t* data, size_t n) {
    // Clears m_ok and does not set it again, so the first failure refuses all later writes and its
    // reason is not overwritten.
    if (!fio_write_all(m_fd, data, n, &m_reason)) m_ok = false;
    return m_ok;
  }
  int m_fd;
  std::vector<uint8_t> m_buffer;
  size_t m_used = 0;
  uint16_t m_crc = 0xFFFF;
  bool m_ok = true;
  std::string m_reason;
};

// Data packets of at least this many bytes have their disk blocks reserved
// before they are written.
constexpr uint64_t kReserveBytes = uint64_t{1} << 20;

bool write_data_header(CRC_FD_OUT& out, uint32_t aux_word, uint16_t aux_half, uint32_t n_bits,
                       uint16_t flags) {
  return out.write_u32(aux_word) && out.write_u16(aux_half) && out.write_u32(n_bits) &&
         out.write_u16(flags);
}

// Writes bytes [from, to) of data, where the runs (in order) name bytes known
// to be erased: those are written as erased bytes without being read.
bool write_with_erased_runs(CRC_FD_OUT& out, const uint8_t* data, size_t from, size_t to,
                            const std::vector<PGMIO_DATA_BUFFER::RUN>& runs, uint32_t* byte_sum) {
  size_t at = from;
  for (const PGMIO_DATA_BUFFER::RUN& run : runs) {
    if (run.end <= at) continue;
    if (run.begin >= to) break;
    const size_t begin = std::max(run.begin, at);
    const size_t end = std::min(run.end, to);
    if (begin > at && !out.write_bytes(data + at, begin - at, byte_sum)) return false;
    if (!out.write_erased(end - begin, byte_sum)) return false;
    at = end;
  }
  return at >= to || out.write_bytes(data + at, to - at, byte_sum);
}

bool write_packet_head(CRC_FD_OUT& out, uint16_t tag, uint64_t length) {
  // A length beyond the 32-bit field is refused rather than cut. This is not an output failure, so
  // good() stays true, and write then reports that the given data could not be made into a file.
  if (length > 0xFFFFFFFFull) return false;
  return out.write_u16(tag) && out.write_u32(static_cast<uint32_t>(length));
}

bool write_text_packet(CRC_FD_OUT& out, uint16_t tag, const std::string& text) {
  // The text ends at its first NUL, as a reader sees it.
  const std::string t(text.c_str());
  // The length counts the terminating NUL: "abc" gives 4 and an empty text gives 1. The reader
  // refuses a text packet of length 0, so the terminator may not be dropped.
  return write_packet_head(out, tag, t.size() + 1) &&
         out.write_bytes(reinterpret_cast<const uint8_t*>(t.c_str()), t.size() + 1);
}

// Everything the reader collects before it builds the bitfield.
struct ReadState {
  // Starts as a copy of the instance's tag list. Each packet found strikes out one entry, so what
  // is left at the end are the missing packets.
  std::vector<uint16_t> expected;
  // The listed tags that were found, in file order. Only these are applied in the last loop of
  // read. A tag that the device does not list is still parsed and checked but is not applied
  // there, and a repeat of a tag listed once counts once, with the later value.
  std::vector<uint16_t> seen;
  std::string creator, device_name, comment, clamp, sec_device_name;
  uint16_t security = 0;
  // Stays 0 when no option register packet came, which then passes the width check only for a
  // device without option bits.
  uint32_t option_width = 0;
  uint32_t option_reg = 0;
  uint32_t user_code = 0;
  uint32_t pof_id = 1;
  // Handed to the second memory as it stands when the file has no scheme packet.
  uint32_t jic_scheme = 0xFFFFFFFF;
  uint16_t stored_crc = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::unique_ptr<PGMIO_SEC_BITFIELD> sec;
  std::unique_ptr<std::vector<uint8_t>> cff, unvm;
  uint32_t cff_bits = 0, unvm_bits = 0;
  bool have_flash_mapping = false;
  uint32_t flash_mapping_word = 0;
  std::vector<uint8_t> flash_mapping_bytes;
  bool have_memory_image = false;
  std::vector<uint8_t> memory_image_bytes;
  bool have_signal_probe = false;
  std::vector<uint8_t> signal_probe;
  bool remote = false, local = false, page_only = false, loader = false;
};

}  // namespace

// Chooses the control record once, for all later calls. A device without control data leaves the
// tag list empty; write refuses such an instance, and read fails for want of the record.
PGMIO_POFIO::PGMIO_POFIO(PGM_DEVICE* device, const std::string& extension)
    : m_device(device), m_extension(gen_lower(extension)) {
  const auto* list = control_data(device);
  if (list == nullptr || list->empty()) return;
  // A Numbat SOF is described by the second control record, everything else by the first. The
  // extension was put in lower case above and gets its dot back here, so that it can be compared
  // with the platform's extension string.
  m_pcf_index = (is_numbat(device) && "." + m_extension ==
                                          FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF))
                    ? 1
                    : 0;
  // The list is known not to be empty here, so index 0 exists even when a Numbat device has only
  // one record.
  if (m_pcf_index >= list->size()) m_pcf_index = 0;
  const PGMIO_PCF_FILE_INFO& record = (*list)[m_pcf_index];
  // An extension the record does not know leaves the list empty.
  if (const auto* tags = record.get_ptag_list(m_extension)) m_tag_list = *tags;
  m_jtag_user_code_bytes = record.get_jtag_constants().m_jtag_user_code_bytes;
}

bool PGMIO_POFIO::precheck(const std::string& path, PGM_DEVICE** out_device,
                           std::string& device_name, std::string* header_type) {
  const std::string full = FIO_PATH(path).get_full_path();
  msg_local_vdebug("PGMIO", "Prechecking POF at %s", full.c_str());
  FIO_BIN_IFILE in;
  if (!in.open(FIO_PATH(path))) {
    pgmio_report_read_error(FIO_PATH(path), in.open_error());
    return false;
  }
  char type_bytes[kTypeBytes + 1] = {0};
  uint16_t version = 0;
  uint32_t count = 0;
  const bool header_read = in.read(type_bytes, kTypeBytes) && in.read_u16(version);
  const std::string type(type_bytes);
  bool have_device = false;
  if (header_read && in.read_u32(count)) {
    for (uint32_t i = 0; i < count && in.good(); ++i) {
      uint16_t tag = 0;
      uint32_t length = 0;
      if (!in.read_u16(tag) || !in.read_u32(length)) break;
      if (length > in.remaining()) break;
      if (tag == TAG_DEVICE_NAME) {
        if (length == 0) break;
        std::vector<char> name(length - 1);
        if (!in.read(name.data(), name.size())) break;
        device_name.assign(name.begin(), std::find(name.begin(), name.end(), '\0'));
        have_device = true;
        break;
      }
      if (!in.seek(in.tell() + length)) break;
    }
  }
  if (!header_read || !valid_header(type, version) || !have_device) {
    pgmio_report(EPGMIO_INVALID_FILE(full, type_word(type)));
    return false;
  }
  if (header_type != nullptr) *header_type = type;
  PGM_DEVICE* device = file_device_by_name(device_name, type == "JIC");
  if (out_device != nullptr) *out_device = device;
  if (device == nullptr) {
    pgmio_report(EPGMIO_UNSUPPORTED_DEVICE(device_name));
    return false;
  }
  return true;
}

bool PGMIO_POFIO::read(const std::string& path, std::unique_ptr<PGMIO_BITFIELD>* out_bitfield,
                       std::unique_ptr<MIMG_BASE>* out_memory_image, READ_MODE mode) {
  const bool outline = mode == READ_MODE::OUTLINE;
  const std::string full = FIO_PATH(path).get_full_path();
  msg_local_vdebug("PGMIO", "Reading POF at %s", full.c_str());
  PGMIO_CRC_IFILE in{FIO_PATH(path)};
  if (!in.is_open()) {
    pgmio_report_read_error(FIO_PATH(path));
    return false;
  }
  ReadState st;
  st.expected = m_tag_list;
  bool failed = false;
  // The device's control data give the size of its programming data, against
  // which the size a data packet claims is checked before anything is
  // allocated. Without them no file can be judged.
  const PGMIO_PCF_FILE_INFO* record = control_record(m_device, m_pcf_index);
  if (record == nullptr) {
    report_missing_device_data(m_device, "programming control data");
    failed = true;
  }
  const uint32_t expected_bits = record ? record->get_device_bit_count() : 0;

  std::string type;
  uint16_t version = 0;
  uint32_t count = 0;
  if (!in.read_text(kTypeBytes, type) || !in.read_u16(version)) failed = true;
  if (!failed && type != gen_upper(m_extension)) {
    internal_error("!header_ext.compare(extension.c_str())", __LINE__);
  }
  if (!failed && !valid_header(type, version)) failed = true;
  if (!failed && !in.read_u32(count)) failed = true;

  for (uint32_t i = 0; !failed && i < count; ++i) {
    uint16_t tag = 0;
    uint32_t length = 0;
    if (!in.read_u16(tag) || !in.read_u32(length)) {
      failed = true;
      break;
    }
    if (auto it = std::find(st.expected.begin(), st.expected.end(), tag); it != st.expected.end()) {
      st.expected.erase(it);
      st.seen.push_back(tag);
    }
    const bool last = i + 1 == count;
    if ((tag == TAG_CHECKSUM) != last) {
      failed = true;
      break;
    }
    // A payload longer than the rest of the file is a truncated file.
    if (tag != TAG_CHECKSUM && length > in.remaining()) {
      failed = true;
      break;
    }
    DataHeader h;
    switch (tag) {
      case TAG_CREATOR:
      case TAG_DEVICE_NAME:
      case TAG_COMMENT:
      case TAG_CLAMP:
      case TAG_SEC_DEVICE_NAME: {
        std::string text;
        uint8_t terminator = 0;
        if (length == 0 || !in.read_text(length - 1, text) || !in.read_u8(terminator)) {
          failed = true;
          break;
        }
        if (tag == TAG_CREATOR) st.creator = text;
        if (tag == TAG_DEVICE_NAME) st.device_name = text;
        if (tag == TAG_COMMENT) st.comment = text;
        if (tag == TAG_CLAMP) st.clamp = text;
        if (tag == TAG_SEC_DEVICE_NAME) st.sec_device_name = text;
        break;
      }
      case TAG_SECURITY:
        if (length != 2 || !in.read_u16(st.security)) failed = true;
        break;
      case TAG_EARLY_DATA: {
        if (st.bitfield || length < kDataHeaderBytes) {
          failed = true;
          break;
        }
        uint16_t ignored = 0;
        for (int k = 0; k < 6 && !failed; ++k) failed = !in.read_u16(ignored);
        if (failed) break;
        const uint64_t bits = static_cast<uint64_t>(length - kDataHeaderBytes) * 8;
        if (bits != expected_bits) {
          failed = true;
          break;
        }
        if (outline) {
          st.bitfield = std::make_unique<PGMIO_BITFIELD>("Programmer", static_cast<uint32_t>(bits),
                                                         PGMIO_DATA_NOT_READ{});
          failed = !in.skip_bytes(length - kDataHeaderBytes);
          break;
        }
        st.bitfield = std::make_unique<PGMIO_BITFIELD>("Programmer", static_cast<uint32_t>(bits),
                                                       false);
        failed = !in.read_bytes(st.bitfield->get_base_address(), length - kDataHeaderBytes);
        break;
      }
      case TAG_CHECKSUM:
        if (length != 2 || !in.read_checksum(st.stored_crc)) failed = true;
        break;
      case TAG_DATA: {
        if (st.bitfield || !read_data_header(in, h) || !data_length_matches(length, h) ||
            h.n_bits != expected_bits) {
          failed = true;
          break;
        }
        if (outline) {
          st.bitfield = std::make_unique<PGMIO_BITFIELD>("Programmer", h.n_bits, PGMIO_DATA_NOT_READ{});
          if (!in.skip_bytes(data_bytes(h.n_bits))) {
            failed = true;
            break;
          }
        } else {
          st.bitfield = std::make_unique<PGMIO_BITFIELD>("Programmer", h.n_bits,
                                                         PGMIO_DATA_BUFFER::UNFILLED{});
          if (!in.read_bytes(st.bitfield->get_base_address(), data_bytes(h.n_bits))) {
            failed = true;
            break;
          }
        }
        if (cfg_is_on("force_remote_mode")) st.remote = true;
        if (cfg_is_on("force_local_mode")) st.local = true;
        if (h.flags & kFlagRemoteUpdate) {
          msg_local_vdebug("PGMIO", "remote update detected");
          if (cfg_is_on("force_remote_in_local_mode")) {
            st.local = true;
          } else {
            st.remote = true;
          }
        }
        if (h.flags & kFlagLocalUpdate) {
          msg_local_vdebug("PGMIO", "local update detected");
          st.local = true;
        }
        if (h.flags & kFlagUpdatePageOnly) {
          msg_local_vdebug("PGMIO", "update_page only data");
          st.page_only = true;
        }
        if (h.flags & kFlagLoaderPresent) {
          msg_local_vdebug("PGMIO", "PFL IP");
          st.loader = true;
        }
        break;
      }
      case TAG_OPTION_REGISTER: {
        // 2 or 4 bytes as written; other short widths are read as they stand.
        if (length == 0 || length > 4) {
          failed = true;
          break;
        }
        st.option_width = length * 8;
        uint8_t b[4] = {0, 0, 0, 0};
        if (!in.read_bytes(b, length)) {
          failed = true;
          break;
        }
        st.option_reg = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                        (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        break;
      }
      case TAG_JTAG_USER_CODE: {
        if (!read_data_header(in, h) || !data_length_matches(length, h)) {
          failed = true;
          break;
        }
        if (h.n_bits == 8) {
          uint8_t code = 0;
          failed = !in.read_u8(code);
          st.user_code = code;
        } else if (h.n_bits == 32) {
          failed = !in.read_u32(st.user_code);
        } else {
          failed = true;
        }
        break;
      }
      case TAG_MEMORY_IMAGE:
        if (st.have_memory_image || length > kMaxMemoryImagePacketBytes) {
          failed = true;
          break;
        }
        st.have_memory_image = true;
        // Kept only when the caller asks for the image; otherwise only checksummed.
        if (out_memory_image == nullptr) {
          failed = !in.skip_bytes(length);
          break;
        }
        st.memory_image_bytes.resize(length);
        failed = !in.read_bytes(st.memory_image_bytes.data(), length);
        break;
      case TAG_CFF_DATA:
      case TAG_UNVM_DATA: {
        if (!read_data_header(in, h) || !data_length_matches(length, h)) {
          failed = true;
          break;
        }
        auto buffer = std::make_unique<std::vector<uint8_t>>(data_bytes(h.n_bits));
        if (!in.read_bytes(buffer->data(), buffer->size())) {
          failed = true;
          break;
        }
        if (tag == TAG_CFF_DATA) {
          st.cff = std::move(buffer);
          st.cff_bits = h.n_bits;
        } else {
          st.unvm = std::move(buffer);
          st.unvm_bits = h.n_bits;
        }
        break;
      }
      case TAG_POF_ID:
        if (length != 4 || !in.read_u32(st.pof_id)) failed = true;
        break;
      case TAG_JIC_SCHEME:
        if (length != 4 || !in.read_u32(st.jic_scheme)) failed = true;
        break;
      case TAG_FLASH_MAPPING:
        if (!read_data_header(in, h) || !data_length_matches(length, h)) {
          failed = true;
          break;
        }
        st.have_flash_mapping = true;
        st.flash_mapping_word = h.aux_word;
        st.flash_mapping_bytes.resize(data_bytes(h.n_bits));
        failed = !in.read_bytes(st.flash_mapping_bytes.data(), st.flash_mapping_bytes.size());
        break;
      case TAG_SEC_DATA:
        if (st.sec || !read_data_header(in, h) || !data_length_matches(length, h)) {
          failed = true;
          break;
        }
        // When the second memory was named already, its size is known.
        if (!st.sec_device_name.empty()) {
          PGM_DEVICE* sec_device = PGM_DEVICE_INDEX::lookup_device(st.sec_device_name);
          const PGMIO_PCF_FILE_INFO* sec_record =
              sec_device ? control_record(sec_device, m_pcf_index) : nullptr;
          if (sec_record != nullptr && sec_record->get_device_bit_count() != h.n_bits) {
            failed = true;
            break;
          }
        }
        if (outline) {
          st.sec = std::make_unique<PGMIO_SEC_BITFIELD>(h.n_bits, PGMIO_DATA_NOT_READ{});
          failed = !in.skip_bytes(data_bytes(h.n_bits));
          break;
        }
        st.sec = std::make_unique<PGMIO_SEC_BITFIELD>(h.n_bits, false);
        failed = !in.read_bytes(st.sec->get_base_address(), data_bytes(h.n_bits));
        break;
      case TAG_SIGNAL_PROBE:
        if (st.have_signal_probe) {
          failed = true;
          break;
        }
        st.have_signal_probe = true;
        st.signal_probe.resize(length);
        failed = !in.read_bytes(st.signal_probe.data(), length);
        break;
      default:
        pgmio_report(IPGMIO_UNKNOWN_TAG_ENCOUNTERED("tag " + std::to_string(tag), full));
        failed = !in.skip_bytes(length);
        break;
    }
    if (!in.good()) failed = true;
  }
  // Bytes after the checksum packet are not covered by the checksum and not
  // read; the file still reads (transfer tools pad files), but they are named.
  if (!failed && in.remaining() > 0) {
    pgmio_report(WPGMIO_DATA_AFTER_CHECKSUM(full, std::to_string(in.remaining())));
  }
  in.close();

  // The device the file names must be the instance's device.
  PGM_DEVICE* file_device = nullptr;
  if (!failed) {
    file_device = file_device_by_name(st.device_name, type == "JIC", m_device);
    if (file_device == nullptr || file_device != m_device) failed = true;
  }

  // A file without programming data (a JIC, a flash layout) gets an empty
  // bitfield of the device's size to carry what it does hold.
  const auto ensure_bitfield = [&] {
    if (st.bitfield) return;
    st.bitfield = outline ? std::make_unique<PGMIO_BITFIELD>("Programmer", expected_bits, PGMIO_DATA_NOT_READ{})
                          : std::make_unique<PGMIO_BITFIELD>("Programmer", expected_bits, false);
  };
  PGM_DEVICE* sec_device = nullptr;
  if (!failed && !st.sec_device_name.empty()) {
    ensure_bitfield();
    sec_device = PGM_DEVICE_INDEX::lookup_device(st.sec_device_name);
    if (sec_device == nullptr) {
      failed = true;
    } else if (!st.sec) {
      internal_error("sec_bitfield != NULL", __LINE__);
      failed = true;
    } else {
      st.sec->set_device_name(st.sec_device_name);
      const PGMIO_PCF_FILE_INFO* sec_record = control_record(sec_device, m_pcf_index);
      if (sec_record == nullptr) report_missing_device_data(sec_device, "programming control data");
      if (sec_record == nullptr || sec_record->get_device_bit_count() != st.sec->get_bit_size()) {
        failed = true;
      }
    }
  }

  if (!failed && st.have_flash_mapping) {
    if (!st.sec) st.sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
    const PGMIO_PCF_FILE_INFO* mapping_record =
        sec_device ? control_record(sec_device, m_pcf_index) : record;
    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>(mapping_record);
    st.sec->set_jic_scheme_tag_data(st.jic_scheme);
    const std::string text(st.flash_mapping_bytes.begin(), st.flash_mapping_bytes.end());
    mapping->from_text(text, !st.sec->is_pfl());
    mapping->set_option_block_address(st.flash_mapping_word);
    st.sec->set_flash_mapping(std::move(mapping));
    st.sec->set_device_name(st.sec_device_name);
    ensure_bitfield();
    st.bitfield->set_sec_bitfield(std::move(st.sec));
  } else if (!failed && st.sec) {
    ensure_bitfield();
    st.sec->set_jic_scheme_tag_data(st.jic_scheme);
    st.bitfield->set_sec_bitfield(std::move(st.sec));
  }
  st.flash_mapping_bytes.clear();
  // The programming data must fit the device whether or not a second memory
  // came with it.
  if (!failed && st.bitfield && st.bitfield->get_bit_size() != expected_bits) failed = true;

  if (!failed && (!st.bitfield || !st.bitfield->get_sec_bitfield())) {
    if (!st.bitfield) {
      internal_error("bitfield != NULL", __LINE__);
      failed = true;
    } else {
      st.bitfield->set_crc_value(st.stored_crc);
      if (st.bitfield->get_bit_size() != expected_bits) failed = true;
      const auto* first = control_record(m_device, 0);
      if (!cfg_is_on("skip_crg_option_check") && first != nullptr &&
          st.option_width != first->get_n_options_bits()) {
        failed = true;
      }
    }
  }

  if (!failed) {
    for (uint16_t tag : st.expected) {
      // A processor design may come without its memory image.
      if (!is_optional_tag(tag) && tag != TAG_MEMORY_IMAGE) failed = true;
    }
  }
  if (failed) {
    pgmio_report(EPGMIO_CRC_ERROR(full));
    return false;
  }

  PGMIO_BITFIELD& bf = *st.bitfield;
  bf.set_remote_update(st.remote);
  bf.set_local_update(st.local);
  bf.set_upd_page_data_only(st.page_only);
  bf.set_pfl_flag(st.loader);
  for (uint16_t tag : st.seen) {
    switch (tag) {
      case TAG_CREATOR: bf.set_read_file_creator(st.creator); break;
      case TAG_COMMENT: bf.set_comment(st.comment); break;
      case TAG_SECURITY: bf.set_security(st.security); break;
      case TAG_OPTION_REGISTER:
        bf.set_option_reg(st.option_width == 16 ? (st.option_reg & 0xFFFF) : st.option_reg);
        break;
      case TAG_JTAG_USER_CODE: bf.set_jtag_user_code(st.user_code); break;
      case TAG_CFF_DATA:
        bf.set_cff_bit_size(st.cff_bits);
        bf.set_cff_base_address(std::move(st.cff));
        break;
      case TAG_POF_ID: bf.set_pof_id(st.pof_id); break;
      case TAG_UNVM_DATA:
        bf.set_unvm_base_address(std::move(st.unvm));
        bf.set_sec_device_name(st.device_name);
        bf.set_unvm_bit_size(st.unvm_bits);
        break;
      case TAG_CLAMP:
        if (!st.clamp.empty()) bf.set_clamp_vector(st.clamp.c_str());
        break;
      case TAG_SIGNAL_PROBE:
        bf.set_sld_tag_data(static_cast<uint32_t>(st.signal_probe.size()), st.signal_probe.data());
        break;
      default: break;
    }
  }

  const std::string pof_id_text = cfg_get_value("pgm_pof_id_value");
  if (!pof_id_text.empty()) {
    msg_local_vdebug("PGMIO", "pof id ini is set %s", pof_id_text.c_str());
    // A decimal number; what does not parse counts as 0.
    long long value = 0;
    std::string_view digits(pof_id_text);
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    bf.set_pof_id(static_cast<uint32_t>(value) & 0xFF);
  }

  if (!is_numbat(m_device) && bf.get_pfl_flag()) {
    pgmio_report(WPGMIO_PFL_WITH_NON_NUMBAT_DEV(m_device->get_name()));
  }

  if (out_memory_image != nullptr) {
    out_memory_image->reset();
    if (st.have_memory_image) {
      auto image = std::make_unique<MIMG_DMA_SRC>();
      const uint32_t id = static_cast<uint32_t>(m_device->get_die_type());
      const int processor_type = (id == 0x39 || id == 0x3A || id == 0x3B) ? 0 : 1;
      if (!image->unpack_sof_packet(st.memory_image_bytes, processor_type)) {
        pgmio_report(EPGMIO_CRC_ERROR(full));
        return false;
      }
      *out_memory_image = std::move(image);
    }
  }
  if (out_bitfield != nullptr) *out_bitfield = std::move(st.bitfield);
  return true;
}

bool PGMIO_POFIO::write(const std::string& path, const PGMIO_BITFIELD* bitfield,
                        const std::string& device_name, const MIMG_DMA_SRC* memory_image,
                        std::vector<std::string>* report_lines) {
  FIO_PATH out_path(path);
  out_path.set_extension(m_extension);
  const std::string full = out_path.get_full_path();
  msg_local_vdebug("PGMIO", "Writing %s at %s", m_extension.c_str(), full.c_str());

  // Everything the file is made from is checked before the output is touched,
  // so that a refused write leaves whatever file was there as it was.
  bool inputs_ok = true;
  if (bitfield == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    inputs_ok = false;
  }
  PGM_DEVICE* device = file_device_by_name(device_name, m_extension == "jic", m_device);
  const PGMIO_PCF_FILE_INFO* record = device ? control_record(device, m_pcf_index) : nullptr;
  const PGMIO_PCF_FILE_INFO* first = device ? control_record(device, 0) : nullptr;
  const uint32_t device_bits = record ? record->get_device_bit_count() : 0;
  if (device == nullptr) {
    pgmio_report(EPGMIO_UNSUPPORTED_DEVICE(device_name));
    inputs_ok = false;
  } else if (record == nullptr) {
    report_missing_device_data(device, "programming control data");
    inputs_ok = false;
  }
  // Without a tag list ending in its one checksum packet there is no file to
  // write (it would be a bare header, or packets no checksum covers).
  if (m_tag_list.empty()) {
    // (The missing list was reported as an internal error when it was sought.)
    if (inputs_ok) report_missing_device_data(m_device, "tag list of ." + m_extension + " files");
    inputs_ok = false;
  } else if (m_tag_list.back() != TAG_CHECKSUM ||
             std::count(m_tag_list.begin(), m_tag_list.end(), TAG_CHECKSUM) != 1) {
    internal_error("tag list ends with its only checksum tag", __LINE__);
    inputs_ok = false;
  }
  if (!inputs_ok) {
    pgmio_report(EPGMIO_FILE_IO_ERROR(full));
    return false;
  }

  // The file is written whole into a new file beside the target that replaces
  // it only once complete; on any failure the target keeps what it held.
  std::string reason;
  // The report line's checksum is summed as the programming data pass
  // (all their bytes but the last), when the report is asked for.
  uint32_t data_body_sum = 0;
  bool data_summed = false;
  const auto emit = [&](int fd, const std::string&, std::string& why) {
    CRC_FD_OUT out(fd);
    data_body_sum = 0;
    data_summed = false;
    bool ok = true;
    // Header.
    {
      uint8_t type[kTypeBytes] = {0};
      const std::string upper = gen_upper(m_extension);
      std::memcpy(type, upper.data(), std::min(upper.size(), kTypeBytes));
      const bool pof = "." + m_extension == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF);
      ok = out.write_bytes(type, kTypeBytes) && out.write_u16(pof ? kPofVersion : 0);
    }

    // The clamp text and the packets left out.
    std::string clamp_text;
    bool all_z = true;
    for (const auto& e : bitfield ? bitfield->get_clamp_vector() : std::vector<std::string>{}) {
      clamp_text += e + ";";
      if (e.find('Z') == std::string::npos) all_z = false;
    }
    const bool skip_pof_id = bitfield && bitfield->get_pof_id() == 1;
    const bool skip_clamp = !bitfield || bitfield->get_clamp_vector().empty() || all_z;
    const bool skip_sld = !bitfield || bitfield->get_sld_tag_size() == 0;
    // A design without a memory image has no tag 20 (the reader then hands out
    // no image); tags the writer does not know are not counted, as nothing is
    // written for them.
    const bool skip_image = memory_image == nullptr;
    auto left_out = [&](uint16_t tag) {
      return (tag == TAG_POF_ID && skip_pof_id) || (tag == TAG_CLAMP && skip_clamp) ||
             (tag == TAG_SIGNAL_PROBE && skip_sld) || (tag == TAG_MEMORY_IMAGE && skip_image) ||
             !is_writable_tag(tag);
    };
    if (ok) {
      uint32_t count = 0;
      for (uint16_t tag : m_tag_list) {
        if (!left_out(tag)) ++count;
      }
      ok = out.write_u32(count);
    }

    const PGMIO_SEC_BITFIELD* sec = bitfield ? bitfield->get_sec_bitfield() : nullptr;
    for (size_t i = 0; ok && i < m_tag_list.size(); ++i) {
      const uint16_t tag = m_tag_list[i];
      if (!is_writable_tag(tag)) {
        internal_error("Unsupported Tag", __LINE__);
        continue;
      }
      if (left_out(tag)) continue;
      switch (tag) {
        case TAG_CREATOR:
          ok = write_text_packet(out, tag,
                                 std::string(ver_get_korvex_product_name()) + " " +
                                     bitfield->get_creator() + " " + ver_get_korvex_full_version());
          break;
        case TAG_DEVICE_NAME: ok = write_text_packet(out, tag, device_name); break;
        case TAG_COMMENT: ok = write_text_packet(out, tag, bitfield->get_comment()); break;
        case TAG_SECURITY:
          ok = write_packet_head(out, tag, 2) && out.write_u16(bitfield->get_security());
          break;
        case TAG_CHECKSUM: ok = write_packet_head(out, tag, 2) && out.write_checksum(); break;
        case TAG_DATA: {
          uint16_t flags = kFlagAlways;
          if (bitfield->is_remote_update()) {
            flags |= kFlagRemoteUpdate;
            msg_local_vdebug("PGMIO", "remote update enabled");
          }
          if (bitfield->is_local_update()) {
            flags |= kFlagLocalUpdate;
            msg_local_vdebug("PGMIO", "local update enabled");
          }
          if (bitfield->is_upd_page_data_only()) {
            flags |= kFlagUpdatePageOnly;
            msg_local_vdebug("PGMIO", "update only data");
          }
          if (bitfield->get_pfl_flag()) {
            flags |= kFlagLoaderPresent;
            msg_local_vdebug("PGMIO", "PFL IP present");
            if (!is_numbat(device)) pgmio_report(WPGMIO_PFL_WITH_NON_NUMBAT_DEV(device_name));
          }
          const uint32_t n = bitfield->get_bit_size();
          if (n != device_bits) internal_error("pcf size do not match with bitfield", __LINE__);
          if (bitfield->get_byte_size() < data_bytes(n)) {
            // The data must hold the bits the bit count names.
            internal_error("data bytes >= (bits + 7) / 8", __LINE__);
            ok = false;
            break;
          }
          ok = write_packet_head(out, tag, kDataHeaderBytes + data_bytes(n)) &&
               write_data_header(out, 0, 0, n, flags);
          if (ok && data_bytes(n) >= kReserveBytes) ok = out.reserve(data_bytes(n));
          if (!ok) break;
          {
            // Large data that are mostly erased flash are written without
            // reading their untouched pages.
            const size_t total = static_cast<size_t>(data_bytes(n));
            const std::vector<PGMIO_DATA_BUFFER::RUN> runs =
                total >= kReserveBytes ? bitfield->untouched_erased_runs() : std::vector<PGMIO_DATA_BUFFER::RUN>{};
            const uint8_t* bytes = bitfield->get_base_address();
            if (report_lines != nullptr && n > 0) {
              data_summed = true;
              ok = write_with_erased_runs(out, bytes, 0, total - 1, runs, &data_body_sum) &&
                   write_with_erased_runs(out, bytes, total - 1, total, runs, nullptr);
            } else {
              ok = write_with_erased_runs(out, bytes, 0, total, runs, nullptr);
            }
          }
          break;
        }
        case TAG_OPTION_REGISTER: {
          const uint32_t width = first ? first->get_n_options_bits() : 0;
          const uint32_t bytes = width / 8;
          if (bytes == 0 || bytes > 4 || width % 8 != 0) {
            // The packet carries registers of 8 to 32 bits only.
            internal_error("option register of 8 to 32 bits", __LINE__);
            ok = false;
            break;
          }
          uint8_t b[4];
          const uint32_t reg = bitfield->get_option_reg();
          for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(reg >> (8 * k));
          ok = write_packet_head(out, tag, bytes) && out.write_bytes(b, bytes);
          break;
        }
        case TAG_JTAG_USER_CODE: {
          if (m_jtag_user_code_bytes == 0) internal_error("m_jtag_user_code_bytes > 0", __LINE__);
          const uint32_t n = m_jtag_user_code_bytes * 8;
          if (n != 8 && n != 32) {
            internal_error("Unsupported JTAG User Code Length", __LINE__);
            ok = false;
            break;
          }
          ok = write_packet_head(out, tag, m_jtag_user_code_bytes + kDataHeaderBytes) &&
               write_data_header(out, 0, static_cast<uint16_t>(n), n, 1) &&
               (n == 8 ? out.write_u8(static_cast<uint8_t>(bitfield->get_jtag_user_code()))
                       : out.write_u32(bitfield->get_jtag_user_code()));
          break;
        }
        case TAG_MEMORY_IMAGE: {
          std::unique_ptr<std::vector<uint8_t>> packet =
              memory_image ? memory_image->pack_sof_packet() : nullptr;
          if (!packet) {
            internal_error("mem_image_packet != NULL", __LINE__);
            ok = false;
            break;
          }
          ok = write_packet_head(out, tag, packet->size()) &&
               out.write_bytes(packet->data(), packet->size());
          break;
        }
        case TAG_CFF_DATA:
        case TAG_UNVM_DATA: {
          const bool cff = tag == TAG_CFF_DATA;
          const uint32_t n = cff ? bitfield->get_cff_bit_size() : bitfield->get_unvm_bit_size();
          const uint8_t* bytes = cff ? bitfield->get_cff_base_address() : bitfield->get_unvm_base_address();
          const size_t have = cff ? bitfield->get_cff_byte_size() : bitfield->get_unvm_byte_size();
          if (n == 0) {
            // An empty section is written as an empty packet.
            internal_error("jedec_bits > 0", __LINE__);
            ok = write_packet_head(out, tag, kDataHeaderBytes) && write_data_header(out, 0, 0, 0, 1);
            break;
          }
          if (bytes == nullptr || have < data_bytes(n)) {
            // The section must hold the bits its size names.
            internal_error("section bytes >= (bits + 7) / 8", __LINE__);
            ok = false;
            break;
          }
          ok = write_packet_head(out, tag, kDataHeaderBytes + data_bytes(n)) &&
               write_data_header(out, 0, 0, n, 1) && out.write_bytes(bytes, data_bytes(n));
          break;
        }
        case TAG_POF_ID:
          msg_local_vdebug("PGMIO", "POFID TAG");
          ok = write_packet_head(out, tag, 4) && out.write_u32(bitfield->get_pof_id());
          break;
        case TAG_CLAMP: ok = write_text_packet(out, tag, clamp_text); break;
        case TAG_FLASH_MAPPING: {
          const PGMIO_FLASH_MAPPING* mapping = bitfield->get_flash_mapping();
          if (mapping == nullptr) {
            internal_error("flash_options != NULL", __LINE__);
            ok = false;
            break;
          }
          const std::string text = mapping->to_text(device->get_user_family_type());
          const uint64_t n = static_cast<uint64_t>(text.size()) * 8;
          if (n == 0 || n > 0xFFFFFFFFull) {
            internal_error("jedec_bits > 0", __LINE__);
            ok = false;
            break;
          }
          ok = write_packet_head(out, tag, kDataHeaderBytes + text.size()) &&
               write_data_header(out, mapping->get_option_block_address(), 0,
                                 static_cast<uint32_t>(n), 1) &&
               out.write_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
          break;
        }
        case TAG_SEC_DEVICE_NAME:
          if (sec == nullptr) {
            internal_error("sec_bit != NULL", __LINE__);
            ok = false;
            break;
          }
          ok = write_text_packet(out, tag, sec->get_device_name());
          break;
        case TAG_SEC_DATA:
          if (sec == nullptr) {
            internal_error("sec_bit != NULL", __LINE__);
            ok = false;
            break;
          }
          ok = write_packet_head(out, tag, kDataHeaderBytes + data_bytes(sec->get_bit_size())) &&
               write_data_header(out, 0, 0, sec->get_bit_size(), 1) &&
               out.write_bytes(sec->get_base_address(), data_bytes(sec->get_bit_size()));
          break;
        case TAG_SIGNAL_PROBE:
          ok = write_packet_head(out, tag, bitfield->get_sld_tag_size()) &&
               out.write_bytes(bitfield->get_sld_tag_ptr(), bitfield->get_sld_tag_size());
          break;
        case TAG_JIC_SCHEME:
          msg_local_vdebug("PGMIO", "JIC");
          if (sec == nullptr) {
            internal_error("sec_bit != NULL", __LINE__);
            ok = false;
            break;
          }
          ok = write_packet_head(out, tag, 4) && out.write_u32(sec->get_jic_scheme_tag_data());
          break;
        default: break;
      }
      if (!out.good()) ok = false;
    }
    if (ok) ok = out.flush();
    if (!ok) why = out.good() ? "the file could not be made from the given data" : out.reason();
    return ok;
  };
  if (!fio_replace_file(out_path, emit, reason)) {
    pgmio_report_write_error(out_path, reason);
    return false;
  }
  if (report_lines != nullptr) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ",JTAG usercode = 0x%08X,Checksum = 0x%08X ; ",
                  bitfield->get_jtag_user_code(),
                  data_summed ? bitfield->get_checksum_from_body_sum(device, data_body_sum)
                              : bitfield->get_checksum(device, true, false));
    // The report names the device whole, also where the file names it by its
    // JTAG name (a JTAG Indirect Configuration file's flash loader).
    report_lines->push_back("Device = " + (device != nullptr ? device->get_name() : device_name) + numbers + full);
  }
  return true;
}
