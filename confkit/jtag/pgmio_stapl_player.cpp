#include "confkit/jtag/pgmio_stapl_player.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/jtag/pgmio_stapl_code.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/pathkit.h"

namespace {

using K = PGMIO_STAPL_STMT_KIND;
using E = PGMIO_STAPL_EXPR_KIND;
using O = PGMIO_STAPL_OP;

std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// A run stops by throwing one of these; nothing else is thrown.
struct FAULT {
  std::string what;
};
struct EXIT_REQUEST {
  int code;
};

// A value while an expression is evaluated.
struct VALUE {
  enum KIND { INT, BOOL, BITS, TEXT } kind = INT;
  int32_t i = 0;  // INT, and BOOL as 0 or 1
  PGMIO_JTAG_BITS bits;
  std::string text;

  static VALUE of_int(int32_t v) {
    VALUE x;
    x.i = v;
    return x;
  }
  static VALUE of_bool(bool v) {
    VALUE x;
    x.kind = BOOL;
    x.i = v ? 1 : 0;
    return x;
  }
};

struct VARIABLE {
  std::string name;  // as declared
  uint8_t type = PGMIO_STAPL_BOOLEAN;
  bool array = false;
  uint32_t count = 1;
  int32_t scalar = 0;
  PGMIO_JTAG_BITS bits;       // a Boolean array
  std::vector<int32_t> ints;  // an integer array
  int block = -1;             // the DATA block it belongs to (-1: a procedure's)
  uint64_t held_bits() const { return array ? (type == PGMIO_STAPL_INTEGER ? 32ull * count : count) : 32; }
};

struct LOOP {
  size_t for_index;  // the FOR statement
  int32_t limit;
  int32_t step;
};

struct FRAME {
  const PGMIO_STAPL_BLOCK* block = nullptr;
  size_t block_index = 0;
  size_t pc = 0;
  std::unordered_map<std::string, VARIABLE> locals;
  std::vector<LOOP> loops;
};

// What the player learns of each block before a run: labels, the FOR of
// each NEXT, the blocks it uses.
struct BLOCK_INFO {
  std::unordered_map<std::string, size_t> labels;
  std::unordered_map<size_t, size_t> for_of_next;
  std::vector<bool> uses;  // by block index
};

int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

struct PGMIO_STAPL_PLAYER::IMPL {
  const PGMIO_STAPL_PROGRAM& program;
  PGMIO_JTAG_ENGINE& engine;
  const PGMIO_STAPL_LIMITS& limits;
  PGMIO_STAPL_PLAYER& player;

  std::unordered_map<std::string, size_t> block_by_name;
  std::vector<BLOCK_INFO> info;
  std::unordered_map<std::string, VARIABLE> globals;
  std::vector<FRAME> frames;
  std::vector<int32_t> stack;
  uint64_t steps = 0;
  uint64_t held_bits = 0;
  uint32_t line = 0;
  PGMIO_STAPL_SCAN_TRACE* pending_trace = nullptr;

  IMPL(const PGMIO_STAPL_PROGRAM& p, PGMIO_JTAG_ENGINE& e, const PGMIO_STAPL_LIMITS& l, PGMIO_STAPL_PLAYER& pl)
      : program(p), engine(e), limits(l), player(pl) {}

  [[noreturn]] void fault(const std::string& what) { throw FAULT{what}; }

  // ---------------------------------------------------------------- set-up

  void prepare() {
    for (size_t b = 0; b < program.blocks.size(); ++b) block_by_name[upper(program.blocks[b].name)] = b;
    info.resize(program.blocks.size());
    for (size_t b = 0; b < program.blocks.size(); ++b) {
      const PGMIO_STAPL_BLOCK& block = program.blocks[b];
      BLOCK_INFO& bi = info[b];
      bi.uses.assign(program.blocks.size(), false);
      bi.uses[b] = true;
      for (const std::string& u : block.uses) {
        auto it = block_by_name.find(upper(u));
        if (it != block_by_name.end()) bi.uses[it->second] = true;
      }
      std::vector<std::pair<std::string, size_t>> open;
      for (size_t i = 0; i < block.statements.size(); ++i) {
        const PGMIO_STAPL_STATEMENT& s = block.statements[i];
        if (!s.label.empty()) bi.labels[upper(s.label)] = i;
        if (s.kind == K::FOR) open.emplace_back(upper(s.name), i);
        if (s.kind == K::NEXT) {
          const std::string n = upper(s.name);
          for (size_t k = open.size(); k-- > 0;) {
            if (open[k].first == n) {
              bi.for_of_next[i] = open[k].second;
              open.resize(k);
              break;
            }
          }
        }
      }
    }
  }

  void hold(uint64_t bits) {
    if (bits > limits.max_variable_bits || held_bits > limits.max_variable_bits - bits) {
      fault("the variables would hold more than " + std::to_string(limits.max_variable_bits) + " bits");
    }
    held_bits += bits;
  }

