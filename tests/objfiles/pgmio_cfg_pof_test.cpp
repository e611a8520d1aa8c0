// The page builder of the configuration-device writer: bit slicing of data
// lines, leading padding, the last-word rule, cascades of the older devices,
// compression of enhanced configuration device pages and page names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_block.h"
#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_cfg_pof.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "test_support.h"

namespace {

struct Conversion {
  explicit Conversion(const std::string& eprom, uint32_t width = 1, uint32_t pages = 1)
      : ccf(FIO_PATH("out.pof"), eprom, &options, 1, pages) {
    options.set_configuration_eprom(eprom);
    ccf.set_width(width);
  }
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf;
};

// A vector from '0'/'1' characters (character i is bit i).
std::unique_ptr<PGMIO_BIT_VECTOR> bits(const std::string& text, uint32_t padding = 0) {
  auto v = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(text.size()), text);
  v->set_padding(padding);
  return v;
}

// A data line from vectors given in sending order (the list keeps them
// reversed).
PGMIO_BIT_VECTOR_LIST line(std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> sent) {
  PGMIO_BIT_VECTOR_LIST list;
  for (auto& v : sent) list.push_front(std::move(v));
  return list;
}

PGMIO_PAGE_RECORD record(std::vector<PGMIO_BIT_VECTOR_LIST> lines) {
  PGMIO_PAGE_RECORD r;
  for (auto& l : lines) r.push_back(std::move(l));
  return r;
}

bool bit(const PGMIO_FLASH_BLOCK& b, uint32_t i) { return (b.get_data()[i / 8] >> (i % 8)) & 1u; }

std::string image_text(const PGMIO_FLASH_BLOCK& b, uint32_t n) {
  std::string s;
  for (uint32_t i = 0; i < n; ++i) s += bit(b, i) ? '1' : '0';
  return s;
}

uint32_t device_bits(const std::string& name, uint32_t* option_bits = nullptr) {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(name);
  const PGMIO_PCF_FILE_INFO* rec = d->get_pcf_info()->get_first(d->get_pcf());
  if (option_bits) *option_bits = rec->get_size_of_option_register();
  return rec->get_device_bit_count();
}

TEST(BuildPageBlock, TwoLinesAreSlicedBitByBitBehindTheirPadding) {
  // Line 0 sends 6 bits then 8 bits of which 4 are padding (10 data bits),
  // line 1 sends 6 bits: N = 20, line 1 starts at slice 4.
  const std::string line0 = "1101001110";
  const std::string line1 = "100111";
  struct CASE {
    const char* setting;
    char lead;
  };
  for (const CASE k : {CASE{nullptr, '1'}, CASE{"0", '0'}, CASE{"5", '1'}}) {
    SCOPED_TRACE(k.setting ? k.setting : "default");
    std::unique_ptr<CFG_SCOPED_VALUE> setting;
    if (k.setting) setting = std::make_unique<CFG_SCOPED_VALUE>("bitslice_padding_value", k.setting);
    Conversion c("CFI32", 2);
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> l0;
    l0.push_back(bits(line0.substr(0, 6)));
    l0.push_back(bits(line0.substr(6) + "1111", 4));
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> l1;
    l1.push_back(bits(line1));
    std::vector<PGMIO_BIT_VECTOR_LIST> lines;
    lines.push_back(line(std::move(l0)));
    lines.push_back(line(std::move(l1)));
    const PGMIO_PAGE_RECORD r = record(std::move(lines));
    std::unique_ptr<PGMIO_FLASH_BLOCK> block;
    MSG_CAPTURE capture;
    ASSERT_TRUE(build_page_block(r, block, c.ccf));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->get_size(), 20u);
    EXPECT_EQ(block->get_n_bits_used(), 20u);
    EXPECT_EQ(block->get_flag(), 4u);  // 20 mod 16
    std::string expected(24, '?');
    for (uint32_t k2 = 0; k2 < 10; ++k2) expected[2 * k2] = line0[k2];
    for (uint32_t s = 0; s < 4; ++s) expected[2 * s + 1] = k.lead;
    for (uint32_t k2 = 0; k2 < 6; ++k2) expected[2 * (k2 + 4) + 1] = line1[k2];
    for (uint32_t i = 20; i < 24; ++i) expected[i] = '1';  // the rest of the last byte
    EXPECT_EQ(image_text(*block, 24), expected);
    EXPECT_TRUE(capture.internal_errors.empty());
  }
}

