#include "confkit/conversion/pgmio_flash_block.h"

#include <algorithm>
#include <cstring>

#include "confkit/platform/notices.h"

PGMIO_FLASH_BLOCK::PGMIO_FLASH_BLOCK(uint32_t address, const uint8_t* data, uint32_t size,
                                     uint32_t n_bits_used, const std::string& name, uint8_t flag,
                                     uint32_t offset, bool locked)
    : m_size(size),
      m_address(address),
      m_flag(flag),
      m_offset(offset),
      m_name(name),
      m_locked(locked) {
  // This runs after m_size is initialized, because set_n_bits_used clamps against it.
  set_n_bits_used(n_bits_used);
  if (data) {
    m_data.assign(data, data + byte_count(size));
    m_data_state = DATA_STATE::STORED;
  } else {
    m_data_state = DATA_STATE::ERASED;
  }
}

// Delegating with a null pointer leaves the block ERASED; the body then fills in the bytes and
// marks it STORED.
PGMIO_FLASH_BLOCK::PGMIO_FLASH_BLOCK(uint32_t address, const std::vector<uint8_t>& data,
                                     uint32_t size, uint32_t n_bits_used, const std::string& name,
                                     uint8_t flag, uint32_t offset, bool locked)
    : PGMIO_FLASH_BLOCK(address, nullptr, size, n_bits_used, name, flag, offset, locked) {
  const size_t bytes = byte_count(size);
  if (data.size() < bytes)
    MSG_INTERNAL_ERROR::report("data.size() >= (size + 7) / 8", "PGMIO", __FILE__, __LINE__);
  // Filling with 0xFF before the copy leaves the tail erased when data is too short: 2 bytes given
  // for a 24-bit block leave byte 2 at 0xFF.
  m_data.assign(bytes, 0xFF);
  std::copy_n(data.begin(), std::min(bytes, data.size()), m_data.begin());
  m_data_state = DATA_STATE::STORED;
}

PGMIO_FLASH_BLOCK::PGMIO_FLASH_BLOCK(uint32_t address, std::vector<uint8_t>&& data, uint32_t size,
                                     uint32_t n_bits_used, const std::string& name, uint8_t flag,
                                     uint32_t offset, bool locked)
    : PGMIO_FLASH_BLOCK(address, nullptr, size, n_bits_used, name, flag, offset, locked) {
  const size_t bytes = byte_count(size);
  if (data.size() < bytes)
    MSG_INTERNAL_ERROR::report("data.size() >= (size + 7) / 8", "PGMIO", __FILE__, __LINE__);
  m_data = std::move(data);
  m_data.resize(bytes, 0xFF);
  m_data_state = DATA_STATE::STORED;
}

void PGMIO_FLASH_BLOCK::set_n_bits_used(uint32_t n_bits_used) {
  if (n_bits_used > m_size) {
    MSG_INTERNAL_ERROR::report("n_bits_used <= size", "PGMIO", __FILE__, __LINE__);
    n_bits_used = m_size;
  }
  m_n_bits_used = n_bits_used;
}

void PGMIO_FLASH_BLOCK::set_size(uint32_t size) {
  m_size = size;
  if (m_n_bits_used > size) m_n_bits_used = size;
  // An ERASED block needs no resize, since materialize uses the size current at that time. Bits
  // already in the old last byte keep their values; only whole new bytes become 0xFF.
  if (m_data_state == DATA_STATE::STORED) m_data.resize(byte_count(size), 0xFF);
}

// Const because the const get_data needs it; the state and the bytes are mutable, so reading an
// erased block changes both.
void PGMIO_FLASH_BLOCK::materialize() const {
  if (m_data_state != DATA_STATE::ERASED) return;
  m_data.assign(byte_count(m_size), 0xFF);
  m_data_state = DATA_STATE::STORED;
}

const uint8_t* PGMIO_FLASH_BLOCK::get_data() const {
  if (m_data_state == DATA_STATE::NONE) return nullptr;
  materialize();
  return m_data.data();
}

