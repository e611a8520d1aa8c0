// Update difference files: the page that a remote or local update added to
// an enhanced configuration device's Programmer Object File, written alone
// as a Programmer Object File, an Intel HEX file or a STAPL file.
//
// Both device images carry the page table in their option bits: the
// page-select field (a bit per page, 0 when the page is used), a 4-bit field
// per page and one 48-bit entry per page (start as a 16-bit-word address in
// bits 0 to 22, size in 4-bit units in bits 23 to 47). Every page the old
// image uses must be unchanged in the new one; the page the new image added
// is the one written.
#pragma once

#include <cstdint>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGMIO_BITFIELD;

class PGMIO_POF_DIFF {
 public:
  // The old and new device images and the configuration device are not
  // owned and must outlive the object.
  PGMIO_POF_DIFF(const PGMIO_BITFIELD* old_bitfield, const PGMIO_BITFIELD* new_bitfield,
                 PGM_DEVICE* device, const FIO_PATH& output, const FIO_PATH& new_file,
                 const FIO_PATH& old_file, bool remote);
  PGMIO_POF_DIFF(const PGMIO_POF_DIFF&) = default;
  ~PGMIO_POF_DIFF() = default;

  // True when the difference file was written. The file is written whole or
  // not at all.
  bool create_file();
  // Runs every check of create_file (output type, page masks, the old pages,
  // the new page's table entry) and writes nothing: true when create_file
  // would get as far as writing. Lets a caller refuse before it writes
  // anything else.
  bool check();

 private:
  enum class OUTPUT { POF, HEX, STAPL };
  // What create_file found: the positions of the option bits and the page
  // chosen from the new image.
  struct PLAN {
    OUTPUT output = OUTPUT::POF;
    uint32_t page_area = 0;   // byte address of the option bits
    uint32_t top = 0;         // last byte address of the device
    uint32_t address = 0;     // the new page's first byte
    uint32_t bits = 0;        // the new page's size in bits
    uint32_t high_bytes = 0;  // bytes from address up to top
    uint32_t low_bytes = 0;   // bytes that continue at address 0
  };
  // The option bits and page table of the device.
  struct LAYOUT {
    uint32_t page_area = 0;
    uint32_t top = 0;
    uint64_t select_bit = 0;  // absolute bit positions in the image
    uint32_t select_bits = 0;
    uint64_t flags_bit = 0;
    uint64_t table_byte = 0;  // absolute byte address of entry 0
  };

  bool initial_check(OUTPUT& output);
  bool read_layout(LAYOUT& layout);
  bool prepare(PLAN& plan);
  // The page's table entries, 4-bit fields and data are the same in both images.
  bool compare_data(const LAYOUT& layout, uint32_t page);
  bool create_pof_file(const PGMIO_BITFIELD& image, const PLAN& plan);
  bool create_jam_file(const PGMIO_BITFIELD& image, const PLAN& plan);
  bool create_hex_file(const PGMIO_BITFIELD& image, const PLAN& plan);

  const PGMIO_BITFIELD* m_old;
  const PGMIO_BITFIELD* m_new;
  PGM_DEVICE* m_device;
  FIO_PATH m_output;
  FIO_PATH m_new_file;
  FIO_PATH m_old_file;
  bool m_remote;
};

CONFKIT_API_END
