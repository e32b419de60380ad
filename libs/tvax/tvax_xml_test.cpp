// The XML loader on small documents: the first element is the result with a declaration holding what
// follows it, and a document that fails to load gives null with nothing left allocated (the leak check
// of the sanitizer build shows a lost element).
#include "tvax_xml.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace {

tvax_xml_node_t *load(const std::string &text) {
  // A file in memory: the C library's anonymous temporary file would lie in /tmp whatever TMPDIR says.
  const int fd = memfd_create("tvax_xml_test", MFD_CLOEXEC);
  FILE *fp = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (fp == nullptr) return nullptr;
  fwrite(text.data(), 1, text.size(), fp);
  fflush(fp);
  rewind(fp);
  tvax_xml_node_t *doc = tvax_xml_loadfd(fileno(fp));
  fclose(fp);
  return doc;
}

TEST(TvaxXml, LoadsTheFirstElementOrNothing) {
  struct Case {
    const char *text;
    const char *top;     // null: the load fails
    const char *inside;  // an element found below the result
  } cases[] = {
      {"<config><node cpu=\"4\"/></config>", "config", "node"},
      {"<?xml version=\"1.0\"?>\n<config><node/></config>\n", "?xml version=\"1.0\"?", "node"},
      {"\n  <config/>", "config", nullptr},
      {"<config><log>", nullptr, nullptr},
      {"<mv x?lersion=\"1\"/><config/>", nullptr, nullptr},
      {"<a x=\"1\"><b y/></a>", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    tvax_xml_node_t *doc = load(c.text);
    if (c.top == nullptr) {
      EXPECT_EQ(nullptr, doc);
      continue;
    }
    ASSERT_NE(nullptr, doc);
    EXPECT_STREQ(c.top, tvax_xml_element_name(doc));
    if (c.inside != nullptr) {
      EXPECT_NE(nullptr, tvax_xml_find_element(doc, c.inside, nullptr, nullptr, 1));
    }
    tvax_xml_delete(doc);
  }
}

}  // namespace
