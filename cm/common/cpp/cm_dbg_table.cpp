// The debug table and the diagnosis-shell printer.
#include "cm_dbg_table.h"

#include "dbg.h"

namespace torvo {
namespace cm {
namespace common {

// Gathers rows of text cells and writes them as padded lines to whichever printer is passed in.
// Column widths grow while rows are added and are only read when printing, so early rows are also
// padded to the final widths.
void cm_dbg_diagnose_printer::print(const std::string &line) { DBG_Print("%s\n", line.c_str()); }

void cm_dbg_table::add_row(const cm_dbg_row &row) {
  for (size_t c = 0; c < row.size(); ++c) {
    const int len = static_cast<int>(row[c].content().size());
    if (c < cell_max_with_.size()) {
      if (len > cell_max_with_[c]) cell_max_with_[c] = len;
    } else {
      cell_max_with_.push_back(len);
    }
  }
  rows_.push_back(row);
}

// The reference points into the row vector: fill the row before adding another, which may move the
// rows and leave it dangling.
cm_dbg_row &cm_dbg_table::new_row() {
  rows_.emplace_back();
  return rows_.back();
}

void cm_dbg_table::print(cm_dbg_printer &printer) const {
  std::string divider;
  for (size_t r = 0; r < rows_.size(); ++r) {
    std::string line;
    const cm_dbg_row &row = rows_[r];
    for (size_t c = 0; c < row.size(); ++c) {
      const torvo::string &text = row[c].content();
      const size_t width = c < cell_max_with_.size() ? static_cast<size_t>(cell_max_with_[c]) : text.size();
      // A cell from new_row can be longer than its column; the test keeps the unsigned subtraction
      // from wrapping.
      const size_t pad = text.size() < width ? width - text.size() : 0;
      if (!align_left_) line.append(pad, ' ');
      line.append(text.data(), text.size());
      if (align_left_) line.append(pad, ' ');
      line.append(spliter_.data(), spliter_.size());
      if (show_divider_ && r == 0) {
        divider.append(width, '-');
        divider.append(spliter_.data(), spliter_.size());
      }
    }
    printer.print(line);
    if (show_divider_ && r == 0) printer.print(divider);
  }
}

}  // namespace common
}  // namespace cm
}  // namespace torvo
