// Debug tables of the CM debug commands: rows of text cells printed with each column padded to the
// widest cell seen in it, columns separated by two spaces, the first row optionally underlined; and the
// printer interface the table writes its lines to, with the printer of the diagnosis shell.
#pragma once

#include <string>

#include "cm_allocator.h"

namespace torvo {
namespace cm {
namespace common {

class cm_dbg_cell {
 public:
  // Implicit: a row is written as a list of texts.
  cm_dbg_cell(const torvo::string &content) : content_(content) {}
  cm_dbg_cell(const char *content) : content_(content) {}
  const torvo::string &content() const { return content_; }

 private:
  torvo::string content_;
};

typedef torvo::vector<cm_dbg_cell> cm_dbg_row;

class cm_dbg_printer {
 public:
  virtual ~cm_dbg_printer() {}
  // One line, without its newline.
  virtual void print(const std::string &line) = 0;
};

// Writes each line to the diagnosis shell ("%s\n").
class cm_dbg_diagnose_printer : public cm_dbg_printer {
 public:
  ~cm_dbg_diagnose_printer() override {}
  void print(const std::string &line) override;
};

class cm_dbg_table {
 public:
  cm_dbg_table() : cm_dbg_table(true, false) {}
  cm_dbg_table(bool show_divider, bool align_left) : spliter_("  "), show_divider_(show_divider), align_left_(align_left) {}

  // Appends a copy of the row and widens the column widths.
  void add_row(const cm_dbg_row &row);
  // Appends an empty row for the caller to fill; its cells do not change the widths (a cell in a column
  // without a width is written whole).
  cm_dbg_row &new_row();
  void print(cm_dbg_printer &printer) const;

 private:
  torvo::vector<cm_dbg_row> rows_;
  torvo::vector<int> cell_max_with_;
  torvo::string spliter_;
  bool show_divider_;
  bool align_left_;
};

}  // namespace common
}  // namespace cm
}  // namespace torvo
