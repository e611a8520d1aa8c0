/*
 * Obtains, copies, moves and frees the memory behind one fixed-size byte buffer. Constructors
 * given a size or a source to copy share one allocation step, which picks an anonymous mapping or
 * the heap and records the choice in the mapping length. Release reads that length to give the
 * memory back the same way, so pointer, size and length must travel together in a move.
 */
#include "confkit/core/pgmio_data_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;

// The unit must not be zero. With a 2 MiB unit, 3 MiB becomes 4 MiB and 4 MiB stays 4 MiB.
size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

// Overwrites the fields without freeing what they held, so it may run only on an object that owns
// nothing; here just constructors call it.
void PGMIO_DATA_BUFFER::allocate(size_t size) {
  m_size = size;
  m_mapped_bytes = 0;
  if (size == 0) {
    m_bytes = nullptr;
    return;
  }
  if (size >= kMappedThreshold) {
    // Map one huge page more than needed so the data can start on a huge-page
    // boundary, then give the unused head and tail back. The advice must come
    // before the first touch to take effect.
    const size_t length = round_up(size, kHugePageBytes);
    const size_t reserve = length + kHugePageBytes;
    void* raw = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A refused mapping is no error: control falls through to malloc, and the mapping length stays
    // 0 so that release uses free.
    if (raw != MAP_FAILED) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
      const uintptr_t aligned = round_up(start, kHugePageBytes);
      // For 3 MiB of data mapped at 5 MiB, the reserve ends at 11 MiB: 5 to 6 and 10 to 11 are
      // given back, 6 to 10 is kept.
      if (aligned > start) ::munmap(raw, aligned - start);
      const uintptr_t tail = aligned + length;
      const uintptr_t reserve_end = start + reserve;
      if (reserve_end > tail) ::munmap(reinterpret_cast<void*>(tail), reserve_end - tail);
      ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
      m_bytes = reinterpret_cast<uint8_t*>(aligned);
      m_mapped_bytes = length;
      return;
    }
  }
  m_bytes = static_cast<uint8_t*>(std::malloc(size));
  if (m_bytes == nullptr) throw std::bad_alloc();
}

void PGMIO_DATA_BUFFER::release() noexcept {
  if (m_bytes != nullptr) {
    if (m_mapped_bytes != 0) {
      ::munmap(m_bytes, m_mapped_bytes);
    } else {
      std::free(m_bytes);
    }
  }
  m_bytes = nullptr;
  m_size = 0;
  m_mapped_bytes = 0;
}

PGMIO_DATA_BUFFER::PGMIO_DATA_BUFFER(size_t size, uint8_t fill) {
  allocate(size);
  // Fresh anonymous mappings read as zeros already.
  if (size != 0 && !(fill == 0 && is_mapped())) std::memset(m_bytes, fill, size);
}

PGMIO_DATA_BUFFER::PGMIO_DATA_BUFFER(size_t size, UNFILLED) { allocate(size); }

PGMIO_DATA_BUFFER::PGMIO_DATA_BUFFER(const PGMIO_DATA_BUFFER& other) {
  allocate(other.m_size);
  if (m_size != 0) std::memcpy(m_bytes, other.m_bytes, m_size);
}

PGMIO_DATA_BUFFER::PGMIO_DATA_BUFFER(PGMIO_DATA_BUFFER&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_mapped_bytes(std::exchange(other.m_mapped_bytes, 0)) {}

PGMIO_DATA_BUFFER& PGMIO_DATA_BUFFER::operator=(const PGMIO_DATA_BUFFER& other) {
  if (this == &other) return *this;
  // Copying first means that a failed allocation throws before this buffer has lost its bytes.
  PGMIO_DATA_BUFFER copy(other);
  return *this = std::move(copy);
}

PGMIO_DATA_BUFFER& PGMIO_DATA_BUFFER::operator=(PGMIO_DATA_BUFFER&& other) noexcept {
  if (this == &other) return *this;
  release();
  m_bytes = std::exchange(other.m_bytes, nullptr);
  m_size = std::exchange(other.m_size, 0);
  m_mapped_bytes = std::exchange(other.m_mapped_bytes, 0);
  return *this;
}

PGMIO_DATA_BUFFER::~PGMIO_DATA_BUFFER() { release(); }
