// Chain elements: loading a programming file with the mode check, the
// device-and-bitfield form, the bitstream size in JTAG mode, child index
// limits, the display name after set_device, devices without control data,
// and the JTAG-disable bit of CPLD files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_flash_block.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// Looks a device up in the built-in catalogue. It returns a value and so can't use ASSERT: an
// unknown name only records a failure and null still comes back, which is why the tests check the
// pointer again before they use it. The tests never delete the result.
PGM_DEVICE* dev(const std::string& name) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  EXPECT_NE(d, nullptr) << name;
  return d;
}

// Builds a bitfield whose size comes from the device's own control data, so the writer and the
// element see a plausible design for that device. The device must have control data, because its
// first record is read without a check. The caller owns the result.
std::unique_ptr<PGMIO_BITFIELD> bitfield_for(PGM_DEVICE* d) {
  const auto* rec = d->get_pcf_info()->get_first(d->get_pcf());
  uint32_t cff = 0;
  // The constants list these bits in parts, while the bitfield constructor takes one total.
  for (uint32_t l : rec->get_f2p_constants().m_crag_cff_bits) cff += l;
  auto b = std::make_unique<PGMIO_BITFIELD>("test", rec->get_device_bit_count(), false, cff, false);
  b->set_option_reg(1);
  return b;
}

// Writes an SRAM Object File for the device and returns its path.
std::string write_sof(const ScratchDir& dir, PGM_DEVICE* d) {
  // The name depends on the device alone, so two calls for one device in the same directory give
  // the same path. The mode test relies on this being harmless, as it writes DN1020SF484 three
  // times.
  const std::string path = dir.file(gen_lower(d->get_name()) + ".sof");
  auto b = bitfield_for(d);
  PGMIO_POFIO writer(d, "sof");
  // A failed write is recorded here, but the path is still returned and the caller's load then
  // fails as well.
  EXPECT_TRUE(writer.write(path, b.get(), d->get_name(), nullptr, nullptr));
  return path;
}

// Pins down what an element holds when it has a device but neither file nor bitfield. Other tests
// build on these defaults, for example the null vector list and the bitstream size of 0.
TEST(ChainElement, NewElementState) {
  PGM_DEVICE* d = dev("HY215F484");
  ASSERT_NE(d, nullptr);
  PGM_CHAIN_ELEMENT e(d);
  EXPECT_EQ(e.get_user_display_name(), "HY215F484");
  EXPECT_TRUE(e.is_es_pof());
  EXPECT_FALSE(e.get_initiate_config() || e.get_back_ground_prog() || e.generate_key_prog_file() ||
               e.use_config_io() || e.is_es_device());
  EXPECT_NE(e.get_pcf_info(), nullptr);
  EXPECT_EQ(e.get_bv_list(), nullptr);
  EXPECT_EQ(e.get_bitstream_size(false), 0u);
  EXPECT_EQ(e.get_checksum(true), 0u);  // no path
  // A handle of -1 marks a key slot that nothing has filled.
  for (uint32_t k = 0; k < PGM_CHAIN_ELEMENT::N_KEYS; ++k) EXPECT_EQ(e.get_key_entry(k).m_handle, -1);
}

// The mask in the device's catalogue row decides which modes may load a file. Active serial is
// refused under 0x01 and accepted under 0x81, so the bit 0x80 admits it, while a mask of 0
// restricts nothing.
TEST(ChainElement, ModeMaskDecidesWhichModesLoad) {
  ScratchDir dir;
  struct CASE { const char* device; PGMIO_PASSIVE_PROGRAMMING_MODE mode; bool ok; };
  for (const CASE c : {CASE{"DN1020SF484", PGMIO_PASSIVE_SERIAL, true},    // mask 0x01
                       CASE{"DN1020SF484", PGMIO_FAST_PARALLEL, false},
                       CASE{"DN1020SF484", PGMIO_ACTIVE_SERIAL, false},
                       CASE{"FT2020CF484", PGMIO_ACTIVE_SERIAL, true},    // mask 0x81
                       CASE{"FT2060F672", PGMIO_FAST_PARALLEL, true}}) {  // mask 0: any mode
    PGM_DEVICE* d = dev(c.device);
    ASSERT_NE(d, nullptr);
    const std::string path = write_sof(dir, d);
    // A new element for each case keeps a refused load from leaving state behind for the next one.
    PGM_CHAIN_ELEMENT e;
    MSG_CAPTURE capture;
    EXPECT_EQ(PGM_CHAIN_ELEMENT::create_chain_element(&e, true, path.c_str(), false, c.mode), c.ok)
        << c.device << " mode " << c.mode;
    // The message must appear exactly when the load is refused, so a load that fails for another
    // reason does not pass as a mode refusal.
    EXPECT_EQ(capture.has("OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE"), !c.ok) << c.device;
    if (c.ok) {
      EXPECT_EQ(e.get_device(), d);
      EXPECT_EQ(e.get_bitstream_mode(), c.mode);
      EXPECT_NE(e.get_filetime(), 0);
      EXPECT_TRUE(e.get_pcf_info()->is_pcf_available());
    }
  }
}

