// The STAPL compiler declared in confkit/platform/staplcc.h. The platform
// layer includes nothing above it, so the compiler, built from the STAPL
// parser and the byte-code layout of this folder, is defined here.
#include "confkit/platform/staplcc.h"

#include <vector>

#include "confkit/jtag/pgmio_stapl_code.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/platform/pathkit.h"

namespace {

std::string hex4(uint16_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v = static_cast<uint16_t>(v >> 4)) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

}  // namespace

int jbc2_compile(const std::string& text_path, const std::string& output_path, int /*reserved_a*/, int compress,
                 int /*reserved_b*/, std::string& report) {
  report.clear();
  std::string text;
  FIO_OPEN_ERROR open_error;
  if (!fio_read_input_file(FIO_PATH(text_path), STAPLCC_MAX_TEXT_BYTES, text, open_error)) {
    report = text_path + ": " + open_error.reason;
    return STAPLCC_READ_ERROR;
  }
  return staplcc_compile_text(text, text_path, output_path, compress != 0, report);
}

int staplcc_compile_text(std::string_view text, const std::string& text_name, const std::string& output_path,
                         bool compress, std::string& report) {
  report.clear();
  PGMIO_STAPL_PROGRAM program;
  std::string error;
  if (!pgmio_parse_stapl(text, program, error)) {
    report = text_name + ": " + error;
    return STAPLCC_SYNTAX_ERROR;
  }
  if (program.has_crc && program.stored_crc != program.computed_crc) {
    report = text_name + ": line " + std::to_string(program.crc_line) + ": the CRC statement gives " +
             hex4(program.stored_crc) + ", the text before it has " + hex4(program.computed_crc);
    return STAPLCC_SYNTAX_ERROR;
  }
  std::vector<uint8_t> code;
  if (!pgmio_stapl_to_jbc(program, compress, code, error)) {
    report = text_name + ": " + error;
    return STAPLCC_LAYOUT_ERROR;
  }
  std::string reason;
  if (!fio_replace_file(FIO_PATH(output_path), code.data(), code.size(), reason)) {
    report = output_path + ": " + reason;
    return STAPLCC_WRITE_ERROR;
  }
  return STAPLCC_OK;
}
