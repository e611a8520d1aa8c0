#include "confkit/platform/bootpack_config.h"

#include <cstring>
#include <vector>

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
