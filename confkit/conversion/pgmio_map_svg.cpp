/*
 * Turns a flash mapping into an SVG picture in stages: blocks become address ranges, ranges become
 * markup, and markup goes to a file. The occupied ranges come first and the free ones are derived
 * from them, so the bar and the legend work from one list and agree. Each stage calls the one
 * before it, and nothing is kept between calls.
 */
#include "confkit/conversion/pgmio_map_svg.h"

#include <algorithm>
#include <cstdio>

#include "confkit/core/pgmio_output_file.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/platform/notices.h"

namespace {

// SVG units on a canvas 1000 wide. The bar spans x 20 to 980, and the format strings below repeat
// those edges as literals, so a change to kBarX or kBarWidth must be made there too.
constexpr double kBarX = 20;
constexpr double kBarY = 50;
constexpr double kBarWidth = 960;
constexpr double kBarHeight = 60;
constexpr double kLegendY = 150;
constexpr double kLineHeight = 18;

// Works for element text and quoted attributes alike. The cast to unsigned char lets bytes from
// 0x80 up through, so UTF-8 names survive; a line break becomes '?' like the other control
// characters.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters have no place in XML text.
        out += (static_cast<unsigned char>(c) < 0x20 && c != '\t') ? '?' : c;
        break;
    }
  }
  return out;
}

const char* fill_of(PGMIO_MAP_SVG_ITEM::KIND kind) {
  switch (kind) {
    case PGMIO_MAP_SVG_ITEM::BOTTOM_BOOT:
      return "#7fb3d5";
    case PGMIO_MAP_SVG_ITEM::MAIN_BLOCK:
      return "#f5b041";
    case PGMIO_MAP_SVG_ITEM::TOP_BOOT:
      return "#82e0aa";
    case PGMIO_MAP_SVG_ITEM::OPTION_BITS:
      return "#c39bd3";
    default:
      return "#ffffff";
  }
}

// The name is still raw here, so callers must pass the result through escaped() before it enters
// the markup.
std::string label(const PGMIO_MAP_SVG_ITEM& item) {
  char range[48];
  std::snprintf(range, sizeof range, " 0x%.8X - 0x%.8X", static_cast<uint32_t>(item.first),
                static_cast<uint32_t>(item.last));
  return item.name + range + (item.wrapped ? " wrapped around" : "");
}

}  // namespace

std::vector<PGMIO_MAP_SVG_ITEM> pgmio_map_svg_items(const PGMIO_FLASH_MAPPING& mapping,
                                                    uint64_t device_bytes) {
  std::vector<PGMIO_MAP_SVG_ITEM> items;
  // The block's offset is in bits and its data start that many whole bytes in: address 0x100, 0x40
  // bytes and offset 0x80 give 0x110 to 0x13F.
  auto add = [&](const PGMIO_FLASH_BLOCK& b, PGMIO_MAP_SVG_ITEM::KIND kind) {
    const uint64_t bytes = PGMIO_FLASH_BLOCK::byte_count(b.get_size());
    const uint64_t skipped = b.get_offset() / 8;
    // Without this exit the unsigned subtraction below would underflow for a block with no bytes
    // after its offset.
    if (skipped >= bytes) return;
    const uint64_t first = uint64_t{b.get_address()} + skipped;
    uint64_t last = first + (bytes - skipped) - 1;
    // In a device of 0x1000 bytes, 0x200 bytes from 0xF00 end at 0x10FF, which wraps to 0xFF. A
    // block that starts past the device is not treated as wrapped.
    const bool wrapped = device_bytes > 0 && last >= device_bytes && first < device_bytes;
    if (wrapped) last %= device_bytes;
    items.push_back({kind, b.get_name(), first, last, wrapped});
  };
  // This order is also the legend order and the paint order: where ranges overlap, the later one
  // covers the earlier.
  const struct {
    int list;
    PGMIO_MAP_SVG_ITEM::KIND kind;
  } lists[] = {{PGMIO_FLASH_MAPPING::PGMIO_BOTTOM_BOOT, PGMIO_MAP_SVG_ITEM::BOTTOM_BOOT},
               {PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, PGMIO_MAP_SVG_ITEM::MAIN_BLOCK},
               {PGMIO_FLASH_MAPPING::PGMIO_TOP_BOOT, PGMIO_MAP_SVG_ITEM::TOP_BOOT}};
  for (const auto& l : lists)
    for (const auto& b : *mapping.get_page_list(l.list))
      if (b) add(*b, l.kind);
  if (const PGMIO_FLASH_BLOCK* o = mapping.get_option_block()) add(*o, PGMIO_MAP_SVG_ITEM::OPTION_BITS);

  // Free stretches: the device less every occupied range.
  std::vector<std::pair<uint64_t, uint64_t>> used;
  for (const auto& item : items) {
    // A wrapped block occupies two stretches, one at each end of the device.
    if (item.wrapped) {
      used.emplace_back(item.first, device_bytes - 1);
      used.emplace_back(0, item.last);
    } else if (item.first < device_bytes) {
      used.emplace_back(item.first, std::min(item.last, device_bytes - 1));
    }
  }
  std::sort(used.begin(), used.end());
  // at is the first byte not yet known to be occupied. Taking the maximum copes with overlaps:
  // after 0-0xFF and 0x80-0x17F it stands at 0x180, so a next range from 0x200 leaves 0x180-0x1FF
  // free.
  uint64_t at = 0;
  std::vector<PGMIO_MAP_SVG_ITEM> free;
  for (const auto& [first, last] : used) {
    if (first > at) free.push_back({PGMIO_MAP_SVG_ITEM::FREE, "free", at, first - 1, false});
    at = std::max(at, last + 1);
  }
  if (at < device_bytes)
    free.push_back({PGMIO_MAP_SVG_ITEM::FREE, "free", at, device_bytes - 1, false});
  items.insert(items.end(), free.begin(), free.end());
  return items;
}

