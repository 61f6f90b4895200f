// Windows and their web views. A Window is a handle: copies name the same window, and a
// handle of a closed window answers every operation with an error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/web_view.hpp"

namespace quelt::framework {

class WindowBackend;

enum class ScriptFrames { TopLevelOnly, AllFrames };

// A start script: runs at every document load before the page's own scripts, in the
// top-level document only or in every frame.
struct InitScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::TopLevelOnly;
};

enum class NavigationDecision { Allow, Deny };

// Called on the event-loop thread for each top-level navigation of the window's web view, with
// the full URL text. A refused navigation leaves the page where it was.
using NavigationHandler = std::function<NavigationDecision(const std::string &url)>;
// Called on the event-loop thread when the page asks for a new window (a link with a target, a
// script that opens a window) with the URL and the window features text. The framework never
// opens the new window; the handler may hand the URL elsewhere.
using NewWindowHandler = std::function<void(const std::string &url, const std::string &features)>;

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  Size size{800, 600};
  // A minimum inner size; a backend whose engine cannot enforce it keeps it as a hint.
  std::optional<Size> min_size;
  // Placed in the middle of the screen's work area when it opens.
  bool centered = false;
  // Whether the window manager offers to minimise the window (a hint where the engine has none).
  bool minimizable = true;
  std::vector<InitScript> init_scripts;
  NavigationHandler on_navigation;  // empty: every navigation is allowed
  NewWindowHandler on_new_window;   // empty: new-window requests are dropped
  bool devtools = false;
  bool resizable = true;
  bool always_on_top = false;
};

// A window with its web view (the web view carries the window's label).
class Window : public WebView {
 public:
  explicit Window(std::shared_ptr<WindowBackend> impl);

  // Brings the window to the front and un-minimises it.
  Status focus() const;
  // The window's title as last set (the title of its options until set_title).
  Result<std::string> title() const;
  Status set_title(const std::string &title) const;
  // Takes the window out of the minimised state; shows a hidden window (show()).
  Status unminimize() const;
  // Calls `listener` once, on the event-loop thread, when the window has been destroyed (closed
  // by the user or by close()). An error when the window has already gone; the listener is then
  // never called.
  Status on_destroyed(std::function<void()> listener) const;
  Status open_devtools() const;
};

}  // namespace quelt::framework
