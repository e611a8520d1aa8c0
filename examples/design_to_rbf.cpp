// Reads a design (SRAM Object File) and writes its configuration bitstream as a Raw Binary File.
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/objfiles/pgmio_raw_writers.h"

int main(int argc, char** argv) {
  int32_t time = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;  // owned by the device index
  if (argc != 3 || !PGMIO_DEVICE_FILE_READER::read_file(argv[1], time, bitfield, device, "", nullptr, nullptr)) return 1;
  PGM_CHAIN_ELEMENT element;
  PGM_CHAIN_ELEMENT::create_chain_element(&element, device, bitfield.get(), false);
  element.init_bv_list();
  PGMIO_F2P::CHAIN chain{&element};
  PGMIO_BIT_VECTOR_LIST bitstream;  // in reverse sending order
  PGMIO_FILE_OPTIONS options;
  options.set_create_rbf_file(true);
  return PGMIO_F2P::create_concatenated_bitstream(&chain, bitstream, false, false, PGMIO_PASSIVE_SERIAL) &&
                 write_raw_output_files(bitstream, options, FIO_PATH(argv[2]), nullptr)
             ? 0
             : 1;
}