  // Makes a variable from its declaration, with its initial value.
  VARIABLE make_variable(const PGMIO_STAPL_STATEMENT& s, int block) {
    const PGMIO_STAPL_DECL& d = s.decl;
    VARIABLE v;
    v.name = s.name;
    v.type = d.type;
    v.array = d.array;
    v.count = d.array ? d.count : 1;
    v.block = block;
    hold(v.held_bits());
    if (v.array && v.type == PGMIO_STAPL_BOOLEAN) v.bits.resize(v.count);
    if (v.array && v.type == PGMIO_STAPL_INTEGER) v.ints.assign(v.count, 0);
    switch (d.init) {
      case PGMIO_STAPL_INIT::NONE: break;
      case PGMIO_STAPL_INIT::EXPR: {
        if (d.values.empty()) fault("no initial value for " + s.name);
        VALUE x = eval(d.values[0]);
        if (v.array) {
          // A whole array from an array value.
          store_array(v, x);
        } else {
          v.scalar = v.type == PGMIO_STAPL_BOOLEAN ? to_bool(x, "the initial value of " + s.name)
                                                   : to_int(x, "the initial value of " + s.name);
        }
        break;
      }
      case PGMIO_STAPL_INIT::LIST: {
        if (!v.array) fault("a list of values for the scalar " + s.name);
        if (d.values.size() > v.count) fault("more initial values than " + s.name + " holds");
        for (size_t k = 0; k < d.values.size(); ++k) {
          VALUE x = eval(d.values[k]);
          if (v.type == PGMIO_STAPL_INTEGER) v.ints[k] = to_int(x, "an initial value of " + s.name);
          else v.bits.set(k, to_bool(x, "an initial value of " + s.name) != 0);
        }
        break;
      }
      case PGMIO_STAPL_INIT::HEX:
      case PGMIO_STAPL_INIT::BINARY:
      case PGMIO_STAPL_INIT::PACKED: {
        if (v.type != PGMIO_STAPL_BOOLEAN) fault("Boolean array data for the INTEGER " + s.name);
        if (!v.array) {
          v.scalar = !d.data.empty() && (d.data[0] & 1) ? 1 : 0;
          break;
        }
        const size_t n = v.bits.bytes.size() < d.data.size() ? v.bits.bytes.size() : d.data.size();
        for (size_t k = 0; k < n; ++k) v.bits.bytes[k] = d.data[k];
        v.bits.resize(v.count);  // clears bits past the end
        break;
      }
    }
    return v;
  }

  void declare_in_block(const PGMIO_STAPL_BLOCK& block, size_t index) {
    for (const PGMIO_STAPL_STATEMENT& s : block.statements) {
      line = s.line;
      if (s.kind != K::DECLARE) continue;
      const std::string key = upper(s.name);
      auto old = globals.find(key);
      if (old != globals.end()) {
        held_bits -= old->second.held_bits();
        globals.erase(old);
      }
      VARIABLE v = make_variable(s, static_cast<int>(index));
      globals.emplace(key, std::move(v));
    }
  }

  // ---------------------------------------------------------------- names

  VARIABLE& lookup(const std::string& name) {
    const std::string key = upper(name);
    if (!frames.empty()) {
      FRAME& f = frames.back();
      auto l = f.locals.find(key);
      if (l != f.locals.end()) return l->second;
      auto g = globals.find(key);
      if (g != globals.end()) {
        if (g->second.block >= 0 && !info[f.block_index].uses[static_cast<size_t>(g->second.block)]) {
          fault(name + " belongs to " + program.blocks[static_cast<size_t>(g->second.block)].name + ", which " +
                f.block->name + " does not USE");
        }
        return g->second;
      }
    } else {
      auto g = globals.find(key);
      if (g != globals.end()) return g->second;
    }
    fault("undefined name " + name);
  }

  // ---------------------------------------------------------------- values

  int32_t to_int(const VALUE& x, const std::string& what) {
    if (x.kind == VALUE::INT || x.kind == VALUE::BOOL) return x.i;
    if (x.kind == VALUE::BITS) fault(what + " is a Boolean array, not an integer (INT() converts it)");
    fault(what + " is a text, not an integer");
  }

  int32_t to_bool(const VALUE& x, const std::string& what) {
    if (x.kind == VALUE::BOOL) return x.i;
    if (x.kind == VALUE::INT) {
      if (x.i == 0 || x.i == 1) return x.i;
      fault(what + " is the integer " + std::to_string(x.i) + ", not a Boolean (BOOL() converts it)");
    }
    if (x.kind == VALUE::BITS && x.bits.size == 1) return x.bits.get(0) ? 1 : 0;
    if (x.kind == VALUE::BITS) fault(what + " is a Boolean array of " + std::to_string(x.bits.size) + " bits, not a Boolean");
    fault(what + " is a text, not a Boolean");
  }

  bool truth(const VALUE& x, const std::string& what) {
    if (x.kind == VALUE::INT) return x.i != 0;
    return to_bool(x, what) != 0;
  }

  PGMIO_JTAG_BITS to_bits(const VALUE& x, const std::string& what) {
    if (x.kind == VALUE::BITS) return x.bits;
    if (x.kind == VALUE::BOOL || (x.kind == VALUE::INT && (x.i == 0 || x.i == 1))) return PGMIO_JTAG_BITS(1, x.i != 0);
    fault(what + " is not a Boolean array");
  }

  int64_t index_value(const PGMIO_STAPL_EXPR& e) { return to_int(eval(e), "an index"); }

  void check_index(const VARIABLE& v, int64_t i) {
    if (i < 0 || i >= static_cast<int64_t>(v.count)) {
      fault("index " + std::to_string(i) + " is outside " + v.name + "[" + std::to_string(v.count) + "]");
    }
  }

  // The slice's elements: element k is at first + k * direction.
  struct SLICE {
    int64_t first;
    int64_t direction;
    size_t length;
  };

  SLICE slice_of(const VARIABLE& v, const PGMIO_STAPL_EXPR& e) {
    if (!v.array) fault(v.name + " is not an array");
    const int64_t left = index_value(e.args[0]);
    const int64_t right = index_value(e.args[1]);
    check_index(v, left);
    check_index(v, right);
    // a[left .. right]: element 0 of the slice is the one written on the
    // right (a[7..0] has a[0] first; a[0..7] has a[7] first).
    SLICE s;
    s.first = right;
    s.direction = left >= right ? 1 : -1;
    s.length = static_cast<size_t>((left >= right ? left - right : right - left) + 1);
    return s;
  }

