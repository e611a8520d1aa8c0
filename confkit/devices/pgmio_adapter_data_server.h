// The adapter store: the device database's "programmer/adapter_db", a
// persistent store whose unnamed ".ddb" segment holds the PGMIO_ADAPTER_ENTRY
// of every adapter, read and written as the programming-control stores are.
//
// PGMIO_ADAPTER_DATA_SERVER keeps the open store and its entry (process-wide,
// one thread). Users bracket their lookups with PGMIO_ADAPTER_MANAGER::begin
// and end; the store stays open from the first lookup to the last end. A
// store builder calls begin_write, inserts mappings and calls end_write.
#pragma once

#include <cstdint>
#include <string>

#include "confkit/devices/pgmio_adapter_info.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_ADAPTER_DATA_SERVER {
 public:
  static void begin_read();
  // Write mode; the current entry is forgotten.
  static void begin_write();
  // Opens the store and reads its entry. Without a readable entry the entry
  // is a new empty one and the result is true only in write mode.
  static bool init_adapter();
  static bool is_init();
  static bool is_read_only();
  // Opens the store when needed (internal error "adapter not found" when
  // that fails), then looks the identifier up (OPGMIO_UNRECOGNIZED_ADAPTER
  // and null when unknown). The mapping stays valid until end_read.
  static const PGMIO_ADAPTER_MAPPING* get_adapter_info(int32_t id);
  static bool insert_adapter_info(int32_t id, const PGMIO_ADAPTER_MAPPING& mapping);
  // Writes the entry as the store's root and closes the store. Internal
  // errors "is_init()" without an open store, "Didn't Write" when the write
  // fails; the result tells.
  static bool end_write();
  // Releases the store and the entry.
  static void end_read();
  // The entry held (null when none is).
  static const PGMIO_ADAPTER_ENTRY* get_entry();
  // <device database>/programmer/adapter_db
  static std::string store_path();
};

// Process-wide bracket around adapter lookups.
class PGMIO_ADAPTER_MANAGER {
 public:
  static PGMIO_ADAPTER_MANAGER& get_instance();
  static void delete_instance();
  // The first begin sets read mode; every begin counts up.
  void begin();
  // The end that brings the count back to 0 releases the store.
  void end();
  uint32_t get_use_count() const { return m_count; }
  const PGMIO_ADAPTER_MAPPING* get_adapter_info(int32_t id) const;

 private:
  PGMIO_ADAPTER_MANAGER() = default;
  uint32_t m_count = 0;
};

CONFKIT_API_END
