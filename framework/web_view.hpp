// What windows and tile views have in common: a web view with a label that runs scripts, loads
// and reloads pages and tells its current URL. WebViewBackend is what a backend implements for
// it; WebView is the handle that Window and TileView build on (copies name the same view, and a
// handle of a closed view answers every operation with an error).
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"

namespace quelt::framework {

// One web view of a backend. Every method may be called from any thread; the backend moves the
// work to where its engine needs it. After the view has closed, every operation answers an
// error.
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  virtual const std::string &label() const = 0;
  virtual Status eval(const std::string &script) = 0;
  virtual Status navigate(const std::string &url) = 0;
  virtual Status reload() = 0;
  virtual Result<std::string> url() = 0;
  virtual Status show() = 0;
  virtual Status close() = 0;
  virtual bool is_closed() const = 0;
};

class WebView {
 public:
  explicit WebView(std::shared_ptr<WebViewBackend> impl) : impl_(std::move(impl)) {}

  const std::string &label() const;
  // Runs a script in the top-level document; does not wait for it (nothing is returned).
  Status eval(const std::string &script) const;
  Status navigate(const std::string &url) const;
  Status reload() const;
  // The current top-level URL.
  Result<std::string> url() const;
  Status show() const;
  Status close() const;
  bool is_closed() const;

 protected:
  // The backend as the kind of view it is (a Window's is a WindowBackend, and so on).
  template <class Backend>
  Backend &backend() const {
    return static_cast<Backend &>(*impl_);
  }

 private:
  std::shared_ptr<WebViewBackend> impl_;
};

}  // namespace quelt::framework
