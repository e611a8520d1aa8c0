/*
 * Stores objects in named segments of one checksummed store image. Classes register under a schema
 * code; an archive holds the segments in memory and converts them to and from the image, while a
 * segment serialiser turns objects into a segment body and back. Writing runs begin_write, the
 * objects, end_write, commit_to_archive and write_file; reading opens the archive, then the
 * segment, and runs between begin_read and end_read. One sticky failure flag carries errors: after
 * the first, later field calls do nothing, and the end call reports it.
 */
#include "confkit/platform/objarchive.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "confkit/platform/byte_order.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

const char* const kModule = "PDB";

// The vector owns the class records and the map only points at them. Each record has its own
// allocation, so growth of the vector leaves handed-out references valid.
struct CLASS_REGISTRY {
  std::vector<std::unique_ptr<PDB_CLASS_INFO>> classes;  // registration order
  std::map<uint32_t, const PDB_CLASS_INFO*> by_code;
};

CLASS_REGISTRY& registry() {
  static CLASS_REGISTRY instance;
  return instance;
}

// The length parameter of zlib is a uInt, so the data go in steps of at most 2^30 bytes: 3 GiB
// takes three calls, each continuing from the checksum of the one before.
uint32_t crc32_of(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const uInt chunk = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    crc = crc32(crc, data, chunk);
    data += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

std::string hex32(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", v);
  return buffer;
}

}  // namespace

const uint8_t PDB_ARCHIVE::PDB_MAGIC[8] = {0x89, 'C', 'K', 'P', 'D', 'B', 0x0D, 0x0A};

// ---------------------------------------------------------------------------
// Class registration

const PDB_CLASS_INFO& PDB_CLASS_INFO::register_class(const char* name, size_t size,
                                                     uint32_t schema_code,
                                                     const PDB_SEG_INFO& segment,
                                                     CREATE_FUNCTION create) {
  // A repeated code or name is reported and answered with the earlier registration, so the new
  // size and create function are dropped. Code 0 is reported too, but the class still enters the
  // list.
  CLASS_REGISTRY& reg = registry();
  const std::string class_name = name ? name : "";
  auto found = reg.by_code.find(schema_code);
  if (found != reg.by_code.end()) {
    MSG_INTERNAL_ERROR::report(("schema code " + hex32(schema_code) + " of " + class_name +
                                " registered once")
                                   .c_str(),
                               kModule, __FILE__, __LINE__);
    return *found->second;
  }
  for (const auto& info : reg.classes) {
    if (info->get_name() == class_name) {
      MSG_INTERNAL_ERROR::report(("class " + class_name + " registered once").c_str(), kModule,
                                 __FILE__, __LINE__);
      return *info;
    }
  }
  if (schema_code == 0)
    MSG_INTERNAL_ERROR::report("schema_code != 0", kModule, __FILE__, __LINE__);
  reg.classes.push_back(
      std::make_unique<PDB_CLASS_INFO>(class_name, size, schema_code, segment, create));
  const PDB_CLASS_INFO* info = reg.classes.back().get();
  // Code 0 stands for "no object" in a store: such a class is kept out of the lookup.
  if (schema_code != 0) reg.by_code.emplace(schema_code, info);
  return *info;
}

const PDB_CLASS_INFO* PDB_CLASS_INFO::find(uint32_t schema_code) {
  const CLASS_REGISTRY& reg = registry();
  auto found = reg.by_code.find(schema_code);
  return found == reg.by_code.end() ? nullptr : found->second;
}

std::vector<const PDB_CLASS_INFO*> PDB_CLASS_INFO::get_registered_classes() {
  std::vector<const PDB_CLASS_INFO*> result;
  for (const auto& info : registry().classes) result.push_back(info.get());
  return result;
}

// ---------------------------------------------------------------------------
// Archive

