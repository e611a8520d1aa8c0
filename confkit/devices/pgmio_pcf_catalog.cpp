/*
 * Collects record definitions from JSON sources, expands them on request into programming-control
 * records, and checks records for consistency. Adding a source tests its outline and stores the
 * raw JSON; templates are looked up only at expansion, so sources may arrive in any order.
 * Expansion lays the templates and then the entry's own members over each other, derives counts,
 * passes the result to the record reader and runs the record checks. Those checks can also be
 * called on a record that did not come from a catalogue.
 */
#include "confkit/devices/pgmio_pcf_catalog.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "confkit/devices/pgmio_pcf_json.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

using nlohmann::json;

namespace {

// Tags that bind other parts of a record: the checksum tag must close a tag list, the option
// register tag requires a register of 16 or 32 bits, and the user code tag requires a user code of
// 1 or 4 bytes.
constexpr uint16_t CHECKSUM_TAG = 8;
constexpr uint16_t OPTION_REGISTER_TAG = 18;
constexpr uint16_t USER_CODE_TAG = 19;

// Source files larger than this are not catalogue sources.
constexpr uint64_t MAX_SOURCE_BYTES = 16u << 20;

bool valid_pcf_name(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Lays src over dst: objects merge member by member, null removes a member,
// everything else replaces.
void merge_into(json& dst, const json& src) {
  // For example, {"a": {"x": null, "z": 3}} laid over {"a": {"x": 1, "y": 2}} gives {"a": {"y": 2,
  // "z": 3}}. Lists are replaced whole, so an entry that changes one element must repeat the list.
  for (auto it = src.begin(); it != src.end(); ++it) {
    const json& v = it.value();
    if (v.is_null()) {
      dst.erase(it.key());
    } else if (v.is_object()) {
      json& slot = dst[it.key()];
      // A new slot is null, and an inherited one may be a list or a number. Starting from an empty
      // object sends v through the recursion, which drops its null members instead of storing
      // them.
      if (!slot.is_object()) slot = json::object();
      merge_into(slot, v);
    } else {
      dst[it.key()] = v;
    }
  }
}

// A count given in a source: a JSON integer or an integer text ("0x..").
bool read_count(const json& j, long long& value) {
  if (j.is_number_integer()) {
    value = j.get<long long>();
    return true;
  }
  return j.is_string() && gen_parse_integer(j.get<std::string>(), value);
}

// Fills obj[count_key] from the length of obj[list_key], or checks it.
bool fill_count(json& obj, const char* count_key, const char* list_key, const std::string& path,
                std::string& error) {
  // A missing list counts as 0, so a count given without its list must be 0 too. For a list of 3
  // entries, no count stores 3, a count of 3 or "0x3" passes, and 4 is refused.
  size_t n = 0;
  if (const auto list = obj.find(list_key); list != obj.end()) {
    if (!list->is_array()) {
      error = path + "." + list_key + ": expected a list";
      return false;
    }
    n = list->size();
  }
  if (const auto count = obj.find(count_key); count != obj.end()) {
    long long given = 0;
    if (!read_count(*count, given)) {
      error = path + "." + count_key + ": expected an integer";
      return false;
    }
    if (given < 0 || static_cast<unsigned long long>(given) != n) {
      error = path + "." + count_key + ": is " + std::to_string(given) + " but " + list_key +
              " holds " + std::to_string(n);
      return false;
    }
    return true;
  }
  obj[count_key] = n;
  return true;
}

bool fill_counts(json& record, const std::string& path, std::string& error) {
  static const std::pair<const char*, const char*> record_counts[] = {
      {"m_n_fields", "m_data_fields"},         {"m_n_exceptions", "m_exception_list"},
      {"m_n_jedec_fields", "m_jedec_list"},    {"m_sequence_length", "m_sequence"},
      {"m_n_sid_values", "m_parameters"},      {"m_n_eram_locations", "m_eram_locations"},
  };
  for (const auto& [count, list] : record_counts) {
    if (!fill_count(record, count, list, path, error)) return false;
  }
  if (auto linden = record.find("m_linden_constants"); linden != record.end()) {
    if (!linden->is_array()) {
      error = path + ".m_linden_constants: expected a list";
      return false;
    }
    for (size_t i = 0; i < linden->size(); ++i) {
      json& l = (*linden)[i];
      if (!l.is_object()) continue;  // the record reader reports it
      const std::string where = path + ".m_linden_constants[" + std::to_string(i) + "]";
      if (!fill_count(l, "m_n_blocks", "m_block_address", where, error)) return false;
    }
  }
  if (auto asc = record.find("m_asc_info"); asc != record.end() && asc->is_object()) {
    if (!fill_count(*asc, "m_n_siid", "m_siid_values", path + ".m_asc_info", error)) return false;
  }
  if (auto bor = record.find("m_bor_constants"); bor != record.end() && bor->is_object()) {
    const auto siid = bor->find("m_siid");
    // The list holds bytes, so 4 entries give 32 bits. A count already present is kept, since the
    // last byte may be partly used; check_counts compares it later, rounding up.
    if (siid != bor->end() && siid->is_array() && !bor->contains("m_n_siid_bits")) {
      (*bor)["m_n_siid_bits"] = siid->size() * 8;
    }
  }
  return true;
}

// Turns "device_bits" into the first data field's rows and columns.
bool apply_device_bits(json& record, const std::string& path, std::string& error) {
  const auto it = record.find("device_bits");
  if (it == record.end()) return true;
  long long bits = 0;
  if (!read_count(*it, bits) || bits < 0 || bits > 0xFFFFFFFFll) {
    error = path + ".device_bits: expected a bit count from 0 to 0xFFFFFFFF";
    return false;
  }
  record.erase(it);
  // A missing or non-list member becomes a list with one new field; an existing first field keeps
  // its other members.
  json& fields = record["m_data_fields"];
  if (!fields.is_array()) fields = json::array();
  if (fields.empty()) fields.push_back(json::object());
  if (!fields[0].is_object()) {
    error = path + ".m_data_fields[0]: expected an object";
    return false;
  }
  // The high 16 bits are the rows and the low 16 the columns: 0x00120034 gives 18 rows and 52
  // columns. Values the first field already had for these two are replaced.
  fields[0]["m_n_rows"] = static_cast<uint32_t>(bits) >> 16;
  fields[0]["m_n_cols"] = static_cast<uint32_t>(bits) & 0xFFFFu;
  return true;
}

std::string join(const std::vector<std::string>& names, const char* separator) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : separator) + n;
  return out;
}

}  // namespace

