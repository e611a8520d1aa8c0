// The IEEE 1532 data file of one Quenda T group device: a header, the data
// array in rows (INITIALIZE, then REPEAT), the user-code bits of a row as
// items of their own, the data CRC, the user code and the closing CRC line.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

bool bit_at(const uint8_t* data, uint64_t i) { return ((data[i >> 3] >> (i & 7)) & 1u) != 0; }

bool quenda_t_family(uint32_t f) { return f == 24 || f == 26 || f == 27; }

}  // namespace

void PGMIO_JAM::write_isc_item(const uint8_t* row, uint32_t first, uint32_t count, std::string& out) {
  if (count == 0) return;
  size_t since_break = 0;
  auto put = [&](const char* text) {
    out += text;
    since_break += std::char_traits<char>::length(text);
    if (since_break >= 70) {
      out += "\n\t ";
      since_break = 0;
    }
  };
  const uint32_t n_bytes = (count + 7) / 8;
  for (uint32_t k = n_bytes; k-- > 0;) {
    const uint32_t low = k * 8;
    const uint32_t bits = std::min<uint32_t>(8, count - low);
    uint32_t v = 0;
    for (uint32_t b = 0; b < bits; ++b) v |= (bit_at(row, first + low + b) ? 1u : 0u) << b;
    char text[4];
    std::snprintf(text, sizeof text, bits <= 4 ? "%X" : "%02X", v);
    put(text);
  }
}

bool PGMIO_JAM::write_isc_data(const uint8_t* data, uint64_t n_bits, uint32_t row_bits, uint32_t init_count,
                               const std::function<std::vector<uint32_t>(uint32_t)>& positions_of,
                               std::string& out) {
  if (row_bits == 0 || n_bits % row_bits != 0) {
    internal_error("bit_counter == this->svf_apl_buffer_index", __LINE__);
    return false;
  }
  const uint64_t n_rows = n_bits / row_bits;
  out += "DATA array\n (\n INITIALIZE\n  (\n\t ";
  uint32_t crc = 0;
  std::vector<uint8_t> row((row_bits + 7) / 8);
  for (uint64_t r = 0; r < n_rows; ++r) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t i = 0; i < row_bits; ++i) {
      if (bit_at(data, r * row_bits + i)) row[i >> 3] = static_cast<uint8_t>(row[i >> 3] | (1u << (i & 7)));
    }
    std::vector<uint32_t> p = positions_of(static_cast<uint32_t>(r));
    std::sort(p.begin(), p.end(), std::greater<>());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() > 32 || (!p.empty() && p.front() >= row_bits)) {
      internal_error("n_usercode_bits <= 32", __LINE__);
      return false;
    }
    if (p.empty()) {
      write_isc_item(row.data(), 0, row_bits, out);
    } else {
      write_isc_item(row.data(), p.front() + 1, row_bits - 1 - p.front(), out);
      size_t i = 0;
      while (i < p.size()) {
        size_t j = i;
        while (j + 1 < p.size() && p[j + 1] + 1 == p[j]) ++j;
        // The run p[i] (highest) down to p[j] (lowest).
        out += ",\n\t ";
        write_isc_item(row.data(), p[j], p[i] - p[j] + 1, out);
        out += ",\n\t ";
        const uint32_t below = j + 1 < p.size() ? p[j + 1] + 1 : 0;
        write_isc_item(row.data(), below, p[j] - below, out);
        i = j + 1;
      }
      // The ignore locations of the row would be cleared here; the device
      // data carry no ignore masks, so every bit stays as programmed.
    }
    if (r == init_count) {
      out += "\n  )\n REPEAT\n  (\n\t ";
    } else if (r + 1 < n_rows) {
      out += ",\n\t ";
    } else {
      out += "\n  ";
    }
    for (uint32_t i = 0; i < row_bits; ++i) {
      if (std::binary_search(p.begin(), p.end(), i, std::greater<>())) continue;
      const bool top = (crc & 0x80000000u) != 0;
      crc = (crc << 1) | (bit_at(row.data(), i) ? 1u : 0u);
      if (top) crc ^= 0x04C11DB7u;
    }
  }
  char text[48];
  std::snprintf(text, sizeof text, ")\n DATA_CRC ( %08X )\n )", crc);
  out += text;
  return true;
}

void PGMIO_JAM::finish_isc_text(std::string& text) {
  // The CRC covers every character but the line feeds, up to the last line
  // feed: the closing ")" after it is not covered.
  uint16_t crc = 0xFFFF;
  const size_t last_lf = text.rfind('\n');
  const size_t end = last_lf == std::string::npos ? 0 : last_lf;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') continue;
    crc = pgmio_jam_crc_update(crc, &text[i], 1);
  }
  char line[16];
  std::snprintf(line, sizeof line, "\n%04X", static_cast<uint16_t>(~crc));
  text += line;
}

