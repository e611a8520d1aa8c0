// A fixed-size owned byte buffer for programming data.
//
// Unlike a std::vector it can be made without writing every byte first, for
// data that a reader is about to overwrite, and large buffers are placed in
// memory that may be backed by transparent huge pages, so that filling tens of
// megabytes costs a few dozen page faults instead of thousands. Large buffers
// that start erased (every byte 0xFF, as blank flash reads) share one block of
// erased pages until written: the parts never written cost no memory clearing
// or filling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// A view of a bitfield's bytes: a span that compares equal to another view or
// to a byte vector with the same bytes.
template <class T>
class PGMIO_BYTES_VIEW : public std::span<T> {
 public:
  using std::span<T>::span;
  PGMIO_BYTES_VIEW(std::span<T> s) : std::span<T>(s) {}
};

template <class A, class B>
bool operator==(const PGMIO_BYTES_VIEW<A>& a, const PGMIO_BYTES_VIEW<B>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

template <class A>
bool operator==(const PGMIO_BYTES_VIEW<A>& a, const std::vector<uint8_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

class PGMIO_DATA_BUFFER {
 public:
  // Marks a buffer whose bytes are left as the allocator gives them; the
  // caller writes all of them before anything reads them.
  struct UNFILLED {};

  PGMIO_DATA_BUFFER() = default;
  PGMIO_DATA_BUFFER(size_t size, uint8_t fill);
  PGMIO_DATA_BUFFER(size_t size, UNFILLED);
  PGMIO_DATA_BUFFER(const PGMIO_DATA_BUFFER& other);
  PGMIO_DATA_BUFFER(PGMIO_DATA_BUFFER&& other) noexcept;
  PGMIO_DATA_BUFFER& operator=(const PGMIO_DATA_BUFFER& other);
  PGMIO_DATA_BUFFER& operator=(PGMIO_DATA_BUFFER&& other) noexcept;
  ~PGMIO_DATA_BUFFER();

  uint8_t* data() { return m_bytes; }
  const uint8_t* data() const { return m_bytes; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  uint8_t& operator[](size_t i) { return m_bytes[i]; }
  const uint8_t& operator[](size_t i) const { return m_bytes[i]; }
  uint8_t* begin() { return m_bytes; }
  uint8_t* end() { return m_bytes + m_size; }
  const uint8_t* begin() const { return m_bytes; }
  const uint8_t* end() const { return m_bytes + m_size; }
  PGMIO_BYTES_VIEW<uint8_t> span() { return {m_bytes, m_size}; }
  PGMIO_BYTES_VIEW<const uint8_t> span() const { return {m_bytes, m_size}; }

  // Buffers of at least this many bytes come from their own anonymous
  // mapping with huge pages asked for; smaller ones from the heap.
  static constexpr size_t kMappedThreshold = size_t{2} << 20;
  // True when the buffer lives in its own mapping (for tests).
  bool is_mapped() const { return m_mapped_bytes != 0; }

  // A run of bytes [begin, end).
  struct RUN {
    size_t begin;
    size_t end;
    bool operator==(const RUN&) const = default;
  };
  // The runs of bytes of a large erased buffer that are erased still because
  // no one has written to their pages since it was made, in order; a writer
  // may stand a run's bytes in by 0xFF without reading them. Empty when that
  // is not known (a buffer made otherwise, or a system that does not tell).
  std::vector<RUN> untouched_erased_runs() const;

 private:
  void allocate(size_t size);
  void release() noexcept;

  uint8_t* m_bytes = nullptr;
  size_t m_size = 0;
  size_t m_mapped_bytes = 0;  // length of the mapping; 0 for heap memory
  bool m_erased_mapping = false;  // the mapping is of the shared erased block
};

CONFKIT_API_END
