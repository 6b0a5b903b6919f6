#include "host/excel/automation.h"

#include <windows.h>

#include <cstdio>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/pending_call.h"
#include "base/text.h"
#include "host/excel/text.h"

namespace marrowfen::excel {

namespace {

// Excel's own descriptions (a macro may raise any text) are quoted up to this
// many characters: longer than a cell value, since they are whole sentences.
constexpr std::size_t kQuotedTextChars = 200;

// EXCEPINFO owns three BSTRs that every path must free.
struct ExcepInfo {
  EXCEPINFO info{};
  ExcepInfo() = default;
  ExcepInfo(const ExcepInfo&) = delete;
  ExcepInfo& operator=(const ExcepInfo&) = delete;
  ~ExcepInfo() {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }

  CallFailure failure(HRESULT hr) const {
    CallFailure f{hr, info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode), {}};
    if (info.bstrDescription != nullptr) {
      f.description = to_utf8({info.bstrDescription, SysStringLen(info.bstrDescription)});
    }
    return f;
  }
};

// Excel's own "busy, call ignored" (VBA_E_IGNORE). It reaches the caller
// either as the call's result or as the code of a raised exception, and never
// through the message filter.
constexpr HRESULT kVbaIgnore = static_cast<HRESULT>(0x800AC472L);
// What Excel raises for a member of an object whose workbook has been closed
// (VBA's "object required").
constexpr HRESULT kObjectRequired = static_cast<HRESULT>(0x800A01A8L);

bool is_busy_code(HRESULT hr) {
  return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER || hr == kVbaIgnore;
}

// The object's server has let go of it (disconnected, released), or the
// process behind it has ended.
bool is_gone_code(HRESULT hr) {
  switch (hr) {
    case RPC_E_DISCONNECTED:
    case RPC_E_SERVER_DIED:
    case RPC_E_SERVER_DIED_DNE:
    case CO_E_OBJNOTCONNECTED:
    case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
      return true;
    default:
      return false;
  }
}

std::string system_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.' || text.back() == L'。')) {
    text.pop_back();
  }
  return to_utf8(text);
}

thread_local std::optional<std::chrono::steady_clock::time_point> call_deadline;

// The deadline of the call in progress, for the message filter, while it lives.
class DeadlineScope {
 public:
  explicit DeadlineScope(std::optional<std::chrono::steady_clock::time_point> deadline)
      : previous_(std::exchange(call_deadline, deadline)) {}
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;
  ~DeadlineScope() { call_deadline = previous_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

// Runs one COM call, asking again while the application says it is busy,
// until `deadline` (none: until it answers). The message filter covers the
// same for calls that COM itself retries; this loop covers rejections that
// reach us anyway.
template <typename Call>
std::optional<CallFailure> retrying(const BusyRetry& busy,
                                    std::optional<std::chrono::steady_clock::time_point> deadline,
                                    Call call) {
  for (;;) {
    std::optional<CallFailure> failure = call();
    if (!failure || !is_busy(*failure) ||
        (deadline && std::chrono::steady_clock::now() >= *deadline)) {
      return failure;
    }
    if (busy.cutoff != nullptr && busy.cutoff->given_up) return CallFailure{E_ABORT, S_OK, {}};
    std::this_thread::sleep_for(busy.pause);
  }
}

// The earlier of the call's own limit and the run's deadline.
std::optional<std::chrono::steady_clock::time_point> deadline_of(const BusyRetry& busy) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (busy.limit) deadline = std::chrono::steady_clock::now() + *busy.limit;
  if (busy.cutoff != nullptr) {
    const auto until = busy.cutoff->until.load();
    if (until != std::chrono::steady_clock::time_point::max() && (!deadline || until < *deadline)) {
      deadline = until;
    }
  }
  return deadline;
}

// Throws the failure of `member` as an Error worded by `what`; a gone object
// marks it, so that the run tries nothing more in the workbook. An Excel
// that kept answering busy (or that the run gave up waiting for) may answer
// a later try of the run.
[[noreturn]] void fail(const std::string& what, const CallFailure& f) {
  const std::string description = what + ": " + describe(f);
  if (is_gone(f)) throw Error::workbook_gone(description);
  if (is_busy(f) || is_given_up(f)) throw Error::passing(description);
  throw Error(description);
}

}  // namespace

std::string hex_code(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
  return buffer;
}

bool is_busy(const CallFailure& f) {
  return is_busy_code(f.hr) || (f.hr == DISP_E_EXCEPTION && f.scode == kVbaIgnore);
}

bool is_given_up(const CallFailure& f) { return f.hr == E_ABORT; }

