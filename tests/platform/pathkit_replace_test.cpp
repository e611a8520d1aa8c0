// Replacing an output file: whole or nothing, without changing what is
// replaced: the mode stays, links are followed, devices and FIFOs are written
// in place and never unlinked, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "confkit/platform/pathkit.h"
#include "guarded_child.h"
#include "test_support.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string link_of(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

bool replace(const std::string& path, const std::string& text, std::string& reason) {
  return fio_replace_file(FIO_PATH(path), text.data(), text.size(), reason);
}

TEST(PathkitReplaceTest, AnExistingFileKeepsItsMode) {
  ScratchDir dir;
  for (mode_t mode : {0600, 0640, 0755, 0444}) {
    const std::string path = dir.file("out" + std::to_string(mode));
    write_text(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    std::string reason;
    ASSERT_TRUE(replace(path, "new", reason)) << reason;
    EXPECT_EQ(read_text(path), "new");
    EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
  }
}

TEST(PathkitReplaceTest, AnExistingFileKeepsItsOwnerWhereTheProcessMayGiveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  ScratchDir dir;
  const std::string path = dir.file("theirs");
  write_text(path, "old");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 02640), 0);
  std::string reason;
  ASSERT_TRUE(replace(path, "new", reason)) << reason;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 02640u) << "the set-group-id bit survives the change of owner";
}

TEST(PathkitReplaceTest, ANewFileTakesTheUmask) {
  ScratchDir dir;
  for (mode_t mask : {022, 077, 002}) {
    const std::string path = dir.file("new" + std::to_string(mask));
    const mode_t saved = ::umask(mask);
    std::string reason;
    const bool ok = replace(path, "x", reason);
    ::umask(saved);
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(mode_of(path), 0666 & ~mask) << std::oct << mask;
  }
}

TEST(PathkitReplaceTest, APrivateFileIsTheOwnersAloneWhenNewAndKeepsAnOldFilesMode) {
  ScratchDir dir;
  struct CASE { mode_t umask; mode_t old_mode; mode_t expected; };
  // old_mode 0: no file there before.
  for (const CASE c : {CASE{022, 0, 0600}, CASE{002, 0, 0600}, CASE{000, 0, 0600}, CASE{077, 0, 0600},
                       CASE{022, 0640, 0640}}) {
    const std::string path = dir.file("secret" + std::to_string(c.umask) + "_" + std::to_string(c.old_mode));
    if (c.old_mode != 0) {
      write_text(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
    }
    const mode_t saved = ::umask(c.umask);
    std::string reason;
    const bool ok = fio_replace_private_file(FIO_PATH(path), "key", 3, reason);
    ::umask(saved);
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(read_text(path), "key");
    EXPECT_EQ(mode_of(path), c.expected) << std::oct << c.umask << " " << c.old_mode;
  }
  EXPECT_EQ(directory_names(dir.path()).size(), 5u) << "no temporary file is left";
}

TEST(PathkitReplaceTest, ALinkIsFollowedAndStaysALink) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
  write_text(dir.file("real/target.txt"), "old");
  ASSERT_EQ(::chmod(dir.file("real/target.txt").c_str(), 0640), 0);
  // A relative link, and a link to that link.
  ASSERT_EQ(::symlink("real/target.txt", dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("link").c_str(), dir.file("link2").c_str()), 0);
  // A dangling link: its target is made.
  ASSERT_EQ(::symlink("real/made.txt", dir.file("dangling").c_str()), 0);
  std::string reason;
  ASSERT_TRUE(replace(dir.file("link2"), "via two links", reason)) << reason;
  ASSERT_TRUE(replace(dir.file("dangling"), "made", reason)) << reason;
  EXPECT_TRUE(is_link(dir.file("link")));
  EXPECT_TRUE(is_link(dir.file("link2")));
  EXPECT_TRUE(is_link(dir.file("dangling")));
  EXPECT_EQ(link_of(dir.file("link")), "real/target.txt");
  EXPECT_EQ(read_text(dir.file("real/target.txt")), "via two links");
  EXPECT_EQ(mode_of(dir.file("real/target.txt")), 0640u);
  EXPECT_EQ(read_text(dir.file("real/made.txt")), "made");
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"dangling", "link", "link2", "real"}));
  EXPECT_EQ(directory_names(dir.file("real")), (std::vector<std::string>{"made.txt", "target.txt"}));
  // A loop of links is refused and touches nothing.
  ASSERT_EQ(::symlink("loop_b", dir.file("loop_a").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", dir.file("loop_b").c_str()), 0);
  EXPECT_FALSE(replace(dir.file("loop_a"), "x", reason));
  EXPECT_NE(reason.find(std::strerror(ELOOP)), std::string::npos) << reason;
  EXPECT_TRUE(is_link(dir.file("loop_a")));
}

TEST(PathkitReplaceTest, DevicesAreWrittenInPlaceAndNeverReplaced) {
  ScratchDir dir;
  // Links in the scratch directory, so that a faulty replacement could only
  // ever replace the link, not the device.
  ASSERT_EQ(::symlink("/dev/null", dir.file("null").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/full", dir.file("full").c_str()), 0);
  std::string reason;
  EXPECT_TRUE(replace(dir.file("null"), "discarded", reason)) << reason;
  EXPECT_TRUE(is_link(dir.file("null")));
  EXPECT_EQ(link_of(dir.file("null")), "/dev/null");
  // A full disk: the write fails, with its cause, and the link is left alone.
  EXPECT_FALSE(replace(dir.file("full"), "no room", reason));
  EXPECT_NE(reason.find(std::strerror(ENOSPC)), std::string::npos) << reason;
  EXPECT_TRUE(is_link(dir.file("full")));
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"full", "null"}));
  // A directory is not replaced.
  ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
  EXPECT_FALSE(replace(dir.file("d"), "x", reason));
  EXPECT_NE(reason.find(std::strerror(EISDIR)), std::string::npos) << reason;
  EXPECT_EQ(directory_names(dir.file("d")), std::vector<std::string>{});
}