bool PDB_ARCHIVE::open(const std::string& path) {
  // Drops the former contents without writing them. From here the result is false only for an
  // empty path: a refused store still leaves the archive open, but empty and with m_refused set.
  close();
  if (path.empty()) return false;
  m_path = path;
  m_open = true;
  FIO_FILE_STATUS status;
  if (!FIO_FILE_SYSTEM::status(FIO_PATH(path), status)) return true;  // no store yet
  if (!status.is_regular) {
    refuse("not a regular file");
    return true;
  }
  if (status.size > PDB_MAX_STORE_BYTES) {
    refuse("larger than " + std::to_string(PDB_MAX_STORE_BYTES) + " bytes");
    return true;
  }
  FIO_BIN_IFILE in{FIO_PATH(path)};
  std::vector<uint8_t> bytes;
  if (!in.is_open() || in.size() > PDB_MAX_STORE_BYTES || !in.read_all(bytes)) {
    refuse("cannot be read");
    return true;
  }
  std::string reason;
  if (!parse_image(bytes.data(), bytes.size(), reason)) refuse(reason);
  return true;
}

bool PDB_ARCHIVE::create(const std::string& path) {
  close();
  if (path.empty()) return false;
  m_path = path;
  m_open = true;
  return true;
}

bool PDB_ARCHIVE::open_image(const uint8_t* data, size_t size, const std::string& label) {
  close();
  m_path = label;
  m_open = true;
  std::string reason;
  if (size > PDB_MAX_STORE_BYTES)
    refuse("larger than " + std::to_string(PDB_MAX_STORE_BYTES) + " bytes");
  else if (!parse_image(data, size, reason))
    refuse(reason);
  return true;
}

void PDB_ARCHIVE::close() {
  m_segments.clear();
  m_path.clear();
  m_open = false;
  m_refused = false;
}

// Clears the segments but not m_open, so the archive goes on as an empty store. A later write_file
// then puts only the segments added since in place of the refused file.
void PDB_ARCHIVE::refuse(const std::string& reason) {
  m_segments.clear();
  m_refused = true;
  MSG_INTERNAL_ERROR::report(("object store " + m_path + " refused: " + reason).c_str(), kModule,
                             __FILE__, __LINE__);
}

// Checks run from the outside in: magic, version, flags, total length, checksum, then the
// segments. m_segments is filled only after all pass, so a failure leaves no partial content.
// reason is set whenever the result is false.
bool PDB_ARCHIVE::parse_image(const uint8_t* data, size_t size, std::string& reason) {
  m_segments.clear();
  if (size < sizeof PDB_MAGIC || std::memcmp(data, PDB_MAGIC, sizeof PDB_MAGIC) != 0) {
    reason = size < sizeof PDB_MAGIC && size > 0 &&
                     std::memcmp(data, PDB_MAGIC, size) == 0
                 ? "truncated header"
                 : "not an object store";
    return false;
  }
  if (size < PDB_HEADER_BYTES + PDB_TRAILER_BYTES) {
    reason = "truncated header";
    return false;
  }
  const uint16_t version = le_load_u16(data + 8);
  const uint16_t flags = le_load_u16(data + 10);
  const uint32_t payload = le_load_u32(data + 12);
  if (version != PDB_FORMAT_VERSION) {
    reason = "format version " + std::to_string(version) + " is not " +
             std::to_string(PDB_FORMAT_VERSION);
    return false;
  }
  if (flags != 0) {
    reason = "unknown flags " + hex32(flags);
    return false;
  }
  // The sum is taken in 64 bits so that a payload length near 2^32 cannot wrap. A store without
  // segments has a 4-byte payload, the count, and so 16 + 4 + 4 = 24 bytes.
  const uint64_t expected = uint64_t{PDB_HEADER_BYTES} + payload + PDB_TRAILER_BYTES;
  if (expected != size) {
    reason = expected > size ? "truncated (" + std::to_string(size) + " of " +
                                   std::to_string(expected) + " bytes)"
                             : "bytes after the end of the store";
    return false;
  }
  const size_t crc_at = PDB_HEADER_BYTES + payload;
  if (crc32_of(data, crc_at) != le_load_u32(data + crc_at)) {
    reason = "checksum mismatch";
    return false;
  }

  BYTE_CURSOR in(data + PDB_HEADER_BYTES, payload);
  uint32_t n_segments = 0;
  // A segment takes at least 16 bytes: two empty names, its kind and its length.
  if (!in.read_u32(n_segments) || n_segments > in.remaining() / 16) {
    reason = "segment count exceeds the data";
    return false;
  }
  std::vector<SEGMENT> segments;
  for (uint32_t i = 0; i < n_segments; ++i) {
    SEGMENT segment;
    uint32_t body_size = 0;
    if (!in.read_string(segment.name, PDB_MAX_NAME_BYTES) ||
        !in.read_string(segment.extension, PDB_MAX_NAME_BYTES) || !in.read_u32(segment.kind) ||
        !in.read_u32(body_size) || !in.read_bytes(segment.body, body_size)) {
      reason = "segment " + std::to_string(i) + " truncated";
      return false;
    }
    for (const SEGMENT& other : segments) {
      if (other.name == segment.name && other.extension == segment.extension) {
        reason = "segment \"" + segment.name + "\" " + segment.extension + " stored twice";
        return false;
      }
    }
    segments.push_back(std::move(segment));
  }
  if (!in.at_end()) {
    reason = "bytes after the last segment";
    return false;
  }
  m_segments = std::move(segments);
  return true;
}

