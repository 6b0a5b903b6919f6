// A local stand-in of the quote service for tests and demos: the same wire
// format (cookie, crumb, quoteSummary, chart, error shapes, 429 pages) over
// plain HTTP on 127.0.0.1, from a data file of symbols (see standin_data.h).
//
//   market_standin --data FILE [--port N] [--latency-ms N] [--latency-sigma S]
//                  [--seed N] [--refuse-beyond N] [--retry-after S] [--crumb TEXT]
//                  [--log FILE] [--fail ENDPOINT=MODE[*COUNT|@N,M...]]...
//                  [--hold-after N [--held FILE] --release-when FILE|--release-when-held M]
//
// --latency-sigma spreads the delays lognormally around --latency-ms (their
// median), in a sequence that --seed fixes; --refuse-beyond N answers 429
// with Retry-After (--retry-after, 1 s by default) to a request that arrives
// while N others are being answered.
//
// --hold-after holds quote replies back until told (see standin_hold.h).
//
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections.
// Each connection is served on its own thread, so requests on several
// connections overlap; --log records each request with its connection and its
// times (see standin_log.h).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "standin_server.h"

namespace {

struct Options {
  std::string data_path;
  int port = 0;
  standin::LoadOptions load;
  std::string crumb = "St4nd/in+Cr";  // '/' and '+' to prove the client encodes it
  std::string log_path;
  std::vector<standin::FailRule> rules;
  standin::HoldOptions hold;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "market_standin: " << problem
            << "\nusage: market_standin --data FILE [--port N] [--latency-ms N]"
               " [--latency-sigma S] [--seed N] [--refuse-beyond N] [--retry-after S]"
               " [--crumb TEXT] [--log FILE] [--fail ENDPOINT=MODE[*COUNT|@N,M...]]..."
               " [--hold-after N [--held FILE] --release-when FILE|--release-when-held M]\n";
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) usage("missing value for " + name);
    const std::string value = argv[++i];
    if (name == "--data") {
      options.data_path = value;
    } else if (name == "--port") {
      options.port = std::stoi(value);
    } else if (name == "--latency-ms") {
      options.load.latency_ms = std::stoi(value);
    } else if (name == "--latency-sigma") {
      options.load.sigma = std::stod(value);
    } else if (name == "--seed") {
      options.load.seed = static_cast<unsigned>(std::stoul(value));
    } else if (name == "--refuse-beyond") {
      options.load.refuse_beyond = std::stoi(value);
    } else if (name == "--retry-after") {
      options.load.retry_after_s = std::stoi(value);
    } else if (name == "--crumb") {
      options.crumb = value;
    } else if (name == "--log") {
      options.log_path = value;
    } else if (name == "--fail") {
      options.rules.push_back(standin::parse_fail_rule(value));
    } else if (name == "--hold-after") {
      options.hold.after = std::stoi(value);
    } else if (name == "--held") {
      options.hold.held_path = value;
    } else if (name == "--release-when") {
      options.hold.release_path = value;
    } else if (name == "--release-when-held") {
      options.hold.release_when_held = std::stoi(value);
    } else {
      usage("unknown option " + name);
    }
  }
  if (options.data_path.empty()) usage("--data is required");
  if (options.hold.after >= 0 && options.hold.release_path.empty() &&
      options.hold.release_when_held <= 0) {
    usage("--hold-after needs --release-when or --release-when-held");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse_options(argc, argv);
    standin::Service service(standin::load_data(options.data_path), std::move(options.rules),
                             options.crumb);
    standin::RequestLog log(options.log_path);
    standin::Load load(options.load);
    standin::Hold hold(options.hold);
    int port = options.port;
    const int fd = standin::listen_on(port);
    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    standin::serve(fd, service, log, load, hold);
  } catch (const std::exception& e) {
    std::cerr << "market_standin: " << e.what() << "\n";
    return 1;
  }
}
