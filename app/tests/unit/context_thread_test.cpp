// Building the context on its own thread with an 8 MiB stack, and the two
// ways that ends the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "app/context/app_context.hpp"
#include "util/panic.hpp"

namespace velmor::app::context {
namespace {

// The builder lambda runs on the new thread but writes to locals of this test, so the checks below
// rely on the call returning only after the lambda has finished. The thread must differ from the
// caller, carry the expected name and own the larger stack.
TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  std::optional<std::string> name;
  bool on_caller = true;
  const pthread_t caller = pthread_self();
  AppContext context = create_app_context_on_context_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    name = current_thread_name();
    on_caller = pthread_equal(caller, pthread_self());
    AppContext c;
    c.config.identity.identifier = "built on the context thread";
    return c;
  });
  EXPECT_EQ(context.config.identity.identifier, "built on the context thread");
  EXPECT_FALSE(on_caller);
  // At least, not exactly: the thread library may give a thread more stack than was asked for.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, std::string(kContextThreadName));
}

TEST(ContextThread, TheRealContextBuildsThere) {
  AppContext context = create_app_context_on_context_thread();
  EXPECT_EQ(context.package_info.name, "Velmor");
  EXPECT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.authority->allowed().size(), 55u);
}

TEST(ContextThreadDeathTest, AThreadThatCannotStartEndsTheProcessWithStatus101) {
  // With this style the child process starts the test binary afresh and runs only this test,
  // instead of going on from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Fails without ever calling the function it is handed, so the error text it returns must reach
  // the message printed at exit.
  ThreadSpawner refuse = [](ThreadOptions, std::function<void(std::stop_token)>) -> Result<Thread> {
    return fail("Resource temporarily unavailable (os error 11)");
  };
  EXPECT_EXIT(create_app_context_on_context_thread([] { return AppContext{}; }, refuse),
              ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: Resource temporarily unavailable "
              "\\(os error 11\\)");
}

TEST(ContextThreadDeathTest, APanicWhileBuildingEndsTheProcessWithStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern leaves the panic's source location open up to the end of its line, then fixes the
  // two lines that follow it.
  EXPECT_EXIT(create_app_context_on_context_thread([]() -> AppContext { panic("bad fixed data"); }),
              ::testing::ExitedWithCode(101),
              "thread 'generated-context-creation' panicked at [^\n]*\nbad fixed data\n"
              "the generated context panicked during its creation");
}

}  // namespace
}  // namespace velmor::app::context
