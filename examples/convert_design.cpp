// convert_design DESIGN.sof OUT.pof|.jic|.rbf|...: writes what "confconv convert DESIGN.sof -o OUT" writes.
#include <cstdio>
#include "confkit/conversion/pgmio_convert.h"

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: convert_design DESIGN.sof OUT\n"), 2;
  PGMIO_CONVERT_REQUEST request;  // every option of confconv convert is a field
  request.designs.push_back({.path = argv[1]});
  request.output = argv[2];
  PGMIO_CONVERT_SINK sink;  // collects the lines of the files written and what failed
  const int status = pgmio_convert(request, sink);
  for (const std::string& line : sink.lines) std::printf("%s\n", line.c_str());
  for (const std::string& text : sink.errors) std::fprintf(stderr, "convert_design: %s\n", text.c_str());
  return status;
}
