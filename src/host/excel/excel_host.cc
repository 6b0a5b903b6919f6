#include "host/excel/excel_host.h"

#include <objbase.h>
#include <oleauto.h>

#include <thread>

#include "base/error.h"
#include "host/excel/excel_objects.h"
#include "host/excel/message_filter.h"
#include "host/excel/text.h"

namespace marrowfen::excel {

namespace {

// COM for this thread, for as long as the host lives. A thread that already
// has COM keeps its own apartment; we then only add to its count.
class ComApartment {
 public:
  ComApartment() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initialised_ = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
      throw Error("COM を初期化できません (" + describe({hr, S_OK, {}}) + ")");
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }

 private:
  bool initialised_ = false;
};

const char kStartExcel[] =
    "Excel が起動していません。Excel でブックを開いてから、もう一度起動してください";

CLSID class_of(const std::wstring& application) {
  CLSID clsid{};
  const HRESULT hr = application.starts_with(L"{") ? CLSIDFromString(application.c_str(), &clsid)
                                                   : CLSIDFromProgID(application.c_str(), &clsid);
  if (FAILED(hr)) {
    throw Error("Excel がこのコンピューターに登録されていません（" + to_utf8(application) +
                "）。Excel をインストールしてください");
  }
  return clsid;
}

ComPtr<IDispatch> running_object(const CLSID& clsid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    ComPtr<IUnknown> unknown;
    const HRESULT hr = GetActiveObject(clsid, nullptr, unknown.put());
    if (SUCCEEDED(hr)) {
      ComPtr<IDispatch> d;
      if (FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.put())))) {
        throw Error("Excel に接続できません: 自動化インターフェースがありません");
      }
      return d;
    }
    if (std::chrono::steady_clock::now() >= deadline) throw Error(kStartExcel);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

class ExcelHost : public Host {
 public:
  explicit ExcelHost(const AttachOptions& options)
      : filter_(options.busy),
        application_(running_object(class_of(options.application), options.attach_wait),
                     options.busy) {}

  std::unique_ptr<Workbook> active_workbook() override {
    auto workbook = Automation::in(application_.get("ActiveWorkbook"), application_.busy());
    if (!workbook) throw Error("Excel で開いているブックがありません。ブックを開いてください");
    return std::make_unique<ExcelWorkbook>(application_, std::move(*workbook));
  }

 private:
  // Declared first: COM must be up before, and down only after, the rest.
  ComApartment apartment_;
  MessageFilterScope filter_;
  Automation application_;
};

}  // namespace

std::unique_ptr<Host> attach_excel(const AttachOptions& options) {
  return std::make_unique<ExcelHost>(options);
}

}  // namespace marrowfen::excel
