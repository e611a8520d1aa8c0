// STAPL file inspection; see pgmio_stapl_info.h.
#include "confkit/jtag/pgmio_stapl_info.h"

#include "confkit/jtag/pgmio_jbi_data.h"
#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/jtag/pgmio_stapl_text.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/pathkit.h"

namespace {

// Larger STAPL files than this are not read whole.
constexpr uint64_t kMaxFileBytes = 512ull << 20;

void take_device(PGMIO_JBI_DATA& jbi, PGMIO_STAPL_INFO& info) {
  info.user_code = jbi.get_user_code();
  info.checksum = jbi.get_checksum();
  info.device_type = jbi.get_device_type();
  info.devices = jbi.get_device_list();
  std::string name;
  if (jbi.precheck_jam_file(name)) info.device = name;
}

}  // namespace

bool pgmio_stapl_inspect(const std::string& path, PGMIO_STAPL_INFO& info, std::string& error) {
  info = PGMIO_STAPL_INFO{};
  const FIO_PATH file(path);
  const std::string ext = file.get_dot_extension_lower();
  auto is = [&](int type) { return ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(type); };
  if (!is(FIO_EXT_JAM) && !is(FIO_EXT_JBC) && !is(FIO_EXT_JBC_COMPRESSED) && !is(FIO_EXT_KEY)) {
    error = "not a STAPL file (the extension is not .jam, .jbc, .jbz or .kpf)";
    return false;
  }
  std::string bytes;
  FIO_OPEN_ERROR open_error;
  if (!fio_read_input_file(file, kMaxFileBytes, bytes, open_error)) {
    error = open_error.reason;
    return false;
  }
  PGMIO_JBI_DATA jbi;
  if (is(FIO_EXT_JAM)) {
    info.format = "STAPL text";
    PGMIO_STAPL_TEXT_INFO text;
    if (!pgmio_read_stapl_text(bytes, text, error)) return false;
    info.has_crc = text.has_crc;
    info.stored_crc = text.stored_crc;
    info.computed_crc = text.computed_crc;
    info.notes = text.notes;
    for (const PGMIO_STAPL_ACTION& a : text.actions) info.actions.push_back(a.name);
    std::vector<uint8_t> code = pgmio_stapl_tables_to_jbc(text);
    if (code.empty() || jbi.inspect_buffer(std::move(code)) == JBI_ILLEGAL_FILE) {
      error = "the text's tables do not fit in byte code";
      return false;
    }
    take_device(jbi, info);
    return true;
  }
  // A key programming file holds byte code, compressed unless it was
  // written uncompressed.
  const bool compressed = is(FIO_EXT_JBC_COMPRESSED) || (is(FIO_EXT_KEY) && bytes.compare(0, 3, "JAM") != 0);
  std::vector<uint8_t> code(bytes.begin(), bytes.end());
  bytes.clear();
  if (compressed) {
    info.format = "compressed STAPL byte code";
    std::vector<uint8_t> inflated;
    if (!PGMIO_DEVICE_FILE_READER::inflate_byte_code(code, inflated)) {
      error = "not a valid compressed byte-code file (zlib data damaged, cut short, or more than 100 times its size)";
      return false;
    }
    code = std::move(inflated);
  } else {
    info.format = "STAPL byte code";
  }
  PGMIO_JBI_HEADER header;
  if (PGMIO_JBI_JTAG::jbi_read_header(code.data(), code.size(), header) != JBI_SUCCESS) {
    error = "not a valid STAPL byte-code file (header or tables outside the file)";
    return false;
  }
  info.version = header.version;
  std::string key, value;
  for (int32_t index = 0;;) {
    const int rc = PGMIO_JBI_JTAG::jbi_get_note(code.data(), code.size(), &index, key, value,
                                                JBI_NOTE_CAPACITY);
    if (rc == JBI_NOTE_NOT_FOUND) break;
    if (rc != JBI_SUCCESS) {
      error = "note " + std::to_string(index + 1) + " lies outside the string table";
      return false;
    }
    info.notes.emplace_back(key, value);
  }
  for (int32_t index = 0;;) {
    const int rc = PGMIO_JBI_JTAG::jbi_get_action(code.data(), code.size(), &index, value, 0);
    if (rc == JBI_ACTION_NOT_FOUND) break;
    if (rc != JBI_SUCCESS) {
      error = "action " + std::to_string(index + 1) + " lies outside the string table";
      return false;
    }
    info.actions.push_back(value);
  }
  if (jbi.inspect_buffer(std::move(code)) == JBI_ILLEGAL_FILE) {
    error = "not a valid STAPL byte-code file";
    return false;
  }
  info.has_crc = true;
  info.stored_crc = jbi.get_stored_crc();
  info.computed_crc = jbi.get_computed_crc();
  take_device(jbi, info);
  return true;
}
