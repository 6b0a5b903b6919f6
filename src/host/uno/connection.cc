#include "host/uno/connection.h"

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/uno/XNamingService.hpp>
#include <com/sun/star/util/PathSubstitution.hpp>
#include <condition_variable>
#include <cppuhelper/bootstrap.hxx>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <rtl/bootstrap.hxx>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "host/uno/uno_guard.h"
#include "host/uno/uno_strings.h"

namespace marrowfen::office {
namespace {

using css::uno::Reference;

// The client must know the office's types before it can talk to it; without
// URE_BOOTSTRAP the runtime finds none and the first remote call crashes.
Reference<css::uno::XComponentContext> bootstrap_local() {
  if (std::getenv("URE_BOOTSTRAP") == nullptr) {
    rtl::Bootstrap::set("URE_BOOTSTRAP",
                        "vnd.sun.star.pathname:" MARROWFEN_LO_PROGRAM_DIR "/fundamentalrc");
  }
  try {
    return cppu::defaultBootstrap_InitialComponentContext();
  } catch (const cppu::BootstrapException& e) {
    throw Error("LibreOffice の UNO 実行環境を初期化できませんでした（" +
                excerpt(to_utf8(e.getMessage())) +
                "）。LibreOffice が " MARROWFEN_LO_PROGRAM_DIR
                " にインストールされているか確認してください");
  } catch (const css::uno::Exception& e) {
    throw Error(failed_call("LibreOffice の UNO 実行環境の初期化", e.Message));
  }
}

// One local runtime per process: bootstrapping is slow and meant to happen once.
const Reference<css::uno::XComponentContext>& local_context() {
  static const Reference<css::uno::XComponentContext> context = bootstrap_local();
  return context;
}

using Deadline = std::chrono::steady_clock::time_point;

Reference<css::connection::XConnection> connect_until(const rtl::OUString& description,
                                                      Deadline deadline) {
  const auto connector = css::connection::Connector::create(local_context());
  for (;;) {
    try {
      return connector->connect(description);
    } catch (const css::connection::NoConnectException&) {
      // The office may still be starting: it opens its pipe seconds after launch.
      constexpr auto kPause = std::chrono::milliseconds(200);
      if (std::chrono::steady_clock::now() + kPause > deadline) throw;
      std::this_thread::sleep_for(kPause);
    }
  }
}

void dispose(const Reference<css::bridge::XBridge>& bridge) {
  try {
    Reference<css::lang::XComponent> component(bridge, css::uno::UNO_QUERY);
    if (component.is()) component->dispose();
  } catch (const css::uno::Exception&) {
    // The office went away first; nothing is left to close.
  }
}

// What the first calls over a new bridge bring: the office's context, and an
// object of the office that only this bridge holds (its naming service, which
// the office makes for each asking). UNO gives a process one proxy for each
// object of the office, made by the bridge that met it first; a bridge that
// holds none of its own ends as soon as it is idle, which, when another
// connection of this process met the context first, comes so soon after its
// first answer that the answer itself may be lost. The anchor keeps it.
struct Handshake {
  Reference<css::uno::XComponentContext> context;
  Reference<css::uno::XInterface> anchor;
};

Handshake ask(const Reference<css::bridge::XBridge>& bridge) {
  Handshake got;
  const Reference<css::uno::XNamingService> naming(bridge->getInstance("StarOffice.NamingService"),
                                                   css::uno::UNO_QUERY);
  got.anchor = naming;
  got.context.set(naming.is() ? naming->getRegisteredObject("StarOffice.ComponentContext")
                              : bridge->getInstance("StarOffice.ComponentContext"),
                  css::uno::UNO_QUERY);
  return got;
}

// The first calls over a new bridge, made on a thread of its own: whatever
// accepted the connection may never answer (another program at that address,
// an office that hangs), and a UNO call has no timeout of its own. Disposing
// the bridge ends the waiting call with DisposedException. Whatever answers
// other than an office is taken for no office: NoConnectException.
Handshake handshake(const Reference<css::bridge::XBridge>& bridge, Deadline deadline) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    Handshake got;
  };
  const auto answer = std::make_shared<Answer>();
  std::thread asking([answer, bridge] {
    Handshake got;
    try {
      got = ask(bridge);
    } catch (const css::uno::Exception&) {
      got = Handshake();  // no answer, or not an office's: no context
    }
    const std::lock_guard lock(answer->mutex);
    answer->got = got;
    answer->done = true;
    answer->arrived.notify_all();
  });
  bool in_time = false;
  {
    std::unique_lock lock(answer->mutex);
    in_time = answer->arrived.wait_until(lock, deadline, [&] { return answer->done; });
  }
  // An answer that comes while the bridge is being disposed does not count.
  const bool answered = in_time && answer->got.context.is();
  if (!answered) dispose(bridge);
  asking.join();
  if (!answered) throw css::connection::NoConnectException();
  return answer->got;
}

}  // namespace

