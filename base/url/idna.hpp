// Domain to ASCII as the URL standard asks for it: UTS #46 non-transitional processing without
// STD3 rules, hyphen checks or DNS length checks. Non-ASCII labels and labels in Punycode go
// through libidn2; plain ASCII labels are only lower-cased.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::url {

// `domain` is UTF-8 text (already percent-decoded). Fails with "invalid domain" when a label
// cannot be converted or the result is empty.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace quelt::url
