// Base of the STAPL and SVF writers: the state they share and the eight
// operations each of them overrides to emit its own form of the vectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_PCF_DATA {
 public:
  // Counter slots with a starting value of their own.
  static constexpr size_t kCounterCount = 8;
  static constexpr size_t kLineWidthCounter = 0;   // starts at 32
  static constexpr size_t kWordWidthCounter = 1;   // starts at 16

  PGMIO_PCF_DATA() { m_counters[kLineWidthCounter] = 32; m_counters[kWordWidthCounter] = 16; }
  virtual ~PGMIO_PCF_DATA() = default;
  PGMIO_PCF_DATA(const PGMIO_PCF_DATA&) = delete;
  PGMIO_PCF_DATA& operator=(const PGMIO_PCF_DATA&) = delete;

  // The eight operations, in slot order, with their default behaviour.
  virtual bool create_verify_vectors() { return true; }
  virtual bool create_program_vectors() { return true; }
  virtual bool create_vectors() { return true; }
  virtual bool read_bytes_on_column() { return true; }
  virtual void generate_cd_data() {}
  virtual void load_dr() {}
  virtual void read_dr() {}
  virtual bool create_output_file() { return true; }

  std::string& text() { return m_text; }
  const std::string& text() const { return m_text; }
  uint32_t counter(size_t slot) const { return slot < kCounterCount ? m_counters[slot] : 0; }
  void set_counter(size_t slot, uint32_t value) {
    if (slot < kCounterCount) m_counters[slot] = value;
  }

 private:
  std::string m_text;
  std::array<uint32_t, kCounterCount> m_counters{};
};

CONFKIT_API_END
