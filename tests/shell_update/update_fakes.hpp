// Fakes for the shell-update operations: an updater that answers from its fields and counts its
// calls, scripted dialogs that record what they showed, a tray item, and a host around them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "shell_update/update_host.hpp"
#include "tests/support/scripted_dialogs.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::shell_update::testing {

// Stands in for the updater, dialogs, tray item and surroundings of the update operations, so that
// tests choose each answer and read back each call. A test sets fields on a FakeHost, passes its
// host member to the code under test and then looks at the recorded lists. The updater can hold a
// check open: set hold_check, start the check on another thread, call wait_until_checking and
// finally release_check. Its methods share one mutex, while the host has another for the lists
// that its callbacks fill. Reading dialogs or scripts through a take call returns what is new
// since the last one.
class FakeUpdater : public Updater {
 public:
  Result<std::optional<Release>> check(const std::string &endpoint, std::string_view) override {
    std::unique_lock lock(mutex);
    endpoints.push_back(endpoint);
    ++checks;
    // The address and the count are recorded before the hold, so a test can read them while the
    // check is still open.
    if (hold_check) {
      checking = true;
      // Wakes a test that is waiting in wait_until_checking.
      changed.notify_all();
      // Waiting gives up the mutex, without which release_check could not get in to end the hold.
      changed.wait(lock, [&] { return !hold_check; });
    }
    // Looked at after the hold, so the result can still be changed while a check is held. An error
    // wins over an offered version.
    if (!check_error.empty()) return make_error(check_error);
    if (offered.empty()) return std::optional<Release>();
    return std::optional<Release>(Release{.version = offered, .url = "https://u/" + offered});
  }
  Result<Bytes> download(const Release &release) override {
    std::lock_guard lock(mutex);
    ++downloads;
    if (!download_error.empty()) return make_error(download_error);
    // The version's characters serve as the artifact: "0.2.0" gives 5 bytes, by which tests
    // recognise whose download they have.
    return Bytes(release.version.begin(), release.version.end());
  }
  bool can_install() const override { return installable; }
  Status install(const Release &release, ByteView artifact) override {
    std::lock_guard lock(mutex);
    // Recorded before the error is looked at, so failed installations appear in the list too.
    installed.push_back(release.version + ":" + std::string(as_text(artifact)));
    // Called with the mutex held. The function may change the host's state but must not call a
    // method here that locks, as that would deadlock.
    if (during_install) during_install();
    if (!install_error.empty()) return make_error(install_error);
    return {};
  }

