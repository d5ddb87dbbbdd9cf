#pragma once

// A stand-in engine for the page host: records what the host asks of it, runs the host's timers on a
// clock of its own, and holds probe answers until a test gives them.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser_host/page_host.hpp"

namespace browser_host::testing {

class FakePage final : public PageAdapter {
 public:
  class Timer final : public PageTimer {
   public:
    Timer(FakePage& page, std::function<void()> on_fire) : m_page(page), fire(std::move(on_fire)) {
      m_page.m_timers.push_back(this);
    }
    ~Timer() override { std::erase(m_page.m_timers, this); }
    void start(std::chrono::milliseconds delay) override { due = m_page.m_now + delay; }
    void stop() override { due.reset(); }

    FakePage& m_page;
    std::function<void()> fire;
    std::optional<PageClock::time_point> due;
  };

  void load(const std::string& url) override { calls.push_back("load " + url); }
  bool load_blank() override {
    calls.push_back("blank");
    return blank_starts;
  }
  void run_script(const std::string& script) override { calls.push_back("script " + script); }
  // The answer is the monitor's report a test set (probe_result), as the engine hands it over.
  void probe(const std::string& script, std::function<void(std::string_view)> answered) override {
    ++probes;
    last_probe_script = script;
    if (answers_probes) {
      answered(probe_result);
    } else {
      unanswered.push_back(std::move(answered));
    }
  }
  bool recreate() override {
    calls.push_back("recreate");
    return recreates;
  }
  bool end_web_process() override {
    calls.push_back("end web process");
    return true;
  }
  std::unique_ptr<PageTimer> make_timer(std::function<void()> fire) override {
    return std::make_unique<Timer>(*this, std::move(fire));
  }
  PageClock::time_point now() const override { return m_now; }
  bool reports_requests() const override { return requests_reported; }
  double random() const override { return 0.5; }
  std::optional<PageClock::time_point> last_input() const override { return input; }

  // Moves the clock on by step, firing every timer that falls due on the way, in order.
  void advance(std::chrono::milliseconds step) {
    const auto end = m_now + step;
    for (;;) {
      Timer* next = nullptr;
      for (Timer* timer : m_timers) {
        if (timer->due && *timer->due <= end && (!next || *timer->due < *next->due)) next = timer;
      }
      if (!next) break;
      m_now = std::max(m_now, *next->due);
      next->due.reset();
      next->fire();
    }
    m_now = end;
  }

  std::ptrdiff_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
  // Whether a call starting with prefix was made.
  bool called(std::string_view prefix) const {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) { return call.starts_with(prefix); });
  }
  // Answers the probes the page held back.
  void answer_probes() {
    for (auto& answer : std::exchange(unanswered, {})) answer(probe_result);
  }

  std::vector<std::string> calls;
  bool blank_starts = true;
  bool answers_probes = true;
  int probes = 0;
  std::vector<std::function<void(std::string_view)>> unanswered;
  std::string probe_result;
  std::string last_probe_script;
  bool recreates = true;
  std::optional<PageClock::time_point> input;
  bool requests_reported = false;

 private:
  PageClock::time_point m_now = PageClock::time_point{} + std::chrono::hours(1);
  std::vector<Timer*> m_timers;
};

}  // namespace browser_host::testing