// The maps hold definitions as written, with templates unresolved, next to the source name used in
// messages. device_order keeps the order of adding, which a map sorted by name would lose. All
// three change only in add_source, after its checks.
struct PGMIO_PCF_CATALOG::IMPL {
  struct DEFINITION {
    json value;
    std::string source;
  };
  std::map<std::string, DEFINITION> templates;
  std::map<std::string, DEFINITION> devices;
  std::vector<std::string> device_order;

  // The record with its templates applied (the "extends" chain resolved).
  bool resolve(const json& record, const std::string& path, std::vector<std::string>& stack,
               json& out, std::string& error) const {
    if (!record.is_object()) {
      error = path + ": expected an object";
      return false;
    }
    out = json::object();
    if (const auto ext = record.find("extends"); ext != record.end()) {
      std::vector<std::string> names;
      if (ext->is_string()) {
        names.push_back(ext->get<std::string>());
      } else if (ext->is_array() && !ext->empty() &&
                 std::all_of(ext->begin(), ext->end(), [](const json& e) { return e.is_string(); })) {
        for (const auto& e : *ext) names.push_back(e.get<std::string>());
      } else {
        error = path + ".extends: expected a template name or a list of them";
        return false;
      }
      // Templates are applied in the listed order, later ones over earlier ones. Each is first
      // resolved by itself, which uses up its nulls: when a record extends a with x = 1 and then b
      // with x = null, x stays 1. A null in the record's own members does remove x.
      for (const auto& name : names) {
        const auto t = templates.find(name);
        if (t == templates.end()) {
          error = path + ".extends: unknown template \"" + name + "\"";
          return false;
        }
        // The stack holds the templates being resolved at this moment. If a extends b and b
        // extends a, it holds a and b when a comes up again, and the message shows "a -> b -> a".
        if (std::find(stack.begin(), stack.end(), name) != stack.end()) {
          stack.push_back(name);
          error = path + ".extends: templates extend each other in a circle: " +
                  join(stack, " -> ");
          return false;
        }
        stack.push_back(name);
        json base;
        const std::string base_path = t->second.source + ": templates." + name;
        if (!resolve(t->second.value, base_path, stack, base, error)) return false;
        // Taking the name off again lets two templates share one base without the second use being
        // mistaken for a circle.
        stack.pop_back();
        merge_into(out, base);
      }
    }
    // The stored definition must stay as it is for later expansions, so "extends" is removed from
    // a copy. Laying this copy last makes the record's own members win over the templates.
    json own = record;
    own.erase("extends");
    merge_into(out, own);
    return true;
  }

