// Persistent object stores.
//
// A store is one file holding named segments; each segment holds a graph of
// persistent objects reached from one root object. Every persistent class
// derives from PDB_OBJECT, registers once (at load time) with a 32-bit schema
// code, and lists its fields in persisted order in ONE member function
//
//     void serialize(PDB_SEGMENT& segment) override {
//       segment.field("m_page_size", m_page_size);
//       segment.field("m_sector_size", m_sector_size);
//       ...
//     }
//
// which serves both directions: a PDB_SEGMENT_WRITER reads the members and
// encodes them, a PDB_SEGMENT_READER decodes the stored values into them.
// Records held by value (not derived from PDB_OBJECT) may instead be
// registered as value record classes (register_value_class) and list their
// fields with a serialize template, serialize(ARCHIVE&): they are stored with
// their class code and an identity like objects, but are never null, shared
// or polymorphic.
//
// Field types: integers of every width (signed and unsigned), bool, enums (as
// their underlying integer), float and double, std::string, byte arrays
// (std::vector<uint8_t>), std::vector / std::list of any field type,
// std::array and built-in arrays, std::map, std::pair, text in a fixed-size
// field (char arrays, or std::string through fixed_text), owned persistent
// objects (std::unique_ptr<T>, null allowed, polymorphic: the stored class code
// names the class that is created), shared persistent objects
// (std::shared_ptr<T>: an object referenced several times is stored once and
// read back as one object), optional values (std::unique_ptr<V> of a
// non-persistent V) and embedded values (any type with a member
// serialize(PDB_SEGMENT&), stored inline).
//
// Rules the format enforces:
// - Lists and maps never hold null objects: writing one is refused, reading
//   one refuses the store.
// - Object graphs are acyclic: an object cannot (even indirectly) refer to
//   itself; a cycle is refused when writing and when reading.
// - Each object records a digest of its field names and types as written; a
//   store written with another field list for a class is refused, so a changed
//   class never reads old data into the wrong fields.
//
// File layout (all numbers little-endian):
//   offset 0   magic, 8 bytes: 0x89 'C' 'K' 'P' 'D' 'B' 0x0D 0x0A
//   offset 8   u16 format version (PDB_FORMAT_VERSION)
//   offset 10  u16 flags, 0
//   offset 12  u32 payload length P
//   offset 16  payload, P bytes
//   offset 16+P u32 CRC-32 (the zlib polynomial) of bytes 0 .. 16+P-1
// Payload: u32 segment count; per segment: text name, text extension (u32
// length + bytes, at most 255 each), u32 segment kind code, u32 body length,
// body. A body is the root reference.
// Reference: u32 identity (0 = none). A new object's identity is one more than
// the last new object's of the segment (objects are numbered 1, 2, ... in the
// order they are first reached) and is followed by the object: u32 class
// schema code, u32 length L and L bytes: the fields, then the u32 field digest.
// A smaller identity refers back to an already stored shared object. A value
// record is stored the same way as a new object (never as 0 or a back reference).
// Field encodings: integers in their width, bool one byte (0 or 1), texts and
// byte arrays u32 length + bytes, lists and maps u32 count + elements (map
// elements key then value), fixed arrays their elements, fixed text fields
// their bytes (zero padded, at least one zero), optional values one byte
// (0 or 1) + value, embedded values u32 length + fields.
//
// A store that is truncated, corrupted, of another format or version, or that
// does not fit the registered classes is refused: reported once as an internal
// error (module "PDB") naming the store and the reason, and nothing of it is
// handed out. Reading never goes past the data it was given; every count is
// bounded by the bytes left and nesting is limited to PDB_MAX_DEPTH.
//
// Writing a store goes to a new temporary file in the store's directory,
// which is flushed to disk and then renamed over the store, so a failed write
// leaves the previous store (or none) in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "confkit/platform/byte_cursor.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PDB_SEGMENT;
class PDB_CLASS_INFO;

// The kind of segment a class is stored in.
struct PDB_SEG_INFO {
  const char* name;
  uint32_t code;
};

// Segments of the device database stores.
inline constexpr PDB_SEG_INFO PDB_DDB_SEG_BASE{"ddb", 0x42444444u};

