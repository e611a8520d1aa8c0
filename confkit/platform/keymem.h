// Memory of its own for secrets (encryption keys): whole pages mapped outside
// the ordinary heap, locked against swapping where the system allows it,
// left out of core dumps, zeroed when made and wiped before release with a
// wipe the compiler cannot drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class KEYMEM_SECTION {
 public:
  // The size every section has.
  static constexpr size_t SECTION_BYTES = 4096;

  KEYMEM_SECTION() = default;
  ~KEYMEM_SECTION() { release(); }
  KEYMEM_SECTION(const KEYMEM_SECTION&) = delete;
  KEYMEM_SECTION& operator=(const KEYMEM_SECTION&) = delete;
  KEYMEM_SECTION(KEYMEM_SECTION&& other) noexcept;
  KEYMEM_SECTION& operator=(KEYMEM_SECTION&& other) noexcept;

  // Maps a fresh zeroed section (releasing a held one first). False when the
  // system gives no memory; a refused lock is not a failure (is_locked tells).
  bool create() { return create(SECTION_BYTES); }
  // The same with room for at least bytes (whole sections of SECTION_BYTES;
  // at least one).
  bool create(size_t bytes);
  // Wipes, unlocks and unmaps the section; then it is absent.
  void release();

  uint8_t* data() const { return m_address; }
  size_t size() const { return m_address != nullptr ? m_size : 0; }
  bool is_present() const { return m_address != nullptr; }
  bool is_locked() const { return m_locked; }
  bool is_excluded_from_dumps() const { return m_no_dump; }

 private:
  uint8_t* m_address = nullptr;
  size_t m_size = 0;
  bool m_locked = false;
  bool m_no_dump = false;
};

CONFKIT_API_END
