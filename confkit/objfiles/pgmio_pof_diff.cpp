#include "confkit/objfiles/pgmio_pof_diff.h"

PGMIO_POF_DIFF::PGMIO_POF_DIFF(const PGMIO_BITFIELD* old_bitfield, const PGMIO_BITFIELD* new_bitfield,
                               PGM_DEVICE* device, const FIO_PATH& output, const FIO_PATH& new_file,
                               const FIO_PATH& old_file, bool remote)
    : m_old(old_bitfield),
      m_new(new_bitfield),
      m_device(device),
      m_output(output),
      m_new_file(new_file),
      m_old_file(old_file),
      m_remote(remote) {}

bool PGMIO_POF_DIFF::create_file() { return false; }
