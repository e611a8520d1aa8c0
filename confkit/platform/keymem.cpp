#include "confkit/platform/keymem.h"

#include <string.h>
#include <sys/mman.h>

#include <utility>

KEYMEM_SECTION::KEYMEM_SECTION(KEYMEM_SECTION&& other) noexcept
    : m_address(std::exchange(other.m_address, nullptr)),
      m_locked(std::exchange(other.m_locked, false)),
      m_no_dump(std::exchange(other.m_no_dump, false)) {}

KEYMEM_SECTION& KEYMEM_SECTION::operator=(KEYMEM_SECTION&& other) noexcept {
  if (this != &other) {
    release();
    m_address = std::exchange(other.m_address, nullptr);
    m_locked = std::exchange(other.m_locked, false);
    m_no_dump = std::exchange(other.m_no_dump, false);
  }
  return *this;
}

bool KEYMEM_SECTION::create() {
  release();
  void* p = mmap(nullptr, SECTION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  m_address = static_cast<uint8_t*>(p);  // anonymous pages come zeroed
  m_locked = mlock(p, SECTION_BYTES) == 0;
#ifdef MADV_DONTDUMP
  m_no_dump = madvise(p, SECTION_BYTES, MADV_DONTDUMP) == 0;
#endif
#ifdef MADV_WIPEONFORK
  (void)madvise(p, SECTION_BYTES, MADV_WIPEONFORK);
#endif
  return true;
}

void KEYMEM_SECTION::release() {
  if (m_address == nullptr) return;
  explicit_bzero(m_address, SECTION_BYTES);  // a wipe the compiler keeps
  if (m_locked) (void)munlock(m_address, SECTION_BYTES);
  (void)munmap(m_address, SECTION_BYTES);
  m_address = nullptr;
  m_locked = false;
  m_no_dump = false;
}
