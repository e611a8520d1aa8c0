#include "confkit/devices/pgm_chain_element.h"

#include <algorithm>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_flash_block.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_ips.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/utilkit.h"

namespace {

// The line comes in as an argument because __LINE__ in here would name this helper instead of the
// failed check. Callers still return their own failure value afterwards.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

std::string ext_of(int type) { return FIO_EXTENSION_TYPE_INFO::get_extension_string(type); }

// The comparison is exact, so dot_ext must come from get_dot_extension_lower; "JAM" or "jam"
// without its dot would not be matched in the same way.
bool is_stapl_extension(const std::string& dot_ext) {
  return dot_ext == ext_of(FIO_EXT_JAM) || dot_ext == ext_of(FIO_EXT_JBC) ||
         dot_ext == ext_of(FIO_EXT_JBC_COMPRESSED);
}

// Gives null for a missing device or missing info, so callers test one pointer instead of the
// whole path to the record.
const PGMIO_PCF_FILE_INFO* first_record(PGM_DEVICE* device) {
  if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
  return device->get_pcf_info()->get_first(device->get_pcf());
}

// Decides by user family whether generate_bv_list makes vectors. The families named in
// jtag_skips_first_vector are a subset of these, so a family added there needs an entry here too.
bool builds_bitstream(uint32_t user_family) {
  switch (user_family) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 14:
    case 16: case 17: case 18: case 19: case 20: case 32: case 36:
      return true;
    default:
      return false;
  }
}

// The user families whose first vector (the header block) a JTAG
// configuration does not send.
bool jtag_skips_first_vector(const PGM_DEVICE* device) {
  if (device == nullptr) return false;
  const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
  return uf == 9 || uf == 14 || uf == 32;
}

}  // namespace

// Every child slot gets its object here, so the accessors can dereference m_children[child] once
// the index has been checked. The device may be null; a later load can supply one.
PGM_CHAIN_ELEMENT::PGM_CHAIN_ELEMENT(PGM_DEVICE* device)
    : m_device(device), m_pcf_info(std::make_unique<PGMIO_PCF_INFO>()) {
  if (device != nullptr) m_user_display_name = device->get_name();
  for (auto& child : m_children) child = std::make_unique<PGM_CHILD_CHAIN_ELEMENT>();
}

PGM_CHAIN_ELEMENT::~PGM_CHAIN_ELEMENT() {
  clear_bv_list();
  for (auto& key : m_keys) key = PGM_KEY_ENTRY{};
}

// ---------------------------------------------------------------- loading

