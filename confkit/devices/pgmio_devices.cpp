#include "confkit/devices/pgmio_devices.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_instr_tables.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/scanlink.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* k_parts_file = "pgm_parts.txt";

// Takes the line from the caller, since __LINE__ used here would name this helper. The text passed
// is the condition that should have held, not the failure.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

// Value of the last run of decimal digits of a name (0 when it has none),
// saturating at the largest 64-bit value.
uint64_t trailing_number(const std::string& name) {
  size_t end = name.size();
  while (end > 0 && !(name[end - 1] >= '0' && name[end - 1] <= '9')) --end;
  // Trailing non-digits have been skipped by now, so for "QD7064S" end lies before the S, begin
  // moves back to the 7, and the result is 7064.
  size_t begin = end;
  while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') --begin;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    const uint64_t digit = static_cast<uint64_t>(name[i] - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently and give a
    // huge number a small rank.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// The distinct die names that share one IDCODE. The flag records that they are sorted, so an
// IDCODE asked for several times in one call is sorted once.
struct CANDIDATES {
  std::vector<std::string> names;
  bool ordered = false;
};

std::string display_text(CANDIDATES& candidates) {
  // One or two names keep the order of the device list; from three on, the largest trailing number
  // comes first. A10 and A40 give "A10/A40", while A10, A40 and A20 give "A40/A20/A10". The stable
  // sort keeps list order among equal numbers.
  if (candidates.names.size() > 2 && !candidates.ordered) {
    std::stable_sort(candidates.names.begin(), candidates.names.end(),
                     [](const std::string& a, const std::string& b) {
                       return trailing_number(a) > trailing_number(b);
                     });
    candidates.ordered = true;
  }
  std::string text;
  for (size_t i = 0; i < candidates.names.size(); ++i) {
    if (i != 0) text += '/';
    text += candidates.names[i];
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// PGM_DEVICE

PGM_DEVICE::PGM_DEVICE(std::string name, DEV_DEVICE_ENUM die, DEV_FAMILY_ENUM family,
                       DEV_FAMILY_ENUM user_family, DEV_PKG_ENUM package, uint32_t n_pins,
                       std::string pcf_name, bool microprocessor, bool hidden,
                       bool korvex_provided, std::unique_ptr<PGM_JTAG_INFO> jtag_info)
    : m_name(std::move(name)),
      m_die(die),
      m_family(family),
      m_user_family(user_family),
      m_package(package),
      m_n_pins(n_pins),
      m_pcf_name(std::move(pcf_name)),
      m_microprocessor(microprocessor),
      m_hidden(hidden),
      m_korvex_provided(korvex_provided),
      m_jtag_info(std::move(jtag_info)) {}

PGM_DEVICE::~PGM_DEVICE() = default;

// ---------------------------------------------------------------------------
// PGMIO_DEVICE_MANAGER

std::unique_ptr<PGM_DEVICE> PGMIO_DEVICE_MANAGER::make_generic_device(
    const std::string& name, std::unique_ptr<PGM_JTAG_INFO> jtag_info) {
  // The generic family set here is what edit_user_device and remove_user_device require, so
  // devices made this way can be replaced or removed later.
  return std::unique_ptr<PGM_DEVICE>(new PGM_DEVICE(name, DEV_DEVICE_GENERIC, DEV_FAMILY_GENERIC,
                                                    DEV_FAMILY_GENERIC, DEV_PKG_GENERIC, 0, "",
                                                    false, false, false, std::move(jtag_info)));
}

std::unique_ptr<PGM_DEVICE> PGMIO_DEVICE_MANAGER::make_device(const PGM_DEVICE_RECORD& r,
                                                              bool korvex_provided) {
  auto jtag = std::make_unique<PGM_JTAG_INFO>(r.ir_length, r.allow_none, r.ir_capture,
                                              r.ir_capture_mask, r.aji_flags);
  for (const auto& pair : r.idcodes) jtag->add_idcode(pair);
  // Has to run before the move below, which hands the JTAG data over to the device and leaves this
  // pointer empty.
  pgm_apply_instruction_table(*jtag, r.user_family);
  return std::unique_ptr<PGM_DEVICE>(new PGM_DEVICE(
      r.name, r.die, r.family, r.user_family, r.package, r.n_pins, r.pcf_name, r.microprocessor,
      r.hidden, korvex_provided, std::move(jtag)));
}

void PGMIO_DEVICE_MANAGER::read_product_list(std::string_view text, std::string_view source) {
  for (const auto& record : pgm_read_product_device_list(text, source)) {
    m_devices.push_back(make_device(record, true));
  }
}

void PGMIO_DEVICE_MANAGER::read_user_list(std::string_view text, std::string_view source) {
  for (const auto& record : pgm_read_user_device_list(text, source)) {
    // A user device is generic whatever the list says of it.
    PGM_DEVICE_RECORD generic;
    // Just these four fields are taken over; die, package, capture values and flags keep the
    // defaults of PGM_DEVICE_RECORD.
    generic.name = record.name;
    generic.ir_length = record.ir_length;
    generic.allow_none = record.allow_none;
    generic.idcodes = record.idcodes;
    m_devices.push_back(make_device(generic, false));
  }
}

void PGMIO_DEVICE_MANAGER::load(const std::string& parts_directory) {
  std::string text;
  const std::string parts = FIO_PATH::join(parts_directory, k_parts_file).str();
  if (pgm_read_device_list_file(parts, text)) {
    msg_local_vdebug("PGMIO", "Reading device list %s", parts.c_str());
    read_product_list(text, parts);
  }
  const std::string user_list = cfg_get_value("user_defined_device_file");
  if (!user_list.empty() && pgm_read_device_list_file(user_list, text)) {
    msg_local_vdebug("PGMIO", "Reading user device list %s", user_list.c_str());
    read_user_list(text, user_list);
  } else if (!user_list.empty()) {
    // The setting names a list that cannot be read (missing, unreadable, a
    // directory, a FIFO or device): said once, as the index fills once.
    const std::string why = fio_last_open_error();
    pgmio_report(WPGMIO_DEVICE_LIST_NOT_READ(FIO_PATH(user_list).get_full_path(),
                                             why.empty() ? "it could not be read whole" : why));
  }
  m_server_merged = false;
}

void PGMIO_DEVICE_MANAGER::get_user_device_list() {
  if (m_server_merged) return;
  uint32_t count = 0;
  // Asks with no buffer first to learn the number of records, then again with a buffer of that
  // size. If the first call succeeds outright, the vector stays empty and nothing is merged.
  AJI_ERROR result = aji_get_defined_devices(&count, nullptr);
  std::vector<AJI_DEVICE> records;
  if (result == AJI_TOO_MANY_DEVICES) {
    records.resize(count);
    result = aji_get_defined_devices(&count, records.data());
    // The count may have changed between the two calls. Taking the smaller value drops unfilled
    // records and never adds empty ones.
    records.resize(std::min<size_t>(count, records.size()));
  }
  // Set before the result is examined, so a failed query is not repeated until load() runs again.
  m_server_merged = true;
  if (result != AJI_NO_ERROR) return;
  for (const AJI_DEVICE& record : records) {
    if (record.device_name == nullptr) continue;
    const std::string name = record.device_name;
    // The server's mask is the complement of the one kept in PGM_IDCODE: 0xF0000000 from the
    // server becomes 0x0FFFFFFF here. define_user_device inverts the other way when it sends a
    // definition.
    const uint32_t mask = ~record.mask;
    auto listed = std::find_if(m_devices.begin(), m_devices.end(),
                               [&](const auto& d) { return d->get_name() == name; });
    if (listed != m_devices.end()) {
      // A device this process defined itself is known to the server under the
      // same IDCODEs: merging them again would list each one twice.
      PGM_JTAG_INFO* jtag = (*listed)->jtag_info();
      const PGM_IDCODE pair{record.device_id, mask};
      if (std::find(jtag->idcodes().begin(), jtag->idcodes().end(), pair) == jtag->idcodes().end()) {
        jtag->add_idcode(pair);
      }
    } else {
      // A device with several IDCODEs can arrive as several records. The first one creates the
      // device here, and later ones with the same name find it in the list and add their IDCODE to
      // it.
      m_devices.push_back(make_generic_device(
          name, std::make_unique<PGM_JTAG_INFO>(record.instruction_length, record.device_id, mask,
                                                0, 0, 0)));
    }
  }
}

// Searches the whole list for the name as strip_speed_grade leaves it, and only if that fails for
// the form pgm_get_jtag_device gives. An entry matching the fuller name thus wins over a die entry
// that stands earlier in the list. Returns null when both searches fail.
PGM_DEVICE* PGMIO_DEVICE_MANAGER::lookup_device(const std::string& name) const {
  const std::string upper = gen_upper(name);
  std::string package_name;
  PGM_JTAG_INFO::strip_speed_grade(upper, package_name);
  PGM_DEVICE* found = nullptr;
  for (const auto& d : m_devices) {
    if (gen_iequal(d->get_name(), package_name)) {
      found = d.get();
      break;
    }
  }
  if (found == nullptr) {
    std::string die_name;
    PGM_JTAG_INFO::pgm_get_jtag_device(upper, die_name);
    for (const auto& d : m_devices) {
      if (d->get_name() == die_name) {
        found = d.get();
        break;
      }
    }
  }
  // The 32-megabit serial configuration device is offered only on request.
  if (found != nullptr && found->get_die_type() == DEV_DEVICE_CDS32 &&
      !cfg_is_on("pgm_allow_cds32", false)) {
    return nullptr;
  }
  return found;
}

// Several devices can share a die; the first in list order is returned. The pgm_allow_cds32
// setting is not consulted here, unlike in the lookup by name.
PGM_DEVICE* PGMIO_DEVICE_MANAGER::lookup_device(DEV_DEVICE_ENUM die) const {
  for (const auto& d : m_devices) {
    if (d->get_die_type() == die) return d.get();
  }
  return nullptr;
}

// Compares the name exactly as given, case included, with no reduction to a package or die name.
PGM_DEVICE* PGMIO_DEVICE_MANAGER::find_by_name(const std::string& name) const {
  for (const auto& d : m_devices) {
    if (d->get_name() == name) return d.get();
  }
  return nullptr;
}

// Finds the placeholder for a code that matched no device and, if create is set, adds it when
// absent. Without create, an absent placeholder gives null. The created flag is written on every
// path, so callers need not initialize it.
PGM_DEVICE* PGMIO_DEVICE_MANAGER::lookup_unknown_device(int code, bool& created, bool create) {
  created = false;
  char name[32];
  // The cast to unsigned makes a negative code print as its 32-bit pattern: -1 gives
  // UNKNOWN_FFFFFFFF. That is 16 characters at most, well within the buffer.
  std::snprintf(name, sizeof name, "UNKNOWN_%X", static_cast<unsigned>(static_cast<uint32_t>(code)));
  // Looked up by its exact name: the hexadecimal digits are not an ordering
  // code, and reducing them as one could find a product device (a code whose
  // digits read like a configuration device's name) or miss the placeholder.
  PGM_DEVICE* device = find_by_name(name);
  if (device == nullptr && create) {
    // The placeholder has instruction length 0 and no IDCODEs. add_user_device returns nothing and
    // takes ownership, hence the second search for the pointer.
    add_user_device(name, std::make_unique<PGM_JTAG_INFO>(0, false, 0, 0, 0));
    created = true;
    device = find_by_name(name);
  }
  return device;
}

bool PGMIO_DEVICE_MANAGER::check_for_duplicate_name(const std::string& name) const {
  const std::string upper = gen_upper(name);
  return std::any_of(m_devices.begin(), m_devices.end(),
                     [&](const auto& d) { return d->get_name() == upper; });
}

// Adds the device to this process's list only; define_user_device also tells the server. A
// duplicate is refused and its JTAG data freed, with a message unless the name is "MULTIPLE",
// which may be added repeatedly without complaint. Callers that need the device must look it up
// afterwards.
void PGMIO_DEVICE_MANAGER::add_user_device(const std::string& name,
                                           std::unique_ptr<PGM_JTAG_INFO> jtag_info) {
  if (jtag_info == nullptr) {
    internal_error("jtag_info != NULL", __LINE__);
    return;
  }
  if (!check_for_duplicate_name(name)) {
    m_devices.push_back(make_generic_device(name, std::move(jtag_info)));
  } else if (name != "MULTIPLE") {
    pgmio_report(OPGMIO_DUPLICATE_DEVICE(name));
  }
}

// Matches by address, not by name, and gives end() for a device the list does not hold.
PGM_DEVICE_LIST::iterator PGMIO_DEVICE_MANAGER::find(const PGM_DEVICE* device) {
  return std::find_if(m_devices.begin(), m_devices.end(),
                      [device](const auto& d) { return d.get() == device; });
}

void PGMIO_DEVICE_MANAGER::edit_user_device(PGM_DEVICE* device, const std::string& name,
                                            std::unique_ptr<PGM_JTAG_INFO> jtag_info) {
  if (device == nullptr || jtag_info == nullptr) {
    internal_error("device != NULL && jtag_info != NULL", __LINE__);
    return;
  }
  // Devices of the product list are never replaced.
  if (device->get_family_type() != DEV_FAMILY_GENERIC) {
    internal_error("device->get_family_type() == DEV_FAMILY_GENERIC", __LINE__);
    return;
  }
  // Built before the old device is erased, because name may refer to text that the old device
  // owns.
  auto replacement = make_generic_device(name, std::move(jtag_info));
  auto it = find(device);
  if (it != m_devices.end()) {
    m_devices.erase(it);
  } else {
    internal_error("found_device", __LINE__);
  }
  // The replacement goes to the end of the list, so its position changes, and the pointer passed
  // in no longer refers to a live device once the old entry is erased.
  m_devices.push_back(std::move(replacement));
}

void PGMIO_DEVICE_MANAGER::remove_user_device(PGM_DEVICE* device) {
  if (device == nullptr) {
    internal_error("device != NULL", __LINE__);
    return;
  }
  if (device->get_family_type() != DEV_FAMILY_GENERIC) {
    internal_error("device->get_family_type() == DEV_FAMILY_GENERIC", __LINE__);
    return;
  }
  auto it = find(device);
  if (it == m_devices.end()) {
    internal_error("found_device", __LINE__);
    return;
  }
  // Destroys the device, so pointers to it kept elsewhere become invalid.
  m_devices.erase(it);
}

bool PGMIO_DEVICE_MANAGER::define_user_device(const std::string& name, uint8_t ir_length,
                                              uint32_t n_idcodes, const uint32_t* idcodes,
                                              const uint32_t* masks) {
  if (n_idcodes != 0 && (idcodes == nullptr || masks == nullptr)) {
    internal_error("idcodes != NULL && masks != NULL", __LINE__);
    return false;
  }
  const std::string upper = gen_upper(name);
  // A name already listed is a duplicate even when lookups hide that device
  // (the 32-megabit serial device), so a second device never shadows it.
  if (check_for_duplicate_name(upper) || lookup_device(upper) != nullptr) {
    pgmio_report(OPGMIO_DUPLICATE_DEVICE(upper));
    return true;
  }
  auto jtag = define_to_server(upper, ir_length, n_idcodes, idcodes, masks);
  if (jtag == nullptr) return false;
  m_devices.push_back(make_generic_device(upper, std::move(jtag)));
  return true;
}

std::unique_ptr<PGM_JTAG_INFO> PGMIO_DEVICE_MANAGER::define_to_server(const std::string& name,
                                                                      uint8_t ir_length,
                                                                      uint32_t n_idcodes,
                                                                      const uint32_t* idcodes,
                                                                      const uint32_t* masks) {
  auto jtag = n_idcodes >= 1
                  ? std::make_unique<PGM_JTAG_INFO>(ir_length, idcodes[0], masks[0], 0, 0, 0)
                  : std::make_unique<PGM_JTAG_INFO>(ir_length, false, 0, 0, 0);
  for (uint32_t i = 0; i < n_idcodes; ++i) {
    AJI_DEVICE record;
    record.device_id = idcodes[i];
    record.mask = ~masks[i];
    record.instruction_length = ir_length;
    record.features = 0;
    record.device_name = name.c_str();
    const AJI_ERROR result = aji_define_device(&record);
    if (result != AJI_NO_ERROR) {
      // Definitions made for earlier IDCODEs stay with the server.
      pgmio_report(OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR(static_cast<int32_t>(result)));
      return nullptr;
    }
    if (i > 0) jtag->add_idcode(idcodes[i], masks[i]);
  }
  return jtag;
}

bool PGMIO_DEVICE_MANAGER::redefine_user_device(PGM_DEVICE* device, uint8_t ir_length,
                                                uint32_t n_idcodes, const uint32_t* idcodes,
                                                const uint32_t* masks) {
  if (device == nullptr || (n_idcodes != 0 && (idcodes == nullptr || masks == nullptr))) {
    internal_error("device != NULL && (idcodes != NULL && masks != NULL)", __LINE__);
    return false;
  }
  // Devices of the product list are never replaced.
  if (device->get_family_type() != DEV_FAMILY_GENERIC || find(device) == m_devices.end()) {
    internal_error("device->get_family_type() == DEV_FAMILY_GENERIC && found_device", __LINE__);
    return false;
  }
  auto jtag = define_to_server(device->get_name(), ir_length, n_idcodes, idcodes, masks);
  if (jtag == nullptr) return false;
  device->m_jtag_info = std::move(jtag);
  return true;
}

// Returns one text per requested IDCODE, in the same order, and leaves it empty for 0 or an
// unknown code.
std::vector<std::string> PGMIO_DEVICE_MANAGER::lookup_device_names(
    const std::vector<uint32_t>& idcodes) {
  // Taken before the merge, so devices that the merge appends supply no names in this call. The
  // pointers stay valid because the merge adds devices and IDCODEs but removes nothing.
  std::vector<const PGM_DEVICE*> snapshot;
  snapshot.reserve(m_devices.size());
  for (const auto& d : m_devices) snapshot.push_back(d.get());
  get_user_device_list();

  std::map<uint32_t, CANDIDATES> candidates;
  for (const PGM_DEVICE* d : snapshot) {
    // Only the first IDCODE of a device counts, and its mask is not applied, so requests must
    // match exactly. Devices without IDCODEs gather under key 0, which the loop below skips.
    const uint32_t key = d->jtag_info()->n_idcodes() != 0 ? d->jtag_info()->idcode(0).idcode : 0;
    std::string die_name;
    PGM_JTAG_INFO::pgm_get_jtag_device(d->get_name(), die_name);
    auto& names = candidates[key].names;
    // Devices that reduce to the same die name are shown once.
    if (std::find(names.begin(), names.end(), die_name) == names.end()) names.push_back(die_name);
  }

  std::vector<std::string> result(idcodes.size());
  for (size_t i = 0; i < idcodes.size(); ++i) {
    if (idcodes[i] == 0) continue;
    auto it = candidates.find(idcodes[i]);
    if (it != candidates.end()) result[i] = display_text(it->second);
  }
  return result;
}

// ---------------------------------------------------------------------------
// PGM_DEVICE_INDEX

namespace {

struct INDEX_STATE {
  std::unique_ptr<PGMIO_DEVICE_MANAGER> manager;
  std::string parts_directory;  // "" = the library's directory
};

// A static inside the function is built on first use, so the index also works when called during
// the initialization of other static objects.
INDEX_STATE& index_state() {
  static INDEX_STATE state;
  return state;
}

}  // namespace

PGMIO_DEVICE_MANAGER& PGM_DEVICE_INDEX::manager() {
  INDEX_STATE& s = index_state();
  // Creation waits for the first request, so a directory set by reset() beforehand is the one that
  // gets loaded.
  if (!s.manager) {
    s.manager = std::make_unique<PGMIO_DEVICE_MANAGER>();
    s.manager->load(s.parts_directory.empty() ? gen_get_module_dir() : s.parts_directory);
  }
  return *s.manager;
}

// Destroys the manager and with it every listed device, so pointers obtained earlier must be
// dropped. Nothing is loaded here; the next call that needs the manager reads the lists from the
// new directory.
void PGM_DEVICE_INDEX::reset(const std::string& parts_directory) {
  INDEX_STATE& s = index_state();
  s.manager.reset();
  s.parts_directory = parts_directory;
}

const PGM_DEVICE_LIST& PGM_DEVICE_INDEX::get_device_list() { return manager().get_device_list(); }
void PGM_DEVICE_INDEX::get_user_device_list() { manager().get_user_device_list(); }
PGM_DEVICE* PGM_DEVICE_INDEX::lookup_device(const std::string& name) {
  return manager().lookup_device(name);
}
PGM_DEVICE* PGM_DEVICE_INDEX::lookup_device(DEV_DEVICE_ENUM die) {
  return manager().lookup_device(die);
}
PGM_DEVICE* PGM_DEVICE_INDEX::lookup_unknown_device(int code, bool& created, bool create) {
  return manager().lookup_unknown_device(code, created, create);
}
bool PGM_DEVICE_INDEX::check_for_duplicate_name(const std::string& name) {
  return manager().check_for_duplicate_name(name);
}
void PGM_DEVICE_INDEX::add_user_device(const std::string& name,
                                       std::unique_ptr<PGM_JTAG_INFO> jtag_info) {
  manager().add_user_device(name, std::move(jtag_info));
}
void PGM_DEVICE_INDEX::edit_user_device(PGM_DEVICE* device, const std::string& name,
                                        std::unique_ptr<PGM_JTAG_INFO> jtag_info) {
  manager().edit_user_device(device, name, std::move(jtag_info));
}
void PGM_DEVICE_INDEX::remove_user_device(PGM_DEVICE* device) { manager().remove_user_device(device); }
bool PGM_DEVICE_INDEX::define_user_device(const std::string& name, uint8_t ir_length,
                                          uint32_t n_idcodes, const uint32_t* idcodes,
                                          const uint32_t* masks) {
  return manager().define_user_device(name, ir_length, n_idcodes, idcodes, masks);
}
bool PGM_DEVICE_INDEX::redefine_user_device(PGM_DEVICE* device, uint8_t ir_length,
                                            uint32_t n_idcodes, const uint32_t* idcodes,
                                            const uint32_t* masks) {
  return manager().redefine_user_device(device, ir_length, n_idcodes, idcodes, masks);
}
