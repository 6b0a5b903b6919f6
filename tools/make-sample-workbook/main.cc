// make-sample-workbook: writes the sample portfolio workbook.
//
//   make-sample-workbook OUT.ods [POSITIONS]
//
// Needs an office listening at MARROWFEN_OFFICE (scripts/office sample starts
// one when none answers). POSITIONS (default 10) rows on the holdings and
// profit-and-loss sheets, the last a closed position, and as many on each
// watch list.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/error.h"
#include "host/uno/connection.h"
#include "host/uno/office_documents.h"
#include "host/uno/uno_guard.h"
#include "sample_workbook.h"

namespace {

int run(int argc, char** argv) {
  using namespace marrowfen;
  if (argc < 2 || argc > 3) {
    std::cerr << "使い方: make-sample-workbook 出力先.ods [銘柄数]\n";
    return 2;
  }
  const std::string out = argv[1];
  const int count = argc == 3 ? std::atoi(argv[2]) : 10;
  if (count < 1 || count > 1900) {
    std::cerr << "銘柄数は 1 から 1900 までです\n";
    return 2;
  }
  const char* configured = std::getenv("MARROWFEN_OFFICE");
  const auto connection = office::Connection::open(
      configured != nullptr && *configured != '\0' ? configured : office::kDefaultConnection,
      std::chrono::seconds(5));
  office::guarded([&] { return "サンプルのブック「" + out + "」の作成"; },
                  [&] {
                    const auto model = office::new_workbook(connection->context());
                    sample::build(connection, model, count);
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
