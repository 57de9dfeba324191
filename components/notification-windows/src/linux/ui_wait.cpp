/*
 * Puts the UI thread to sleep in one poll over an eventfd, a timerfd and the display connection,
 * and reports which of them ended the sleep. The descriptors stay readable until read, so the
 * caller has to consume a wakeup or tick it was told about, or the next wait returns at once.
 * Several wakes before one consume merge into one.
 */
#include "ui_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace velmor::notification {

namespace {

constexpr long kTickNanos = 50'000'000;

std::string os_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) +
         ")";
}

// The descriptors are non-blocking, so a counter at zero ends the loop with EAGAIN instead of
// hanging.
void read_counter(int fd) {
  uint64_t value;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::shared_ptr<Wakeup>> Wakeup::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(os_error("eventfd"));
  return std::shared_ptr<Wakeup>(new Wakeup(fd));
}

Wakeup::~Wakeup() {
  ::close(fd_);
}

void Wakeup::wake() {
  const uint64_t one = 1;
  // A full counter already wakes the thread; nothing more to do.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Wakeup::consume() {
  read_counter(fd_);
}

Result<std::unique_ptr<Ticker>> Ticker::create() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return fail(os_error("timerfd_create"));
  return std::unique_ptr<Ticker>(new Ticker(fd));
}

Ticker::~Ticker() {
  ::close(fd_);
}

void Ticker::set_running(bool running) {
  // Arming a running timer again would restart its 50 ms, and frequent calls could put off the
  // tick for ever.
  if (running == running_) return;
  itimerspec spec{};
  if (running) {
    spec.it_interval.tv_nsec = kTickNanos;
    spec.it_value.tv_nsec = kTickNanos;
  }
  if (::timerfd_settime(fd_, 0, &spec, nullptr) == 0) running_ = running;
}

void Ticker::consume() {
  read_counter(fd_);
}

WaitResult wait_for_work(const Wakeup& wakeup, const Ticker& ticker, int connection_fd) {
  pollfd fds[3] = {{wakeup.fd(), POLLIN, 0}, {ticker.fd(), POLLIN, 0}, {connection_fd, POLLIN, 0}};
  const nfds_t count = connection_fd >= 0 ? 3 : 2;
  WaitResult result;
  while (::poll(fds, count, -1) < 0) {
    if (errno != EINTR) return result;
  }
  // revents also carries POLLERR and POLLHUP, so a broken connection ends the wait as window
  // events.
  result.woken = fds[0].revents != 0;
  result.ticked = fds[1].revents != 0;
  result.window_events = count == 3 && fds[2].revents != 0;
  return result;
}

}  // namespace velmor::notification