bool PDB_ARCHIVE::has_segment(const std::string& name, const std::string& extension) const {
  return find_segment(name, extension) != nullptr;
}

const PDB_ARCHIVE::SEGMENT* PDB_ARCHIVE::find_segment(const std::string& name,
                                                      const std::string& extension) const {
  for (const SEGMENT& segment : m_segments)
    if (segment.name == name && segment.extension == extension) return &segment;
  return nullptr;
}

// Name and extension are the key: an equal pair is replaced in its old position, so the order of
// segments in the image stays the same.
void PDB_ARCHIVE::put_segment(SEGMENT segment) {
  for (SEGMENT& existing : m_segments) {
    if (existing.name == segment.name && existing.extension == segment.extension) {
      existing = std::move(segment);
      return;
    }
  }
  m_segments.push_back(std::move(segment));
}

std::vector<uint8_t> PDB_ARCHIVE::to_image() const {
  BYTE_WRITER payload;
  payload.u32(static_cast<uint32_t>(m_segments.size()));
  for (const SEGMENT& segment : m_segments) {
    payload.string(segment.name);
    payload.string(segment.extension);
    payload.u32(segment.kind);
    payload.u32(static_cast<uint32_t>(segment.body.size()));
    payload.raw(segment.body.data(), segment.body.size());
  }
  BYTE_WRITER image;
  image.raw(PDB_MAGIC, sizeof PDB_MAGIC);
  image.u16(PDB_FORMAT_VERSION);
  image.u16(0);
  image.u32(static_cast<uint32_t>(payload.bytes().size()));
  image.raw(payload.bytes().data(), payload.bytes().size());
  // Must come last: the checksum runs over all bytes appended so far, header included, and its own
  // four follow.
  image.u32(crc32_of(image.bytes().data(), image.bytes().size()));
  return std::move(image.bytes());
}

