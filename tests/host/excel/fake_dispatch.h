// A minimal automation object for tests: IDispatch by name, the way a real
// automation server answers late-bound calls. Subclasses list their members
// and answer each call with the arguments in their natural order.
#pragma once

#include <oaidl.h>

#include <string>
#include <vector>

namespace marrowfen::testing {

// What a member call answers: S_OK with the result set, an error HRESULT, or
// DISP_E_EXCEPTION with `scode` and `description` as the server raises it.
struct Reply {
  Reply(HRESULT h = S_OK, SCODE s = 0, std::wstring d = {})
      : hr(h), scode(s), description(std::move(d)) {}
  HRESULT hr;
  SCODE scode;
  std::wstring description;
};

class FakeDispatch : public IDispatch {
 public:
  explicit FakeDispatch(std::vector<std::wstring> members) : members_(std::move(members)) {}
  virtual ~FakeDispatch() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* bad_arg) override;

 protected:
  // `put` is true for a property assignment, whose value is the last argument.
  virtual Reply call(const std::wstring& member, bool put, const std::vector<VARIANT*>& args,
                     VARIANT* result) = 0;
  // Lets a subclass refuse a call before looking at it: an error HRESULT
  // (such as RPC_E_CALL_REJECTED), or DISP_E_EXCEPTION with a code. Asked
  // once for each name lookup (`invoking` false) and each call.
  virtual Reply refusal(bool /*invoking*/) { return {}; }

 private:
  LONG refs_ = 1;
  std::vector<std::wstring> members_;
};

// Hands a new object to a VARIANT result (which takes the one reference).
void set_object(VARIANT* result, FakeDispatch* object);

}  // namespace marrowfen::testing
