#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarn/backend/app_core.hpp"

namespace {

using nlohmann::json;

// An event loop of the test's own: the test thread is the main thread, and run() carries out each
// wake until quit.
class FakeToolkit final : public zarn::backend::Toolkit {
 public:
  zarn::Result<void> start(zarn::backend::AppCore&) override { return start_result; }
  bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }
  zarn::Result<void> wake(std::weak_ptr<zarn::backend::AppCore> core) override {
    std::lock_guard lock(m_mutex);
    if (unreachable) return zarn::make_error("the event loop cannot be reached");
    m_wakes.push_back(std::move(core));
    return {};
  }
  zarn::Result<void> run_after(std::chrono::milliseconds, std::function<void()>) override { return {}; }
  zarn::Result<int> run() override {
    while (!m_quit) pump();
    return 0;
  }
  void quit(int) override { m_quit = true; }
  void shut_down() override { ++shut_downs; }
  zarn::Result<void> check_accelerator(const std::string&) const override { return {}; }

  // Carries out the wakes so far, as the loop would.
  void pump() {
    std::deque<std::weak_ptr<zarn::backend::AppCore>> wakes;
    {
      std::lock_guard lock(m_mutex);
      wakes.swap(m_wakes);
    }
    for (auto& core : wakes) {
      if (auto live = core.lock()) live->drain();
    }
  }

  bool unreachable = false;
  zarn::Result<void> start_result;
  int shut_downs = 0;

 private:
  std::thread::id m_main_thread = std::this_thread::get_id();
  std::mutex m_mutex;
  std::deque<std::weak_ptr<zarn::backend::AppCore>> m_wakes;
  bool m_quit = false;
};

// A window that records when it is taken down.
struct FakeWindow final : zarn::backend::WindowCore {
  FakeWindow(std::string window_label, std::weak_ptr<zarn::App::Impl> owner, std::vector<std::string>& log)
      : WindowCore(std::move(window_label), std::move(owner)), m_log(log) {}
  zarn::Window handle() override { return zarn::Window(nullptr); }
  void destroy() override {
    alive = false;
    m_log.push_back("window " + label);
  }
  std::vector<std::string>& m_log;
};

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<FakeToolkit>();
    toolkit = owned.get();
    app = zarn::backend::AppCore::create(zarn::Context{}, std::move(owned));
  }
  FakeToolkit* toolkit = nullptr;
  std::shared_ptr<zarn::App::Impl> app;
};

TEST(AppCore, WorkFromAnyThreadRunsOnTheMainThreadInPostingOrder) {
  Fixture f;
  std::vector<std::string> order;
  ASSERT_TRUE(f.app->defer([&] { order.push_back("deferred"); }).ok());
  ASSERT_TRUE(f.app->post([&] { order.push_back("posted on the main thread"); }).ok());
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(f.app->post([&order, i, main = std::this_thread::get_id()] {
        EXPECT_NE(std::this_thread::get_id(), main);
        order.push_back("from another thread " + std::to_string(i));
      }).ok());
    }
  });
  other.join();
  f.toolkit->pump();
  EXPECT_EQ(order, (std::vector<std::string>{"posted on the main thread", "deferred", "from another thread 0",
                                             "from another thread 1", "from another thread 2"}));
}

TEST(AppCore, NothingRunsOnceTheLoopHasEndedOrCannotBeReached) {
  Fixture f;
  int runs = 0;
  f.toolkit->unreachable = true;
  auto refused = f.app->defer([&] { ++runs; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the event loop cannot be reached");
  f.toolkit->unreachable = false;

  ASSERT_TRUE(f.app->defer([&] { ++runs; }).ok());
  ASSERT_TRUE(f.app->defer([&] { f.app->request_exit(7); }).ok());
  auto code = f.app->run_loop();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), 7);
  EXPECT_EQ(runs, 1);
  for (auto outcome : {f.app->post([&] { ++runs; }), f.app->defer([&] { ++runs; })}) {
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "the event loop has ended");
  }
  f.toolkit->pump();
  EXPECT_EQ(runs, 1);
}

