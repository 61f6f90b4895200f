// The relay between the agent client (standard input and output) and the shell (the agent
// socket): each line is passed on as it was read with a single line feed as its ending; lines
// of white space only are dropped when they come from the client. The requests on their way
// are kept (PendingRequests) so that, when the connection to the shell ends or fails, the relay
// answers each of them itself.
//
// One line is in flight at a time: while it is being written, neither side is read. The relay
// runs until one side ends and tells the exit code:
//   - standard input ends, fails or sends a line that is not UTF-8 (or too long): 0, pending
//     requests not answered;
//   - the socket ends, fails or sends such a line: pending requests answered "Quelt ended the
//     connection", the diagnostic "Quelt ended the connection (disconnected by the user, agent
//     access switched off, or Quelt quit)", 0;
//   - writing to the socket fails: pending requests answered "lost the connection to Quelt", 1;
//   - writing to standard output fails: 0, pending requests not answered.
// SIGPIPE must be ignored, so that a closed reader shows as a failed write.
#pragma once

namespace quelt::mcp {

struct RelayStreams {
  int input = 0;        // the client's requests
  int output = 1;       // to the client
  int socket = -1;      // the connected agent socket
  int diagnostics = 2;  // where the relay's one diagnostic line goes
};

int relay_messages(const RelayStreams &streams);

}  // namespace quelt::mcp
