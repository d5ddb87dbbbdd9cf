#include "zarn/invoke.hpp"

#include <atomic>

namespace zarn {

struct InvokeResolver::State {
  explicit State(Reply r) : reply(std::move(r)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The last copy of a resolver that never answered answers for it, so no page waits forever.
  ~State() {
    if (!answered.exchange(true)) {
      deliver(make_error("the command ended without answering the call"));
    }
  }

  void answer(Result<nlohmann::json> result) {
    if (!answered.exchange(true)) {
      deliver(std::move(result));
    }
  }

  // Only the one thread that won the exchange gets here, once.
  void deliver(Result<nlohmann::json> result) noexcept {
    Reply taken = std::move(reply);
    reply = nullptr;
    if (taken) {
      try {
        taken(std::move(result));
      } catch (...) {
        // The reply goes back through a platform callback; nothing may escape into it.
      }
    }
  }

  std::atomic<bool> answered{false};
  Reply reply;
};

InvokeResolver::InvokeResolver(Reply reply) : m_state(std::make_shared<State>(std::move(reply))) {}

void InvokeResolver::resolve(nlohmann::json value) const { m_state->answer(std::move(value)); }

void InvokeResolver::reject(std::string message) const { m_state->answer(make_error(std::move(message))); }

namespace {

std::string described_type(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::binary:
      return "binary data";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "an unreadable value";
}

}  // namespace

Result<std::string> string_arg(const InvokeMessage& message, std::string_view key) {
  const auto invalid = [&](std::string_view what) {
    return make_error("invalid args `" + std::string(key) + "` for command `" + message.command + "`: " +
                      std::string(what));
  };
  if (std::holds_alternative<std::vector<std::uint8_t>>(message.body)) {
    return invalid("the call carried bytes where a value for the key was expected");
  }
  const auto& body = std::get<nlohmann::json>(message.body);
  if (!body.is_object()) {
    return invalid("expected an object holding the key, got " + described_type(body));
  }
  const auto found = body.find(key);
  if (found == body.end()) {
    return invalid("the key is missing");
  }
  if (!found->is_string()) {
    return invalid("expected a string, got " + described_type(*found));
  }
  return found->get<std::string>();
}

}  // namespace zarn