// Base of every persistent class. The identity is the object's number in the
// store it was last read from or written to; a new object (also every copy)
// carries PDB_NEW_OBJECT_ID.
class PDB_OBJECT {
 public:
  static constexpr uint32_t PDB_NEW_OBJECT_ID = 0x80000000u;

  PDB_OBJECT() = default;
  PDB_OBJECT(const PDB_OBJECT&) {}
  PDB_OBJECT& operator=(const PDB_OBJECT&) { return *this; }
  virtual ~PDB_OBJECT() = default;

  // The registered information of the object's class.
  virtual const PDB_CLASS_INFO& pdb_class_info() const = 0;
  // Lists the fields in persisted order (see above).
  virtual void serialize(PDB_SEGMENT& segment) = 0;

  uint32_t get_pdb_id() const { return m_pdb_id; }

 private:
  friend class PDB_SEGMENT;
  uint32_t m_pdb_id = PDB_NEW_OBJECT_ID;
};

// Registered information of one persistent class.
class PDB_CLASS_INFO {
 public:
  using CREATE_FUNCTION = std::unique_ptr<PDB_OBJECT> (*)();

  const std::string& get_name() const { return m_name; }
  uint32_t get_schema_code() const { return m_schema_code; }
  size_t get_size() const { return m_size; }
  const PDB_SEG_INFO& get_segment_info() const { return *m_segment; }
  // False for value record classes, which are never created on their own.
  bool is_object_class() const { return m_create != nullptr; }
  // A new default-constructed object of the class (null for a value class).
  std::unique_ptr<PDB_OBJECT> create() const { return m_create ? m_create() : nullptr; }

  // Registers a class; called once per class at load time. The schema code
  // identifies the class in stores and must not be 0. A second registration
  // of a code or of a name is an internal error and returns the first
  // registration.
  static const PDB_CLASS_INFO& register_class(const char* name, size_t size, uint32_t schema_code,
                                              const PDB_SEG_INFO& segment,
                                              CREATE_FUNCTION create);
  template <class T>
  static const PDB_CLASS_INFO& register_class(const char* name, uint32_t schema_code,
                                              const PDB_SEG_INFO& segment = PDB_DDB_SEG_BASE) {
    static_assert(std::is_base_of_v<PDB_OBJECT, T> && !std::is_abstract_v<T>,
                  "a registered class is a concrete persistent class");
    return register_class(name, sizeof(T), schema_code, segment,
                          []() -> std::unique_ptr<PDB_OBJECT> { return std::make_unique<T>(); });
  }
  // Registers a value record class: a class that is not derived from
  // PDB_OBJECT but lists its fields with a member serialize(ARCHIVE&) and is
  // held by value (in members, lists and maps). Wherever such a record is
  // stored it carries its class code and an identity (numbered with the
  // objects of the segment); reading checks the code. A class with a member
  // uint32_t m_pdb_object_id gets the identity stored there.
  template <class T>
  static const PDB_CLASS_INFO& register_value_class(const char* name, uint32_t schema_code,
                                                    const PDB_SEG_INFO& segment = PDB_DDB_SEG_BASE);
  // The class registered under a schema code, or null.
  static const PDB_CLASS_INFO* find(uint32_t schema_code);
  // Every registered class, in registration order.
  static std::vector<const PDB_CLASS_INFO*> get_registered_classes();

  PDB_CLASS_INFO(std::string name, size_t size, uint32_t schema_code, const PDB_SEG_INFO& segment,
                 CREATE_FUNCTION create)
      : m_name(std::move(name)), m_size(size), m_schema_code(schema_code), m_segment(&segment),
        m_create(create) {}

 private:
  std::string m_name;
  size_t m_size;
  uint32_t m_schema_code;
  const PDB_SEG_INFO* m_segment;
  CREATE_FUNCTION m_create;
};

// One store file and its segments.
class PDB_ARCHIVE {
 public:
  static constexpr uint16_t PDB_FORMAT_VERSION = 1;
  static constexpr size_t PDB_HEADER_BYTES = 16;
  static constexpr size_t PDB_TRAILER_BYTES = 4;
  static constexpr uint64_t PDB_MAX_STORE_BYTES = 64u << 20;
  static constexpr size_t PDB_MAX_NAME_BYTES = 255;
  static const uint8_t PDB_MAGIC[8];