// Follows a file from disk to the finished vector list, then checks the sizes, both copy
// directions and the clearing of that list.
TEST(ChainElement, LoadedSofBuildsItsBitstream) {
  ScratchDir dir;
  PGM_DEVICE* d = dev("FT2020CF484");
  ASSERT_NE(d, nullptr);
  const std::string path = write_sof(dir, d);
  PGM_CHAIN_ELEMENT e;
  MSG_CAPTURE capture;
  ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, false, path.c_str(), false, PGMIO_PASSIVE_SERIAL));
  ASSERT_NE(e.get_bv_list(), nullptr);
  ASSERT_FALSE(e.get_bv_list()->empty());
  EXPECT_EQ(e.get_bv_list()->front()->get_type(), PGMIO_CBI_HEADER);
  // JTAG configuration leaves the header block out for user families 9, 14 and 32.
  EXPECT_EQ(e.get_bitstream_size(false) - e.get_bitstream_size(true), 352u);
  // Each copy leaves one vector out, and the two flags choose which end loses it. With n vectors
  // in the element, the reversed copy starts at the postamble, index n - 2, and ends at the
  // header, index 0. For the forward copy only the count is checked.
  PGMIO_BIT_VECTOR_LIST forward, reverse;
  e.copy_bv_list(forward, false, true);
  e.copy_reverse_bv_list(reverse, true, false);
  EXPECT_EQ(forward.size(), e.get_bv_list()->size() - 1);
  EXPECT_EQ(reverse.size(), e.get_bv_list()->size() - 1);  // the last vector dropped
  EXPECT_EQ(reverse.front()->get_type(), PGMIO_POSTAMBLE);
  EXPECT_EQ(reverse.back()->get_type(), PGMIO_CBI_HEADER);
  e.clear_bv_list();
  // Clearing empties the list but keeps it, so the getter gives an empty list here and not the
  // null of a new element.
  EXPECT_TRUE(e.get_bv_list()->empty());
  EXPECT_TRUE(capture.internal_errors.empty());
}

// This form takes a bitfield straight from the caller and only stores it, without building a
// bitstream. It also fits the compression flag to the device: DN1020SF484 loses the flag and
// HY215F484 keeps it.
TEST(ChainElement, DeviceAndBitfieldFormDefersTheBuild) {
  PGM_DEVICE* d = dev("DN1020SF484");  // no on-chip decompression
  ASSERT_NE(d, nullptr);
  auto b = bitfield_for(d);
  b->set_on_chip_cmp(true);
  PGM_CHAIN_ELEMENT e;
  EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, d, b.get(), false));
  ASSERT_NE(e.get_bitfield(), nullptr);
  // The element works on its own copy. Switching compression off must therefore show in that copy
  // and leave the caller's bitfield, checked two lines below, as it was.
  EXPECT_NE(e.get_bitfield(), b.get());
  EXPECT_FALSE(e.get_bitfield()->is_on_chip_cmp());
  EXPECT_TRUE(b->is_on_chip_cmp());
  // The marker is a plain number and not one of the programming modes, hence the cast. Code that
  // reads the mode must expect it until a build has taken place.
  EXPECT_EQ(static_cast<uint32_t>(e.get_bitstream_mode()), PGM_CHAIN_ELEMENT::UNBUILT_BITSTREAM_MODE);
  PGM_DEVICE* h = dev("HY215F484");  // decompression supported: kept
  auto hb = bitfield_for(h);
  hb->set_on_chip_cmp(true);
  PGM_CHAIN_ELEMENT he;
  PGM_CHAIN_ELEMENT::create_chain_element(&he, h, hb.get(), false);
  EXPECT_TRUE(he.get_bitfield()->is_on_chip_cmp());
}

TEST(ChainElement, SetDeviceResetsTheDisplayName) {
  PGM_DEVICE* a = dev("HY215F484");
  PGM_DEVICE* b = dev("HY230F672");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  PGM_CHAIN_ELEMENT e(a);
  e.set_user_display_name("my device");
  // Makes sure the element holds a boundary-scan register of the first device by the time the
  // device changes.
  ASSERT_NE(e.get_jtag_bsr(), nullptr);
  e.set_device(b);
  EXPECT_EQ(e.get_user_display_name(), "HY230F672");
  e.set_user_display_name("again");
  // Setting the same device again is not a shortcut: the custom name is dropped all the same.
  e.set_device(b);
  EXPECT_EQ(e.get_user_display_name(), "HY230F672");
}

