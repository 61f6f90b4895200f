/*
 * Moves the callback and its name into a new thread, which owns both after the caller returns.
 */
#include "base/detached_thread.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

namespace quelt {

bool start_detached(std::string_view name, std::function<void()> fn,
                    const ThreadRefused &on_failure) {
  // Linux keeps 15 bytes of a thread's name.
  std::string short_name(name.substr(0, 15));
  try {
    std::thread([short_name = std::move(short_name), fn = std::move(fn)] {
      ::pthread_setname_np(::pthread_self(), short_name.c_str());
      // An exception that leaves fn ends the program: the catch below sees only the caller's
      // thread.
      fn();
    }).detach();
    return true;
  } catch (const std::system_error &e) {
    if (on_failure) on_failure(e.what());
    return false;
  }
}

}  // namespace quelt
