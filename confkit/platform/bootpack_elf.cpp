// Writing and reading boot-data object files through libelf.
#include "confkit/platform/bootpack_elf.h"

#include <gelf.h>
#include <libelf.h>
#include <zlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "confkit/platform/byte_cursor.h"
#include "confkit/platform/bootpack_config.h"
#include "confkit/platform/bootpack_format.h"
#include "confkit/platform/byte_order.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// Owns a file descriptor.
class UNIQUE_FD {
 public:
  // A negative fd means there is nothing to own; the writer passes -1 when it needs no staging
  // file.
  explicit UNIQUE_FD(int fd) : m_fd(fd) {}
  ~UNIQUE_FD() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would close the same descriptor twice, and the second close could hit a number already
  // reused elsewhere.
  UNIQUE_FD(const UNIQUE_FD&) = delete;
  UNIQUE_FD& operator=(const UNIQUE_FD&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// The whole contents of a seekable descriptor, read from its start.
bool read_whole_fd(int fd, std::vector<uint8_t>& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    // The explicit offset makes the read independent of the file position that earlier writes
    // through this descriptor left behind.
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A zero result means the file ended before the size fstat gave, so this fails instead of
    // returning a buffer with a zero-filled tail.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// libelf must be told the ELF version the program uses before any other call.
bool elf_library_ready() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

// Text of libelf's most recent error. Fetch it before another libelf call can replace it.
std::string elf_error_text() {
  const char* text = elf_errmsg(-1);
  return text ? text : "unknown libelf error";
}

struct ELF_CLOSER {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ELF_HANDLE = std::unique_ptr<Elf, ELF_CLOSER>;

// Drops whatever was decoded so far, so no caller sees half an image, and returns false so a check
// can report and leave in one statement.
bool refuse(std::string& error, MIMG_IMAGE& image, const std::string& reason) {
  image.clear();
  error = "boot-data object refused: " + reason;
  return false;
}

// Builds one complete note: 12 bytes of lengths and type, the 5-byte owner padded to 8, then the
// 12-byte descriptor, 32 bytes in all. The name length stored is 5, without the padding, as the
// ELF note layout requires.
std::vector<uint8_t> format_note_bytes(const MIMG_IMAGE& image) {
  BYTE_WRITER w;
  const uint32_t owner_bytes = sizeof MIMG_ELF_NOTE_OWNER;  // with its NUL
  w.u32(owner_bytes);
  w.u32(static_cast<uint32_t>(MIMG_ELF_NOTE_DESC_BYTES));
  w.u32(MIMG_ELF_NOTE_TYPE_FORMAT);
  w.raw(MIMG_ELF_NOTE_OWNER, owner_bytes);
  while (w.bytes().size() % 4) w.u8(0);
  w.u32(MIMG_ELF_FORMAT_VERSION);
  w.u32(static_cast<uint32_t>(image.regions().size()));
  w.u32(static_cast<uint32_t>(image.settings().size()));
  return std::move(w.bytes());
}

// Key "a" with value "b" becomes the four bytes a, =, b, NUL. The reader splits at the first '='
// and ends at the NUL, so an entry survives the round trip only if its key has no '=' and neither
// part contains a NUL.
std::vector<uint8_t> format_settings_bytes(const MIMG_IMAGE& image) {
  std::vector<uint8_t> out;
  for (const auto& s : image.settings()) {
    out.insert(out.end(), s.key.begin(), s.key.end());
    out.push_back('=');
    out.insert(out.end(), s.value.begin(), s.value.end());
    out.push_back(0);
  }
  return out;
}

// Counts the note claims; they are compared with what was really decoded once all sections have
// been read.
struct NOTE_INFO {
  uint32_t region_count = 0;
  uint32_t setting_count = 0;
};

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
size_t pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Finds the format note among the notes of a section. False with reason when
// the notes are malformed, the format note is missing or of another version.
bool parse_format_note(const uint8_t* data, size_t size, NOTE_INFO& info, std::string& reason) {
  BYTE_CURSOR cursor(data, size);
  while (!cursor.at_end()) {
    uint32_t namesz = 0, descsz = 0, type = 0;
    if (!cursor.read_u32(namesz) || !cursor.read_u32(descsz) || !cursor.read_u32(type)) {
      reason = "truncated note";
      return false;
    }
    // Both lengths come from the input. Bounding them here, before pad4 sees them, also keeps the
    // rounding from wrapping where size_t has 32 bits.
    if (namesz > cursor.remaining() || descsz > cursor.remaining()) {
      reason = "truncated note";
      return false;
    }
    const uint8_t* name = cursor.view(namesz);
    // The name's padding must be present, because the descriptor starts after it: a 5-byte name is
    // followed by 3 skipped bytes.
    if (!name || !cursor.skip(pad4(namesz) - namesz)) {
      reason = "truncated note";
      return false;
    }
    const uint8_t* desc = cursor.view(descsz);
    // The last note may end without padding.
    const size_t desc_pad = pad4(descsz) - descsz;
    // Skips at most what is left: a 5-byte descriptor wants 3 bytes of padding, but with 1 byte
    // remaining just that one is skipped.
    if (!desc || (cursor.remaining() > 0 && !cursor.skip(std::min(desc_pad, cursor.remaining())))) {
      reason = "truncated note";
      return false;
    }
    // The length is compared first, so memcmp cannot read beyond a shorter name. Both lengths
    // include the NUL.
    const bool ours = namesz == sizeof MIMG_ELF_NOTE_OWNER &&
                      std::memcmp(name, MIMG_ELF_NOTE_OWNER, namesz) == 0 &&
                      type == MIMG_ELF_NOTE_TYPE_FORMAT;
    if (!ours) continue;
    // An exact descriptor size guarantees that the three 4-byte reads below fit, which is why
    // their results are not tested.
    if (descsz != MIMG_ELF_NOTE_DESC_BYTES) {
      reason = "bad format note";
      return false;
    }
    BYTE_CURSOR d(desc, descsz);
    uint32_t version = 0;
    d.read_u32(version);
    d.read_u32(info.region_count);
    d.read_u32(info.setting_count);
    if (version != MIMG_ELF_FORMAT_VERSION) {
      reason = "unsupported format version " + std::to_string(version);
      return false;
    }
    return true;
  }
  reason = "no format note";
  return false;
}

// Walks the NUL-terminated entries and adds them to image in order. An empty section is valid and
// adds nothing. On failure the entries already added stay in image; the caller clears them through
// refuse.
bool parse_settings(const uint8_t* data, size_t size, MIMG_IMAGE& image, std::string& reason) {
  size_t pos = 0;
  while (pos < size) {
    const void* nul = std::memchr(data + pos, 0, size - pos);
    if (!nul) {
      reason = "unterminated setting";
      return false;
    }
    const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    const std::string entry(reinterpret_cast<const char*>(data + pos), end - pos);
    pos = end + 1;
    // Splitting at the first '=' lets a value contain more of them: "a=b=c" gives key "a" and
    // value "b=c".
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      reason = "setting without '='";
      return false;
    }
    const std::string key = entry.substr(0, eq);
    // Asked before set_setting, so a repeated key is refused here instead of reaching the model.
    if (image.find_setting(key)) {
      reason = "setting '" + key + "' given twice";
      return false;
    }
    if (!image.set_setting(key, entry.substr(eq + 1), &reason)) return false;
  }
  return true;
}

// The stored form of a compressed section: the ELF compression header and
// one zlib stream of the bytes.
bool deflate_section(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& stored, std::string& reason) {
  uLongf packed = compressBound(static_cast<uLong>(bytes.size()));
  stored.assign(sizeof(Elf32_Chdr) + packed, 0);
  le_store_u32(stored.data(), ELFCOMPRESS_ZLIB);
  le_store_u32(stored.data() + 4, static_cast<uint32_t>(bytes.size()));
  le_store_u32(stored.data() + 8, 1);
  const int rc = compress2(stored.data() + sizeof(Elf32_Chdr), &packed, bytes.data(),
                           static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) {
    reason = "zlib cannot compress (" + std::to_string(rc) + ")";
    return false;
  }
  stored.resize(sizeof(Elf32_Chdr) + packed);
  return true;
}

// The bytes of a compressed section. The size the header claims is checked
// against budget and against what the stored bytes can hold before anything
// is allocated for it.
bool inflate_section(const std::vector<uint8_t>& stored, uint64_t budget, std::vector<uint8_t>& bytes,
                     std::string& reason) {
  bytes.clear();
  if (stored.size() < sizeof(Elf32_Chdr)) {
    reason = "compression header cut short";
    return false;
  }
  const uint32_t type = le_load_u32(stored.data());
  const uint64_t size = le_load_u32(stored.data() + 4);
  const uint64_t packed = stored.size() - sizeof(Elf32_Chdr);
  if (type != ELFCOMPRESS_ZLIB) {
    reason = "compression type " + std::to_string(type) + " is not zlib";
    return false;
  }
  if (size == 0) {
    reason = "compressed section holds no bytes";
    return false;
  }
  if (size > budget || size > packed * MIMG_ELF_MAX_INFLATE_RATIO) {
    reason = "compressed section claims " + std::to_string(size) + " bytes, more than it can hold";
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  uLongf out = static_cast<uLongf>(size);
  uLong in = static_cast<uLong>(packed);
  const int rc = uncompress2(bytes.data(), &out, stored.data() + sizeof(Elf32_Chdr), &in);
  if (rc != Z_OK || out != size || in != packed) {
    bytes.clear();
    reason = "compressed data damaged";
    return false;
  }
  return true;
}

// Copies a region's bytes out of the object: offset and size lie within it
// (checked by the caller). False with reason when they cannot be read.
using REGION_READER = std::function<bool(uint64_t offset, size_t size, std::vector<uint8_t>& bytes,
                                         std::string& reason)>;

// The largest note and settings sections read: the format note and the
// settings the image limits allow, with room for another tool's notes.
constexpr uint64_t kMaxNoteSectionBytes = 64u << 10;
constexpr uint64_t kMaxSettingsSectionBytes =
    MIMG_MAX_SETTINGS * (MIMG_MAX_NAME_CHARS + MIMG_MAX_VALUE_CHARS + 2);
// The largest section-name table read.
constexpr uint64_t kMaxNameTableBytes = MIMG_ELF_MAX_SECTIONS * 256;
// Region bytes are read from a file this many at a time.
constexpr size_t kRegionPieceBytes = size_t{1} << 20;

// Decodes a boot-data object that libelf has opened (size bytes in all); the
// region bytes come from read_region, so an object read from a file is never
// held whole beside its image.
bool read_boot_data(Elf* elf_object, uint64_t size, const REGION_READER& read_region, MIMG_IMAGE& image,
                    MIMG_BOOT_DATA_EXTRAS& extras, std::string& error) {
  ELF_HANDLE elf(elf_object);
  extras = MIMG_BOOT_DATA_EXTRAS{};
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) return refuse(error, image, "not an ELF object file");

  size_t ident_bytes = 0;
  const char* ident = elf_getident(elf.get(), &ident_bytes);
  if (!ident || ident_bytes < EI_NIDENT || ident[EI_CLASS] != ELFCLASS32 ||
      ident[EI_DATA] != ELFDATA2LSB) {
    return refuse(error, image, "not a 32-bit little-endian ELF object");
  }
  // Headers are copied out by libelf: in the file they may lie at any offset,
  // so they are never read through a pointer into the file's bytes.
  GElf_Ehdr ehdr_copy;
  const GElf_Ehdr* ehdr = gelf_getehdr(elf.get(), &ehdr_copy);
  if (!ehdr) return refuse(error, image, elf_error_text());
  if (ehdr->e_type != ET_REL) return refuse(error, image, "not a relocatable object");

  size_t section_count = 0;
  size_t names_index = 0;
  if (elf_getshdrnum(elf.get(), &section_count) != 0) return refuse(error, image, elf_error_text());
  if (section_count > MIMG_ELF_MAX_SECTIONS) return refuse(error, image, "too many sections");
  if (elf_getshdrstrndx(elf.get(), &names_index) != 0) return refuse(error, image, elf_error_text());
  {
    // The name table is read whole by libelf: it must lie in the file and be
    // of a size names can need.
    Elf_Scn* names_scn = elf_getscn(elf.get(), names_index);
    GElf_Shdr names_copy;
    const GElf_Shdr* names = names_scn ? gelf_getshdr(names_scn, &names_copy) : nullptr;
    if (names != nullptr && (names->sh_size > kMaxNameTableBytes || names->sh_offset > size ||
                             names->sh_size > size - names->sh_offset)) {
      return refuse(error, image, "bad section name table");
    }
  }

  bool have_note = false;
  bool have_settings = false;
  NOTE_INFO note;
  std::string reason;
  for (size_t i = 1; i < section_count; ++i) {
    Elf_Scn* scn = elf_getscn(elf.get(), i);
    GElf_Shdr shdr_copy;
    const GElf_Shdr* shdr = scn ? gelf_getshdr(scn, &shdr_copy) : nullptr;
    if (!shdr) return refuse(error, image, elf_error_text());
    const char* name_text = elf_strptr(elf.get(), names_index, shdr->sh_name);
    if (!name_text) return refuse(error, image, "section " + std::to_string(i) + " has no name");
    const std::string name = name_text;
    const bool allocated = (shdr->sh_flags & SHF_ALLOC) != 0;
    const bool compressed = (shdr->sh_flags & SHF_COMPRESSED) != 0;
    const bool is_note = name == MIMG_ELF_NOTE_SECTION;
    const bool is_settings = name == MIMG_ELF_SETTINGS_SECTION;
    const bool is_pld = name == MIMG_ELF_PLD_SECTION;
    const bool ours = is_note || is_settings || is_pld;
    const bool is_region = !ours && (allocated || compressed);
    if (!is_region && !ours) continue;  // another tool's section
    if (compressed && (allocated || is_note || is_settings)) {
      return refuse(error, image, "section '" + name + "' is compressed");
    }
    const uint32_t expected_type = is_note ? SHT_NOTE : SHT_PROGBITS;
    if (shdr->sh_type != expected_type || (allocated && ours)) {
      return refuse(error, image, "section '" + name + "' has the wrong type");
    }
    if (shdr->sh_offset > size || shdr->sh_size > size - shdr->sh_offset) {
      return refuse(error, image, "section '" + name + "' runs past the end of the file");
    }
    if (is_region || is_pld) {
      if (shdr->sh_addr > UINT32_MAX) return refuse(error, image, "bad address");
      // The image's limits are checked before the bytes are read.
      const uint64_t budget = is_pld ? MIMG_ELF_MAX_PLD_BYTES
                                     : MIMG_MAX_IMAGE_BYTES - std::min<uint64_t>(image.total_bytes(), MIMG_MAX_IMAGE_BYTES);
      const uint64_t stored_limit = compressed ? budget + sizeof(Elf32_Chdr) + (budget >> 8) + 64 : budget;
      if (shdr->sh_size > stored_limit) {
        return refuse(error, image,
                      is_pld ? "the PLD data are larger than " + std::to_string(MIMG_ELF_MAX_PLD_BYTES) + " bytes"
                             : "the regions hold more than " + std::to_string(MIMG_MAX_IMAGE_BYTES) + " bytes");
      }
      std::vector<uint8_t> stored;
      if (!read_region(shdr->sh_offset, static_cast<size_t>(shdr->sh_size), stored, reason)) {
        return refuse(error, image, "section '" + name + "' cannot be read: " + reason);
      }
      std::vector<uint8_t> section_bytes;
      if (compressed) {
        if (!inflate_section(stored, budget, section_bytes, reason)) {
          return refuse(error, image, "section '" + name + "': " + reason);
        }
        extras.compressed = true;
      } else {
        section_bytes = std::move(stored);
      }
      if (is_pld) {
        if (!extras.pld.empty()) return refuse(error, image, "two PLD sections");
        MIMG_SBI_VIEW view;
        if (!mimg_parse_sbi(section_bytes.data(), section_bytes.size(), view, reason)) {
          return refuse(error, image, "PLD data: " + reason);
        }
        extras.pld = std::move(section_bytes);
        continue;
      }
      if (!image.add_region(name, static_cast<uint32_t>(shdr->sh_addr), std::move(section_bytes), &reason)) {
        return refuse(error, image, reason);
      }
      continue;
    }
    if (shdr->sh_size > (is_note ? kMaxNoteSectionBytes : kMaxSettingsSectionBytes)) {
      return refuse(error, image, "section '" + name + "' is too large");
    }
    const uint8_t* bytes = nullptr;
    size_t byte_count = 0;
    if (shdr->sh_size > 0) {
      Elf_Data* raw = elf_rawdata(scn, nullptr);
      if (!raw || !raw->d_buf || raw->d_size != shdr->sh_size) {
        return refuse(error, image, "section '" + name + "' cannot be read");
      }
      bytes = static_cast<const uint8_t*>(raw->d_buf);
      byte_count = raw->d_size;
    }
    if (is_note) {
      if (have_note) return refuse(error, image, "two format notes");
      have_note = true;
      if (!parse_format_note(bytes, byte_count, note, reason)) return refuse(error, image, reason);
    } else {
      if (have_settings) return refuse(error, image, "two settings sections");
      have_settings = true;
      if (!parse_settings(bytes, byte_count, image, reason)) return refuse(error, image, reason);
    }
  }
  if (!have_note) return refuse(error, image, "no format note");
  if (note.region_count != image.regions().size() || note.setting_count != image.settings().size()) {
    return refuse(error, image, "region or setting count differs from the format note");
  }
  return true;
}

// Decodes a boot-data object from a buffer libelf may use in place (it wants
// writable memory, though it does not change an object of the host's byte
// order), so an object read into memory is not copied a second time.
bool read_boot_data_in_place(char* data, size_t size, MIMG_IMAGE& image, MIMG_BOOT_DATA_EXTRAS& extras,
                             std::string& error) {
  image.clear();
  error.clear();
  if (!elf_library_ready()) return refuse(error, image, "libelf cannot be used");
  if (!data || size == 0) return refuse(error, image, "empty file");
  const auto from_memory = [data](uint64_t offset, size_t n, std::vector<uint8_t>& bytes, std::string&) {
    const auto* first = reinterpret_cast<const uint8_t*>(data) + offset;
    bytes.assign(first, first + n);
    return true;
  };
  return read_boot_data(elf_memory(data, size), size, from_memory, image, extras, error);
}

// The section count an ELF header claims (e_shnum, or section 0's size when
// e_shnum is 0) and where the section headers lie must fit the file before
// libelf, which reads a file's headers as it needs them, makes room for them.
bool section_table_fits(int fd, uint64_t size) {
  Elf32_Ehdr ehdr{};
  if (size < sizeof ehdr) return true;  // too short for a header: libelf refuses it
  if (::pread(fd, &ehdr, sizeof ehdr, 0) != static_cast<ssize_t>(sizeof ehdr)) return false;
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS32 || ehdr.e_ident[EI_DATA] != ELFDATA2LSB) return true;
  uint64_t count = ehdr.e_shnum;
  if (count == 0 && ehdr.e_shoff != 0) {
    Elf32_Shdr first{};
    if (uint64_t{ehdr.e_shoff} + sizeof first > size ||
        ::pread(fd, &first, sizeof first, ehdr.e_shoff) != static_cast<ssize_t>(sizeof first)) {
      return false;
    }
    count = first.sh_size;
  }
  return count <= MIMG_ELF_MAX_SECTIONS && uint64_t{ehdr.e_shoff} + count * sizeof(Elf32_Shdr) <= size;
}

// Appends a piece of region bytes. A piece of zeros is appended and the
// whole pages it filled are handed back to the system (MADV_DONTNEED, after
// which private anonymous pages read as zeros again): reserved memory that
// holds only zeros then stays unbacked, so long runs of zeros, common in
// boot data, cost no memory until they are written.
void append_piece(std::vector<uint8_t>& bytes, const uint8_t* piece, size_t n) {
  const bool zeros = n > 0 && piece[0] == 0 && std::memcmp(piece, piece + 1, n - 1) == 0;
  if (!zeros) {
    bytes.insert(bytes.end(), piece, piece + n);
    return;
  }
  const size_t old_size = bytes.size();
  bytes.resize(old_size + n);
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes.data() + old_size);
  const uintptr_t first = (begin + page - 1) / page * page;
  const uintptr_t last = (begin + n) / page * page;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Decodes the boot-data object of an open file of the given size: libelf
// reads its headers from the descriptor, and the region bytes are read
// into the image in pieces of kRegionPieceBytes.
bool read_boot_data_file(int fd, uint64_t size, MIMG_IMAGE& image, MIMG_BOOT_DATA_EXTRAS& extras,
                         std::string& error) {
  image.clear();
  error.clear();
  if (!elf_library_ready()) return refuse(error, image, "libelf cannot be used");
  if (size == 0) return refuse(error, image, "empty file");
  if (!section_table_fits(fd, size)) return refuse(error, image, "bad section header table");
  const auto from_file = [fd](uint64_t offset, size_t n, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    bytes.reserve(n);
    std::vector<uint8_t> piece(std::min(n, kRegionPieceBytes));
    while (bytes.size() < n) {
      const size_t want = std::min(n - bytes.size(), piece.size());
      const ssize_t got = ::pread(fd, piece.data(), want, static_cast<off_t>(offset + bytes.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        reason = got < 0 ? std::strerror(errno) : "the file ended early";
        return false;
      }
      append_piece(bytes, piece.data(), static_cast<size_t>(got));
    }
    return true;
  };
  return read_boot_data(elf_begin(fd, ELF_C_READ, nullptr), size, from_file, image, extras, error);
}

}  // namespace

bool mimg_read_boot_data(const uint8_t* data, size_t size, MIMG_IMAGE& image, std::string& error,
                         MIMG_BOOT_DATA_EXTRAS* extras) {
  MIMG_BOOT_DATA_EXTRAS found;
  if (extras) *extras = MIMG_BOOT_DATA_EXTRAS{};
  if (!data || size == 0) {
    image.clear();
    error = "boot-data object refused: empty file";
    return false;
  }
  std::vector<char> buffer(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  if (!read_boot_data_in_place(buffer.data(), buffer.size(), image, found, error)) return false;
  if (extras) *extras = std::move(found);
  return true;
}

bool MIMG_BOOT_DATA_WRITER::fail(const std::string& reason) {
  m_last_error = reason;
  msg_local_vdebug("MIMG", "%s", reason.c_str());
  return false;
}

bool MIMG_BOOT_DATA_WRITER::write(const MIMG_IMAGE& image, const std::string& path,
                                  const MIMG_BOOT_DATA_EXTRAS& extras) {
  m_last_error.clear();
  if (!elf_library_ready()) return fail("libelf cannot be used");
  if (path.empty()) return fail("no output path");
  if (!extras.pld.empty()) {
    MIMG_SBI_VIEW view;
    std::string reason;
    if (!mimg_parse_sbi(extras.pld.data(), extras.pld.size(), view, reason)) return fail("PLD data: " + reason);
    if (extras.pld.size() > MIMG_ELF_MAX_PLD_BYTES) return fail("the PLD data are too large for boot data");
  }

  // Section contents and names, planned before anything is written; libelf
  // reads the buffers during elf_update.
  // A region's bytes are not copied: libelf reads them where the image holds them.
  struct PLANNED_SECTION {
    std::string name;
    uint32_t type;
    uint32_t flags;
    uint32_t address;
    uint32_t alignment;
    std::vector<uint8_t> bytes;             // made for the file
    const std::vector<uint8_t>* region = nullptr;  // or a region's own bytes
    const std::vector<uint8_t>& contents() const { return region ? *region : bytes; }
  };
  std::vector<PLANNED_SECTION> sections;
  sections.push_back({MIMG_ELF_NOTE_SECTION, SHT_NOTE, 0, 0, 4, format_note_bytes(image)});
  std::string packing_error;
  for (const auto& r : image.regions()) {
    if (!extras.compressed) {
      sections.push_back({r.name, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, r.address, 1, {}, &r.bytes});
      continue;
    }
    std::vector<uint8_t> stored;
    if (!deflate_section(r.bytes, stored, packing_error)) return fail(packing_error);
    sections.push_back({r.name, SHT_PROGBITS, SHF_COMPRESSED, r.address, 4, std::move(stored)});
  }
  if (!extras.pld.empty()) {
    if (extras.compressed) {
      std::vector<uint8_t> stored;
      if (!deflate_section(extras.pld, stored, packing_error)) return fail(packing_error);
      sections.push_back({MIMG_ELF_PLD_SECTION, SHT_PROGBITS, SHF_COMPRESSED, 0, 4, std::move(stored)});
    } else {
      sections.push_back({MIMG_ELF_PLD_SECTION, SHT_PROGBITS, 0, 0, 1, {}, &extras.pld});
    }
  }
  sections.push_back({MIMG_ELF_SETTINGS_SECTION, SHT_PROGBITS, 0, 0, 1, format_settings_bytes(image)});
  sections.push_back({MIMG_ELF_SHSTRTAB_SECTION, SHT_STRTAB, 0, 0, 1, {}});
  std::vector<uint32_t> name_offsets;
  std::vector<uint8_t> names{0};
  for (const auto& s : sections) {
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names.insert(names.end(), s.name.begin(), s.name.end());
    names.push_back(0);
  }
  sections.back().bytes = names;

  // The object is built in a temporary file beside the target and replaces it
  // only once it is complete and reads back as written, so a failed write
  // never leaves a damaged file and keeps any earlier file whole.
  const auto build = [&](int fd, const std::string& temp, std::string& reason) {
    // libelf needs a file it can seek in: a device or FIFO target gets the
    // object built in an anonymous memory file first and then copied to it.
    struct stat target {};
    const bool in_place = ::fstat(fd, &target) == 0 && !S_ISREG(target.st_mode);
    UNIQUE_FD staging(in_place ? ::memfd_create("boot-data", MFD_CLOEXEC) : -1);
    if (in_place && staging.get() < 0) {
      reason = std::strerror(errno);
      return false;
    }
    const int elf_fd = in_place ? staging.get() : fd;
    bool written = false;
    {
      ELF_HANDLE elf(elf_begin(elf_fd, ELF_C_WRITE, nullptr));
      Elf32_Ehdr* ehdr = elf ? elf32_newehdr(elf.get()) : nullptr;
      if (ehdr) {
        ehdr->e_ident[EI_DATA] = ELFDATA2LSB;
        ehdr->e_ident[EI_OSABI] = ELFOSABI_NONE;
        ehdr->e_type = ET_REL;
        ehdr->e_machine = EM_NONE;
        ehdr->e_version = EV_CURRENT;
        bool ok = true;
        for (size_t i = 0; ok && i < sections.size(); ++i) {
          auto& s = sections[i];
          Elf_Scn* scn = elf_newscn(elf.get());
          Elf_Data* data = scn ? elf_newdata(scn) : nullptr;
          Elf32_Shdr* shdr = scn ? elf32_getshdr(scn) : nullptr;
          if (!data || !shdr) {
            ok = false;
            break;
          }
          const std::vector<uint8_t>& contents = s.contents();
          // libelf only reads d_buf when it writes the file.
          data->d_buf = contents.empty() ? nullptr : const_cast<uint8_t*>(contents.data());
          data->d_size = contents.size();
          data->d_type = ELF_T_BYTE;
          data->d_align = s.alignment;
          data->d_off = 0;
          data->d_version = EV_CURRENT;
          shdr->sh_name = name_offsets[i];
          shdr->sh_type = s.type;
          shdr->sh_flags = s.flags;
          shdr->sh_addr = s.address;
          shdr->sh_addralign = s.alignment;
          shdr->sh_entsize = 0;
          if (i + 1 == sections.size()) ehdr->e_shstrndx = static_cast<Elf32_Half>(elf_ndxscn(scn));
        }
        written = ok && elf_update(elf.get(), ELF_C_WRITE) >= 0;
      }
    }
    if (!written) {
      reason = elf_error_text();
      return false;
    }
    // What was written must read back as the same image.
    std::vector<uint8_t> file_bytes;
    MIMG_IMAGE back;
    MIMG_BOOT_DATA_EXTRAS back_extras;
    std::string error;
    bool loaded = false;
    if (in_place) {
      loaded = read_whole_fd(elf_fd, file_bytes);
    } else {
      FIO_BIN_IFILE in;
      loaded = in.open(FIO_PATH(temp)) && in.read_all(file_bytes);
    }
    const bool same = loaded &&
                      read_boot_data_in_place(reinterpret_cast<char*>(file_bytes.data()),
                                              file_bytes.size(), back, back_extras, error) &&
                      back == image && back_extras.pld == extras.pld &&
                      back_extras.compressed ==
                          (extras.compressed && (!image.regions().empty() || !extras.pld.empty()));
    if (!same) {
      reason = "does not read back as written" + (error.empty() ? "" : ": " + error);
      return false;
    }
    if (in_place && !fio_write_all(fd, file_bytes.data(), file_bytes.size(), &reason)) return false;
    return true;
  };
  std::string reason;
  if (!fio_replace_file(FIO_PATH(path), build, reason)) {
    return fail("cannot write '" + path + "': " + reason);
  }
  return true;
}

MIMG_BOOT_DATA_SRC::MIMG_BOOT_DATA_SRC(const char* name) : m_name(name ? name : "") {}

MIMG_BOOT_DATA_SRC::~MIMG_BOOT_DATA_SRC() = default;

int MIMG_BOOT_DATA_SRC::read_elf(const char* path) {
  clear_error();
  image().clear();
  m_extras = MIMG_BOOT_DATA_EXTRAS{};
  m_source_path.clear();
  if (!path || !*path) {
    fail("no boot-data file named");
    return 0;
  }
  const FIO_PATH file(path);
  FIO_FILE_STATUS status;
  if (!FIO_FILE_SYSTEM::status(file, status) || !status.is_regular) {
    fail(std::string("'") + path + "' is not a readable file");
    return 0;
  }
  if (status.size > MIMG_ELF_MAX_FILE_BYTES) {
    fail(std::string("'") + path + "' is too large for a boot-data file");
    return 0;
  }
  FIO_OPEN_ERROR open_error;
  uint64_t size = 0;
  const int fd = fio_open_input_file(file, open_error, &size);
  if (fd < 0) {
    fail(std::string("cannot read '") + path + "'");
    return 0;
  }
  const UNIQUE_FD owned(fd);
  std::string error;
  m_extras = MIMG_BOOT_DATA_EXTRAS{};
  if (!read_boot_data_file(fd, size, image(), m_extras, error)) {
    fail(error);
    return 0;
  }
  m_source_path = file.get_full_path();
  return 1;
}

bool MIMG_BOOT_DATA_SRC::read_elf_memory(const uint8_t* data, size_t size) {
  clear_error();
  std::string error;
  if (!mimg_read_boot_data(data, size, image(), error, &m_extras)) return fail(error);
  return true;
}

int MIMG_BOOT_DATA_SRC::write_elf(const char* path) {
  clear_error();
  MIMG_BOOT_DATA_WRITER writer;
  if (!writer.write(image(), path ? path : "", m_extras)) {
    fail(writer.last_error());
    return 0;
  }
  return 1;
}

std::string MIMG_BOOT_DATA_SRC::dump_title() const { return "boot data"; }

std::vector<std::pair<std::string, std::string>> MIMG_BOOT_DATA_SRC::dump_header() const {
  std::vector<std::pair<std::string, std::string>> header;
  if (!m_name.empty()) header.emplace_back("Name", m_name);
  if (!m_source_path.empty()) header.emplace_back("File", m_source_path);
  if (m_extras.compressed) header.emplace_back("Compression", "zlib");
  MIMG_SBI_VIEW pld;
  std::string reason;
  if (!m_extras.pld.empty() && mimg_parse_sbi(m_extras.pld.data(), m_extras.pld.size(), pld, reason)) {
    char idcode[16];
    std::snprintf(idcode, sizeof idcode, "0x%08X", pld.idcode);
    header.emplace_back("PLD data", std::to_string(pld.n_bytes) + " bytes for IDCODE " + idcode);
  }
  return header;
}
