#include "fake_dispatch.h"

#include <oleauto.h>
#include <windows.h>

#include <cwchar>

namespace marrowfen::testing {

HRESULT FakeDispatch::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG FakeDispatch::AddRef() { return InterlockedIncrement(&refs_); }

ULONG FakeDispatch::Release() {
  const ULONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return n;
}

HRESULT FakeDispatch::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT FakeDispatch::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

// Names are matched without regard to case, as automation servers do.
HRESULT FakeDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (const Reply refused = refusal(false); FAILED(refused.hr)) return refused.hr;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (size_t m = 0; m < members_.size(); ++m) {
      if (i == 0 && _wcsicmp(names[0], members_[m].c_str()) == 0)
        ids[0] = static_cast<DISPID>(m + 1);
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT FakeDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, UINT*) {
  Reply r = refusal(true);
  if (FAILED(r.hr) && r.hr != DISP_E_EXCEPTION) return r.hr;
  if (r.hr == S_OK) {
    if (id < 1 || static_cast<size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT*> args;
    for (UINT i = params->cArgs; i > 0; --i) args.push_back(&params->rgvarg[i - 1]);
    VARIANT ignored;
    VariantInit(&ignored);
    r = call(members_[static_cast<size_t>(id - 1)], (flags & DISPATCH_PROPERTYPUT) != 0, args,
             result != nullptr ? result : &ignored);
    VariantClear(&ignored);
  }
  if (r.hr == DISP_E_EXCEPTION && excep != nullptr) {
    *excep = EXCEPINFO{};
    excep->scode = r.scode;
    excep->bstrSource = SysAllocString(L"FakeExcel");
    // A raised error may come without any description at all.
    excep->bstrDescription =
        r.description.empty() ? nullptr : SysAllocString(r.description.c_str());
  }
  return r.hr;
}

void set_object(VARIANT* result, FakeDispatch* object) {
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
}

}  // namespace marrowfen::testing
