// The workbook's launcher (docs/launcher.bas) against the headless office of
// these tests: a sheet name reaches the program it starts as MY_NAME, exactly,
// whatever it holds, and nothing else runs. The program here is a stand-in
// that notes what it was given.
#include <unistd.h>

#include <chrono>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "host/uno/office_documents.h"
#include "host/uno/uno_strings.h"
#include "office_test_base.h"
#include "sample_macros.h"

namespace marrowfen::testing {
namespace {

namespace fs = std::filesystem;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

class Launcher : public OfficeTest {
 protected:
  void SetUp() override {
    // A space in the program's place too: it is quoted as the name is.
    dir_ = fs::temp_directory_path() / ("marrowfen launcher " + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    program_ = dir_ / "marrowfen";
    std::ofstream(program_) << "#!/bin/sh\n"
                               "printf 'MY_NAME=[%s] args=%s\\n' \"$MY_NAME\" \"$#\" >>\""
                            << (dir_ / "started.log").string() << "\"\n";
    fs::permissions(program_, fs::perms::owner_all);
    OfficeTest::SetUp();
  }
  void TearDown() override {
    OfficeTest::TearDown();
    fs::remove_all(dir_);
  }
  void prepare(const office::ModelRef& model) override {
    OfficeTest::prepare(model);
    office::put_basic_module(model, "Standard", "Launcher", sample::kLauncher);
  }

  void launch(const std::string& name) {
    const auto script =
        Reference<css::script::provider::XScriptProviderSupplier>(model_, UNO_QUERY_THROW)
            ->getScriptProvider()
            ->getScript(office::to_ou(
                "vnd.sun.star.script:Standard.Launcher.marrowfenを起動?language=Basic&"
                "location=document"));
    const css::uno::Any arguments[] = {css::uno::Any(office::to_ou(name)),
                                       css::uno::Any(office::to_ou(program_.string()))};
    css::uno::Sequence<sal_Int16> out_index;
    css::uno::Sequence<css::uno::Any> out_values;
    script->invoke(css::uno::Sequence<css::uno::Any>(arguments, 2), out_index, out_values);
  }

  // The lines the started programs wrote, once there are `count` of them and
  // none of the programs runs any more: the launcher's Shell returns once its
  // program has started, so a program that should not have been started has
  // written its line by then too. Fewer if they are long in coming (15 s).
  std::multiset<std::string> started(size_t count) {
    std::multiset<std::string> lines;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      const bool running = programs_running();
      lines.clear();
      std::ifstream in(dir_ / "started.log");
      for (std::string line; std::getline(in, line);) lines.insert(line);
      if ((lines.size() >= count && !running) || std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }

  // Whether a started program is still running (not yet reaped: a process
  // whose command line names it).
  bool programs_running() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      const std::string line((std::istreambuf_iterator<char>(in)), {});
      if (line.find(program_.string()) != std::string::npos) return true;
    }
    return false;
  }

  fs::path dir_;
  fs::path program_;
};

TEST_F(Launcher, TheSheetNameReachesTheProgramExactly) {
  const std::string trap = (dir_ / "pwned").string();
  const std::string names[] = {
      "保有株管理",
      "all",
      "a b  c",
      "tab\there",
      "it's",
      "say \"hi\"",
      "$(touch '" + trap + "'); `touch " + trap + "` | x",
  };
  for (const auto& name : names) launch(name);
  std::multiset<std::string> expected;
  for (const auto& name : names) expected.insert("MY_NAME=[" + name + "] args=0");
  EXPECT_EQ(started(expected.size()), expected);
  EXPECT_FALSE(fs::exists(trap));
}

TEST_F(Launcher, ANameWithBothQuotesIsRefused) {
  launch("it's \"both\"");  // refused with a message box (none in a headless office)
  launch("after");
  launch("and after");
  EXPECT_EQ(started(2),
            (std::multiset<std::string>{"MY_NAME=[after] args=0", "MY_NAME=[and after] args=0"}));
}

}  // namespace
}  // namespace marrowfen::testing
