// The hosts below queltapp.localhost: hosted-app hosts "app-<a>-<b>.queltapp.localhost" (A of 1
// to 13 and B of at least 1 characters of 0-9 and a-z) and the relay host
// "quelt-relay.queltapp.localhost".
#pragma once

#include <string_view>

namespace quelt::hosted {

inline constexpr std::string_view kHostedHostSuffix = ".queltapp.localhost";
inline constexpr std::string_view kRelayHost = "quelt-relay.queltapp.localhost";

enum class HostedHost { App, Relay, Unknown };

// The relay test ignores ASCII case; the app test takes the host exactly as it is, so only
// lower-case letters pass.
HostedHost classify_hosted_host(std::string_view host);

// Whether a host lies below queltapp.localhost (ASCII case ignored), the domain of the hosted
// road; the bare queltapp.localhost does not.
bool is_below_hosted_domain(std::string_view host);

}  // namespace quelt::hosted
