// A small tree of persistent classes that uses every field type of the object
// store; shared by the store's tests and its fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "confkit/platform/objarchive.h"

// Builds one tree of objects and plain values to put through the store, and compares a tree read
// back with the one written. Each serialize() hands its members over by reference, so the same
// list of calls serves writing and reading, and the order of the calls is the order of the stored
// data. The registrations further down bind each stored class to a class code during static
// initialization, and pdb_class_info() leads from a live object back to its registration.
// make_sample_record() fills a tree, and same_record() walks two of them in parallel.
enum SAMPLE_KIND : int16_t { SAMPLE_KIND_A = 1, SAMPLE_KIND_B = -2 };

// An embedded value (not a persistent object of its own).
struct SAMPLE_POINT {
  uint16_t x = 0;
  int32_t y = 0;
  void serialize(PDB_SEGMENT& s) {
    s.field("x", x);
    s.field("y", y);
  }
  // Lets a std::vector of points be compared by content, which both same_record() and the
  // defaulted comparison of SAMPLE_VALUE rely on.
  bool operator==(const SAMPLE_POINT&) const = default;
};

class SAMPLE_LEAF : public PDB_OBJECT {
 public:
  uint32_t m_value = 0;
  std::string m_label;
  // Tests set this to store the class with a changed field list.
  static inline bool s_extra_field = false;

  const PDB_CLASS_INFO& pdb_class_info() const override;
  void serialize(PDB_SEGMENT& s) override {
    s.field("m_value", m_value);
    s.field("m_label", m_label);
    // With the switch on, the leaf is stored with one more field than the class has when it is
    // off. The flag is shared by the whole process, so a test must turn it off again before it
    // reads, or the two field lists agree and nothing is refused.
    if (s_extra_field) {
      uint8_t extra = 7;
      s.field("m_extra", extra);
    }
  }
  // The typeid comparison looks at the dynamic type of both sides, so a SAMPLE_LEAF that came back
  // in place of a SAMPLE_LEAF_EX counts as different even when value and label agree.
  virtual bool same(const SAMPLE_LEAF& o) const {
    return typeid(*this) == typeid(o) && m_value == o.m_value && m_label == o.m_label;
  }
};

// Derived from SAMPLE_LEAF: stored by its own class code, read back as itself.
class SAMPLE_LEAF_EX : public SAMPLE_LEAF {
 public:
  std::vector<int64_t> m_history;
  const PDB_CLASS_INFO& pdb_class_info() const override;
  void serialize(PDB_SEGMENT& s) override {
    // The base fields go first, so the stored form of the derived class starts like that of a
    // plain leaf. Moving this call changes the layout.
    SAMPLE_LEAF::serialize(s);
    s.field("m_history", m_history);
  }
  bool same(const SAMPLE_LEAF& o) const override {
    // The order matters: the base comparison returns false unless both objects have the same
    // dynamic type, and && then skips the cast. Without that check first, the static_cast could be
    // applied to a plain SAMPLE_LEAF.
    return SAMPLE_LEAF::same(o) && m_history == static_cast<const SAMPLE_LEAF_EX&>(o).m_history;
  }
};

// Value records: held by value, registered as value record classes, with an
// identity member that the store fills in.
struct SAMPLE_VALUE_BASE {
  uint32_t m_pdb_object_id = PDB_OBJECT::PDB_NEW_OBJECT_ID;
  // A defaulted comparison in a derived struct compares the base part too. Returning true here
  // keeps the identity out of the result, so a record numbered 3 equals one that still has the
  // new-object id if the rest matches.
  bool operator==(const SAMPLE_VALUE_BASE&) const { return true; }  // content only
};

struct SAMPLE_VALUE : SAMPLE_VALUE_BASE {
  uint16_t m_col = 0;
  std::string m_name;
  std::vector<SAMPLE_POINT> m_points;
  bool operator==(const SAMPLE_VALUE&) const = default;
  // A non-virtual template that needs nothing of A but a field(name, value) member. Value records
  // have no common virtual base, so the concrete type has to be known where serialize() is called.
  template <class A> void serialize(A& a) {
    a.field("m_col", m_col);
    a.field("m_name", m_name);
    a.field("m_points", m_points);
  }
};

