/*
 * Builds option records and gives the EPROM algorithm parameters access by name. The parameters
 * are held as a plain vector of 16-bit values, and parameter_names() supplies the matching names:
 * the name at index i belongs to the value at index i. get(), set() and the record's serialize()
 * all rely on that pairing, so the order of the names fixes the layout.
 */
#include "confkit/devices/pgmio_pcf_records.h"

#include "confkit/platform/notices.h"

void PGMIO_F2P_CONSTANTS::set_default_cfg_dev(const std::string& cfg) {
  if (cfg.size() >= 15) {
    MSG_INTERNAL_ERROR::report("gen_strlen(cfg) < 15", "PGMIO", __FILE__, __LINE__);
    return;
  }
  m_default_cfg_dev = cfg;
}

PGMIO_PCF_OPTIONS::PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, int32_t addr, uint16_t size,
                                     bool polarity, uint8_t mask, uint16_t position)
    : m_option(option), m_addr(addr), m_size(size), m_default_data(1, 0),
      m_n_default_data_bits(1), m_mask(mask), m_position(position), m_polarity(polarity) {}

PGMIO_PCF_OPTIONS::PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, int32_t addr, uint16_t size,
                                     bool polarity, const std::vector<uint8_t>& data,
                                     uint8_t mask, uint16_t position)
    : m_option(option), m_addr(addr), m_size(size), m_default_data(data),
      m_n_default_data_bits(size), m_mask(mask), m_position(position), m_polarity(polarity) {
  // The default data must hold the option's bits.
  const size_t bytes = (static_cast<size_t>(size) + 7) / 8;
  // Rounds bits up to whole bytes: a size of 12 needs (12 + 7) / 8 = 2 bytes, so one given byte is
  // padded with a zero byte. Longer data is kept as it is.
  if (m_default_data.size() < bytes) m_default_data.resize(bytes, 0);
}

// Built once, on the first call, and shared afterwards. The groups below add up to 115 names;
// inserting or moving one shifts the index of those after it.
const std::vector<std::string>& PGMIO_PCF_PARAMETERS::parameter_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"vcc", "vpd", "vpg"};
    // For "siid" this adds vcc_siid, vmarg_siid, vpd_siid and vpg_siid, in that order.
    auto four = [&n](const std::string& phase) {
      for (const char* v : {"vcc_", "vmarg_", "vpd_", "vpg_"}) n.push_back(v + phase);
    };
    // Like four(), with a second margin name after the first, such as vmarg_low_verify2.
    auto five = [&n](const std::string& phase) {
      n.push_back("vcc_" + phase);
      n.push_back("vmarg_" + phase);
      n.push_back("vmarg_" + phase + "2");
      n.push_back("vpd_" + phase);
      n.push_back("vpg_" + phase);
    };
    four("siid");
    four("examine");
    five("low_verify");
    five("high_verify");
    five("blank_check");
    for (const char* p : {"prog1", "prog2", "prog3", "reprog"}) {
      four(std::string(p) + "_aim");
      four(std::string(p) + "_challenge");
    }
    four("last_chance");
    five("final_verify");
    for (const char* p : {"prog1", "prog2", "prog3", "reprog"}) {
      for (const char* f : {"_pulse_length", "_min_pulses", "_max_pulses", "_abort_on_fail",
                            "_overpulse_add", "_overpulse_mult", "_overpulse_fail"}) {
        n.push_back(std::string(p) + f);
      }
    }
    for (const char* f :
         {"prog_passes", "max_remedial_passes", "security_pulse_length", "security_pulse_count",
          "security_type", "vhh_walk_min", "vhh_walk_max", "walkout_delay", "lp3_ok",
          "turbo_detect", "margin_mode_type", "jedec_table", "exception_table",
          "device_technology", "bulk_prog_pulse_length", "bulk_prog_max_pulses",
          "bulk_prog_abort_on_fail", "bulk_erase_pulse_length", "bulk_erase_max_pulses",
          "bulk_erase_abort_on_fail"}) {
      n.push_back(f);
    }
    return n;
  }();
  return names;
}

uint16_t PGMIO_PCF_PARAMETERS::get(const std::string& name) const {
  const auto& names = parameter_names();
  // Bounded by both sizes because values is a public member and may be shorter than the name list;
  // a name beyond its end reads as 0.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == name) return values[i];
  }
  return 0;
}

void PGMIO_PCF_PARAMETERS::set(const std::string& name, uint16_t value) {
  const auto& names = parameter_names();
  // Restores one value per name before indexing, keeping existing values and filling new ones with
  // 0. This happens even when the name turns out to be unknown, which otherwise changes nothing.
  if (values.size() != names.size()) values.resize(names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      values[i] = value;
      return;
    }
  }
}
