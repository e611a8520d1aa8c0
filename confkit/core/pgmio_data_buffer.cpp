#include "confkit/core/pgmio_data_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;
// The block of erased bytes that large erased buffers map over and over.
constexpr size_t kErasedBlockBytes = size_t{2} << 20;

// The unit must not be zero. With a 2 MiB unit, 3 MiB becomes 4 MiB and 4 MiB stays 4 MiB.
size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// A sealed in-memory file of kErasedBlockBytes bytes of 0xFF, made on first
// use and kept for the life of the process; -1 when the system has none.
int erased_block_file() {
  static const int fd = [] {
#ifdef MFD_CLOEXEC
    const int f = ::memfd_create("confkit-erased", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f < 0) return -1;
    static const std::vector<uint8_t> ones(size_t{64} << 10, 0xFF);
    size_t done = 0;
    while (done < kErasedBlockBytes) {
      const size_t step = std::min(ones.size(), kErasedBlockBytes - done);
      const ssize_t n = ::pwrite(f, ones.data(), step, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done != kErasedBlockBytes ||
        ::fcntl(f, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      ::close(f);
      return -1;
    }
    return f;
#else
    return -1;
#endif
  }();
  return fd;
}

// Maps length bytes (a multiple of kErasedBlockBytes) that read as 0xFF: the
// erased block mapped privately side by side, so that pages never written
// share the block's few pages (no clearing, no filling, and reads stay in the
// cache), and a page written gets a copy of its own. Null when this cannot be
// done.
uint8_t* map_erased(size_t length) {
  const int fd = erased_block_file();
  if (fd < 0) return nullptr;
  void* raw = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(raw);
  for (size_t at = 0; at < length; at += kErasedBlockBytes) {
    if (::mmap(base + at, kErasedBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) ==
        MAP_FAILED) {
      ::munmap(raw, length);
      return nullptr;
    }
  }
  return base;
}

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
  m_erased_mapping = false;
}

PGMIO_DATA_BUFFER::PGMIO_DATA_BUFFER(size_t size, uint8_t fill) {
  if (fill == 0xFF && size >= kMappedThreshold) {
    const size_t length = round_up(size, kErasedBlockBytes);
    if (uint8_t* bytes = map_erased(length)) {
      m_bytes = bytes;
      m_size = size;
      m_mapped_bytes = length;
      m_erased_mapping = true;
      return;
    }
  }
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
      m_mapped_bytes(std::exchange(other.m_mapped_bytes, 0)),
      m_erased_mapping(std::exchange(other.m_erased_mapping, false)) {}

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
  m_erased_mapping = std::exchange(other.m_erased_mapping, false);
  return *this;
}

PGMIO_DATA_BUFFER::~PGMIO_DATA_BUFFER() { release(); }

std::vector<PGMIO_DATA_BUFFER::RUN> PGMIO_DATA_BUFFER::untouched_erased_runs() const {
  std::vector<RUN> runs;
#ifdef __linux__
  if (!m_erased_mapping || m_size == 0) return runs;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || reinterpret_cast<uintptr_t>(m_bytes) % static_cast<uintptr_t>(page_size) != 0)
    return runs;
  const size_t page = static_cast<size_t>(page_size);
  const size_t pages = (m_size + page - 1) / page;
  // The kernel's page map has a 64-bit entry per page of the process: bit 63
  // says the page is present, 62 that it is in swap (or moving), 61 that it
  // is a page of a file. A page of this buffer that was written holds a copy
  // of its own, which is no file's page; a page never written is absent or
  // still the erased block's. Anything else, or no answer, counts as written.
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return runs;
  const uint64_t first = reinterpret_cast<uintptr_t>(m_bytes) / page;
  constexpr uint64_t kPresent = uint64_t{1} << 63, kSwapped = uint64_t{1} << 62, kFilePage = uint64_t{1} << 61;
  uint64_t entries[512];
  for (size_t i = 0; i < pages; ++i) {
    const size_t slot = i % 512;
    if (slot == 0) {
      // The next entries, 512 at a time.
      const size_t count = std::min<size_t>(512, pages - i);
      const size_t want = count * sizeof(uint64_t);
      size_t got = 0;
      auto* into = reinterpret_cast<uint8_t*>(entries);
      while (got < want) {
        const ssize_t n =
            ::pread(fd, into + got, want - got, static_cast<off_t>((first + i) * sizeof(uint64_t) + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got != want) {
        ::close(fd);
        return {};
      }
    }
    const uint64_t e = entries[slot];
    const bool untouched = (e & kSwapped) == 0 && ((e & kPresent) == 0 || (e & kFilePage) != 0);
    if (!untouched) continue;
    const size_t begin = i * page;
    const size_t end = std::min(m_size, begin + page);
    if (!runs.empty() && runs.back().end == begin) {
      runs.back().end = end;
    } else {
      runs.push_back({begin, end});
    }
  }
  ::close(fd);
#endif
  return runs;
}
