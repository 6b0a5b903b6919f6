#include "sample_data.h"

#include <algorithm>

namespace marrowfen::sample {
namespace {

using namespace std::chrono;

constexpr Position kOpen[] = {
    {"USD", "AAPL", "アップル", year{2021} / 3 / 10, 120.5, 30, 190.2, 0.0051, "Technology",
     "長期保有"},
    {"USD", "MSFT", "マイクロソフト", year{2020} / 11 / 2, 210.0, 15, 410.3, 0.0072, "Technology",
     ""},
    {"USD", "KO", "コカ・コーラ", year{2019} / 6 / 20, 52.3, 80, 61.2, 0.031, "Consumer Defensive",
     "配当重視"},
    {"USD", "JNJ", "ジョンソン・エンド・ジョンソン", year{2020} / 3 / 16, 128.0, 25, 155.4, 0.030,
     "Healthcare", ""},
    {"USD", "PG", "プロクター・アンド・ギャンブル", year{2021} / 8 / 5, 140.2, 20, 165.8, 0.024,
     "Consumer Defensive", ""},
    {"USD", "O", "リアルティ・インカム", year{2022} / 1 / 12, 68.5, 60, 55.1, 0.055, "Real Estate",
     "毎月配当"},
    {"USD", "VTI", "バンガード・トータル・ストック・マーケット ETF", year{2019} / 1 / 4, 130.0, 40,
     260.5, 0.013, "ETF", "インデックス"},
    {"USD", "VYM", "バンガード・米国高配当株式 ETF", year{2020} / 5 / 8, 75.0, 50, 118.2, 0.029,
     "ETF", ""},
    {"JPY", "7203.T", "トヨタ自動車", year{2022} / 4 / 1, 2100, 100, 2850, 0.028,
     "Consumer Cyclical", "東証"},
};

constexpr Position kClosed = {"USD", "INTC", "インテル", year{2018} / 9 / 3, 46.0,
                              0,     31.5,   0.015,      "Technology",       "売却済み"};

constexpr Watch kBuy[] = {
    {"NVDA", "エヌビディア", 120.4, 100},           {"GOOGL", "アルファベット", 165.2, 150},
    {"AMZN", "アマゾン・ドット・コム", 185.0, 170}, {"6758.T", "ソニーグループ", 3300, 3000},
    {"SPY", "SPDR S&P 500 ETF", 560.1, 520},
};

constexpr Watch kSell[] = {
    {"AAPL", "アップル", 190.2, 230},
    {"MSFT", "マイクロソフト", 410.3, 480},
    {"KO", "コカ・コーラ", 61.2, 70},
    {"O", "リアルティ・インカム", 55.1, 65},
    {"VTI", "バンガード・トータル・ストック・マーケット ETF", 260.5, 300},
};

template <class T, size_t N>
std::vector<T> cycle(const T (&items)[N], int count) {
  std::vector<T> out;
  for (int i = 0; i < count; ++i) out.push_back(items[static_cast<size_t>(i) % N]);
  return out;
}

}  // namespace

std::vector<Position> positions(int count) {
  std::vector<Position> out = cycle(kOpen, count > 1 ? count - 1 : 0);
  if (count > 0) out.push_back(kClosed);
  return out;
}

std::vector<Watch> buy_watch(int count) { return cycle(kBuy, count); }
std::vector<Watch> sell_watch(int count) { return cycle(kSell, count); }

std::vector<std::string> quoted_symbols() {
  std::vector<std::string> out;
  const auto add = [&](const char* ticker) {
    if (std::find(out.begin(), out.end(), ticker) == out.end()) out.emplace_back(ticker);
  };
  for (const auto& p : kOpen) add(p.ticker);
  for (const auto& w : kBuy) add(w.ticker);
  for (const auto& w : kSell) add(w.ticker);
  return out;
}

}  // namespace marrowfen::sample
