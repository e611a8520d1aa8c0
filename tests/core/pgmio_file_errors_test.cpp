// Every reader of a file a user names reports a file it cannot open or read
// once, with the full path and the system's cause.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "test_support.h"

namespace {

struct READER {
  const char* name;
  const char* extension;
  std::function<bool(const std::string&)> read;
};

const std::vector<READER>& readers() {
  static const std::vector<READER> list = {
      {"device file", ".sof",
       [](const std::string& path) {
         int32_t status = 0;
         std::unique_ptr<PGMIO_BITFIELD> bitfield;
         PGM_DEVICE* device = nullptr;
         return PGMIO_DEVICE_FILE_READER::read_file(path, status, bitfield, device, "", nullptr, nullptr);
       }},
      {"pin-state file", ".ips",
       [](const std::string& path) {
         PGM_CHAIN_ELEMENT e(PGM_DEVICE_INDEX::lookup_device("QD7128BT100"));
         return e.read_ips_file(FIO_PATH(path));
       }},
      {"setup file", ".cof",
       [](const std::string& path) {
         PGMIO_FILE_OPTIONS options;
         PGMIO_CCF ccf(FIO_PATH("out.pof"), "", &options);
         return PGMIO_CCF::read_cof(FIO_PATH(path), ccf);
       }},
      {"chain file", ".cdf",
       [](const std::string& path) {
         PGM_PROGRAMMING_MODE type = PGM_PROGRAMMING_MODE_JTAG;
         std::vector<PGM_CHAIN_ELEMENT*> chain;
         const bool ok = PGMIO_CDF::read(FIO_PATH(path), type, chain);
         pgmio_free_chain(chain);
         return ok;
       }},
      {"Intel HEX file", ".hex",
       [](const std::string& path) {
         PGMIO_HEX_READER reader;
         return reader.read(FIO_PATH(path), false);
       }},
  };
  return list;
}

TEST(PgmioFileErrors, EveryReaderNamesTheFileAndTheCause) {
  ScratchDir dir;
  struct CASE {
    const char* what;
    std::string (*make)(const ScratchDir&, const std::string& ext);
    std::string cause;
  };
  const CASE cases[] = {
      {"missing", [](const ScratchDir& d, const std::string& ext) { return d.file("absent" + ext); },
       std::strerror(ENOENT)},
      {"directory",
       [](const ScratchDir& d, const std::string& ext) {
         const std::string p = d.file("dir" + ext);
         ::mkdir(p.c_str(), 0755);
         return p;
       },
       std::strerror(EISDIR)},
      {"FIFO",
       [](const ScratchDir& d, const std::string& ext) {
         const std::string p = d.file("fifo" + ext);
         ::mkfifo(p.c_str(), 0644);
         return p;
       },
       "not a regular file (FIFO)"},
      {"device",
       [](const ScratchDir& d, const std::string& ext) {
         const std::string p = d.file("null" + ext);
         (void)::symlink("/dev/null", p.c_str());
         return p;
       },
       "not a regular file (character device)"},
      {"loop of links",
       [](const ScratchDir& d, const std::string& ext) {
         const std::string a = d.file("loop_a" + ext), b = d.file("loop_b" + ext);
         (void)::symlink(b.c_str(), a.c_str());
         (void)::symlink(a.c_str(), b.c_str());
         return a;
       },
       std::strerror(ELOOP)},
  };
  for (const READER& reader : readers()) {
    for (const CASE& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.what);
      const std::string path = c.make(dir, reader.extension);
      MSG_CAPTURE capture;
      EXPECT_FALSE(reader.read(path));
      ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_ACCESS_ERROR"});
      EXPECT_EQ(capture.messages[0].text, "Can't read file " + path + ": " + c.cause);
      EXPECT_TRUE(capture.internal_errors.empty());
    }
  }
}

TEST(PgmioFileErrors, UnreadableFilesNameTheCause) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ScratchDir dir;
  for (const READER& reader : readers()) {
    SCOPED_TRACE(reader.name);
    const std::string path = dir.file(std::string("locked") + reader.extension);
    write_text(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    MSG_CAPTURE capture;
    EXPECT_FALSE(reader.read(path));
    ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_ACCESS_ERROR"});
    EXPECT_EQ(capture.messages[0].text, "Can't read file " + path + ": " + std::strerror(EACCES));
  }
}

TEST(PgmioFileErrors, FilesTooLargeForTheirReaderSaySo) {
  ScratchDir dir;
  // Sparse files: nothing is written but their size.
  for (const READER& reader : readers()) {
    const std::string ext = reader.extension;
    if (ext != ".cof" && ext != ".ips") continue;
    const uint64_t limit = uint64_t{16} << 20;
    const uint64_t size = limit + (1u << 20);
    SCOPED_TRACE(reader.name);
    const std::string path = dir.file("big" + ext);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    MSG_CAPTURE capture;
    EXPECT_FALSE(reader.read(path));
    ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_ACCESS_ERROR"});
    EXPECT_EQ(capture.messages[0].text, "Can't read file " + path + ": " + std::strerror(EFBIG) + " (" +
                                            std::to_string(size) + " bytes; at most " + std::to_string(limit) + ")");
  }
}

}  // namespace