  bool expand_record(const json& source, const std::string& path, PGMIO_PCF_FILE_INFO& info,
                     std::string& error) const {
    std::vector<std::string> stack;
    json record;
    if (!resolve(source, path, stack, record, error)) return false;
    // Notes are dropped after the merge, so one inherited from a template goes too.
    record.erase("note");
    // The device bits come first because they can add a data field, which m_n_fields then has to
    // count.
    if (!apply_device_bits(record, path, error) || !fill_counts(record, path, error)) return false;
    std::string reader_error;
    if (!pgmio_pcf_record_from_json(record.dump(), info, reader_error)) {
      // The reader names fields from "record"; name them from the entry.
      const std::string prefix = "record";
      if (reader_error.compare(0, prefix.size(), prefix) == 0) {
        reader_error.replace(0, prefix.size(), path);
      } else {
        reader_error = path + ": " + reader_error;
      }
      error = reader_error;
      return false;
    }
    std::string check_error;
    if (!pgmio_pcf_check_record(info, check_error)) {
      error = path + "." + check_error;
      return false;
    }
    return true;
  }
};

// Defined here together with the destructor because IMPL is a complete type at this point;
// unique_ptr needs that to delete it.
PGMIO_PCF_CATALOG::PGMIO_PCF_CATALOG() : m_impl(std::make_unique<IMPL>()) {}
PGMIO_PCF_CATALOG::~PGMIO_PCF_CATALOG() = default;

