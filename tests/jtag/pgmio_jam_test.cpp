// The STAPL composer: its template filter, the two array forms (checked by a
// decoder of the compressed-array scheme written here from its description,
// not by running the encoder backwards), the CRC line (recomputed by a few
// lines of Python), the shipped templates over every kind combination (every
// procedure an action names exists, every name used is declared) and
// "confconv jtag -o OUT.jam" on the sample designs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

const std::string kSamples = std::string(CONFKIT_BINARY_DIR) + "/samples";

// ---------------------------------------------------------------- decoders

// The compressed-array scheme read back: a 32-bit byte count, then per group
// a flag bit: 0 and three literal bytes, or 1, a distance of as many bits as
// the bit length of min(position, window) (1 bit at position 0) and an 8-bit
// length of bytes copied from that far back. Bits least significant first.
std::vector<uint8_t> aca_decode(const std::vector<uint8_t>& stream, uint32_t window) {
  uint64_t bit = 0;
  auto take = [&](uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++bit) {
      if (bit / 8 >= stream.size()) throw std::runtime_error("stream ends early");
      v |= ((stream[bit / 8] >> (bit % 8)) & 1u) << i;
    }
    return v;
  };
  const uint32_t length = take(32);
  std::vector<uint8_t> out;
  while (out.size() < length) {
    if (take(1) == 0) {
      for (int i = 0; i < 3; ++i) {
        const uint8_t b = static_cast<uint8_t>(take(8));
        if (out.size() < length) out.push_back(b);
      }
    } else {
      const uint32_t limit = std::min<uint32_t>(static_cast<uint32_t>(out.size()), window);
      uint32_t bits = 0;
      for (uint32_t v = limit; v != 0; v >>= 1) ++bits;
      if (bits == 0) bits = 1;
      const uint32_t distance = take(bits);
      const uint32_t count = take(8);
      if (distance == 0 || distance > out.size()) throw std::runtime_error("bad distance");
      const size_t from = out.size() - distance;
      for (uint32_t i = 0; i < count; ++i) out.push_back(out[from + i]);
    }
  }
  return out;
}

// Six-bit characters back to bytes: "0"-"9", "A"-"Z", "a"-"z", "_", "@" are
// 0 to 63; the first character's value is bits 0 to 5 of the stream.
std::vector<uint8_t> six_bit_decode(const std::string& text) {
  std::vector<uint8_t> out;
  uint64_t bit = 0;
  for (char c : text) {
    if (c == '\n') continue;
    uint32_t v;
    if (c >= '0' && c <= '9') v = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'Z') v = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'z') v = static_cast<uint32_t>(c - 'a' + 36);
    else if (c == '_') v = 62;
    else if (c == '@') v = 63;
    else throw std::runtime_error(std::string("bad character ") + c);
    for (int i = 0; i < 6; ++i, ++bit) {
      if (bit / 8 >= out.size()) out.push_back(0);
      if ((v >> i) & 1u) out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (1u << (bit % 8)));
    }
  }
  return out;
}

// "$" and hexadecimal digits, the last digit holding bits 0 to 3.
std::vector<uint8_t> plain_decode(const std::string& digits_with_breaks, uint64_t n_bits) {
  std::string digits;
  for (char c : digits_with_breaks) {
    if (c != '\n') digits.push_back(c);
  }
  std::vector<uint8_t> out(static_cast<size_t>((n_bits + 7) / 8), 0);
  for (size_t d = 0; d < digits.size(); ++d) {
    const uint32_t v = static_cast<uint32_t>(std::stoul(std::string(1, digits[digits.size() - 1 - d]), nullptr, 16));
    for (uint32_t b = 0; b < 4; ++b) {
      const uint64_t i = 4 * d + b;
      if ((v >> b) & 1u) {
        if (i >= n_bits) throw std::runtime_error("bit beyond the length");
        out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
      }
    }
  }
  return out;
}

struct ARRAY {
  uint64_t bits = 0;
  bool compressed = false;
  std::string payload;
};

// The Boolean arrays with initial data in a STAPL text.
std::map<std::string, ARRAY> boolean_arrays(const std::string& text) {
  std::map<std::string, ARRAY> out;
  size_t at = 0;
  while ((at = text.find("BOOLEAN A", at)) != std::string::npos) {
    at += 9;
    size_t p = at;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
    const std::string name = "A" + text.substr(at, p - at);
    if (p == at || p >= text.size() || text[p] != '[') continue;
    const size_t close = text.find(']', p);
    if (close == std::string::npos || text.compare(close, 4, "] = ") != 0) continue;
    const char form = close + 4 < text.size() ? text[close + 4] : 0;
    if (form != '$' && form != '@') continue;
    ARRAY a;
    a.bits = std::stoull(text.substr(p + 1, close - p - 1));
    a.compressed = form == '@';
    const size_t start = close + 5;
    a.payload = text.substr(start, text.find(';', start) - start);
    out[name] = a;
  }
  return out;
}

std::vector<uint8_t> array_bytes(const ARRAY& a, uint32_t window) {
  if (!a.compressed) return plain_decode(a.payload, a.bits);
  return aca_decode(six_bit_decode(a.payload), window);
}

// ---------------------------------------------------------------- STAPL names

// A statement's leading "NAME:" label: removed from s and returned.
std::string split_label(std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos || !(std::isalpha(static_cast<unsigned char>(s[a])) || s[a] == '_')) return "";
  size_t b = a;
  while (b < s.size() && (std::isalnum(static_cast<unsigned char>(s[b])) || s[b] == '_')) ++b;
  const size_t c = s.find_first_not_of(' ', b);
  if (c == std::string::npos || s[c] != ':') return "";
  const std::string name = s.substr(a, b - a);
  s = s.substr(c + 1);
  return name;
}