bool PDB_ARCHIVE::write_file() {
  if (!m_open || m_path.empty()) return false;
  // Sizes are checked before to_image narrows them to 32 bits, and against the same limits that
  // reading applies.
  for (const SEGMENT& segment : m_segments) {
    if (segment.name.size() > PDB_MAX_NAME_BYTES || segment.extension.size() > PDB_MAX_NAME_BYTES ||
        segment.body.size() > PDB_MAX_STORE_BYTES) {
      msg_local_vdebug(kModule, "store %s: segment too large", m_path.c_str());
      return false;
    }
  }
  const std::vector<uint8_t> image = to_image();
  if (image.size() > PDB_MAX_STORE_BYTES) {
    msg_local_vdebug(kModule, "store %s: larger than the store limit", m_path.c_str());
    return false;
  }
  const FIO_PATH target(m_path);
  std::error_code ec;
  std::filesystem::create_directories(target.get_directory().empty() ? "." : target.get_directory(),
                                      ec);
  std::string reason;
  if (!fio_replace_file(target, image.data(), image.size(), reason)) {
    msg_local_vdebug(kModule, "store %s: not written: %s", m_path.c_str(), reason.c_str());
    return false;
  }
  // The file now holds this archive's content, so an earlier refusal no longer applies.
  m_refused = false;
  return true;
}

// ---------------------------------------------------------------------------
// Segment serialiser

PDB_SEGMENT::PDB_SEGMENT(PDB_ARCHIVE& archive, const PDB_SEG_INFO& info, std::string name,
                         std::string extension, PDB_DIRECTION direction)
    : m_archive(archive),
      m_info(info),
      m_name(std::move(name)),
      m_extension(std::move(extension)),
      m_direction(direction) {}

// A missing segment is a quiet false when reading, while one of another kind is reported. For
// writing, an open archive is enough, as the segment is only created by commit_to_archive.
bool PDB_SEGMENT::open() {
  m_open = false;
  if (!m_archive.is_open()) return false;
  if (is_reading()) {
    const PDB_ARCHIVE::SEGMENT* segment = m_archive.find_segment(m_name, m_extension);
    if (!segment) return false;
    if (segment->kind != m_info.code) {
      MSG_INTERNAL_ERROR::report(("object store " + m_archive.get_path() + " refused: segment \"" +
                                  m_name + "\" " + m_extension + " is not of kind " + m_info.name)
                                     .c_str(),
                                 kModule, __FILE__, __LINE__);
      return false;
    }
  }
  m_open = true;
  return true;
}

// Keeps the first reason only, since later failures tend to follow from it, and adds the place, as
// in "truncated data (at CLASS.field)".
void PDB_SEGMENT::fail(const std::string& reason) {
  if (!m_ok) return;
  m_ok = false;
  m_failure = reason;
  if (m_class || m_field) {
    m_failure += " (at ";
    if (m_class) m_failure += std::string(m_class) + ".";
    m_failure += m_field ? m_field : "?";
    m_failure += ")";
  }
}

void PDB_SEGMENT::report_failure(const char* what) const {
  MSG_INTERNAL_ERROR::report(
      ("object store " + m_archive.get_path() + " " + what + ": " + m_failure).c_str(), kModule,
      __FILE__, __LINE__);
}

// Mixes the field's name and then its signature into a running digest. Each step builds on the
// value before, so the order of the fields counts too, and io_digest can notice a changed field
// list.
void PDB_SEGMENT::digest_field(const char* name, uint32_t signature) {
  for (const char* p = name; p && *p; ++p) {
    m_digest ^= static_cast<uint8_t>(*p);
    m_digest *= 16777619u;
  }
  mix(m_digest, signature);
}

bool PDB_SEGMENT::enter() {
  if (m_depth >= PDB_MAX_DEPTH) {
    fail("nesting deeper than " + std::to_string(PDB_MAX_DEPTH));
    return false;
  }
  ++m_depth;
  return true;
}

// The direction decides what a field call does: the writer appends the value, the reader
// overwrites it, so one serialize function serves both. A failed read leaves v unchanged.
void PDB_SEGMENT::io_bool(bool& v) {
  if (!m_ok) return;
  if (is_writing()) {
    m_out.u8(v ? 1 : 0);
    return;
  }
  uint8_t raw = 0;
  if (!m_in->read_u8(raw)) return fail("truncated data");
  if (raw > 1) return fail("boolean value " + std::to_string(raw));
  v = raw != 0;
}

