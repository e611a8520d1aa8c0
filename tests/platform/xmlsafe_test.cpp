// The hardened XML reader: external entities and DTDs are never loaded,
// internal entity expansion, nesting and text are bounded, and errors end the
// parse with a line number.
#include <gtest/gtest.h>

#include <string>

#include "confkit/platform/xmlsafe.h"
#include "test_support.h"

namespace {

// Collects element names and character data.
class Collect : public XML_SAFE_HANDLER {
 public:
  void start_element(const std::string& name, const XML_SAFE_ATTRIBUTES& attrs) override {
    elements += name + ";";
    std::string v;
    if (xml_safe_attribute(attrs, "v", v)) values += v + ";";
  }
  void characters(const std::string& chars) override { text += chars; }
  std::string elements, values, text;
};

TEST(XmlSafe, ReadsPlainDocumentAndInternalEntities) {
  Collect c;
  const auto r = xml_safe_parse_memory(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x&amp;y\">]>\n<a v=\"&e;\"><b v=\"&#233;\"/>t&e;</a>",
      "doc", c);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(c.elements, "a;b;");
  // The entity is expanded inside the attribute, including its own &amp;. Character 233 comes back
  // as the single byte E9, not as a UTF-8 pair.
  EXPECT_EQ(c.values, "x&y;\xE9;");
  EXPECT_EQ(c.text, "tx&y");
}

TEST(XmlSafe, ExternalEntityToLocalFileIsRefused) {
  ScratchDir dir;
  const std::string secret = dir.file("secret.txt");
  write_text(secret, "TOP-SECRET");
  const std::string doc = dir.file("doc.xml");
  // These are snprintf formats: %s takes the path of the file, and %% becomes the single % of a
  // parameter entity.
  const char* forms[] = {
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://%s\">]><a v=\"x\">&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"%s\">]><a>&e;</a>",
      "<!DOCTYPE a SYSTEM \"%s\"><a/>",
      "<!DOCTYPE a [<!ENTITY %% p SYSTEM \"%s\"> %%p;]><a/>",
  };
  for (const char* form : forms) {
    char text[512];
    std::snprintf(text, sizeof text, form, secret.c_str());
    write_text(doc, text);
    Collect c;
    const auto r = xml_safe_parse_file(doc, c);
    EXPECT_EQ(c.text.find("TOP-SECRET"), std::string::npos) << text;
    EXPECT_EQ(c.values.find("TOP-SECRET"), std::string::npos) << text;
    // An external DTD subset is simply not loaded; entity references are refused.
    if (std::string(form).find("DOCTYPE a SYSTEM") == std::string::npos) {
      EXPECT_EQ(r.status, XML_SAFE_STATUS::PARSE_ERROR) << text;
    }
  }
}

TEST(XmlSafe, EntityExpansionIsBounded) {
  std::string doc = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
  // Each level refers ten times to the one below, so l9 would expand to 10^9 copies of "lol",
  // about 3 GB from a tiny document.
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  doc += "]><a>&l9;</a>";
  Collect c;
  const auto r = xml_safe_parse_memory(doc, "laughs", c);
  EXPECT_EQ(r.status, XML_SAFE_STATUS::PARSE_ERROR);
  // Some text may arrive before the parse is stopped, but it must stay under 2 MiB.
  EXPECT_LT(c.text.size(), 1u << 21);
}

TEST(XmlSafe, NestingAndTextAreBounded) {
  XML_SAFE_LIMITS limits;
  limits.max_depth = 8;
  limits.max_text_bytes = 100;
  std::string deep;
  // Nine levels, one more than max_depth.
  for (int i = 0; i < 9; ++i) deep += "<a>";
  for (int i = 0; i < 9; ++i) deep += "</a>";
  Collect c1;
  EXPECT_EQ(xml_safe_parse_memory(deep, "deep", c1, limits).status, XML_SAFE_STATUS::PARSE_ERROR);
  Collect c2;
  // Cuts one "<a>" (3 characters) from the front and one "</a>" (4) from the end, which leaves
  // eight levels, exactly the limit.
  const auto ok = xml_safe_parse_memory(deep.substr(3, deep.size() - 7), "ok", c2, limits);
  EXPECT_TRUE(ok.ok()) << ok.reason;
  Collect c3;
  // 101 characters against a limit of 100.
  EXPECT_EQ(xml_safe_parse_memory("<a>" + std::string(101, 'x') + "</a>", "long", c3, limits).status,
            XML_SAFE_STATUS::PARSE_ERROR);
}

TEST(XmlSafe, ErrorsAndFiles) {
  ScratchDir dir;
  Collect c;
  auto r = xml_safe_parse_memory("<a>\n<b></a>", "bad", c);
  EXPECT_EQ(r.status, XML_SAFE_STATUS::PARSE_ERROR);
  EXPECT_EQ(r.line, 2u);
  EXPECT_EQ(xml_safe_parse_file(dir.file("missing.xml"), c).status, XML_SAFE_STATUS::OPEN_ERROR);
  EXPECT_EQ(xml_safe_parse_file(dir.path(), c).status, XML_SAFE_STATUS::OPEN_ERROR);
  XML_SAFE_LIMITS small;
  small.max_file_bytes = 10;
  write_text(dir.file("big.xml"), "<a>0123456789</a>");
  // The document has 17 bytes. Passing the size limit is reported as an open error, not a parse
  // error, and the same file parses with the default limits.
  EXPECT_EQ(xml_safe_parse_file(dir.file("big.xml"), c, small).status, XML_SAFE_STATUS::OPEN_ERROR);
  EXPECT_TRUE(xml_safe_parse_file(dir.file("big.xml"), c).ok());
}

// A handler that stops the parse at an element of a given name.
class StopAt : public XML_SAFE_HANDLER {
 public:
  void start_element(const std::string& name, const XML_SAFE_ATTRIBUTES&) override {
    if (name == "stop") throw XML_SAFE_STOP{"stopped here"};
  }
};

TEST(XmlSafe, HandlersStopEndsTheParseAtItsPlace) {
  StopAt h;
  const auto r = xml_safe_parse_memory("<a>\n<b/>\n\n  <stop/>\n</a>", "doc", h);
  EXPECT_EQ(r.status, XML_SAFE_STATUS::PARSE_ERROR);
  EXPECT_EQ(r.reason, "stopped here");
  EXPECT_EQ(r.line, 4u);
  EXPECT_GT(r.column, 0u);
}

TEST(XmlSafe, EscapeRoundTrip) {
  // A literal tab, newline or carriage return in an attribute would be normalised to a blank by
  // any XML parser, so they survive only if escaped as character references.
  const std::string raw = "a&b<c>\"d\"\te\nf\r\xE9g\x01";
  const std::string doc = "<a v=\"" + xml_safe_escape_attribute(raw) + "\"/>";
  Collect c;
  ASSERT_TRUE(xml_safe_parse_memory(doc, "esc", c).ok());
  // The byte 01 is not allowed in XML 1.0 and comes back as '?'; the final semicolon is added by
  // Collect.
  EXPECT_EQ(c.values, "a&b<c>\"d\"\te\nf\r\xE9g?;");
}

}  // namespace
