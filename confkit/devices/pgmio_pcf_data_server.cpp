#include "confkit/devices/pgmio_pcf_data_server.h"

#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// An open store is only a remembered path here; no file handle is held between calls.
struct ServerState {
  bool store_open = false;
  std::string store_path;  // of the open store
  bool read_only = true;
};

ServerState& state() {
  static ServerState s;
  return s;
}

// Leaves read_only alone, so the mode outlives a store and lasts until the next begin_read or
// begin_write.
void close_store() {
  state().store_open = false;
  state().store_path.clear();
}

// Control-file record header, as read.
struct RecordHeader {
  // Distance in bytes from this record's start to the next one. The offsets below are also counted
  // from the record's start, not from the start of the file.
  uint32_t size = 0;
  uint16_t n_fields = 0, n_sid = 0, n_exceptions = 0, kind = 0, n_jedec = 0, sid_length = 0,
           sequence_length = 0, flags = 0;
  uint32_t field_offset = 0, sid_offset = 0, parameter_offset = 0, exception_offset = 0,
           jedec_offset = 0, sequence_offset = 0, next = 0;
};

// The order of the reads is the layout on disk: one 32-bit size, eight 16-bit values and seven
// 32-bit values, 48 bytes together. Reordering them would shift every later value.
bool read_header(FIO_BIN_IFILE& f, RecordHeader& h) {
  return f.read_u32(h.size) && f.read_u16(h.n_fields) && f.read_u16(h.n_sid) &&
         f.read_u16(h.n_exceptions) && f.read_u16(h.kind) && f.read_u16(h.n_jedec) &&
         f.read_u16(h.sid_length) && f.read_u16(h.sequence_length) && f.read_u16(h.flags) &&
         f.read_u32(h.field_offset) && f.read_u32(h.sid_offset) &&
         f.read_u32(h.parameter_offset) && f.read_u32(h.exception_offset) &&
         f.read_u32(h.jedec_offset) && f.read_u32(h.sequence_offset) && f.read_u32(h.next);
}

// Positions the file at start + offset; false when that lies past the end.
bool seek_section(FIO_BIN_IFILE& f, uint64_t start, uint32_t offset) {
  // The sum is 64 bits wide, so a large offset cannot wrap round to a small position. A position
  // equal to the file size passes, which lets an empty section sit at the very end.
  const uint64_t at = start + offset;
  return at <= f.size() && f.seek(at);
}

// Every item count is bounded by the bytes left, so a hostile count fails fast
// instead of allocating.
bool fits(FIO_BIN_IFILE& f, uint64_t count, uint64_t item_bytes) {
  // With 3 items of 20 bytes, at least 60 bytes must remain after the current position, so the
  // seek to the section has to come first.
  return count * item_bytes <= f.remaining();
}

bool read_fields(FIO_BIN_IFILE& f, uint64_t start, const RecordHeader& h,
                 PGMIO_PCF_FILE_INFO& info) {
  // The 20 is the sum of the reads below, including a trailing 16-bit value that is read and
  // dropped to reach the next row. It must change together with them.
  if (!seek_section(f, start, h.field_offset) || !fits(f, h.n_fields, 20)) return false;
  info.m_data_fields.resize(h.n_fields);
  for (auto& d : info.m_data_fields) {
    uint16_t skipped = 0;
    if (!(f.read_u16(d.m_start_col) && f.read_u16(d.m_start_row) && f.read_u16(d.m_n_cols) &&
          f.read_u16(d.m_n_rows) && f.read_u32(d.m_mask) && f.read_u16(d.m_flags) &&
          f.read_u32(d.m_start_offset) && f.read_u16(skipped))) {
      return false;
    }
  }
  return true;
}

bool read_parameters(FIO_BIN_IFILE& f, uint64_t start, const RecordHeader& h,
                     PGMIO_PCF_FILE_INFO& info) {
  // The number of parameter names sets the row width: 4 bytes of flags, 2 per name and 2 dropped.
  // Adding or removing a name therefore changes how existing control files are read.
  const size_t n_values = PGMIO_PCF_PARAMETERS::parameter_names().size();
  if (!seek_section(f, start, h.parameter_offset) || !fits(f, h.n_sid, 4 + 2 * n_values + 2)) {
    return false;
  }
  info.m_parameters.resize(h.n_sid);
  for (auto& p : info.m_parameters) {
    uint32_t flags = 0;
    if (!f.read_u32(flags)) return false;
    p.flags = static_cast<int32_t>(flags);
    p.values.assign(n_values, 0);
    for (auto& v : p.values) {
      if (!f.read_u16(v)) return false;
    }
    uint16_t skipped = 0;
    if (!f.read_u16(skipped)) return false;
  }
  return true;
}

