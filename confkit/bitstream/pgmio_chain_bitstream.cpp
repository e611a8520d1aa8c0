// Chain bitstream assembly: the bitstreams of a chain's elements joined into
// one, with compression, encryption and the post-chain padding, and the
// length of the whole written into the first device's header.
#include <memory>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

// Joins the bitstreams of a chain into one list kept in reverse: the walk runs from the last
// element to the first, and each element's vectors go in back to front. The list thus ends with
// the header of the first device, and reverse_byte_stitch turns it into sending order. For each
// element the cached vectors are reused or rebuilt, then compressed and encrypted as asked, and
// its header is refilled once the length behind it is known. The other two overloads wrap this
// list form and return a single vector, or null on failure.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

std::unique_ptr<PGMIO_BIT_VECTOR> raw_ones(uint32_t bits) {
  return std::make_unique<PGMIO_BIT_VECTOR>(bits, true, PGMIO_RAW_BLOCK);
}

constexpr uint32_t k_prefix_bits = 176;
constexpr uint32_t k_compressed_tail_bits = 16;
constexpr int k_default_post_chain_pad_bytes = 2;

}  // namespace

bool PGMIO_F2P::create_concatenated_bitstream(const CHAIN* chain, PGMIO_BIT_VECTOR_LIST& out,
                                              bool jtag_mode, bool programming,
                                              PGMIO_PASSIVE_PROGRAMMING_MODE mode, bool take) {
  if (chain == nullptr) {
    internal_error("chain != NULL", __LINE__);
    return false;
  }
  if (!out.empty()) {
    internal_error("bit_vector_list.size() == 0", __LINE__);
    return false;
  }
  int pad = cfg_get_int_value("PGM_POST_CHAIN_BITSTREAM_PAD_BYTES", -1);
  if (pad > 0x1FFFFFFF) {
    internal_error("PGM_POST_CHAIN_BITSTREAM_PAD_BYTES * 8 fits 32 bits", __LINE__);
    pad = -1;
  }
  if (chain->empty()) {
    for (int k = 0; k < 3; ++k) out.push_back(std::make_unique<PGMIO_BIT_VECTOR>(16, false, PGMIO_RAW_BLOCK));
    return true;
  }

  bool result = true;
  bool compressed_tail = false;
  const size_t count = chain->size();
  for (size_t idx = count; idx-- > 0;) {
    const int32_t i = static_cast<int32_t>(count - idx);  // 1 for the chain's last element
    PGM_CHAIN_ELEMENT* e = (*chain)[idx];
    const bool is_last = idx == count - 1;
    const bool is_first = idx == 0;
    if (e == nullptr) {
      internal_error("element != NULL", __LINE__);
      result = false;
      break;
    }
    PGM_DEVICE* device = e->get_device();
    PGMIO_F2P builder(device, e->get_user_display_name(), programming);
    builder.set_pgm_mode(mode);
    // On-chip compression is how a configuration device stores the data; over
    // JTAG the device takes them plain, with an option frame that says so.
    // The element's flag is off while its JTAG bitstream is built (from
    // scratch) and is given back afterwards, with no JTAG list left behind
    // for a later build to take as a compressed one.
    struct PLAIN_OVER_JTAG {
      PGM_CHAIN_ELEMENT* e = nullptr;
      ~PLAIN_OVER_JTAG() {
        if (e == nullptr) return;
        e->set_compress_bitstream(true);
        e->clear_bv_list();
      }
    } plain_over_jtag;
    if (jtag_mode && e->get_bitfield() != nullptr && e->compress_bitstream()) {
      e->set_compress_bitstream(false);
      e->clear_bv_list();
      plain_over_jtag.e = e;
    }
    if (e->get_bv_list() == nullptr) {
      internal_error("element_vector_list != NULL", __LINE__);
      e->init_bv_list();
    }
    if (e->get_bitfield() == nullptr) {
      pgmio_report(EPGMIO_CONFIGURATION_FILE_MISSING(i));
      result = false;
      break;
    }
    if (device == nullptr) {
      internal_error("m_device != NULL", __LINE__);
      result = false;
      break;
    }
    const bool keyed = e->encrypt_bitstream();
    bool rebuild = mode != e->get_bitstream_mode() || e->get_bv_list()->empty();
    if (keyed) {
      // Keys are refused for other layouts when entered; one that got there
      // another way is refused here, before anything is built with it.
      if (device->get_user_family_type() != 6) {
        pgmio_report(EPGMIO_ENCRYPTION_NOT_SUPPORTED(device->get_name()));
        result = false;
        break;
      }
      // The option frame carries the counter: it must exist before the build.
      if (e->get_aes_counter() == nullptr) {
        e->initialize_aes_counter();
        if (e->get_aes_counter() == nullptr) {
          result = false;
          break;
        }
        rebuild = true;
      }
    }
    if (rebuild) {
      e->clear_bv_list();
      builder.create_bitstream(e, nullptr);
    }
    const bool reused = !rebuild;
    const bool compressed = e->compress_bitstream();
    bool gained_nothing = false;

    if (!compressed && !keyed) {
      if (is_last && pad > 0) {
        out.push_back(raw_ones(static_cast<uint32_t>(pad) * 8u));
        pgmio_report(IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING(pad, 0));
      }
      if (take) {
        e->take_reverse_bv_list(out, jtag_mode);
      } else {
        e->copy_reverse_bv_list(out, false, jtag_mode);
      }
    } else {
      // Over JTAG a device that decrypts on chip takes its encrypted data as
      // it would from a configuration device (compressed ones are built
      // plain above).
      if (jtag_mode && compressed) internal_error("jtag_mode == false", __LINE__);
      PGMIO_BIT_VECTOR_LIST work;
      e->copy_bv_list(work, mode != PGMIO_ACTIVE_SERIAL && is_last, jtag_mode);
      if (compressed) {
        bool no_gain = false;
        compress_bitstream(no_gain, work, device, mode);
        if (!work.empty() && work.back()->get_bit_size() == 0) {
          // The data could not be compressed (reported): nothing usable.
          result = false;
          break;
        }
        if (no_gain) {
          e->set_compress_bitstream(false);
          gained_nothing = true;
        } else if (is_last) {
          compressed_tail = true;
        }
      }
      if (keyed) {
        encrypt(work, e->get_key(0), e->get_aes_counter());
        if (work.empty()) {
          // A cipher failure: the element would be sent without its data.
          result = false;
          break;
        }
      }
      if (is_last && jtag_mode) {
        // The decryptor's tail; padding only when the setting asks for it,
        // as for plain data over JTAG.
        work.push_back(raw_ones(k_compressed_tail_bits));
        if (pad > 0) {
          work.push_back(raw_ones(static_cast<uint32_t>(pad) * 8u));
          pgmio_report(IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING(pad, 0));
        }
      } else if (is_last) {
        work.push_back(raw_ones(k_compressed_tail_bits));
        if (pad == -1) pad = k_default_post_chain_pad_bytes;
        if (pad != k_default_post_chain_pad_bytes) {
          pgmio_report(IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING(pad, k_default_post_chain_pad_bytes));
        }
        if (pad > 0) work.push_back(raw_ones(static_cast<uint32_t>(pad) * 8u));
      }
      for (auto it = work.rbegin(); it != work.rend(); ++it) out.push_back(std::move(*it));
    }
    // An element whose compression gained nothing is sent uncompressed: its
    // header, built saying compressed, is filled again to say so.
    if (!jtag_mode && (is_first || (reused && (compressed || keyed)) || gained_nothing)) {
      builder.update_bitstream_count(e, out, compressed_tail);
    }
  }
  if (!result) out.clear();
  return result;
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_F2P::create_concatenated_bitstream(
    const CHAIN* chain, bool* status, bool jtag_mode, bool programming,
    PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  if (status == nullptr) {
    internal_error("return_status != NULL", __LINE__);
    return nullptr;
  }
  PGMIO_BIT_VECTOR_LIST list;
  *status = create_concatenated_bitstream(chain, list, jtag_mode, programming, mode);
  if (!*status) return nullptr;
  return PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false);
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_F2P::create_concatenated_bitstream(
    PGM_CHAIN_ELEMENT* element, bool* status, bool jtag_mode, bool programming, bool prefix,
    PGMIO_PASSIVE_PROGRAMMING_MODE mode) {
  if (status == nullptr) {
    internal_error("return_status != NULL", __LINE__);
    return nullptr;
  }
  // A null element is not tested here; the loop over the chain reports it and sets the status to
  // false.
  const CHAIN chain{element};
  PGMIO_BIT_VECTOR_LIST list;
  *status = create_concatenated_bitstream(&chain, list, jtag_mode, programming, mode);
  if (!*status) return nullptr;
  // Added after the header was filled, so these 176 bits are not in its length.
  if (prefix) list.push_back(raw_ones(k_prefix_bits));  // the list's end is sent first
  return PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false);
}

