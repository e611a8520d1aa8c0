/*
 * Converts records to and from JSON by letting each record's own serialize() drive the work.
 * JsonReader and JsonWriter both offer the field() call that serialize() expects, so a single
 * field list serves both directions. Each picks a branch from the C++ type at compile time and
 * recurses through optionals, lists, maps and nested records. Nested readers share one error text,
 * which doubles as the failure flag: once it is set, further reads do nothing. The entry points
 * must therefore clear it before they start. After a failed read the output may already hold part
 * of the new data.
 */
#include "confkit/devices/pgmio_pcf_json.h"

#include <array>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <vector>

using nlohmann::json;

namespace {

// These traits let if constexpr tell the container kinds apart; a type that matches no branch is
// treated as a record with serialize().
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_array : std::false_type {};
template <class T, size_t N> struct is_array<std::array<T, N>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class K, class V> struct is_map<std::map<K, V>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// Fills a record's fields from a JSON object.
struct JsonReader {
  const json* object = nullptr;
  std::string path;
  std::string* error = nullptr;
  // Counts the JSON keys that matched a field at this nesting level only, since each nested record
  // gets its own reader.
  size_t fields_seen = 0;

  bool failed() const { return !error->empty(); }
  void fail(const std::string& where, const std::string& what) {
    // Only the first failure is kept, so the message names the place where reading went wrong
    // first.
    if (error->empty()) *error = where + ": " + what;
  }

  template <class T> void field(const char* name, T& value) {
    if (failed()) return;
    const auto it = object->find(name);
    if (it == object->end()) return;
    // Counted before the value is read, so a known name with a bad value is reported for its value
    // and not as unknown.
    ++fields_seen;
    read_value(*it, value, path + "." + name);
  }

  template <class T> void read_value(const json& j, T& value, const std::string& where) {
    if (failed()) return;
    // Must come before the integer branch, because bool is also an integral type.
    if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return fail(where, "expected true or false");
      value = j.get<bool>();
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      using I = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                            std::type_identity<T>>::type;
      // A number written with a fraction, such as 3.0, is stored as floating point and is refused
      // here.
      if (!j.is_number_integer()) {
        // Numbers may also be written as "0x..." texts for readability.
        if (j.is_string()) {
          const std::string s = j.get<std::string>();
          try {
            size_t used = 0;
            // Base 0 takes the base from the prefix: "0x1F" gives 31, "010" gives 8 and "10" gives
            // 10.
            const long long v = std::stoll(s, &used, 0);
            // stoll stops at the first character it can't use, so "12ab" yields 12 with used = 2;
            // comparing with the length 4 rejects it.
            if (used != s.size()) return fail(where, "not a number: " + s);
            return store_integer<I>(v, value, where);
          } catch (...) {
            return fail(where, "not a number: " + s);
          }
        }
        return fail(where, "expected an integer");
      }
      if (j.is_number_unsigned()) {
        const auto v = j.get<unsigned long long>();
        // Checked before the cast, since a value above the long long maximum would not survive the
        // conversion.
        if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
          return fail(where, "number out of range");
        }
        return store_integer<I>(static_cast<long long>(v), value, where);
      }
      store_integer<I>(j.get<long long>(), value, where);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return fail(where, "expected a text");
      value = j.get<std::string>();
    } else if constexpr (is_optional<T>::value) {
      if (j.is_null()) {
        value.reset();
        return;
      }
      value.emplace();
      read_value(j, *value, where);
    } else if constexpr (is_vector<T>::value || is_array<T>::value) {
      if (!j.is_array()) return fail(where, "expected a list");
      // A fixed array needs an exact count: 7 values for an array of 8 is an error, not a partial
      // fill.
      if constexpr (is_array<T>::value) {
        if (j.size() != value.size()) {
          return fail(where, "expected exactly " + std::to_string(value.size()) + " values");
        }
      } else {
        // Clearing first makes resize() create every element anew, so fields left out of the JSON
        // get defaults and not leftovers from earlier content.
        value.clear();
        value.resize(j.size());
      }
      for (size_t i = 0; i < j.size(); ++i) {
        read_value(j[i], value[i], where + "[" + std::to_string(i) + "]");
      }
    } else if constexpr (is_map<T>::value) {
      if (!j.is_object()) return fail(where, "expected an object");
      value.clear();
      for (auto it = j.begin(); it != j.end(); ++it) {
        typename T::key_type key{};
        if constexpr (std::is_same_v<typename T::key_type, std::string>) {
          key = it.key();
        } else {
          // JSON keys are texts, so the key is wrapped as a JSON string and goes through the
          // integer branch's text parsing: "12" becomes 12, with the same range check.
          read_value(json(it.key()), key, where + "{" + it.key() + "}");
        }
        read_value(it.value(), value[key], where + "." + it.key());
      }
    } else {
      if (!j.is_object()) return fail(where, "expected an object");
      JsonReader inner{&j, where, error, 0};
      value.serialize(inner);
      // If an object has 3 keys and serialize() found only 2, one key is unknown. The slower
      // search below runs only in that case.
      if (!failed() && inner.fields_seen != j.size()) {
        // Some key matched no field: report the first one.
        T probe{};
        for (auto it = j.begin(); it != j.end(); ++it) {
          json single = json::object();
          single[it.key()] = it.value();
          JsonReader check{&single, where, error, 0};
          probe.serialize(check);
          if (!failed() && check.fields_seen == 0) return fail(where, "unknown field " + it.key());
        }
      }
    }
  }

  template <class I, class T> void store_integer(long long v, T& value, const std::string& where) {
    if (v < static_cast<long long>(std::numeric_limits<I>::min()) ||
        (v > 0 && static_cast<unsigned long long>(v) > std::numeric_limits<I>::max())) {
      return fail(where, "number out of range: " + std::to_string(v));
    }
    value = static_cast<T>(static_cast<I>(v));
  }
};

