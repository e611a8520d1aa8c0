#include "confkit/devices/pgm_pcf_container.h"

#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/notices.h"

const PGMIO_PCF_FILE_INFO_LIST* PGM_PCF_CONTAINER::get_pcf_file_info(const std::string& pcf_name) {
  // The name matters only for the fetch: once an entry with records is held, every request gets it
  // until reset.
  if (!m_pcf_entry || !m_pcf_entry->has_file_info()) {
    PGMIO_PCF_DATA_SERVER::get_pcf_file_info(pcf_name, m_pcf_entry, false);
  }
  if (!m_pcf_entry) {
    MSG_INTERNAL_ERROR::report("m_pcf_entry != NULL", "PGMIO", __FILE__, __LINE__);
    return nullptr;
  }
  if (!m_pcf_entry->has_file_info()) {
    MSG_INTERNAL_ERROR::report("result != NULL", "PGMIO", __FILE__, __LINE__);
    // Forget the empty entry so that a later request can find a store built since.
    m_pcf_entry.reset();
    return nullptr;
  }
  return m_pcf_entry->get_pcf_file_info();
}

bool PGM_PCF_CONTAINER::has_file_info(const std::string& pcf_name) {
  if (m_pcf_entry && m_pcf_entry->has_file_info()) return true;
  if (PGMIO_PCF_DATA_SERVER::fetch_pcf_file_info(pcf_name, m_pcf_entry, false)) return true;
  m_pcf_entry.reset();
  return false;
}

const PGMIO_PCF_FILE_INFO* PGM_PCF_CONTAINER::get_first(const std::string& pcf_name) {
  const auto* list = get_pcf_file_info(pcf_name);
  if (list == nullptr || list->empty()) return nullptr;
  return &list->front();
}