TEST(BuildPageBlock, LastWordOfAThirteenBitPageIsFilledWithOnes) {
  Conversion c("CDS16");
  std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> l0;
  l0.push_back(bits("0000000000000"));
  std::vector<PGMIO_BIT_VECTOR_LIST> lines;
  lines.push_back(line(std::move(l0)));
  std::unique_ptr<PGMIO_FLASH_BLOCK> block;
  ASSERT_TRUE(build_page_block(record(std::move(lines)), block, c.ccf));
  EXPECT_EQ(block->get_size(), 13u);
  EXPECT_EQ(block->get_n_bits_used(), 13u);
  EXPECT_EQ(block->get_flag(), 13u);
  EXPECT_EQ(block->get_data()[0], 0x00);
  EXPECT_EQ(block->get_data()[1], 0xE0);  // bits 13 to 15
}

TEST(BuildPageBlock, NameAndAddressComeFromTheCurrentPage) {
  Conversion c("CFI32", 1, 3);
  c.ccf.set_start_address(0x40000, 2);
  c.ccf.set_page_user_name("boot", 1);
  struct CASE {
    uint32_t page;
    const char* name;
    uint32_t address;
  };
  for (const CASE k : {CASE{2, "Page_2", 0x40000}, CASE{1, "boot", 0}, CASE{0, "Page_0", 0}}) {
    ASSERT_TRUE(c.ccf.set_page(k.page));
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> l0;
    l0.push_back(bits("10101010"));
    std::vector<PGMIO_BIT_VECTOR_LIST> lines;
    lines.push_back(line(std::move(l0)));
    std::unique_ptr<PGMIO_FLASH_BLOCK> block;
    ASSERT_TRUE(build_page_block(record(std::move(lines)), block, c.ccf));
    EXPECT_EQ(block->get_name(), k.name);
    EXPECT_EQ(block->get_address(), k.address);
  }
}

// The older devices take one data line whose page is a whole device (its
// bits less the option register, 4 bits less for the dies numbered 54 and
// 55); a vector that does not fit into the rest of a device starts the next
// device of the cascade.
TEST(BuildPageBlock, OlderDevicesSizeThePageByTheDeviceAndCascade) {
  struct CASE {
    const char* eprom;
    uint32_t less;
  };
  for (const CASE k : {CASE{"CD1", 4}, CASE{"CD4", 4}, CASE{"CDB", 0}}) {
    SCOPED_TRACE(k.eprom);
    uint32_t q = 0;
    const uint32_t n = device_bits(k.eprom, &q) - q - k.less;
    for (const bool partial : {false, true}) {
      SCOPED_TRACE(partial);
      Conversion c(k.eprom);
      c.options.allow_partial_frame(partial);
      // 3 bits short of a device, then 8 bits "10110011".
      std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> l0;
      l0.push_back(std::make_unique<PGMIO_BIT_VECTOR>(n - 3, false));
      l0.push_back(bits("10110011"));
      std::vector<PGMIO_BIT_VECTOR_LIST> lines;
      lines.push_back(line(std::move(l0)));
      std::unique_ptr<PGMIO_FLASH_BLOCK> block;
      MSG_CAPTURE capture;
      ASSERT_TRUE(build_page_block(record(std::move(lines)), block, c.ccf));
      EXPECT_TRUE(capture.internal_errors.empty());
      EXPECT_EQ(block->get_size(), 2 * n);
      std::string tail;
      for (uint32_t i = n - 3; i < n + 8; ++i) tail += bit(*block, i) ? '1' : '0';
      // Without partial frames the rest of the device is 1 and the vector
      // starts the next device; with them, its first 3 bits end the device.
      EXPECT_EQ(tail, partial ? "10110011111" : "11110110011");
      EXPECT_EQ(block->get_n_bits_used(), partial ? n + 5 : n + 8);
      EXPECT_FALSE(bit(*block, n - 4));
    }
  }
}