bool read_exceptions(FIO_BIN_IFILE& f, uint64_t start, const RecordHeader& h,
                     PGMIO_PCF_FILE_INFO& info) {
  if (!seek_section(f, start, h.exception_offset) || !fits(f, h.n_exceptions, 12)) return false;
  info.m_exception_list.resize(h.n_exceptions);
  for (auto& e : info.m_exception_list) {
    if (!(f.read_u16(e.m_col) && f.read_u16(e.m_row) && f.read_u32(e.m_mask) &&
          f.read_u32(e.m_array_addr))) {
      return false;
    }
  }
  return true;
}

bool read_jedec(FIO_BIN_IFILE& f, uint64_t start, const RecordHeader& h,
                PGMIO_PCF_FILE_INFO& info) {
  if (!seek_section(f, start, h.jedec_offset) || !fits(f, h.n_jedec, 16)) return false;
  info.m_jedec_list.resize(h.n_jedec);
  for (auto& j : info.m_jedec_list) {
    if (!(f.read_u16(j.m_col) && f.read_u16(j.m_row) && f.read_u16(j.m_n_cols) &&
          f.read_u16(j.m_n_rows) && f.read_u32(j.m_mask) && f.read_u32(j.m_flags))) {
      return false;
    }
  }
  return true;
}

// Used for both the sequence and the silicon-ID values. The count is 64 bits wide because the
// latter is a product of two 16-bit numbers.
bool read_u16_array(FIO_BIN_IFILE& f, uint64_t start, uint32_t offset, uint64_t count,
                    std::vector<uint16_t>& out) {
  if (!seek_section(f, start, offset) || !fits(f, count, 2)) return false;
  out.resize(static_cast<size_t>(count));
  for (auto& v : out) {
    if (!f.read_u16(v)) return false;
  }
  return true;
}

std::string control_file_path(const std::string& pcf_name, bool in_database);
std::optional<PGMIO_PCF_FILE_INFO_LIST> read_control_file(const std::string& path,
                                                          bool* opened);

}  // namespace

void PGMIO_PCF_DATA_SERVER::begin_read() { state().read_only = true; }
void PGMIO_PCF_DATA_SERVER::begin_write() { state().read_only = false; }
void PGMIO_PCF_DATA_SERVER::end_read() { close_store(); }
bool PGMIO_PCF_DATA_SERVER::is_read_only() { return state().read_only; }
std::string PGMIO_PCF_DATA_SERVER::open_store_path() { return state().store_path; }

// Names with and without the extension, in any case, share one store: "ABC.PCF" and "abc" both
// give "abc_pcf".
std::string PGMIO_PCF_DATA_SERVER::store_name(const std::string& pcf_name) {
  std::string name = gen_lower(pcf_name);
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".pcf") == 0) name.erase(name.size() - 4);
  return name + "_pcf";
}

std::string PGMIO_PCF_DATA_SERVER::store_path(const std::string& pcf_name) {
  return gen_get_device_db_fullpath() + "/programmer/" + store_name(pcf_name);
}

bool PGMIO_PCF_DATA_SERVER::init_pcf(const std::string& pcf_name,
                                     std::unique_ptr<PGMIO_PCF_ENTRY>& entry) {
  const std::string path = store_path(pcf_name);
  close_store();
  entry.reset();
  // The path is recorded even when no store exists yet, since end_write needs it to create one.
  state().store_open = true;
  state().store_path = path;
  // Read into a separate object, so a read that fails halfway leaves nothing in the caller's
  // entry.
  auto read = std::make_unique<PGMIO_PCF_ENTRY>();
  if (FIO_FILE_SYSTEM::exists(path) && pgmio_pcf_store_read(path, *read)) {
    entry = std::move(read);
    return true;
  }
  // The caller gets an empty entry rather than null. In write mode that counts as success, a new
  // store to be filled; in read mode it returns false, which triggers the control-file fallback in
  // get_pcf_file_info.
  entry = std::make_unique<PGMIO_PCF_ENTRY>();
  return !state().read_only;
}

bool PGMIO_PCF_DATA_SERVER::fetch_pcf_file_info(const std::string& pcf_name,
                                                std::unique_ptr<PGMIO_PCF_ENTRY>& entry, bool close) {
  const std::string name = gen_lower(pcf_name);
  if (!init_pcf(name, entry)) {
    // No store: fall back to the binary control file of the name in the
    // database, whose records go straight into the entry (nothing is written).
    if (auto list = read_control_file(control_file_path(name, true), nullptr)) {
      entry->insert_pcf_file_info(*list);
    }
  }
  if (close) close_store();
  return entry && entry->has_file_info();
}

PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_DATA_SERVER::get_pcf_file_info(
    const std::string& pcf_name, std::unique_ptr<PGMIO_PCF_ENTRY>& entry, bool close) {
  fetch_pcf_file_info(pcf_name, entry, close);
  return entry ? entry->get_pcf_file_info() : nullptr;
}

bool PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(const std::string& pcf_name,
                                                 const PGMIO_PCF_FILE_INFO_LIST& list,
                                                 std::unique_ptr<PGMIO_PCF_ENTRY>& entry) {
  if (!init_pcf(pcf_name, entry)) return false;
  entry->insert_pcf_file_info(list);
  return true;
}

