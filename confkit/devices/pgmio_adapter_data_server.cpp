// The adapter store (see pgmio_adapter_data_server.h).
#include "confkit/devices/pgmio_adapter_data_server.h"

#include <memory>

#include "confkit/platform/notices.h"
#include "confkit/platform/objarchive.h"
#include "confkit/platform/utilkit.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

std::unique_ptr<PDB_ARCHIVE> s_adapter_db;
std::unique_ptr<PGMIO_ADAPTER_ENTRY> s_adapter_entry;
bool s_read_only = true;
std::unique_ptr<PGMIO_ADAPTER_MANAGER> s_manager;

}  // namespace

std::string PGMIO_ADAPTER_DATA_SERVER::store_path() {
  return gen_get_device_db_fullpath() + "/programmer/adapter_db";
}

void PGMIO_ADAPTER_DATA_SERVER::begin_read() { s_read_only = true; }

// Dropping the entry makes the next insert_adapter_info run init_adapter even when the store is
// still open, so new mappings join what the store holds.
void PGMIO_ADAPTER_DATA_SERVER::begin_write() {
  s_read_only = false;
  s_adapter_entry.reset();
}

bool PGMIO_ADAPTER_DATA_SERVER::is_read_only() { return s_read_only; }

bool PGMIO_ADAPTER_DATA_SERVER::is_init() { return s_adapter_db != nullptr && s_adapter_db->is_open(); }

const PGMIO_ADAPTER_ENTRY* PGMIO_ADAPTER_DATA_SERVER::get_entry() { return s_adapter_entry.get(); }

// Every return leaves s_adapter_entry non-null, which is why get_adapter_info and
// insert_adapter_info dereference it without a test even after a false result.
bool PGMIO_ADAPTER_DATA_SERVER::init_adapter() {
  const std::string path = store_path();
  s_adapter_entry.reset();
  if (s_adapter_db != nullptr) s_adapter_db->close();
  s_adapter_db = std::make_unique<PDB_ARCHIVE>();
  if (!s_adapter_db->open(path)) {
    internal_error("s_adapter_db != 0", __LINE__);
    s_adapter_db.reset();
    // With the store pointer gone is_init stays false, so the next lookup tries to open the store
    // again.
    s_adapter_entry = std::make_unique<PGMIO_ADAPTER_ENTRY>();
    return false;
  }
  bool read = false;
  if (!s_adapter_db->is_refused() && s_adapter_db->has_segment("", ".ddb")) {
    PDB_SEGMENT reader(*s_adapter_db, PDB_DDB_SEG_BASE, "", ".ddb", PDB_SEGMENT::PDB_READ);
    // Reading goes into a local entry that is installed only once all three steps succeed, so a
    // partly read entry is never looked up.
    auto entry = std::make_unique<PGMIO_ADAPTER_ENTRY>();
    if (reader.open() && reader.read_root("p_ref", *entry) && reader.finish_reading_all()) {
      s_adapter_entry = std::move(entry);
      read = true;
    }
  }
  if (read) return true;
  s_adapter_entry = std::make_unique<PGMIO_ADAPTER_ENTRY>();
  // A store without an entry is acceptable when writing a new one. In read mode it counts as a
  // failure, yet the store stays open, so later lookups search the empty entry without another
  // init_adapter.
  return !s_read_only;
}

const PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(int32_t id) {
  if (!is_init() || s_adapter_entry == nullptr) {
    if (!init_adapter()) internal_error("adapter not found", __LINE__);
  }
  return s_adapter_entry->get_adapter_info(id);
}

bool PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(int32_t id, const PGMIO_ADAPTER_MAPPING& mapping) {
  if (!is_init() || s_adapter_entry == nullptr) init_adapter();
  return s_adapter_entry->insert_adapter_info(id, mapping);
}

bool PGMIO_ADAPTER_DATA_SERVER::end_write() {
  if (!is_init() || s_adapter_entry == nullptr) {
    internal_error("is_init()", __LINE__);
    return false;
  }
  PDB_SEGMENT writer(*s_adapter_db, PDB_DDB_SEG_BASE, "", ".ddb", PDB_SEGMENT::PDB_WRITE);
  PGMIO_ADAPTER_ENTRY root = *s_adapter_entry;
  const bool ok = writer.open() && writer.write_root("pdb_root", root) && writer.finish_writing_all();
  if (!ok) internal_error("Didn't Write", __LINE__);
  s_adapter_db->close();
  // From here is_init is false although s_adapter_entry is still held, so the next lookup reopens
  // the store and reads it afresh.
  s_adapter_db.reset();
  return ok;
}

void PGMIO_ADAPTER_DATA_SERVER::end_read() {
  if (s_adapter_db != nullptr) s_adapter_db->close();
  s_adapter_db.reset();
  s_adapter_entry.reset();
}

PGMIO_ADAPTER_MANAGER& PGMIO_ADAPTER_MANAGER::get_instance() {
  if (s_manager == nullptr) s_manager.reset(new PGMIO_ADAPTER_MANAGER());
  return *s_manager;
}

void PGMIO_ADAPTER_MANAGER::delete_instance() {
  // Brackets still open keep the store in use, and a new manager would count from 0, so the store
  // is released here.
  if (s_manager != nullptr && s_manager->m_count > 0) PGMIO_ADAPTER_DATA_SERVER::end_read();
  s_manager.reset();
}

void PGMIO_ADAPTER_MANAGER::begin() {
  if (m_count == 0) PGMIO_ADAPTER_DATA_SERVER::begin_read();
  ++m_count;
}

void PGMIO_ADAPTER_MANAGER::end() {
  // An end without a begin is ignored; decrementing 0 would wrap the unsigned count.
  if (m_count == 0) return;
  if (--m_count == 0) PGMIO_ADAPTER_DATA_SERVER::end_read();
}

const PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_MANAGER::get_adapter_info(int32_t id) const {
  return PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(id);
}