TEST(BuildPageBlock, OneShortPageOfAnOlderDeviceFillsTheDeviceWithOnes) {
  uint32_t q = 0;
  const uint32_t n = device_bits("CDB", &q) - q;
  Conversion c("CDB");
  std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> l0;
  l0.push_back(std::make_unique<PGMIO_BIT_VECTOR>(100, false));
  std::vector<PGMIO_BIT_VECTOR_LIST> lines;
  lines.push_back(line(std::move(l0)));
  std::unique_ptr<PGMIO_FLASH_BLOCK> block;
  ASSERT_TRUE(build_page_block(record(std::move(lines)), block, c.ccf));
  EXPECT_EQ(block->get_size(), n);
  EXPECT_EQ(block->get_n_bits_used(), 100u);
  EXPECT_EQ(block->get_flag(), 100u % 16);
  EXPECT_EQ(block->get_data()[11], 0x00);
  EXPECT_EQ(block->get_data()[12], 0xF0);
  EXPECT_EQ(block->get_data()[n / 8 - 1], 0xFF);
}

TEST(BuildPageBlock, OlderDevicesTakeOneDataLine) {
  Conversion c("CD1", 2);
  std::vector<PGMIO_BIT_VECTOR_LIST> lines(2);
  std::unique_ptr<PGMIO_FLASH_BLOCK> block;
  MSG_CAPTURE capture;
  EXPECT_FALSE(build_page_block(record(std::move(lines)), block, c.ccf));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"msel_mode == 1"});
}

// An enhanced configuration device page is compressed when asked; when that
// gains nothing compression is switched off, and outside the compiler flow
// the conversion fails with the compression prompt.
TEST(BuildPageBlock, CompressedLindenPage) {
  struct CASE {
    bool zeros;  // a page of zeros compresses, pseudo-random bits do not
    bool compiler_flow;
    bool result;
    bool compression_after;
    bool prompt;
  };
  for (const CASE k : {CASE{false, false, false, false, true}, CASE{false, true, true, false, false},
                       CASE{true, false, true, true, false}}) {
    SCOPED_TRACE(testing::Message() << k.zeros << k.compiler_flow);
    Conversion c("CDE");
    c.ccf.set_compiler_flow(k.compiler_flow);
    c.ccf.set_use_compression(true);
    std::string text(4096, '0');
    uint32_t x = 12345;
    if (!k.zeros) {
      for (char& ch : text) {
        x = x * 1103515245u + 12345u;
        ch = ((x >> 16) & 1u) ? '1' : '0';
      }
      // No 4-bit element may be zero, or the compressor gains.
      for (size_t e = 0; e < text.size(); e += 4) text[e] = '1';
    }
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> l0;
    l0.push_back(bits(text));
    std::vector<PGMIO_BIT_VECTOR_LIST> lines;
    lines.push_back(line(std::move(l0)));
    std::unique_ptr<PGMIO_FLASH_BLOCK> block;
    MSG_CAPTURE capture;
    EXPECT_EQ(build_page_block(record(std::move(lines)), block, c.ccf), k.result);
    EXPECT_EQ(c.options.get_option_value(PCF_OPT_COMPRESSION).is_set(), k.compression_after);
    EXPECT_EQ(capture.has("OPGMIO_COMPRESSION_FAILED"), k.prompt);
    ASSERT_NE(block, nullptr);
    if (k.zeros) {
      EXPECT_LT(block->get_size(), 4096u);
      EXPECT_EQ(block->get_n_bits_used(), block->get_size());
      EXPECT_EQ(block->get_flag(), 16u);  // the last group: the remaining 16 input bits
    } else {
      EXPECT_EQ(block->get_size(), 4096u);
      EXPECT_EQ(block->get_flag(), 0u);  // 4096 mod 16: the uncompressed page's last word is full
      EXPECT_EQ(image_text(*block, 4096), text);
    }
  }
}

}  // namespace