struct SAMPLE_VALUE_ROOT : SAMPLE_VALUE_BASE {
  // Covers three ways of holding a value record: in a list that may be null, in lists under a map
  // key, and directly as a member. Records are numbered in the order of the serialize() calls
  // below, which the tests check number by number.
  std::unique_ptr<std::vector<SAMPLE_VALUE>> m_list;
  std::map<uint16_t, std::vector<SAMPLE_VALUE>> m_map;
  SAMPLE_VALUE m_single;
  template <class A> void serialize(A& a) {
    a.field("m_list", m_list);
    a.field("m_map", m_map);
    a.field("m_single", m_single);
  }
};

// A chain of owned objects (for nesting limits).
class SAMPLE_NODE : public PDB_OBJECT {
 public:
  // Each link owns the next one, so writing or reading a chain of n nodes nests n objects deep.
  std::unique_ptr<SAMPLE_NODE> m_next;
  const PDB_CLASS_INFO& pdb_class_info() const override;
  void serialize(PDB_SEGMENT& s) override { s.field("m_next", m_next); }
};

// A shared object that can refer to another shared object.
class SAMPLE_SHARED_NODE : public PDB_OBJECT {
 public:
  uint16_t m_tag = 0;
  // Two pointers may lead to the same node, and it must come back as one node. A chain that leads
  // back to its own start also keeps itself alive, so whoever builds one has to break it by hand.
  std::shared_ptr<SAMPLE_SHARED_NODE> m_next;
  const PDB_CLASS_INFO& pdb_class_info() const override;
  void serialize(PDB_SEGMENT& s) override {
    s.field("m_tag", m_tag);
    s.field("m_next", m_next);
  }
};

// A few fields in an order that hand-made store bodies can follow.
class SAMPLE_HOLDER : public PDB_OBJECT {
 public:
  std::vector<std::unique_ptr<SAMPLE_LEAF>> m_items;
  std::unique_ptr<SAMPLE_LEAF> m_first;
  std::unique_ptr<SAMPLE_LEAF> m_second;
  bool m_flag = false;
  char m_code[4] = {};
  const PDB_CLASS_INFO& pdb_class_info() const override;
  void serialize(PDB_SEGMENT& s) override {
    // The tests spell out bodies for this class byte by byte: a list count, two object references,
    // one byte for the flag, four for the code, then a digest. Reordering or adding a field here
    // means changing those bodies too.
    s.field("m_items", m_items);
    s.field("m_first", m_first);
    s.field("m_second", m_second);
    s.field("m_flag", m_flag);
    s.field("m_code", m_code);
  }
};

class SAMPLE_RECORD : public PDB_OBJECT {
 public:
  uint8_t m_u8 = 0;
  uint16_t m_u16 = 0;
  uint32_t m_u32 = 0;
  uint64_t m_u64 = 0;
  int8_t m_i8 = 0;
  int16_t m_i16 = 0;
  int32_t m_i32 = 0;
  int64_t m_i64 = 0;
  bool m_flag = false;
  SAMPLE_KIND m_kind = SAMPLE_KIND_A;
  double m_ratio = 0.0;
  std::string m_text;
  std::vector<uint8_t> m_bytes;
  std::vector<uint16_t> m_words;
  std::list<std::string> m_names;
  uint32_t m_fixed[8] = {};
  std::array<uint16_t, 4> m_spare = {};
  char m_cfg[16] = {};
  // Held as a std::string but stored through fixed_text() with a width of 64. A text of 64
  // characters is already refused on write, because the end mark needs room as well.
  std::string m_device_name;  // a 64-byte text field
  std::map<std::string, std::vector<uint16_t>> m_tag_lists;
  std::map<uint16_t, std::vector<std::unique_ptr<SAMPLE_LEAF>>> m_by_number;
  std::unique_ptr<SAMPLE_LEAF> m_owned;
  // make_sample_record() leaves this one and m_missing_list null, so that a null object and a null
  // list are stored next to filled ones of the same types.
  std::unique_ptr<SAMPLE_LEAF> m_none;
  // Declared as a pointer to the base class but filled with a SAMPLE_LEAF_EX, so the reader has to
  // choose the type to create from the stored class code.
  std::unique_ptr<SAMPLE_LEAF> m_poly;
  std::vector<std::unique_ptr<SAMPLE_LEAF>> m_leaves;
  std::shared_ptr<SAMPLE_SHARED_NODE> m_shared_a;
  std::shared_ptr<SAMPLE_SHARED_NODE> m_shared_b;
  std::unique_ptr<std::vector<uint32_t>> m_optional_list;
  std::unique_ptr<std::vector<uint32_t>> m_missing_list;
  std::vector<SAMPLE_POINT> m_points;
  std::pair<uint8_t, std::string> m_pair;
  std::vector<SAMPLE_VALUE> m_values;
  // Owned record of the same class. The recursion of serialize() and same_record() ends at the
  // record whose m_child is null.
  std::unique_ptr<SAMPLE_RECORD> m_child;

