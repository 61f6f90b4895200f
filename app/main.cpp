// quelt-desktop: the program's entry. The choice of the web view backend is made here and
// nowhere else.
#include <memory>

#include "app/run.hpp"
#include "base/log.hpp"
#include "framework/fake/fake_backend.hpp"

int main() {
  // No web view engine is part of this build yet: the program runs on the in-process backend,
  // whose windows show nothing; the event loop runs until the program is ended.
  auto backend = std::make_shared<quelt::framework::fake::FakeBackend>();
  return quelt::app::run(backend);
}