bool PGM_CHAIN_ELEMENT::create_chain_element(PGM_CHAIN_ELEMENT* element, bool build_tree,
                                             const char* path, bool programming,
                                             PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  if (element == nullptr) {
    internal_error("element != NULL", __LINE__);
    return false;
  }
  PGM_CHAIN_ELEMENT& e = *element;
  // A null path keeps the path already stored, and the file it names is then read again. The path
  // is stored before reading, so after a failed read the element has the new path beside its
  // former device and data.
  if (path != nullptr) e.m_path = FIO_PATH(FIO_PATH(path).get_full_path());
  const std::string ext = e.m_path.get_dot_extension_lower();

  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::unique_ptr<MIMG_BASE> image;
  PGM_DEVICE* device = e.m_device;
  std::string design_name;
  // With no file to read, the element's own device is used and the bitfield stays null, so the
  // steps below that need data are passed over.
  if (!e.m_path.get_full_path().empty() && !e.m_path.empty()) {
    int32_t file_time = 0;
    PGM_DEVICE* read_device = nullptr;
    if (!PGMIO_DEVICE_FILE_READER::read_file(e.m_path.str(), file_time, bitfield, read_device, "",
                                             &design_name, &image)) {
      return false;
    }
    e.m_file_time = file_time;
    device = read_device;
  }
  if (device == nullptr) {
    internal_error("m_device != NULL", __LINE__);
    return false;
  }

  // The mode is checked before the device or data are stored, so a refused mode leaves those two
  // as they were.
  if (device->is_korvex_provided()) {
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    const uint32_t mask = record != nullptr ? record->get_prog_mode_mask() : 0;
    const uint32_t m = static_cast<uint32_t>(mode);
    // A zero mask or a zero mode skips the test. Otherwise bit m of the mask must be set: mask
    // 0x0A with m = 3 passes, mask 0x02 with m = 3 is refused. The m >= 32 test comes first
    // because shifting a 32-bit value that far is undefined.
    if (mask != 0 && m != 0 && (m >= 32 || ((mask >> m) & 1u) == 0)) {
      pgmio_report(OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE(device->get_name()));
      return false;
    }
  }

  if (bitfield != nullptr && ext == ext_of(FIO_EXT_JIC) &&
      (bitfield->get_sec_bitfield() == nullptr || bitfield->get_sec_bitfield()->is_sfl())) {
    // A serial flash loader file: the configuration data are the loader design.
    if (bitfield->get_sec_bitfield() == nullptr) {
      internal_error("pgmio_bitfield->get_sec_bitfield() != NULL", __LINE__);
    } else {
      FIO_PATH loader_path;
      get_sfl_filename(device, &loader_path);
      std::unique_ptr<PGMIO_BITFIELD> loader;
      PGM_DEVICE* loader_device = nullptr;
      int32_t loader_time = 0;
      // If the loader design cannot be read, the bitfield from the file itself stays in use and
      // loading goes on.
      if (PGMIO_DEVICE_FILE_READER::read_file(loader_path.str(), loader_time, loader,
                                              loader_device, "", nullptr, nullptr)) {
        // The loader takes the place of the file's configuration data, so both must have the same
        // bit count before the secondary data are copied across.
        if (loader->get_bit_size() == bitfield->get_bit_size()) {
          loader->set_sec_bitfield(
              std::make_unique<PGMIO_SEC_BITFIELD>(*bitfield->get_sec_bitfield()));
        } else {
          internal_error("precompiled sof image is corrupted", __LINE__);
        }
        // Creator and comment belong to the file being opened, not to the loader design, and must
        // be taken over before the move below destroys the bitfield that holds them.
        loader->set_read_file_creator(bitfield->get_read_file_creator());
        loader->set_comment(bitfield->get_comment());
        bitfield = std::move(loader);
      }
    }
  }

  // This has to precede set_bitfield, which reads the user code with m_device and may create the
  // boundary-scan cells for it. It also resets the display name, so the design name is applied
  // further down.
  e.set_device(device);
  if (bitfield != nullptr && bitfield->get_sec_bitfield() != nullptr &&
      bitfield->get_sec_bitfield()->get_flash_mapping() == nullptr) {
    // The secondary bitfield's mapping is made with the device's first record.
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    // Without a record no mapping is made, and the secondary bitfield is kept without one.
    if (record != nullptr) {
      bitfield->get_sec_bitfield()->set_flash_mapping(std::make_unique<PGMIO_FLASH_MAPPING>(record));
    }
  }
  if (bitfield != nullptr) e.set_bitfield(std::move(bitfield));
  e.set_stripe_data(std::move(image));
  e.m_bitstream_mode = mode;

  // set_device has put the device name in the display name. A design name that is a known part
  // replaces it just for engineering samples and parts shown by ordering code, while the sample
  // flag is set for any known part.
  const DEV_PART_ENUM part = DEV_PART_MANAGER::get_part_enum_by_string(design_name);
  if (part != DEV_PART_NONE) {
    const bool es = DEV_PART_MANAGER::test_part_trait_of(part, DEV_PART_TRAIT_ENGINEERING_SAMPLE);
    if (es || DEV_PART_MANAGER::test_part_trait_of(part, DEV_PART_TRAIT_SHOWN_BY_ORDERING_CODE)) {
      e.m_user_display_name = design_name;
    }
    e.set_es_pof(es);
  }

  // Runs after the display name and the mode are final, since both are handed to the bitstream
  // generator.
  e.generate_bv_list(programming);

  bool result = true;
  // The tree is skipped for the STAPL types, and loading then counts as successful. Otherwise the
  // result is that of the tree alone; the user code step does not change it.
  if (build_tree && !is_stapl_extension(ext)) {
    result = e.create_pcf_tree(false);
    e.get_usercode_from_pof();
  }
  return result;
}

