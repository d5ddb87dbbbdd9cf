#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "vigilo/config.hpp"

namespace vigilo {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kContextFailureExitCode = 101;

struct ContextJob {
  std::function<zarn::Result<zarn::Context>()> build;
  std::optional<zarn::Result<zarn::Context>> result;
};

extern "C" void* build_context_thread(void* data) noexcept {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "vigilo-context");
  try {
    job->result.emplace(job->build());
  } catch (const std::exception& error) {
    job->result.emplace(zarn::make_error(error.what()));
  } catch (...) {
    job->result.emplace(zarn::make_error("unknown failure"));
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(kContextFailureExitCode);
}

}  // namespace

namespace detail {

zarn::Context run_on_context_thread_or_exit(std::function<zarn::Result<zarn::Context>()> build) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread{};
  bool created = pthread_attr_init(&attributes) == 0;
  if (created) {
    created = pthread_attr_setstacksize(&attributes, kContextThreadStack) == 0 &&
              pthread_create(&thread, &attributes, &build_context_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!created) {
    fail("unable to create thread with 8MiB stack");
  }
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    fail("failed to create the generated application context: " +
         (job.result ? job.result->error().message : std::string("the thread ended without a result")));
  }
  return std::move(*job.result).value();
}

}  // namespace detail

zarn::Context create_context_or_exit(zarn::AssetTable assets, const zarn::PageAddresses& pages) {
  return detail::run_on_context_thread_or_exit([assets, pages] { return generate_context(assets, pages); });
}

}  // namespace vigilo
