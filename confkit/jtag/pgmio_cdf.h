// Chain files: chain description files (CDF), the older JTAG chain files
// (JCF) and Dunnart chain files (DCF), and the user part list (a CDF that
// defines user JTAG devices for the device index).
//
// A chain is a vector of chain elements, first device first; the vector's
// user owns the elements (pgmio_free_chain releases them). Readers need an
// empty vector and leave it empty when they fail.
//
// All reading goes through the tokenizer PGMIO_CDF_IFILE: a file is a
// sequence of words; keywords are compared without regard to case, "/*" ...
// "*/" comments stand anywhere (inside quotes too) and separate words, and
// punctuation only separates. The end of the file ends the current word, a
// quoted one or a comment included. The tokenizer is bounded: a word longer
// than PGMIO_CDF_IFILE::MAX_WORD_BYTES, a number that does not fit 32 bits,
// or a file longer than MAX_FILE_BYTES fails the read with the reader's
// syntax error; the file is read in chunks, never whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_CHAIN_ELEMENT;

// Chain types.
enum PGM_PROGRAMMING_MODE : int {
  PGM_PROGRAMMING_MODE_DOWNLOAD = 0,   // passive download chain (every DCF)
  PGM_PROGRAMMING_MODE_IN_SOCKET = 1,  // in-socket programming
  PGM_PROGRAMMING_MODE_JTAG = 2,       // JTAG chain (the default; every JCF)
  PGM_PROGRAMMING_MODE_ASC = 3,        // active serial programming
};

// The answer of the caller when a JCF defines a user device differently from
// the device index.
enum PGM_UPDATE_DEVICE_CODE : int {
  PGM_UPDATE_DEVICE_REPLACE = 0,  // take the JCF's definition
  PGM_UPDATE_DEVICE_KEEP = 1,     // keep the index's definition and go on
  PGM_UPDATE_DEVICE_STOP = 2,     // stop reading (the read fails without a message)
  PGM_UPDATE_DEVICE_NO_ANSWER = 3,
};

// (device name, JCF description, index description) -> answer.
using PGM_UPDATE_DEVICE_CALLBACK =
    std::function<PGM_UPDATE_DEVICE_CODE(const std::string&, const std::string&, const std::string&)>;

// The manufacturer code chain files carry (DefaultMfr, MfrCode): the
// manufacturer field (IDCODE bits 11..1) of the catalogue's devices.
inline constexpr uint32_t PGMIO_CDF_JEDEC_MFR_CODE = 0x7F;

// The chain file tokenizer; one per read.
class PGMIO_CDF_IFILE {
 public:
  enum DIALECT : uint32_t { CDF = 0, JCF = 1, DCF = 2, USER_PART_LIST = 3 };
  static constexpr uint32_t BUFFER_SIZE = 500000;
  static constexpr size_t MAX_WORD_BYTES = 4096;
  static constexpr uint64_t MAX_FILE_BYTES = 64u << 20;

  PGMIO_CDF_IFILE(const FIO_PATH& path, DIALECT dialect);
  ~PGMIO_CDF_IFILE();
  PGMIO_CDF_IFILE(const PGMIO_CDF_IFILE&) = delete;
  PGMIO_CDF_IFILE& operator=(const PGMIO_CDF_IFILE&) = delete;

  bool is_open() const { return m_fd >= 0; }
  // Why the file did not open.
  const FIO_OPEN_ERROR& open_error() const { return m_open_error; }
  // The next word: quoted text as written, an unquoted word in lower case;
  // "" at the end of the file (or after a failure).
  std::string read_word();
  // The next word as a decimal number; false when it is none.
  bool read_number(uint32_t& value);
  // Line feeds consumed so far.
  uint32_t line_count() const { return m_line_count; }
  // The line (from 1) on which the last word read began.
  uint32_t word_line() const { return m_word_line; }
  // True once a bound was exceeded or the file could not be read; the
  // reader then reports its syntax error.
  bool failed() const { return m_failed; }
  bool is_word_char(int c) const;

 private:
  int raw_char();
  int get_char();
  int next_char();
  void push_back(int c) {
    m_has_pushed = true;
    m_pushed = c;
  }

  int m_fd = -1;
  FIO_OPEN_ERROR m_open_error;
  DIALECT m_dialect;
  uint32_t m_line_count = 0;
  uint32_t m_word_line = 1;
  bool m_eof = false;
  bool m_in_comment = false;
  bool m_has_pushed = false;
  int m_pushed = 0;
  bool m_failed = false;
  uint64_t m_total_bytes = 0;
  std::vector<unsigned char> m_buffer;
  size_t m_pos = 0;
  size_t m_length = 0;
};

class PGMIO_CDF {
 public:
  // The most devices a chain file may list (EPGMIO_CHAIN_TOO_LONG beyond):
  // real JTAG chains hold a few hundred at most.
  static constexpr size_t MAX_CHAIN_DEVICES = 1024;
  // Each distinct programming file a chain file names is read once per read;
  // the elements of the lines that name it again share its design
  // (PGM_CHAIN_ELEMENT::share_design).
  // Reads a chain file, chosen by its extension (.jcf, .cdf, .dcf).
  static bool read(const FIO_PATH& path, PGM_PROGRAMMING_MODE& chain_type,
                   std::vector<PGM_CHAIN_ELEMENT*>& chain,
                   const PGM_UPDATE_DEVICE_CALLBACK& callback = nullptr);
  // Writes a chain description file, whole or nothing.
  static bool write(const FIO_PATH& path, PGM_PROGRAMMING_MODE chain_type,
                    const std::vector<PGM_CHAIN_ELEMENT*>& chain);
  // Reads a user part list into the device index; on any failure the
  // devices this call added are taken out again.
  static bool read_usr_parts(const FIO_PATH& path);
  // Writes the index's user devices as a user part list, whole or nothing.
  static bool write_usr_parts(const FIO_PATH& path);
  // "part,full path,10;" for each element of the chain the file holds, in a
  // new zero-terminated text that free_cdf_jtag_info_str releases; null when
  // the file cannot be read as a chain.
  static char* get_cdf_jtag_info_str(const char* path);
  static void free_cdf_jtag_info_str(char** text);

 private:
  PGMIO_CDF() = delete;
  ~PGMIO_CDF() = delete;

  static bool read_cdf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& chain_type,
                            std::vector<PGM_CHAIN_ELEMENT*>& chain);
  static bool read_jcf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& chain_type,
                            std::vector<PGM_CHAIN_ELEMENT*>& chain,
                            const PGM_UPDATE_DEVICE_CALLBACK& callback);
  static bool read_dcf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& chain_type,
                            std::vector<PGM_CHAIN_ELEMENT*>& chain);
  // The definition words of a JCF user device; false to stop reading.
  static bool read_user_device_from_jcf(PGMIO_CDF_IFILE& file, const std::string& part_name,
                                        const PGM_UPDATE_DEVICE_CALLBACK& callback, bool& syntax_error,
                                        bool& next_entry_in_place);
  static bool add_user_device(const std::string& name, uint32_t ir_length, uint32_t idcode);
};

// Deletes every element of the chain and empties it.
void pgmio_free_chain(std::vector<PGM_CHAIN_ELEMENT*>& chain);
// The word written after "ChainType(" for a chain type; null outside 0 to 3.
const char* pgmio_chain_type_word(int chain_type);

CONFKIT_API_END