void PDB_SEGMENT::io_unsigned(uint8_t& v) {
  if (!m_ok) return;
  if (is_writing()) return m_out.u8(v);
  if (!m_in->read_u8(v)) fail("truncated data");
}

void PDB_SEGMENT::io_unsigned(uint16_t& v) {
  if (!m_ok) return;
  if (is_writing()) return m_out.u16(v);
  if (!m_in->read_u16(v)) fail("truncated data");
}

void PDB_SEGMENT::io_unsigned(uint32_t& v) {
  if (!m_ok) return;
  if (is_writing()) return m_out.u32(v);
  if (!m_in->read_u32(v)) fail("truncated data");
}

void PDB_SEGMENT::io_unsigned(uint64_t& v) {
  if (!m_ok) return;
  if (is_writing()) return m_out.u64(v);
  if (!m_in->read_u64(v)) fail("truncated data");
}

void PDB_SEGMENT::write_u32(uint32_t v) {
  if (m_ok) m_out.u32(v);
}

// min_element is the fewest bytes one element takes and must not be 0. On reading, a count the
// remaining bytes cannot hold is refused before the caller can allocate for it: with 10 bytes left
// and elements of 4, 2 passes and 3 fails. n changes only on success.
bool PDB_SEGMENT::io_count(size_t& n, size_t min_element) {
  if (!m_ok) return false;
  if (is_writing()) {
    if (n > 0xFFFFFFFFu) {
      fail("more than 2^32 - 1 elements");
      return false;
    }
    m_out.u32(static_cast<uint32_t>(n));
    return true;
  }
  uint32_t count = 0;
  if (!m_in->read_u32(count)) {
    fail("truncated data");
    return false;
  }
  if (count > m_in->remaining() / min_element) {
    fail("count " + std::to_string(count) + " exceeds the data");
    return false;
  }
  n = count;
  return true;
}

void PDB_SEGMENT::io_text(std::string& v) {
  size_t n = v.size();
  if (!io_count(n, 1)) return;
  if (is_writing()) return m_out.raw(v.data(), v.size());
  const uint8_t* p = m_in->view(n);
  if (!p) return fail("truncated data");
  v.assign(reinterpret_cast<const char*>(p), n);
}

void PDB_SEGMENT::io_byte_array(std::vector<uint8_t>& v) {
  size_t n = v.size();
  if (!io_count(n, 1)) return;
  if (is_writing()) return m_out.raw(v.data(), v.size());
  if (!m_in->read_bytes(v, n)) fail("truncated data");
}

// The field has a fixed width and needs a zero byte inside it: "abc" in 8 bytes is stored as 3
// characters and 5 zeros. Zeros are written in place of whatever follows the terminator in memory,
// so equal texts give equal bytes.
void PDB_SEGMENT::io_char_field(char* text, size_t field_bytes) {
  if (!m_ok) return;
  if (is_writing()) {
    const void* end = std::memchr(text, 0, field_bytes);
    if (!end) return fail("text longer than its field of " + std::to_string(field_bytes) + " bytes");
    const size_t length = static_cast<size_t>(static_cast<const char*>(end) - text);
    m_out.raw(text, length);
    for (size_t i = length; i < field_bytes; ++i) m_out.u8(0);
    return;
  }
  const uint8_t* p = m_in->view(field_bytes);
  if (!p) return fail("truncated data");
  const void* end = std::memchr(p, 0, field_bytes);
  if (!end) return fail("text field without an end");
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - p);
  std::memcpy(text, p, length);
  std::memset(text + length, 0, field_bytes - length);
}