bool PGMIO_PCF_CATALOG::add_source(const std::string& source_name, const std::string& json_text,
                                   std::string& error) {
  error.clear();
  // Parsing with exceptions off returns a discarded value for malformed text, which the next test
  // turns into an error.
  const json j = json::parse(json_text, nullptr, false);
  if (j.is_discarded()) {
    error = source_name + ": not valid JSON";
    return false;
  }
  if (!j.is_object()) {
    error = source_name + ": expected an object with \"templates\" and \"devices\"";
    return false;
  }
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() != "templates" && it.key() != "devices" && it.key() != "note") {
      error = source_name + ": unknown member " + it.key();
      return false;
    }
    if (it.key() != "note" && !it.value().is_object()) {
      error = source_name + ": " + it.key() + ": expected an object";
      return false;
    }
  }
  // Check everything before adding anything, so a refused source adds nothing.
  const json empty = json::object();
  const json& templates = j.contains("templates") ? j["templates"] : empty;
  const json& devices = j.contains("devices") ? j["devices"] : empty;
  for (auto it = templates.begin(); it != templates.end(); ++it) {
    const std::string where = source_name + ": templates." + it.key();
    if (it.key().empty()) {
      error = source_name + ": templates: a template without a name";
      return false;
    }
    if (!it.value().is_object()) {
      error = where + ": expected an object";
      return false;
    }
    // A clash with an earlier source is refused, not overridden, so adding the same source a
    // second time fails unless it defines nothing.
    if (const auto other = m_impl->templates.find(it.key()); other != m_impl->templates.end()) {
      error = where + ": template already defined in " + other->second.source;
      return false;
    }
  }
  for (auto it = devices.begin(); it != devices.end(); ++it) {
    const std::string where = source_name + ": devices." + it.key();
    if (!valid_pcf_name(it.key())) {
      error = where + ": a PCF name is lower case letters, digits and \"_\"";
      return false;
    }
    const json& entry = it.value();
    if (!entry.is_object()) {
      error = where + ": expected an object";
      return false;
    }
    // An entry has one of two shapes: a single record, or "records" with one or more of them. In
    // the second shape members such as "extends" belong inside each record. What the records
    // contain is not examined until expansion.
    if (const auto records = entry.find("records"); records != entry.end()) {
      for (auto m = entry.begin(); m != entry.end(); ++m) {
        if (m.key() != "records" && m.key() != "note") {
          error = where + "." + m.key() + ": an entry with \"records\" holds nothing else";
          return false;
        }
      }
      if (!records->is_array() || records->empty()) {
        error = where + ".records: expected a list of records";
        return false;
      }
    }
    if (const auto other = m_impl->devices.find(it.key()); other != m_impl->devices.end()) {
      error = where + ": PCF name already defined in " + other->second.source;
      return false;
    }
  }
  // Nothing is refused from here on, so the maps and the order stay in step. The names are known
  // to be new, so none enters device_order twice.
  for (auto it = templates.begin(); it != templates.end(); ++it) {
    m_impl->templates[it.key()] = {it.value(), source_name};
  }
  for (auto it = devices.begin(); it != devices.end(); ++it) {
    m_impl->devices[it.key()] = {it.value(), source_name};
    m_impl->device_order.push_back(it.key());
  }
  return true;
}

// Files already added stay when a later one fails; the failing source itself adds nothing. A
// directory without .json files succeeds and adds nothing, and subdirectories are not entered.
bool PGMIO_PCF_CATALOG::add_path(const std::string& path, std::string& error) {
  error.clear();
  FIO_FILE_STATUS st;
  if (!FIO_FILE_SYSTEM::status(FIO_PATH(path), st)) {
    error = path + ": no such file or directory";
    return false;
  }
  std::vector<std::string> files;
  if (st.is_directory) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
      if (e.path().extension() == ".json" && e.is_regular_file(ec)) files.push_back(e.path().string());
    }
    if (ec) {
      error = path + ": cannot list the directory";
      return false;
    }
    // Directory listings come in no fixed order. Sorting makes the order of pcf_names repeatable,
    // as well as which of two clashing files is refused.
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const auto& file : files) {
    FIO_FILE_STATUS fs;
    if (!FIO_FILE_SYSTEM::status(FIO_PATH(file), fs) || !fs.is_regular) {
      error = file + ": not a file";
      return false;
    }
    // The size is tested before the file is read into memory; exactly 16777216 bytes are still
    // accepted.
    if (fs.size > MAX_SOURCE_BYTES) {
      error = file + ": too large for a catalogue source";
      return false;
    }
    std::string text;
    if (!fio_read_text_file(FIO_PATH(file), text)) {
      error = file + ": cannot be read";
      return false;
    }
    if (!add_source(file, text, error)) return false;
  }
  return true;
}

std::vector<std::string> PGMIO_PCF_CATALOG::pcf_names() const { return m_impl->device_order; }

std::string PGMIO_PCF_CATALOG::source_of(const std::string& pcf_name) const {
  const auto it = m_impl->devices.find(pcf_name);
  return it == m_impl->devices.end() ? "" : it->second.source;
}

