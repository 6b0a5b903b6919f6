// make-sample-workbook: writes the sample portfolio workbook.
//
//   make-sample-workbook OUT.ods [POSITIONS] [--macros FILE.bas]
//
// Needs an office listening at MARROWFEN_OFFICE (scripts/office sample starts
// one when none answers). POSITIONS (default 10) rows on the holdings and
// profit-and-loss sheets, the last a closed position, and as many on each
// watch list. --macros puts FILE.bas in place of the sample's own macros
// (macros.bas), to try other macros against the same sheets.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "host/uno/connection.h"
#include "host/uno/office_documents.h"
#include "host/uno/uno_guard.h"
#include "sample_workbook.h"

namespace {

using namespace marrowfen;

struct Options {
  std::string out;
  int count = 10;
  std::optional<std::string> macros_file;
};

int usage() {
  std::cerr << "使い方: make-sample-workbook 出力先.ods [銘柄数] [--macros マクロ.bas]\n";
  return 2;
}

// Empty when the arguments are not understood (usage() says why).
std::optional<Options> parse(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--macros") {
      if (i + 1 == args.size()) return std::nullopt;
      options.macros_file = args[++i];
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.empty() || plain.size() > 2) return std::nullopt;
  options.out = plain[0];
  if (plain.size() == 2) options.count = std::atoi(plain[1].c_str());
  return options;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("マクロのファイル「" + excerpt(path) + "」を読めません");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int run(int argc, char** argv) {
  const auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return usage();
  if (options->count < 1 || options->count > 1900) {
    std::cerr << "銘柄数は 1 から 1900 までです\n";
    return 2;
  }
  const std::string& out = options->out;
  const std::string macros = options->macros_file ? read_file(*options->macros_file)
                                                  : std::string(sample::default_macros());
  const char* configured = std::getenv("MARROWFEN_OFFICE");
  const auto connection = office::Connection::open(
      configured != nullptr && *configured != '\0' ? configured : office::kDefaultConnection,
      std::chrono::seconds(5));
  office::guarded([&] { return "サンプルのブック「" + out + "」の作成"; },
                  [&] {
                    const auto model = office::new_workbook(connection->context());
                    sample::build(connection, model, options->count, macros);
                    office::store_as(model, office::file_url(out));
                    office::close(model);
                  });
  std::cout << "サンプルのブックを作りました: " << out << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const marrowfen::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
