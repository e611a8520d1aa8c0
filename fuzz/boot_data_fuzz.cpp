// Feeds arbitrary bytes to the boot-data object reader, from memory and from a
// file (libelf reading the headers from the descriptor, the regions read in
// pieces). An accepted object must list without trouble, and when both reads
// accept it they must give the same image, compression and PLD data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "confkit/platform/bootpack.h"
#include "confkit/platform/utilkit.h"

namespace {

const std::string& scratch_file() {
  static const std::string path = [] {
    std::string templ = gen_get_temp_path() + "/boot_data_fuzz_XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? templ : std::string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MIMG_BOOT_DATA_SRC image(nullptr);
  const bool from_memory = image.read_elf_memory(data, size);
  if (!from_memory) {
    if (!image.image().empty() || image.last_error().empty()) std::abort();
  } else {
    (void)image.dump_text();
  }
  const std::string& path = scratch_file();
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  MIMG_BOOT_DATA_SRC file_image(nullptr);
  if (file_image.read_elf(path.c_str()) == 0) {
    if (!file_image.image().empty() || file_image.last_error().empty()) std::abort();
    return 0;
  }
  if (from_memory && !(file_image.image() == image.image() && file_image.extras() == image.extras())) std::abort();
  (void)file_image.dump_text();
  return 0;
}
