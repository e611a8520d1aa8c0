#include "confkit/platform/notices.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

MSG_CAPTURE*& active_capture() {
  static MSG_CAPTURE* capture = nullptr;
  return capture;
}

int& internal_error_count() {
  static int count = 0;
  return count;
}

size_t& requested_stack_size() {
  static size_t size = 0;
  return size;
}

// Standard output is not tested: the question goes to standard error, so a redirected listing
// still allows a dialogue.
bool user_present() {
  if (const char* ci = std::getenv("CI"); ci != nullptr && std::strcmp(ci, "true") == 0) {
    return false;
  }
  return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
}

MSG_INFO_CONSOLE& info_console() {
  static MSG_INFO_CONSOLE where = MSG_INFO_CONSOLE::STDOUT;
  return where;
}

void show_line(MSG_KIND kind, uint32_t number, const std::string& text) {
  std::FILE* stream = stderr;
  if (kind == MSG_KIND::I) {
    if (info_console() == MSG_INFO_CONSOLE::NONE) return;
    stream = info_console() == MSG_INFO_CONSOLE::STDOUT ? stdout : stderr;
  }
  // Kind O stops the operation: the console shows it as the error it is.
  std::fprintf(stream, "%s (%u): %s\n", kind == MSG_KIND::O ? "Error" : msg_kind_type_name(kind), number, text.c_str());
  std::fflush(stream);
}

void console_line(const MSG_BASE& msg) { show_line(msg.kind(), msg.number(), msg.text()); }

void record(MSG_CAPTURE& capture, const MSG_BASE& msg) {
  capture.messages.push_back({msg.kind(), msg.number(), msg.identifier(), msg.text()});
}

}  // namespace

const char* msg_kind_type_name(MSG_KIND kind) {
  switch (kind) {
    case MSG_KIND::E: return "Error";
    case MSG_KIND::W: return "Warning";
    case MSG_KIND::I: return "Info";
    case MSG_KIND::O: return "OK";
    case MSG_KIND::YN: return "YesNo";
  }
  return "Unknown";
}

std::string MSG_ARG::format(char conversion) const {
  // Text arguments are names, paths and texts that often come from the files
  // being read; their control characters and broken UTF-8 are shown escaped,
  // so that no file can move the cursor, clear the screen or fake a line.
  if (m_is_text) return gen_escape_text(m_text);
  char buffer[32];
  if (conversion == 'x') {
    std::snprintf(buffer, sizeof buffer, "%x", m_value);
  } else {
    // The value is held unsigned; the cast brings the sign back, so 0xFFFFFFFF prints as -1 here
    // and as ffffffff under x.
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int32_t>(m_value));
  }
  return buffer;
}