void PGMIO_F2P::update_bitstream_count(PGM_CHAIN_ELEMENT* element, PGMIO_BIT_VECTOR_LIST& reversed,
                                       bool compressed_tail) const {
  if (element == nullptr || reversed.empty()) return;
  const uint32_t uf = user_family();
  uint64_t k = 0;
  // Leaves out reversed[0], the last vector sent. With sizes 100, 4000 and 200, k is 4200; in
  // active serial mode without a compressed tail, the families tested next add the 100 back,
  // giving 4300.
  for (size_t i = 1; i < reversed.size(); ++i) k += reversed[i]->get_bit_size();
  if (m_mode == PGMIO_ACTIVE_SERIAL && !compressed_tail && (uf == 6 || uf == 9 || uf == 32)) {
    k += reversed[0]->get_bit_size();
  }
  // The min keeps k from wrapping below zero when the padding exceeds the sum.
  if (reversed.size() > 1) k -= std::min<uint64_t>(k, reversed[1]->get_padding());
  if (m_device == nullptr || m_device->get_pcf_info() == nullptr) {
    internal_error("tree_list != NULL", __LINE__);
    return;
  }
  if (m_device->get_pcf_info()->get_first(m_device->get_pcf()) == nullptr) {
    internal_error("option_list != NULL", __LINE__);
    return;
  }
  // The sum is kept in 64 bits so that a length too large for the 32-bit field is seen here; the
  // header is then left as it was.
  if (k > 0xFFFFFFFFull) {
    internal_error("bitstream length fits 32 bits", __LINE__);
    return;
  }
  PGMIO_BIT_VECTOR* header = reversed.back().get();
  // Other families keep their header unchanged.
  if (uf == 6) {
    make_option_frame(header, element, static_cast<uint32_t>(k), 0xFFFFFFFFu);
  } else if (uf == 9 || uf == 32) {
    if (element->get_bitfield() == nullptr) {
      internal_error("bitfield != NULL", __LINE__);
      return;
    }
    make_cbi_header_frame(element->get_bitfield(), header->get_base_address(), static_cast<uint32_t>(k));
  }
}

// Converts nothing and ignores its arguments; it reports an internal error and returns true.
bool PGMIO_F2P::convert_sram_files(const CHAIN*, const PGMIO_FILE_OPTIONS*, const char*) {
  internal_error("Obsolete function", __LINE__);
  return true;
}