  VALUE eval(const PGMIO_STAPL_EXPR& e) {
    switch (e.kind) {
      case E::NONE: fault("a value is missing");
      case E::NUMBER: return VALUE::of_int(e.number);
      case E::STRING: {
        VALUE x;
        x.kind = VALUE::TEXT;
        x.text = e.name;
        return x;
      }
      case E::LITERAL: {
        VALUE x;
        x.kind = VALUE::BITS;
        x.bits.resize(e.bits);
        for (size_t k = 0; k < x.bits.bytes.size() && k < e.data.size(); ++k) x.bits.bytes[k] = e.data[k];
        x.bits.resize(e.bits);
        return x;
      }
      case E::VARIABLE: {
        VARIABLE& v = lookup(e.name);
        if (!v.array) return v.type == PGMIO_STAPL_BOOLEAN ? VALUE::of_bool(v.scalar != 0) : VALUE::of_int(v.scalar);
        if (v.type == PGMIO_STAPL_INTEGER) fault("the INTEGER array " + v.name + " is used as one value");
        VALUE x;
        x.kind = VALUE::BITS;
        x.bits = v.bits;
        return x;
      }
      case E::INDEX: {
        VARIABLE& v = lookup(e.name);
        if (!v.array) fault(v.name + " is not an array");
        const int64_t i = index_value(e.args[0]);
        check_index(v, i);
        if (v.type == PGMIO_STAPL_INTEGER) return VALUE::of_int(v.ints[static_cast<size_t>(i)]);
        return VALUE::of_bool(v.bits.get(static_cast<size_t>(i)));
      }
      case E::SLICE: {
        VARIABLE& v = lookup(e.name);
        const SLICE s = slice_of(v, e);
        if (v.type == PGMIO_STAPL_INTEGER) fault("the INTEGER array " + v.name + " is sliced");
        VALUE x;
        x.kind = VALUE::BITS;
        x.bits.resize(s.length);
        if (s.direction > 0) {
          x.bits.copy_from(v.bits, static_cast<size_t>(s.first), 0, s.length);
        } else {
          for (size_t k = 0; k < s.length; ++k) x.bits.set(k, v.bits.get(static_cast<size_t>(s.first - static_cast<int64_t>(k))));
        }
        return x;
      }
      case E::UNARY: return unary(e);
      case E::BINARY: return binary(e);
      case E::FUNCTION: return function(e);
    }
    fault("an expression of an unknown kind");
  }

  VALUE unary(const PGMIO_STAPL_EXPR& e) {
    VALUE a = eval(e.args[0]);
    switch (e.op) {
      case O::NEGATE: return VALUE::of_int(wrap(-static_cast<int64_t>(to_int(a, "the operand of -"))));
      case O::INVERT: return VALUE::of_int(~to_int(a, "the operand of ~"));
      case O::NOT: return VALUE::of_bool(!truth(a, "the operand of !"));
      default: fault("an unknown operator");
    }
  }

  VALUE binary(const PGMIO_STAPL_EXPR& e) {
    const O op = e.op;
    if (op == O::LAND || op == O::LOR) {
      // Both sides are evaluated only as far as needed.
      const bool left = truth(eval(e.args[0]), "the left of a logical operator");
      if (op == O::LAND && !left) return VALUE::of_bool(false);
      if (op == O::LOR && left) return VALUE::of_bool(true);
      return VALUE::of_bool(truth(eval(e.args[1]), "the right of a logical operator"));
    }
    VALUE a = eval(e.args[0]);
    VALUE b = eval(e.args[1]);
    if ((op == O::EQ || op == O::NE) && (a.kind == VALUE::BITS || b.kind == VALUE::BITS)) {
      const PGMIO_JTAG_BITS x = to_bits(a, "the left of a comparison");
      const PGMIO_JTAG_BITS y = to_bits(b, "the right of a comparison");
      if (x.size != y.size) fault("Boolean arrays of " + std::to_string(x.size) + " and " + std::to_string(y.size) + " bits are compared");
      return VALUE::of_bool((x == y) == (op == O::EQ));
    }
    const bool both_bool = a.kind == VALUE::BOOL && b.kind == VALUE::BOOL;
    const int64_t x = to_int(a, "the left operand");
    const int64_t y = to_int(b, "the right operand");
    switch (op) {
      case O::MUL: return VALUE::of_int(wrap(x * y));
      case O::DIV:
        if (y == 0) fault("division by zero");
        return VALUE::of_int(wrap(x / y));
      case O::MOD:
        if (y == 0) fault("division by zero");
        return VALUE::of_int(wrap(x % y));
      case O::ADD: return VALUE::of_int(wrap(x + y));
      case O::SUB: return VALUE::of_int(wrap(x - y));
      case O::SHL:
        if (y < 0) fault("a negative shift count");
        return VALUE::of_int(y >= 32 ? 0 : wrap(static_cast<int64_t>(static_cast<uint32_t>(x) << y)));
      case O::SHR:
        if (y < 0) fault("a negative shift count");
        return VALUE::of_int(static_cast<int32_t>(x >> (y >= 32 ? 31 : y)));
      case O::LT: return VALUE::of_bool(x < y);
      case O::LE: return VALUE::of_bool(x <= y);
      case O::GT: return VALUE::of_bool(x > y);
      case O::GE: return VALUE::of_bool(x >= y);
      case O::EQ: return VALUE::of_bool(x == y);
      case O::NE: return VALUE::of_bool(x != y);
      case O::AND: return both_bool ? VALUE::of_bool((x & y) != 0) : VALUE::of_int(static_cast<int32_t>(x & y));
      case O::OR: return both_bool ? VALUE::of_bool((x | y) != 0) : VALUE::of_int(static_cast<int32_t>(x | y));
      case O::XOR: return both_bool ? VALUE::of_bool((x ^ y) != 0) : VALUE::of_int(static_cast<int32_t>(x ^ y));
      default: fault("an unknown operator");
    }
  }