// Takes data already in memory, so no file is read, no path is set and no tree is built. The
// caller keeps its bitfield because the element works on a copy; a null one leaves the current
// bitfield in place.
bool PGM_CHAIN_ELEMENT::create_chain_element(PGM_CHAIN_ELEMENT* element, PGM_DEVICE* device,
                                             const PGMIO_BITFIELD* bitfield, bool programming) {
  (void)programming;
  if (element == nullptr) {
    internal_error("element != NULL", __LINE__);
    return false;
  }
  element->set_device(device);
  if (bitfield != nullptr) {
    auto copy = std::make_unique<PGMIO_BITFIELD>(*bitfield);
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    // Changed on the copy, so the caller's compression setting is untouched. A device without a
    // record is treated as one that does not support compression.
    if (record == nullptr || !record->compression_supported()) copy->set_on_chip_cmp(false);
    element->set_bitfield(std::move(copy));
  }
  // No vectors are generated in this overload, so the element gets this marker instead of a mode
  // that a bitstream was made with.
  element->m_bitstream_mode = static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(UNBUILT_BITSTREAM_MODE);
  return true;
}

bool PGM_CHAIN_ELEMENT::share_design(const PGM_CHAIN_ELEMENT& loaded) {
  if (&loaded == this || loaded.m_device == nullptr || loaded.m_stripe_data != nullptr ||
      (loaded.m_bitfield != nullptr && loaded.m_bitfield->get_sec_bitfield() != nullptr)) {
    return false;
  }
  set_device(loaded.m_device);
  m_path = loaded.m_path;
  m_file_time = loaded.m_file_time;
  m_user_display_name = loaded.m_user_display_name;
  m_flags = loaded.m_flags;
  m_bitfield = loaded.m_bitfield;
  m_pcf_info = loaded.m_pcf_info;
  m_bitstream_mode = loaded.m_bitstream_mode;
  if (m_bitfield != nullptr) {
    if (!m_bitfield->get_clamp_vector().empty()) init_jtag_bsr();
    init_bv_list();
    m_bitstream_mode = static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(UNBUILT_BITSTREAM_MODE);
  }
  return true;
}

bool PGM_CHAIN_ELEMENT::generate_design_tree(PGMIO_PCF_INFO& info) {
  return info.generate_tree(m_bitfield.get(), m_device, m_stripe_data.get(), m_user_display_name);
}

// The new info is filled in a local object and replaces m_pcf_info near the end, so the old tree
// stays in place while the new one is generated.
bool PGM_CHAIN_ELEMENT::create_pcf_tree(bool device_only) {
  if (m_device == nullptr) {
    internal_error("m_device != NULL", __LINE__);
    return false;
  }
  auto info = std::make_unique<PGMIO_PCF_INFO>();
  FIO_PATH file_path = m_path;
  // For a serial flash loader the tree is generated under the loader design's path. The element's
  // own path is put back into the info after the tree is done.
  if (is_sfl()) get_sfl_filename(m_device, &file_path);
  info->set_pof_filename(file_path.str());
  if (!file_path.empty()) {
    info->set_obj_loaded(true);
    if (m_bitfield != nullptr) info->set_obj_security(m_bitfield->get_security());
  }
  std::string jtag_name = m_device->get_name();
  // Starts from the device's own name, which is what devices not provided by Korvex keep.
  if (m_device->is_korvex_provided()) PGM_JTAG_INFO::pgm_get_jtag_device(m_device->get_name(), jtag_name);
  info->set_jtag_device_name(jtag_name);
  // Stays false when the device has no usable key, yet the method still returns true: having no
  // tree is not a failure.
  info->pcf_available(false);

  bool result = true;
  // A user-defined device has no programming-control key and so no tree,
  // like a device whose key is "None".
  if (!m_device->get_pcf().empty() && gen_lower(m_device->get_pcf()) != "none") {
    // The tree comes from the device alone when there is no file or the caller asks for that. A
    // user-defined device goes the other way in both cases, through the bitfield and display name.
    if ((file_path.empty() || device_only) && m_device->is_korvex_provided()) {
      result = info->generate_tree(m_device);
    } else {
      result = generate_design_tree(*info);
    }
    info->pcf_available(true);
  }
  m_pcf_info = std::move(info);
  if (is_sfl()) m_pcf_info->set_pof_filename(m_path.str());
  // Called for its side effect: it creates the boundary-scan cells if the device has none yet.
  get_jtag_bsr();
  return result;
}

