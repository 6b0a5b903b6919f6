#include "dispatch/command_line.h"

#include <ostream>

#include "base/error.h"
#include "base/text.h"
#include "base/version.h"
#include "dispatch/help_text.h"

namespace marrowfen {
namespace {

CommandLine answered(int status) {
  CommandLine c;
  c.kind = CommandLine::Kind::kAnswered;
  c.status = status;
  return c;
}

CommandLine refused(std::ostream& err, const std::string& why) {
  err << "marrowfen: " << why << "。使い方は marrowfen --help で表示されます\n";
  return answered(2);
}

CommandLine with_workbook(CommandLine::Kind kind, const std::string& path) {
  CommandLine c;
  c.kind = kind;
  c.workbook = path;
  return c;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                               std::ostream& err) {
  using Kind = CommandLine::Kind;
  if (args.empty()) return CommandLine{};
  const std::string& first = args[0];
  const std::size_t n = args.size();
  if (n == 1 && first == "--version") {
    out << "marrowfen " MARROWFEN_VERSION "\n";
    return answered(0);
  }
  if (n == 1 && (first == "--help" || first == "-h")) {
    out << help_text();
    return answered(0);
  }
  if (n == 1 && first == "--schedules") return with_workbook(Kind::kSchedules, "");
  if (n == 1 && first == "--unschedule-all") return with_workbook(Kind::kUnscheduleAll, "");
  const bool takes_path = first == "--workbook" || first == "--schedule" || first == "--unschedule";
  if (takes_path && (n < 2 || args[1].empty())) {
    return refused(err, first + " にはブックのファイル名を続けてください");
  }
  if (first == "--workbook" && (n == 2 || (n == 3 && args[2] == "--once"))) {
    CommandLine c = with_workbook(Kind::kWorkbook, args[1]);
    c.once = n == 3;
    return c;
  }
  if (first == "--unschedule" && n == 2) return with_workbook(Kind::kUnschedule, args[1]);
  if (first == "--schedule" && (n == 2 || (n == 4 && args[2] == "--at"))) {
    CommandLine c = with_workbook(Kind::kSchedule, args[1]);
    if (n == 4) {
      try {
        c.at = parse_daily_time(args[3]);
      } catch (const Error& e) {
        return refused(err, e.description());
      }
    }
    return c;
  }
  if (takes_path) return refused(err, "「" + excerpt(args.back(), 40) + "」は使えません");
  err << "marrowfen: 引数「" << excerpt(first, 40)
      << "」は使えません。使い方は marrowfen --help で表示されます"
         "（更新するシートは環境変数 MY_NAME で選びます）\n";
  return answered(2);
}

}  // namespace marrowfen
