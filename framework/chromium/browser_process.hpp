// The browser process: Debian's Chromium started with its DevTools pipe on descriptors 3 and 4
// (never a TCP debugging port), a private profile folder, and the flags that keep it from
// talking to the network on its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quelt::framework::chromium {

inline constexpr const char *kDefaultBrowserExecutable = "/usr/bin/chromium";
// The window class (WM_CLASS) of every window of the program; the desktop entry names it too.
inline constexpr const char *kWindowClass = "quelt-desktop";

struct BrowserOptions {
  std::string executable = kDefaultBrowserExecutable;
  std::filesystem::path profile_dir;  // created with mode 0700
  bool headless = true;
  bool no_sandbox = false;                // needed when running as root
  std::string first_url = "about:blank";  // the placeholder page of the first window
  // The language of the browser and of its pages ("nb"): its --lang and the accept-language
  // list that pages read as navigator.language(s). Empty leaves the browser's own default.
  std::string language;
  std::vector<std::string> extra_arguments;
};

// The command line (without the program name) for these options.
std::vector<std::string> browser_arguments(const BrowserOptions &options);

// Asks the running browser of `options` (the same profile) for another app-style window
// showing `url`: a short-lived second start of the browser hands the request to the running
// one and ends. Waits for it to end, at most `timeout`.
Status open_app_window(const BrowserOptions &options, const std::string &url,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

class BrowserProcess {
 public:
  // Creates the profile folder, then starts the browser in a process group of its own with
  // its pipe on descriptors 3 (browser reads) and 4 (browser writes). Its standard output and
  // error go to "browser.log" in the profile folder.
  static Result<std::unique_ptr<BrowserProcess>> start(const BrowserOptions &options);
  // Kills the browser when it still runs and reaps it.
  ~BrowserProcess();

  pid_t pid() const { return pid_; }
  // Our ends of the pipe; each can be taken once (the DevTools pipe then owns it).
  int take_to_browser_fd();
  int take_from_browser_fd();

  // Waits up to `timeout` for the browser to end; true when it has ended.
  bool wait_for_exit(std::chrono::milliseconds timeout);
  // How it ended, once it has: "exit code N" or "signal N".
  std::optional<std::string> exit_description() const;
  // SIGKILL to the browser's own process group, then reap.
  void kill();

 private:
  BrowserProcess() = default;
  pid_t pid_ = -1;
  int to_fd_ = -1;
  int from_fd_ = -1;
  std::optional<int> status_;
};

}  // namespace quelt::framework::chromium