  PDB_ARCHIVE() = default;
  PDB_ARCHIVE(const PDB_ARCHIVE&) = delete;
  PDB_ARCHIVE& operator=(const PDB_ARCHIVE&) = delete;

  // Opens the store at path. An existing file is read and checked whole; one
  // that is not a valid store is reported as an internal error, and the
  // archive starts empty (is_refused() is then true; a later write replaces
  // the file). A missing file gives an empty archive without a report. False
  // only for an empty path.
  bool open(const std::string& path);
  // Opens an empty archive for path without reading any file there (a
  // following write replaces whatever the path holds). False for an empty path.
  bool create(const std::string& path);
  // Opens an archive over a store image in memory (as a file's bytes); label
  // names it in reports. The same checks and reports as open.
  bool open_image(const uint8_t* data, size_t size, const std::string& label);
  // Forgets the segments; the archive is then closed.
  void close();
  bool is_open() const { return m_open; }
  bool is_refused() const { return m_refused; }
  const std::string& get_path() const { return m_path; }

  bool has_segment(const std::string& name, const std::string& extension) const;
  size_t get_n_segments() const { return m_segments.size(); }

  // The store image of the archive's segments (what write_file writes).
  std::vector<uint8_t> to_image() const;
  // Writes the store image to the archive's path (see the file comment);
  // creates the store's directory when missing. False when nothing was written.
  bool write_file();

 private:
  friend class PDB_SEGMENT;
  struct SEGMENT {
    std::string name;
    std::string extension;
    uint32_t kind = 0;
    std::vector<uint8_t> body;
  };
  const SEGMENT* find_segment(const std::string& name, const std::string& extension) const;
  void put_segment(SEGMENT segment);
  // Checks and splits a store image; false with the reason when refused.
  bool parse_image(const uint8_t* data, size_t size, std::string& reason);
  void refuse(const std::string& reason);

  std::string m_path;
  bool m_open = false;
  bool m_refused = false;
  std::vector<SEGMENT> m_segments;
};

namespace pdb_detail {
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_list : std::false_type {};
template <class T, class A> struct is_list<std::list<T, A>> : std::true_type {};
template <class T> struct is_std_array : std::false_type {};
template <class T, size_t N> struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class K, class V, class C, class A> struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T> struct is_pair : std::false_type {};
template <class A, class B> struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T> struct is_unique_ptr : std::false_type {};
template <class T, class D> struct is_unique_ptr<std::unique_ptr<T, D>> : std::true_type {};
template <class T> struct is_shared_ptr : std::false_type {};
template <class T> struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T, class = void> struct has_serialize : std::false_type {};
template <class T>
struct has_serialize<T, std::void_t<decltype(std::declval<T&>().serialize(std::declval<PDB_SEGMENT&>()))>>
    : std::true_type {};
template <class T, class = void> struct has_pdb_object_id : std::false_type {};
template <class T>
struct has_pdb_object_id<T, std::void_t<decltype(std::declval<T&>().m_pdb_object_id = uint32_t{})>>
    : std::true_type {};
template <class T> inline constexpr bool dependent_false = false;
// The registration of a value record class, set by register_value_class.
template <class T> inline const PDB_CLASS_INFO* value_class = nullptr;

// A reference to a persistent object (owned or shared).
template <class T> constexpr bool is_object_ref() {
  if constexpr (is_unique_ptr<T>::value || is_shared_ptr<T>::value)
    return std::is_base_of_v<PDB_OBJECT, typename T::element_type>;
  else
    return false;
}
}  // namespace pdb_detail

template <class T>
const PDB_CLASS_INFO& PDB_CLASS_INFO::register_value_class(const char* name, uint32_t schema_code,
                                                           const PDB_SEG_INFO& segment) {
  static_assert(!std::is_base_of_v<PDB_OBJECT, T> && pdb_detail::has_serialize<T>::value,
                "a value record class lists its fields with serialize() and is not a PDB_OBJECT");
  const PDB_CLASS_INFO& info = register_class(name, sizeof(T), schema_code, segment, nullptr);
  if (info.get_name() == name && info.get_schema_code() == schema_code)
    pdb_detail::value_class<T> = &info;
  return info;
}