// The list receives complete records, all or none: if the third of three records fails, the first
// two are dropped as well. An entry without "records" is itself the record and gives a list of
// one.
bool PGMIO_PCF_CATALOG::expand(const std::string& pcf_name, PGMIO_PCF_FILE_INFO_LIST& list,
                               std::string& error) const {
  error.clear();
  list.clear();
  const auto it = m_impl->devices.find(pcf_name);
  if (it == m_impl->devices.end()) {
    error = "no catalogue entry for PCF name \"" + pcf_name + "\"";
    return false;
  }
  const std::string path = it->second.source + ": devices." + pcf_name;
  const json& entry = it->second.value;
  if (const auto records = entry.find("records"); records != entry.end()) {
    for (size_t i = 0; i < records->size(); ++i) {
      PGMIO_PCF_FILE_INFO info;
      if (!m_impl->expand_record((*records)[i], path + ".records[" + std::to_string(i) + "]",
                                 info, error)) {
        list.clear();
        return false;
      }
      list.push_back(std::move(info));
    }
    return true;
  }
  PGMIO_PCF_FILE_INFO info;
  if (!m_impl->expand_record(entry, path, info, error)) return false;
  list.push_back(std::move(info));
  return true;
}

// Entries are expanded in the order they were added, so the first failing one in that order
// supplies the error, and entries is left empty.
bool PGMIO_PCF_CATALOG::expand_all(PGMIO_PCF_CATALOG_ENTRIES& entries, std::string& error) const {
  entries.clear();
  for (const auto& name : m_impl->device_order) {
    PGMIO_PCF_FILE_INFO_LIST list;
    if (!expand(name, list, error)) {
      entries.clear();
      return false;
    }
    entries.emplace(name, std::move(list));
  }
  return true;
}

// ---------------------------------------------------------------- record checks

bool pgmio_pcf_is_writable_tag(uint16_t tag) {
  static const std::set<uint16_t> tags = {1,  2,  3,  5,  8,  17, 18, 19, 20,
                                          21, 23, 24, 25, 26, 27, 28, 29, 30};
  return tags.count(tag) != 0;
}

// check_tag_lists accepts just these keys and compares them exactly, so "SOF" is refused.
const std::vector<std::string>& pgmio_pcf_tag_list_names() {
  static const std::vector<std::string> names = {"sof", "pof", "psof", "jic"};
  return names;
}

namespace {

bool fail(std::string& error, const std::string& text) {
  error = text;
  return false;
}

// Tags may not repeat and 8 must come last, so 8 occurs once in a valid list: 1, 2, 8 passes and
// 1, 8, 2 fails. A record without tag lists passes. Empty lists are refused before back() is
// called, which needs an element.
bool check_tag_lists(const PGMIO_PCF_FILE_INFO& r, std::string& error) {
  const auto& names = pgmio_pcf_tag_list_names();
  for (const auto& [name, tags] : r.m_pgmio_ptag_list_map) {
    const std::string where = "m_pgmio_ptag_list_map." + name;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return fail(error, where + ": not a container extension (sof, pof, psof or jic)");
    }
    if (tags.empty()) return fail(error, where + ": an empty tag list");
    std::set<uint16_t> seen;
    for (uint16_t tag : tags) {
      if (!pgmio_pcf_is_writable_tag(tag)) {
        return fail(error, where + ": tag " + std::to_string(tag) + " is not one the container writes");
      }
      if (!seen.insert(tag).second) {
        return fail(error, where + ": tag " + std::to_string(tag) + " is listed twice");
      }
    }
    if (tags.back() != CHECKSUM_TAG) {
      return fail(error, where + ": does not end with the checksum tag 8");
    }
  }
  return true;
}

// One list carrying the tag is enough for the rules tied to it to apply to the whole record.
bool any_list_has(const PGMIO_PCF_FILE_INFO& r, uint16_t tag) {
  for (const auto& [name, tags] : r.m_pgmio_ptag_list_map) {
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return true;
  }
  return false;
}

// mask & (mask - 1) clears the lowest set bit, so it gives 0 for a single bit: 0x08 & 0x07 is 0,
// but 0x0C & 0x0B is 0x08. Zero is excluded separately because it would pass that test.
bool single_bit_or_full(uint8_t mask) { return mask == 0xFF || (mask != 0 && (mask & (mask - 1)) == 0); }