// Every procedure an ACTION names, every CALL and USES target is defined, and
// every other name used is declared (globally, or in the procedure), a label,
// or a word of the language. Returns the faults found.
std::vector<std::string> stapl_name_faults(const std::string& text) {
  static const std::set<std::string> kWords = {
      "ACTION", "PROCEDURE", "USES", "ENDPROC", "DATA", "ENDDATA", "BOOLEAN", "INTEGER", "LET", "IF", "THEN",
      "FOR", "TO", "STEP", "NEXT", "CALL", "GOTO", "EXIT", "PRINT", "IRSCAN", "DRSCAN", "CAPTURE", "COMPARE",
      "PREIR", "POSTIR", "PREDR", "POSTDR", "WAIT", "IDLE", "USEC", "CYCLES", "STATE", "NOTE", "CRC", "OPTIONAL",
      "RECOMMENDED", "BOOL", "INT", "IRPAUSE", "DRPAUSE", "RESET"};
  // Statements without comments and strings.
  std::vector<std::string> statements;
  {
    std::string clean;
    bool in_string = false, in_comment = false;
    for (char c : text) {
      if (in_comment) {
        if (c == '\n') in_comment = false, clean.push_back(' ');
        continue;
      }
      if (in_string) {
        if (c == '"') in_string = false;
        continue;
      }
      if (c == '\'') {
        in_comment = true;
        continue;
      }
      if (c == '"') {
        in_string = true;
        clean += "\"\"";
        continue;
      }
      clean.push_back(c == '\n' ? ' ' : c);
    }
    std::stringstream ss(clean);
    std::string s;
    while (std::getline(ss, s, ';')) statements.push_back(s);
  }
  auto words_of = [](const std::string& s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (std::isalnum(c) || c == '_') {
        size_t j = i;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
        // Numbers and literal data after "$", "@" or "#" are not names.
        const bool literal = std::isdigit(c) || (i > 0 && (s[i - 1] == '$' || s[i - 1] == '@' || s[i - 1] == '#'));
        if (!literal) w.push_back(s.substr(i, j - i));
        i = j;
      } else {
        ++i;
      }
    }
    return w;
  };
  std::set<std::string> procedures, data_blocks, globals, labels;
  std::vector<std::string> action_targets, uses_targets;
  std::map<std::string, std::set<std::string>> locals;  // per procedure
  std::string proc;
  // Array data are not names.
  for (std::string& s : statements) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos || s.compare(first, 7, "BOOLEAN") != 0) continue;
    const size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    const size_t v = s.find_first_not_of(' ', eq + 1);
    if (v != std::string::npos && (s[v] == '$' || s[v] == '@' || s[v] == '#')) s.resize(eq);
  }
  for (const std::string& raw : statements) {
    std::string s = raw;
    // Labels.
    if (const std::string l = split_label(s); !l.empty()) labels.insert(l);
    const std::vector<std::string> w = words_of(s);
    if (w.empty()) continue;
    if (w[0] == "PROCEDURE" && w.size() > 1) {
      procedures.insert(w[1]);
      proc = w[1];
      for (size_t i = 3; i < w.size(); ++i) uses_targets.push_back(w[i]);
    } else if (w[0] == "ENDPROC") {
      proc.clear();
    } else if (w[0] == "DATA" && w.size() > 1) {
      data_blocks.insert(w[1]);
    } else if ((w[0] == "BOOLEAN" || w[0] == "INTEGER") && w.size() > 1) {
      (proc.empty() ? globals : locals[proc]).insert(w[1]);
    } else if (w[0] == "ACTION") {
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] != "OPTIONAL" && w[i] != "RECOMMENDED") action_targets.push_back(w[i]);
      }
    }
  }
  std::vector<std::string> faults;
  for (const std::string& t : action_targets) {
    if (!procedures.count(t)) faults.push_back("action names missing procedure " + t);
  }
  for (const std::string& t : uses_targets) {
    if (!procedures.count(t) && !data_blocks.count(t)) faults.push_back("USES names missing " + t);
  }
  proc.clear();
  for (const std::string& raw : statements) {
    std::string s = raw;
    split_label(s);
    const std::vector<std::string> w = words_of(s);
    if (w.empty()) continue;
    if (w[0] == "PROCEDURE") {
      proc = w.size() > 1 ? w[1] : "";
      continue;
    }
    if (w[0] == "ENDPROC") {
      proc.clear();
      continue;
    }
    if (w[0] == "ACTION" || w[0] == "NOTE" || w[0] == "DATA" || w[0] == "ENDDATA" || w[0] == "CRC") continue;
    for (size_t i = 0; i < w.size(); ++i) {
      const std::string& n = w[i];
      if (kWords.count(n)) continue;
      if (i > 0 && w[i - 1] == "CALL") {
        if (!procedures.count(n)) faults.push_back("CALL of missing procedure " + n);
        continue;
      }
      if (i > 0 && w[i - 1] == "GOTO") {
        if (!labels.count(n)) faults.push_back("GOTO missing label " + n);
        continue;
      }
      const bool declared = globals.count(n) || (!proc.empty() && locals[proc].count(n));
      if (!declared) faults.push_back("undeclared " + n + (proc.empty() ? "" : " in " + proc));
    }
  }
  return faults;
}

// ---------------------------------------------------------------- CRC