TEST(PathkitReplaceTest, AFifoIsWrittenInPlace) {
  ScratchDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const GUARDED_RESULT r = run_guarded([&] {
    const pid_t reader = ::fork();
    if (reader == 0) {
      const std::string got = read_text(fifo);
      write_text(dir.file("got"), got);
      ::_exit(0);
    }
    std::string reason;
    const bool ok = replace(fifo, "through the pipe", reason);
    int status = 0;
    ::waitpid(reader, &status, 0);
    return std::string(ok ? "ok" : "failed: " + reason);
  });
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.output, "ok");
  EXPECT_EQ(read_text(dir.file("got")), "through the pipe");
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"got", "pipe"}));
}

TEST(PathkitReplaceTest, StandardOutputIsWrittenThroughTheProcessDescriptor) {
  ScratchDir dir;
  // Standard output appending to a file ("program ... >> log"): the output
  // goes after what is there and after what the program wrote, into the same
  // file, which is not replaced under the shell.
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    const std::string log = dir.file("log");
    write_text(log, "before\n");
    struct stat was {};
    ASSERT_EQ(::stat(log.c_str(), &was), 0);
    const GUARDED_RESULT r = run_guarded([&] {
      const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return std::string("no redirection");
      ::close(fd);
      if (::write(STDOUT_FILENO, "printed\n", 8) != 8) return std::string("no write");
      std::string reason;
      const bool ok = replace(name, "output\n", reason);
      if (::write(STDOUT_FILENO, "after\n", 6) != 6) return std::string("no write after");
      return std::string(ok ? "ok" : "failed: " + reason);
    });
    ASSERT_TRUE(r.finished) << name;
    EXPECT_EQ(r.output, "ok") << name;
    EXPECT_EQ(read_text(log), "before\nprinted\noutput\nafter\n") << name;
    struct stat now {};
    ASSERT_EQ(::stat(log.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << name << ": the file was replaced";
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"log"}) << name;
  }
  // A closed descriptor: the cause is named.
  const GUARDED_RESULT closed = run_guarded([&] {
    ::close(STDOUT_FILENO);
    std::string reason;
    return std::string(replace("/dev/stdout", "x", reason) ? "ok" : reason);
  });
  EXPECT_EQ(closed.output, std::string(std::strerror(EBADF)));
}

