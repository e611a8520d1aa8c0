// Opening files named from outside: only regular files are read, nothing
// blocks on a FIFO, and a failure names its real cause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "confkit/platform/pathkit.h"
#include "guarded_child.h"
#include "test_support.h"

namespace {

// Each reader of outside files, as one call: true when it read the file; why
// receives the cause it reports.
struct READER {
  const char* name;
  bool (*read)(const std::string& path, std::string& why);
};

// The lambdas capture nothing, so they convert to the plain function pointer in READER. A reader
// added here is run against every case below.
const READER kReaders[] = {
    {"FIO_BIN_IFILE",
     [](const std::string& path, std::string& why) {
       FIO_BIN_IFILE in(path);
       // Taken on success as well, where the test expects it to be empty.
       why = in.open_error().reason;
       return in.is_open();
     }},
    {"fio_read_text_file",
     [](const std::string& path, std::string& why) {
       std::string text;
       FIO_OPEN_ERROR error;
       const bool ok = fio_read_text_file(path, text, &error);
       why = error.reason;
       return ok;
     }},
    {"fio_open_input_file",
     [](const std::string& path, std::string& why) {
       FIO_OPEN_ERROR error;
       const int fd = fio_open_input_file(path, error);
       why = error.reason;
       // The caller owns the descriptor, and a negative value means there is none to close.
       if (fd >= 0) ::close(fd);
       return fd >= 0;
     }},
};

TEST(PathkitOpenTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  ScratchDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_text(dir.file("plain.txt"), "abc\n");
  struct CASE {
    std::string path;
    std::string reason;  // "" when the file is read
  };
  // /dev/zero has no end, so a reader that did not check the file type would go on until the
  // alarm. The directory expects the system's own EISDIR text rather than the "not a regular file"
  // wording.
  const CASE cases[] = {
      {dir.file("plain.txt"), ""},
      {fifo, "not a regular file (FIFO)"},
      {"/dev/zero", "not a regular file (character device)"},
      {"/dev/urandom", "not a regular file (character device)"},
      {dir.path(), std::strerror(EISDIR)},
  };
  for (const auto& reader : kReaders) {
    for (const auto& c : cases) {
      // In a child: a reader that waits for a writer on the FIFO is killed by
      // the alarm and fails the case instead of hanging.
      const GUARDED_RESULT r = run_guarded(
          [&] {
            std::string why;
            const bool ok = reader.read(c.path, why);
            // The last open error is fetched inside the child, since what the child records in its
            // memory does not reach the parent.
            return std::string(ok ? "read" : "refused") + "|" + why + "|" + fio_last_open_error();
          },
          5);
      ASSERT_TRUE(r.finished) << reader.name << " blocked on " << c.path;
      // The cause appears twice because the reader's own report and fio_last_open_error() must
      // agree. The plain file gives "read||", the FIFO "refused|not a regular file (FIFO)|not a
      // regular file (FIFO)".
      const std::string expected =
          c.reason.empty() ? "read||" : "refused|" + c.reason + "|" + c.reason;
      EXPECT_EQ(r.output, expected) << reader.name << " " << c.path;
    }
  }
}

TEST(PathkitOpenTest, TheDescriptorReadsInBlockingModeAndGivesTheSize) {
  ScratchDir dir;
  write_text(dir.file("a.bin"), "12345");
  FIO_OPEN_ERROR error;
  uint64_t size = 0;
  const int fd = fio_open_input_file(dir.file("a.bin"), error, &size);
  ASSERT_GE(fd, 0) << error.reason;
  EXPECT_FALSE(error);
  EXPECT_EQ(size, 5u);
  // O_NONBLOCK keeps an open from waiting on a FIFO, but must not remain set on the descriptor
  // handed to the caller.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  // Close-on-exec is a descriptor flag, read with F_GETFD, unlike the status flags that F_GETFL
  // reads above.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

TEST(PathkitOpenTest, FailuresNameTheirCause) {
  ScratchDir dir;
  // The two links name each other, so resolving either one never ends at a file.
  ASSERT_EQ(::symlink("loop_b", dir.file("loop_a").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", dir.file("loop_b").c_str()), 0);
  write_text(dir.file("secret"), "x");
  ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0), 0);
  // Lets another user search the directory, so that the EACCES below comes from the file's mode
  // and exists() can still reach the file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  struct CASE {
    std::string path;
    int code;
  };
  // The 300-character name is over the usual 255-byte limit for one path component. "secret/below"
  // uses a regular file as a directory, which gives ENOTDIR whatever the file's mode.
  const CASE cases[] = {
      {dir.file("missing"), ENOENT},
      {dir.file(std::string(300, 'n')), ENAMETOOLONG},
      {dir.file("loop_a"), ELOOP},
      {dir.file("secret"), EACCES},
      {dir.file("secret/below"), ENOTDIR},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    // The child also confines the change of user, which cannot be undone and would otherwise
    // affect later cases. The group is changed first, because setgid() to another group needs the
    // rights that setuid() gives up.
    const GUARDED_RESULT r = run_guarded([&] {
      // Root reads any file: the permission case runs as another user.
      if (c.code == EACCES && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        return std::string("cannot change user");
      }
      std::string out;
      FIO_BIN_IFILE in(c.path);
      // fio_last_open_error() must be read before exists() runs, since that call replaces the
      // recorded cause.
      out += std::to_string(in.is_open()) + "|" + std::to_string(in.open_error().code) + "|" +
             in.open_error().reason + "|" + fio_last_open_error() + "|";
      const bool exists = FIO_FILE_SYSTEM::exists(c.path);
      out += std::to_string(exists) + "|" + fio_last_open_error();
      return out;
    });
    ASSERT_TRUE(r.finished) << c.path;
    const std::string text = std::strerror(c.code);
    // A file that cannot be read because of its mode still exists.
    const bool exists = c.code == EACCES;
    // On Linux the missing file gives code 2 with its text in both places, then "0|" and the text
    // again. The unreadable file gives code 13, then "1|" with nothing after it, because exists()
    // succeeded and cleared the cause.
    EXPECT_EQ(r.output, "0|" + std::to_string(c.code) + "|" + text + "|" + text + "|" +
                            std::to_string(exists) + "|" + (exists ? "" : text))
        << c.path;
  }
  // Success clears the last cause.
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("missing")));
  // Seeing ENOENT recorded first shows that the 0 below comes from clearing, not from a value that
  // was never set.
  EXPECT_EQ(fio_last_open_errno(), ENOENT);
  EXPECT_TRUE(FIO_FILE_SYSTEM::exists(dir.path()));
  EXPECT_EQ(fio_last_open_errno(), 0);
  EXPECT_EQ(fio_last_open_error(), "");
}