// The option-register bits an option frame entry reads: [first, first + count).
// False when the entry does not read the register.
bool register_bits_read(const PGMIO_PCF_OPTIONS& o, uint32_t& first, uint32_t& count) {
  // Option 53 reads m_size bits from m_position, and the two id ranges read one bit there. Option
  // 66 ignores m_position and starts at bit 16: with m_size 16 it covers bits 16 to 31, which fits
  // a 32-bit register but not a 16-bit one.
  const uint32_t id = static_cast<uint32_t>(o.m_option);
  if (id == 53) {
    first = o.m_position;
    count = o.m_size;
    return true;
  }
  if ((id >= 54 && id <= 62) || (id >= 78 && id <= 81)) {
    first = o.m_position;
    count = 1;
    return true;
  }
  if (id == 66) {
    first = 16;
    count = o.m_size;
    return true;
  }
  return false;
}

bool check_options(const PGMIO_PCF_FILE_INFO& r, std::string& error) {
  uint64_t total = 0;
  const bool has_register = any_list_has(r, OPTION_REGISTER_TAG);
  if (has_register) {
    if (r.m_n_option_bits != 16 && r.m_n_option_bits != 32) {
      return fail(error, "m_n_option_bits: " + std::to_string(r.m_n_option_bits) +
                             ", but the option register packet (tag 18) holds 16 or 32 bits");
    }
  }
  for (size_t i = 0; i < r.m_options_list.size(); ++i) {
    const auto& o = r.m_options_list[i];
    const std::string where = "m_options_list[" + std::to_string(i) + "]";
    // The sizes of all entries are added, whether or not they read the register. Sizes 3 and 5
    // pass the multiple-of-8 test after the loop, 3 and 4 do not.
    total += o.m_size;
    if (!single_bit_or_full(o.m_mask)) {
      return fail(error, where + ".m_mask: 0xFF or a single bit, not " + std::to_string(o.m_mask));
    }
    if (o.m_addr < 0) return fail(error, where + ".m_addr: negative");
    if (o.m_n_default_data_bits < 0) return fail(error, where + ".m_n_default_data_bits: negative");
    // Empty default data is accepted with any bit count; otherwise 12 bits need at least 2 bytes.
    // The negative test has to come first, since the cast would turn a negative count into a huge
    // one.
    if (!o.m_default_data.empty() &&
        o.m_default_data.size() * 8 < static_cast<uint64_t>(o.m_n_default_data_bits)) {
      return fail(error, where + ".m_default_data: holds fewer than m_n_default_data_bits bits");
    }
    uint32_t first = 0, count = 0;
    if (!register_bits_read(o, first, count)) continue;
    if (!has_register) {
      return fail(error, where + ": reads the option register, but no tag list carries it (tag 18)");
    }
    // 0xFFFF stands for a position that was not given. Testing it before the range gives that case
    // its own message.
    if (first == 0xFFFF) return fail(error, where + ".m_position: not set");
    // The end is exclusive: position 14 with 2 bits fits a 16-bit register, while 3 bits reach 17
    // and are refused. Widening to 64 bits keeps the sum from wrapping.
    if (static_cast<uint64_t>(first) + count > r.m_n_option_bits) {
      return fail(error, where + ": reads option register bits " + std::to_string(first) + " to " +
                             std::to_string(first + count - 1) + " of a " +
                             std::to_string(r.m_n_option_bits) + "-bit register");
    }
  }
  if (total % 8 != 0) {
    return fail(error, "m_options_list: the option register size " + std::to_string(total) +
                           " is not a multiple of 8");
  }
  if (!has_register && r.m_n_option_bits != 0) {
    return fail(error, "m_n_option_bits: " + std::to_string(r.m_n_option_bits) +
                           " without an option register packet (tag 18) in any tag list");
  }
  return true;
}

bool check_count(size_t actual, uint64_t count, const char* count_name, std::string& error) {
  if (actual == count) return true;
  return fail(error, std::string(count_name) + ": is " + std::to_string(count) + " but the list holds " +
                         std::to_string(actual));
}