  VALUE function(const PGMIO_STAPL_EXPR& e) {
    if (e.args.empty()) fault("a function without its argument");
    VALUE a = eval(e.args[0]);
    switch (e.op) {
      case O::INT: {
        if (a.kind != VALUE::BITS) return VALUE::of_int(to_int(a, "the argument of INT"));
        if (a.bits.size > 32) fault("INT of " + std::to_string(a.bits.size) + " bits (at most 32)");
        uint32_t v = 0;
        for (size_t k = 0; k < a.bits.size; ++k) v |= static_cast<uint32_t>(a.bits.get(k)) << k;
        return VALUE::of_int(static_cast<int32_t>(v));
      }
      case O::BOOL:
        if (a.kind == VALUE::INT) return VALUE::of_bool(a.i != 0);
        return VALUE::of_bool(to_bool(a, "the argument of BOOL") != 0);
      case O::ABS: {
        const int64_t v = to_int(a, "the argument of ABS");
        return VALUE::of_int(wrap(v < 0 ? -v : v));
      }
      case O::CHR: {
        const int32_t v = to_int(a, "the argument of CHR$");
        if (v < 0 || v > 255) fault("CHR$ of " + std::to_string(v) + " (0 to 255)");
        VALUE x;
        x.kind = VALUE::TEXT;
        x.text = std::string(1, static_cast<char>(v));
        return x;
      }
      case O::LOG2: {
        const int32_t v = to_int(a, "the argument of LOG2");
        if (v <= 0) fault("LOG2 of " + std::to_string(v));
        int32_t r = 0;
        while ((static_cast<int64_t>(1) << r) < v) ++r;
        return VALUE::of_int(r);
      }
      case O::SQRT: {
        const int32_t v = to_int(a, "the argument of SQRT");
        if (v < 0) fault("SQRT of " + std::to_string(v));
        int64_t r = 0;
        while ((r + 1) * (r + 1) <= v) ++r;
        return VALUE::of_int(static_cast<int32_t>(r));
      }
      case O::CEIL:
      case O::FLOOR: return VALUE::of_int(to_int(a, "the argument of CEIL or FLOOR"));
      default: fault("an unknown function");
    }
  }

  // ---------------------------------------------------------------- stores

  void store_array(VARIABLE& v, const VALUE& x) {
    if (v.type == PGMIO_STAPL_INTEGER) fault("the INTEGER array " + v.name + " is given one value");
    const PGMIO_JTAG_BITS bits = to_bits(x, "the value for " + v.name);
    if (bits.size != v.count) {
      fault(std::to_string(bits.size) + " bits for " + v.name + "[" + std::to_string(v.count) + "]");
    }
    v.bits = bits;
  }

  void store(const PGMIO_STAPL_EXPR& target, const VALUE& x) {
    if (target.kind != E::VARIABLE && target.kind != E::INDEX && target.kind != E::SLICE) {
      fault("a value is assigned to something that is not a variable");
    }
    VARIABLE& v = lookup(target.name);
    if (target.kind == E::VARIABLE) {
      if (v.array) {
        store_array(v, x);
      } else {
        v.scalar = v.type == PGMIO_STAPL_BOOLEAN ? to_bool(x, "the value for " + v.name) : to_int(x, "the value for " + v.name);
      }
      return;
    }
    if (!v.array) fault(v.name + " is not an array");
    if (target.kind == E::INDEX) {
      const int64_t i = index_value(target.args[0]);
      check_index(v, i);
      if (v.type == PGMIO_STAPL_INTEGER) v.ints[static_cast<size_t>(i)] = to_int(x, "the value for " + v.name);
      else v.bits.set(static_cast<size_t>(i), to_bool(x, "the value for " + v.name) != 0);
      return;
    }
    const SLICE s = slice_of(v, target);
    if (v.type == PGMIO_STAPL_INTEGER) fault("the INTEGER array " + v.name + " is sliced");
    const PGMIO_JTAG_BITS bits = to_bits(x, "the value for " + v.name);
    if (bits.size != s.length) {
      fault(std::to_string(bits.size) + " bits for a slice of " + std::to_string(s.length) + " bits of " + v.name);
    }
    if (s.direction > 0) {
      v.bits.copy_from(bits, 0, static_cast<size_t>(s.first), s.length);
    } else {
      for (size_t k = 0; k < s.length; ++k) v.bits.set(static_cast<size_t>(s.first - static_cast<int64_t>(k)), bits.get(k));
    }
  }

  // ---------------------------------------------------------------- JTAG

  PGMIO_TAP_STATE tap_state(PGMIO_STAPL_STATE s) {
    if (static_cast<uint8_t>(s) > 15) fault("an unknown JTAG state");
    return static_cast<PGMIO_TAP_STATE>(static_cast<uint8_t>(s));
  }

  // Refuses JTAG work that would take the run past its cycle limit.
  void budget(uint64_t cycles) {
    const uint64_t done = engine.cycles() - cycles_at_start;
    if (cycles > limits.max_cycles || done > limits.max_cycles - cycles) {
      fault("the run would go beyond " + std::to_string(limits.max_cycles) + " TCK cycles");
    }
  }
  uint64_t cycles_at_start = 0;

