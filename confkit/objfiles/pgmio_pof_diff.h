// Update difference files: the page that a remote or local update added to
// an enhanced configuration device's Programmer Object File, written alone
// as a Programmer Object File, an Intel HEX file or a STAPL file.
#pragma once

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;
class PGMIO_BITFIELD;

class PGMIO_POF_DIFF {
 public:
  // The old and new device images and the configuration device are not
  // owned and must outlive the object.
  PGMIO_POF_DIFF(const PGMIO_BITFIELD* old_bitfield, const PGMIO_BITFIELD* new_bitfield,
                 PGM_DEVICE* device, const FIO_PATH& output, const FIO_PATH& new_file,
                 const FIO_PATH& old_file, bool remote);
  PGMIO_POF_DIFF(const PGMIO_POF_DIFF&) = default;
  ~PGMIO_POF_DIFF() = default;

  // True when the difference file was written.
  bool create_file();

 private:
  const PGMIO_BITFIELD* m_old;
  const PGMIO_BITFIELD* m_new;
  PGM_DEVICE* m_device;
  FIO_PATH m_output;
  FIO_PATH m_new_file;
  FIO_PATH m_old_file;
  bool m_remote;
};

CONFKIT_API_END
