// Loopback handshakes between the desktop's direct links and the phone
// simulator running as a real process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "protocol/hello.h"
#include "transport/direct.h"

extern char** environ;


namespace quillonex {
namespace {

using asio::ip::tcp;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kAeadFailure =
    "encryption/decryption error: AEAD decryption failed (wrong room passphrase or tampered frame)";

// The phone simulator as a child process with its standard output piped to
// us; terminated and reaped when the object ends.
class PhoneSimProcess {
 public:
  explicit PhoneSimProcess(std::vector<std::string> options) {
    // The short interval gives about 20 Telemetry records a second, so a test that waits for one
    // finishes quickly. The caller's options come after these.
    std::vector<std::string> args{kPhoneSim, "--telemetry-interval", "0.05"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so the list has to be complete before they are
    // taken; growing it later could move the strings.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps both original pipe ends out of the simulator. The copy that dup2 makes
    // as its standard output does not inherit the flag and stays open.
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    EXPECT_EQ(posix_spawn(&pid_, kPhoneSim.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test's own write end must go, otherwise reading would never see the end of the output
    // after the simulator exits.
    close(pipe_fds[1]);
    stdout_fd_ = pipe_fds[0];
  }
  // A copy would signal the same process and close the same descriptor a second time.
  PhoneSimProcess(const PhoneSimProcess&) = delete;
  PhoneSimProcess& operator=(const PhoneSimProcess&) = delete;
  ~PhoneSimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting after the signal reaps the child, so no zombie is left behind, and its port is
      // free again when the destructor returns.
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_fd_);
  }

  // The next line the simulator prints (empty at end of output).
  std::string read_line() {
    // Reading one byte at a time takes nothing beyond the newline, so the object needs no buffer
    // for left-over text between calls.
    std::string line;
    char c;
    while (read(stdout_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // The port from its "listening on port N" line.
  std::uint16_t listening_port() {
    // Uses up one line of output, so it has to be the first read after the start. Any other text
    // fails the test and gives 0, which the callers check for.
    const std::string line = read_line();
    const std::string prefix = "listening on port ";
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    return line.starts_with(prefix) ? static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size()))) : 0;
  }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

// Puts the result in an optional, so that co_spawn deals with a type that can be default
// constructed whatever T is.
template <class T>
asio::awaitable<std::optional<T>> wrapped(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// Drives `io` on the test thread until `task` completes.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, wrapped(std::move(task)), asio::use_future);
  // An io_context that ran out of work stays stopped, and run_one() would then return at once
  // without running anything; restart() clears that state.
  io.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  // get() rethrows an exception that left the task. Otherwise the optional is filled, as wrapped()
  // returns only with a value. Handlers still pending on the context are not waited for.
  return *future.get();
}

// What the desktop got over an established link.
struct Exchange {
  std::optional<StreamTelemetry> telemetry;
  bool pong_echoed = false;
  std::optional<TransportError> error;  // the first error item, which ends the link
};

// Sends one Ping when `ping` is set, then reads until a Telemetry record and
// (if pinged) the matching Pong arrived, or until the first error item.
asio::awaitable<Exchange> exchange_frames(EstablishedLink& link, bool ping) {
  Exchange result;
  // Kept for the whole exchange, because the Pong is recognised by carrying the same payload text.
  const StreamFrame sent_ping = ping_frame(wall_clock_us(), 1);
  if (ping) co_await link.link.outgoing.send(sent_ping);
  // Without a ping the loop ends at the first readable Telemetry. With one it needs both records,
  // in whichever order they arrive.
  while (!result.telemetry || (ping && !result.pong_echoed)) {
    // The item has two layers: an empty one means the channel has closed, which ends the loop with
    // no error recorded, while a present one holds either a frame or a transport error.
    auto item = co_await link.link.incoming.receive();
    if (!item) break;
    if (!item->has_value()) {
      result.error = item->error();
      break;
    }
    const StreamFrame& frame = **item;
    if (frame.packet_type == PacketType::Telemetry) {
      auto telemetry = parse_telemetry(frame.payload);
      // A Telemetry payload that does not parse is passed over, and the loop waits for the next
      // one.
      if (telemetry) result.telemetry = *telemetry;
    }
    if (frame.packet_type == PacketType::Pong) result.pong_echoed = frame.payload.text() == sent_ping.payload.text();
  }
  co_return result;
}

asio::awaitable<std::pair<LinkResult, std::optional<Exchange>>> connect_and_exchange(std::uint16_t port,
                                                                                      LinkOptions options,
                                                                                      bool ping) {
  const tcp::endpoint phone(asio::ip::make_address("127.0.0.1"), port);
  std::string label(kPathWifiLan);  // no temporaries inside co_await (see transport/direct.cpp)
  auto link = co_await connect_direct(phone, std::move(options), std::move(label));
  std::optional<Exchange> exchange;
  // The exchange borrows the link by reference, which is sound because this coroutine's frame
  // holds the link until the await is over. If connecting failed, the exchange stays empty and the
  // link result carries the error.
  if (link) exchange = co_await exchange_frames(*link, ping);
  co_return std::pair{std::move(link), std::move(exchange)};
}

TEST(PhoneSimHandshake, LinksAsBothSidesAgree) {
  struct Case {
    const char* name;
    std::vector<std::string> phone_options;
    LinkOptions desktop;
    bool encrypted;
  };
  // The last LinkOptions field says whether the desktop wants encryption. One side declining is
  // enough for a plain link: the first case has a willing desktop and an unwilling phone, the last
  // the reverse.
  const Case cases[] = {
      {"phone declines encryption", {"--no-e2ee"}, {"Desktop", "", true}, false},
      {"encrypted with the default salt", {}, {"Desktop", "", true}, true},
      {"encrypted with a passphrase", {"--passphrase", "correct horse"}, {"Desktop", "correct horse", true}, true},
      {"desktop declines encryption (USB)", {}, {"Desktop", "", false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options{"--port", "0", "--bind", "127.0.0.1", "--name", "Sim Phone"};
    options.insert(options.end(), c.phone_options.begin(), c.phone_options.end());
    PhoneSimProcess phone(options);
    const std::uint16_t port = phone.listening_port();
    ASSERT_NE(port, 0);

    // Declared before the link, so it is destroyed after it, and the link's sockets and channels
    // never outlive their context.
    asio::io_context io;
    auto [link, exchange] = run(io, connect_and_exchange(port, c.desktop, true));
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a successful link.
    ASSERT_TRUE(link.has_value()) << link.error().text();
    EXPECT_EQ(link->peer_hello.client_name, "Sim Phone");
    EXPECT_EQ(link->peer_hello.role, PeerRole::Phone);
    // A plain link is marked by a null cipher, so this compares what was negotiated with what the
    // case expects.
    EXPECT_EQ(link->cipher != nullptr, c.encrypted);
    ASSERT_TRUE(exchange.has_value());
    EXPECT_FALSE(exchange->error.has_value()) << exchange->error->text();
    EXPECT_TRUE(exchange->telemetry.has_value());
    EXPECT_TRUE(exchange->pong_echoed);
  }
}

TEST(PhoneSimHandshake, PassphraseMismatchFailsAtTheFirstSealedFrame) {
  PhoneSimProcess phone({"--port", "0", "--bind", "127.0.0.1", "--passphrase", "room passphrase"});
  const std::uint16_t port = phone.listening_port();
  ASSERT_NE(port, 0);

  asio::io_context io;
  // The handshake itself succeeds; the phone's first Telemetry does not open.
  auto [link, exchange] = run(io, connect_and_exchange(port, {"Desktop", "room passphrasf", true}, false));
  ASSERT_TRUE(link.has_value()) << link.error().text();
  // The passphrases differ only in their last letter, "e" against "f", yet both sides set up a
  // cipher. The mismatch shows only when a sealed frame is opened, which is why the test goes on
  // to read one.
  EXPECT_NE(link->cipher, nullptr);
  ASSERT_TRUE(exchange.has_value());
  ASSERT_TRUE(exchange->error.has_value());
  EXPECT_EQ(exchange->error->kind, TransportError::Kind::Crypto);
  EXPECT_EQ(exchange->error->text(), kAeadFailure);
  // No Telemetry may be reported, since the error has to come from the first record and not from a
  // later one.
  EXPECT_FALSE(exchange->telemetry.has_value());
}

asio::awaitable<std::pair<WifiServerResult, std::optional<Exchange>>> accept_and_exchange(tcp::acceptor listener) {
  // Nothing sets this flag, so the accept is not cancelled; it is there because accept_phone takes
  // one.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  LinkOptions options{"Desktop", "", true};
  auto link = co_await accept_phone(std::move(listener), std::move(options), stop);
  std::optional<Exchange> exchange;
  if (link) exchange = co_await exchange_frames(*link, true);
  co_return std::pair{std::move(link), std::move(exchange)};
}

TEST(PhoneSimHandshake, PhoneConnectsToTheDesktopInServerMode) {
  asio::io_context io;
  // The server is opened first, on a port chosen by the system, because the simulator needs that
  // number on its command line.
  auto listener = open_wifi_server(io.get_executor(), 0);
  ASSERT_TRUE(listener.has_value());
  const std::uint16_t port = listener->local_endpoint().port();
  PhoneSimProcess phone({"--connect", "127.0.0.1:" + std::to_string(port), "--name", "Client Phone"});

  auto [link, exchange] = run(io, accept_and_exchange(std::move(*listener)));
  // The first error() gives a server failure that contains the transport error, hence the second
  // step to reach its text.
  ASSERT_TRUE(link.has_value()) << link.error().error.text();
  EXPECT_EQ(link->path_label, kPathWifiServer);
  EXPECT_EQ(link->peer_hello.client_name, "Client Phone");
  EXPECT_NE(link->cipher, nullptr);
  ASSERT_TRUE(exchange.has_value());
  EXPECT_FALSE(exchange->error.has_value()) << exchange->error->text();
  EXPECT_TRUE(exchange->telemetry.has_value());
  EXPECT_TRUE(exchange->pong_echoed);
}

}  // namespace
}  // namespace quillonex
