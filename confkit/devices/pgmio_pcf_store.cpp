// The persistent store of programming control entries: one store file per PCF
// name, whose unnamed ".ddb" segment holds the entry as its root record.
//
// Every record class registers once, when the library loads, with a fixed
// class code; stored records carry the code and an identity, and a store
// whose codes or field lists do not match is refused.
#include "confkit/devices/pgmio_adapter_info.h"
#include "confkit/devices/pgmio_pcf_catalog.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/objarchive.h"

namespace {

template <class T> void register_record(const char* name, uint32_t code) {
  PDB_CLASS_INFO::register_value_class<T>(name, code);
}

// Registration in this order; the codes are part of the store format.
const bool s_registered = [] {
  register_record<PGMIO_ASC_INFO>("PGMIO_ASC_INFO", 0x50430001u);
  register_record<PGMIO_F2P_CONSTANTS>("PGMIO_F2P_CONSTANTS", 0x50430002u);
  register_record<PGMIO_BOREAS_CONSTANTS>("PGMIO_BOREAS_CONSTANTS", 0x50430003u);
  register_record<PGMIO_JTAG_CONSTANTS>("PGMIO_JTAG_CONSTANTS", 0x50430004u);
  register_record<PGMIO_GIA_MASK>("PGMIO_GIA_MASK", 0x50430005u);
  register_record<PGMIO_S4_I_STAGE_ADDR>("PGMIO_S4_I_STAGE_ADDR", 0x50430006u);
  register_record<PGMIO_S4_II_STAGE>("PGMIO_S4_II_STAGE", 0x50430007u);
  register_record<PGMIO_ARM_REDUNDANCY>("PGMIO_ARM_REDUNDANCY", 0x50430008u);
  register_record<PGMIO_ERAM_LOCATIONS>("PGMIO_ERAM_LOCATIONS", 0x50430009u);
  register_record<PGMIO_USERCODE_INFO>("PGMIO_USERCODE_INFO", 0x5043000Au);
  register_record<PGMIO_DEVICE_CONSTANTS>("PGMIO_DEVICE_CONSTANTS", 0x5043000Bu);
  register_record<PGMIO_LINDEN_CONSTANTS>("PGMIO_LINDEN_CONSTANTS", 0x5043000Cu);
  register_record<PGMIO_CFI_CONSTANTS>("PGMIO_CFI_CONSTANTS", 0x5043000Du);
  register_record<PGMIO_PCF_PARAMETERS>("PGMIO_PCF_PARAMETERS", 0x5043000Eu);
  register_record<PGMIO_PCF_OPTIONS>("PGMIO_PCF_OPTIONS", 0x5043000Fu);
  register_record<PGMIO_PCF_EXCEP>("PGMIO_PCF_EXCEP", 0x50430010u);
  register_record<PGMIO_PCF_JEDEC>("PGMIO_PCF_JEDEC", 0x50430011u);
  register_record<PGMIO_PCF_FIELD>("PGMIO_PCF_FIELD", 0x50430012u);
  register_record<PGMIO_PCF_FILE_INFO>("PGMIO_PCF_FILE_INFO", 0x50430013u);
  register_record<PGMIO_PCF_ENTRY>("PGMIO_PCF_ENTRY", 0x50430014u);
  // The adapter store's classes (pgmio_adapter_info.h) follow.
  register_record<PGMIO_PIN_BIT_MASK>("PGMIO_PIN_BIT_MASK", 0x50430015u);
  register_record<PGMIO_CHANNEL_PIN_PAIR>("PGMIO_CHANNEL_PIN_PAIR", 0x50430016u);
  register_record<PGMIO_DIE_PKG_PAIR>("PGMIO_DIE_PKG_PAIR", 0x50430017u);
  register_record<PGMIO_ADAPTER_MAPPING>("PGMIO_ADAPTER_MAPPING", 0x50430018u);
  register_record<PGMIO_ADAPTER_ENTRY>("PGMIO_ADAPTER_ENTRY", 0x50430019u);
  return true;
}();

}  // namespace

namespace {
bool read_entry(PDB_ARCHIVE& archive, const std::string& label, PGMIO_PCF_ENTRY& entry) {
  if (archive.is_refused()) return false;
  PDB_SEGMENT reader(archive, PDB_DDB_SEG_BASE, "", ".ddb", PDB_SEGMENT::PDB_READ);
  if (!reader.open()) return false;
  PGMIO_PCF_ENTRY read;
  if (!reader.read_root("p_ref", read) || !reader.finish_reading_all()) return false;
  // Counters must agree with their lists before anything trusts them.
  if (const auto* list = read.has_file_info() ? read.get_pcf_file_info() : nullptr) {
    for (const auto& record : *list) {
      std::string error;
      if (!pgmio_pcf_check_counts(record, error)) {
        const std::string reason = "store " + label + " refused: " + error;
        MSG_INTERNAL_ERROR::report(reason.c_str(), "PGMIO", __FILE__, __LINE__);
        return false;
      }
    }
  }
  entry = read;
  return true;
}
}  // namespace

bool pgmio_pcf_store_read(const std::string& path, PGMIO_PCF_ENTRY& entry) {
  (void)s_registered;
  PDB_ARCHIVE archive;
  if (!archive.open(path)) return false;
  return read_entry(archive, path, entry);
}

bool pgmio_pcf_store_read_image(const uint8_t* data, size_t size, PGMIO_PCF_ENTRY& entry) {
  (void)s_registered;
  PDB_ARCHIVE archive;
  if (!archive.open_image(data, size, "store image")) return false;
  return read_entry(archive, "store image", entry);
}

bool pgmio_pcf_store_write(const std::string& path, const PGMIO_PCF_ENTRY& entry) {
  (void)s_registered;
  PDB_ARCHIVE archive;
  if (!archive.create(path)) return false;
  PDB_SEGMENT writer(archive, PDB_DDB_SEG_BASE, "", ".ddb", PDB_SEGMENT::PDB_WRITE);
  if (!writer.open()) return false;
  PGMIO_PCF_ENTRY root = entry;
  if (!writer.write_root("pdb_root", root)) return false;
  return writer.finish_writing_all();
}