// The serialiser of one segment, in one direction. Persistent classes call
// field() for each member; the rest is used by the store's users.
class PDB_SEGMENT {
 public:
  enum PDB_DIRECTION { PDB_READ, PDB_WRITE };
  static constexpr int PDB_MAX_DEPTH = 64;

  PDB_SEGMENT(PDB_ARCHIVE& archive, const PDB_SEG_INFO& info, std::string name,
              std::string extension, PDB_DIRECTION direction);
  PDB_SEGMENT(const PDB_SEGMENT&) = delete;
  PDB_SEGMENT& operator=(const PDB_SEGMENT&) = delete;
  virtual ~PDB_SEGMENT() = default;

  // Reading: true when the archive is open and holds the segment (a segment
  // of another kind under that name is an internal error). Writing: true when
  // the archive is open.
  bool open();
  bool is_open() const { return m_open; }
  bool is_reading() const { return m_direction == PDB_READ; }
  bool is_writing() const { return m_direction == PDB_WRITE; }

  // Reads the segment's root object into root. On any failure the store is
  // reported as refused, root is null and the result false.
  template <class T> bool read_root(const char* field_name, std::unique_ptr<T>& root) {
    static_assert(std::is_base_of_v<PDB_OBJECT, T>, "the root is a persistent object");
    root.reset();
    if (!begin_read()) return false;
    m_field = field_name;
    io_owned(root);
    const bool ok = end_read(root != nullptr);
    if (!ok) root.reset();
    return ok;
  }
  // Reads a root held by value (a value record or any type with serialize());
  // on failure root is reset to a default value.
  template <class T>
    requires(!pdb_detail::is_unique_ptr<T>::value && !std::is_base_of_v<PDB_OBJECT, T>)
  bool read_root(const char* field_name, T& root) {
    if (!begin_read()) return false;
    m_field = field_name;
    io_embedded(root);
    const bool ok = end_read(true);
    if (!ok) root = T{};
    return ok;
  }
  // Encodes root (and everything it refers to) as the segment's body. A root
  // that cannot be stored is an internal error and the result false.
  template <class T> bool write_root(const char* field_name, T& root) {
    if (!begin_write()) return false;
    m_field = field_name;
    if constexpr (std::is_base_of_v<PDB_OBJECT, T>)
      write_owned(static_cast<PDB_OBJECT&>(root));
    else
      io_embedded(root);
    return end_write();
  }
  // Reading: true when the root was read. Writing: puts the written segment
  // into the archive and writes the store file; true when the file was written.
  bool finish_reading_all() const { return m_root_done && m_ok; }
  bool finish_writing_all();
  // Writing: puts the written segment into the archive (replacing a segment of
  // the same name and extension) without writing the file; false when no root
  // was written.
  bool commit_to_archive();

  // One member of a persistent class, in persisted order.
  template <class T> void field(const char* name, T& value) {
    if (!m_ok) return;
    const char* saved = m_field;
    m_field = name;
    uint32_t signature = kFnvBasis;
    sign<T>(signature);
    digest_field(name, signature);
    io(value);
    m_field = saved;
  }
  // A text member stored in a fixed field of field_bytes bytes: at most
  // field_bytes - 1 characters, zero padded.
  void fixed_text(const char* name, std::string& text, size_t field_bytes);

  // Refuses the data (reading) or the object (writing) with a reason; for
  // classes that check their own invariants after reading their fields.
  void fail(const std::string& reason);
  bool ok() const { return m_ok; }
  const std::string& get_failure() const { return m_failure; }

