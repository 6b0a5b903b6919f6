#include "market/messages.h"

#include "base/error.h"
#include "base/text.h"

namespace marrowfen::market {
namespace {

std::string seconds(std::chrono::milliseconds ms) {
  const auto whole = ms.count() / 1000;
  if (whole * 1000 == ms.count()) return std::to_string(whole);
  return std::to_string(ms.count() / 1000.0).substr(0, 4);
}

std::string with_detail(std::string text, std::string_view detail) {
  if (detail.empty()) return text;
  return text + " (" + excerpt(detail) + ")";
}

std::string code_and_description(std::string_view code, std::string_view description) {
  std::string out = excerpt(code);
  if (!description.empty()) out += (out.empty() ? "" : ": ") + excerpt(description);
  return out;
}

}  // namespace

namespace {

std::string described(const Subject& subject, std::string_view reason) {
  const char* what = subject.what == Fetching::kQuote ? "株価情報" : "日足";
  return "「" + excerpt(subject.symbol) + "」の" + what +
         "を取得できません: " + std::string(reason);
}

}  // namespace

void fail(const Subject& subject, std::string_view reason) {
  throw Error(described(subject, reason));
}

void fail_passing(const Subject& subject, std::string_view reason) {
  throw Error::passing(described(subject, reason));
}

bool may_pass(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::kResolve:
    case TransportFailure::kConnect:
    case TransportFailure::kConnectTimeout:
    case TransportFailure::kTimeout:
    case TransportFailure::kCutShort:
    case TransportFailure::kProxySignIn:
      return true;
    case TransportFailure::kNone:
    case TransportFailure::kTls:
    case TransportFailure::kTooLarge:
    case TransportFailure::kCancelled:
    case TransportFailure::kOther:
      break;
  }
  return false;
}

bool may_pass(int status) { return status >= 500 || status == 429 || status == 401; }

std::string reason_transport(TransportFailure failure, std::string_view detail,
                             std::string_view host, const TransportLimits& limits) {
  const std::string server = "サーバー (" + excerpt(host) + ")";
  switch (failure) {
    case TransportFailure::kResolve:
      return with_detail(server + " の名前を解決できません", detail);
    case TransportFailure::kConnect:
      return with_detail(server + " に接続できません", detail);
    case TransportFailure::kConnectTimeout:
      return server + " に " + seconds(limits.connect_timeout) + " 秒以内に接続できません";
    case TransportFailure::kTimeout:
      return server + " から " + seconds(limits.total_timeout) + " 秒以内に応答がありません";
    case TransportFailure::kTls:
      return with_detail(server + " との TLS 接続を確立できません", detail);
    case TransportFailure::kCutShort:
      return with_detail(server + " からの応答が途中で途切れました", detail);
    case TransportFailure::kTooLarge:
      return server + " からの応答が大きすぎます";
    case TransportFailure::kProxySignIn:
      return reason_proxy_sign_in(host);
    case TransportFailure::kNone:
    case TransportFailure::kCancelled:
    case TransportFailure::kOther:
      break;
  }
  return with_detail(server + " との通信に失敗しました", detail);
}

std::string reason_proxy_sign_in(std::string_view host) {
  return std::string("プロキシ サーバーがサインインを求めています (HTTP 407)。") +
         "このプログラムはプロキシにサインインできません。" + "ネットワークの管理者に " +
         excerpt(host) + " への接続をサインインなしで通すよう依頼するか、" +
         "プロキシを通らないネットワークで実行してください";
}

std::string reason_rate_limited(int tries) {
  return "アクセスが多すぎるとして拒否されました (HTTP 429、" + std::to_string(tries) + " 回試行)";
}

std::string reason_retry_after_too_long(long seconds) {
  return "アクセスが多すぎるとして拒否されました (HTTP 429、" + std::to_string(seconds) +
         " 秒後に再試行するよう求められました)";
}

std::string reason_http_status(int status) {
  return "サーバーがエラーを返しました (HTTP " + std::to_string(status) + ")";
}

std::string reason_html_page(int status) {
  return "JSON の代わりに HTML のページが返されました (HTTP " + std::to_string(status) + ")";
}

std::string reason_text_page(int status, std::string_view body) {
  return "JSON の代わりにテキストが返されました (HTTP " + std::to_string(status) + ": " +
         excerpt(body) + ")";
}

std::string reason_empty_reply(int status) {
  return "応答が空です (HTTP " + std::to_string(status) + ")";
}

std::string reason_broken_json() { return "応答の JSON が壊れているか、途中で切れています"; }

std::string reason_unexpected_shape(std::string_view what) {
  return "応答の形式が想定と違います (" + std::string(what) + ")";
}

std::string reason_not_found(std::string_view code, std::string_view description) {
  return "銘柄が見つかりません (" + code_and_description(code, description) + ")";
}

std::string reason_unauthorized(std::string_view code, std::string_view description) {
  return "認証を新しくしても拒否されました (HTTP 401、" + code_and_description(code, description) +
         ")";
}

std::string reason_service_error(int status, std::string_view code, std::string_view description) {
  return "サービスがエラーを返しました (HTTP " + std::to_string(status) + "、" +
         code_and_description(code, description) + ")";
}

std::string reason_no_crumb(std::string_view why) {
  return "認証用の crumb を取得できません: " + std::string(why);
}

std::string reason_no_cookie(std::string_view why) {
  return "認証用の cookie を取得できません: " + std::string(why);
}

std::string reason_cookie_host_blocked(std::string_view reason, std::string_view host) {
  const std::string name = excerpt(host);
  return reason_no_cookie(reason) +
         "。コンピューターやルーターの DNS フィルターや広告ブロッカーが " + name +
         " を遮断しているおそれがあります。その設定で " + name +
         " を許可するか、遮断のないネットワークで実行してください";
}

std::string reason_bad_crumb() { return "crumb の応答が crumb の形をしていません"; }

std::string reason_crumb_page(int status) {
  return "crumb の代わりに HTML のページが返されました (HTTP " + std::to_string(status) + ")";
}

std::string reason_empty_symbol() { return "ティッカーが空です"; }

std::string reason_unknown_zone(std::string_view zone) {
  return "取引所のタイムゾーン「" + excerpt(zone) + "」が分かりません";
}

std::string reason_abandoned() { return "実行を取りやめたため、問い合わせを打ち切りました"; }

}  // namespace marrowfen::market
