// "confconv adapters" lists the programming adapters of the adapter store;
// "confconv adapters ID" shows one: package, dies, compatible packages,
// exclusive channels, wiring and the per-die data-line masks.
#include <cinttypes>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "confkit/devices/pgmio_adapter_data_server.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/utilkit.h"

namespace {

// A die with no name, or an empty one, is shown by its number, so a column is never blank.
std::string die_name(DEV_DEVICE_ENUM die) {
  const char* name = DEV_PART_MANAGER::get_die_name(die);
  return name && *name ? name : std::to_string(die);
}

// A die some device of the index has that lookups find: the dies of the
// devices "confconv devices" lists (the 32-megabit serial configuration
// device only with "pgm_allow_cds32" on).
bool die_is_listed(DEV_DEVICE_ENUM die) {
  for (const auto& device : PGM_DEVICE_INDEX::get_device_list()) {
    if (device->get_die_type() == die && PGM_DEVICE_INDEX::lookup_device(device->get_name()) == device.get()) {
      return true;
    }
  }
  return false;
}

std::string dies_text(const std::vector<DEV_DEVICE_ENUM>& dies) {
  std::string text;
  for (const DEV_DEVICE_ENUM d : dies) {
    if (die_is_listed(d)) text += (text.empty() ? "" : " ") + die_name(d);
  }
  return text.empty() ? "-" : text;
}

void print_masks(const char* what, const PGMIO_DIE_MASK_MAP& map) {
  for (const auto& [die, list] : map) {
    if (!die_is_listed(die)) continue;
    std::printf("  %-8s %-10s", what, die_name(die).c_str());
    for (const auto& m : list) std::printf(" %u:0x%08" PRIX32, m.m_chn, m.m_bit_mask);
    std::printf("\n");
  }
}

void show(int32_t id, const PGMIO_ADAPTER_MAPPING& m) {
  std::printf("Adapter %d\n", id);
  std::printf("Package: %s (%d pins)\n", DEV_PART_MANAGER::get_package_name(m.get_package()), m.get_n_ios());
  std::printf("Dies: %s\n", dies_text(m.get_die_types()).c_str());
  std::printf("Channel groups: %u\n", m.get_n_chgrps());
  std::string compatible;
  for (const auto& p : m.get_compatible_pkg_list()) {
    if (!die_is_listed(p.m_die)) continue;
    compatible += (compatible.empty() ? "" : " ") + die_name(p.m_die) + "/" + std::to_string(p.m_n_pins);
  }
  std::printf("Also takes: %s\n", compatible.empty() ? "-" : compatible.c_str());
  std::string exclusive;
  for (const int32_t c : m.get_exclusive_channels_list()) exclusive += (exclusive.empty() ? "" : " ") + std::to_string(c);
  std::printf("Exclusive channels: %s\n", exclusive.empty() ? "-" : exclusive.c_str());
  std::printf("Wiring (pin channel):\n");
  for (const auto& p : m.get_channel_pin_list()) std::printf("  %-6s %d\n", gen_escape_text(p.m_pin).c_str(), p.m_channel);
  for (const auto& [die, list] : m.get_dev_channel_map()) {
    if (!die_is_listed(die)) continue;
    std::printf("Wiring of %s (pin channel):\n", die_name(die).c_str());
    for (const auto& p : list) std::printf("  %-6s %d\n", gen_escape_text(p.m_pin).c_str(), p.m_channel);
  }
  std::printf("Masks (die group:mask):\n");
  print_masks("sdin", m.get_sdin_map());
  print_masks("rdin", m.get_rdin_map());
  print_masks("sco", m.get_sco_map());
  print_masks("rdo_sdo", m.get_rdo_sdo_map());
}

int run_adapters(const std::optional<uint32_t>& id) {
  PGMIO_ADAPTER_MANAGER& manager = PGMIO_ADAPTER_MANAGER::get_instance();
  manager.begin();
  int status = 0;
  if (!id) {
    PGMIO_ADAPTER_DATA_SERVER::init_adapter();
    const PGMIO_ADAPTER_ENTRY* entry = PGMIO_ADAPTER_DATA_SERVER::get_entry();
    if (entry == nullptr || entry->get_adapter_map().empty()) {
      std::fprintf(stderr, "confconv adapters: no adapters in %s\n", PGMIO_ADAPTER_DATA_SERVER::store_path().c_str());
      status = 1;
    } else {
      std::printf("%-4s %-8s %5s %6s  %s\n", "ID", "PACKAGE", "PINS", "GROUPS", "DIES");
      for (const auto& [key, m] : entry->get_adapter_map()) {
        std::printf("%-4d %-8s %5d %6u  %s\n", key, DEV_PART_MANAGER::get_package_name(m.get_package()),
                    m.get_n_ios(), m.get_n_chgrps(), dies_text(m.get_die_types()).c_str());
      }
    }
  } else if (const PGMIO_ADAPTER_MAPPING* m = manager.get_adapter_info(static_cast<int32_t>(*id))) {
    show(static_cast<int32_t>(*id), *m);
  } else {
    status = 1;
  }
  manager.end();
  PGMIO_ADAPTER_MANAGER::delete_instance();
  return status;
}

CONFCONV_ACTION declare_adapters(CLI::App& app) {
  auto id = std::make_shared<std::optional<uint32_t>>();
  confconv_add_number(app, "ID", *id, INT32_MAX, "the adapter to show (default: list them all)",
                      "an adapter identifier");
  return [id] { return run_adapters(*id); };
}

const CONFCONV_COMMAND_REGISTRAR adapters_cmd({"adapters", "[ID]", "list the programming adapters, or show one",
                                               declare_adapters});

}  // namespace