  // Refuses a wait that would take the run's waits past their limit.
  void wait_budget(uint64_t usec) {
    if (usec > limits.max_wait_usec || waited_usec > limits.max_wait_usec - usec) {
      fault("the run would wait longer than " + std::to_string(limits.max_wait_usec) + " microseconds in all");
    }
    waited_usec += usec;
  }
  uint64_t waited_usec = 0;

  void jtag_ok(bool ok, const char* what) {
    if (ok) return;
    const std::string cause = engine.error();
    fault(std::string(what) + " failed: " + (cause.empty() ? "the JTAG request cannot be met" : cause));
  }

  uint32_t length_of(const PGMIO_STAPL_EXPR& e, const char* what) {
    const int32_t n = to_int(eval(e), what);
    if (n < 0) fault(std::string(what) + " is negative (" + std::to_string(n) + ")");
    if (static_cast<uint64_t>(n) > limits.max_variable_bits) fault(std::string(what) + " " + std::to_string(n) + " is above the limit");
    return static_cast<uint32_t>(n);
  }

  // The first n bits of a scan's data operand.
  PGMIO_JTAG_BITS scan_bits(const PGMIO_STAPL_EXPR& e, uint32_t n, const char* what) {
    PGMIO_JTAG_BITS bits = to_bits(eval(e), what);
    if (bits.size < n) {
      fault(std::string(what) + " holds " + std::to_string(bits.size) + " bits, the scan " + std::to_string(n));
    }
    bits.resize(n);
    return bits;
  }

  void padding(const PGMIO_STAPL_STATEMENT& s) {
    const bool ir = s.kind == K::PREIR || s.kind == K::POSTIR;
    const uint32_t n = s.args.empty() ? 0 : length_of(s.args[0], "the padding length");
    PGMIO_JTAG_BITS bits;
    if (s.args.size() > 1 && s.args[1].kind != E::NONE) {
      bits = scan_bits(s.args[1], n, "the padding data");
    } else {
      // BYPASS (ones) for instructions, zeros for data registers.
      bits = PGMIO_JTAG_BITS(n, ir);
    }
    switch (s.kind) {
      case K::PREIR: engine.set_pre_ir(std::move(bits)); break;
      case K::POSTIR: engine.set_post_ir(std::move(bits)); break;
      case K::PREDR: engine.set_pre_dr(std::move(bits)); break;
      default: engine.set_post_dr(std::move(bits)); break;
    }
  }

  void scan(const PGMIO_STAPL_STATEMENT& s) {
    const bool ir = s.kind == K::IRSCAN;
    auto arg = [&s](size_t k) -> const PGMIO_STAPL_EXPR* {
      return k < s.args.size() && s.args[k].kind != E::NONE ? &s.args[k] : nullptr;
    };
    if (!arg(0) || !arg(1)) fault("a scan without its length or data");
    const uint32_t n = length_of(*arg(0), "the scan length");
    const PGMIO_JTAG_BITS data = scan_bits(*arg(1), n, "the scan data");
    const PGMIO_STAPL_EXPR* capture = arg(2);
    const PGMIO_STAPL_EXPR* compare = arg(3);
    PGMIO_JTAG_BITS expected, mask;
    if (compare) {
      if (!arg(4) || !arg(5)) fault("COMPARE without its mask or result");
      expected = scan_bits(*compare, n, "the expected data");
      mask = scan_bits(*arg(4), n, "the compare mask");
    }
    budget(static_cast<uint64_t>(n) + 64);
    PGMIO_JTAG_BITS tdo;
    const bool read = capture || compare || player.m_trace;
    PGMIO_STAPL_SCAN_TRACE trace;
    pending_trace = player.m_trace ? &trace : nullptr;
    jtag_ok(ir ? engine.ir_scan(data, read ? &tdo : nullptr) : engine.dr_scan(data, read ? &tdo : nullptr),
            ir ? "IRSCAN" : "DRSCAN");
    pending_trace = nullptr;
    if (capture) {
      VALUE x;
      x.kind = VALUE::BITS;
      x.bits = tdo;
      store(*capture, x);
    }
    if (compare) {
      bool same = true;
      for (size_t b = 0; b < n && same; ++b) same = !mask.get(b) || tdo.get(b) == expected.get(b);
      store(*arg(5), VALUE::of_bool(same));
    }
    if (player.m_trace) {
      trace.line = s.line;
      if (compare) {
        // Over the whole scan: padding is never compared.
        PGMIO_JTAG_BITS whole_expected(trace.length), whole_mask(trace.length);
        whole_expected.copy_from(expected, 0, trace_data_first, n);
        whole_mask.copy_from(mask, 0, trace_data_first, n);
        trace.expected = whole_expected.hex();
        trace.mask = whole_mask.hex();
      }
      player.m_trace(trace);
    }
  }

  size_t trace_data_first = 0;

  void observe(const PGMIO_JTAG_SCAN_RECORD& r) {
    if (!pending_trace) return;
    pending_trace->ir = r.ir;
    pending_trace->length = r.tdi.size;
    pending_trace->tdi = r.tdi.hex();
    pending_trace->captured = r.tdo.hex();
    trace_data_first = r.data_first;
  }

  void wait(const PGMIO_STAPL_STATEMENT& s) {
    uint64_t cycles = 0, usec = 0;
    if (s.args.size() > 0 && s.args[0].kind != E::NONE) cycles = length_of(s.args[0], "the WAIT cycles");
    if (s.args.size() > 1 && s.args[1].kind != E::NONE) usec = length_of(s.args[1], "the WAIT time");
    PGMIO_TAP_STATE wait_state = PGMIO_TAP_IDLE;
    if (!s.states.empty() && s.states[0] != PGMIO_STAPL_STATE::NONE) wait_state = tap_state(s.states[0]);
    PGMIO_TAP_STATE end_state = wait_state;
    if (s.states.size() > 1 && s.states[1] != PGMIO_STAPL_STATE::NONE) end_state = tap_state(s.states[1]);
    if (!pgmio_tap_is_stable(wait_state) || !pgmio_tap_is_stable(end_state)) {
      fault("WAIT in a state that is not stable (RESET, IDLE, DRPAUSE or IRPAUSE)");
    }
    budget(cycles + 32);
    wait_budget(usec);
    jtag_ok(engine.wait(wait_state, cycles, usec, end_state), "WAIT");
  }