// The child count and the child slots have different limits. Ten pages give a count of 10, but
// only indexes 0 to 7 keep data. A loop up to the count must expect writes to 8 and 9 to be
// ignored and reads there to give defaults.
TEST(ChainElement, ChildIndexLimits) {
  PGM_DEVICE* d = dev("HY215F484");
  ASSERT_NE(d, nullptr);
  PGM_CHAIN_ELEMENT e(d);
  EXPECT_EQ(e.get_n_children(), 0u);
  e.set_child_operation_mask(1, 0);
  EXPECT_EQ(e.get_child_operation_mask(0), 0u);  // no flash mapping: no children
  auto b = bitfield_for(d);
  b->set_sec_bitfield(std::make_unique<PGMIO_SEC_BITFIELD>(8192, true));
  auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
  // Address and size both follow from the index, so a value read back shows which page it came
  // from: page 7 starts at 0x700 and has size 64 + 7 = 71. Only page 2 is locked.
  for (uint32_t i = 0; i < 10; ++i) {
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                      std::make_unique<PGMIO_FLASH_BLOCK>(0x100 * i, nullptr, 64 + i, 0,
                                                          "P" + std::to_string(i), 0, 0, i == 2));
  }
  b->set_flash_mapping(std::move(mapping));
  // Ownership moves to the element and b is null from here on, so the mapping has to be attached
  // before this call.
  e.set_bitfield(std::move(b));
  EXPECT_EQ(e.get_n_children(), 10u);
  e.set_child_operation_mask(3, 7);
  e.set_child_operation_mask(5, 8);
  e.set_child_filename(FIO_PATH("a.pof"), 8);
  EXPECT_EQ(e.get_child_operation_mask(7), 3u);
  EXPECT_EQ(e.get_child_operation_mask(8), 0u);
  EXPECT_EQ(e.get_child_operation_mask(9), 0u);
  EXPECT_TRUE(e.get_child_filename(8).empty());
  EXPECT_EQ(e.get_child_start_addr(7), 0x700u);
  EXPECT_EQ(e.get_child_bitstream_size(7), 71u);
  // Page 9 really starts at 0x900; the 0 shows that the slot limit applies to reads too.
  EXPECT_EQ(e.get_child_start_addr(9), 0u);
  EXPECT_TRUE(e.is_child_locked(2));
  EXPECT_FALSE(e.is_child_locked(3));
  // Page 9 was added unlocked, yet an index beyond the slots reports locked, so a caller leaves it
  // alone.
  EXPECT_TRUE(e.is_child_locked(9));
}

// A device whose control data is given as None, in either spelling, has no tree to build. The call
// still succeeds and reports no internal error, so callers must ask is_pcf_available and not rely
// on the return value.
TEST(ChainElement, NoneControlDataGetsNoTree) {
  // A private index keeps the made-up devices out of the shared catalogue. It is declared before
  // the elements and so outlives them.
  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(
      "NONEDEV 18 9 9 3 484 None 0 0 10 0 1 0x0AAAA0FF 0x0FFFFFFF 0 1/3\n"
      "NONEDEV2 18 9 9 3 484 nOnE 0 0 10 0 1 0x0AAAB0FF 0x0FFFFFFF 0 1/3\n");
  for (const char* name : {"NONEDEV", "NONEDEV2"}) {
    PGM_DEVICE* d = index.lookup_device(name);
    ASSERT_NE(d, nullptr) << name;
    PGM_CHAIN_ELEMENT e(d);
    MSG_CAPTURE capture;
    EXPECT_TRUE(e.create_pcf_tree(true));
    EXPECT_FALSE(e.get_pcf_info()->is_pcf_available());
    EXPECT_EQ(e.get_pcf_info()->get_tree(), nullptr);
    EXPECT_TRUE(capture.internal_errors.empty());
  }
}

TEST(ChainElement, DeviceOnlyTreeOfACatalogueDevice) {
  PGM_DEVICE* d = dev("HY215F484");
  ASSERT_NE(d, nullptr);
  PGM_CHAIN_ELEMENT e(d);
  EXPECT_TRUE(e.create_pcf_tree(true));
  EXPECT_TRUE(e.get_pcf_info()->is_pcf_available());
  EXPECT_NE(e.get_pcf_info()->get_tree(), nullptr);
  EXPECT_FALSE(e.get_pcf_info()->is_obj_loaded());  // no file
}

