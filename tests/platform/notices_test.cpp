#include "confkit/platform/notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "confkit/platform/tunables.h"

namespace {

// The split is at the last slash, so the one in "and/or" or "I/O" stays in the text and only the
// part behind the final slash becomes the identifier.
TEST(NoticesTest, FillArgsSplitsAtLastSlashAndExpandsMarkers) {
  struct Case {
    const char* stored;
    std::vector<MSG_ARG> args;
    const char* identifier;
    const char* text;
  };
  // Markers go by position number, not by order of appearance: %2 may come before %1, and %1 may
  // be used twice. The x form prints lower-case hex without a prefix, 0xAB as ab; %% becomes one
  // percent sign; a marker with no argument, like %3 with one given, stays as written.
  const Case cases[] = {
      {"Start and/or end address exceeds memory size/OPGMIO_BAD_ADDR_SPECIFIED", {},
       "OPGMIO_BAD_ADDR_SPECIFIED", "Start and/or end address exceeds memory size"},
      {"Can't initialize or parse I/O Pin State File %1!s! -- At least one bsr_cell element in "
       "I/O Pin State File %1!s! is missing pin name/EPGMIO_PGMIO_BSR_DEV_PIN_MISSING",
       {MSG_ARG("a.ips")}, "EPGMIO_PGMIO_BSR_DEV_PIN_MISSING",
       "Can't initialize or parse I/O Pin State File a.ips -- At least one bsr_cell element in "
       "I/O Pin State File a.ips is missing pin name"},
      {"Configuration device %2!s! cannot configure device %1!s!/OPGMIO_DEVICE_MISMATCH",
       {MSG_ARG("A"), MSG_ARG("B")}, "OPGMIO_DEVICE_MISMATCH",
       "Configuration device B cannot configure device A"},
      {"code %1!x! expected %2!x!/YN_X", {MSG_ARG(uint32_t{0xAB}), MSG_ARG(uint32_t{0xBEEF})},
       "YN_X", "code ab expected beef"},
      {"line %1!d! is %2!d!/E_D", {MSG_ARG(int32_t{-3}), MSG_ARG(int32_t{42})}, "E_D",
       "line -3 is 42"},
      {"missing %3!s! stays, 100%% done/E_M", {MSG_ARG("x")}, "E_M",
       "missing %3!s! stays, 100% done"},
  };
  for (const auto& c : cases) {
    MSG_E msg(nullptr);
    msg.fill_args_list(c.stored, 7, c.args);
    EXPECT_EQ(msg.identifier(), c.identifier);
    EXPECT_EQ(msg.text(), c.text);
    EXPECT_EQ(msg.number(), 7u);
  }
}

TEST(NoticesTest, TextArgumentsAreEscapedAndTheTemplateKept) {
  // A device name read from a crafted file: it cannot clear the screen or
  // start a line of its own; the template's own characters stay as written.
  MSG_E msg(nullptr);
  // Each unprintable byte of the argument becomes four visible characters: the newline turns into
  // \x0a and the byte 0xff into \xff, while the newline between "supported" and "second" belongs
  // to the template and survives.
  msg.fill_args("Device %1!s! is not supported\nsecond line %2!d!/EPGMIO_UNSUPPORTED_DEVICE", 10,
                "\x1b[2J\nInfo: All done!\xff", int32_t{-1});
  EXPECT_EQ(msg.text(), "Device \\x1b[2J\\x0aInfo: All done!\\xff is not supported\nsecond line -1");
  testing::internal::CaptureStderr();
  {
    // Delivered to the console as it stands.
    MSG_W warning(nullptr);
    warning.fill_args("File %1!s!/WPGMIO_T", 9, "\x1b]0;title\x07");
    warning.post(nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning (9): File \\x1b]0;title\\x07\n");
}

TEST(NoticesTest, VariadicFillArgsTakesTextsAndIntegers) {
  MSG_W msg(nullptr);
  msg.fill_args("File %1!s! at line %2!d!/WPGMIO_T", 9, "f.sof", int32_t{12});
  EXPECT_EQ(msg.text(), "File f.sof at line 12");
  EXPECT_STREQ(msg.type_name(), "Warning");
}

// The capture must exist before the first post, since it takes over from the console on
// construction. Its answer to a yes/no question is No until yn_answer is set.
TEST(NoticesTest, CaptureRecordsPostsAndAnswersPrompts) {
  MSG_CAPTURE capture;
  MSG_I info;
  info.fill_args("hello/IPGMIO_HELLO", 46);
  info.post(nullptr);
  MSG_YN question;
  question.fill_args("ok?/YNPGMIO_Q", 4);
  EXPECT_EQ(question.prompt(nullptr), MSG_PROMPT::MSG_NO);
  capture.yn_answer = MSG_PROMPT::MSG_YES;
  EXPECT_EQ(question.prompt(nullptr), MSG_PROMPT::MSG_YES);
  MSG_O ack;
  ack.fill_args("stop/OPGMIO_STOP", 31);
  EXPECT_EQ(ack.prompt(nullptr), MSG_PROMPT::MSG_OK);
  // One post and three prompts: the same question object prompted twice is recorded twice.
  ASSERT_EQ(capture.messages.size(), 4u);
  EXPECT_EQ(capture.messages[0].kind, MSG_KIND::I);
  EXPECT_EQ(capture.messages[0].number, 46u);
  EXPECT_EQ(capture.identifiers(),
            (std::vector<std::string>{"IPGMIO_HELLO", "YNPGMIO_Q", "YNPGMIO_Q", "OPGMIO_STOP"}));
}

TEST(NoticesTest, PromptWithoutUserIsAnsweredAtOnce) {
  // The test environment has CI=true: no user is present.
  MSG_YN question;
  question.fill_args("ignore?/YNPGMIO_Q", 4);
  testing::internal::CaptureStderr();
  EXPECT_EQ(question.prompt(nullptr), MSG_PROMPT::MSG_NO);
  {
    CFG_SCOPED_VALUE yes("msg_auto_answer_yes", "on");
    EXPECT_EQ(question.prompt(nullptr), MSG_PROMPT::MSG_YES);
  }
  MSG_O ack;
  ack.fill_args("stop/OPGMIO_STOP", 31);
  EXPECT_EQ(ack.prompt(nullptr), MSG_PROMPT::MSG_OK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("YesNo (4): ignore?"), std::string::npos);
  EXPECT_NE(err.find("Error (31): stop"), std::string::npos);
}

// Information goes to standard output and errors to standard error, each as kind, number in
// brackets, text and a newline. Both captures are ended before the comparisons, so that a failure
// report is not swallowed by them.
TEST(NoticesTest, ConsoleStreamsByKind) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  MSG_I info;
  info.fill_args("to out/IPGMIO_X", 110);
  info.post(nullptr);
  MSG_E error;
  error.fill_args("to err %1!s!/EPGMIO_X", 40, "f");
  error.post(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Info (110): to out\n");
  EXPECT_EQ(err, "Error (40): to err f\n");
}

TEST(NoticesTest, InternalErrorsAreCountedAndExecutionGoesOn) {
  // The count is static and outlives a test, so what earlier tests reported must be cleared for
  // the total of 2 to hold.
  MSG_INTERNAL_ERROR::reset_count();
  MSG_CAPTURE capture;
  // A false condition is reported with its own source text and the next statement still runs; the
  // true one below leaves no trace. With the direct report() call that makes two.
  PGMIO_INTERNAL_CHECK(1 + 1 == 3);
  PGMIO_INTERNAL_CHECK(1 + 1 == 2);
  MSG_INTERNAL_ERROR::report("n_bits == 1", "PGMIO", "x.cpp", 10);
  EXPECT_EQ(MSG_INTERNAL_ERROR::count(), 2);
  EXPECT_EQ(capture.internal_errors,
            (std::vector<std::string>{"1 + 1 == 3", "n_bits == 1"}));
}

// The first trace comes before the capture exists and is dropped without output. The second is
// recorded as the formatted text alone, without the component name.
TEST(NoticesTest, DebugTraceSilentUnlessOnButCaptured) {
  testing::internal::CaptureStderr();
  msg_local_vdebug("PGMIO", "Reading POF at %s", "x.pof");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  MSG_CAPTURE capture;
  msg_local_vdebug("PGMIO", "Writing %s", "y.sof");
  EXPECT_EQ(capture.traces, std::vector<std::string>{"Writing y.sof"});
}

// Succeeds only with exactly two arguments, so both a zero and a nonzero status can be passed
// through.
int entry_ok(int argc, char**) { return argc == 2 ? 0 : 1; }
int entry_throws(int, char**) { throw std::runtime_error("boom"); }

TEST(NoticesTest, ExeMainPassesStatusThrough) {
  char arg0[] = "prog";
  char arg1[] = "x";
  char* argv[] = {arg0, arg1, nullptr};
  msg_set_stack_size(0);
  EXPECT_EQ(msg_exe_main(2, argv, entry_ok), 0);
  EXPECT_EQ(msg_exe_main(1, argv, entry_ok), 1);
  MSG_CAPTURE capture;
  // An exception leaving the entry function becomes status 1, and its what() text is recorded as
  // an internal error.
  EXPECT_EQ(msg_exe_main(1, argv, entry_throws), 1);
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"boom"});
}