std::string python_crc_check(const std::string& path) {
  ScratchDir dir;
  write_text(dir.file("crc.py"),
             "import sys\n"
             "lines = open(sys.argv[1], 'rb').read().split(b'\\n')\n"
             "assert lines[-1] == b'', 'no line feed at the end'\n"
             "crc = 0xFFFF\n"
             "for line in lines[:-2]:\n"
             "    for byte in line.replace(b'\\r', b'') + b'\\n':\n"
             "        crc ^= byte\n"
             "        for _ in range(8):\n"
             "            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1\n"
             "expected = 'CRC %04X;' % (crc ^ 0xFFFF)\n"
             "print('ok' if lines[-2] == expected.encode() else 'got %r, expected %r' % (lines[-2], expected))\n");
  std::string out, err;
  run_command("python3 " + dir.file("crc.py") + " " + path, out, err);
  return out + err;
}

// ---------------------------------------------------------------- tests

TEST(JamCrc, KnownValuesAndCarriageReturns) {
  EXPECT_EQ(static_cast<uint16_t>(~pgmio_jam_crc_update(0xFFFF, "123456789", 9)), 0x906E);
  std::string a = "A\n";
  PGMIO_JAM::append_crc(a);
  const uint16_t crc = static_cast<uint16_t>(~pgmio_jam_crc_update(0xFFFF, "A\n", 2));
  char expected[32];
  std::snprintf(expected, sizeof expected, "A\nCRC %04X;\n", crc);
  EXPECT_EQ(a, expected);
  ScratchDir dir;
  write_text(dir.file("a.jam"), a);
  EXPECT_EQ(python_crc_check(dir.file("a.jam")), "ok\n");
  // Carriage returns are not counted.
  EXPECT_EQ(pgmio_jam_crc_update(0xFFFF, "A\r\n", 3), pgmio_jam_crc_update(0xFFFF, "A\n", 2));
}

TEST(JamArrays, PlainFormDigitsAndBreaks) {
  struct CASE {
    std::vector<uint8_t> data;
    uint64_t bits;
    std::string expected;
  };
  const CASE cases[] = {
      {{0xFF, 0x01}, 9, "$1FF"},        // the first digit holds only bit 8
      {{0x00, 0x01}, 9, "$100"},
      {{0xBC, 0x0A}, 12, "$ABC"},
      {{0xBC, 0x1A}, 13, "$1ABC"},
      {{0x05}, 3, "$5"},
  };
  for (const CASE& c : cases) {
    std::string out;
    PGMIO_JAM::write_plain_array(c.data.data(), c.bits, out);
    EXPECT_EQ(out, c.expected) << c.bits;
  }
  // A line feed after every 256 bits.
  std::vector<uint8_t> ones(64, 0xFF);
  std::string out;
  PGMIO_JAM::write_plain_array(ones.data(), 512, out);
  EXPECT_EQ(out, "$" + std::string(64, 'F') + "\n" + std::string(64, 'F'));
}

TEST(JamArrays, CompressedStreamsDecodeToTheData) {
  std::mt19937 rng(26);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t n : {1, 2, 3, 4, 5, 6, 7, 64, 255, 256, 1000, 8191, 8192, 8194, 20000, 70000}) {
    std::vector<uint8_t> random(n);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    inputs.push_back(random);
    inputs.push_back(std::vector<uint8_t>(n, 0x00));
    inputs.push_back(std::vector<uint8_t>(n, 0xFF));
    // Repeats at distances around the window.
    std::vector<uint8_t> repeats(n);
    for (size_t i = 0; i < n; ++i) repeats[i] = i < 8200 ? static_cast<uint8_t>(rng() & 3) : repeats[i - 8190 - (i % 3)];
    inputs.push_back(repeats);
  }
  for (const auto& data : inputs) {
    for (uint32_t mode : {uint32_t{SVF_JAM_2}, uint32_t{SVF_ISC}}) {
      const std::vector<uint8_t> stream = pgmio_jam_compress(data.data(), data.size(), mode);
      std::vector<uint8_t> back;
      ASSERT_NO_THROW(back = aca_decode(stream, mode == SVF_JAM_2 ? 8191 : 8192)) << data.size();
      ASSERT_EQ(back, data) << data.size() << " mode " << mode;
      // Given a size to beat, the attempt gives the same stream when it ends
      // shorter and nothing when it cannot.
      for (size_t limit : {stream.size() + 1, stream.size(), data.size()}) {
        const std::vector<uint8_t> limited = pgmio_jam_compress(data.data(), data.size(), mode, limit);
        if (stream.size() < limit) {
          EXPECT_EQ(limited, stream) << data.size() << " limit " << limit;
        } else {
          EXPECT_TRUE(limited.empty()) << data.size() << " limit " << limit;
        }
      }
      // Through the six-bit characters as the file carries them.
      std::string text;
      PGMIO_JAM::write_compressed_array(stream, text);
      for (size_t at = 0, line = 0; at < text.size(); ++at) {
        if (text[at] == '\n') {
          EXPECT_EQ(line, 64u);
          line = 0;
        } else {
          ++line;
        }
      }
      std::vector<uint8_t> chars = six_bit_decode(text);
      chars.resize(stream.size());
      ASSERT_EQ(chars, stream);
    }
  }
  // All-zero data shrink to a small fraction.
  std::vector<uint8_t> zeros(70000, 0);
  EXPECT_LT(pgmio_jam_compress(zeros.data(), zeros.size(), SVF_JAM_2).size(), zeros.size() / 50);
}

