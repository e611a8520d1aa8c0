#include "confkit/platform/keymem.h"

#include <string.h>
#include <sys/mman.h>

#include <cstdint>

#include <utility>

KEYMEM_SECTION::KEYMEM_SECTION(KEYMEM_SECTION&& other) noexcept
    : m_address(std::exchange(other.m_address, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_locked(std::exchange(other.m_locked, false)),
      m_no_dump(std::exchange(other.m_no_dump, false)) {}

KEYMEM_SECTION& KEYMEM_SECTION::operator=(KEYMEM_SECTION&& other) noexcept {
  if (this != &other) {
    release();
    m_address = std::exchange(other.m_address, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_locked = std::exchange(other.m_locked, false);
    m_no_dump = std::exchange(other.m_no_dump, false);
  }
  return *this;
}

bool KEYMEM_SECTION::create(size_t bytes) {
  release();
  const size_t sections = bytes == 0 ? 1 : (bytes + SECTION_BYTES - 1) / SECTION_BYTES;
  if (sections > SIZE_MAX / SECTION_BYTES) return false;
  const size_t size = sections * SECTION_BYTES;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  m_address = static_cast<uint8_t*>(p);  // anonymous pages come zeroed
  m_size = size;
  m_locked = mlock(p, size) == 0;
#ifdef MADV_DONTDUMP
  m_no_dump = madvise(p, size, MADV_DONTDUMP) == 0;
#endif
#ifdef MADV_WIPEONFORK
  (void)madvise(p, size, MADV_WIPEONFORK);
#endif
  return true;
}

void KEYMEM_SECTION::release() {
  if (m_address == nullptr) return;
  explicit_bzero(m_address, m_size);  // a wipe the compiler keeps
  if (m_locked) (void)munlock(m_address, m_size);
  (void)munmap(m_address, m_size);
  m_address = nullptr;
  m_size = 0;
  m_locked = false;
  m_no_dump = false;
}
