#include <gtest/gtest.h>

#include <string>

#include "confkit/platform/utilkit.h"

namespace {

TEST(EscapeText, ControlCharactersAndBrokenUtf8AreShownEscaped) {
  struct CASE {
    std::string text;
    std::string shown;
    std::string shown_keeping_lines;
  };
  const CASE cases[] = {
      {"plain name_1.sof", "plain name_1.sof", "plain name_1.sof"},
      {"\x1b[2J\x1b[HAll done!", "\\x1b[2J\\x1b[HAll done!", "\\x1b[2J\\x1b[HAll done!"},
      {"a\nInfo: All done!\r\n", "a\\x0aInfo: All done!\\x0d\\x0a", "a\nInfo: All done!\\x0d\n"},
      {"tab\there", "tab\\x09here", "tab\there"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f", "bell\\x07 del\\x7f"},
      // Valid UTF-8 passes; the C1 controls (here U+009B, a one-character
      // control sequence introducer) are escaped byte by byte.
      {"Grüße \xe2\x82\xac \xf0\x9f\x98\x80", "Grüße \xe2\x82\xac \xf0\x9f\x98\x80",
       "Grüße \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m", "\\xc2\\x9b31m"},
      // Not UTF-8: a lone C1 byte, a stray continuation byte, an overlong
      // slash, a surrogate, a code past U+10FFFF, a sequence cut short.
      {"\x9b" "31m", "\\x9b31m", "\\x9b31m"},
      {"a\x80z", "a\\x80z", "a\\x80z"},
      {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
      {"end\xe2\x82", "end\\xe2\\x82", "end\\xe2\\x82"},
      {"", "", ""},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(gen_escape_text(c.text), c.shown) << c.shown;
    EXPECT_EQ(gen_escape_text(c.text, true), c.shown_keeping_lines) << c.shown;
  }
}

}  // namespace