TEST(JamArrays, WriteBufferChoosesTheShorterFormAndBothCarryTheBits) {
  std::mt19937 rng(7);
  for (size_t bits : {9u, 100u, 4096u, 100003u, 560000u}) {
    std::vector<uint8_t> data((bits + 7) / 8, 0);
    // Compressible: long runs with some noise; the unused top bits stay 0.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (i % 97 == 0) ? static_cast<uint8_t>(rng()) : 0x5A;
    if (bits % 8) data.back() = static_cast<uint8_t>(data.back() & ((1u << (bits % 8)) - 1));
    std::string packed, plain;
    {
      PGMIO_JAM jam;
      jam.gen_cmp_file(true);
      jam.apl_write_buffer(50, data.data(), bits, packed);
      jam.gen_cmp_file(false);
      jam.apl_write_buffer(50, data.data(), bits, plain);
    }
    ASSERT_EQ(plain.rfind("BOOLEAN A50[" + std::to_string(bits) + "] = $", 0), 0u);
    ASSERT_EQ(plain.substr(plain.size() - 3), ";\n\n");
    const ARRAY p = boolean_arrays(plain).at("A50");
    const ARRAY c = boolean_arrays(packed).at("A50");
    EXPECT_FALSE(p.compressed);
    EXPECT_EQ(c.compressed, bits > 100) << bits;
    EXPECT_EQ(array_bytes(c, 8191), array_bytes(p, 8191)) << bits;
    EXPECT_EQ(array_bytes(p, 8191), data) << bits;
  }
}

// ---- the filter

class JamFilter : public ::testing::Test {
 protected:
  std::string run(const std::string& text, uint32_t flags, bool& ok) {
    PGMIO_JAM jam;
    std::string out;
    const int before = MSG_INTERNAL_ERROR::count();
    ok = jam.jam2_filter(text, flags, out);
    faults = MSG_INTERNAL_ERROR::count() - before;
    return out;
  }
  int faults = 0;
};

TEST_F(JamFilter, ConditionsAndBlocks) {
  struct CASE {
    std::string text;
    uint32_t flags;
    std::string expected;
  };
  const CASE cases[] = {
      {"#IF QUENDA | CD\nyes\n#ELSE\nno\n#ENDIF\n", PGMIO_JAM_CD, "yes\n"},
      {"#IF QUENDA | CD\nyes\n#ELSE\nno\n#ENDIF\n", PGMIO_JAM_QUENDA, "yes\n"},
      {"#IF QUENDA | CD\nyes\n#ELSE\nno\n#ENDIF\n", PGMIO_JAM_DUNNART, "no\n"},
      {"#IF BILBY\nyes\n#ENDIF\n", 0xFF, ""},
      // #ELSE inside an inactive block activates nothing.
      {"#IF EPV\n#IF CD\na\n#ELSE\nb\n#ENDIF\n#ENDIF\nc\n", PGMIO_JAM_CD, "c\n"},
      {"#IF DUNNART\n#ERROR not here\n#ENDIF\ntext\n\n", 0, "text\n\n"},
      {"plain\n 'comment\n", 0, "plain\n 'comment\n"},
  };
  for (const CASE& c : cases) {
    bool ok = false;
    EXPECT_EQ(run(c.text, c.flags, ok), c.expected) << c.text;
    EXPECT_TRUE(ok) << c.text;
    EXPECT_EQ(faults, 0) << c.text;
  }
}

TEST_F(JamFilter, TemplateFaultsAreInternalErrors) {
  const std::string cases[] = {
      "#DEFINE X\n",
      "#ELSE\n",
      "#ENDIF\n",
      "#IF QUENDA\nx\n",
      "#IF\n#ENDIF\n",
      "#IF QUENDA | WOMBAT\n#ENDIF\n",
      "#GENERATE\n",
      "#GENERATE WOMBAT\n",
      "#ERROR stop here\n",
  };
  for (const std::string& text : cases) {
    bool ok = true;
    run(text, 0xFF, ok);
    EXPECT_FALSE(ok) << text;
    EXPECT_EQ(faults, 1) << text;
  }
}

TEST_F(JamFilter, ChecksumConditionFollowsTheSetting) {
  // The setting is read when the file is composed; without it CHECKSUM is false.
  bool ok = false;
  EXPECT_EQ(run("#IF CHECKSUM\nsum\n#ENDIF\n", 0xFF, ok), "");
  EXPECT_TRUE(ok);
}

// ---- composing


std::string file_text(const std::string& path) { return read_text(path); }

TEST(JamCompose, ShippedTemplatesOverEveryKindCombination) {
  TEST_CHAIN chain;
  ASSERT_TRUE(chain.add(kSamples + "/bitstream/qd7128bt100.sof"));
  ASSERT_TRUE(chain.add(kSamples + "/design.sof"));
  for (const char* ic : {"off", "on"}) {
    CFG_SCOPED_VALUE which("pgmio_gen_ic_comp_jam_file", ic);
    const std::string tmpl = file_text(PGMIO_JAM::template_path().get_full_path());
    ASSERT_FALSE(tmpl.empty()) << PGMIO_JAM::template_path().get_full_path();
    for (const char* checksum : {"off", "on"}) {
      CFG_SCOPED_VALUE sum("jam_read_checksum", checksum);
      for (uint32_t flags = 0; flags < 0x100; ++flags) {
        PGMIO_JAM jam;
        ASSERT_TRUE(jam.prepare(chain.elements));
        std::string out;
        const int before = MSG_INTERNAL_ERROR::count();
        ASSERT_TRUE(jam.jam2_filter(tmpl, flags | PGMIO_JAM_QUENDA_T | PGMIO_JAM_DUNNART, out)) << flags;
        ASSERT_EQ(MSG_INTERNAL_ERROR::count(), before);
        const std::vector<std::string> faults = stapl_name_faults(out);
        EXPECT_TRUE(faults.empty()) << "flags " << flags << ": " << faults.front();
      }
    }
  }
}

