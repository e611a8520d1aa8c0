// One block of configuration-device memory: a configuration page, a run of
// user data, or the option bits, with its address, size and contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_FLASH_BLOCK;
using PGMIO_FLASH_BLOCK_LIST = std::vector<std::unique_ptr<PGMIO_FLASH_BLOCK>>;

class PGMIO_FLASH_BLOCK {
 public:
  // An empty block: every number 0, no data, an empty name, locked.
  PGMIO_FLASH_BLOCK() = default;
  // A block of size bits at a byte address. With data, its (size + 7) / 8
  // bytes are copied; without (null), the block holds erased flash (0xFF).
  // Bits used above size are an internal error ("n_bits_used <= size") and
  // are taken as size.
  PGMIO_FLASH_BLOCK(uint32_t address, const uint8_t* data, uint32_t size, uint32_t n_bits_used,
                    const std::string& name, uint8_t flag = 0, uint32_t offset = 0,
                    bool locked = false);
  // The same with the data in a vector: bytes beyond (size + 7) / 8 are left
  // out; fewer bytes are an internal error and the rest of the block is erased.
  PGMIO_FLASH_BLOCK(uint32_t address, const std::vector<uint8_t>& data, uint32_t size,
                    uint32_t n_bits_used, const std::string& name, uint8_t flag = 0,
                    uint32_t offset = 0, bool locked = false);
  // The same taking the vector's memory instead of copying it.
  PGMIO_FLASH_BLOCK(uint32_t address, std::vector<uint8_t>&& data, uint32_t size,
                    uint32_t n_bits_used, const std::string& name, uint8_t flag = 0,
                    uint32_t offset = 0, bool locked = false);
  PGMIO_FLASH_BLOCK(const PGMIO_FLASH_BLOCK&) = default;
  PGMIO_FLASH_BLOCK& operator=(const PGMIO_FLASH_BLOCK&) = default;
  PGMIO_FLASH_BLOCK(PGMIO_FLASH_BLOCK&&) = default;
  PGMIO_FLASH_BLOCK& operator=(PGMIO_FLASH_BLOCK&&) = default;

  // Size in bits. Changing it keeps the data (when the block has data) at
  // (size + 7) / 8 bytes: new bytes are erased (0xFF), and bits used are cut
  // to the new size.
  uint32_t get_size() const { return m_size; }
  void set_size(uint32_t size);
  // Byte address of the block in the device.
  uint32_t get_address() const { return m_address; }
  void set_address(uint32_t address) { m_address = address; }
  // Bits that hold data; never more than size (internal error "n_bits_used <= size").
  uint32_t get_n_bits_used() const { return m_n_bits_used; }
  void set_n_bits_used(uint32_t n_bits_used);
  // For a configuration page: the number of data bits in its last 16-bit
  // word, 0 (or 16) standing for a full word.
  uint8_t get_flag() const { return m_flag; }
  void set_flag(uint8_t flag) { m_flag = flag; }
  // Bit offset at which the data start inside the block's area.
  uint32_t get_offset() const { return m_offset; }
  void set_offset(uint32_t offset) { m_offset = offset; }
  const std::string& get_name() const { return m_name; }
  void set_name(const std::string& name) { m_name = name; }
  // True when the contents belong to the programming file and are not the
  // user's to change.
  bool is_locked() const { return m_locked; }
  void set_locked(bool locked) { m_locked = locked; }

  bool has_data() const { return m_data_state != DATA_STATE::NONE; }
  // The (size + 7) / 8 data bytes, or null for a block without data. The
  // bytes of a block created without data are made (erased) when first asked
  // for, so blocks that only describe a layout cost no memory.
  const uint8_t* get_data() const;
  uint8_t* get_data();
  // Number of data bytes: (size + 7) / 8 with data, 0 without.
  size_t get_data_bytes() const { return has_data() ? byte_count(m_size) : 0; }

  // Puts bit k of value at bit index + k of the data (bit j of the data is bit
  // j % 8 of byte j / 8), for k below n_bits. Internal errors
  // "(index + n_bits) <= m_size" and "n_bits <= 32" leave the data unchanged;
  // a block without data ignores the call.
  void set_bits(uint32_t index, uint32_t n_bits, uint32_t value);

  // One block made of the given blocks, which must all have bits used equal
  // to size and offset 0 (internal error "(n_bits_used == size) && (offset ==
  // 0)" and null otherwise): the lowest address, the sum of the sizes as size
  // and bits used, the blocks' data one after the other in list order (bit
  // after bit, so that sizes that are not whole bytes leave no gaps) and the
  // given name. Null entries are skipped.
  static std::unique_ptr<PGMIO_FLASH_BLOCK> merge(const PGMIO_FLASH_BLOCK_LIST& blocks,
                                                  const std::string& name);

  static size_t byte_count(uint32_t bits) { return (static_cast<size_t>(bits) + 7) / 8; }

 private:
  enum class DATA_STATE : uint8_t { NONE, ERASED, STORED };
  // Makes the bytes of an erased block.
  void materialize() const;

  uint32_t m_size = 0;
  uint32_t m_address = 0;
  uint32_t m_n_bits_used = 0;
  uint8_t m_flag = 0;
  uint32_t m_offset = 0;
  std::string m_name;
  bool m_locked = true;
  mutable DATA_STATE m_data_state = DATA_STATE::NONE;
  mutable std::vector<uint8_t> m_data;
};

CONFKIT_API_END