// Stores a string in the same zero-padded layout as io_char_field. The previous field name is put
// back at the end, since failure messages take the field from m_field.
void PDB_SEGMENT::fixed_text(const char* name, std::string& text, size_t field_bytes) {
  if (!m_ok) return;
  const char* saved = m_field;
  m_field = name;
  uint32_t signature = kFnvBasis;
  mix(signature, 9);
  // The width is part of the signature, so changing it changes the digest even under the same
  // name.
  mix(signature, static_cast<uint32_t>(field_bytes));
  digest_field(name, signature);
  if (field_bytes == 0) {
    fail("text field of 0 bytes");
  } else if (is_writing()) {
    // One byte is kept for the terminator, so 8 bytes hold at most 7 characters; an embedded zero
    // would cut the text short on reading.
    if (text.size() >= field_bytes || text.find('\0') != std::string::npos) {
      fail("text longer than its field of " + std::to_string(field_bytes) + " bytes");
    } else {
      m_out.raw(text.data(), text.size());
      for (size_t i = text.size(); i < field_bytes; ++i) m_out.u8(0);
    }
  } else {
    const uint8_t* p = m_in->view(field_bytes);
    const void* end = p ? std::memchr(p, 0, field_bytes) : nullptr;
    if (!p)
      fail("truncated data");
    else if (!end)
      fail("text field without an end");
    else
      text.assign(reinterpret_cast<const char*>(p),
                  static_cast<size_t>(static_cast<const uint8_t*>(end) - p));
  }
  m_field = saved;
}

// Puts a length in front of the value. When reading, m_in is switched to a cursor over just those
// bytes, so a value cannot read into its neighbour. body belongs to the caller and must live until
// end_body, which goes with each successful call.
bool PDB_SEGMENT::begin_body(size_t& mark, BYTE_CURSOR*& outer, BYTE_CURSOR& body) {
  if (!m_ok) return false;
  if (is_writing()) {
    // An offset rather than a pointer, because the buffer can move as it grows.
    mark = m_out.bytes().size();
    m_out.u32(0);  // length, filled in by end_body
    return true;
  }
  uint32_t length = 0;
  if (!m_in->read_u32(length)) {
    fail("truncated data");
    return false;
  }
  const uint8_t* p = m_in->view(length);
  if (!p) {
    fail("truncated data");
    return false;
  }
  body = BYTE_CURSOR(p, length);
  outer = m_in;
  m_in = &body;
  return true;
}

void PDB_SEGMENT::end_body(size_t mark, BYTE_CURSOR* outer, BYTE_CURSOR& body) {
  if (is_writing()) {
    if (!m_ok) return;
    // The 4 bytes of the length itself do not count: a mark of 10 and a buffer of 34 bytes give
    // 20.
    const size_t length = m_out.bytes().size() - mark - 4;
    if (length > 0xFFFFFFFFu) return fail("object larger than 2^32 - 1 bytes");
    le_store_u32(m_out.bytes().data() + mark, static_cast<uint32_t>(length));
    return;
  }
  // Restored even after a failure, as m_in would otherwise keep pointing at the caller's body
  // cursor.
  m_in = outer;
  if (m_ok && !body.at_end()) fail("unread bytes at the end of a value");
}

// Identities count up from 1 in the order objects first appear, and 0 means no object. With 3
// objects known, 4 announces a new one that follows, 1 to 3 refer back and 5 is refused. A back
// reference passes only where sharing is allowed and the object was itself read as shared.
bool PDB_SEGMENT::read_ref(uint32_t& id, bool shared) {
  if (!m_ok) return false;
  if (!m_in->read_u32(id)) {
    fail("truncated data");
    return false;
  }
  if (id == 0 || id == m_objects.size() + 1) return true;
  if (id > m_objects.size()) {
    fail("object identity " + std::to_string(id) + " out of sequence");
    return false;
  }
  const READ_ENTRY& entry = m_objects[id - 1];
  if (!shared || !entry.shared_object) {
    fail("object " + std::to_string(id) + " referenced twice where it is owned");
    return false;
  }
  // The object is still being read, so the reference comes from within its own body and would form
  // a cycle.
  if (!entry.complete) {
    fail("object " + std::to_string(id) + " refers to itself");
    return false;
  }
  return true;
}

