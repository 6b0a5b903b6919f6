// The Windows program's --help: Marrowfen.exe beside Excel, started by the
// workbook's button; what it reads from its environment (the Excel host reads
// nothing); where its guide is, in the zip and in the installed folder alike.
#include "base/version.h"
#include "dispatch/help_text.h"

namespace marrowfen {

std::string help_text() {
  return "Marrowfen " MARROWFEN_VERSION
         ": 株式ポートフォリオのブックを最新の株価で更新します。\n"
         "\n"
         "使い方: Marrowfen.exe [--help | --version]\n"
         "        Marrowfen.exe --workbook ファイル [--once]\n"
         "        Marrowfen.exe --schedule ファイル [--at 時:分] | --unschedule ファイル |"
         " --schedules\n"
         "\n"
         "Excel で開いているブック（最初のシートが「取引履歴」のもの）の保有株管理・損益管理・\n"
         "買いウォッチ・売りウォッチに前営業日のドル円レートと最新の株価を書き込み、\n"
         "米国市場の取引が終わっていれば資産推移・個別株推移に記録します。\n"
         "ふつうはブックのボタンのマクロから起動します。結果とエラーは画面に表示します。\n"
         "\n"
         "--workbook ファイル   そのブックを画面を出さずに更新して保存します。Excel で開いて\n"
         "                      いればそこで更新し、保存していない変更があれば保存しません。\n"
         "                      終了状態: 0 更新して保存、1 失敗（ファイルは元のまま）、\n"
         "                      3 更新したが保存せず、2 コマンドラインの誤り\n"
         "                      ネットワークや株価サービスの不調など、時間をおけば直るかも\n"
         "                      しれない失敗のあとは、30 秒、1・2・5 分、以後 15 分おきに\n"
         "                      試し直します（記録の時間帯のうち、最長 8 時間）\n"
         "  --once              試し直さず、1 回だけ試します\n"
         "--schedule ファイル   毎日その時刻（既定 07:30）に --workbook で更新するよう\n"
         "                      タスク スケジューラの「Marrowfen」フォルダーに登録します\n"
         "--unschedule ファイル その登録を削除します。--schedules: 登録の一覧\n"
         "\n"
         "環境変数（ボタンのマクロが設定します）:\n"
         "  MY_NAME               all または ティッカー一覧: 4 つのシートをすべて更新\n"
         "                        保有株管理・損益管理・買いウォッチ・売りウォッチ:\n"
         "                        アクティブなシートを更新\n"
         "                        それ以外・未設定: 更新するシートを選ぶウィンドウを表示\n"
         "  MARROWFEN_MARKET_URL  株価サービスの代わりに問い合わせる URL（試験用）\n"
         "\n"
         "説明書: Marrowfen.exe と同じフォルダーの「はじめに.txt」\n";
}

}  // namespace marrowfen