 private:
  static constexpr uint32_t kFnvBasis = 2166136261u;
  static void mix(uint32_t& h, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 16777619u;
    }
  }

  // Type signature of a field type (part of each object's field digest).
  template <class T> static void sign(uint32_t& h) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      mix(h, 1);
    } else if constexpr (std::is_enum_v<U>) {
      mix(h, 2);
      sign<std::underlying_type_t<U>>(h);
    } else if constexpr (std::is_integral_v<U>) {
      mix(h, 3);
      mix(h, static_cast<uint32_t>(sizeof(U) | (std::is_signed_v<U> ? 0x100u : 0u)));
    } else if constexpr (std::is_floating_point_v<U>) {
      mix(h, 4);
      mix(h, static_cast<uint32_t>(sizeof(U)));
    } else if constexpr (std::is_same_v<U, std::string>) {
      mix(h, 5);
    } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
      mix(h, 6);
    } else if constexpr (pdb_detail::is_vector<U>::value || pdb_detail::is_list<U>::value) {
      mix(h, 7);
      sign<typename U::value_type>(h);
    } else if constexpr (std::is_array_v<U> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
      mix(h, 9);
      mix(h, static_cast<uint32_t>(std::extent_v<U>));
    } else if constexpr (std::is_array_v<U>) {
      mix(h, 8);
      mix(h, static_cast<uint32_t>(std::extent_v<U>));
      sign<std::remove_extent_t<U>>(h);
    } else if constexpr (pdb_detail::is_std_array<U>::value) {
      mix(h, 8);
      mix(h, static_cast<uint32_t>(std::tuple_size_v<U>));
      sign<typename U::value_type>(h);
    } else if constexpr (pdb_detail::is_map<U>::value) {
      mix(h, 10);
      sign<typename U::key_type>(h);
      sign<typename U::mapped_type>(h);
    } else if constexpr (pdb_detail::is_pair<U>::value) {
      mix(h, 11);
      sign<typename U::first_type>(h);
      sign<typename U::second_type>(h);
    } else if constexpr (pdb_detail::is_unique_ptr<U>::value && pdb_detail::is_object_ref<U>()) {
      mix(h, 12);
    } else if constexpr (pdb_detail::is_shared_ptr<U>::value) {
      static_assert(std::is_base_of_v<PDB_OBJECT, typename U::element_type>,
                    "shared fields hold persistent objects");
      mix(h, 13);
    } else if constexpr (pdb_detail::is_unique_ptr<U>::value) {
      mix(h, 14);
      sign<typename U::element_type>(h);
    } else if constexpr (std::is_base_of_v<PDB_OBJECT, U> || pdb_detail::has_serialize<U>::value) {
      mix(h, 15);
    } else {
      static_assert(pdb_detail::dependent_false<U>, "this type cannot be persisted");
    }
  }

  // Fewest encoded bytes of one value of a type; bounds the counts read.
  template <class T> static constexpr size_t min_bytes() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_enum_v<U>) return sizeof(std::underlying_type_t<U>);
    else if constexpr (std::is_arithmetic_v<U>) return sizeof(U);
    else if constexpr (std::is_array_v<U>) return std::extent_v<U> * min_bytes<std::remove_extent_t<U>>();
    else if constexpr (pdb_detail::is_std_array<U>::value)
      return std::tuple_size_v<U> * min_bytes<typename U::value_type>();
    else if constexpr (pdb_detail::is_pair<U>::value)
      return min_bytes<typename U::first_type>() + min_bytes<typename U::second_type>();
    else if constexpr (pdb_detail::is_unique_ptr<U>::value && !pdb_detail::is_object_ref<U>())
      return 1;
    else return 4;
  }
  template <class T> static constexpr size_t min_element_bytes() {
    return min_bytes<T>() == 0 ? 1 : min_bytes<T>();
  }

  template <class T> void io(T& v) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      io_bool(v);
    } else if constexpr (std::is_enum_v<U>) {
      auto raw = static_cast<std::underlying_type_t<U>>(v);
      io(raw);
      if (is_reading() && m_ok) v = static_cast<U>(raw);
    } else if constexpr (std::is_integral_v<U>) {
      using W = std::make_unsigned_t<U>;
      W raw = static_cast<W>(v);
      io_unsigned(raw);
      if (is_reading() && m_ok) v = static_cast<U>(raw);
    } else if constexpr (std::is_floating_point_v<U>) {
      using W = std::conditional_t<sizeof(U) == 4, uint32_t, uint64_t>;
      static_assert(sizeof(U) == sizeof(W), "IEEE floating point");
      W raw{};
      std::memcpy(&raw, &v, sizeof raw);
      io_unsigned(raw);
      if (is_reading() && m_ok) std::memcpy(&v, &raw, sizeof raw);
    } else if constexpr (std::is_same_v<U, std::string>) {
      io_text(v);
    } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
      io_byte_array(v);
    } else if constexpr (pdb_detail::is_vector<U>::value) {
      static_assert(!std::is_same_v<typename U::value_type, bool>,
                    "std::vector<bool> cannot be persisted; use std::vector<uint8_t>");
      io_vector(v);
    } else if constexpr (pdb_detail::is_list<U>::value) {
      io_list(v);
    } else if constexpr (std::is_array_v<U> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
      io_char_field(v, std::extent_v<U>);
    } else if constexpr (std::is_array_v<U>) {
      if (!enter()) return;
      for (auto& e : v) {
        io_element(e);
        if (!m_ok) break;
      }
      leave();
    } else if constexpr (pdb_detail::is_std_array<U>::value) {
      if (!enter()) return;
      for (auto& e : v) {
        io_element(e);
        if (!m_ok) break;
      }
      leave();
    } else if constexpr (pdb_detail::is_map<U>::value) {
      io_map(v);
    } else if constexpr (pdb_detail::is_pair<U>::value) {
      io(v.first);
      io(v.second);
    } else if constexpr (pdb_detail::is_object_ref<U>() && pdb_detail::is_unique_ptr<U>::value) {
      io_owned(v);
    } else if constexpr (pdb_detail::is_object_ref<U>()) {
      io_shared(v);
    } else if constexpr (pdb_detail::is_unique_ptr<U>::value) {
      io_optional(v);
    } else if constexpr (std::is_base_of_v<PDB_OBJECT, U> || pdb_detail::has_serialize<U>::value) {
      io_embedded(v);
    } else {
      static_assert(pdb_detail::dependent_false<U>, "this type cannot be persisted");
    }
  }

  // An element of a list, map or array: object references must not be null.
  template <class E> void io_element(E& e) {
    if constexpr (pdb_detail::is_object_ref<std::remove_cv_t<E>>()) {
      if (is_writing() && e == nullptr) return fail("null object in a list");
      io(e);
      if (is_reading() && m_ok && e == nullptr) fail("null object in a list");
    } else {
      io(e);
    }
  }

  template <class V> void io_vector(V& v) {
    using E = typename V::value_type;
    size_t n = v.size();
    if (!io_count(n, min_element_bytes<E>()) || !enter()) return;
    if (is_reading() && !(std::is_arithmetic_v<E> || std::is_enum_v<E>)) {
      // Elements are made one at a time as they are read: a hostile count
      // fails at the first missing element instead of allocating them all.
      v.clear();
      for (size_t i = 0; i < n && m_ok; ++i) {
        v.emplace_back();
        io_element(v.back());
      }
      leave();
      return;
    }
    if (is_reading()) {
      v.clear();
      v.resize(n);  // numbers: the count is bounded by the bytes left
    }
    for (auto& e : v) {
      io_element(e);
      if (!m_ok) break;
    }
    leave();
  }
  template <class L> void io_list(L& v) {
    using E = typename L::value_type;
    size_t n = v.size();
    if (!io_count(n, min_element_bytes<E>()) || !enter()) return;
    if (is_reading()) {
      v.clear();
      for (size_t i = 0; i < n && m_ok; ++i) {
        v.emplace_back();
        io_element(v.back());
      }
    } else {
      for (auto& e : v) {
        io_element(e);
        if (!m_ok) break;
      }
    }
    leave();
  }
  template <class M> void io_map(M& m) {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    size_t n = m.size();
    if (!io_count(n, min_element_bytes<K>() + min_bytes<V>()) || !enter()) return;
    if (is_reading()) {
      m.clear();
      for (size_t i = 0; i < n && m_ok; ++i) {
        K key{};
        V value{};
        io_element(key);
        io_element(value);
        if (!m_ok) break;
        if (!m.emplace(std::move(key), std::move(value)).second) fail("duplicate key in a map");
      }
    } else {
      for (auto& entry : m) {
        K key = entry.first;
        io_element(key);
        io_element(entry.second);
        if (!m_ok) break;
      }
    }
    leave();
  }
  template <class P> void io_optional(P& p) {
    bool present = p != nullptr;
    io_bool(present);
    if (!m_ok) return;
    if (is_reading()) {
      if (!present) {
        p.reset();
        return;
      }
      p = std::make_unique<typename P::element_type>();
    }
    if (!present || !enter()) return;
    io(*p);
    leave();
  }
  template <class E> void io_embedded(E& e) {
    if constexpr (!std::is_base_of_v<PDB_OBJECT, E>) {
      if (const PDB_CLASS_INFO* info = pdb_detail::value_class<E>) return io_value_record(e, *info);
    }
    size_t mark = 0;
    BYTE_CURSOR* outer = nullptr;
    BYTE_CURSOR body(nullptr, 0);
    if (!begin_body(mark, outer, body)) return;
    if (enter()) {
      e.serialize(*this);
      leave();
    }
    end_body(mark, outer, body);
  }

  template <class E> void io_value_record(E& e, const PDB_CLASS_INFO& info) {
    if (!m_ok) return;
    uint32_t id = 0;
    size_t index = 0;
    if (info.get_segment_info().code != m_info.code)
      return fail("class " + info.get_name() + " does not belong in a " + m_info.name + " segment");
    if (is_writing()) {
      id = ++m_next_write_id;
      m_out.u32(id);
      m_out.u32(info.get_schema_code());
    } else {
      if (!read_ref(id, false)) return;
      if (id == 0) return fail("no " + info.get_name() + " record");
      uint32_t code = 0;
      if (!m_in->read_u32(code)) return fail("truncated data");
      if (code != info.get_schema_code()) return fail_code(code, info);
      index = add_read_entry(nullptr);
    }
    object_body(info.get_schema_code(), info.get_name().c_str(), [&] { e.serialize(*this); });
    if (!m_ok) return;
    if (is_reading()) m_objects[index].complete = true;
    if constexpr (pdb_detail::has_pdb_object_id<E>::value) e.m_pdb_object_id = id;
  }

  // The body of an object or value record: length, fields, field digest.
  template <class F> void object_body(uint32_t code, const char* class_name, F&& fields) {
    size_t mark = 0;
    BYTE_CURSOR* outer = nullptr;
    BYTE_CURSOR body(nullptr, 0);
    if (!begin_body(mark, outer, body)) return;
    const uint32_t saved_digest = m_digest;
    const char* saved_class = m_class;
    const char* saved_field = m_field;
    m_digest = kFnvBasis;
    mix(m_digest, code);
    m_class = class_name;
    m_field = nullptr;
    if (enter()) {
      fields();
      leave();
    }
    m_field = nullptr;
    io_digest();
    m_class = saved_class;
    m_field = saved_field;
    m_digest = saved_digest;
    end_body(mark, outer, body);
  }

  template <class T> void io_owned(std::unique_ptr<T>& p) {
    if (is_writing()) {
      if (!p) {
        write_u32(0);
        return;
      }
      write_owned(static_cast<PDB_OBJECT&>(*p));
      return;
    }
    p.reset();
    uint32_t id = 0;
    if (!read_ref(id, false) || id == 0) return;
    uint32_t code = 0;
    std::unique_ptr<PDB_OBJECT> object = create_object(code);
    if (!object) return;
    T* typed = dynamic_cast<T*>(object.get());
    if (!typed) return fail_class(*object);
    const size_t index = add_read_entry(nullptr);
    read_object_body(*object, code, id);
    if (!m_ok) return;
    m_objects[index].complete = true;
    object.release();
    p.reset(typed);
  }
  template <class T> void io_shared(std::shared_ptr<T>& p) {
    if (is_writing()) {
      if (!p) {
        write_u32(0);
        return;
      }
      write_shared(static_cast<const PDB_OBJECT*>(p.get()));
      return;
    }
    p.reset();
    uint32_t id = 0;
    if (!read_ref(id, true) || id == 0) return;
    if (id <= m_objects.size()) {
      // A back reference; read_ref has checked that it names a complete shared object.
      std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(m_objects[id - 1].shared_object);
      if (!typed) return fail_class(*m_objects[id - 1].shared_object);
      p = std::move(typed);
      return;
    }
    uint32_t code = 0;
    std::unique_ptr<PDB_OBJECT> created = create_object(code);
    if (!created) return;
    if (!dynamic_cast<T*>(created.get())) return fail_class(*created);
    std::shared_ptr<PDB_OBJECT> object(std::move(created));
    const size_t index = add_read_entry(object);
    read_object_body(*object, code, id);
    if (!m_ok) return;
    m_objects[index].complete = true;
    p = std::dynamic_pointer_cast<T>(object);
  }

  // Primitives (objarchive.cpp).
  void io_bool(bool& v);
  void io_unsigned(uint8_t& v);
  void io_unsigned(uint16_t& v);
  void io_unsigned(uint32_t& v);
  void io_unsigned(uint64_t& v);
  void io_text(std::string& v);
  void io_byte_array(std::vector<uint8_t>& v);
  void io_char_field(char* text, size_t field_bytes);
  bool io_count(size_t& n, size_t min_element);
  void write_u32(uint32_t v);
  bool enter();
  void leave() { --m_depth; }
  bool begin_body(size_t& mark, BYTE_CURSOR*& outer, BYTE_CURSOR& body);
  void end_body(size_t mark, BYTE_CURSOR* outer, BYTE_CURSOR& body);
  void digest_field(const char* name, uint32_t signature);

  bool begin_read();
  bool end_read(bool have_root);
  bool begin_write();
  bool end_write();
  // Reads a reference's identity and checks it: 0, the next new identity, or
  // (shared only) a back reference to a complete shared object.
  bool read_ref(uint32_t& id, bool shared);
  // Reads a class code and creates an object of that class.
  std::unique_ptr<PDB_OBJECT> create_object(uint32_t& code);
  size_t add_read_entry(std::shared_ptr<PDB_OBJECT> shared_object);
  void read_object_body(PDB_OBJECT& object, uint32_t code, uint32_t id);
  // Writes the field digest, or reads and checks it.
  void io_digest();
  void fail_code(uint32_t code, const PDB_CLASS_INFO& expected);
  void write_owned(PDB_OBJECT& object);
  void write_shared(const PDB_OBJECT* object);
  void write_object(PDB_OBJECT& object, uint32_t id);
  void fail_class(const PDB_OBJECT& object);
  void report_failure(const char* what) const;

  struct READ_ENTRY {
    bool complete = false;
    std::shared_ptr<PDB_OBJECT> shared_object;  // null for an owned object
  };
  struct WRITE_ENTRY {
    uint32_t id = 0;
    bool shared = false;
    bool complete = false;
  };

  PDB_ARCHIVE& m_archive;
  const PDB_SEG_INFO& m_info;
  std::string m_name;
  std::string m_extension;
  PDB_DIRECTION m_direction;
  bool m_open = false;
  bool m_ok = true;
  bool m_root_done = false;
  std::string m_failure;
  int m_depth = 0;
  const char* m_field = nullptr;
  const char* m_class = nullptr;
  uint32_t m_digest = kFnvBasis;
  // Reading state.
  BYTE_CURSOR* m_in = nullptr;
  BYTE_CURSOR m_root_in{nullptr, 0};
  std::vector<READ_ENTRY> m_objects;
  // Writing state.
  BYTE_WRITER m_out;
  std::unordered_map<const PDB_OBJECT*, WRITE_ENTRY> m_written;
  uint32_t m_next_write_id = 0;
  bool m_body_ready = false;
};

class PDB_SEGMENT_READER : public PDB_SEGMENT {
 public:
  PDB_SEGMENT_READER(PDB_ARCHIVE& archive, const PDB_SEG_INFO& info, std::string name,
                     std::string extension)
      : PDB_SEGMENT(archive, info, std::move(name), std::move(extension), PDB_READ) {}
};

class PDB_SEGMENT_WRITER : public PDB_SEGMENT {
 public:
  PDB_SEGMENT_WRITER(PDB_ARCHIVE& archive, const PDB_SEG_INFO& info, std::string name,
                     std::string extension)
      : PDB_SEGMENT(archive, info, std::move(name), std::move(extension), PDB_WRITE) {}
};

CONFKIT_API_END
