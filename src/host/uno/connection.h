// The link to a running office: a UNO bridge over a connection such as
// "pipe,name=marrowfen", and the office's component context behind it.
#pragma once

#include <atomic>
#include <chrono>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <memory>
#include <rtl/ref.hxx>
#include <string>
#include <string_view>

#include "host/uno/counting_link.h"

namespace marrowfen::office {

// The connection description used when MARROWFEN_OFFICE is not set: a pipe,
// which is a Unix socket that only its owner can reach.
inline constexpr std::string_view kDefaultConnection = "pipe,name=marrowfen";

// How long an office that accepted the connection may take to answer the
// bridge's first call, at the least: an office answers in milliseconds.
inline constexpr std::chrono::seconds kAnswerFloor{2};

// The connection of the user's office: MARROWFEN_OFFICE, else kDefaultConnection.
std::string configured_connection();

class Connection {
 public:
  // Retries while the office is not (yet) listening, then waits for it to
  // answer over the new bridge, for at most `patience` in all (or kAnswerFloor
  // after connecting, when that is later); then fails with a description that
  // says how to start an office listening on `description`. Calls made over
  // the connection afterwards have no bound: see base/pending_call.h.
  static std::shared_ptr<Connection> open(std::string_view description,
                                          std::chrono::milliseconds patience);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const css::uno::Reference<css::uno::XComponentContext>& context() const { return context_; }
  const std::string& description() const { return description_; }
  // UNO messages sent to the office (calls, replies to its calls, and the
  // releases of its objects) and received from it, since the connection opened.
  long messages_sent() const;
  long messages_received() const;
  // Whether the office still answers over the bridge: one remote call. A
  // failed call on a document is either a document that was closed or an
  // office that went away, and only the office can tell.
  bool answers() const;
  // The office's user profile, "file:///.../user": one office runs on a
  // profile, so this names the office to every process connected to it. One
  // remote call.
  std::string profile() const;
  // Ends the connection, from any thread: a call waiting for the office, and
  // every call after it, fails with DisposedException. For a run past its
  // time, whose office may never answer again.
  void abandon();
  // Workbook macros run over the connection (see Document::macro_runs).
  unsigned long macro_runs() const { return macro_runs_; }
  void count_macro_run() { ++macro_runs_; }

 private:
  Connection(std::string description, css::uno::Reference<css::bridge::XBridge> bridge,
             css::uno::Reference<css::uno::XComponentContext> context,
             css::uno::Reference<css::uno::XInterface> anchor, rtl::Reference<CountingLink> link);

  std::string description_;
  css::uno::Reference<css::bridge::XBridge> bridge_;
  css::uno::Reference<css::uno::XComponentContext> context_;
  // Keeps the bridge from ending while it is idle (connection.cc, Handshake).
  css::uno::Reference<css::uno::XInterface> anchor_;
  rtl::Reference<CountingLink> link_;
  std::atomic<unsigned long> macro_runs_{0};
};

// What a user is told when no office answers on `description`.
std::string how_to_start_office(std::string_view description);

}  // namespace marrowfen::office
