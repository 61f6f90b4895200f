#include "transport/mdns/service_cache.hpp"

#include <algorithm>
#include <cctype>

namespace quelt::transport::mdns {

std::string ServiceCache::key(std::string_view name) {
  std::string k(name);
  std::transform(k.begin(), k.end(), k.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return k;
}

std::vector<ServiceEvent> ServiceCache::apply(const Message &m, Clock::time_point now) {
  if (!m.response) return {};
  std::set<std::string> flushed;  // hosts whose address set this message replaces
  for (const auto &r : m.records) {
    const auto until = now + std::chrono::seconds(r.ttl);
    const std::string k = key(r.name);
    switch (r.type) {
      case kPtr:
        if (!names_equal(r.name, service_)) break;
        if (r.ttl == 0)
          ptr_.erase(key(r.target));
        else if (ptr_.size() < kMaxInstances || ptr_.count(key(r.target)))
          ptr_[key(r.target)] = {r.target, until};
        break;
      case kSrv:
        if (r.ttl == 0)
          srv_.erase(k);
        else if (srv_.size() < kMaxInstances || srv_.count(k))
          srv_[k] = Srv{r.target, r.port, until};
        break;
      case kTxt:
        if (r.ttl == 0)
          txt_.erase(k);
        else if (txt_.size() < kMaxInstances || txt_.count(k))
          txt_[k] = Txt{r.txt, until};
        break;
      case kA:
      case kAaaa: {
        if (r.ttl == 0) {
          if (auto it = addrs_.find(k); it != addrs_.end()) it->second.erase(r.address);
          break;
        }
        if (addrs_.size() >= kMaxInstances && !addrs_.count(k)) break;
        auto &set = addrs_[k];
        if (r.cache_flush && flushed.insert(k).second)
          set.clear();  // the message holds the whole set
        if (set.size() < kMaxAddresses || set.count(r.address)) set[r.address] = until;
        break;
      }
      default:
        break;
    }
  }
  return diff();
}

std::vector<ServiceEvent> ServiceCache::expire(Clock::time_point now) {
  std::erase_if(ptr_, [&](const auto &e) { return e.second.second <= now; });
  std::erase_if(srv_, [&](const auto &e) { return e.second.until <= now; });
  std::erase_if(txt_, [&](const auto &e) { return e.second.until <= now; });
  for (auto &[host, set] : addrs_)
    std::erase_if(set, [&](const auto &e) { return e.second <= now; });
  std::erase_if(addrs_, [](const auto &e) { return e.second.empty(); });
  return diff();
}

std::vector<ServiceEvent> ServiceCache::resolved() const {
  std::vector<ServiceEvent> out;
  for (const auto &[k, e] : reported_) out.push_back(e);
  return out;
}

std::vector<ServiceEvent> ServiceCache::diff() {
  std::map<std::string, ServiceEvent> now;
  for (const auto &[k, ptr] : ptr_) {
    auto s = srv_.find(k);
    if (s == srv_.end()) continue;
    auto a = addrs_.find(key(s->second.host));
    if (a == addrs_.end() || a->second.empty()) continue;
    ServiceEvent e;
    e.kind = ServiceEvent::Kind::Resolved;
    e.instance = ptr.first;
    e.port = s->second.port;
    for (const auto &[addr, until] : a->second) e.addresses.push_back(addr);
    std::stable_partition(e.addresses.begin(), e.addresses.end(),
                          [](const auto &x) { return x.is_v4(); });
    if (auto t = txt_.find(k); t != txt_.end()) e.txt = t->second.strings;
    now[k] = std::move(e);
  }
  std::vector<ServiceEvent> events;
  for (const auto &[k, e] : reported_)
    if (!now.count(k))
      events.push_back(ServiceEvent{ServiceEvent::Kind::Removed, e.instance, {}, 0, {}});
  for (const auto &[k, e] : now) {
    auto old = reported_.find(k);
    if (old == reported_.end() || old->second.addresses != e.addresses ||
        old->second.port != e.port || old->second.txt != e.txt)
      events.push_back(e);
  }
  reported_ = std::move(now);
  return events;
}

}  // namespace quelt::transport::mdns