bool PGMIO_JAM::create_isc_file(const FIO_PATH& path) {
  if (m_devices.size() != 1) {
    internal_error("one device in an IEEE 1532 data file", __LINE__);
    return false;
  }
  const DEVICE& d = m_devices.front();
  const std::string name = d.device->get_name();
  const PGMIO_PCF_FILE_INFO* record = d.record;
  if (record == nullptr && d.device->is_korvex_provided()) {
    if (auto* c = const_cast<PGM_DEVICE*>(d.device)->get_pcf_info()) record = c->get_first(d.device->get_pcf());
  }
  if (record == nullptr || !record->is_1532_compliant()) {
    pgmio_report(EPGMIO_NOT_1532_DEVICE(name));
    return false;
  }
  const uint32_t uf = static_cast<uint32_t>(d.device->get_user_family_type());
  if (uf == 33 || uf == 34) {
    pgmio_report(EPGMIO_IEEE1532_NOT_SUPPORTED_YET(name));
    return false;
  }
  if (!quenda_t_family(uf) || !d.target || d.kind != PGMIO_JTAG_KIND_QUENDA_T) {
    internal_error("not a 1532 compliant device", __LINE__);
    return false;
  }
  const bool regtest = cfg_is_on("pgmio_regtest");
  std::string text;
  if (!regtest) {
    const std::string legal = gen_get_legal_text();
    size_t at = 0;
    bool first = true;
    while (at < legal.size()) {
      size_t end = legal.find('\n', at);
      if (end == std::string::npos) end = legal.size();
      text += (first ? "--" : "\n--") + legal.substr(at, end - at);
      first = false;
      at = end + 1;
    }
    text += "\n\n-- POF file name  : " + d.element->get_display_path().get_full_path();
  }
  text += "\n\n";
  text += "\n\nIEEE_1532_DATA\n(\nHeader\n(\n STD_Version STD_1532_2001\n";
  if (!regtest) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%d.%H%M", &tm);
    text += std::string(" Creation_Date ") + when + "\n";
    text += std::string(" Creator \"Ostrel II ") + ver_get_korvex_mini_version() + " 1532 Data file generator\"\n";
  }
  std::string entity;
  PGM_JTAG_INFO::strip_speed_grade(name, entity);
  text += " Entity " + entity + "\n)\n";
  const uint32_t family = static_cast<uint32_t>(d.device->get_family_type());
  const uint32_t init_count = quenda_t_family(family) ? 31 : 0;
  const PGMIO_DEVICE_CONSTANTS& k = record->get_device_constants();
  const uint32_t shift = static_cast<uint32_t>(record->get_size_of_shift_register());
  bool positions_ok = true;
  auto positions = [&](uint32_t row) {
    std::vector<uint32_t> out;
    if (!quenda_t_family(family)) return out;
    for (const PGMIO_USERCODE_INFO& u : record->get_usercode_list()) {
      if (static_cast<int64_t>(u.m_word_line) - 2 != static_cast<int64_t>(row)) continue;
      int64_t g = 0;
      if (u.m_gia > 1) {
        const size_t index = static_cast<size_t>(u.m_gia) - 2;
        if (index >= k.m_gia_mask_list.size()) {
          positions_ok = false;
          continue;
        }
        g = k.m_gia_mask_list[index].m_index;
      }
      const int64_t p = int64_t{shift} - (g + u.m_gia_offset + int64_t{k.m_n_rows_in_device / 2} * 80);
      if (p < 0) {
        positions_ok = false;
        continue;
      }
      out.push_back(static_cast<uint32_t>(p));
    }
    return out;
  };
  if (!write_isc_data(d.data.data(), d.data_bits, d.width, init_count, positions, text) || !positions_ok) {
    if (!positions_ok) internal_error("user-code position inside the row", __LINE__);
    return false;
  }
  text += ",\n";
  char usercode[64];
  std::snprintf(usercode, sizeof usercode, "DATA usercode\n (\n\tINITIALIZE ( %08X )\n )\n",
                d.element->get_bitfield() ? d.element->get_bitfield()->get_jtag_user_code() : 0u);
  text += usercode;
  text += ")";
  finish_isc_text(text);
  std::string reason;
  if (!fio_replace_file(path, text.data(), text.size(), reason)) {
    msg_local_vdebug("PGMIO", "Writing %s failed: %s", path.get_full_path().c_str(), reason.c_str());
    pgmio_report(EPGMIO_FILE_IO_ERROR(path.get_full_path()));
    return false;
  }
  return true;
}