  // ---------------------------------------------------------------- statements

  void call(const std::string& name) {
    auto it = block_by_name.find(upper(name));
    if (it == block_by_name.end() || program.blocks[it->second].data) fault("no procedure " + name);
    if (!frames.empty() && !info[frames.back().block_index].uses[it->second]) {
      fault(frames.back().block->name + " calls " + name + ", which it does not USE");
    }
    if (frames.size() >= limits.max_call_depth) {
      fault("calls nested deeper than " + std::to_string(limits.max_call_depth));
    }
    FRAME f;
    f.block = &program.blocks[it->second];
    f.block_index = it->second;
    frames.push_back(std::move(f));
  }

  void release_frame() {
    for (auto& [key, v] : frames.back().locals) held_bits -= v.held_bits();
    frames.pop_back();
  }

  std::string print_text(const PGMIO_STAPL_STATEMENT& s) {
    std::string text;
    for (const PGMIO_STAPL_EXPR& item : s.args) {
      VALUE x = eval(item);
      switch (x.kind) {
        case VALUE::TEXT: text += x.text; break;
        case VALUE::INT: text += std::to_string(x.i); break;
        case VALUE::BOOL: text += x.i ? "1" : "0"; break;
        case VALUE::BITS: text += x.bits.hex(); break;
      }
      if (text.size() > limits.max_print_chars) fault("a PRINT text longer than " + std::to_string(limits.max_print_chars) + " characters");
    }
    return text;
  }

  void exec(const PGMIO_STAPL_STATEMENT& s) {
    line = s.line;
    if (++steps > limits.max_steps) fault("the run went beyond " + std::to_string(limits.max_steps) + " statements");
    FRAME& f = frames.back();
    switch (s.kind) {
      case K::EMPTY: return;
      case K::ASSIGN:
        if (s.args.size() < 2) fault("an assignment without its value");
        store(s.args[0], eval(s.args[1]));
        return;
      case K::DECLARE: {
        const std::string key = upper(s.name);
        auto old = f.locals.find(key);
        if (old != f.locals.end()) {
          held_bits -= old->second.held_bits();
          f.locals.erase(old);
        }
        VARIABLE v = make_variable(s, -1);
        frames.back().locals.emplace(key, std::move(v));
        return;
      }
      case K::CALL: call(s.name); return;
      case K::GOTO: {
        auto it = info[f.block_index].labels.find(upper(s.name));
        if (it == info[f.block_index].labels.end()) fault("GOTO " + s.name + ": no such label in " + f.block->name);
        f.pc = it->second;
        return;
      }
      case K::EXIT: {
        if (s.args.empty()) fault("EXIT without its code");
        throw EXIT_REQUEST{to_int(eval(s.args[0]), "the EXIT code")};
      }
      case K::IF:
        if (s.args.empty() || s.body.empty()) fault("IF without its condition or statement");
        if (truth(eval(s.args[0]), "the IF condition")) exec(s.body[0]);
        return;
      case K::FOR: {
        if (s.args.size() < 2) fault("FOR without its bounds");
        VARIABLE& v = lookup(s.name);
        if (v.array || v.type != PGMIO_STAPL_INTEGER) fault("the FOR variable " + s.name + " is not an INTEGER scalar");
        const int32_t from = to_int(eval(s.args[0]), "the FOR start");
        const int32_t to = to_int(eval(s.args[1]), "the FOR end");
        int32_t step = 1;
        if (s.args.size() > 2 && s.args[2].kind != E::NONE) step = to_int(eval(s.args[2]), "the FOR step");
        if (step == 0) fault("a FOR step of 0");
        lookup(s.name).scalar = from;
        const size_t here = f.pc - 1;
        // Leaving a loop by GOTO and coming back starts it afresh.
        for (size_t k = 0; k < f.loops.size(); ++k) {
          if (f.loops[k].for_index == here) {
            f.loops.resize(k);
            break;
          }
        }
        if ((step > 0 && from > to) || (step < 0 && from < to)) {
          // No pass at all: on after the matching NEXT.
          size_t next = f.block->statements.size();
          for (const auto& [n, fo] : info[f.block_index].for_of_next) {
            if (fo == here && n < next) next = n;
          }
          if (next == f.block->statements.size()) fault("FOR " + s.name + " without its NEXT");
          f.pc = next + 1;
          return;
        }
        f.loops.push_back({here, to, step});
        return;
      }
      case K::NEXT: {
        auto fo = info[f.block_index].for_of_next.find(f.pc - 1);
        size_t k = f.loops.size();
        if (fo != info[f.block_index].for_of_next.end()) {
          while (k > 0 && f.loops[k - 1].for_index != fo->second) --k;
        } else {
          k = 0;
        }
        if (k == 0) fault("NEXT " + s.name + " without its FOR");
        f.loops.resize(k);
        LOOP& loop = f.loops.back();
        VARIABLE& v = lookup(s.name);
        const int64_t value = static_cast<int64_t>(v.scalar) + loop.step;
        if ((loop.step > 0 && value > loop.limit) || (loop.step < 0 && value < loop.limit)) {
          f.loops.pop_back();
          return;
        }
        v.scalar = static_cast<int32_t>(value);
        f.pc = loop.for_index + 1;
        return;
      }
      case K::IRSCAN:
      case K::DRSCAN: scan(s); return;
      case K::IRSTOP:
      case K::DRSTOP: {
        if (s.states.empty()) fault("IRSTOP or DRSTOP without its state");
        const PGMIO_TAP_STATE st = tap_state(s.states[0]);
        if (!(s.kind == K::IRSTOP ? engine.set_ir_stop(st) : engine.set_dr_stop(st))) {
          fault(std::string(pgmio_stapl_state_name(s.states[0])) + " is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE)");
        }
        return;
      }
      case K::PREIR:
      case K::POSTIR:
      case K::PREDR:
      case K::POSTDR: padding(s); return;
      case K::STATE: {
        std::vector<PGMIO_TAP_STATE> path;
        for (PGMIO_STAPL_STATE st : s.states) path.push_back(tap_state(st));
        budget(8 * path.size());
        jtag_ok(engine.walk(path), "STATE");
        return;
      }
      case K::WAIT: wait(s); return;
      case K::TRST: {
        uint64_t usec = 0;
        if (s.args.size() > 1 && s.args[1].kind != E::NONE) usec = length_of(s.args[1], "the TRST time");
        wait_budget(usec);
        jtag_ok(engine.trst(), "TRST");
        if (usec) jtag_ok(engine.wait(PGMIO_TAP_RESET, 0, usec, PGMIO_TAP_RESET), "TRST");
        return;
      }
      case K::FREQUENCY:
        if (!s.args.empty() && s.args[0].kind != E::NONE) to_int(eval(s.args[0]), "the FREQUENCY");
        return;
      case K::PRINT: {
        const std::string text = print_text(s);
        if (player.m_print) player.m_print(text);
        return;
      }
      case K::EXPORT: {
        std::string values;
        for (const PGMIO_STAPL_EXPR& item : s.args) {
          VALUE x = eval(item);
          if (!values.empty()) values += ", ";
          if (x.kind == VALUE::BITS) values += "$" + x.bits.hex();
          else if (x.kind == VALUE::TEXT) values += x.text;
          else values += std::to_string(x.i);
          if (values.size() > limits.max_print_chars) fault("an EXPORT text longer than " + std::to_string(limits.max_print_chars) + " characters");
        }
        if (player.m_export) player.m_export(s.name, values);
        return;
      }
      case K::PUSH:
        if (stack.size() >= limits.max_stack) fault("more than " + std::to_string(limits.max_stack) + " values pushed");
        if (s.args.empty()) fault("PUSH without its value");
        stack.push_back(to_int(eval(s.args[0]), "the value pushed"));
        return;
      case K::POP: {
        if (stack.empty()) fault("POP with nothing pushed");
        if (s.args.empty()) fault("POP without its variable");
        const int32_t v = stack.back();
        stack.pop_back();
        store(s.args[0], VALUE::of_int(v));
        return;
      }
    }
    fault("a statement of an unknown kind");
  }

