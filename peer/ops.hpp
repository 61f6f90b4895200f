// The arms of `Dispatcher::dispatch`, one per op. Each takes the request head (and, for bind
// and write, the payload) and answers the reply head and payload, or an error text.
#pragma once

#include <asio/awaitable.hpp>

#include "peer/dispatcher.hpp"

namespace quelt::peer {

asio::awaitable<Result<OpReply>> op_bind(Dispatcher &d, const Json &head, ByteView payload);

asio::awaitable<Result<OpReply>> op_connect(Dispatcher &d, const Json &head);
asio::awaitable<Result<OpReply>> op_write(Dispatcher &d, const Json &head, ByteView payload);
asio::awaitable<Result<OpReply>> op_read(Dispatcher &d, const Json &head);
asio::awaitable<Result<OpReply>> op_close(Dispatcher &d, const Json &head);

asio::awaitable<Result<OpReply>> op_listen(Dispatcher &d, const Json &head);
asio::awaitable<Result<OpReply>> op_unlisten(Dispatcher &d, const Json &head);
asio::awaitable<Result<OpReply>> op_accept(Dispatcher &d, const Json &head);

asio::awaitable<Result<OpReply>> op_info(Dispatcher &d, const Json &head);
asio::awaitable<Result<OpReply>> op_status(Dispatcher &d);

asio::awaitable<Result<OpReply>> op_ticket(Dispatcher &d);
asio::awaitable<Result<OpReply>> op_lan_hint(Dispatcher &d, const Json &head);

}  // namespace quelt::peer