// The code must be known, belong to this segment kind and name an object class before anything is
// created. A null result means that a failure is already recorded.
std::unique_ptr<PDB_OBJECT> PDB_SEGMENT::create_object(uint32_t& code) {
  if (!m_ok) return nullptr;
  if (!m_in->read_u32(code)) {
    fail("truncated data");
    return nullptr;
  }
  const PDB_CLASS_INFO* info = PDB_CLASS_INFO::find(code);
  if (!info) {
    fail("unknown class code " + hex32(code));
    return nullptr;
  }
  if (info->get_segment_info().code != m_info.code) {
    fail("class " + info->get_name() + " does not belong in a " + m_info.name + " segment");
    return nullptr;
  }
  if (!info->is_object_class()) {
    fail("class " + info->get_name() + " is a value record, not an object");
    return nullptr;
  }
  std::unique_ptr<PDB_OBJECT> object = info->create();
  if (!object) fail("class " + info->get_name() + " cannot be created");
  return object;
}

// The identity is the returned index plus 1. The writer numbers an object before its content, so
// the entry must be added before the body is read, or nested objects get the wrong numbers. A null
// pointer marks an owned object.
size_t PDB_SEGMENT::add_read_entry(std::shared_ptr<PDB_OBJECT> shared_object) {
  READ_ENTRY entry;
  entry.shared_object = std::move(shared_object);
  m_objects.push_back(std::move(entry));
  return m_objects.size() - 1;
}

void PDB_SEGMENT::read_object_body(PDB_OBJECT& object, uint32_t code, uint32_t id) {
  object_body(code, object.pdb_class_info().get_name().c_str(), [&] { object.serialize(*this); });
  if (m_ok) object.m_pdb_id = id;
}

// Writer and reader each compute the digest as the fields pass. A difference means the class lists
// its fields differently from when the data were stored, even where the bytes would still fit.
void PDB_SEGMENT::io_digest() {
  if (!m_ok) return;
  if (is_writing()) return m_out.u32(m_digest);
  uint32_t stored = 0;
  if (!m_in->read_u32(stored))
    fail("truncated data");
  else if (stored != m_digest)
    fail("stored field list differs from the class's");
}

void PDB_SEGMENT::fail_code(uint32_t code, const PDB_CLASS_INFO& expected) {
  const PDB_CLASS_INFO* found = PDB_CLASS_INFO::find(code);
  fail((found ? "record of class " + found->get_name() : "unknown class code " + hex32(code)) +
       " where " + expected.get_name() + " is expected");
}

void PDB_SEGMENT::fail_class(const PDB_OBJECT& object) {
  fail("object of class " + object.pdb_class_info().get_name() + " where another is expected");
}

void PDB_SEGMENT::write_owned(PDB_OBJECT& object) {
  if (!m_ok) return;
  // An owned object may appear once in a body, so a second meeting by address fails, also when it
  // was first written as shared.
  if (m_written.count(&object)) return fail("object stored twice where it is owned");
  const uint32_t id = ++m_next_write_id;
  m_written[&object] = WRITE_ENTRY{id, false, false};
  m_out.u32(id);
  write_object(object, id);
  m_written[&object].complete = true;
}