void PGM_CHAIN_ELEMENT::get_usercode_from_pof() {
  if (!m_path.empty() && m_bitfield != nullptr) m_bitfield->get_jtag_user_code(m_device);
}

// ---------------------------------------------------------------- device and data

void PGM_CHAIN_ELEMENT::set_device(PGM_DEVICE* device) {
  // The pointer is stored without taking ownership. The cells were sized by the old device's pin
  // count, so they are dropped and get_jtag_bsr makes new ones on demand; pointers it returned
  // earlier are invalid after this call.
  m_device = device;
  m_user_display_name = device != nullptr ? device->get_name() : std::string();
  m_jtag_bsr.reset();
}

void PGM_CHAIN_ELEMENT::set_bitfield(std::unique_ptr<PGMIO_BITFIELD> bitfield) {
  // Two unique_ptrs to one object would delete it twice, so the incoming one lets go when it names
  // the bitfield already held.
  if (bitfield != nullptr && bitfield.get() == m_bitfield.get()) {
    (void)bitfield.release();  // the element owns it already
    return;
  }
  m_bitfield = std::move(bitfield);
  if (m_bitfield == nullptr) return;
  // A bitfield with a jam buffer carries a STAPL program, so no user code is worked out from it. A
  // clamp vector needs boundary-scan cells, which are created at once.
  if (m_bitfield->get_jam_buffer() == nullptr) m_bitfield->get_jtag_user_code(m_device);
  if (!m_bitfield->get_clamp_vector().empty()) init_jtag_bsr();
}

void PGM_CHAIN_ELEMENT::set_stripe_data(std::unique_ptr<MIMG_BASE> image) {
  m_stripe_data = std::move(image);
}

// Ownership of the former image passes to the caller, who can put it back with a second call.
std::unique_ptr<MIMG_BASE> PGM_CHAIN_ELEMENT::replace_stripe_data(std::unique_ptr<MIMG_BASE> image) {
  std::swap(m_stripe_data, image);
  return image;
}

const PGM_BIT_ARRAY& PGM_CHAIN_ELEMENT::instr(PGM_INSTR_NAME name) const {
  static const PGM_BIT_ARRAY empty;
  if (m_device == nullptr) {
    internal_error("m_device != NULL", __LINE__);
    return empty;
  }
  // The clamp form is chosen when three things hold together: cells exist, they ask for clamping,
  // and OP_IPS_FILE is in the operation mask. Other instruction names pass through unchanged.
  if (name == PGM_INSTR_ISP_ENABLE && m_jtag_bsr != nullptr && m_jtag_bsr->use_isp_clamp() &&
      (m_operation_mask & OP_IPS_FILE) != 0) {
    name = PGM_INSTR_ISP_ENABLE_CLAMP;
  }
  return m_device->instr(name);
}

// The secondary device is looked up by name on each call, so a change made through
// set_sec_device_name takes effect at once.
PGM_DEVICE* PGM_CHAIN_ELEMENT::get_sec_device() const {
  if (m_bitfield == nullptr || m_bitfield->get_sec_bitfield() == nullptr) return nullptr;
  return PGM_DEVICE_INDEX::lookup_device(m_bitfield->get_sec_device_name());
}

// ---------------------------------------------------------------- bitstream

bool PGM_CHAIN_ELEMENT::is_stapl_file() const {
  return is_stapl_extension(m_path.get_dot_extension_lower());
}

void PGM_CHAIN_ELEMENT::generate_bv_list(bool programming) {
  // Without a bitfield, or with a STAPL program in it, there is nothing to turn into vectors.
  if (m_bitfield == nullptr || m_bitfield->get_jam_buffer() != nullptr) return;
  if (m_device == nullptr) {
    internal_error("m_device != NULL", __LINE__);
    return;
  }
  if (!builds_bitstream(static_cast<uint32_t>(m_device->get_user_family_type()))) return;
  // An existing list is emptied and reused, so vectors from an earlier run do not end up ahead of
  // the new ones.
  clear_bv_list();
  if (m_bv_list == nullptr) init_bv_list();
  PGMIO_F2P f2p(m_device, m_user_display_name, programming);
  f2p.set_pgm_mode(m_bitstream_mode);
  f2p.create_bitstream(this, nullptr);
}

