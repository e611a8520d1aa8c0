// The memory-image configuration of a processor design (MIMG_CONFIG): the
// processor memory image an SRAM Object File carries, with the boot settings
// of the design read from the image's settings, and the slave binary image
// writer. MIMG_CONFIG_INFO makes one from a System Build Descriptor
// (bootpack_sbd.h); it then loads Intel HEX data into the descriptor's
// memories and writes boot data and the simulator initialisation files
// (docs/bootforge.md describes both).
//
// A slave binary image holds the configuration bitstream of the programmable
// logic of a processor device, for the processor to load:
//   offset 0   4 bytes  "SBI1"
//   offset 4   4 bytes  IDCODE of the device, little-endian
//   offset 8   4 bytes  number of bitstream bytes N, little-endian
//   offset 12  N bytes  the bitstream in sending order
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confkit/platform/bootpack_packet.h"
#include "confkit/platform/bootpack_sbd.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Layout of a slave binary image.
inline constexpr char kMimgSbiMagic[4] = {'S', 'B', 'I', '1'};
inline constexpr uint32_t kMimgSbiHeaderBytes = 12;

// The parts of a slave binary image.
struct MIMG_SBI_VIEW {
  uint32_t idcode = 0;
  const uint8_t* bitstream = nullptr;
  uint32_t n_bytes = 0;
};
// Checks that bytes hold a whole slave binary image (magic, and a byte count
// that matches the bytes that follow). False with the reason otherwise.
bool mimg_parse_sbi(const uint8_t* bytes, size_t size, MIMG_SBI_VIEW& view, std::string& reason);

// A run of bytes read from an Intel HEX file, at its absolute address.
struct MIMG_DATA_RUN {
  uint64_t address = 0;
  std::vector<uint8_t> bytes;
};
// Reads the Intel HEX file at path into runs. False when the file cannot be
// used; the reader reports the cause itself and may add a reason.
using MIMG_HEX_SOURCE =
    std::function<bool(const std::string& path, std::vector<MIMG_DATA_RUN>& runs, std::string& reason)>;

class MIMG_CONFIG : public MIMG_DMA_SRC {
 public:
  // The image setting that says whether the processor boots from flash.
  static constexpr const char* kBootFromFlashKey = "boot_from_flash";

  MIMG_CONFIG() = default;
  ~MIMG_CONFIG() override;

  // The boot-settings query: non-zero when the image holds the boot settings
  // (a "boot_from_flash" setting whose value is a decimal number from 0 to
  // 255); 0 otherwise.
  int get_boot_settings() const;
  // The boot-from-flash flag (non-zero: the processor boots from flash); 0
  // when the image holds no boot settings.
  uint8_t get_boot_from_flash() const;
  void set_boot_from_flash(uint8_t flag);

  // A memory-image source holding a copy of the image, for a chain element
  // to keep.
  std::unique_ptr<MIMG_DMA_SRC> copy_source() const;

  // Takes the descriptor's device, boot mode and memories (each filled with
  // zeros) and labels the image with name; the image's settings record them
  // ("boot_from_flash", "device_type", "device", "config_device", "design").
  bool configure(const MIMG_SBD& sbd, const std::string& name, std::string& error);

  // Which processor device (0, 1 or 2; -1 before configure), its catalogue
  // name and the descriptor's default configuration device ("" when none).
  int get_device_type() const { return m_device_type; }
  const std::string& get_device_name() const { return m_device_name; }
  const std::string& get_default_config_device() const { return m_config_device; }
  const std::string& get_design_name() const { return m_design_name; }

  // The reader load_hex uses (the library's Intel HEX reader is installed
  // by whoever makes the configuration).
  void set_hex_source(MIMG_HEX_SOURCE source) { m_hex_source = std::move(source); }
  // Loads the Intel HEX file at path into the memories; later data replace
  // earlier data at the same addresses. Non-zero on success; 0 when the file
  // cannot be read or a byte lies outside every memory (last_error() says
  // which), and the memories may then hold part of the file.
  int load_hex(const char* path);
  // Writes the image as a boot-data object file (bootpack_elf.h), whole or
  // not at all. With sbi_path the slave binary image there is carried as the
  // programmable-logic data; idcode, when not 0, must be the IDCODE the
  // image was made for. compress non-zero stores the data zlib-compressed.
  // Non-zero on success; last_error() says why not.
  int write_boot_data(const char* boot_data_path, const char* sbi_path, uint32_t idcode, int compress);
  // Writes the five simulator initialisation files (docs/bootforge.md), each
  // whole or not at all. Non-zero on success; last_error() says why not.
  int write_sim_init_files(const char* regs_path, const char* sram0_path, const char* sram1_path,
                           const char* dpram0_path, const char* dpram1_path);
  // The texts of those files: the registers, and the memory of that name.
  std::string sim_registers_text() const;
  bool write_sim_memory(const std::string& memory, const std::function<bool(const std::string&)>& sink) const;

  // The memories the simulator models, in the order of their files.
  static constexpr const char* kSimMemories[4] = {"sram0", "sram1", "dpram0", "dpram1"};

  // Writes a slave binary image (layout above) to path, whole or not at all.
  // Non-zero on success; on failure *reason (when given) says why.
  static int write_sbi(const char* path, uint32_t idcode, const uint8_t* bytes, uint32_t n_bytes,
                       std::string* reason = nullptr);

 private:
  int m_device_type = -1;
  std::string m_device_name;
  std::string m_config_device;
  std::string m_design_name;
  MIMG_HEX_SOURCE m_hex_source;
};

// Makes memory-image configurations and owns the one it made.
class MIMG_CONFIG_INFO {
 public:
  MIMG_CONFIG_INFO() = default;
  ~MIMG_CONFIG_INFO();
  MIMG_CONFIG_INFO(const MIMG_CONFIG_INFO&) = delete;
  MIMG_CONFIG_INFO& operator=(const MIMG_CONFIG_INFO&) = delete;

  // kind 0: the System Build Descriptor at path, for the design called name.
  // Non-zero on success, after which get_config() holds the configuration;
  // 0 with the cause in last_error() ("PATH: line N: cause") otherwise.
  int create(int kind, const char* path, const char* name);
  MIMG_CONFIG* get_config() const { return m_config.get(); }
  const std::string& last_error() const { return m_error; }

 private:
  std::unique_ptr<MIMG_CONFIG> m_config;
  std::string m_error;
};

CONFKIT_API_END