  // Runs the procedure that was just called until it returns.
  void run_call() {
    const size_t depth = frames.size();
    while (frames.size() >= depth) {
      FRAME& f = frames.back();
      if (f.pc >= f.block->statements.size()) {
        release_frame();
        continue;
      }
      const PGMIO_STAPL_STATEMENT& s = f.block->statements[f.pc++];
      exec(s);
    }
  }

  int32_t parse_define(const std::string& name, const std::string& text) {
    int64_t v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    bool negative = false;
    if (first != last && (*first == '-' || *first == '+')) negative = *first++ == '-';
    int base = 10;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
      first += 2;
      base = 16;
    }
    auto [end, ec] = std::from_chars(first, last, v, base);
    if (first == last || ec != std::errc() || end != last || v > 0xFFFFFFFFll) {
      throw FAULT{"--define " + name + "=" + text + ": the value is not a number"};
    }
    return wrap(negative ? -v : v);
  }
};

PGMIO_STAPL_PLAYER::PGMIO_STAPL_PLAYER(const PGMIO_STAPL_PROGRAM& program, PGMIO_JTAG_ENGINE& engine)
    : m_program(program), m_engine(engine) {}

PGMIO_STAPL_PLAYER::~PGMIO_STAPL_PLAYER() = default;

std::vector<std::string> PGMIO_STAPL_PLAYER::action_names() const {
  std::vector<std::string> names;
  for (const PGMIO_STAPL_ACTION_DEF& a : m_program.actions) names.push_back(a.name);
  return names;
}

