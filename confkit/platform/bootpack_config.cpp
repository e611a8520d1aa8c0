#include "confkit/platform/bootpack_config.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "confkit/platform/bootpack_elf.h"
#include "confkit/platform/bootpack_format.h"
#include "confkit/platform/byte_order.h"
#include "confkit/platform/pathkit.h"

MIMG_CONFIG::~MIMG_CONFIG() = default;

namespace {

// The flag's value when the text is a decimal number from 0 to 255.
bool parse_flag(const std::string& text, uint8_t& flag) {
  if (text.empty() || text.size() > 3) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 255) return false;
  flag = static_cast<uint8_t>(value);
  return true;
}

void put_le32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bool mimg_parse_sbi(const uint8_t* bytes, size_t size, MIMG_SBI_VIEW& view, std::string& reason) {
  view = MIMG_SBI_VIEW{};
  if (bytes == nullptr || size < kMimgSbiHeaderBytes) {
    reason = "not a slave binary image (shorter than its header)";
    return false;
  }
  if (std::memcmp(bytes, kMimgSbiMagic, sizeof kMimgSbiMagic) != 0) {
    reason = "not a slave binary image (no \"SBI1\" at its start)";
    return false;
  }
  const uint32_t n = le_load_u32(bytes + 8);
  if (n != size - kMimgSbiHeaderBytes) {
    reason = "slave binary image damaged: its header counts " + std::to_string(n) + " bitstream bytes, " +
             std::to_string(size - kMimgSbiHeaderBytes) + " follow";
    return false;
  }
  view.idcode = le_load_u32(bytes + 4);
  view.bitstream = bytes + kMimgSbiHeaderBytes;
  view.n_bytes = n;
  return true;
}

int MIMG_CONFIG::get_boot_settings() const {
  const std::string* value = image().find_setting(kBootFromFlashKey);
  uint8_t flag = 0;
  return value != nullptr && parse_flag(*value, flag) ? 1 : 0;
}

uint8_t MIMG_CONFIG::get_boot_from_flash() const {
  const std::string* value = image().find_setting(kBootFromFlashKey);
  uint8_t flag = 0;
  if (value == nullptr || !parse_flag(*value, flag)) return 0;
  return flag;
}

void MIMG_CONFIG::set_boot_from_flash(uint8_t flag) {
  image().set_setting(kBootFromFlashKey, std::to_string(flag));
}

std::unique_ptr<MIMG_DMA_SRC> MIMG_CONFIG::copy_source() const {
  auto source = std::make_unique<MIMG_DMA_SRC>();
  source->image() = image();
  source->set_processor_type(processor_type());
  return source;
}

int MIMG_CONFIG::write_sbi(const char* path, uint32_t idcode, const uint8_t* bytes, uint32_t n_bytes,
                           std::string* reason) {
  std::string why;
  if (path == nullptr || (bytes == nullptr && n_bytes != 0)) {
    if (reason) *reason = "no path or no data";
    return 0;
  }
  std::vector<uint8_t> file(kMimgSbiMagic, kMimgSbiMagic + sizeof kMimgSbiMagic);
  put_le32(file, idcode);
  put_le32(file, n_bytes);
  if (n_bytes != 0) file.insert(file.end(), bytes, bytes + n_bytes);
  if (!fio_replace_file(FIO_PATH(path), file.data(), file.size(), why)) {
    if (reason) *reason = why;
    return 0;
  }
  return 1;
}

bool MIMG_CONFIG::configure(const MIMG_SBD& sbd, const std::string& name, std::string& error) {
  MIMG_IMAGE made;
  for (const auto& memory : sbd.memories) {
    if (!made.add_region(memory.name, memory.base, std::vector<uint8_t>(memory.size, 0), &error)) return false;
  }
  made.set_setting(kBootFromFlashKey, std::to_string(sbd.boot_from_flash));
  made.set_setting("device_type", std::to_string(sbd.device_type));
  made.set_setting("device", sbd.device);
  if (!sbd.config_device.empty()) made.set_setting("config_device", sbd.config_device);
  // A design name a setting cannot hold (unprintable characters) is left
  // out of the image; it still labels the simulator files.
  if (MIMG_IMAGE::is_valid_setting_value(name)) made.set_setting("design", name);
  image() = std::move(made);
  set_processor_type(sbd.device_type);
  m_device_type = sbd.device_type;
  m_device_name = sbd.device;
  m_config_device = sbd.config_device;
  m_design_name = name;
  return true;
}

int MIMG_CONFIG::load_hex(const char* path) {
  clear_error();
  const std::string file = path ? path : "";
  if (!m_hex_source) {
    fail("no Intel HEX reader is installed");
    return 0;
  }
  std::vector<MIMG_DATA_RUN> runs;
  std::string reason;
  if (!m_hex_source(file, runs, reason)) {
    fail("cannot load '" + file + "'" + (reason.empty() ? "" : ": " + reason));
    return 0;
  }
  for (const auto& run : runs) {
    if (!image().store(run.address, run.bytes.data(), run.bytes.size(), &reason)) {
      fail("'" + file + "': " + reason + " (no memory of the descriptor holds the data there)");
      return 0;
    }
  }
  return 1;
}

