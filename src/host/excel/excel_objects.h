// The workbook and sheet handles of the Excel host.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "host/excel/automation.h"
#include "host/excel/sync_folders.h"
#include "host/workbook.h"

namespace marrowfen::excel {

// The application and the workbook a run works on, shared by the workbook's
// handle and its sheets'. Excel's macros follow the active workbook, and the
// user may bring another one to the front at any time; once the workbook is
// closed, or Excel has gone, every call fails, and only asking again tells
// which of the two it was.
class Book {
 public:
  Book(Automation application, Automation workbook)
      : application_(std::move(application)), workbook_(std::move(workbook)) {}

  const Automation& application() const { return application_; }
  const Automation& workbook() const { return workbook_; }
  const BusyRetry& busy() const { return workbook_.busy(); }

  // The workbook's name as Excel has it now (a "Save As" changes it).
  std::string name() const { return workbook_.get("Name").as_text(); }
  // Whether it is Application.ActiveWorkbook. Excel never has two open
  // workbooks of the same name, so the names tell.
  bool is_active() const;

  // The run works on its own objects and needs its workbook in front only
  // for its macros, which follow Excel's active workbook and sheet; the user
  // may meanwhile work in another workbook of the same Excel.
  //
  // Makes `sheet` the one the workbook's macros meet: at once while the
  // workbook is in front, else once a macro needs it (before_macro).
  void show(const Automation& sheet) const;
  // Before each macro: the workbook brought to the front when another one is
  // there (the window in front is remembered), then the sheet last shown.
  void before_macro() const;
  // At the end of the run: the window that was in front when the run last
  // took the front back there, if the run's workbook is still the one in
  // front (the user has not moved on) and that window is still open. Every
  // failure is let go: the run is over. Never waits long for a busy Excel.
  void give_back_front() const noexcept;

  // Once a call of `what` said its object is gone: why, in the user's words.
  // The workbook closed or Excel gone is marked workbook_gone; a sheet
  // deleted (`sheet`, named `sheet_name`) is not. Nothing when everything
  // still answers: the failure was something else.
  std::optional<Error> gone(const std::string& what, const Automation* sheet = nullptr,
                            const std::string& sheet_name = {}) const;

 private:
  Automation application_;
  Automation workbook_;
  // What the run did to the front, kept across calls of a const Book that
  // the workbook and its sheets share.
  struct Front {
    std::optional<Automation> sheet;       // to activate before the next macro
    std::optional<Automation> taken_from;  // the window in front before the run took it
  };
  std::unique_ptr<Front> front_ = std::make_unique<Front>();
};

// Runs `step`, putting `what` in front of the description of its failure, so
// that a low-level "Value を取得できません" says which cell it was about; a
// failure that says the object is gone is told as what happened (Book::gone).
template <typename Step>
auto about(const Book& book, const std::string& what, Step step, const Automation* sheet = nullptr,
           const std::string& sheet_name = {}) {
  try {
    return step();
  } catch (const Error& e) {
    if (e.is_workbook_gone()) {
      if (auto why = book.gone(what, sheet, sheet_name)) throw *why;
      // The connection failed, yet everything answers again: not gone, and
      // a later try may well not meet it.
      throw Error::passing(what + ": " + e.description());
    }
    throw e.retold(what + ": " + e.description());
  }
}

class ExcelSheet : public Sheet {
 public:
  // `name` when the caller knows it, so descriptions need no call to Excel.
  ExcelSheet(std::shared_ptr<const Book> book, Automation sheet, std::string name = {})
      : book_(std::move(book)), sheet_(std::move(sheet)), name_(std::move(name)) {}

  std::string name() override;
  CellValue get(int row, int col) override;
  CellBlock get_block(int row, int col, int rows, int cols) override;
  void set(int row, int col, const CellValue& value) override;
  void set_row(int row, int col, const std::vector<CellValue>& values) override;
  void set_rows(int row, int col, const std::vector<std::vector<CellValue>>& rows) override;
  int end_up(int row, int col) override;
  int row_count() override;
  void activate() override;
  bool is_active() override;
  std::optional<CellAddress> first_locked(const std::vector<CellRange>& ranges) override;

 private:
  template <typename Step>
  auto about(const std::string& what, Step step) {
    return excel::about(*book_, what, step, &sheet_, described_name());
  }
  Automation cell(int row, int col);
  Automation range(const CellRange& r);
  void read_slice(CellBlock& block, int top, int col, int rows, int cols);
  std::optional<CellAddress> first_locked_in(const CellRange& r);
  std::string where(int row, int col);
  std::string described_name();

  std::shared_ptr<const Book> book_;
  Automation sheet_;
  std::optional<Automation> cells_;
  std::string name_;  // once read, for descriptions
};

class ExcelWorkbook : public Workbook {
 public:
  // `sync_folders`: where the OneDrive sync client's entries are
  // (sync_folders.h), for the identity of a workbook kept there.
  ExcelWorkbook(Automation application, Automation workbook,
                std::wstring sync_folders = kOneDriveProviders)
      : book_(std::make_shared<const Book>(std::move(application), std::move(workbook))),
        sync_folders_(std::move(sync_folders)) {}
  ExcelWorkbook(const ExcelWorkbook&) = delete;
  ExcelWorkbook& operator=(const ExcelWorkbook&) = delete;
  // Gives the user back the window the run took the front from.
  ~ExcelWorkbook() override;

  // Its file: the full name, or, for a workbook on OneDrive or SharePoint
  // whose full name is its web address, the file the sync client keeps it
  // in when there is one, so that a run given the file's path meets the
  // same guard.
  std::string identity() override;
  // "excel:" and the number of the instance's process, which every process
  // sees the same; empty when Excel shows no window to learn it from.
  std::string application() override;
  int sheet_count() override;
  std::unique_ptr<Sheet> sheet_at(int index) override;
  std::unique_ptr<Sheet> sheet(std::string_view name) override;
  std::unique_ptr<Sheet> active_sheet() override;
  void run_macro(std::string_view name) override;
  void run_macro(std::string_view name, const DateTime& arg) override;

 private:
  std::optional<Automation> item(Args args, const std::string& what);
  void run(std::string_view name, Args args);

  std::shared_ptr<const Book> book_;
  std::wstring sync_folders_;
  DWORD thread_ = GetCurrentThreadId();  // whose apartment holds its references
};

}  // namespace marrowfen::excel
