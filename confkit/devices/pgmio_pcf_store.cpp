// The persistent store of programming control entries: one store file per PCF
// name, whose unnamed ".ddb" segment holds the entry as its root object.
#include <memory>

#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/objarchive.h"

namespace {

// The stored root: a control-data entry with its record tree inline.
class PGMIO_PCF_ENTRY_ROOT : public PDB_OBJECT {
 public:
  PGMIO_PCF_ENTRY entry;

  const PDB_CLASS_INFO& pdb_class_info() const override { return class_info(); }
  void serialize(PDB_SEGMENT& segment) override { entry.serialize(segment); }

  static const PDB_CLASS_INFO& class_info() {
    static const PDB_CLASS_INFO& info =
        PDB_CLASS_INFO::register_class<PGMIO_PCF_ENTRY_ROOT>("PGMIO_PCF_ENTRY", 0x50434645u);
    return info;
  }
};

// Registered when the library loads.
const PDB_CLASS_INFO& s_entry_class = PGMIO_PCF_ENTRY_ROOT::class_info();

}  // namespace

bool pgmio_pcf_store_read(const std::string& path, PGMIO_PCF_ENTRY& entry) {
  (void)s_entry_class;
  PDB_ARCHIVE archive;
  if (!archive.open(path) || archive.is_refused()) return false;
  PDB_SEGMENT reader(archive, PDB_DDB_SEG_BASE, "", ".ddb", PDB_SEGMENT::PDB_READ);
  if (!reader.open() || !reader.is_open()) return false;
  std::unique_ptr<PGMIO_PCF_ENTRY_ROOT> root;
  if (!reader.read_root("p_ref", root) || !reader.finish_reading_all() || !root) return false;
  entry = root->entry;
  return true;
}

bool pgmio_pcf_store_write(const std::string& path, const PGMIO_PCF_ENTRY& entry) {
  PDB_ARCHIVE archive;
  if (!archive.create(path)) return false;
  PDB_SEGMENT writer(archive, PDB_DDB_SEG_BASE, "", ".ddb", PDB_SEGMENT::PDB_WRITE);
  if (!writer.open() || !writer.is_open()) return false;
  PGMIO_PCF_ENTRY_ROOT root;
  root.entry = entry;
  if (!writer.write_root("pdb_root", root)) return false;
  return writer.finish_writing_all();
}