// Adds in 64 bits and caps the result at 0xFFFFFFFF, so a huge bitstream does not wrap round to a
// small size. Null vectors count as zero. With jtag_mode, vectors of 100, 2000 and 50 bits give
// 2050 for a family that skips the header and 2150 for others.
uint32_t PGM_CHAIN_ELEMENT::get_bitstream_size(bool jtag_mode) const {
  if (m_bv_list == nullptr) return 0;
  uint64_t total = 0;
  bool first = true;
  for (const auto& v : *m_bv_list) {
    const bool skip = first && jtag_mode && jtag_skips_first_vector(m_device);
    first = false;
    if (!skip && v != nullptr) total += v->get_bit_size();
  }
  return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

void PGM_CHAIN_ELEMENT::clear_bv_list() {
  if (m_bv_list != nullptr) m_bv_list->clear();
}

// Appends deep copies, so the caller may alter or delete them freely. Null entries are left out,
// and drop removes the last vector of out after copying.
void PGM_CHAIN_ELEMENT::copy_bv_list(PGMIO_BIT_VECTOR_LIST& out, bool drop, bool jtag_mode) const {
  if (m_bv_list != nullptr) {
    const bool skip_first = jtag_mode && jtag_skips_first_vector(m_device);
    for (size_t i = skip_first ? 1 : 0; i < m_bv_list->size(); ++i) {
      if ((*m_bv_list)[i] != nullptr) out.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*(*m_bv_list)[i]));
    }
  }
  if (drop && !out.empty()) out.pop_back();
}

// Walks from the back, so the header, when skipped, is the one that would have come last. The
// index runs one above the element to keep the unsigned counter from passing below zero.
void PGM_CHAIN_ELEMENT::copy_reverse_bv_list(PGMIO_BIT_VECTOR_LIST& out, bool drop,
                                             bool jtag_mode) const {
  if (m_bv_list != nullptr) {
    const bool skip_first = jtag_mode && jtag_skips_first_vector(m_device);
    const size_t stop = skip_first ? 1 : 0;
    for (size_t i = m_bv_list->size(); i > stop; --i) {
      if ((*m_bv_list)[i - 1] != nullptr) {
        out.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*(*m_bv_list)[i - 1]));
      }
    }
  }
  // In reversed order the final vector stands at the front, so this drops the same vector as
  // copy_bv_list does from the back.
  if (drop && !out.empty()) out.pop_front();
}

void PGM_CHAIN_ELEMENT::take_reverse_bv_list(PGMIO_BIT_VECTOR_LIST& out, bool jtag_mode) {
  if (m_bv_list != nullptr) {
    const bool skip_first = jtag_mode && jtag_skips_first_vector(m_device);
    const size_t stop = skip_first ? 1 : 0;
    for (size_t i = m_bv_list->size(); i > stop; --i) {
      if ((*m_bv_list)[i - 1] != nullptr) out.push_back(std::move((*m_bv_list)[i - 1]));
    }
    m_bv_list->clear();
  }
}

// ---------------------------------------------------------------- checks and writing

bool PGM_CHAIN_ELEMENT::is_jtag_disabled() const {
  if (m_path.get_dot_extension_lower() != ext_of(FIO_EXT_POF)) return false;
  if (m_device == nullptr || m_bitfield == nullptr) return false;
  const uint32_t size = m_bitfield->get_bit_size();
  uint32_t back = 0;
  switch (m_device->get_user_family_type()) {
    case 24: case 26: case 27: back = 33; break;
    case 25: case 28: back = 17; break;
    default: return false;
  }
  // Keeps the unsigned subtraction below from wrapping when the data are shorter than the distance
  // to the bit.
  if (size < back) return false;
  const uint32_t pos = size - back;
  // The bit is found by counting back from the end, lowest bit of a byte first. With 1000 bits and
  // back = 33, pos is 967, which is bit 7 of byte 120. A cleared bit means disabled.
  return ((m_bitfield->get_base_address()[pos / 8] >> (pos % 8)) & 1u) == 0;
}

