#include "confkit/core/pgmio_data_buffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

TEST(DataBuffer, FilledBuffersHoldTheirFillOnHeapAndInMappings) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4097}, PGMIO_DATA_BUFFER::kMappedThreshold,
                      PGMIO_DATA_BUFFER::kMappedThreshold * 3 + 5}) {
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
      PGMIO_DATA_BUFFER b(size, fill);
      ASSERT_EQ(b.size(), size);
      EXPECT_EQ(b.is_mapped(), size >= PGMIO_DATA_BUFFER::kMappedThreshold) << size;
      size_t wrong = 0;
      for (uint8_t v : b) wrong += v != fill;
      EXPECT_EQ(wrong, 0u) << size << " " << int(fill);
    }
  }
}

// Large erased buffers share their untouched pages: what one of them is given
// never shows in another, made before or after, nor in their copies.
TEST(DataBuffer, ErasedBuffersKeepTheirWritesToThemselves) {
  const size_t size = PGMIO_DATA_BUFFER::kMappedThreshold * 2 + 12345;
  PGMIO_DATA_BUFFER a(size, 0xFF);
  PGMIO_DATA_BUFFER b(size, 0xFF);
  for (size_t i = 0; i < size; i += 4097) a[i] = static_cast<uint8_t>(i);
  a[size - 1] = 0x01;
  PGMIO_DATA_BUFFER c(size, 0xFF);
  const PGMIO_DATA_BUFFER copy(a);
  b[7] = 0x00;
  const auto erased_but = [size](const PGMIO_DATA_BUFFER& x, size_t except) {
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i) wrong += i != except && x[i] != 0xFF;
    return wrong;
  };
  EXPECT_EQ(erased_but(b, 7), 0u);
  EXPECT_EQ(b[7], 0x00);
  EXPECT_EQ(erased_but(c, size), 0u);
  for (const PGMIO_DATA_BUFFER* x : {static_cast<const PGMIO_DATA_BUFFER*>(&a), &copy}) {
    size_t wrong = 0;
    for (size_t i = 0; i + 1 < size; ++i) wrong += (*x)[i] != (i % 4097 == 0 ? static_cast<uint8_t>(i) : 0xFF);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ((*x)[size - 1], 0x01);
  }
}

// The runs reported untouched leave out every page written to, and only
// those: pages read only stay in, and buffers made otherwise report none.
TEST(DataBuffer, UntouchedErasedRunsLeaveOutEveryWrittenPage) {
  const size_t size = PGMIO_DATA_BUFFER::kMappedThreshold * 3 + 12345;
  PGMIO_DATA_BUFFER b(size, 0xFF);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t written[] = {5000, PGMIO_DATA_BUFFER::kMappedThreshold + 1, size - 1};
  size_t read_sum = 0;
  for (size_t i = 0; i < size; i += 3 * page + 17) read_sum += b[i];
  EXPECT_GT(read_sum, 0u);
  for (size_t at : written) b[at] = 0x12;
  const std::vector<PGMIO_DATA_BUFFER::RUN> runs = b.untouched_erased_runs();
  if (runs.empty()) GTEST_SKIP() << "the system does not tell which pages were written";
  std::vector<PGMIO_DATA_BUFFER::RUN> expected;
  size_t from = 0;
  for (size_t at : written) {
    const size_t page_start = at / page * page;
    if (page_start > from) expected.push_back({from, page_start});
    from = std::min(size, page_start + page);
  }
  if (from < size) expected.push_back({from, size});
  EXPECT_EQ(runs, expected);

  EXPECT_TRUE(PGMIO_DATA_BUFFER(size, 0x00).untouched_erased_runs().empty());
  EXPECT_TRUE(PGMIO_DATA_BUFFER(4096, 0xFF).untouched_erased_runs().empty());
  EXPECT_TRUE(PGMIO_DATA_BUFFER(b).untouched_erased_runs().empty()) << "a copy has pages of its own";
}

TEST(DataBuffer, CopiesAreDeepAndMovesTakeTheMemory) {
  const size_t size = PGMIO_DATA_BUFFER::kMappedThreshold + 3;
  PGMIO_DATA_BUFFER a(size, PGMIO_DATA_BUFFER::UNFILLED{});
  // The pattern gives adjacent bytes different values, so a shifted copy would fail the memcmp
  // below. Byte 0 is left out there because b[0] is flipped first.
  for (size_t i = 0; i < size; ++i) a[i] = static_cast<uint8_t>(i * 7);
  PGMIO_DATA_BUFFER b(a);
  b[0] ^= 1;
  EXPECT_NE(a[0], b[0]);
  EXPECT_EQ(std::memcmp(a.data() + 1, b.data() + 1, size - 1), 0);
  const uint8_t* where = a.data();
  PGMIO_DATA_BUFFER c(std::move(a));
  EXPECT_EQ(c.data(), where);
  EXPECT_TRUE(a.empty());
  b = c;
  EXPECT_EQ(b.span(), c.span());
  PGMIO_DATA_BUFFER small(3, 0x5A);
  b = std::move(small);
  EXPECT_EQ(b.span(), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A}));
  EXPECT_FALSE(b.is_mapped());
}

}  // namespace