  const PDB_CLASS_INFO& pdb_class_info() const override;
  void serialize(PDB_SEGMENT& s) override {
    s.field("m_u8", m_u8);
    s.field("m_u16", m_u16);
    s.field("m_u32", m_u32);
    s.field("m_u64", m_u64);
    s.field("m_i8", m_i8);
    s.field("m_i16", m_i16);
    s.field("m_i32", m_i32);
    s.field("m_i64", m_i64);
    s.field("m_flag", m_flag);
    s.field("m_kind", m_kind);
    s.field("m_ratio", m_ratio);
    s.field("m_text", m_text);
    s.field("m_bytes", m_bytes);
    s.field("m_words", m_words);
    s.field("m_names", m_names);
    s.field("m_fixed", m_fixed);
    s.field("m_spare", m_spare);
    s.field("m_cfg", m_cfg);
    s.fixed_text("m_device_name", m_device_name, 64);
    s.field("m_tag_lists", m_tag_lists);
    s.field("m_by_number", m_by_number);
    s.field("m_owned", m_owned);
    s.field("m_none", m_none);
    s.field("m_poly", m_poly);
    s.field("m_leaves", m_leaves);
    s.field("m_shared_a", m_shared_a);
    s.field("m_shared_b", m_shared_b);
    s.field("m_optional_list", m_optional_list);
    s.field("m_missing_list", m_missing_list);
    s.field("m_points", m_points);
    s.field("m_pair", m_pair);
    s.field("m_values", m_values);
    s.field("m_child", m_child);
  }
};

// These references are inline variables, so the program holds one of each however many sources
// include the header, and each registration runs once. A second registration of a code is reported
// as an internal error and yields the class that had the code first, so every code here must be
// unique.
inline const PDB_CLASS_INFO& g_sample_leaf_info =
    PDB_CLASS_INFO::register_class<SAMPLE_LEAF>("SAMPLE_LEAF", 0x7E570001u);
inline const PDB_CLASS_INFO& g_sample_leaf_ex_info =
    PDB_CLASS_INFO::register_class<SAMPLE_LEAF_EX>("SAMPLE_LEAF_EX", 0x7E570002u);
inline const PDB_CLASS_INFO& g_sample_node_info =
    PDB_CLASS_INFO::register_class<SAMPLE_NODE>("SAMPLE_NODE", 0x7E570003u);
inline const PDB_CLASS_INFO& g_sample_shared_node_info =
    PDB_CLASS_INFO::register_class<SAMPLE_SHARED_NODE>("SAMPLE_SHARED_NODE", 0x7E570004u);
inline const PDB_CLASS_INFO& g_sample_record_info =
    PDB_CLASS_INFO::register_class<SAMPLE_RECORD>("SAMPLE_RECORD", 0x7E570005u);

inline const PDB_CLASS_INFO& g_sample_value_info =
    PDB_CLASS_INFO::register_value_class<SAMPLE_VALUE>("SAMPLE_VALUE", 0x7E570007u);
inline const PDB_CLASS_INFO& g_sample_value_root_info =
    PDB_CLASS_INFO::register_value_class<SAMPLE_VALUE_ROOT>("SAMPLE_VALUE_ROOT", 0x7E570008u);
inline const PDB_CLASS_INFO& g_sample_holder_info =
    PDB_CLASS_INFO::register_class<SAMPLE_HOLDER>("SAMPLE_HOLDER", 0x7E570006u);