  // Lets a held check go on.
  void release_check() {
    std::lock_guard lock(mutex);
    hold_check = false;
    changed.notify_all();
  }
  void wait_until_checking() {
    std::unique_lock lock(mutex);
    // Returns at once if the check has already arrived. The flag is not reset here, so a test that
    // holds a second check has to clear it first.
    changed.wait(lock, [&] { return checking; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool hold_check = false, checking = false;
  std::string offered;  // empty: nothing newer
  std::string check_error, download_error, install_error;
  bool installable = true;
  std::function<void()> during_install;
  int checks = 0, downloads = 0;
  std::vector<std::string> endpoints, installed;
};

// The scripted dialogs of the tests, read back as "kind|title|text" lines for messages and
// "question|title|text|first|second" for questions.
class DialogScript {
 public:
  // The next questions' answers: true the first button, false the second.
  void answer(std::initializer_list<bool> answers) {
    for (bool a : answers)
      backend->queue(a ? platform::QuestionAnswer::first : platform::QuestionAnswer::second);
  }
  // The dialogs shown since the last take.
  std::vector<std::string> take() {
    // Indexed by the numeric value of the message kind, so the order must follow that enumeration.
    static const char *kinds[] = {"info", "warning", "error"};
    auto all = backend->asked();
    std::vector<std::string> out;
    // The backend keeps all dialogs it was asked for; those before seen_ were returned by earlier
    // calls.
    for (std::size_t i = seen_; i < all.size(); ++i) {
      if (auto *m = std::get_if<platform::MessageDialog>(&all[i]))
        out.push_back(std::string(kinds[static_cast<int>(m->kind)]) + "|" + m->title + "|" +
                      m->text);
      else if (auto *q = std::get_if<platform::QuestionDialog>(&all[i]))
        out.push_back("question|" + q->title + "|" + q->text + "|" + q->first_label + "|" +
                      q->second_label);
    }
    seen_ = all.size();
    return out;
  }
  std::shared_ptr<testing_support::ScriptedDialogs> backend =
      std::make_shared<testing_support::ScriptedDialogs>();

 private:
  std::size_t seen_ = 0;
};

class FakeMenuItem : public UpdateMenuItem {
 public:
  bool enabled() const override {
    std::lock_guard lock(mutex);
    return enabled_;
  }
  void set_label(std::string label) override {
    std::lock_guard lock(mutex);
    label_ = std::move(label);
    // Only a label change is recorded, with the enabled state of that moment. A change of
    // set_enabled shows up no earlier than in the next entry.
    history.push_back(label_ + (enabled_ ? "" : " (disabled)"));
  }
  void set_enabled(bool enabled) override {
    std::lock_guard lock(mutex);
    enabled_ = enabled;
  }
  std::string label() const {
    std::lock_guard lock(mutex);
    return label_;
  }
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex;
  std::string label_;
  bool enabled_ = true;
  std::vector<std::string> history;
};

// A host with the fakes, an app data folder of its own and a clock the test sets.
struct FakeHost {
  testing_support::TempDir data{"appdata"};
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  DialogScript dialogs;
  std::shared_ptr<ShellUpdates> state = std::make_shared<ShellUpdates>();
  // Stands still until a test moves it, which makes the limits of the interval exact.
  MonoClock::time_point clock = MonoClock::time_point(std::chrono::hours(1000));
  std::vector<std::string> scripts, links, web_pushes;
  int relaunches = 0;
  bool portable = false;
  LanguageIndex language = 0;
  // Holds a success without a build by default, meaning nothing newer. Tests assign a build or an
  // error.
  Result<std::optional<web_bundle::WebBuild>> web = std::optional<web_bundle::WebBuild>();
  // Guards the scripts, links and web pushes, which callbacks may fill from other threads.
  std::mutex mutex;
  UpdateHost host;

  FakeHost() {
    // This and the callbacks below capture the address of the host, so it must stay in place and
    // outlive the threads that use it.
    state->now = [this] { return clock; };
    host.state = state;
    host.updater = updater;
    host.version = "0.1.29";
    host.release_base = "https://updates.test/desktop";
    host.downloads_site = "https://site.test";
    host.app_data_dir = [this]() -> Result<std::filesystem::path> { return data.path(); };
    // Read anew at each call, like the language and the clock, so a test can change the field
    // after the host is built.
    host.portable = [this] { return portable; };
    host.eval_in_main = [this](const std::string &script) -> Status {
      std::lock_guard lock(mutex);
      scripts.push_back(script);
      return {};
    };
    host.language = [this] { return language; };
    host.dialogs = dialogs.backend;
    host.open_link = [this](const std::string &link) -> Status {
      std::lock_guard lock(mutex);
      links.push_back(link);
      return {};
    };
    host.check_web_update = [this] { return web; };
    host.push_web_update = [this](const std::string &version) {
      std::lock_guard lock(mutex);
      web_pushes.push_back(version);
    };
    host.relaunch_web = [this] { ++relaunches; };
  }

  std::vector<std::string> take_scripts() {
    std::lock_guard lock(mutex);
    // Leaves an empty list behind, so the next take holds later scripts alone.
    return std::exchange(scripts, {});
  }
};

}  // namespace quelt::shell_update::testing
