// Running the document's Basic macros by name.
//
// The convention for workbook authors: a macro that can fail traps its error
// (On Error GoTo) and returns text beginning with "エラー", for example
// "エラー: シート「個別株推移」がありません". A runtime error that is not trapped never
// reaches a UNO caller (the office reports it in its own dialog and the call
// returns as if all went well), so the return value is the only way a failure
// can come back. Any other result, or none (a Sub), means success.
#pragma once

#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Sequence.hxx>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/uno/document.h"

namespace marrowfen::office {

inline constexpr std::string_view kFailurePrefix = "エラー";

class Macros {
 public:
  explicit Macros(std::shared_ptr<Document> document) : document_(std::move(document)) {}

  void run(std::string_view name, const css::uno::Sequence<css::uno::Any>& arguments);

 private:
  // "vnd.sun.star.script:Library.Module.name?..." of the first library and
  // module (Standard first) that declares it.
  std::string locate(std::string_view name);
  const std::map<std::string, std::string>& modules();

  std::shared_ptr<Document> document_;
  // The document's script provider, looked up once per workbook handle.
  css::uno::Reference<css::script::provider::XScriptProvider> provider_;
  // "Library.Module" to its source, read once per workbook handle.
  std::map<std::string, std::string> modules_;
  bool modules_read_ = false;
};

}  // namespace marrowfen::office
