// The message layer: message objects (errors, warnings, information, prompts),
// internal-error reports, the debug trace channel and the console main wrapper.
//
// Console delivery (the default report): errors, warnings, prompts and internal
// errors go to standard error, information to standard output, one line each:
// "<type name> (<number>): <text>".
//
// Prompts: with a user at a terminal (standard input and standard error are
// terminals and the environment variable CI is not "true") the question is shown
// and the answer read from standard input. Otherwise the prompt is answered at
// once: an acknowledgement is acknowledged (MSG_OK) and a yes/no question is
// answered No (MSG_NO), or Yes when the setting "msg_auto_answer_yes" is on.
//
// Tests install a MSG_CAPTURE to collect every delivered message and to choose
// the answers of prompts.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Destination of a message; a null pointer means the default (console) report.
struct MSG_REPORT;

enum class MSG_KIND { E, W, I, O, YN };

// Type name of a kind as the message layer shows it: "Error", "Warning", "Info",
// "OK", "YesNo".
const char* msg_kind_type_name(MSG_KIND kind);

// One argument value of a message: a text or a 32-bit integer.
class MSG_ARG {
 public:
  MSG_ARG(const char* text) : m_is_text(true), m_text(text ? text : "(null)") {}
  MSG_ARG(const std::string& text) : m_is_text(true), m_text(text) {}
  MSG_ARG(int32_t value) : m_is_text(false), m_value(static_cast<uint32_t>(value)) {}
  MSG_ARG(uint32_t value) : m_is_text(false), m_value(value) {}

  // The argument converted by a marker's conversion letter ('s', 'd' or 'x').
  std::string format(char conversion) const;

 private:
  bool m_is_text;
  std::string m_text;
  uint32_t m_value = 0;
};

// Expands the argument markers %n!c! of a template (n from 1 to 9, c one of
// s, d, x) with the n-th argument. Markers may repeat and stand in any order;
// a marker naming a missing argument is left as it stands; "%%" gives "%".
std::string msg_expand_markers(const std::string& templ, const std::vector<MSG_ARG>& args);

class MSG_BASE {
 public:
  explicit MSG_BASE(MSG_KIND kind) : m_kind(kind) {}
  virtual ~MSG_BASE() = default;
  MSG_BASE(const MSG_BASE&) = delete;
  MSG_BASE& operator=(const MSG_BASE&) = delete;

  // Fills the message's identity and text from a stored catalogue string
  // ("template/IDENTIFIER"; the identifier follows the last slash), the
  // message number and the argument values.
  template <typename... Args>
  void fill_args(const char* stored, uint32_t number, Args&&... args) {
    fill_args_list(stored, number, std::vector<MSG_ARG>{MSG_ARG(std::forward<Args>(args))...});
  }
  void fill_args_list(const char* stored, uint32_t number, const std::vector<MSG_ARG>& args);

  MSG_KIND kind() const { return m_kind; }
  const char* type_name() const { return msg_kind_type_name(m_kind); }
  uint32_t number() const { return m_number; }
  const std::string& identifier() const { return m_identifier; }
  const std::string& text() const { return m_text; }

 private:
  MSG_KIND m_kind;
  uint32_t m_number = 0;
  std::string m_identifier;
  std::string m_text;
};

// Messages that are delivered without waiting for the user.
class MSG_POST : public MSG_BASE {
 public:
  using MSG_BASE::MSG_BASE;
  // Delivers the message; true when it was delivered.
  bool post(MSG_REPORT* report = nullptr);
};

// Messages that wait for the user's answer.
class MSG_PROMPT : public MSG_BASE {
 public:
  // Answer values (the common dialog button identities).
  enum MSG_VALUE { MSG_OK = 1, MSG_CANCEL = 2, MSG_ABORT = 3, MSG_RETRY = 4, MSG_IGNORE = 5,
                   MSG_YES = 6, MSG_NO = 7 };
  using MSG_BASE::MSG_BASE;
  MSG_VALUE prompt(MSG_REPORT* report = nullptr);
};