std::string configured_connection() {
  const char* configured = std::getenv("MARROWFEN_OFFICE");
  return (configured != nullptr && *configured != '\0') ? std::string(configured)
                                                        : std::string(kDefaultConnection);
}

std::string how_to_start_office(std::string_view description) {
  const std::string d = excerpt(description);
  return "LibreOffice に接続できませんでした（接続先: " + d +
         "）。\n"
         "ブックを開いた LibreOffice を、次のように接続を受け付ける設定で起動してから、もう一度実行"
         "してください:\n"
         "  soffice --calc \"--accept=" +
         d +
         ";urp;\" ブック.ods\n"
         "（すでに LibreOffice が起動している場合は、いったん終了してから上のように起動します。"
         "接続先は環境変数 MARROWFEN_OFFICE で変えられます）";
}

std::shared_ptr<Connection> Connection::open(std::string_view description,
                                             std::chrono::milliseconds patience) {
  // The bridge writes to the pipe without guarding against a closed peer: an
  // office that dies mid-run would kill this process with SIGPIPE instead of
  // letting the next call fail with DisposedException.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string d(description);
  const auto describe = [&] { return "LibreOffice（接続先: " + excerpt(d) + "）への接続"; };
  return guarded(describe, [&] {
    const auto now = std::chrono::steady_clock::now();
    try {
      const auto link =
          rtl::Reference<CountingLink>(new CountingLink(connect_until(to_ou(d), now + patience)));
      // An office answers within milliseconds once its pipe accepts; one that
      // accepted late in the wait still gets a moment.
      const auto deadline =
          std::max(now + patience, std::chrono::steady_clock::now() + kAnswerFloor);
      const auto bridge = css::bridge::BridgeFactory::create(local_context())
                              ->createBridge("", "urp", link.get(), nullptr);
      const auto got = handshake(bridge, deadline);
      return std::shared_ptr<Connection>(new Connection(d, bridge, got.context, got.anchor, link));
    } catch (const css::connection::NoConnectException&) {
      throw Error(how_to_start_office(d));
    }
  });
}

Connection::Connection(std::string description, Reference<css::bridge::XBridge> bridge,
                       Reference<css::uno::XComponentContext> context,
                       Reference<css::uno::XInterface> anchor, rtl::Reference<CountingLink> link)
    : description_(std::move(description)),
      bridge_(std::move(bridge)),
      context_(std::move(context)),
      anchor_(std::move(anchor)),
      link_(std::move(link)) {}

bool Connection::answers() const {
  try {
    return context_->getServiceManager().is();
  } catch (const css::uno::Exception&) {
    return false;  // the bridge is gone
  }
}

std::string Connection::profile() const {
  return to_utf8(
      css::util::PathSubstitution::create(context_)->substituteVariables("$(user)", true));
}

void Connection::abandon() { dispose(bridge_); }

long Connection::messages_sent() const { return link_->sent(); }
long Connection::messages_received() const { return link_->received(); }

// Disposing the bridge ends the connection cleanly and at a known moment,
// instead of leaving it to the runtime's teardown at process exit.
Connection::~Connection() {
  context_.clear();
  anchor_.clear();
  dispose(bridge_);
}

}  // namespace marrowfen::office
