// The object-file container shared by SRAM Object Files, Programmer Object
// Files, partial SRAM Object Files and JTAG Indirect Configuration files: a
// 12-byte header, tagged packets, and a closing checksum packet.
//
// Which packets a file carries, and in which order, is the device's control
// data: its tag list for the file type. The writer emits exactly those tags;
// the reader uses the list to decide which packets are required.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/objfiles/pgmio_pof_format.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGMIO_BITFIELD;
class MIMG_BASE;
class MIMG_DMA_SRC;

class PGMIO_POFIO {
 public:
  // extension: "sof", "pof", "psof" or "jic" (lower case, no dot).
  PGMIO_POFIO(PGM_DEVICE* device, const std::string& extension);
  virtual ~PGMIO_POFIO() = default;

  // Checks the header and finds the device packet; out_device receives the
  // device (null when unknown) and device_name the name the file gives.
  // header_type, when given, receives the file's type text ("SOF", "POF",
  // "JIC", "PSOF") once the header is valid.
  static bool precheck(const std::string& path, PGM_DEVICE** out_device, std::string& device_name,
                       std::string* header_type = nullptr);

  // What a read keeps of the file.
  enum class READ_MODE {
    WHOLE,    // every packet
    // Every packet but the bulk data: the programming data (tags 7 and 17)
    // and the secondary bitfield's data (tag 28) are read in pieces, checked
    // and folded into the checksum like the rest, but not kept; the
    // bitfields carry their sizes without their data (PGMIO_DATA_NOT_READ).
    // Memory then stays small whatever the file's size.
    OUTLINE,
  };

  // Reads the file: the framing, every packet and the checksum are checked
  // the same way in both modes. On success *bitfield (when asked) receives
  // the programming bitfield and *memory_image (when asked) the processor
  // memory image, or null when the file has none; the caller owns both.
  bool read(const std::string& path, std::unique_ptr<PGMIO_BITFIELD>* bitfield,
            std::unique_ptr<MIMG_BASE>* memory_image, READ_MODE mode = READ_MODE::WHOLE);

  // Writes the bitfield to the path with its extension replaced by the
  // instance's; memory_image supplies the tag-20 packet; report_lines (when
  // given) receives one line for the file written.
  bool write(const std::string& path, const PGMIO_BITFIELD* bitfield,
             const std::string& device_name, const MIMG_DMA_SRC* memory_image,
             std::vector<std::string>* report_lines);

  const std::vector<uint16_t>& tag_list() const { return m_tag_list; }
  uint32_t jtag_user_code_bytes() const { return m_jtag_user_code_bytes; }
  uint8_t control_data_index() const { return m_pcf_index; }

 private:
  PGM_DEVICE* m_device;
  std::string m_extension;
  uint32_t m_jtag_user_code_bytes = 0;
  std::vector<uint16_t> m_tag_list;
  uint8_t m_pcf_index = 0;
};

CONFKIT_API_END