TEST(JamCompose, NoProgrammingFileUnlessAnUpdate) {
  ScratchDir dir;
  PGM_DEVICE* device = nullptr;
  TEST_CHAIN chain;
  ASSERT_TRUE(chain.add(kSamples + "/design.sof"));
  device = chain.elements[0]->get_device();
  auto bare = std::make_unique<PGM_CHAIN_ELEMENT>();
  bare->set_device(device);
  ASSERT_TRUE(bare->create_pcf_tree(false));
  std::vector<PGM_CHAIN_ELEMENT*> only{bare.get()};
  PGMIO_JAM plain;
  EXPECT_FALSE(plain.create_output_file(only, FIO_PATH(dir.file("x.jam"))));
  EXPECT_TRUE(directory_names(dir.path()).empty());
  PGMIO_JAM update;
  update.set_rmt_upd_file("old.pof", true);
  EXPECT_TRUE(update.is_rmt_upd_file());
  EXPECT_FALSE(update.is_local_upd_file());
  EXPECT_TRUE(update.create_output_file(only, FIO_PATH(dir.file("x.jam"))));
  const std::string text = file_text(dir.file("x.jam"));
  EXPECT_NE(text.find("BOOLEAN V185 = 1;"), std::string::npos);
  EXPECT_NE(text.find("NOTE \"FILE\" \"- and old.pof\";"), std::string::npos);
  EXPECT_EQ(python_crc_check(dir.file("x.jam")), "ok\n");
}

TEST(JamCompose, RegtestLeavesOutTimesNamesAndLegalText) {
  ScratchDir dir;
  TEST_CHAIN chain;
  ASSERT_TRUE(chain.add(kSamples + "/design.sof"));
  CFG_SCOPED_VALUE regtest("pgmio_regtest", "on");
  PGMIO_JAM jam;
  ASSERT_TRUE(jam.create_output_file(chain.elements, FIO_PATH(dir.file("r.jam"))));
  const std::string text = file_text(dir.file("r.jam"));
  EXPECT_EQ(text.find("'Device #"), std::string::npos);
  EXPECT_EQ(text.find("CREATOR"), std::string::npos);
  EXPECT_EQ(text.find("\"DATE\""), std::string::npos);
  EXPECT_EQ(text.find("Copyright"), std::string::npos);
  EXPECT_NE(text.find("NOTE \"DEVICE\" \"FT2020C\";"), std::string::npos);
  EXPECT_NE(text.find("NOTE \"SAVE_DATA_VARIABLES\" \"V0, A12, A13, A25, A42, A93, A43, A92, A94, A95, A105\";"),
            std::string::npos);
  EXPECT_EQ(python_crc_check(dir.file("r.jam")), "ok\n");
}

TEST(JamCompose, RefusalsWriteNothing) {
  ScratchDir dir;
  TEST_CHAIN chain;
  ASSERT_TRUE(chain.add(kSamples + "/design.sof"));
  // The design's device has no 1532 data; an unknown extension is an
  // internal error.
  for (const char* name : {"x.isc", "x.txt"}) {
    PGMIO_JAM jam;
    EXPECT_FALSE(jam.create_output_file(chain.elements, FIO_PATH(dir.file(name)))) << name;
  }
  EXPECT_TRUE(directory_names(dir.path()).empty());
}

TEST(JamCommandLine, SampleDesignsOfEveryBuiltKind) {
  ScratchDir dir;
  std::vector<std::string> designs = {kSamples + "/design.sof", kSamples + "/processor.sof"};
  for (const std::string& n : directory_names(kSamples + "/bitstream")) {
    if (n != "ml630af256.sof") designs.push_back(kSamples + "/bitstream/" + n);
  }
  for (const std::string& design : designs) {
    for (const char* extra : {"", " --uncompressed --checksum-action"}) {
      if (*extra && design.find("bitstream") != std::string::npos) continue;
      const PROGRAM_RESULT r = run_program(dir.path(), "confconv", "jtag " + design + " -o d.jam" + extra);
      ASSERT_EQ(r.status, 0) << design << "\n" << r.err;
      EXPECT_EQ(r.err.find("nternal error"), std::string::npos) << r.err;
      EXPECT_EQ(python_crc_check(dir.file("d.jam")), "ok\n") << design;
      const std::string text = file_text(dir.file("d.jam"));
      const auto faults = stapl_name_faults(text);
      EXPECT_TRUE(faults.empty()) << design << ": " << faults.front();
      EXPECT_EQ(text.find("READ_CHECKSUM") != std::string::npos, *extra != 0) << design;
      // The byte code of the same chain reads back with the text's notes,
      // actions, device, codes and kinds.
      const PROGRAM_RESULT b = run_program(dir.path(), "confconv", "jtag " + design + " -o d.jbc" + extra);
      ASSERT_EQ(b.status, 0) << design << "\n" << b.err;
      const PROGRAM_RESULT ti = run_program(dir.path(), "confconv", "stapl-info d.jam");
      const PROGRAM_RESULT bi = run_program(dir.path(), "confconv", "stapl-info d.jbc");
      ASSERT_EQ(ti.status, 0) << ti.err;
      ASSERT_EQ(bi.status, 0) << bi.err;
      auto content = [](const std::string& info) {
        std::string kept;
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
          if (line.rfind("File:", 0) != 0 && line.rfind("Format:", 0) != 0 && line.rfind("CRC:", 0) != 0 &&
              line.rfind("Note: DATE", 0) != 0) {
            kept += line + "\n";
          }
        }
        return kept;
      };
      EXPECT_NE(bi.out.find("Format: STAPL byte code"), std::string::npos) << bi.out;
      EXPECT_NE(bi.out.find("(matches)"), std::string::npos) << bi.out;
      EXPECT_EQ(content(bi.out), content(ti.out)) << design;
      EXPECT_NE(content(ti.out).find("Action: PROGRAM"), std::string::npos) << ti.out;
    }
  }
}