class MSG_E : public MSG_POST {
 public:
  explicit MSG_E(MSG_REPORT* report = nullptr) : MSG_POST(MSG_KIND::E) { (void)report; }
};
class MSG_W : public MSG_POST {
 public:
  explicit MSG_W(MSG_REPORT* report = nullptr) : MSG_POST(MSG_KIND::W) { (void)report; }
};
class MSG_I : public MSG_POST {
 public:
  explicit MSG_I(MSG_REPORT* report = nullptr) : MSG_POST(MSG_KIND::I) { (void)report; }
};
// Acknowledgement prompt (one OK button).
class MSG_O : public MSG_PROMPT {
 public:
  explicit MSG_O(MSG_REPORT* report = nullptr) : MSG_PROMPT(MSG_KIND::O) { (void)report; }
};
// Yes/no question; MSG_YES (6) means Yes.
class MSG_YN : public MSG_PROMPT {
 public:
  explicit MSG_YN(MSG_REPORT* report = nullptr) : MSG_PROMPT(MSG_KIND::YN) { (void)report; }
};

// Internal consistency checks: reported and counted; the caller carries on.
class MSG_INTERNAL_ERROR {
 public:
  static void report(const char* condition, const char* module, const char* file, int32_t line);
  static int count();
  static void reset_count();
};

// Reports a failed consistency check with its condition, file and line.
#define PGMIO_INTERNAL_CHECK(cond)                                                  \
  do {                                                                              \
    if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "PGMIO", __FILE__, __LINE__);    \
  } while (0)

// Debug trace channel: silent unless the environment variable CONFKIT_DEBUG is
// set to a non-empty value other than "0", or the setting "msg_debug_trace" is
// on. Traces go to standard error as "[module] text".
void msg_local_vdebug(const char* module, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void msg_local_vdebug_v(const char* module, const char* format, va_list args);
bool msg_debug_enabled();

// Console program support. msg_set_stack_size records the requested stack size
// (0: the platform's default); msg_exe_main runs the entry callback and passes
// its exit status through. An exception escaping the callback is reported as an
// internal error and gives exit status 1.
void msg_set_stack_size(size_t size);
// Where the console report shows information messages: standard output (the
// default), standard error (for a program whose data go to standard output)
// or nowhere (a program asked to be quiet).
enum class MSG_INFO_CONSOLE { STDOUT, STDERR, NONE };
void msg_set_info_console(MSG_INFO_CONSOLE where);
// Shows a message line on the console as the console report does (a
// program replaying what a capture recorded).
void msg_console_show(MSG_KIND kind, uint32_t number, const std::string& text);
using MSG_ENTRY_CALLBACK = int (*)(int argc, char** argv);
int msg_exe_main(int argc, char** argv, MSG_ENTRY_CALLBACK entry);

// True when a yes/no question would be put to a user (at a terminal, not in
// CI; under a capture, its user_present), false when it would be answered at
// once. A caller with a question whose silent answer would hide a fault
// reports the fault instead of asking.
bool msg_user_can_answer();

// A delivered message as a capture records it.
struct MSG_DELIVERED {
  MSG_KIND kind;
  uint32_t number;
  std::string identifier;
  std::string text;
};

// While alive, every delivered message, internal error and trace is recorded
// here instead of being written to the console, and prompts are answered with
// the chosen values. Captures nest; the innermost one receives.
class MSG_CAPTURE {
 public:
  MSG_CAPTURE();
  ~MSG_CAPTURE();
  MSG_CAPTURE(const MSG_CAPTURE&) = delete;
  MSG_CAPTURE& operator=(const MSG_CAPTURE&) = delete;

  std::vector<MSG_DELIVERED> messages;
  std::vector<std::string> internal_errors;  // the reported conditions
  std::vector<std::string> traces;           // debug traces, recorded even when tracing is off

  MSG_PROMPT::MSG_VALUE yn_answer = MSG_PROMPT::MSG_NO;
  MSG_PROMPT::MSG_VALUE ok_answer = MSG_PROMPT::MSG_OK;
  // Whether msg_user_can_answer says a user is there while this capture lives.
  bool user_present = true;

  // Identifiers of the recorded messages, in delivery order.
  std::vector<std::string> identifiers() const;
  bool has(const std::string& identifier) const;
  void clear();

  // Hands on what this capture recorded (as the caller has changed it), as
  // if delivered now outside it: to the capture that encloses it when one
  // lives, else to the console (a message as its line, an internal error
  // under the sub-system's name, a trace only while tracing is on).
  void pass_on(const MSG_DELIVERED& message) const;
  void pass_on_internal_error(const std::string& subsystem, const std::string& condition) const;
  void pass_on_trace(const std::string& module, const std::string& trace) const;

 private:
  // Where what is passed on goes: the capture enclosing this one.
  MSG_CAPTURE* outside() const;
  MSG_CAPTURE* m_previous;
};

CONFKIT_API_END
