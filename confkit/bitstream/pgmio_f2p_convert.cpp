// The whole conversion of a conversion set: every page's bitstreams, handed
// to the configuration-device writers, or the HEX output or raw programming
// data of a Programmer Object File.
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/objfiles/pgmio_cfg_pof.h"
#include "confkit/objfiles/pgmio_raw_writers.h"
#include "confkit/platform/notices.h"

namespace {

// The bitfield of the first file of page 0, data line 0 (the Programmer
// Object File a HEX or raw programming data output is made from).
const PGMIO_BITFIELD* first_bitfield(const PGMIO_CCF& conversion) {
  const PGM_CHAIN_ELEMENT* element = conversion.get_sof_file(0, 0, 0);
  if (element == nullptr || element->get_bitfield() == nullptr) {
    MSG_INTERNAL_ERROR::report("element->get_bitfield() != NULL", "PGMIO", __FILE__, __LINE__);
    return nullptr;
  }
  return element->get_bitfield();
}

}  // namespace

// Takes one of three routes, tested in order: hexadecimal output, raw programming data, then the
// page-by-page build. The first two use just the bitfield of the first file and return before a
// page is looked at, so with both flags set the hexadecimal route wins. The report may be null;
// lines are added to it here only after a successful write.
bool PGMIO_F2P::convert_sram_files(PGMIO_CCF& conversion, std::vector<std::string>* report) {
  PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  if (options == nullptr) {
    MSG_INTERNAL_ERROR::report("file_options != NULL", "PGMIO", __FILE__, __LINE__);
    return false;
  }
  const FIO_PATH& output = conversion.get_output_file();

  if (conversion.get_linden_hex()) {
    const PGMIO_BITFIELD* bitfield = first_bitfield(conversion);
    if (bitfield == nullptr) return false;
    if (!write_hexout_file(output, bitfield->get_base_address(), bitfield->get_bit_size(), *options, false,
                           true, false))
      return false;
    if (report) {
      FIO_PATH written(output);
      // The extension is filled in only when the path has none, whereas the raw data route below
      // replaces whatever is there. Both work on a copy, so the conversion's own output path keeps
      // its form.
      if (written.get_extension().empty()) written.set_extension("hexout");
      report->push_back("Hexadecimal (Intel-format) File ; " + written.get_full_path());
    }
    return true;
  }
  if (conversion.get_cds_bin()) {
    const PGMIO_BITFIELD* bitfield = first_bitfield(conversion);
    if (bitfield == nullptr) return false;
    if (!write_raw_programming_data_file(output, bitfield->get_base_address(), bitfield->get_bit_size()))
      return false;
    if (report) {
      FIO_PATH written(output);
      written.set_extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_RPD));
      report->push_back("Raw Programming Data File ; " + written.get_full_path());
    }
    return true;
  }

  const bool update = conversion.is_apnd_remote_update() || conversion.is_apnd_local_update();
  const PGMIO_PASSIVE_PROGRAMMING_MODE mode = options->get_mode();
  const uint32_t n_pages = conversion.get_n_pages();
  const uint32_t width = conversion.get_width();
  PGMIO_PAGE_RECORDS records(n_pages);
  bool built = true;
  // An update set starts at page 1 and leaves records[0] empty: with three pages, only records[1]
  // and records[2] are filled. The page numbers still match the indices. The first failure ends
  // both loops.
  for (uint32_t p = update ? 1 : 0; p < n_pages && built; ++p) {
    records[p].resize(width);
    for (uint32_t d = 0; d < width && built; ++d) {
      // The chain is built afresh for each data line and borrows the elements through raw
      // pointers; the conversion set keeps ownership. A line without devices passes an empty chain
      // on.
      CHAIN chain;
      if (const PGM_ELEMENT_CHAIN* elements = conversion.get_device_chain(d, p)) {
        for (const PGM_CHAIN_ELEMENT_PTR& e : *elements) chain.push_back(e.get());
      }
      built = create_concatenated_bitstream(&chain, records[p][d], false, false, mode);
    }
  }
  if (!built) return false;  // the assembly has reported
  return update ? append_update_files(records, conversion, report)
                : write_conversion_files(records, conversion, report);
}
