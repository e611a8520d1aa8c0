#include "convert_output.h"

#include <cstdio>

#include "commands.h"

bool stdout_reader_stopped(const FIO_PATH& target) {
  return confconv_writes_stdout(target.str()) && confconv_stdout_reader_gone();
}

bool publish_all_staged(const char* command, const std::vector<STAGED_FILE>& files) {
  std::string error;
  if (pgmio_publish_all_staged(files, error, stdout_reader_stopped)) return true;
  if (!error.empty()) std::fprintf(stderr, "%s: %s\n", command, error.c_str());
  return false;
}
