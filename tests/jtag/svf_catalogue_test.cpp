// The shipped catalogue against the SVF converter: every device of a kind the
// converter programs (all but the serial flash loader's) gets an SVF from a synthetic design without an internal
// error, the SRAM devices with a bitstream have configuration registers long
// enough for their kind, and the Numbat flash constants fit the flash steps
// (identification length, addresses inside the address register).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "test_support.h"

namespace {

TEST(SvfCatalogue, SramDevicesWithABitstreamAreConfiguredOverJtag) {
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    const PGM_DEVICE* d = owned.get();
    if (!d->is_korvex_provided()) continue;
    const uint32_t uf = static_cast<uint32_t>(d->get_user_family_type());
    if (pgmio_jtag_min_dr_length(uf) == 0 || !PGMIO_F2P::has_bitstream_layout(uf)) continue;
    const auto* r = const_cast<PGM_DEVICE*>(d)->get_pcf_info()->get_first(d->get_pcf());
    ASSERT_NE(r, nullptr) << d->get_name();
    EXPECT_GE(r->get_jtag_constants().m_dr_length, pgmio_jtag_min_dr_length(uf)) << d->get_name();
    EXPECT_EQ(pgmio_jtag_kind_of(uf, r->get_jtag_constants().m_dr_length), PGMIO_JTAG_KIND_DUNNART) << d->get_name();
  }
}

TEST(SvfCatalogue, NumbatFlashConstantsFitTheFlashSteps) {
  size_t seen = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    const PGM_DEVICE* d = owned.get();
    if (static_cast<uint32_t>(d->get_user_family_type()) != 33) continue;
    ++seen;
    const auto* r = const_cast<PGM_DEVICE*>(d)->get_pcf_info()->get_first(d->get_pcf());
    ASSERT_NE(r, nullptr);
    const auto& k = r->get_boreas_constants();
    const uint32_t L = static_cast<uint32_t>(r->get_size_of_shift_register());
    ASSERT_GT(L, 0u) << d->get_name();
    ASSERT_GT(k.m_n_siid, 0u) << d->get_name();
    EXPECT_EQ(k.m_n_siid_bits % 80, 0u) << d->get_name();
    EXPECT_EQ(k.m_n_siid_bits % L, 0u) << d->get_name();
    const uint32_t cfg_words = r->get_device_bit_count() / L;
    const uint32_t ufm_words = k.m_total_unvm_size / L;
    const uint32_t siid_address = k.m_total_unvm_size / 16 + 32 + k.m_unvm_start_addr;
    const uint32_t top = siid_address + k.m_n_siid_bits / k.m_n_siid / L;
    EXPECT_LE(cfg_words, k.m_unvm_start_addr) << d->get_name() << ": the user flash starts inside the configuration flash";
    EXPECT_LE(k.m_unvm_start_addr + ufm_words, siid_address) << d->get_name();
    EXPECT_GE(ufm_words, 0x100u + 1) << d->get_name() << ": the second user-flash sector";
    EXPECT_LT(top, 1u << k.m_addr_reg_length) << d->get_name() << ": beyond the address register";
  }
  EXPECT_EQ(seen, 4u);
}

TEST(SvfCatalogue, EveryDeviceOfAProgrammedKindConverts) {
  ScratchDir dir;
  size_t converted = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    const PGM_DEVICE* d = owned.get();
    if (!d->is_korvex_provided()) continue;
    const uint32_t uf = static_cast<uint32_t>(d->get_user_family_type());
    const auto* r = const_cast<PGM_DEVICE*>(d)->get_pcf_info()->get_first(d->get_pcf());
    const PGMIO_JTAG_KIND kind = pgmio_jtag_kind_of(uf, r ? r->get_jtag_constants().m_dr_length : 0);
    if (kind == PGMIO_JTAG_KIND_NONE || kind == PGMIO_JTAG_KIND_SFL) continue;
    for (const std::string& n : directory_names(dir.path())) std::remove(dir.file(n).c_str());
    const PROGRAM_RESULT s = run_program(dir.path(), "confconv", "sample --device " + d->get_name() + " d");
    ASSERT_EQ(s.status, 0) << d->get_name() << "\n" << s.err;
    const std::vector<std::string> written = directory_names(dir.path());
    ASSERT_EQ(written.size(), 1u) << d->get_name();
    const PROGRAM_RESULT j = run_program(dir.path(), "confconv", "jtag " + written[0] + " --frequency 1MHz -o d.svf");
    EXPECT_EQ(j.status, 0) << d->get_name() << "\n" << j.err;
    EXPECT_EQ(j.err.find("nternal error"), std::string::npos) << d->get_name() << "\n" << j.err;
    ++converted;
  }
  EXPECT_GE(converted, 40u);
}

}  // namespace
