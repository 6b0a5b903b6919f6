// How long the selection window takes to appear, and what the process then
// holds in memory. Run it on the display to be measured, e.g.
//   xvfb-run -a build/src/ui/marrowfen_ui_startup_bench
// It starts itself several times (a start is the thing measured) and prints
// each start and the median.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  return 0;
}
