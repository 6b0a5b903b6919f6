// workbook-cells: reads the current workbook of the office at MARROWFEN_OFFICE
// for the demo and the end-to-end tests, through the same host the program uses.
//
//   workbook-cells get SHEET ADDRESS...        one value a line, as the host reads it
//   workbook-cells table SHEET COLUMNS FIRST   the rows from FIRST down to the first
//                                              row whose first column is empty, as
//                                              a table (COLUMNS such as A,B,F,G)
//   workbook-cells active                      the active sheet's name
//   workbook-cells activate SHEET              make SHEET the active sheet
//   workbook-cells new-blank                   a new empty workbook becomes current
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/uno/connection.h"
#include "host/uno/office_documents.h"
#include "host/uno/uno_guard.h"
#include "host/workbook.h"
#include "refresh/list_rows.h"

namespace {

using namespace marrowfen;

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

// Display width of UTF-8 text: East Asian characters take two columns.
size_t width(const std::string& text) {
  size_t w = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if ((c & 0xC0) == 0x80) continue;
    w += c >= 0xE0 ? 2 : 1;
  }
  return w;
}

std::string shown(const CellValue& v) {
  if (v.is_text()) return v.text();
  if (v.is_empty()) return "";
  if (v.is_date()) return format_date(v.date_time().date);
  return v.to_display();
}

// The rows are read in blocks, as the program reads its lists.
void table(Sheet& sheet, const std::vector<std::string>& columns, int first) {
  std::vector<int> cols;
  for (const auto& c : columns) cols.push_back(parse_address(c + "1").col);
  const CellBlock list =
      read_list(sheet, first, cols[0], *std::min_element(cols.begin(), cols.end()),
                *std::max_element(cols.begin(), cols.end()));
  std::vector<std::vector<std::string>> rows{columns};
  for (int row = list.first_row(); row <= list.last_row(); ++row) {
    std::vector<std::string> line;
    for (int col : cols) line.push_back(shown(list.at(row, col)));
    rows.push_back(line);
  }
  std::vector<size_t> widths(cols.size(), 0);
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], width(r[i]));
  }
  for (const auto& r : rows) {
    std::string out;
    for (size_t i = 0; i < r.size(); ++i) {
      out += r[i] + std::string(widths[i] - width(r[i]) + 2, ' ');
    }
    std::cout << "  " << out << "\n";
  }
}

void new_blank() {
  const char* configured = std::getenv("MARROWFEN_OFFICE");
  const auto connection = office::Connection::open(
      configured != nullptr && *configured != '\0' ? configured : office::kDefaultConnection,
      std::chrono::seconds(5));
  office::guarded([] { return std::string("新しいブックの作成"); },
                  [&] { office::make_current(office::new_workbook(connection->context())); });
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "new-blank") {
    new_blank();
    return 0;
  }
  auto host = open_host();
  auto workbook = host->active_workbook();
  if (args.size() >= 3 && args[0] == "get") {
    auto sheet = workbook->sheet(args[1]);
    for (size_t i = 2; i < args.size(); ++i) std::cout << sheet->get(args[i]).to_display() << "\n";
  } else if (args.size() == 4 && args[0] == "table") {
    auto sheet = workbook->sheet(args[1]);
    table(*sheet, split(args[2], ','), std::stoi(args[3]));
  } else if (args.size() == 1 && args[0] == "active") {
    std::cout << workbook->active_sheet()->name() << "\n";
  } else if (args.size() == 2 && args[0] == "activate") {
    workbook->sheet(args[1])->activate();
  } else {
    std::cerr << "使い方: workbook-cells get|table|active|activate|new-blank ...\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "workbook-cells: " << e.what() << "\n";
    return 1;
  }
}
