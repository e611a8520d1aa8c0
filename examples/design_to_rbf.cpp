// design_to_rbf DESIGN.sof OUT.rbf: writes a design's configuration bitstream as a Raw Binary File.
#include <cstdio>
#include "confkit/conversion/pgmio_design_chain.h"

int main(int argc, char** argv) {
  std::vector<PGMIO_CHAIN_DESIGN> chain;  // one design here; a chain lists its devices first to last
  PGMIO_FILE_OPTIONS options;
  options.set_create_rbf_file(true);
  std::string summary, error = "usage: design_to_rbf DESIGN.sof OUT.rbf";
  if (argc == 3 && pgmio_load_design_chain({argv[1]}, {}, chain, error) &&
      pgmio_write_chain_raw_output(chain, PGMIO_PASSIVE_SERIAL, options, FIO_PATH(argv[2]), nullptr, summary, error)) {
    return std::printf("%s\n", summary.c_str()) < 0;
  }
  std::fprintf(stderr, "design_to_rbf: %s\n", error.empty() ? "failed (see the messages above)" : error.c_str());
  return 1;
}