// A later set_size can reallocate m_data, so the pointer must not be kept across it.
uint8_t* PGMIO_FLASH_BLOCK::get_data() {
  if (m_data_state == DATA_STATE::NONE) return nullptr;
  materialize();
  return m_data.data();
}

void PGMIO_FLASH_BLOCK::set_bits(uint32_t index, uint32_t n_bits, uint32_t value) {
  // The sum is taken in 64 bits so that an index near 2^32 cannot wrap around and pass the check.
  if (uint64_t{index} + n_bits > m_size) {
    MSG_INTERNAL_ERROR::report("(index + n_bits) <= m_size", "PGMIO", __FILE__, __LINE__);
    return;
  }
  // Shifting a 32-bit value by 32 or more is undefined, so the loop below relies on this limit.
  if (n_bits > 32) {
    MSG_INTERNAL_ERROR::report("n_bits <= 32", "PGMIO", __FILE__, __LINE__);
    return;
  }
  uint8_t* data = get_data();
  if (!data) return;
  // Index 6, n_bits 3 and value 5 (binary 101) set bit 6 of byte 0, clear bit 7 and set bit 0 of
  // byte 1.
  for (uint32_t k = 0; k < n_bits; ++k) {
    const uint32_t j = index + k;
    const uint8_t mask = static_cast<uint8_t>(1u << (j % 8));
    if ((value >> k) & 1u)
      data[j / 8] |= mask;
    else
      data[j / 8] &= static_cast<uint8_t>(~mask);
  }
}

std::unique_ptr<PGMIO_FLASH_BLOCK> PGMIO_FLASH_BLOCK::merge(const PGMIO_FLASH_BLOCK_LIST& blocks,
                                                            const std::string& name) {
  // The first pass checks every block and adds up the sizes in 64 bits, so nothing is allocated
  // for a list that is refused.
  uint64_t total_bits = 0;
  uint32_t address = 0;
  bool first = true;
  for (const auto& block : blocks) {
    if (!block) continue;
    if (block->m_n_bits_used != block->m_size || block->m_offset != 0) {
      MSG_INTERNAL_ERROR::report("(n_bits_used == size) && (offset == 0)", "PGMIO", __FILE__,
                                 __LINE__);
      return nullptr;
    }
    // Only the lowest address is kept. Gaps between the source addresses are lost, because data
    // positions come from list order alone.
    address = first ? block->m_address : std::min(address, block->m_address);
    first = false;
    total_bits += block->m_size;
  }
  if (total_bits > 0xFFFFFFFFu) {
    MSG_INTERNAL_ERROR::report("merged size < 2^32 bits", "PGMIO", __FILE__, __LINE__);
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(total_bits);
  std::vector<uint8_t> data(byte_count(size), 0xFF);
  uint64_t at = 0;  // next bit of the merged data
  for (const auto& block : blocks) {
    if (!block) continue;
    const uint8_t* source = block->get_data();
    const uint32_t bits = block->m_size;
    if (at % 8 == 0) {
      if (source) std::memcpy(data.data() + at / 8, source, byte_count(bits));
      // Bits past the block's size in its last byte are covered by the next block.
    } else {
      // After a 12-bit block, an 8-bit one lands on bits 12 to 19. Zeros must be written as well
      // as ones, since the target may hold 0xFF fill or padding bits copied from the previous
      // block.
      for (uint32_t k = 0; k < bits; ++k) {
        const bool bit = source ? ((source[k / 8] >> (k % 8)) & 1u) != 0 : true;
        const uint64_t j = at + k;
        const uint8_t mask = static_cast<uint8_t>(1u << (j % 8));
        if (bit)
          data[j / 8] |= mask;
        else
          data[j / 8] &= static_cast<uint8_t>(~mask);
      }
    }
    at += bits;
  }
  return std::make_unique<PGMIO_FLASH_BLOCK>(address, data, size, size, name);
}