TEST(JamCommandLine, ChainOfTwoKindsAndUsageErrors) {
  ScratchDir dir;
  const std::string qt = kSamples + "/bitstream/qd7128bt100.sof", sram = kSamples + "/design.sof";
  PROGRAM_RESULT r = run_program(dir.path(), "confconv", "jtag " + qt + " bypass:FT2020CF484 " + sram + " -o c.jam");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = file_text(dir.file("c.jam"));
  EXPECT_NE(text.find("INTEGER A13[3] = 4, 0, 16;"), std::string::npos);
  EXPECT_NE(text.find("NOTE \"TARGET\" \"1, 3\";"), std::string::npos);
  EXPECT_NE(text.find("ACTION VERIFY = PR_VERIFY;"), std::string::npos);
  EXPECT_NE(text.find("ACTION CONFIGURE = PR_CONFIGURE;"), std::string::npos);
  EXPECT_EQ(python_crc_check(dir.file("c.jam")), "ok\n");
  // The Quenda T data in the file are the device's bits.
  r = run_program(dir.path(), "confconv", "jtag " + qt + " -o q.jam --uncompressed");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(dir.path(), "confconv", "jtag " + qt + " -o p.jam");
  ASSERT_EQ(r.status, 0) << r.err;
  const ARRAY plain = boolean_arrays(file_text(dir.file("q.jam"))).at("A50");
  const ARRAY packed = boolean_arrays(file_text(dir.file("p.jam"))).at("A50");
  EXPECT_EQ(array_bytes(plain, 8191), array_bytes(packed, 8191));
  // STAPL options on an SVF output are a usage error.
  r = run_program(dir.path(), "confconv", "jtag " + qt + " -o q.svf --uncompressed");
  EXPECT_EQ(r.status, 2) << r.err;
  r = run_program(dir.path(), "confconv", "jtag " + qt + " -o q.txt");
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST(JamCompose, NumbatWordsAreShiftedMostSignificantBitFirst) {
  // Scan bit b of word w carries data bit L * w + L - 1 - b; the
  // identification word follows the configuration and user flash.
  TEST_CHAIN chain;
  ASSERT_TRUE(chain.add(kSamples + "/bitstream/qd240t100.sof"));
  PGMIO_JAM jam;
  ASSERT_TRUE(jam.prepare(chain.elements));
  const PGMIO_JAM::DEVICE& d = jam.devices()[0];
  ASSERT_EQ(d.kind, PGMIO_JTAG_KIND_NUMBAT);
  ASSERT_EQ(d.params.size(), 16u);
  const uint32_t L = static_cast<uint32_t>(d.params[2]);
  EXPECT_EQ(L, 16u);
  const uint64_t words = static_cast<uint64_t>(d.params[3] + d.params[4] + d.params[6]);
  EXPECT_EQ(d.data_bits, words * L);
  ScratchDir dir;
  ASSERT_TRUE(PGMIO_JAM().create_output_file(chain.elements, FIO_PATH(dir.file("n.jam"))));
  const std::string text = file_text(dir.file("n.jam"));
  EXPECT_NE(text.find("INTEGER A13[1] = 64;"), std::string::npos);
  EXPECT_NE(text.find(", A99, A100, A105\";"), std::string::npos);
  EXPECT_TRUE(stapl_name_faults(text).empty());
}

TEST(JamCompose, AFileWithoutOperationsStaysInBypass) {
  TEST_CHAIN chain;
  ASSERT_TRUE(chain.add(kSamples + "/bitstream/qd7128bt100.sof"));
  ASSERT_TRUE(chain.add(kSamples + "/design.sof"));
  chain.elements[1]->set_operation_mask(0x40);  // only its pin-state file
  PGMIO_JAM jam;
  ASSERT_TRUE(jam.prepare(chain.elements));
  EXPECT_TRUE(jam.devices()[0].target);
  EXPECT_FALSE(jam.devices()[1].target);
  std::string out;
  jam.jam2_generate_global_data(out);
  EXPECT_NE(out.find("INTEGER A13[2] = 4, 0;"), std::string::npos) << out;
}

TEST(JamCompose, LargestDesignCompressesLosslessly) {
  // The largest sample design's data through the encoder and the decoder.
  std::string largest;
  uint64_t size = 0;
  for (const std::string& n : directory_names(kSamples + "/bitstream")) {
    const uint64_t s = read_bytes(kSamples + "/bitstream/" + n).size();
    if (s > size && n != "qd240t100.sof" && n != "ml630af256.sof") size = s, largest = kSamples + "/bitstream/" + n;
  }
  TEST_CHAIN chain;
  ASSERT_TRUE(chain.add(largest));
  PGMIO_JAM jam;
  ASSERT_TRUE(jam.prepare(chain.elements));
  const auto& data = jam.devices()[0].data;
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(aca_decode(pgmio_jam_compress(data.data(), data.size(), SVF_JAM_2), 8191), data) << largest;
}

}  // namespace