// Works in one pass over the template, so markers inside an argument's text are not expanded
// again. With the arguments "a" and 7, "%2!d! of %1!s!" gives "7 of a".
std::string msg_expand_markers(const std::string& templ, const std::vector<MSG_ARG>& args) {
  std::string out;
  out.reserve(templ.size() + 32);
  size_t i = 0;
  while (i < templ.size()) {
    const char c = templ[i];
    if (c == '%' && i + 1 < templ.size() && templ[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // A marker is exactly: '%', digit 1-9, '!', letter, '!'.
    if (c == '%' && i + 4 < templ.size() && templ[i + 1] >= '1' && templ[i + 1] <= '9' &&
        templ[i + 2] == '!' && templ[i + 4] == '!') {
      const size_t index = static_cast<size_t>(templ[i + 1] - '1');
      const char conversion = templ[i + 3];
      // A missing argument or another letter falls through, and the marker is copied character by
      // character.
      if (index < args.size() && (conversion == 's' || conversion == 'd' || conversion == 'x')) {
        out += args[index].format(conversion);
        i += 5;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

void MSG_BASE::fill_args_list(const char* stored, uint32_t number,
                              const std::vector<MSG_ARG>& args) {
  const std::string all = stored ? stored : "";
  // Cutting at the last slash lets the template hold slashes itself, and cutting before expansion
  // keeps slashes in path arguments out of it: "Read a/b/ID" gives "Read a/b" and "ID".
  const size_t slash = all.rfind('/');
  std::string templ = all;
  m_identifier.clear();
  if (slash != std::string::npos) {
    templ = all.substr(0, slash);
    m_identifier = all.substr(slash + 1);
  }
  m_number = number;
  m_text = msg_expand_markers(templ, args);
}

bool MSG_POST::post(MSG_REPORT* report) {
  (void)report;
  if (MSG_CAPTURE* capture = active_capture()) {
    record(*capture, *this);
    return true;
  }
  console_line(*this);
  return true;
}

MSG_PROMPT::MSG_VALUE MSG_PROMPT::prompt(MSG_REPORT* report) {
  (void)report;
  // The capture is asked before the terminal, so a captured prompt does not wait for input.
  if (MSG_CAPTURE* capture = active_capture()) {
    record(*capture, *this);
    return kind() == MSG_KIND::YN ? capture->yn_answer : capture->ok_answer;
  }
  console_line(*this);
  if (!user_present()) {
    if (kind() == MSG_KIND::YN) return cfg_is_on("msg_auto_answer_yes") ? MSG_YES : MSG_NO;
    return MSG_OK;
  }
  if (kind() == MSG_KIND::YN) {
    std::fprintf(stderr, "Answer y or n [n]: ");
    std::fflush(stderr);
    std::string answer;
    // End of input counts as No, the same as an empty or unrecognised line.
    if (!std::getline(std::cin, answer)) return MSG_NO;
    return (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes") ? MSG_YES
                                                                                    : MSG_NO;
  }
  std::fprintf(stderr, "Press Enter to continue.");
  std::fflush(stderr);
  std::string ignored;
  std::getline(std::cin, ignored);
  return MSG_OK;
}

bool msg_user_can_answer() {
  if (MSG_CAPTURE* capture = active_capture()) return capture->user_present;
  return user_present();
}

void MSG_INTERNAL_ERROR::report(const char* condition, const char* module, const char* file,
                                int32_t line) {
  // Counted before the capture test, so captured errors count as well; the capture gets the raw
  // condition, the console an escaped one.
  ++internal_error_count();
  const char* cond = condition ? condition : "";
  if (MSG_CAPTURE* capture = active_capture()) {
    capture->internal_errors.emplace_back(cond);
    return;
  }
  std::fprintf(stderr, "Internal Error: Sub-system: %s, File: %s, Line: %d\n%s\n",
               module ? module : "", file ? file : "", static_cast<int>(line),
               gen_escape_text(cond).c_str());
  std::fflush(stderr);
}

int MSG_INTERNAL_ERROR::count() { return internal_error_count(); }
void MSG_INTERNAL_ERROR::reset_count() { internal_error_count() = 0; }

// An empty variable or "0" does not switch tracing off; it leaves the decision to the setting.
bool msg_debug_enabled() {
  if (const char* env = std::getenv("CONFKIT_DEBUG");
      env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0) {
    return true;
  }
  return cfg_is_on("msg_debug_trace");
}

void msg_local_vdebug_v(const char* module, const char* format, va_list args) {
  MSG_CAPTURE* capture = active_capture();
  const bool enabled = msg_debug_enabled();
  // Leaves before formatting when nobody would receive the trace.
  if (capture == nullptr && !enabled) return;
  char buffer[1024];
  // Longer text is cut to 1023 characters plus the terminating zero.
  std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  if (capture != nullptr) {
    capture->traces.emplace_back(buffer);
    return;
  }
  std::fprintf(stderr, "[%s] %s\n", module ? module : "", gen_escape_text(buffer).c_str());
}

void msg_local_vdebug(const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  msg_local_vdebug_v(module, format, args);
  va_end(args);
}

void msg_set_stack_size(size_t size) { requested_stack_size() = size; }

void msg_set_info_console(MSG_INFO_CONSOLE where) { info_console() = where; }

void msg_console_show(MSG_KIND kind, uint32_t number, const std::string& text) { show_line(kind, number, text); }

MSG_CAPTURE* MSG_CAPTURE::outside() const { return active_capture() == this ? m_previous : active_capture(); }

void MSG_CAPTURE::pass_on(const MSG_DELIVERED& message) const {
  if (MSG_CAPTURE* capture = outside()) {
    capture->messages.push_back(message);
    return;
  }
  show_line(message.kind, message.number, message.text);
}

void MSG_CAPTURE::pass_on_internal_error(const std::string& subsystem, const std::string& condition) const {
  if (MSG_CAPTURE* capture = outside()) {
    capture->internal_errors.push_back(condition);
    return;
  }
  std::fprintf(stderr, "Internal Error: Sub-system: %s\n%s\n", subsystem.c_str(), gen_escape_text(condition).c_str());
}

void MSG_CAPTURE::pass_on_trace(const std::string& module, const std::string& trace) const {
  if (MSG_CAPTURE* capture = outside()) {
    capture->traces.push_back(trace);
    return;
  }
  if (msg_debug_enabled()) std::fprintf(stderr, "[%s] %s\n", module.c_str(), gen_escape_text(trace).c_str());
}

int msg_exe_main(int argc, char** argv, MSG_ENTRY_CALLBACK entry) {
  if (entry == nullptr) return 1;
  int status = 1;
  try {
    status = entry(argc, argv);
  } catch (const std::exception& e) {
    MSG_INTERNAL_ERROR::report(e.what(), "MSG", __FILE__, __LINE__);
    status = 1;
  } catch (...) {
    MSG_INTERNAL_ERROR::report("unknown exception", "MSG", __FILE__, __LINE__);
    status = 1;
  }
  // A listing that did not reach its reader is a failure: flush standard
  // output and look at its error flag (set by any earlier failed write too).
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // errno is saved at once, since the later stream calls may change it.
  const int flush_errno = flushed ? 0 : errno;
  std::cout.flush();
  if (!flushed || std::ferror(stdout) || std::cout.bad()) {
    const std::string cause = flush_errno != 0 ? std::string(" (") + std::strerror(flush_errno) + ")" : "";
    std::fprintf(stderr, "Error: Can't write to standard output%s\n", cause.c_str());
    // Only a success is turned into a failure; the callback's own non-zero status is kept.
    if (status == 0) status = 1;
  }
  std::fflush(stderr);
  return status;
}

// The previous capture is remembered and put back by the destructor, so nested captures must end
// in reverse order of their creation.
MSG_CAPTURE::MSG_CAPTURE() : m_previous(active_capture()) { active_capture() = this; }
MSG_CAPTURE::~MSG_CAPTURE() { active_capture() = m_previous; }

std::vector<std::string> MSG_CAPTURE::identifiers() const {
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& m : messages) ids.push_back(m.identifier);
  return ids;
}

bool MSG_CAPTURE::has(const std::string& identifier) const {
  for (const auto& m : messages) {
    if (m.identifier == identifier) return true;
  }
  return false;
}

// The chosen prompt answers stay as they are.
void MSG_CAPTURE::clear() {
  messages.clear();
  internal_errors.clear();
  traces.clear();
}