PGMIO_STAPL_RUN PGMIO_STAPL_PLAYER::run(const std::string& action) {
  PGMIO_STAPL_RUN result;
  if (m_program.has_crc && m_program.stored_crc != m_program.computed_crc) {
    char text[96];
    std::snprintf(text, sizeof text, "line %u: CRC mismatch: stored %04X, computed %04X", m_program.crc_line,
                  m_program.stored_crc, m_program.computed_crc);
    result.error = text;
    return result;
  }
  const PGMIO_STAPL_ACTION_DEF* chosen = nullptr;
  for (const PGMIO_STAPL_ACTION_DEF& a : m_program.actions) {
    if (upper(a.name) == upper(action)) chosen = &a;
  }
  if (!chosen) {
    std::string names;
    for (const std::string& n : action_names()) names += (names.empty() ? "" : ", ") + n;
    result.error = "no action " + action + " (the program has " + (names.empty() ? "none" : names) + ")";
    return result;
  }

  IMPL impl(m_program, m_engine, m_limits, *this);
  m_engine.set_observer([&impl](const PGMIO_JTAG_SCAN_RECORD& r) { impl.observe(r); });
  if (!m_trace) m_engine.set_observer(nullptr);
  try {
    impl.prepare();
    // Which steps run, and which defines set variables.
    std::vector<bool> run_step;
    std::map<std::string, std::string> variables;
    // A define of an OPTIONAL or RECOMMENDED procedure of another action
    // concerns that action (one list of defines serves several runs).
    for (const auto& [name, value] : m_defines) {
      bool is_step = false;
      for (const PGMIO_STAPL_ACTION_DEF& a : m_program.actions) {
        for (const PGMIO_STAPL_ACTION_STEP& st : a.steps) {
          if (upper(st.procedure) == upper(name) && st.usage != PGMIO_STAPL_USAGE::REQUIRED) is_step = true;
        }
      }
      if (is_step) {
        impl.parse_define(name, value);
      } else {
        variables[name] = value;
      }
    }
    for (const PGMIO_STAPL_ACTION_STEP& st : chosen->steps) {
      bool on = st.usage != PGMIO_STAPL_USAGE::OPTIONAL;
      for (const auto& [name, value] : m_defines) {
        if (upper(name) == upper(st.procedure) && st.usage != PGMIO_STAPL_USAGE::REQUIRED) {
          on = impl.parse_define(name, value) != 0;
        }
      }
      run_step.push_back(on);
    }
    for (size_t b = 0; b < m_program.blocks.size(); ++b) {
      if (m_program.blocks[b].data) impl.declare_in_block(m_program.blocks[b], b);
    }
    impl.line = chosen->line;
    for (const auto& [name, value] : variables) {
      auto it = impl.globals.find(upper(name));
      if (it == impl.globals.end() || it->second.array) {
        throw FAULT{"--define " + name + ": the action has no OPTIONAL or RECOMMENDED procedure and the DATA blocks no scalar of that name"};
      }
      const int32_t v = impl.parse_define(name, value);
      VARIABLE& var = it->second;
      if (var.type == PGMIO_STAPL_BOOLEAN && v != 0 && v != 1) {
        throw FAULT{"--define " + name + "=" + value + ": " + var.name + " is a BOOLEAN (0 or 1)"};
      }
      var.scalar = v;
    }
    impl.line = chosen->line;
    impl.cycles_at_start = m_engine.cycles();
    if (!m_engine.reset()) impl.jtag_ok(false, "the JTAG reset");
    for (size_t k = 0; k < chosen->steps.size(); ++k) {
      if (!run_step[k]) continue;
      impl.line = chosen->line;
      impl.frames.clear();
      impl.call(chosen->steps[k].procedure);
      impl.run_call();
    }
    impl.jtag_ok(m_engine.flush(), "the last JTAG cycles");
    result.completed = true;
  } catch (const EXIT_REQUEST& e) {
    result.completed = true;
    result.exit_code = e.code;
    if (!m_engine.flush()) {
      result.completed = false;
      result.error = "line " + std::to_string(impl.line) + ": the last JTAG cycles failed: " + m_engine.error();
    }
  } catch (const FAULT& f) {
    result.error = f.what.rfind("--define", 0) == 0 ? f.what : "line " + std::to_string(impl.line) + ": " + f.what;
  }
  m_engine.set_observer(nullptr);
  result.steps = impl.steps;
  return result;
}

// STAPL texts and byte code larger than this are not read.
static constexpr uint64_t kMaxProgramBytes = 1ull << 30;

bool pgmio_stapl_load_program(const std::string& path, PGMIO_STAPL_PROGRAM& program, std::string& error) {
  std::string bytes;
  FIO_OPEN_ERROR open_error;
  if (!fio_read_input_file(FIO_PATH(path), kMaxProgramBytes, bytes, open_error)) {
    error = "cannot read the file: " + open_error.reason;
    return false;
  }
  const bool zlib = bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0x78 &&
                    ((static_cast<uint8_t>(bytes[0]) << 8) | static_cast<uint8_t>(bytes[1])) % 31 == 0;
  const bool byte_code = bytes.size() >= 3 && bytes.compare(0, 3, "JAM") == 0;
  if (!zlib && !byte_code) return pgmio_parse_stapl(bytes, program, error);
  std::vector<uint8_t> code(bytes.begin(), bytes.end());
  bytes.clear();
  if (zlib) {
    std::vector<uint8_t> inflated;
    if (!PGMIO_DEVICE_FILE_READER::inflate_byte_code(code, inflated)) {
      error = "the compressed byte code does not decompress";
      return false;
    }
    code.swap(inflated);
  }
  uint16_t stored = 0, computed = 0;
  const int crc = PGMIO_JBI_JTAG::jbi_check_crc(code.data(), code.size(), &stored, &computed);
  if (crc == JBI_CRC_ERROR) {
    char text[80];
    std::snprintf(text, sizeof text, "byte-code CRC mismatch: stored %04X, computed %04X", stored, computed);
    error = text;
    return false;
  }
  if (crc != JBI_SUCCESS) {
    error = "not a valid STAPL byte-code file";
    return false;
  }
  return pgmio_jbc_to_stapl(code.data(), code.size(), program, error);
}

std::string pgmio_stapl_trace_line(const PGMIO_STAPL_SCAN_TRACE& scan) {
  std::string line = "line " + std::to_string(scan.line) + ": " + (scan.ir ? "IRSCAN " : "DRSCAN ") +
                     std::to_string(scan.length) + " TDI (" + scan.tdi + ")";
  if (!scan.expected.empty()) line += " TDO (" + scan.expected + ") MASK (" + scan.mask + ")";
  if (!scan.captured.empty()) line += " CAPTURED (" + scan.captured + ")";
  return line;
}
