// The link to a running office: a UNO bridge over a connection such as
// "pipe,name=marrowfen", and the office's component context behind it.
#pragma once

#include <chrono>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace marrowfen::office {

// The connection description used when MARROWFEN_OFFICE is not set: a pipe,
// which is a Unix socket that only its owner can reach.
inline constexpr std::string_view kDefaultConnection = "pipe,name=marrowfen";

class Connection {
 public:
  // Retries while the office is not (yet) listening, for at most `patience`;
  // then fails with a description that says how to start an office listening
  // on `description`.
  static std::shared_ptr<Connection> open(std::string_view description,
                                          std::chrono::milliseconds patience);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const css::uno::Reference<css::uno::XComponentContext>& context() const { return context_; }
  const std::string& description() const { return description_; }

 private:
  Connection(std::string description, css::uno::Reference<css::bridge::XBridge> bridge,
             css::uno::Reference<css::uno::XComponentContext> context);

  std::string description_;
  css::uno::Reference<css::bridge::XBridge> bridge_;
  css::uno::Reference<css::uno::XComponentContext> context_;
};

// What a user is told when no office answers on `description`.
std::string how_to_start_office(std::string_view description);

}  // namespace marrowfen::office
