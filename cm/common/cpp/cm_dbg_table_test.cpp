// The debug table: column widths, alignment, the divider, rows wider than earlier ones, and the
// diagnosis-shell printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_dbg_table.h"
#include "dbg.h"

namespace cm_dbg_table_test {

using torvo::cm::common::cm_dbg_diagnose_printer;
using torvo::cm::common::cm_dbg_printer;
using torvo::cm::common::cm_dbg_row;
using torvo::cm::common::cm_dbg_table;

class Lines : public cm_dbg_printer {
 public:
  void print(const std::string &line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

cm_dbg_row row(std::initializer_list<const char *> cells) {
  cm_dbg_row r;
  for (const char *c : cells) r.emplace_back(c);
  return r;
}

std::vector<std::string> printed(const cm_dbg_table &t) {
  Lines out;
  t.print(out);
  return out.lines;
}

TEST(CmDbgTable, TheWorkedExample) {
  cm_dbg_table t;
  t.add_row(row({"name", "count"}));
  t.add_row(row({"alpha", "7"}));
  EXPECT_EQ((std::vector<std::string>{" name  count  ", "-----  -----  ", "alpha      7  "}), printed(t));
}

TEST(CmDbgTable, EmptyLeftAlignedAndWidening) {
  EXPECT_TRUE(printed(cm_dbg_table()).empty()) << "not even the divider";

  cm_dbg_table left(false, true);
  left.add_row(row({"a", "bb"}));
  left.add_row(row({"ccc", "d"}));
  EXPECT_EQ((std::vector<std::string>{"a    bb  ", "ccc  d   "}), printed(left));

  // A wider second row adds a column; the first row is printed without it. A long cell widens its column
  // for the rows before it too.
  cm_dbg_table t;
  t.add_row(row({"x", "y"}));
  t.add_row(row({"long-cell", "y", "z"}));
  EXPECT_EQ((std::vector<std::string>{"        x  y  ", "---------  -  ", "long-cell  y  z  "}), printed(t));

  // Rows filled in place do not widen; a cell in a column without a width is written whole.
  cm_dbg_table filled(false, false);
  filled.add_row(row({"ab"}));
  cm_dbg_row &r = filled.new_row();
  r.emplace_back("abcd");
  r.emplace_back("extra");
  EXPECT_EQ((std::vector<std::string>{"ab  ", "abcd  extra  "}), printed(filled));
}

TEST(CmDbgTable, TheDiagnosePrinterWritesLines) {
  dbg::OutputCapture out;
  cm_dbg_table t;
  t.add_row(row({"k", "v"}));
  cm_dbg_diagnose_printer p;
  t.print(p);
  EXPECT_EQ("k  v  \n-  -  \n", out.text());
}

}  // namespace cm_dbg_table_test