// Writes a record's fields into a JSON object.
struct JsonWriter {
  json* object = nullptr;

  template <class T> void field(const char* name, T& value) { (*object)[name] = to_json(value); }

  template <class T> static json to_json(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
      return json(value);
    } else if constexpr (std::is_enum_v<T>) {
      return json(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_integral_v<T>) {
      return json(static_cast<long long>(value));
    } else if constexpr (is_optional<T>::value) {
      return value ? to_json(*value) : json(nullptr);
    } else if constexpr (is_vector<T>::value || is_array<T>::value) {
      json a = json::array();
      for (const auto& v : value) a.push_back(to_json(v));
      return a;
    } else if constexpr (is_map<T>::value) {
      json o = json::object();
      for (const auto& [k, v] : value) {
        if constexpr (std::is_same_v<typename T::key_type, std::string>) {
          o[k] = to_json(v);
        } else {
          // Turns a numeric key into decimal text, which the reader parses back.
          o[std::to_string(k)] = to_json(v);
        }
      }
      return o;
    } else {
      json o = json::object();
      JsonWriter inner{&o};
      T copy = value;  // serialize() is shared with readers and is not const
      copy.serialize(inner);
      return o;
    }
  }
};

}  // namespace

bool pgmio_pcf_record_from_json(const std::string& json_text, PGMIO_PCF_FILE_INFO& record,
                                std::string& error) {
  error.clear();
  // With exceptions turned off, malformed text gives a discarded value instead of throwing.
  const json j = json::parse(json_text, nullptr, false);
  if (j.is_discarded()) {
    error = "not valid JSON";
    return false;
  }
  // The top-level reader needs no object, because read_value() creates a nested reader bound to
  // the JSON object before field() is called.
  JsonReader reader{nullptr, "record", &error, 0};
  reader.read_value(j, record, "record");
  return error.empty();
}

bool pgmio_pcf_list_from_json(const std::string& json_text, PGMIO_PCF_FILE_INFO_LIST& list,
                              std::string& error) {
  error.clear();
  const json j = json::parse(json_text, nullptr, false);
  if (j.is_discarded()) {
    error = "not valid JSON";
    return false;
  }
  // Points at either the whole document or its "records" value, which avoids copying the list.
  // Other keys of the wrapping object are not looked at.
  const json* records = &j;
  if (j.is_object()) {
    const auto it = j.find("records");
    if (it == j.end()) {
      error = "expected a list of records or an object with \"records\"";
      return false;
    }
    records = &*it;
  }
  JsonReader reader{nullptr, "records", &error, 0};
  reader.read_value(*records, list, "records");
  return error.empty();
}

std::string pgmio_pcf_list_to_json(const PGMIO_PCF_FILE_INFO_LIST& list) {
  // dump() throws if a text field holds invalid UTF-8.
  return JsonWriter::to_json(list).dump(2);
}
