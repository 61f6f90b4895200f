#include "files/exchange_pick.hpp"

#include <memory>
#include <utility>

#include "base/async/channel.hpp"
#include "base/json_write.hpp"
#include "base/utf8_valid.hpp"

namespace quelt::files {

namespace {

// The one-shot reply channel of a picker: the answer is sent once; when the last copy of the
// answer function goes without having been called, the channel closes empty.
class ReplySlot {
 public:
  explicit ReplySlot(std::shared_ptr<async::Channel<PickedFolder>> channel)
      : channel_(std::move(channel)) {}
  ~ReplySlot() { channel_->close(); }
  ReplySlot(const ReplySlot &) = delete;
  ReplySlot &operator=(const ReplySlot &) = delete;

  void answer(PickedFolder folder) {
    (void)channel_->try_send(std::move(folder));
    channel_->close();
  }

 private:
  std::shared_ptr<async::Channel<PickedFolder>> channel_;
};

}  // namespace

asio::awaitable<Result<std::optional<ExchangeFolderInfo>>> pick_exchange_folder(
    ExchangeFolders &folders, std::string identity_id, FolderPicker picker) {
  using Reply = Result<std::optional<ExchangeFolderInfo>>;
  QUELT_CO_CHECK(check_identity_id(identity_id));

  auto channel = std::make_shared<async::Channel<PickedFolder>>(1);
  if (picker) {
    auto slot = std::make_shared<ReplySlot>(channel);
    picker([slot](PickedFolder folder) { slot->answer(std::move(folder)); });
  } else {
    channel->close();  // no picker on this desktop
  }
  std::optional<PickedFolder> answer = co_await channel->recv();
  if (!answer) co_return Reply(make_error("channel closed"));
  if (!*answer) co_return Reply(std::optional<ExchangeFolderInfo>());

  QUELT_CO_TRY(real, canonical_folder(**answer));
  if (!is_valid_utf8(real.native()))
    co_return Reply(make_error("the folder's path " + json_io::dump_compact(real.native()) +
                               " is not valid UTF-8 and cannot be stored"));
  QUELT_CO_CHECK(folders.save(identity_id, real));
  co_return Reply(std::optional<ExchangeFolderInfo>(describe_exchange_folder(real)));
}

}  // namespace quelt::files
