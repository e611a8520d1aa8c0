/*
 * Pins the state of a newly built PGMIO_PCF_DATA: two preset width counters, the rest zero,
 * switches on, text empty.
 */
#include "confkit/devices/pgmio_pcf_data.h"

#include <gtest/gtest.h>

namespace {

TEST(PcfDataTest, DefaultsOfTheWriterBase) {
  PGMIO_PCF_DATA data;
  EXPECT_EQ(data.counter(PGMIO_PCF_DATA::kLineWidthCounter), 32u);
  EXPECT_EQ(data.counter(PGMIO_PCF_DATA::kWordWidthCounter), 16u);
  // Slots 0 and 1 hold the two width counters checked above.
  for (size_t slot = 2; slot < PGMIO_PCF_DATA::kCounterCount; ++slot) EXPECT_EQ(data.counter(slot), 0u);
  EXPECT_TRUE(data.create_verify_vectors());
  EXPECT_TRUE(data.create_program_vectors());
  EXPECT_TRUE(data.create_vectors());
  EXPECT_TRUE(data.read_bytes_on_column());
  EXPECT_TRUE(data.create_output_file());
  EXPECT_TRUE(data.text().empty());
}

}  // namespace
