// respond_hosted_request: the main page's answer to a pending hosted-app request (the command
// hosted_respond). The head gives the id, the status (100-999) and the headers; the frame's
// payload is the body. Headers that describe the transfer (transfer-encoding,
// content-encoding, content-length) are left out, the browser sets its own; every other name
// must be an HTTP token (stored lower-cased) and every value free of control characters but tab.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "hosted/hosted_requests.hpp"
#include "hosted/records.hpp"

namespace quelt::hosted {

// Builds the response; an invalid status or header is an error and completes nothing. An id
// that is no longer pending is not an error: the answer is dropped.
Status respond_hosted_request(HostedRequests &requests, HostedResponseHeader head,
                              std::vector<std::uint8_t> body);

// The headers of the response, in the order of the head; the error text of the first bad one.
Result<framework::Headers> hosted_response_headers(const json_io::TextMap &headers);

}  // namespace quelt::hosted
