/*
 * Runs a callable on a POSIX thread with a chosen stack size, waits for it, and turns pthread
 * error numbers into error results.
 */
#include "app/stack_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace quelt::app {

namespace {

// Receives a pointer to the caller's function object, which stays valid because
// run_on_thread_with_stack joins before it returns. An exception that leaves the function would
// end the process.
void *thread_main(void *arg) {
  (*static_cast<const std::function<void()> *>(arg))();
  return nullptr;
}

std::string system_error(int err) {
  return std::strerror(err);
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()> &fn) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) return make_error(system_error(err));
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (err == 0)
    err = pthread_create(&thread, &attr, thread_main, const_cast<std::function<void()> *>(&fn));
  // The attributes matter only up to pthread_create, so they are released here on success and
  // failure alike.
  pthread_attr_destroy(&attr);
  if (err != 0) return make_error(system_error(err));
  if (int join = pthread_join(thread, nullptr); join != 0) return make_error(system_error(join));
  return Status();
}

Result<std::size_t> current_thread_stack_size() {
  pthread_attr_t attr;
  if (int err = pthread_getattr_np(pthread_self(), &attr); err != 0)
    return make_error(system_error(err));
  std::size_t size = 0;
  int err = pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  if (err != 0) return make_error(system_error(err));
  return size;
}

}  // namespace quelt::app