bool is_gone(const CallFailure& f) {
  if (f.hr == DISP_E_EXCEPTION) return is_gone_code(f.scode) || f.scode == kObjectRequired;
  return is_gone_code(f.hr) || f.hr == E_POINTER;
}

std::optional<std::chrono::steady_clock::time_point> busy_deadline() { return call_deadline; }

std::string describe(const CallFailure& failure) {
  if (is_gone(failure)) {
    const HRESULT code = failure.hr == DISP_E_EXCEPTION ? failure.scode : failure.hr;
    return "Excel との接続が切れました（ブックが閉じられたか、Excel が終了しました） (" +
           hex_code(code) + ")";
  }
  if (is_busy(failure)) {
    return "Excel "
           "が処理中のため応答しません（入力中のセルや開いているダイアログがあれば閉じてください）";
  }
  if (is_given_up(failure)) return "時間内に終わらなかったため、Excel の操作を打ち切りました";
  const HRESULT code = failure.hr == DISP_E_EXCEPTION ? failure.scode : failure.hr;
  // The application's text is quoted as it came, but never at any length.
  std::string text = failure.description.empty() ? system_text(code)
                                                 : excerpt(failure.description, kQuotedTextChars);
  return text.empty() ? hex_code(code) : text + " (" + hex_code(code) + ")";
}

std::optional<CallFailure> Automation::invoke(std::string_view member, WORD flags, Args& args,
                                              Variant* result) const {
  // What the windows name when Excel is slow to answer, unless the caller
  // has marked the operation this call belongs to.
  const PendingCall mark([member] { return "Excel の「" + std::string(member) + "」の呼び出し"; });
  // A reference the application has already released is never called.
  if (!object_) return CallFailure{E_POINTER, S_OK, {}};
  if (busy_.cutoff != nullptr && busy_.cutoff->given_up) return CallFailure{E_ABORT, S_OK, {}};
  const auto deadline = deadline_of(busy_);
  const DeadlineScope scope(deadline);
  const std::wstring name = to_wide(member);
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  DISPID id = DISPID_UNKNOWN;
  auto failure = retrying(busy_, deadline, [&]() -> std::optional<CallFailure> {
    const HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return CallFailure{hr, S_OK, {}};
    return std::nullopt;
  });
  if (failure) return failure;

  // IDispatch takes its arguments last first.
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  return retrying(busy_, deadline, [&]() -> std::optional<CallFailure> {
    ExcepInfo excep;
    if (result != nullptr) *result = Variant();
    UINT bad_arg = 0;
    const HRESULT hr =
        object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                        result != nullptr ? result->get() : nullptr, &excep.info, &bad_arg);
    if (hr == DISP_E_EXCEPTION) {
      if (excep.info.pfnDeferredFillIn != nullptr) excep.info.pfnDeferredFillIn(&excep.info);
      return excep.failure(hr);
    }
    if (FAILED(hr)) return CallFailure{hr, S_OK, {}};
    return std::nullopt;
  });
}

std::optional<CallFailure> Automation::try_call(std::string_view member, Args args,
                                                Variant* result) const {
  return invoke(member, DISPATCH_METHOD, args, result);
}

std::optional<CallFailure> Automation::try_get(std::string_view member, Args args,
                                               Variant* result) const {
  return invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, result);
}

Variant Automation::get(std::string_view member, Args args) const {
  Variant result;
  if (auto f = try_get(member, std::move(args), &result)) {
    fail("Excel の「" + std::string(member) + "」を取得できません", *f);
  }
  return result;
}

std::optional<Automation> Automation::in(const Variant& v, BusyRetry busy) {
  IDispatch* d = v.dispatch();
  if (d == nullptr) return std::nullopt;
  d->AddRef();
  return Automation(ComPtr<IDispatch>::adopt(d), busy);
}

Automation Automation::object(std::string_view member, Args args) const {
  auto found = in(get(member, std::move(args)), busy_);
  if (!found) throw Error("Excel の「" + std::string(member) + "」がありません");
  return std::move(*found);
}

void Automation::put(std::string_view member, Variant value) const {
  Args args;
  args.push_back(std::move(value));
  if (auto f = invoke(member, DISPATCH_PROPERTYPUT, args, nullptr)) {
    fail("Excel の「" + std::string(member) + "」に書き込めません", *f);
  }
}

Variant Automation::call(std::string_view member, Args args) const {
  Variant result;
  if (auto f = try_call(member, std::move(args), &result)) {
    fail("Excel の「" + std::string(member) + "」を実行できません", *f);
  }
  return result;
}

}  // namespace marrowfen::excel
