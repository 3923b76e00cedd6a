#include "desktop/session/session_public.h"

#include "transport/public_net.h"

namespace quillonex::desktop {

asio::awaitable<Result<EstablishedLink, std::optional<AttemptFailure>>> connect_public(const PublicConnect& request,
                                                                                  const std::string& client_name,
                                                                                  std::shared_ptr<std::atomic<bool>> stop) {
  PublicJoinRequest join{
      .relay_server = request.relay_server,
      .room_code = request.room_code,
      .client_name = client_name,
      .passphrase = request.passphrase,
      .stop = stop,
  };
  auto joined = co_await join_public_room(std::move(join));
  if (!joined) {
    if (stop->load()) co_return unexpected(std::optional<AttemptFailure>());
    co_return unexpected(std::optional<AttemptFailure>(
        AttemptFailure{"Public Network failed: " + joined.error().text(), may_come_back(joined.error())}));
  }
  co_return std::move(joined->established);
}

std::optional<TransportError> relay_ending(const ConnectKind& kind, const StreamFrame& frame) {
  if (!std::holds_alternative<PublicConnect>(kind)) return std::nullopt;
  return relay_link_ending(frame);
}

}  // namespace quillonex::desktop