namespace {

// ---- IEEE 1532 data files

std::vector<uint8_t> row_data(size_t n_bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d((n_bits + 7) / 8);
  for (auto& b : d) b = static_cast<uint8_t>(rng());
  if (n_bits % 8) d.back() = static_cast<uint8_t>(d.back() & ((1u << (n_bits % 8)) - 1));
  return d;
}

TEST(IscData, RowsItemsAndSections) {
  const auto none = [](uint32_t) { return std::vector<uint32_t>{}; };
  {
    // 32 rows with an init count of 31: every row in INITIALIZE, an empty REPEAT.
    const auto data = row_data(32 * 16, 1);
    std::string out;
    ASSERT_TRUE(PGMIO_JAM::write_isc_data(data.data(), 32 * 16, 16, 31, none, out));
    EXPECT_EQ(out.rfind("DATA array\n (\n INITIALIZE\n  (\n\t ", 0), 0u);
    const size_t repeat = out.find("\n  )\n REPEAT\n  (\n\t )\n DATA_CRC ( ");
    EXPECT_NE(repeat, std::string::npos) << out;
    // Rows without user-code bits: one item each, 4 digits for 16 bits.
    EXPECT_EQ(std::count(out.begin(), out.end(), ','), 31);
  }
  {
    // A row of 16 bits: positions at N - 1 and 0 give empty first and last items.
    std::vector<uint8_t> data = {0x34, 0x92};  // bits 15..0 = 1001 0010 0011 0100
    std::string top, bottom, runs;
    ASSERT_TRUE(PGMIO_JAM::write_isc_data(data.data(), 16, 16, 0, [](uint32_t) { return std::vector<uint32_t>{15}; }, top));
    EXPECT_NE(top.find("(\n\t ,\n\t 1,\n\t 1234\n  )\n REPEAT"), std::string::npos) << top;
    ASSERT_TRUE(PGMIO_JAM::write_isc_data(data.data(), 16, 16, 0, [](uint32_t) { return std::vector<uint32_t>{0}; }, bottom));
    EXPECT_NE(bottom.find("(\n\t 491A,\n\t 0,\n\t \n  )\n REPEAT"), std::string::npos) << bottom;
    // Two runs (8..7 and 3): items above, run, between, run, below.
    ASSERT_TRUE(PGMIO_JAM::write_isc_data(data.data(), 16, 16, 0,
                                          [](uint32_t) { return std::vector<uint32_t>{3, 8, 7}; }, runs));
    // bits 15..9 = 1001001 (49), 8..7 = 00, 6..4 = 011, 3 = 0, 2..0 = 100.
    EXPECT_NE(runs.find("(\n\t 49,\n\t 0,\n\t 3,\n\t 0,\n\t 4\n  )"), std::string::npos) << runs;
  }
  {
    // The data CRC skips the user-code positions: setting those bits changes nothing.
    std::vector<uint8_t> a = {0x34, 0x12}, b = {0x34, 0x92};
    std::string x, y;
    const auto at15 = [](uint32_t) { return std::vector<uint32_t>{15}; };
    ASSERT_TRUE(PGMIO_JAM::write_isc_data(a.data(), 16, 16, 0, at15, x));
    ASSERT_TRUE(PGMIO_JAM::write_isc_data(b.data(), 16, 16, 0, at15, y));
    EXPECT_EQ(x.substr(x.find("DATA_CRC")), y.substr(y.find("DATA_CRC")));
    // CRC-32 generator, no reflection, no complement: sixteen ones from 0.
    std::vector<uint8_t> ones = {0xFF, 0xFF};
    std::string z;
    ASSERT_TRUE(PGMIO_JAM::write_isc_data(ones.data(), 16, 16, 0, none, z));
    EXPECT_NE(z.find("DATA_CRC ( 0000FFFF )"), std::string::npos) << z;
  }
  {
    // Items wrap after 70 characters.
    const auto data = row_data(640, 3);
    std::string out;
    ASSERT_TRUE(PGMIO_JAM::write_isc_data(data.data(), 640, 640, 31, none, out));
    EXPECT_NE(out.find("\n\t "), std::string::npos);
    for (size_t at = 0; (at = out.find("\n\t ", at)) != std::string::npos; at += 3) {
      const size_t next = out.find('\n', at + 1);
      EXPECT_LE(next - at - 3, 71u);
    }
  }
  // Data that are not whole rows, and more than 32 positions, are internal errors.
  const int before = MSG_INTERNAL_ERROR::count();
  std::string out;
  const auto data = row_data(64, 4);
  EXPECT_FALSE(PGMIO_JAM::write_isc_data(data.data(), 60, 16, 0, none, out));
  EXPECT_FALSE(PGMIO_JAM::write_isc_data(data.data(), 64, 64, 0, [](uint32_t) {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < 33; ++i) p.push_back(i);
    return p;
  }, out));
  EXPECT_EQ(MSG_INTERNAL_ERROR::count(), before + 2);
}

std::string python_isc_crc(const std::string& path) {
  ScratchDir dir;
  write_text(dir.file("crc.py"),
             "import sys\n"
             "text = open(sys.argv[1], 'rb').read()\n"
             "body, line = text.rsplit(b'\\n', 1)\n"
             "body = body.rsplit(b'\\n', 1)[0]\n"
             "crc = 0xFFFF\n"
             "for byte in body.replace(b'\\n', b''):\n"
             "    crc ^= byte\n"
             "    for _ in range(8):\n"
             "        crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1\n"
             "print('ok' if line == (b'%04X' % (crc ^ 0xFFFF)) else 'got %r want %04X' % (line, crc ^ 0xFFFF))\n");
  std::string out, err;
  run_command("python3 " + dir.file("crc.py") + " " + path, out, err);
  return out + err;
}

