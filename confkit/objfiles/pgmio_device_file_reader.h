// The one entry point that turns a programming file named by a user or by a
// chain description file into a programming bitfield and its device: object-
// file containers (SOF, POF, partial SOF, JIC) and STAPL files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGMIO_BITFIELD;
class MIMG_BASE;

class PGMIO_DEVICE_FILE_READER {
 public:
  // Locates the file (as named, beside the chain file, in the current
  // directory), reads it by its extension and returns true when the file was
  // found, read and its device is known. status receives the container's
  // modification time (or the STAPL loader's status); bitfield the programming
  // data (owned by the caller); device the device (owned by the index);
  // device_name (when given) the name the file gives; memory_image (when
  // given) the processor memory image of a processor device's SOF, or null.
  static bool read_file(const std::string& path, int32_t& status,
                        std::unique_ptr<PGMIO_BITFIELD>& bitfield, PGM_DEVICE*& device,
                        const std::string& chain_file_path, std::string* device_name,
                        std::unique_ptr<MIMG_BASE>* memory_image);

  // The same for showing what a file holds: a container is read in the
  // outline mode of PGMIO_POFIO (every packet and the checksum checked, the
  // bulk data skipped), so the bitfield and its secondary bitfield carry
  // their sizes but no data (has_data() false). Other files are read whole.
  static bool inspect_file(const std::string& path, int32_t& status,
                           std::unique_ptr<PGMIO_BITFIELD>& bitfield, PGM_DEVICE*& device,
                           const std::string& chain_file_path, std::string* device_name,
                           std::unique_ptr<MIMG_BASE>* memory_image);

  // True when the path names a STAPL program (.jam, .jbc, .jbz) by its
  // extension: such a file gives its device, and data fit only for playing
  // it, so it stands for its device in a chain but builds no bitstream.
  static bool is_stapl_file(const std::string& path);
  // What a command that needs a design says of a STAPL file given as one.
  static std::string stapl_is_not_a_design(const std::string& path);

  // Decompresses a compressed STAPL byte-code file into a new temporary
  // ".jbc" file (the caller removes it). False when the input cannot be read,
  // does not decompress, expands to more than 100 times its size, or the
  // temporary file cannot be written.
  static bool decompress_byte_code(const std::string& path, std::string& jbc_path);
  // The zlib inflation of a compressed byte-code file's bytes, at most 100
  // times their size; false (output empty) for a damaged, cut or larger
  // stream.
  static bool inflate_byte_code(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
};

CONFKIT_API_END