// Defined down here because each body names a registration variable, and those in turn need the
// complete classes.
inline const PDB_CLASS_INFO& SAMPLE_HOLDER::pdb_class_info() const { return g_sample_holder_info; }
inline const PDB_CLASS_INFO& SAMPLE_LEAF::pdb_class_info() const { return g_sample_leaf_info; }
inline const PDB_CLASS_INFO& SAMPLE_LEAF_EX::pdb_class_info() const { return g_sample_leaf_ex_info; }
inline const PDB_CLASS_INFO& SAMPLE_NODE::pdb_class_info() const { return g_sample_node_info; }
inline const PDB_CLASS_INFO& SAMPLE_SHARED_NODE::pdb_class_info() const {
  return g_sample_shared_node_info;
}
inline const PDB_CLASS_INFO& SAMPLE_RECORD::pdb_class_info() const { return g_sample_record_info; }

inline std::unique_ptr<SAMPLE_LEAF> make_sample_leaf(uint32_t value, const std::string& label) {
  auto leaf = std::make_unique<SAMPLE_LEAF>();
  leaf->m_value = value;
  leaf->m_label = label;
  return leaf;
}

// A record with every field filled (extreme values where they matter).
inline std::unique_ptr<SAMPLE_RECORD> make_sample_record() {
  auto r = std::make_unique<SAMPLE_RECORD>();
  r->m_u8 = 0xFE;
  r->m_u16 = 0xBEEF;
  r->m_u32 = 0xDEADBEEF;
  r->m_u64 = 0x0123456789ABCDEFull;
  r->m_i8 = -128;
  r->m_i16 = -12345;
  r->m_i32 = -100;
  r->m_i64 = INT64_MIN;
  r->m_flag = true;
  r->m_kind = SAMPLE_KIND_B;
  r->m_ratio = -2.5;
  // The explicit length of 16 keeps the zero byte and what follows: 10 characters, the zero, then
  // 5 more. Built from the literal alone, the string would stop after 10.
  r->m_text = std::string("text with \0 zero", 16);
  r->m_bytes = {0x00, 0xFF, 0x80, 0x01};
  r->m_words = {1, 2, 0xFFFF};
  r->m_names = {"pof", "", "jic"};
  // Gives each element its own pattern, from 0 at index 0 to 0x77777777 at index 7, so a swapped
  // or skipped element shows.
  for (uint32_t i = 0; i < 8; ++i) r->m_fixed[i] = 0x11111111u * i;
  r->m_spare = {9, 8, 7, 6};
  std::strcpy(r->m_cfg, "CDE128");
  r->m_device_name = "flash device with a long name";
  r->m_tag_lists["sof"] = {1, 2, 3, 8};
  r->m_tag_lists["pof"] = {};
  r->m_by_number[7].push_back(make_sample_leaf(70, "seventy"));
  r->m_by_number[7].push_back(make_sample_leaf(71, "seventy-one"));
  // operator[] creates the entry, so key 0 exists with an empty list. It sorts before key 7 but
  // holds no objects, which leaves identity 2 to the first leaf under 7.
  r->m_by_number[0];
  r->m_owned = make_sample_leaf(5, "owned");
  // Filled through a pointer to the derived class, since m_history cannot be reached through
  // m_poly.
  auto ex = std::make_unique<SAMPLE_LEAF_EX>();
  ex->m_value = 6;
  ex->m_label = "derived";
  ex->m_history = {-1, 0, INT64_MAX};
  r->m_poly = std::move(ex);
  r->m_leaves.push_back(make_sample_leaf(1, "one"));
  r->m_leaves.push_back(make_sample_leaf(2, "two"));
  auto tail = std::make_shared<SAMPLE_SHARED_NODE>();
  tail->m_tag = 2;
  auto head = std::make_shared<SAMPLE_SHARED_NODE>();
  head->m_tag = 1;
  head->m_next = tail;
  r->m_shared_a = head;
  r->m_shared_b = tail;  // reached twice: through head and directly
  // The inner vector is needed for its braces: it holds the two elements 3 and 4, while passing 3
  // and 4 straight to make_unique would give three elements of value 4.
  r->m_optional_list = std::make_unique<std::vector<uint32_t>>(std::vector<uint32_t>{3, 4});
  r->m_points = {{1, -1}, {0xFFFF, INT32_MIN}};
  r->m_pair = {42, "answer"};
  r->m_values.resize(2);
  // The two records are filled in opposite ways: the first has a column and a name but no points,
  // the second has one point and defaults elsewhere.
  r->m_values[0].m_col = 3;
  r->m_values[0].m_name = "value";
  r->m_values[1].m_points = {{5, 6}};
  // Apart from its text the child keeps its defaults, so the same tree also stores a record with
  // empty lists and null pointers.
  r->m_child = std::make_unique<SAMPLE_RECORD>();
  r->m_child->m_text = "child";
  return r;
}

