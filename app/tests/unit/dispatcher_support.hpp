// A headless application and a recorder of answers for the dispatcher's
// unit tests: calls are handed to the dispatcher as the framework would.
#pragma once

#include "app/commands/dispatcher.hpp"
#include "framework/app.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor::app::commands::testing {

struct Answer {
  bool ok = false;
  Json value;
  std::thread::id thread;
};

// Collects every answer given to the calls it made.
class AnswerLog {
 public:
  framework::Resolver resolver() {
    return framework::Resolver::to([this](bool ok, const Json& value) {
      std::lock_guard g(m_);
      answers_.push_back({ok, value, std::this_thread::get_id()});
      cv_.notify_all();
    });
  }
  // Waits (bounded) until `n` answers came.
  bool wait_for(size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return answers_.size() >= n; });
  }
  std::vector<Answer> answers() {
    std::lock_guard g(m_);
    return answers_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

// A headless application with a registry the test fills.
class DispatcherFixture : public ::testing::Test {
 protected:
  framework::App make_app(framework::Builder builder = {}) {
    framework::Context context;
    context.identifier = "app.velmor.test";
    return std::move(builder).build_headless(std::move(context));
  }

  // Calls `command` with `payload` from a page of `window`; answers whether
  // the dispatcher handled it.
  bool call(framework::AppHandle app, const std::shared_ptr<const CommandRegistry>& registry,
            const std::string& command, framework::Payload payload, AnswerLog& log,
            const std::string& window = "main") {
    framework::PageCall c;
    c.command = command;
    c.payload = std::move(payload);
    c.webview = framework::WebviewRef({}, window, 0);
    c.resolver = log.resolver();
    return dispatch_page_command(registry, std::move(app), c);
  }

  // Calls and waits for the single answer.
  Answer answer_of(framework::AppHandle app, const std::shared_ptr<const CommandRegistry>& registry,
                   const std::string& command, framework::Payload payload) {
    AnswerLog log;
    EXPECT_TRUE(call(std::move(app), registry, command, std::move(payload), log)) << command;
    EXPECT_TRUE(log.wait_for(1)) << command;
    auto answers = log.answers();
    return answers.empty() ? Answer{} : answers.front();
  }
};

}  // namespace velmor::app::commands::testing
