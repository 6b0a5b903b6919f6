#include "base/version.h"
#include "dispatch/help_text.h"

namespace marrowfen {

std::string help_text() {
  return "marrowfen " MARROWFEN_VERSION
         ": 株式ポートフォリオのブックを最新の株価で更新します。\n"
         "\n"
         "使い方: marrowfen [--help | --version]\n"
         "        marrowfen --workbook ファイル [--once]\n"
         "        marrowfen --schedule ファイル [--at 時:分] | --unschedule ファイル | "
         "--schedules\n"
         "\n"
         "開いているブック（最初のシートが「取引履歴」のもの）の保有株管理・損益管理・\n"
         "買いウォッチ・売りウォッチに前営業日のドル円レートと最新の株価を書き込み、\n"
         "米国市場の取引が終わっていれば資産推移・個別株推移に記録します。\n"
         "\n"
         "--workbook ファイル   そのブック（.ods）を画面を出さずに更新して保存します。\n"
         "                      LibreOffice で開いていればそこで更新し、保存していない変更が\n"
         "                      あれば保存しません。終了状態: 0 更新して保存、1 失敗（ファイル\n"
         "                      は元のまま）、3 更新したが保存せず、2 コマンドラインの誤り\n"
         "                      ネットワークや株価サービスの不調など、時間をおけば直るかも\n"
         "                      しれない失敗のあとは、30 秒、1・2・5 分、以後 15 分おきに\n"
         "                      試し直します（記録の時間帯のうち、最長 8 時間）\n"
         "  --once              試し直さず、1 回だけ試します\n"
         "--schedule ファイル   毎日その時刻（既定 07:30）に --workbook で更新するよう systemd\n"
         "                      のユーザータイマーに登録します（登録し直すと時刻が替わります）\n"
         "--unschedule ファイル その登録を削除します。--schedules: 登録の一覧\n"
         "                      実行の結果: journalctl --user -u 'marrowfen-refresh-*'\n"
         "\n"
         "環境変数:\n"
         "  MY_NAME               all または ティッカー一覧: 4 つのシートをすべて更新\n"
         "                        保有株管理・損益管理・買いウォッチ・売りウォッチ:\n"
         "                        アクティブなシートを更新\n"
         "                        それ以外・未設定: 更新するシートを選ぶウィンドウを表示\n"
         "  MARROWFEN_OFFICE      LibreOffice への接続先（既定: pipe,name=marrowfen）\n"
         "  MARROWFEN_MARKET_URL  株価サービスの代わりに問い合わせる URL（試験用）\n"
         "\n"
         "説明書: /usr/share/doc/marrowfen/\n";
}

}  // namespace marrowfen
