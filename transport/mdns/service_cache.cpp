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

namespace {

// Makes room for `k` in `table` when needed. A source at its limit loses its own entry
// confirmed least recently; a full table loses the entry confirmed least recently of the
// source that holds most entries, so senders that fill the table push each other out, never
// a peer that holds fewer entries than they do.
template <class Table>
void make_room(Table &table, const std::string &k, const asio::ip::address &source) {
  if (table.count(k)) return;
  std::map<asio::ip::address, size_t> per_source;
  for (const auto &[key, e] : table) ++per_source[e.source];
  const bool source_full = per_source[source] >= ServiceCache::kMaxPerSource;
  if (!source_full && table.size() < ServiceCache::kMaxInstances) return;
  auto loser = table.end();
  auto rank = [&](const auto &e) {
    return std::pair(-static_cast<long>(per_source[e.source]), e.seen);
  };
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (source_full && it->second.source != source) continue;
    if (loser == table.end() || rank(it->second) < rank(loser->second)) loser = it;
  }
  if (loser != table.end()) table.erase(loser);
}

// When an entry counts as confirmed: now, unless the same source confirmed it less than
// kConfirmInterval ago. Repeating an announcement faster than peers announce gains nothing.
template <class Table>
Clock::time_point confirmed_at(const Table &table, const std::string &k,
                               const asio::ip::address &source, Clock::time_point now) {
  auto it = table.find(k);
  if (it != table.end() && it->second.source == source &&
      now - it->second.seen < ServiceCache::kConfirmInterval)
    return it->second.seen;
  return now;
}

}  // namespace

std::vector<ServiceEvent> ServiceCache::apply(const Message &m, Clock::time_point now,
                                              const asio::ip::address &source) {
  if (!m.response) return {};
  std::set<std::string> flushed;  // hosts whose address set this message replaces
  for (const auto &r : m.records) {
    const auto until = now + std::min<std::chrono::seconds>(std::chrono::seconds(r.ttl), kMaxTtl);
    const std::string k = key(r.name);
    switch (r.type) {
      case kPtr: {
        if (!names_equal(r.name, service_)) break;
        const std::string instance = key(r.target);
        if (r.ttl == 0) {
          ptr_.erase(instance);
          break;
        }
        make_room(ptr_, instance, source);
        const Origin origin{source, confirmed_at(ptr_, instance, source, now)};
        ptr_[instance] = Ptr{origin, r.target, until};
        break;
      }
      case kSrv: {
        if (r.ttl == 0) {
          srv_.erase(k);
          break;
        }
        make_room(srv_, k, source);
        const Origin origin{source, confirmed_at(srv_, k, source, now)};
        srv_[k] = Srv{origin, r.target, r.port, until};
        break;
      }
      case kTxt: {
        if (r.ttl == 0) {
          txt_.erase(k);
          break;
        }
        make_room(txt_, k, source);
        const Origin origin{source, confirmed_at(txt_, k, source, now)};
        txt_[k] = Txt{origin, r.txt, until};
        break;
      }
      case kA:
      case kAaaa: {
        if (r.ttl == 0) {
          if (auto it = addrs_.find(k); it != addrs_.end()) it->second.addrs.erase(r.address);
          break;
        }
        make_room(addrs_, k, source);
        const Origin origin{source, confirmed_at(addrs_, k, source, now)};
        auto &host = addrs_[k];
        static_cast<Origin &>(host) = origin;
        if (r.cache_flush && flushed.insert(k).second)
          host.addrs.clear();  // the message holds the whole set
        if (host.addrs.size() < kMaxAddresses || host.addrs.count(r.address))
          host.addrs[r.address] = until;
        break;
      }
      default:
        break;
    }
  }
  return diff();
}

std::vector<ServiceEvent> ServiceCache::expire(Clock::time_point now) {
  std::erase_if(ptr_, [&](const auto &e) { return e.second.until <= now; });
  std::erase_if(srv_, [&](const auto &e) { return e.second.until <= now; });
  std::erase_if(txt_, [&](const auto &e) { return e.second.until <= now; });
  for (auto &[k, host] : addrs_)
    std::erase_if(host.addrs, [&](const auto &e) { return e.second <= now; });
  std::erase_if(addrs_, [](const auto &e) { return e.second.addrs.empty(); });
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
    if (a == addrs_.end() || a->second.addrs.empty()) continue;
    ServiceEvent e;
    e.kind = ServiceEvent::Kind::Resolved;
    e.instance = ptr.name;
    e.port = s->second.port;
    for (const auto &[addr, until] : a->second.addrs) e.addresses.push_back(addr);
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