// A cleared bit near the end of the bitfield means that JTAG is disabled, and its distance from
// the end depends on the device.
TEST(ChainElement, JtagDisableBitOfCpldFiles) {
  struct CASE { const char* device; uint32_t back; };
  for (const CASE c : {CASE{"QD7128BT100", 33}, CASE{"QD364AT44", 17}}) {
    PGM_DEVICE* d = dev(c.device);
    ASSERT_NE(d, nullptr);
    PGM_CHAIN_ELEMENT e(d);
    auto b = std::make_unique<PGMIO_BITFIELD>("test", 4096, true);
    // The position counts back from the end: 4096 - 33 = 4063 is bit 7 of byte 507, and 4096 - 17
    // = 4079 is bit 7 of byte 509.
    const uint32_t pos = 4096 - c.back;
    b->get_base_address()[pos / 8] = static_cast<uint8_t>(b->get_base_address()[pos / 8] & ~(1u << (pos % 8)));
    e.set_bitfield(std::move(b));
    e.set_path(FIO_PATH("design.pof"));
    EXPECT_TRUE(e.is_jtag_disabled()) << c.device;
    // The bit is still cleared here; the file extension alone turns the answer to false.
    e.set_path(FIO_PATH("design.sof"));
    EXPECT_FALSE(e.is_jtag_disabled()) << c.device;
    e.set_path(FIO_PATH("design.POF"));
    // The bitfield now belongs to the element, so the byte is reached through it. 0xFF sets the
    // bit again, which means JTAG stays enabled.
    e.get_bitfield()->get_base_address()[pos / 8] = 0xFF;
    EXPECT_FALSE(e.is_jtag_disabled()) << c.device;
  }
}

TEST(ChainElement, FlashLoaderNamesAndPinStateFiles) {
  PGM_DEVICE* d = dev("HY215F484");
  ASSERT_NE(d, nullptr);
  FIO_PATH path;
  ASSERT_TRUE(PGM_CHAIN_ELEMENT::get_sfl_filename(d, &path));
  EXPECT_EQ(path.str(), gen_lower(gen_get_device_db_fullpath() + "/programmer/hy215f484.sof"));
  MSG_CAPTURE capture;
  EXPECT_FALSE(PGM_CHAIN_ELEMENT::get_sfl_filename(nullptr, &path));
  EXPECT_FALSE(PGM_CHAIN_ELEMENT::get_sfl_filename(d, nullptr));
  EXPECT_EQ(capture.internal_errors, (std::vector<std::string>{"device != NULL", "path != NULL"}));
  PGM_CHAIN_ELEMENT e(d);
  EXPECT_TRUE(e.supports_sfl());
  e.set_path(FIO_PATH("x.jic"));
  EXPECT_TRUE(e.is_sfl());  // no bitfield yet
  EXPECT_FALSE(PGM_CHAIN_ELEMENT(dev("DN1020SF484")).supports_sfl());
  ScratchDir dir;
  e.set_ips_path(FIO_PATH(dir.file("pins.ips")));
  EXPECT_FALSE(e.write_ips_file());  // no boundary-scan register yet
  EXPECT_FALSE(e.read_ips_file());   // no such file
  EXPECT_TRUE(capture.has("EPGMIO_FILE_ACCESS_ERROR"));
}

}  // namespace

// Builds both kinds of tree on one element: first from the loaded design, then from the device
// alone, which replaces the first.
TEST(ChainElement, TreeOfAnElementWithAFileComesFromItsDesign) {
  ScratchDir dir;
  PGM_DEVICE* d = dev("FT2020CF484");
  ASSERT_NE(d, nullptr);
  const std::string path = write_sof(dir, d);
  PGM_CHAIN_ELEMENT e;
  MSG_CAPTURE capture;
  ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, false, path.c_str(), false, PGMIO_PASSIVE_SERIAL));
  // Set before the tree is built, because the control data is expected to carry this name
  // afterwards.
  e.set_user_display_name("board U7");
  ASSERT_TRUE(e.create_pcf_tree(false));
  const PGMIO_PCF_INFO* info = e.get_pcf_info();
  EXPECT_TRUE(info->is_pcf_available());
  EXPECT_TRUE(info->is_obj_loaded());
  // The design's own path and name, not a name derived from the device.
  EXPECT_EQ(info->get_pof_filename(), path);
  EXPECT_EQ(info->get_user_display_name(), "board U7");
  // Asked for the device alone, the same element takes the device's tree.
  ASSERT_TRUE(e.create_pcf_tree(true));
  // Fetched again and not read through info, since the second build may have replaced that object.
  EXPECT_EQ(e.get_pcf_info()->get_user_display_name(), "");
  EXPECT_TRUE(capture.internal_errors.empty());
}
