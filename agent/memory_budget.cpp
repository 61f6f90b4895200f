#include "agent/memory_budget.hpp"

#include "base/json_write.hpp"

namespace quelt::agent {

bool ByteBudget::try_take(size_t n) {
  size_t now = held_.load();
  do {
    if (n > limit_ || now > limit_ - n) return false;
  } while (!held_.compare_exchange_weak(now, now + n));
  return true;
}

void ByteBudget::give_back(size_t n) {
  if (n == 0) return;
  held_.fetch_sub(n);
  released_.set(0);
}

ConnectionMemory::ConnectionMemory(size_t limit, std::shared_ptr<ByteBudget> all)
    : own_(limit), all_(std::move(all)) {}

ConnectionMemory::~ConnectionMemory() {
  all_->give_back(own_.held());
}

bool ConnectionMemory::try_take(size_t n) {
  if (!own_.try_take(n)) return false;
  if (all_->try_take(n)) return true;
  own_.give_back(n);
  return false;
}

void ConnectionMemory::take_anyway(size_t n) {
  own_.take_anyway(n);
  all_->take_anyway(n);
}

void ConnectionMemory::give_back(size_t n) {
  own_.give_back(n);
  all_->give_back(n);
}

bool ConnectionMemory::fits(size_t n) const {
  auto room = [n](const ByteBudget &b) {
    size_t held = b.held();
    return n <= b.limit() && held <= b.limit() - n;
  };
  return room(own_) && room(*all_);
}

HeldBytes &HeldBytes::operator=(HeldBytes &&other) noexcept {
  if (this != &other) {
    reset();
    memory_ = std::move(other.memory_);
    n_ = other.n_;
    other.n_ = 0;
  }
  return *this;
}

void HeldBytes::reset() {
  if (memory_ && n_ > 0) memory_->give_back(n_);
  memory_.reset();
  n_ = 0;
}

LineCost line_cost(std::string_view line) {
  // Values: at most one at the start and one after each comma or opening bracket. Members: one
  // per colon. Both are counted outside strings only.
  size_t values = 1, members = 0;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == ',' || c == '[' || c == '{')
      ++values;
    else if (c == ':')
      ++members;
  }
  // While parsing, each value is a value of its own in a vector that may have grown to twice its
  // size, with an allocation of its own for a string or a container; each member has its key
  // beside its value. The characters of strings are there once more than in the line.
  constexpr size_t kValueWhileReading = 2 * sizeof(json_io::OrderedJson) + 32;
  constexpr size_t kMemberWhileReading = 2 * sizeof(std::string) + 32;
  constexpr size_t kValueHeld = 2 * sizeof(json_io::OrderedJson) + 8;
  constexpr size_t kMemberHeld = 2 * sizeof(std::string) + 32;
  LineCost cost;
  cost.reading = 2 * line.size() + values * kValueWhileReading + members * kMemberWhileReading;
  cost.held = line.size() + values * kValueHeld + members * kMemberHeld;
  return cost;
}

std::string mib_text(size_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace quelt::agent