TEST(AppCore, CleanUpTakesTheWindowsDownFirstThenTheResourcesInReverseOrder) {
  Fixture f;
  std::vector<std::string> log;
  auto resource = [&log](std::string name) {
    return std::shared_ptr<void>(nullptr, [&log, name](void*) { log.push_back("resource " + name); });
  };
  f.app->adopt(resource("tray"));
  f.app->add_window(std::make_shared<FakeWindow>("main", f.app, log));
  f.app->adopt(resource("listener"));
  ASSERT_TRUE(f.app->defer([&] { log.push_back("queued work"); }).ok());

  f.app->cleanup();
  f.app->cleanup();
  f.toolkit->pump();
  EXPECT_EQ(log, (std::vector<std::string>{"window main", "resource listener", "resource tray"}));
  EXPECT_EQ(f.toolkit->shut_downs, 1);
  EXPECT_FALSE(f.app->find_window("main").has_value());
}

TEST(AppCore, CommandsWithoutAHandlerOrWithAFailingOneAreRejected) {
  Fixture f;
  std::vector<std::string> rejections;
  auto resolver = [&rejections] {
    return zarn::InvokeResolver([&rejections](zarn::Result<json> result) {
      rejections.push_back(result.ok() ? "resolved" : result.error().message);
    });
  };
  f.app->dispatch_command({"alert_detected", "main", "main", json::object()}, resolver());
  f.app->invoke_handler = [](zarn::App&, zarn::InvokeMessage, zarn::InvokeResolver) {
    throw std::runtime_error("the handler broke");
  };
  f.app->dispatch_command({"alert_detected", "main", "main", json::object()}, resolver());
  EXPECT_EQ(rejections, (std::vector<std::string>{"command alert_detected not found", "the handler broke"}));
}

class NamedPlugin final : public zarn::Plugin {
 public:
  NamedPlugin(std::string name, zarn::Result<void> outcome, std::vector<std::string>& log)
      : m_name(std::move(name)), m_outcome(std::move(outcome)), m_log(log) {}
  ~NamedPlugin() override { m_log.push_back("released " + m_name); }
  std::string_view name() const override { return m_name; }
  zarn::Result<void> initialize(zarn::App&) override {
    m_log.push_back("initialized " + m_name);
    return m_outcome;
  }

 private:
  std::string m_name;
  zarn::Result<void> m_outcome;
  std::vector<std::string>& m_log;
};

TEST(RunApp, AFailingAddOnStopsTheStartAndTheOnesBeforeItAreReleased) {
  std::vector<std::string> log;
  zarn::Builder::Impl builder;
  builder.plugins.push_back(std::make_unique<NamedPlugin>("first", zarn::Result<void>{}, log));
  builder.plugins.push_back(std::make_unique<NamedPlugin>("second", zarn::make_error("no lock"), log));
  builder.plugins.push_back(std::make_unique<NamedPlugin>("third", zarn::Result<void>{}, log));
  builder.setup = [&log](zarn::App&) -> zarn::Result<void> {
    log.push_back("setup");
    return {};
  };
  auto outcome = zarn::backend::run_app(std::move(builder), zarn::Context{}, std::make_unique<FakeToolkit>());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "add-on second: no lock");
  EXPECT_EQ(log, (std::vector<std::string>{"initialized first", "initialized second", "released second",
                                           "released first", "released third"}));
}

TEST(RunApp, SetupRunsInTheLoopAndExitYieldsItsCode) {
  zarn::Builder::Impl builder;
  builder.setup = [](zarn::App& app) -> zarn::Result<void> { return app.exit(3); };
  auto outcome = zarn::backend::run_app(std::move(builder), zarn::Context{}, std::make_unique<FakeToolkit>());
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value(), 3);
}

}  // namespace