int MIMG_CONFIG::write_boot_data(const char* boot_data_path, const char* sbi_path, uint32_t idcode, int compress) {
  clear_error();
  MIMG_BOOT_DATA_EXTRAS extras;
  extras.compressed = compress != 0;
  if (sbi_path != nullptr) {
    std::string bytes;
    FIO_OPEN_ERROR open_error;
    if (!fio_read_input_file(FIO_PATH(sbi_path), MIMG_ELF_MAX_PLD_BYTES, bytes, open_error)) {
      fail(std::string("cannot read '") + sbi_path + "': " + open_error.reason);
      return 0;
    }
    MIMG_SBI_VIEW view;
    std::string reason;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!mimg_parse_sbi(data, bytes.size(), view, reason)) {
      fail(std::string("'") + sbi_path + "': " + reason);
      return 0;
    }
    if (idcode != 0 && view.idcode != idcode) {
      char text[160];
      std::snprintf(text, sizeof text, "was made for the device with IDCODE 0x%08X, not for 0x%08X", view.idcode,
                    idcode);
      fail(std::string("'") + sbi_path + "' " + text);
      return 0;
    }
    extras.pld.assign(data, data + bytes.size());
  }
  MIMG_BOOT_DATA_WRITER writer;
  if (!writer.write(image(), boot_data_path ? boot_data_path : "", extras)) {
    fail(writer.last_error());
    return 0;
  }
  return 1;
}

namespace {

std::string hex_word(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

}  // namespace

std::string MIMG_CONFIG::sim_registers_text() const {
  std::string text = "// Register initialisation of '" + m_design_name + "' (" + m_device_name + ", device type " +
                     std::to_string(m_device_type) + ") for $readmemh: one 32-bit word per entry\n";
  text += hex_word(get_boot_from_flash()) + " // boot_from_flash\n";
  text += hex_word(static_cast<uint32_t>(m_device_type < 0 ? 0 : m_device_type)) + " // device_type\n";
  for (const char* name : kSimMemories) {
    const MIMG_REGION* region = image().find_region(name);
    text += hex_word(region ? region->address : 0) + " // " + name + " base\n";
    text += hex_word(region ? static_cast<uint32_t>(region->bytes.size()) : 0) + " // " + name + " size\n";
  }
  return text;
}

bool MIMG_CONFIG::write_sim_memory(const std::string& memory,
                                   const std::function<bool(const std::string&)>& sink) const {
  const MIMG_REGION* region = image().find_region(memory);
  if (region == nullptr) return sink("// Memory '" + memory + "' is not in the descriptor of '" + m_design_name + "'\n");
  char head[200];
  std::snprintf(head, sizeof head, "0x%08X-0x%08llX, %zu bytes", region->address,
                static_cast<unsigned long long>(region->end_address() - 1), region->bytes.size());
  if (!sink("// Memory '" + memory + "' of '" + m_design_name + "': " + head +
            ", for $readmemh: one byte per entry from the base address\n")) {
    return false;
  }
  static const char digits[] = "0123456789ABCDEF";
  std::string piece;
  const auto& bytes = region->bytes;
  for (size_t i = 0; i < bytes.size(); ++i) {
    piece += digits[bytes[i] >> 4];
    piece += digits[bytes[i] & 0xF];
    piece += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
    if (piece.size() >= 65536 && !sink(piece)) return false;
    if (piece.size() >= 65536) piece.clear();
  }
  return piece.empty() || sink(piece);
}

int MIMG_CONFIG::write_sim_init_files(const char* regs_path, const char* sram0_path, const char* sram1_path,
                                      const char* dpram0_path, const char* dpram1_path) {
  clear_error();
  const char* memories[4] = {sram0_path, sram1_path, dpram0_path, dpram1_path};
  for (int i = -1; i < 4; ++i) {
    const char* path = i < 0 ? regs_path : memories[i];
    if (path == nullptr || *path == 0) {
      fail("no path for a simulator initialisation file");
      return 0;
    }
    const auto write = [&](int fd, const std::string&, std::string& why) {
      const auto sink = [&](const std::string& text) { return fio_write_all(fd, text.data(), text.size(), &why); };
      return i < 0 ? sink(sim_registers_text()) : write_sim_memory(kSimMemories[i], sink);
    };
    std::string reason;
    if (!fio_replace_file(FIO_PATH(path), write, reason)) {
      fail(std::string("cannot write '") + FIO_PATH(path).get_full_path() + "': " + reason);
      return 0;
    }
  }
  return 1;
}

MIMG_CONFIG_INFO::~MIMG_CONFIG_INFO() = default;

int MIMG_CONFIG_INFO::create(int kind, const char* path, const char* name) {
  m_config.reset();
  m_error.clear();
  const std::string file = path ? path : "";
  if (kind != 0) {
    m_error = "unknown configuration kind " + std::to_string(kind);
    return 0;
  }
  std::string text;
  FIO_OPEN_ERROR open_error;
  if (!fio_read_input_file(FIO_PATH(file), kMimgSbdMaxBytes, text, open_error)) {
    m_error = "cannot read '" + file + "': " + open_error.reason;
    return 0;
  }
  MIMG_SBD sbd;
  std::string reason;
  auto config = std::make_unique<MIMG_CONFIG>();
  if (!mimg_parse_sbd(text, sbd, reason) || !config->configure(sbd, name ? name : "", reason)) {
    m_error = file + ": " + reason;
    return 0;
  }
  m_config = std::move(config);
  return 1;
}
