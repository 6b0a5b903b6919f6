// How long the selection window takes to appear, and what the process then
// holds in memory. Run it on the display to be measured, e.g.
//   scripts/with-xvfb build/src/ui/marrowfen_ui_startup_bench
// It starts itself several times (a start is the thing measured) and prints
// each start and the median. Then it prints what the progress window's
// reports cost the run's thread, against the same loop without them, and how
// many updates the window drew for them.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ui/qt/gui_thread.h"
#include "ui/qt/progress_window.h"
#include "ui/ui.h"

namespace {

constexpr int kStarts = 5;

double boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// When the kernel started this process, on the same clock (in clock ticks, so
// to about 10 ms): it covers loading the libraries, which main() cannot see.
double process_start_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22 is starttime
  return std::stod(field) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Notes the end of the window's first paint, then closes it.
class FirstPaint : public QObject {
 public:
  double drawn_ms = 0;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    if (drawn_ms == 0 && event->type() == QEvent::Paint && widget && widget->isWindow() &&
        widget->windowTitle() == QStringLiteral("更新選択")) {
      // Queued: runs once this paint has been handed to the display.
      QMetaObject::invokeMethod(
          widget,
          [this, widget] {
            drawn_ms = boot_clock_ms();
            widget->close();
          },
          Qt::QueuedConnection);
    }
    return false;
  }
};

int measure_once(char* argv0) {
  const double main_ms = boot_clock_ms();
  int argc = 1;
  char* argv[] = {argv0, nullptr};
  auto ui = marrowfen::open_ui(argc, argv);
  FirstPaint first_paint;
  qApp->installEventFilter(&first_paint);
  ui->select();
  std::printf("%.1f %.1f %ld\n", first_paint.drawn_ms - process_start_ms(),
              first_paint.drawn_ms - main_ms, resident_kib());
  return 0;
}

// Counts the updates queued to the progress window (each a call event).
class QueuedCalls : public QObject {
 public:
  std::atomic<long> count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
};

double ns_per_row(int rows, const std::function<void(int)>& row) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= rows; ++i) row(i);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         rows;
}

// A walk that reports every row as fast as it can, on the run's thread while
// the GUI thread runs its loop: the worst case of a walk reporting its rows.
void measure_progress_reports(char* argv0) {
  constexpr int kRows = 1'000'000;
  int argc = 1;
  char* argv[] = {argv0, nullptr};
  auto ui = marrowfen::open_ui(argc, argv);
  QueuedCalls calls;
  double bare_ns = 0, reported_ns = 0;
  ui->run_responsive([&] {
    auto window = ui->show_updating_window(marrowfen::Appearance::kAtOnce);
    auto* view = dynamic_cast<marrowfen::qt::QtProgressWindow&>(*window).widget();
    marrowfen::qt::on_gui_thread([&] { view->installEventFilter(&calls); });
    const auto line = [](int i) { return "買いウォッチ " + std::to_string(i) + " / 1000000 AAPL"; };
    std::size_t sink = 0;
    bare_ns = ns_per_row(kRows, [&](int i) { sink += line(i).size(); });
    reported_ns = ns_per_row(kRows, [&](int i) { window->show_progress(i, kRows, line(i)); });
    if (sink == 0) std::puts("");
    return 0;
  });
  std::printf(
      "progress reports: %.0f ns per row reported, %.0f ns per row without (x%.1f); "
      "%ld updates drawn for %d reports\n",
      reported_ns, bare_ns, reported_ns / bare_ns, calls.count.load(), kRows);
}

struct Sample {
  double from_exec, from_main;
  long rss_kib;
};

Sample run_child(const char* self) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(self, self, "--once", nullptr);
    _exit(127);
  }
  close(out[1]);
  char buffer[128] = {};
  const ssize_t got = read(out[0], buffer, sizeof buffer - 1);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  Sample s{};
  if (got <= 0 || std::sscanf(buffer, "%lf %lf %ld", &s.from_exec, &s.from_main, &s.rss_kib) != 3) {
    std::fputs("a start failed to report\n", stderr);
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--once") == 0) return measure_once(argv[0]);
  std::vector<Sample> samples;
  std::puts("start to selection window drawn (ms)   from main (ms)   resident (MiB)");
  for (int i = 0; i < kStarts; ++i) {
    const Sample s = run_child("/proc/self/exe");
    samples.push_back(s);
    std::printf("%36.0f %16.0f %16.1f\n", s.from_exec, s.from_main, s.rss_kib / 1024.0);
  }
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.from_exec < b.from_exec; });
  const Sample& median = samples[samples.size() / 2];
  std::printf("median: %.0f ms from exec, %.1f MiB resident\n", median.from_exec,
              median.rss_kib / 1024.0);
  // Last: the children are forked from a process without an application.
  measure_progress_reports(argv[0]);
  return 0;
}
