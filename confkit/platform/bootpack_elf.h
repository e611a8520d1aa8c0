// Boot-data object files (layout in bootpack_format.h): MIMG_BOOT_DATA_WRITER
// writes a memory image as one, MIMG_BOOT_DATA_SRC reads one back. Both go
// through libelf, and the files are ordinary ELF relocatable objects that the
// usual object-file tools can list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "confkit/platform/bootpack_image.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// What a boot-data object carries beside its image.
struct MIMG_BOOT_DATA_EXTRAS {
  bool compressed = false;   // the regions (and the PLD data) are stored zlib-compressed
  std::vector<uint8_t> pld;  // the programmable-logic data: a slave binary image; empty when none
  bool operator==(const MIMG_BOOT_DATA_EXTRAS&) const = default;
};

// Decodes a boot-data object held in memory into image (cleared first) and,
// when given, extras. The input is untrusted: a refused input leaves the image
// empty, the reason in error and the result false.
bool mimg_read_boot_data(const uint8_t* data, size_t size, MIMG_IMAGE& image, std::string& error,
                         MIMG_BOOT_DATA_EXTRAS* extras = nullptr);

class MIMG_BOOT_DATA_WRITER {
 public:
  // Writes the image as a boot-data object file at path (mode 0644), replacing
  // any file there. The object is written to a temporary file in the same
  // directory, read back and checked to hold the same image, and only then
  // renamed over path. On failure the temporary file is removed, whatever was
  // at path before is left untouched, and last_error() says why.
  // With extras.compressed every region and the PLD data are stored as zlib
  // streams; extras.pld (a slave binary image, checked) is carried when not
  // empty.
  bool write(const MIMG_IMAGE& image, const std::string& path, const MIMG_BOOT_DATA_EXTRAS& extras = {});
  const std::string& last_error() const { return m_last_error; }

 private:
  bool fail(const std::string& reason);
  std::string m_last_error;
};

class MIMG_BOOT_DATA_SRC : public MIMG_BASE {
 public:
  // name labels the image in the listing; null or empty for none.
  explicit MIMG_BOOT_DATA_SRC(const char* name = nullptr);
  ~MIMG_BOOT_DATA_SRC() override;

  // Reads the boot-data object file at path into the image. Non-zero on
  // success; on failure the image is empty and last_error() says why.
  int read_elf(const char* path);
  // The same for an object already in memory.
  bool read_elf_memory(const uint8_t* data, size_t size);
  // Writes the image as a boot-data object file. Non-zero on success.
  int write_elf(const char* path);

  const std::string& name() const { return m_name; }
  // Compression and PLD data of the file last read.
  const MIMG_BOOT_DATA_EXTRAS& extras() const { return m_extras; }
  // Full path of the file last read ("" when none).
  const std::string& source_path() const { return m_source_path; }

 protected:
  std::string dump_title() const override;
  std::vector<std::pair<std::string, std::string>> dump_header() const override;

 private:
  std::string m_name;
  std::string m_source_path;
  MIMG_BOOT_DATA_EXTRAS m_extras;
};

CONFKIT_API_END