inline bool same_leaf(const std::unique_ptr<SAMPLE_LEAF>& a, const std::unique_ptr<SAMPLE_LEAF>& b) {
  // Two null pointers are equal and a null never equals an object. Past this line both can be
  // dereferenced.
  if (!a || !b) return !a && !b;
  return a->same(*b);
}

inline bool same_leaves(const std::vector<std::unique_ptr<SAMPLE_LEAF>>& a,
                        const std::vector<std::unique_ptr<SAMPLE_LEAF>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_leaf(a[i], b[i])) return false;
  return true;
}

// Compares tags along two chains, not whether nodes are shared; the round trip test checks that by
// address.
inline bool same_shared(const std::shared_ptr<SAMPLE_SHARED_NODE>& a,
                        const std::shared_ptr<SAMPLE_SHARED_NODE>& b, int depth = 0) {
  if (!a || !b) return !a && !b;
  // Ends the recursion on a chain that leads back to itself. Nine nodes, at depths 0 to 8, can
  // still be equal because the null check comes first; a tenth makes the result false.
  if (depth > 8) return false;
  return a->m_tag == b->m_tag && same_shared(a->m_next, b->m_next, depth + 1);
}

// Field-by-field equality of two records and everything they hold.
inline bool same_record(const SAMPLE_RECORD& a, const SAMPLE_RECORD& b) {
  // m_cfg is compared as text, so bytes after its end mark do not count, and both arrays must hold
  // an end mark. The members of m_values are compared without their identities.
  if (a.m_u8 != b.m_u8 || a.m_u16 != b.m_u16 || a.m_u32 != b.m_u32 || a.m_u64 != b.m_u64 ||
      a.m_i8 != b.m_i8 || a.m_i16 != b.m_i16 || a.m_i32 != b.m_i32 || a.m_i64 != b.m_i64 ||
      a.m_flag != b.m_flag || a.m_kind != b.m_kind || a.m_ratio != b.m_ratio ||
      a.m_text != b.m_text || a.m_bytes != b.m_bytes || a.m_words != b.m_words ||
      a.m_names != b.m_names || std::memcmp(a.m_fixed, b.m_fixed, sizeof a.m_fixed) != 0 ||
      a.m_spare != b.m_spare || std::strcmp(a.m_cfg, b.m_cfg) != 0 ||
      a.m_device_name != b.m_device_name || a.m_tag_lists != b.m_tag_lists ||
      a.m_points != b.m_points || a.m_pair != b.m_pair || a.m_values != b.m_values)
    return false;
  // The map's own == would compare the owning pointers by address and fail for any copy. With
  // equal sizes and unique keys, finding each key of a in b is enough to show that the key sets
  // match.
  if (a.m_by_number.size() != b.m_by_number.size()) return false;
  for (const auto& [key, leaves] : a.m_by_number) {
    auto other = b.m_by_number.find(key);
    if (other == b.m_by_number.end() || !same_leaves(leaves, other->second)) return false;
  }
  if (!same_leaf(a.m_owned, b.m_owned) || !same_leaf(a.m_none, b.m_none) ||
      !same_leaf(a.m_poly, b.m_poly) || !same_leaves(a.m_leaves, b.m_leaves))
    return false;
  if (!same_shared(a.m_shared_a, b.m_shared_a) || !same_shared(a.m_shared_b, b.m_shared_b))
    return false;
  // Keeps a missing list apart from an empty one: null equals only null, and contents are compared
  // when both exist.
  auto same_optional = [](const std::unique_ptr<std::vector<uint32_t>>& x,
                          const std::unique_ptr<std::vector<uint32_t>>& y) {
    if (!x || !y) return !x && !y;
    return *x == *y;
  };
  if (!same_optional(a.m_optional_list, b.m_optional_list) ||
      !same_optional(a.m_missing_list, b.m_missing_list))
    return false;
  if (!a.m_child || !b.m_child) return !a.m_child && !b.m_child;
  return same_record(*a.m_child, *b.m_child);
}
