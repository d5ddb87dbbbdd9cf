#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zarn/result.hpp"

namespace zarn {

// Arguments of a command call: a JSON value, or raw bytes when the page sent a byte payload.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct InvokeMessage {
  std::string command;
  std::string window_label;   // from the web view that made the request, never from request data
  std::string webview_label;
  InvokeBody body;
};

// Answers one call exactly once, from any thread, now or later. Answers after the first are ignored;
// a resolver dropped without an answer rejects the call so the page's promise never hangs.
class InvokeResolver {
 public:
  using Reply = std::function<void(Result<nlohmann::json>)>;
  explicit InvokeResolver(Reply reply);

  void resolve(nlohmann::json value = nullptr) const;
  void reject(std::string message) const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// The command's string argument `key`, or the invalid-argument error naming the key and command.
Result<std::string> string_arg(const InvokeMessage& message, std::string_view key);

}  // namespace zarn