// fill_counts settles most of these counts in the JSON, but a record can also reach this check by
// another way, so lists and counts are compared again on the finished record.
bool check_counts(const PGMIO_PCF_FILE_INFO& r, std::string& error) {
  if (!check_count(r.m_data_fields.size(), r.m_n_fields, "m_n_fields", error) ||
      !check_count(r.m_exception_list.size(), r.m_n_exceptions, "m_n_exceptions", error) ||
      !check_count(r.m_jedec_list.size(), r.m_n_jedec_fields, "m_n_jedec_fields", error) ||
      !check_count(r.m_sequence.size(), r.m_sequence_length, "m_sequence_length", error) ||
      !check_count(r.m_parameters.size(), r.m_n_sid_values, "m_n_sid_values", error) ||
      !check_count(r.m_eram_locations.size(), r.m_n_eram_locations, "m_n_eram_locations", error)) {
    return false;
  }
  // The values of all parameters lie in one flat list: 3 parameters of length 8 need 24 values.
  const uint64_t sid_values = static_cast<uint64_t>(r.m_n_sid_values) * r.m_sid_length;
  if (r.m_sid_values.size() != sid_values) {
    return fail(error, "m_sid_values: holds " + std::to_string(r.m_sid_values.size()) +
                           " values, m_n_sid_values x m_sid_length is " + std::to_string(sid_values));
  }
  // The sign is tested first because squaring hides it: a size of -3 would otherwise accept 9
  // entries.
  const int64_t side = r.m_data_position_table_size;
  if (side < 0 || r.m_data_position_table.size() != static_cast<uint64_t>(side * side)) {
    return fail(error, "m_data_position_table: does not hold m_data_position_table_size squared entries");
  }
  for (size_t i = 0; i < r.m_linden_constants.size(); ++i) {
    const auto& l = r.m_linden_constants[i];
    if (l.m_n_blocks < 0 || static_cast<size_t>(l.m_n_blocks) != l.m_block_address.size()) {
      return fail(error, "m_linden_constants[" + std::to_string(i) +
                             "].m_n_blocks: does not match m_block_address");
    }
  }
  if (r.m_asc_info.m_n_siid != r.m_asc_info.m_siid_values.size()) {
    return fail(error, "m_asc_info.m_n_siid: does not match m_siid_values");
  }
  // Bits are rounded up to whole bytes: 12 bits need 2 bytes and 0 bits need none.
  if (r.m_bor_constants.m_siid.size() != (static_cast<size_t>(r.m_bor_constants.m_n_siid_bits) + 7) / 8) {
    return fail(error, "m_bor_constants.m_siid: does not hold m_n_siid_bits bits");
  }
  // Here the count may be smaller than the list, so unused rows are allowed.
  if (r.m_redundancy_info.m_n_spare_rows > r.m_redundancy_info.m_spare_rows.size()) {
    return fail(error, "m_redundancy_info.m_n_spare_rows: at most 4");
  }
  if (r.m_f2p_constants.m_default_cfg_dev.size() >= 15) {
    return fail(error, "m_f2p_constants.m_default_cfg_dev: at most 14 characters");
  }
  for (size_t i = 0; i < r.m_cfi_constants.size(); ++i) {
    if (r.m_cfi_constants[i].m_device_name.size() > 63) {
      return fail(error, "m_cfi_constants[" + std::to_string(i) + "].m_device_name: at most 63 characters");
    }
  }
  return true;
}

}  // namespace

bool pgmio_pcf_check_counts(const PGMIO_PCF_FILE_INFO& record, std::string& error) {
  error.clear();
  return check_counts(record, error);
}

// The first failing check supplies the error. The size of the user code is tested only when some
// list carries tag 19; without that packet any value passes.
bool pgmio_pcf_check_record(const PGMIO_PCF_FILE_INFO& record, std::string& error) {
  error.clear();
  if (!check_tag_lists(record, error) || !check_options(record, error) ||
      !check_counts(record, error)) {
    return false;
  }
  if (any_list_has(record, USER_CODE_TAG)) {
    const uint32_t bytes = record.m_jtag_constants.m_jtag_user_code_bytes;
    if (bytes != 1 && bytes != 4) {
      return fail(error, "m_jtag_constants.m_jtag_user_code_bytes: " + std::to_string(bytes) +
                             ", but the user code packet (tag 19) holds 1 or 4 bytes");
    }
  }
  return true;
}
