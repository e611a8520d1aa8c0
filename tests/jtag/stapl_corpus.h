// STAPL texts the tests read: the templates through the composer's filter
// over every kind combination, the files "confconv jtag -o X.jam" writes for
// the sample designs, and the key programs of a 128-bit and a 256-bit key
// written from the key programming listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct STAPL_SAMPLE {
  std::string name;  // what the text is, for failure messages
  std::string text;
};

// The filtered templates (both templates, with and without the checksum
// action, every kind combination but the serial flash loader's).
std::vector<STAPL_SAMPLE> stapl_filtered_templates();
// The .jam files of the sample designs, compressed and plain.
std::vector<STAPL_SAMPLE> stapl_generated_files();
// The key programs, CR LF line ends and the closing CRC line.
std::vector<STAPL_SAMPLE> stapl_key_programs();

// Checks (gtest expectations) that the byte-code readers find in jbc the
// notes, action names and initial data (decompressed) that the STAPL text
// reader finds in text.
void expect_tables_match_text(const std::string& name, const std::string& text, const std::vector<uint8_t>& jbc);