// Zero also stands for "no file or no data", so a caller cannot tell that from a checksum that
// happens to be zero.
uint32_t PGM_CHAIN_ELEMENT::get_checksum(bool include_all) const {
  if (m_path.empty()) return 0;
  if (m_bitfield == nullptr) return 0;
  if (is_stapl_file()) return m_bitfield->get_jam_checksum();
  return m_bitfield->get_checksum(m_device, include_all, false);
}

// The page's file is read again on each call and nothing is cached, so the result follows the file
// on disk and costs a full read. An unreadable file gives zero.
uint32_t PGM_CHAIN_ELEMENT::get_child_checksum(uint32_t child, bool include_all) const {
  if (!valid_child(child)) return 0;
  const FIO_PATH& path = m_children[child]->get_path();
  if (path.empty()) return 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  int32_t time = 0;
  if (!PGMIO_DEVICE_FILE_READER::read_file(path.str(), time, bitfield, device, "", nullptr, nullptr)) {
    return 0;
  }
  if (is_stapl_extension(path.get_dot_extension_lower())) return bitfield->get_jam_checksum();
  return bitfield->get_checksum(device, include_all, false);
}

bool PGM_CHAIN_ELEMENT::write_pof(bool with_clamps) {
  (void)with_clamps;
  if (m_device == nullptr || m_bitfield == nullptr) {
    internal_error("m_bitfield != NULL", __LINE__);
    return false;
  }
  // The format follows the secondary bitfield and not the extension of m_path, which is also where
  // the output goes.
  const bool jic = m_bitfield->get_sec_bitfield() != nullptr && m_bitfield->get_sec_bitfield()->is_sfl();
  PGMIO_POFIO writer(m_device, jic ? "jic" : "pof");
  // Gives null for an image of another type as well as for no image, and the writer then gets
  // none.
  const auto* image = dynamic_cast<const MIMG_DMA_SRC*>(m_stripe_data.get());
  return writer.write(m_path.str(), m_bitfield.get(), m_device->get_name(), image, nullptr);
}

// ---------------------------------------------------------------- boundary scan

PGM_JTAG_BSR* PGM_CHAIN_ELEMENT::get_jtag_bsr() {
  if (m_jtag_bsr == nullptr && m_device != nullptr) {
    m_jtag_bsr = std::make_unique<PGM_JTAG_BSR>(m_device->get_n_pins(), 0, 0, 1, 2);
  }
  return m_jtag_bsr.get();
}

bool PGM_CHAIN_ELEMENT::init_jtag_bsr() { return get_jtag_bsr() != nullptr; }

bool PGM_CHAIN_ELEMENT::read_ips_file() { return read_ips_file(m_ips_path); }

bool PGM_CHAIN_ELEMENT::write_ips_file() { return write_ips_file(m_ips_path); }

bool PGM_CHAIN_ELEMENT::read_ips_file(const FIO_PATH& path) {
  if (m_device == nullptr) {
    internal_error("m_device != NULL", __LINE__);
    return false;
  }
  PGM_JTAG_BSR* bsr = get_jtag_bsr();
  if (bsr == nullptr) {
    internal_error("BSR array is not initailized", __LINE__);
    return false;
  }
  // The cells get their names for this package before the reader is given them.
  pgmio_name_bsr_cells(*bsr, m_device->get_pkg_type());
  return pgmio_read_ips_file(*bsr, *m_device, path);
}

bool PGM_CHAIN_ELEMENT::write_ips_file(const FIO_PATH& path) {
  // Unlike reading, writing does not create the cells: they must exist from an earlier load or
  // read.
  if (m_jtag_bsr == nullptr || m_device == nullptr) {
    internal_error("BSR array is not initailized", __LINE__);
    return false;
  }
  return pgmio_write_ips_file(*m_jtag_bsr, m_device->get_name(), path);
}

// ---------------------------------------------------------------- flash loaders