std::string pgmio_map_svg_text(const PGMIO_FLASH_MAPPING& mapping, uint64_t device_bytes,
                               const std::string& title) {
  const std::vector<PGMIO_MAP_SVG_ITEM> items = pgmio_map_svg_items(mapping, device_bytes);
  // One line more than there are items leaves a margin below the legend: three items give 150 + 18
  // * 4 = 222.
  const double height = kLegendY + kLineHeight * static_cast<double>(items.size() + 1);
  // With a device size of 0 no rectangle is drawn for an item, but the legend still lists the
  // blocks.
  const double scale = device_bytes > 0 ? kBarWidth / static_cast<double>(device_bytes) : 0;
  // Holds just numbers and fixed text; names and titles are appended to the string directly, so
  // their length is not limited by it.
  char buffer[512];
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  std::snprintf(buffer, sizeof buffer,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"%.0f\" "
                "viewBox=\"0 0 1000 %.0f\" font-family=\"monospace\" font-size=\"12\">\n",
                height, height);
  svg += buffer;
  svg += "<title>" + escaped(title) + "</title>\n";
  svg += "<text x=\"20\" y=\"25\" font-size=\"16\">" + escaped(title) + "</text>\n";
  std::snprintf(buffer, sizeof buffer,
                "<text x=\"20\" y=\"%.0f\">0x%.8X</text>\n<text x=\"980\" y=\"%.0f\" "
                "text-anchor=\"end\">0x%.8X</text>\n",
                kBarY - 5, 0u, kBarY - 5,
                static_cast<uint32_t>(device_bytes > 0 ? device_bytes - 1 : 0));
  svg += buffer;
  auto rect = [&](const PGMIO_MAP_SVG_ITEM& item, uint64_t first, uint64_t last) {
    const double x = kBarX + static_cast<double>(first) * scale;
    // At 16 MiB one unit covers about 17476 bytes, so a small block would vanish without the
    // minimum width.
    const double w = std::max(1.0, static_cast<double>(last - first + 1) * scale);
    std::snprintf(buffer, sizeof buffer,
                  "<rect x=\"%.3f\" y=\"%.0f\" width=\"%.3f\" height=\"%.0f\" fill=\"%s\" "
                  "stroke=\"#555555\" stroke-width=\"0.5\"",
                  x, kBarY, w, kBarHeight, fill_of(item.kind));
    svg += buffer;
    svg += "><title>" + escaped(label(item)) + "</title></rect>\n";
  };
  for (const auto& item : items) {
    if (device_bytes == 0 || item.first >= device_bytes) continue;
    if (item.wrapped) {
      rect(item, item.first, device_bytes - 1);
      rect(item, 0, item.last);
    } else {
      rect(item, item.first, std::min(item.last, device_bytes - 1));
    }
  }
  // Drawn after the ranges because SVG paints in document order; with no fill, the frame leaves
  // them visible.
  std::snprintf(buffer, sizeof buffer,
                "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" "
                "stroke=\"#000000\"/>\n",
                kBarX, kBarY, kBarWidth, kBarHeight);
  svg += buffer;
  double y = kLegendY;
  for (const auto& item : items) {
    std::snprintf(buffer, sizeof buffer,
                  "<rect x=\"20\" y=\"%.0f\" width=\"12\" height=\"12\" fill=\"%s\" "
                  "stroke=\"#555555\"/>\n<text x=\"40\" y=\"%.0f\">",
                  y - 10, fill_of(item.kind), y);
    svg += buffer;
    svg += escaped(label(item)) + "</text>\n";
    y += kLineHeight;
  }
  svg += "</svg>\n";
  return svg;
}

bool pgmio_write_map_svg(const FIO_PATH& path, const PGMIO_FLASH_MAPPING& mapping,
                         uint64_t device_bytes, const std::string& title) {
  const std::string svg = pgmio_map_svg_text(mapping, device_bytes, title);
  std::string text;
  text.reserve(svg.size() + svg.size() / 16);
  // escaped() has replaced line breaks in names and titles, so each '\n' here ends a line of
  // markup and gets exactly one '\r'.
  for (char c : svg) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return pgmio_write_output_file(path, text);
}