// Writes to the path recorded by the latest init_pcf, whichever entry is passed. The store is
// closed on failure too, so a second call without a new init_pcf fails.
bool PGMIO_PCF_DATA_SERVER::end_write(const PGMIO_PCF_ENTRY& entry) {
  bool ok = false;
  if (state().store_open && !state().store_path.empty()) {
    ok = pgmio_pcf_store_write(state().store_path, entry);
  }
  if (!ok) MSG_INTERNAL_ERROR::report("Didn't Write", "PGMIO", __FILE__, __LINE__);
  close_store();
  return ok;
}

namespace {
std::string control_file_path(const std::string& pcf_name, bool in_database) {
  std::string path = pcf_name;
  if (in_database) path = gen_get_device_db_fullpath() + "/programmer/" + path;
  if (gen_lower(pcf_name).find(".pcf") == std::string::npos) path += ".pcf";
  return path;
}

// The records of a binary control file; none when it is missing or unreadable.
std::optional<PGMIO_PCF_FILE_INFO_LIST> read_control_file(const std::string& path,
                                                          bool* opened) {
  // Set to true only once the header has passed, so a caller can tell a file that is missing or of
  // another format from one whose records could not be read.
  if (opened) *opened = false;
  if (!FIO_FILE_SYSTEM::exists(path)) return std::nullopt;
  FIO_BIN_IFILE file;
  if (!file.open(path)) return std::nullopt;
  if (!PGMIO_PCF_DATA_SERVER::ge_fread_header(file)) return std::nullopt;
  if (opened) *opened = true;
  return PGMIO_PCF_DATA_SERVER::examine_control_file(file);
}
}  // namespace

bool PGMIO_PCF_DATA_SERVER::read_from_file(const std::string& pcf_name, bool write,
                                           bool in_database) {
  bool header_ok = false;
  const auto list = read_control_file(control_file_path(pcf_name, in_database), &header_ok);
  if (!header_ok) return false;
  if (!list) return true;
  std::unique_ptr<PGMIO_PCF_ENTRY> working;
  // The store is named by the control file's name.
  bool result = insert_pcf_file_info(FIO_PATH(pcf_name).get_file_name(), *list, working);
  if (result && write) result = end_write(*working);
  return result;
}

bool PGMIO_PCF_DATA_SERVER::ge_fread_header(FIO_BIN_IFILE& file) {
  // The seventh byte stays zero and ends the text, so a shorter magic padded with zeros still
  // compares equal.
  char magic[7] = {0};
  uint16_t version = 0;
  if (!file.read(magic, 6) || !file.read_u16(version)) return false;
  if (!gen_iequal(std::string(magic), "pcf")) {
    file.seek(0);
    return false;
  }
  return version == 16;
}

// Walks the chain of records and returns all of them or nothing: one bad record discards those
// already read. A returned list holds at least one record.
std::optional<PGMIO_PCF_FILE_INFO_LIST> PGMIO_PCF_DATA_SERVER::examine_control_file(
    FIO_BIN_IFILE& file) {
  PGMIO_PCF_FILE_INFO_LIST list;
  // The first record follows the 6-byte magic and the 2-byte version. With a field offset of 48,
  // its fields would begin at byte 56.
  uint64_t start = 8;
  bool ok = true;
  while (true) {
    PGMIO_PCF_FILE_INFO info;
    RecordHeader h;
    ok = seek_section(file, start, 0) && read_header(file, h) && read_fields(file, start, h, info);
    info.m_n_fields = h.n_fields;
    info.m_n_sid_values = h.n_sid;
    info.m_n_exceptions = h.n_exceptions;
    info.m_n_jedec_fields = h.n_jedec;
    info.m_sid_length = h.sid_length;
    info.m_sequence_length = h.sequence_length;
    info.m_flags = h.flags;
    if (ok && h.kind <= 1) {
      // Each reader seeks to its own section, so the sections may lie in any order in the file.
      ok = read_parameters(file, start, h, info) && read_exceptions(file, start, h, info) &&
           read_jedec(file, start, h, info) &&
           read_u16_array(file, start, h.sequence_offset, h.sequence_length, info.m_sequence) &&
           read_u16_array(file, start, h.sid_offset,
                          static_cast<uint64_t>(h.sid_length) * h.n_sid, info.m_sid_values);
    } else {
      ok = false;
    }
    if (!ok) break;
    // Stored before the end test, because the last record carries data as well.
    list.push_back(std::move(info));
    // Only tested for zero; the step to the following record comes from size. A record at 8 with
    // size 200 is followed by one at 208.
    if (h.next == 0) break;
    // A record that does not move forward would loop for ever: refuse it.
    if (h.size == 0 || start + h.size >= file.size()) {
      ok = false;
      break;
    }
    start += h.size;
  }
  if (!ok) return std::nullopt;
  return list;
}