bool PGM_CHAIN_ELEMENT::is_sfl() const {
  if (m_path.get_dot_extension_lower() != ext_of(FIO_EXT_JIC)) return false;
  // Before a bitfield is loaded, the extension alone decides; afterwards the secondary bitfield
  // must be marked as well.
  if (m_bitfield == nullptr) return true;
  return m_bitfield->get_sec_bitfield() != nullptr && m_bitfield->get_sec_bitfield()->is_sfl();
}

void PGM_CHAIN_ELEMENT::set_sfl() {
  if (m_bitfield != nullptr && m_bitfield->get_sec_bitfield() != nullptr) {
    m_bitfield->get_sec_bitfield()->set_sfl(true);
  }
}

bool PGM_CHAIN_ELEMENT::supports_sfl() const { return device_supports_sfl(m_device); }

bool PGM_CHAIN_ELEMENT::device_supports_sfl(const PGM_DEVICE* device) {
  if (device == nullptr) return false;
  const int32_t family = device->get_family_type();
  return family == 6 || family == 9 || family == 32;
}

bool PGM_CHAIN_ELEMENT::is_pfl() const {
  return m_bitfield != nullptr && m_bitfield->get_sec_bitfield() != nullptr &&
         m_bitfield->get_sec_bitfield()->is_pfl();
}

bool PGM_CHAIN_ELEMENT::supports_pfl() const {
  return m_bitfield != nullptr && m_bitfield->get_pfl_flag();
}

// Builds the path without checking that the file exists. The whole path is lowered, directories
// included, so a device named "ABC1" gives a path ending in "/programmer/abc1.sof". On failure
// *path is left unchanged.
bool PGM_CHAIN_ELEMENT::get_sfl_filename(const PGM_DEVICE* device, FIO_PATH* path) {
  if (device == nullptr) {
    internal_error("device != NULL", __LINE__);
    return false;
  }
  if (path == nullptr) {
    internal_error("path != NULL", __LINE__);
    return false;
  }
  *path = FIO_PATH(gen_lower(gen_get_device_db_fullpath() + "/programmer/" + device->get_name() + ".sof"));
  return true;
}

// ---------------------------------------------------------------- children

uint32_t PGM_CHAIN_ELEMENT::get_n_children() const {
  // The count comes from the mapping and may exceed N_CHILDREN, so a loop up to it can reach
  // indexes that the accessors answer with their defaults.
  if (m_bitfield == nullptr || m_bitfield->get_flash_mapping() == nullptr) return 0;
  return static_cast<uint32_t>(m_bitfield->get_flash_mapping()->get_n_pages(-1));
}

// Both limits matter: N_CHILDREN guards the fixed arrays, and the page count guards the mapping. A
// true result also proves that m_bitfield and its mapping exist, which is why the address, size
// and lock queries use them unchecked.
bool PGM_CHAIN_ELEMENT::valid_child(uint32_t child) const {
  return child < N_CHILDREN && child < get_n_children();
}

FIO_PATH PGM_CHAIN_ELEMENT::get_child_filename(uint32_t child) const {
  return valid_child(child) ? m_children[child]->get_path() : FIO_PATH();
}

void PGM_CHAIN_ELEMENT::set_child_filename(const FIO_PATH& path, uint32_t child) {
  if (valid_child(child)) m_children[child]->set_path(path);
}

uint32_t PGM_CHAIN_ELEMENT::get_child_operation_mask(uint32_t child) const {
  return valid_child(child) ? m_children[child]->get_operation_mask() : 0;
}

void PGM_CHAIN_ELEMENT::set_child_operation_mask(uint32_t mask, uint32_t child) {
  if (valid_child(child)) m_children[child]->set_operation_mask(mask);
}

uint32_t PGM_CHAIN_ELEMENT::get_child_start_addr(uint32_t child) const {
  return valid_child(child) ? m_bitfield->get_flash_mapping()->get_page_address(-1, child) : 0;
}

bool PGM_CHAIN_ELEMENT::is_child_locked(uint32_t child) const {
  // An index that is out of range and a page that is missing both read as locked, so callers do
  // not take them for pages they may change.
  if (!valid_child(child)) return true;
  const PGMIO_FLASH_BLOCK* block = m_bitfield->get_flash_mapping()->get_page(-1, child);
  return block == nullptr || block->is_locked();
}