TEST(PathkitReplaceTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  const std::string path = dir.file("out.bin");
  write_text(path, "previous");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // A file-size limit in a child process (SIGXFSZ ignored, so the write fails
  // with EFBIG instead of killing the child).
  const GUARDED_RESULT r = run_guarded([&] {
    FileSizeLimit limit(16);
    if (!limit.ok()) return std::string("no limit");
    std::string reason;
    const std::string big(4096, 'x');
    const bool ok = fio_replace_file(FIO_PATH(path), big.data(), big.size(), reason);
    return std::string(ok ? "ok" : "failed: " + reason);
  });
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.output, std::string("failed: ") + std::strerror(EFBIG));
  // A writer that fails part-way, after writing.
  std::string reason;
  EXPECT_FALSE(fio_replace_file(
      FIO_PATH(path),
      [](int fd, const std::string&, std::string& why) {
        if (::write(fd, "part", 4) != 4) return false;
        why = "gave up";
        return false;
      },
      reason));
  EXPECT_EQ(reason, "gave up");
  EXPECT_EQ(read_text(path), "previous");
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"out.bin"});
  // A directory that does not exist: the cause is named.
  EXPECT_FALSE(replace(dir.file("missing/x"), "a", reason));
  EXPECT_NE(reason.find(std::strerror(ENOENT)), std::string::npos) << reason;
}

}  // namespace

TEST(PathkitReplaceTest, AStagedFileReplacesLikeTheWriterForm) {
  // A file staged elsewhere is moved or copied in; either way the target
  // ends as the writer form leaves it, and a failure keeps both files.
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("stage").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
  write_text(dir.file("kept.txt"), "old");
  ASSERT_EQ(::chmod(dir.file("kept.txt").c_str(), 0640), 0);
  write_text(dir.file("real/target.txt"), "old");
  ASSERT_EQ(::chmod(dir.file("real/target.txt").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("real/target.txt", dir.file("link").c_str()), 0);
  struct CASE {
    const char* target;
    const char* reads;  // where the new bytes must be
    mode_t mode;        // 0: not checked
  };
  // A new file gets 0666 less the umask even from a private staged file.
  for (const CASE& k : {CASE{"new.txt", "new.txt", 0644}, CASE{"kept.txt", "kept.txt", 0640},
                        CASE{"link", "real/target.txt", 0600}}) {
    SCOPED_TRACE(k.target);
    const std::string staged = dir.file("stage/") + k.target;
    write_text(staged, std::string("new ") + k.target);
    ASSERT_EQ(::chmod(staged.c_str(), 0600), 0);
    std::string reason;
    const mode_t saved = ::umask(022);
    const bool replaced = fio_replace_file_from(FIO_PATH(dir.file(k.target)), FIO_PATH(staged), reason);
    ::umask(saved);
    ASSERT_TRUE(replaced) << reason;
    EXPECT_EQ(read_text(dir.file(k.reads)), std::string("new ") + k.target);
    if (k.mode != 0) {
      EXPECT_EQ(mode_of(dir.file(k.reads)), k.mode);
    }
    EXPECT_FALSE(std::filesystem::exists(staged));
  }
  EXPECT_TRUE(is_link(dir.file("link")));
  // A device is written through, never replaced.
  write_text(dir.file("stage/null"), "gone");
  std::string reason;
  EXPECT_TRUE(fio_replace_file_from(FIO_PATH("/dev/null"), FIO_PATH(dir.file("stage/null")), reason)) << reason;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // A target in a missing directory fails and leaves the staged file.
  write_text(dir.file("stage/left"), "kept");
  EXPECT_FALSE(fio_replace_file_from(FIO_PATH(dir.file("missing/out")), FIO_PATH(dir.file("stage/left")), reason));
  EXPECT_EQ(read_text(dir.file("stage/left")), "kept");
}

TEST(PathkitReplaceTest, FilesStagedInAStagingDirectoryLandWhole) {
  // Replacements in a staging directory skip their flushes (the file is
  // flushed when it is put in place) but are otherwise the same: the new
  // bytes replace the old whole, the old mode stays, no temporary is left,
  // and the staged file then moves to its target.
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("stage").c_str(), 0700), 0);
  const std::string staged = dir.file("stage/out.pof");
  write_text(staged, "old");
  ASSERT_EQ(::chmod(staged.c_str(), 0640), 0);
  std::string reason;
  {
    const FIO_STAGING_DIRECTORY staging(dir.file("stage"));
    ASSERT_TRUE(replace(staged, "new bytes", reason)) << reason;
    ASSERT_TRUE(replace(dir.file("stage/other.map"), "map", reason)) << reason;
  }
  EXPECT_EQ(read_text(staged), "new bytes");
  EXPECT_EQ(mode_of(staged), 0640u);
  EXPECT_EQ(read_text(dir.file("stage/other.map")), "map");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("stage"))) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
  ASSERT_TRUE(fio_replace_file_from(FIO_PATH(dir.file("out.pof")), FIO_PATH(staged), reason)) << reason;
  EXPECT_EQ(read_text(dir.file("out.pof")), "new bytes");
  EXPECT_FALSE(std::filesystem::exists(staged));
}