TEST(PathkitOpenTest, SameFileComparesTheFilesNotTheNames) {
  ScratchDir dir;
  write_text(dir.file("a"), "1");
  // Both files hold the same byte, so comparing contents would wrongly call them the same file.
  write_text(dir.file("b"), "1");
  ASSERT_EQ(::symlink("a", dir.file("link_to_a").c_str()), 0);
  // A hard link is a second name for one inode with no link to resolve, so comparing resolved
  // paths would miss it.
  ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("hard_a").c_str()), 0);
  EXPECT_TRUE(fio_is_same_file(dir.file("a"), dir.file("a")));
  EXPECT_TRUE(fio_is_same_file(dir.file("a"), dir.path() + "/./a"));
  EXPECT_TRUE(fio_is_same_file(dir.file("a"), dir.file("link_to_a")));
  EXPECT_TRUE(fio_is_same_file(dir.file("hard_a"), dir.file("a")));
  EXPECT_FALSE(fio_is_same_file(dir.file("a"), dir.file("b")));
  // A path that names no file is not even the same as itself, so false does not prove that two
  // different files exist.
  EXPECT_FALSE(fio_is_same_file(dir.file("missing"), dir.file("missing")));
  EXPECT_FALSE(fio_is_same_file("", ""));
}

}  // namespace
