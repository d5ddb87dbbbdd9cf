#include <gtest/gtest.h>

#include <thread>

#include "zarn/invoke.hpp"

namespace {

using nlohmann::json;

struct Replies {
  std::vector<zarn::Result<json>> received;
  zarn::InvokeResolver::Reply sink() {
    return [this](zarn::Result<json> result) { received.push_back(std::move(result)); };
  }
};

TEST(InvokeResolver, AnswersOnceAndIgnoresLaterAnswers) {
  Replies replies;
  {
    zarn::InvokeResolver resolver(replies.sink());
    const zarn::InvokeResolver copy = resolver;
    copy.resolve(json{{"ok", true}});
    resolver.reject("too late");
    resolver.resolve();
  }
  ASSERT_EQ(replies.received.size(), 1u);
  ASSERT_TRUE(replies.received[0].ok());
  EXPECT_EQ(replies.received[0].value(), (json{{"ok", true}}));
}

TEST(InvokeResolver, DroppedWithoutAnswerRejects) {
  Replies replies;
  { zarn::InvokeResolver resolver(replies.sink()); }
  ASSERT_EQ(replies.received.size(), 1u);
  ASSERT_FALSE(replies.received[0].ok());
  EXPECT_EQ(replies.received[0].error().message, "the command ended without answering the call");
}

TEST(InvokeResolver, RacingThreadsAnswerOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> answers{0};
    {
      zarn::InvokeResolver resolver([&](zarn::Result<json>) { ++answers; });
      std::thread a([resolver] { resolver.resolve(1); });
      std::thread b([resolver] { resolver.reject("no"); });
      a.join();
      b.join();
    }
    EXPECT_EQ(answers.load(), 1);
  }
}

TEST(InvokeResolver, AThrowingReplyDoesNotEscape) {
  zarn::InvokeResolver resolver([](zarn::Result<json>) { throw std::runtime_error("boom"); });
  EXPECT_NO_THROW(resolver.resolve());
}

zarn::InvokeMessage message(zarn::InvokeBody body) {
  return zarn::InvokeMessage{"alert_detected", "main", "main", std::move(body)};
}

TEST(StringArg, TakesTheStringAndIgnoresOtherKeys) {
  for (const std::string name : {"", "Fire drill, building 2", "Évacuation ✓"}) {
    const auto value = zarn::string_arg(message(json{{"name", name}, {"other", 5}}), "name");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), name);
  }
}

TEST(StringArg, RefusesWithTheKeyTheCommandAndWhatWasWrong) {
  const std::string prefix = "invalid args `name` for command `alert_detected`: ";
  const std::vector<std::pair<zarn::InvokeBody, std::string>> cases = {
      {json::object(), "the key is missing"},
      {json{{"Name", "x"}}, "the key is missing"},
      {json{{"name", 5}}, "expected a string, got a number"},
      {json{{"name", 1.5}}, "expected a string, got a number"},
      {json{{"name", nullptr}}, "expected a string, got null"},
      {json{{"name", json::object()}}, "expected a string, got an object"},
      {json{{"name", json::array({"x"})}}, "expected a string, got an array"},
      {json{{"name", true}}, "expected a string, got a boolean"},
      {std::vector<std::uint8_t>{'x'}, "the call carried bytes where a value for the key was expected"},
      {std::vector<std::uint8_t>{}, "the call carried bytes where a value for the key was expected"},
      {json::array({"x"}), "expected an object holding the key, got an array"},
      {json("x"), "expected an object holding the key, got a string"},
      {json(nullptr), "expected an object holding the key, got null"},
  };
  for (const auto& [body, what] : cases) {
    const auto value = zarn::string_arg(message(body), "name");
    ASSERT_FALSE(value.ok()) << what;
    EXPECT_EQ(value.error().message, prefix + what);
  }
}

}  // namespace