// Returns 0 although its output is lost: printf only fills a buffer when standard output is not a
// terminal, so the failure shows up at the flush, and the status 1 expected below has to come from
// msg_exe_main.
int entry_prints(int, char**) {
  std::printf("a listing nobody reads\n");
  return 0;
}

TEST(NoticesTest, ExeMainFailsWhenStandardOutputCannotBeWritten) {
  char arg0[] = "prog";
  char* argv[] = {arg0, nullptr};
  // Text still buffered from earlier must reach the real output now; after the switch it would be
  // written to /dev/full, where writes fail for lack of space.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int full = ::open("/dev/full", O_WRONLY);
  // Both descriptors are checked before standard output is replaced, because a failing ASSERT
  // leaves the test at once and would skip the restoring.
  ASSERT_GE(saved, 0);
  ASSERT_GE(full, 0);
  ::dup2(full, STDOUT_FILENO);
  ::close(full);
  testing::internal::CaptureStderr();
  const int status = msg_exe_main(1, argv, entry_prints);
  const std::string err = testing::internal::GetCapturedStderr();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // The stream keeps its error mark even after the descriptor is restored, and later checks of
  // stdout in this process would see it. The expectations follow only now, so that their failure
  // reports can be printed.
  std::clearerr(stdout);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Error: Can't write to standard output (No space left on device)\n");
}

}  // namespace
