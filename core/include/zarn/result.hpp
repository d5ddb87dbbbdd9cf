#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zarn {

// Whether trying again could help. Most failures may pass (a desktop heap exhausted for a moment on a
// busy terminal server, a folder the logon has not made yet); a few repeat whatever the retry (no
// browser runtime, no display, a bad setting) and end the program for good.
enum class Retry { MayHelp, Useless };

// The exit status of a program that failed to start for a reason that may pass: a supervisor starts
// it again. A failure that repeats ends with 1, and 0 is a wanted end.
inline constexpr int kMayPassExitStatus = 2;

// The exit status of a program the system closed so that an installer could replace its files (the
// session going on): a supervisor starts it again, unless it is being closed as well.
inline constexpr int kClosedForUpdateExitStatus = 4;

// An expected failure, carried as a value up to the one place that decides what to do with it.
struct Error {
  std::string message;
  Retry retry = Retry::MayHelp;
};

// C++20 has no std::expected; this is the small subset the code base needs.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(m_state); }
  const T& value() const& { return std::get<0>(m_state); }
  T&& value() && { return std::get<0>(std::move(m_state)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(m_state); }

 private:
  std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(std::move(error)), m_failed(true) {}

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return m_error; }

 private:
  Error m_error;
  bool m_failed = false;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// A failure that trying again would only repeat.
inline Error lasting_error(std::string message) { return Error{std::move(message), Retry::Useless}; }

// The exit status a start-up failure ends the program with.
inline int exit_status_of(const Error& error) { return error.retry == Retry::Useless ? 1 : kMayPassExitStatus; }

}  // namespace zarn