// The first meeting writes a new identity and the content; later ones write the identity alone, so
// a first object met twice gives 1, content, then 1. object is dereferenced at its first meeting
// and must not be null.
void PDB_SEGMENT::write_shared(const PDB_OBJECT* object) {
  if (!m_ok) return;
  auto found = m_written.find(object);
  if (found != m_written.end()) {
    if (!found->second.shared) return fail("owned object also shared");
    if (!found->second.complete) return fail("object refers to itself");
    m_out.u32(found->second.id);
    return;
  }
  const uint32_t id = ++m_next_write_id;
  // Entered before the content is written, so that a reference back from inside is found
  // incomplete and refused instead of recursing.
  m_written[object] = WRITE_ENTRY{id, true, false};
  m_out.u32(id);
  // Writing reads the object's fields through the same (non-const) serialiser.
  write_object(const_cast<PDB_OBJECT&>(*object), id);
  m_written[object].complete = true;
}

void PDB_SEGMENT::write_object(PDB_OBJECT& object, uint32_t id) {
  if (!m_ok) return;
  const PDB_CLASS_INFO& info = object.pdb_class_info();
  // The lookup must give back this very record; otherwise a reader could not get from the stored
  // code to the class.
  if (PDB_CLASS_INFO::find(info.get_schema_code()) != &info || !info.is_object_class())
    return fail("class " + info.get_name() + " is not registered");
  if (info.get_segment_info().code != m_info.code)
    return fail("class " + info.get_name() + " does not belong in a " + m_info.name + " segment");
  m_out.u32(info.get_schema_code());
  object_body(info.get_schema_code(), info.get_name().c_str(), [&] { object.serialize(*this); });
  if (m_ok) object.m_pdb_id = id;
}

// Clears what an earlier pass left, so that one serialiser can read more than once. The digest
// starts from the same value as in begin_write, or the comparison could not succeed.
bool PDB_SEGMENT::begin_read() {
  m_ok = true;
  m_failure.clear();
  m_root_done = false;
  m_objects.clear();
  m_depth = 0;
  m_class = nullptr;
  m_field = nullptr;
  m_digest = kFnvBasis;
  if (!m_open || !is_reading()) return false;
  const PDB_ARCHIVE::SEGMENT* segment = m_archive.find_segment(m_name, m_extension);
  if (!segment) return false;
  m_root_in = BYTE_CURSOR(segment->body);
  m_in = &m_root_in;
  return true;
}

bool PDB_SEGMENT::end_read(bool have_root) {
  if (m_ok && !have_root) fail("no root object");
  if (m_ok && !m_root_in.at_end()) fail("bytes after the root object");
  // Drops the shared pointers kept for back references; the objects live on only through their
  // other owners.
  m_objects.clear();
  m_in = nullptr;
  m_field = nullptr;
  m_root_done = true;
  if (!m_ok) report_failure("refused");
  return m_ok;
}

bool PDB_SEGMENT::begin_write() {
  m_ok = true;
  m_failure.clear();
  m_body_ready = false;
  m_out.bytes().clear();
  m_written.clear();
  m_next_write_id = 0;
  m_depth = 0;
  m_class = nullptr;
  m_field = nullptr;
  m_digest = kFnvBasis;
  return m_open && is_writing();
}

// Reports a failure and empties the buffer; m_body_ready then stays false, so commit_to_archive
// cannot store half a body.
bool PDB_SEGMENT::end_write() {
  m_written.clear();
  m_field = nullptr;
  if (!m_ok) {
    report_failure("not written");
    m_out.bytes().clear();
    return false;
  }
  m_body_ready = true;
  return true;
}

// Changes the archive in memory only. The body is copied, so the same result can be committed
// again.
bool PDB_SEGMENT::commit_to_archive() {
  if (!m_open || !is_writing() || !m_body_ready || !m_archive.is_open()) return false;
  PDB_ARCHIVE::SEGMENT segment;
  segment.name = m_name;
  segment.extension = m_extension;
  segment.kind = m_info.code;
  segment.body = m_out.bytes();
  m_archive.put_segment(std::move(segment));
  return true;
}

// Nothing reaches the file if the commit fails; otherwise write_file writes the whole archive,
// with its other segments.
bool PDB_SEGMENT::finish_writing_all() { return commit_to_archive() && m_archive.write_file(); }