TEST(IscFile, QuendaTSampleAndRefusals) {
  ScratchDir dir;
  const std::string qt = kSamples + "/bitstream/qd7128bt100.sof";
  PROGRAM_RESULT r = run_program(dir.path(), "confconv", "jtag " + qt + " -o q.isc");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = read_text(dir.file("q.isc"));
  EXPECT_EQ(python_isc_crc(dir.file("q.isc")), "ok\n");
  EXPECT_NE(text.find("\nIEEE_1532_DATA\n(\nHeader\n(\n STD_Version STD_1532_2001\n Creation_Date "), std::string::npos);
  EXPECT_NE(text.find(" Entity QD7128BT100\n)\nDATA array\n"), std::string::npos);
  EXPECT_NE(text.find("\n  )\n REPEAT\n  (\n\t "), std::string::npos);
  EXPECT_NE(text.find(" ),\nDATA usercode\n (\n\tINITIALIZE ( "), std::string::npos);
  // The closing ")" is outside the CRC.
  const size_t close = text.rfind(')');
  text[close] = ']';
  write_text(dir.file("changed.isc"), text);
  EXPECT_EQ(python_isc_crc(dir.file("changed.isc")), "ok\n");

  // Regression-test form: four line feeds, then the data block.
  write_text(dir.file("regtest.ini"), "pgmio_regtest=on\n");
  r = run_program(dir.path(), "confconv", "jtag " + qt + " -o r.isc", "OSTREL_INI=" + dir.file("regtest.ini"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string reg = read_text(dir.file("r.isc"));
  EXPECT_EQ(reg.rfind("\n\n\n\nIEEE_1532_DATA\n", 0), 0u) << reg.substr(0, 80);
  EXPECT_EQ(reg.find("Creation_Date"), std::string::npos);
  EXPECT_EQ(reg.find("Creator"), std::string::npos);
  EXPECT_EQ(reg.find("--"), std::string::npos);

  // Refusals write nothing.
  struct CASE {
    std::string args;
    const char* says;
  };
  const CASE cases[] = {
      {qt + " " + qt + " -o x.isc", "more than one programming file"},
      {kSamples + "/bitstream/qd240t100.sof -o x.isc", "qd240"},
      {kSamples + "/design.sof -o x.isc", "IEEE-1532 compliant"},
  };
  for (const CASE& c : cases) {
    r = run_program(dir.path(), "confconv", "jtag " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    std::string lower = r.err;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string says = c.says;
    for (auto& ch : says) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find(says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("x.isc")))) << c.args;
  }
}

}  // namespace

namespace {


}  // namespace

TEST(JamByteCode, TemporaryTextIsRemovedWhetherTheCompilerSucceedsOrNot) {
  ScratchDir dir, temp;
  TEST_CHAIN chain;
  ASSERT_TRUE(chain.add(kSamples + "/bitstream/qd7128bt100.sof"));
  ScopedTmpdir setting(temp.path());
  {
    PGMIO_JAM jam;
    ASSERT_TRUE(jam.create_output_file(chain.elements, FIO_PATH(dir.file("q.jbc"))));
  }
  EXPECT_TRUE(directory_names(temp.path()).empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read_bytes(dir.file("q.jbc")).data()), 3), "JAM");
  {
    // The compiler cannot write its output: failure, no file, no text left.
    MSG_CAPTURE capture;
    PGMIO_JAM jam;
    EXPECT_FALSE(jam.create_output_file(chain.elements, FIO_PATH(dir.file("missing/q.jbc"))));
    EXPECT_FALSE(capture.internal_errors.empty());
  }
  EXPECT_TRUE(directory_names(temp.path()).empty());
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("missing/q.jbc"))));
}

TEST(JamByteCode, StaplFilesStandInAChainInPlaceOfProgrammingFiles) {
  ScratchDir dir, temp;
  const std::string env = "TMPDIR=" + temp.path();
  const std::string qt = kSamples + "/bitstream/qd7128bt100.sof";
  ASSERT_EQ(run_program(dir.path(), "confconv", "jtag " + qt + " -o q.jam").status, 0);
  ASSERT_EQ(run_program(dir.path(), "confconv", "jtag " + qt + " -o q.jbc").status, 0);
  std::string out, err;
  ASSERT_EQ(run_command("python3 -c \"import zlib,sys; open(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],"
                        "'rb').read()))\" " + dir.file("q.jbc") + " " + dir.file("q.jbz"), out, err),
            0)
      << err;
  // Text (compiled), byte code and compressed byte code all name their device.
  for (const char* file : {"q.jam", "q.jbc", "q.jbz"}) {
    const PROGRAM_RESULT r = run_program(dir.path(), "confconv", std::string("info ") + file, env);
    ASSERT_EQ(r.status, 0) << file << "\n" << r.err;
    EXPECT_NE(r.out.find("Device: QD7128BT100\n"), std::string::npos) << file << "\n" << r.out;
    EXPECT_NE(r.out.find("JTAG User Code: 0x6d9abb78"), std::string::npos) << file << "\n" << r.out;
    EXPECT_TRUE(directory_names(temp.path()).empty()) << file;
  }
  PROGRAM_RESULT r = run_program(dir.path(), "confconv", "chain --create q.jbc bypass:HY120F484 q.jam -o c.cdf", env);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(dir.path(), "confconv", "chain c.cdf", env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("QD7128BT100              configure,verify             " + dir.file("q.jbc")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(dir.file("q.jam")), std::string::npos) << r.out;
  // A text the compiler refuses is not a programming file.
  write_text(dir.file("bad.jam"), "NOTE \"DEVICE\" \"QD7128B\";\nACTION A = P;\nPROCEDURE P;\n  BOGUS;\nENDPROC;\n");
  r = run_program(dir.path(), "confconv", "info bad.jam", env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.jam -- not valid STAPL file"), std::string::npos) << r.err;
  EXPECT_TRUE(directory_names(temp.path()).empty());
}
