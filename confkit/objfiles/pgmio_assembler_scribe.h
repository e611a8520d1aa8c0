// Every programming file of one compiled design: the object files, the
// device's own flash image, the slave binary image of a processor device,
// the scripts that program the device, and the configuration device's
// Programmer Object File with the raw outputs and the scripts and HEX file
// that program the configuration device. Which files are written is what the
// option set asks for, limited to what the device allows
// (PGMIO_SUPPORTED_FILE). Each file written adds one line to the report list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/platform/export.h"
#include "confkit/platform/pathkit.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGMIO_BITFIELD;
class PGMIO_CCF;
class PGMIO_FILE_OPTIONS;
class MIMG_CONFIG;

// File-type codes: code n is bit n of the masks of PGMIO_SUPPORTED_FILE.
enum PGMIO_FILE_TYPE_CODE : uint32_t {
  PGMIO_FT_JAM = 1,
  PGMIO_FT_JBC = 2,
  PGMIO_FT_ISC = 3,
  PGMIO_FT_RBF = 4,
  PGMIO_FT_TTF = 5,
  PGMIO_FT_HEXOUT = 6,
  PGMIO_FT_SVF = 7,
  PGMIO_FT_CFG_JAM = 8,
  PGMIO_FT_CFG_JBC = 9,
  PGMIO_FT_CFG_ISC = 10,
  PGMIO_FT_HEXPOF = 11,
  PGMIO_FT_CFG_SVF = 12,
  PGMIO_FT_SOF = 13,
  PGMIO_FT_POF = 14,
  PGMIO_FT_PLD_POF = 15,
};

// Which requested file types a device allows.
class PGMIO_SUPPORTED_FILE {
 public:
  PGMIO_SUPPORTED_FILE(const PGM_DEVICE* device, const PGMIO_FILE_OPTIONS* options);

  // True when the code's type is requested and allowed. A requested type the
  // device does not allow posts WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED with the
  // device name and type_text.
  bool check(uint32_t code, const std::string& type_text) const;

  // The codes the device allows, by its user family and die.
  static uint32_t allowed_mask(const PGM_DEVICE* device);
  // The codes the option set asks for.
  static uint32_t requested_mask(const PGMIO_FILE_OPTIONS* options);

  uint32_t get_requested_mask() const { return m_requested_mask; }
  uint32_t get_supported_mask() const { return m_supported_mask; }

 private:
  uint32_t m_requested_mask = 0;
  uint32_t m_supported_mask = 0;
  std::string m_device_name;
};

class PGMIO_ASSEMBLER_SCRIBE {
 public:
  // Writes every requested file of the design to path (its extension is
  // replaced by each file's): bitfield is the design, memory_config the
  // processor memory image (or null), device_name the device's name. The
  // option set is changed in place: the flags of disallowed bitstream
  // outputs are cleared, an "auto" configuration device is replaced by the
  // device's default with compression on, the number of Programmer Object
  // Files written is stored. Failures are reported through messages; the
  // result is false when a write failed (a disallowed type is a warning,
  // not a failure). A caller that writes into a scratch directory and
  // publishes the files afterwards names their final directory in
  // published_directory, so that the scripts name the programming files
  // where the user finds them.
  static bool write_all_files(const FIO_PATH& path, PGMIO_BITFIELD* bitfield, MIMG_CONFIG* memory_config,
                              const std::string& device_name, PGMIO_FILE_OPTIONS* options,
                              std::vector<std::string>* report, const std::string& published_directory = {});

  // Reads any device file; the caller owns the bitfield. A memory image that
  // came with it is dropped.
  static bool read_pof(const std::string& path, std::unique_ptr<PGMIO_BITFIELD>& bitfield,
                       std::string& device_name);

  // The scripts of the device (for_cfg_device false) or of the configuration
  // device (true, written as PATH_cd), programming the files written before:
  // the Programmer Object Files (from_pof) or the SRAM Object File.
  static bool write_script_files(const FIO_PATH& path, PGMIO_FILE_OPTIONS* options, bool for_cfg_device,
                                 bool from_pof, std::vector<std::string>* report,
                                 const std::string& published_directory = {});

  // Runs the conversion writer on one page made of copies of the lists (a
  // single list goes to the last data line).
  static bool write_single_page_files(const std::vector<PGMIO_BIT_VECTOR_LIST>& lists, PGMIO_CCF& conversion,
                                      std::vector<std::string>* report);

  // The path with "suffix" appended to its base name and the extension ext.
  static FIO_PATH renamed(const FIO_PATH& path, const std::string& suffix, const std::string& ext);

 private:
  static bool continue_for_create_bitstream(PGMIO_FILE_OPTIONS* options, const PGMIO_SUPPORTED_FILE& supported);
};

CONFKIT_API_END