TEST(FioWriteAll, WritesEverythingOrNamesTheCause) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text(3000, 'x');
  std::string reason;
  EXPECT_TRUE(fio_write_all(fds[1], text.data(), text.size(), &reason));
  std::string back(text.size(), '\0');
  size_t got = 0;
  while (got < back.size()) {
    const ssize_t n = ::read(fds[0], back.data() + got, back.size() - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(back, text);
  ::close(fds[0]);
  ::close(fds[1]);

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(fio_write_all(full, text.data(), text.size(), &reason));
  EXPECT_EQ(reason, std::strerror(ENOSPC));
  ::close(full);
}

// A regular file grows to the end of the reserved bytes, counted from its
// position and the bytes still pending; the bytes written there then are the
// file. A descriptor that appends, and one that is no regular file, are left
// as they are.
TEST(FioReserveSpace, ReservesFromThePositionOfARegularFileOnly) {
  ScratchDir dir;
  const auto size_of = [](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  };
  std::string reason;
  const int fd = ::open(dir.file("reserved").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(fio_write_all(fd, "head", 4));
  EXPECT_TRUE(fio_reserve_space(fd, 3, 1000, &reason)) << reason;
  EXPECT_EQ(size_of(fd), 4 + 3 + 1000);
  const std::string rest(1003, 'r');
  ASSERT_TRUE(fio_write_all(fd, rest.data(), rest.size()));
  EXPECT_EQ(size_of(fd), 4 + 1003);
  ::close(fd);
  EXPECT_EQ(read_text(dir.file("reserved")), "head" + rest);

  write_text(dir.file("appended"), "old");
  const int append = ::open(dir.file("appended").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(append, 0);
  EXPECT_TRUE(fio_reserve_space(append, 0, 1000, &reason));
  EXPECT_EQ(size_of(append), 3);
  ::close(append);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(fio_reserve_space(fds[1], 0, 1000, &reason));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PathkitInputGuard, AnOutputNeverReplacesAFileTheCommandRead) {
  ScratchDir dir;
  write_text(dir.file("in"), "input");
  ASSERT_EQ(::symlink("in", dir.file("link").c_str()), 0);
  std::string reason;
  {
    // Without a guard a caller may save over the file it read.
    FIO_BIN_IFILE in(FIO_PATH(dir.file("in")));
    ASSERT_TRUE(in.is_open());
    ASSERT_TRUE(replace(dir.file("in"), "input", reason)) << reason;
  }
  ASSERT_EQ(::link(dir.file("in").c_str(), dir.file("hard").c_str()), 0);
  FIO_INPUT_GUARD guard;
  {
    FIO_BIN_IFILE in(FIO_PATH(dir.file("in")));
    ASSERT_TRUE(in.is_open());
  }
  fio_note_input(FIO_PATH(dir.file("named")));  // nothing there: nothing noted
  const std::string refused = "the output is the input file '" + dir.file("in") + "'";
  for (const char* name : {"in", "link", "hard"}) {
    SCOPED_TRACE(name);
    reason.clear();
    EXPECT_FALSE(replace(dir.file(name), "output", reason));
    EXPECT_EQ(reason, refused);
    write_text(dir.file("staged"), "output");
    reason.clear();
    EXPECT_FALSE(fio_replace_file_from(FIO_PATH(dir.file(name)), FIO_PATH(dir.file("staged")), reason));
    EXPECT_EQ(reason, refused);
    EXPECT_TRUE(fio_check_output(FIO_PATH(dir.file("other")), reason));
  }
  EXPECT_EQ(read_text(dir.file("in")), "input");
  // A file the process made itself is its own to replace again, even after
  // reading it back.
  ASSERT_TRUE(replace(dir.file("made"), "first", reason)) << reason;
  EXPECT_EQ(read_text(dir.file("made")), "first");
  std::string text;
  ASSERT_TRUE(fio_read_text_file(FIO_PATH(dir.file("made")), text));
  EXPECT_TRUE(replace(dir.file("made"), "second", reason)) << reason;
  EXPECT_EQ(read_text(dir.file("made")), "second");
}