uint32_t PGM_CHAIN_ELEMENT::get_child_bitstream_size(uint32_t child) const {
  return valid_child(child) ? m_bitfield->get_flash_mapping()->get_page_size(-1, child) : 0;
}

std::string PGM_CHAIN_ELEMENT::get_child_user_display_name(uint32_t child) const {
  return valid_child(child) ? m_child_display_names[child] : std::string();
}

void PGM_CHAIN_ELEMENT::set_child_user_display_name(const std::string& name, uint32_t child) {
  if (valid_child(child)) m_child_display_names[child] = name;
}

// Pairs the loader design for m_device with an empty secondary bitfield the size of the flash. The
// element is changed in the last step alone, so a failure before that leaves it as it was.
bool PGM_CHAIN_ELEMENT::setup_child_device(const std::string& flash_device_name, uint32_t child) {
  (void)child;
  PGM_DEVICE* flash = PGM_DEVICE_INDEX::lookup_device(flash_device_name);
  if (flash == nullptr) {
    pgmio_report(OPGMIO_ILLEGAL_HLPR_DEVICE(flash_device_name));
    return false;
  }
  if (m_device == nullptr) {
    internal_error("m_device != NULL", __LINE__);
    return false;
  }
  FIO_PATH loader_path;
  get_sfl_filename(m_device, &loader_path);
  std::unique_ptr<PGMIO_BITFIELD> loader;
  PGM_DEVICE* loader_device = nullptr;
  int32_t time = 0;
  if (!PGMIO_DEVICE_FILE_READER::read_file(loader_path.str(), time, loader, loader_device, "",
                                           nullptr, nullptr)) {
    return false;
  }
  const PGMIO_PCF_FILE_INFO* record = first_record(flash);
  if (record == nullptr) {
    internal_error("flash_device->get_pcf_info() != NULL", __LINE__);
    return false;
  }
  const uint32_t bits = record->get_device_bit_count();
  auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(bits, true);
  sec->set_device_name(flash->get_name());
  sec->set_sfl(true);
  auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>(record);
  // One page, made with the full bit count of the flash, covers the device.
  mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                    std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, bits, 0, "Page_0"));
  sec->set_flash_mapping(std::move(mapping));
  loader->set_sec_bitfield(std::move(sec));
  // The secondary data must be attached before this call, because ownership of the loader moves
  // into the element here.
  set_bitfield(std::move(loader));
  return true;
}

void PGM_CHAIN_ELEMENT::set_sec_device_name(const std::string& name) {
  if (m_bitfield != nullptr) m_bitfield->set_sec_device_name(name);
}

bool PGM_CHAIN_ELEMENT::init_sec_bitfield(uint32_t bit_size, const std::string& device_name,
                                          const uint8_t* data) {
  return m_bitfield != nullptr && m_bitfield->init_sec_bitfield(bit_size, device_name, data);
}

// Copies a file's configuration bytes into the secondary bitfield, which must exist already, for
// instance from setup_child_device or init_sec_bitfield. Both failure exits report the path.
bool PGM_CHAIN_ELEMENT::load_child_data(const FIO_PATH& path) {
  const std::string full = path.get_full_path();
  // A path of four characters or fewer is refused: ".sof" fails, "a.sof" gets through.
  if (full.size() <= 4 || m_bitfield == nullptr || m_bitfield->get_sec_bitfield() == nullptr) {
    pgmio_report(EPGMIO_CANT_LOAD_CHILD_FILE(full));
    return false;
  }
  std::unique_ptr<PGMIO_BITFIELD> child;
  PGM_DEVICE* device = nullptr;
  int32_t time = 0;
  if (!PGMIO_DEVICE_FILE_READER::read_file(full, time, child, device, "", nullptr, nullptr)) {
    pgmio_report(EPGMIO_CANT_LOAD_CHILD_FILE(full));
    return false;
  }
  PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
  // The shorter side sets the length, so neither buffer is overrun. With 1000 bytes of room and a
  // 600-byte child, 600 are copied and the last 400 keep their former contents.
  const uint32_t n = std::min(sec->get_byte_size(), child->get_byte_size());
  std::copy_n(child->get_base_address(), n, sec->get_base_address());
  return true;
}
