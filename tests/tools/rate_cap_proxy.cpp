// rate_cap_proxy: a link slower than the stream, or a lossy and jittery one,
// on loopback. It accepts TCP connections on 127.0.0.1 and relays each one to
// --to HOST:PORT (the phone); what comes back from there reaches the client
// (the receiver) no faster than --kbps, as over a link of that rate: the
// backlog waits in the phone's socket and in this process's receive buffer,
// where a slow network keeps it. The client's own bytes pass at once.
// --cap-after S starts the cap S seconds after the first connection, so that
// the stream is healthy first.
//
// A lossy path as a TCP receiver sees it (--delay-ms, --jitter-ms, --loss,
// --retransmit-ms): each chunk of the way back is held --delay-ms plus or
// minus up to --jitter-ms (uniformly), and with a chance of --loss percent it
// was "lost" and comes --retransmit-ms later still, as its retransmission
// would; a chunk never overtakes the one before it, so a loss holds up
// everything behind it (head-of-line blocking). --seed makes the run repeat.
//
// Prints "listening on port N" when ready, "capped T" when the cap starts
// (T: the wall clock then, in microseconds since 1970), and with --report
// "carried T BYTES" every second: the bytes of the way back handed to the
// client in the second that ended at T.
// SIGSTOP and SIGCONT of this process make an outage: nothing passes either
// way meanwhile, and the backlog then follows at the link's rate. Ends on
// SIGINT/SIGTERM. Used by the tests of tests/tools and the scripts of bench/.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <utility>
#include <vector>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

// The way back's shape, shared by every connection (the process runs one thread).
struct LinkRate {
  std::uint32_t kbps = 0;                 // 0: no cap
  std::optional<Clock::time_point> from;  // set at the first connection
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds jitter{0};
  double loss_percent = 0;
  std::chrono::milliseconds retransmit{0};
  std::mt19937 random{1};
  std::uint64_t carried = 0;  // bytes handed to the client in the current second

  bool shaped() const { return delay.count() > 0 || jitter.count() > 0 || loss_percent > 0; }
  // How long a chunk sent now is held on the path.
  Clock::duration hold() {
    std::uniform_int_distribution<long long> spread(-jitter.count() * 1000, jitter.count() * 1000);
    std::uniform_real_distribution<double> chance(0, 100);
    Clock::duration held = delay + std::chrono::microseconds(spread(random));
    if (chance(random) < loss_percent) held += retransmit;
    return std::max(held, Clock::duration::zero());
  }

  bool capped(Clock::time_point now) const { return kbps != 0 && from && now >= *from; }
  // How long `bytes` take on the link.
  Clock::duration time_of(std::size_t bytes) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) * 8.0 / (kbps * 1000.0)));
  }
};

// One chunk on the lossy path: its bytes and when it reaches the far end.
struct HeldChunk {
  std::vector<std::uint8_t> bytes;
  Clock::time_point due;
};

// Delivers the held chunks in order, each at its due time.
asio::awaitable<void> deliver_held(std::deque<HeldChunk>& held, asio::steady_timer& wake, tcp::socket& to,
                                   LinkRate& rate, const bool& ended) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  asio::error_code error;
  for (;;) {
    if (held.empty()) {
      if (ended) break;
      wake.expires_at(Clock::time_point::max());
      co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    timer.expires_at(held.front().due);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    HeldChunk chunk = std::move(held.front());
    held.pop_front();
    co_await asio::async_write(to, asio::buffer(chunk.bytes), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    rate.carried += chunk.bytes.size();
  }
  to.shutdown(tcp::socket::shutdown_send, error);
}

// The way back over a lossy, jittery path: what `from` sends is read at once
// (the path takes it) and handed to `to` when its chunk is due, never before
// the chunk ahead of it.
asio::awaitable<void> pass_on_shaped(tcp::socket& from, tcp::socket& to, LinkRate& rate) {
  std::deque<HeldChunk> held;
  asio::steady_timer wake(co_await asio::this_coro::executor);
  bool ended = false;
  auto reading = [&]() -> asio::awaitable<void> {
    std::array<std::uint8_t, 8192> chunk;
    Clock::time_point last_due = Clock::now();
    Clock::time_point link_free_at = last_due;
    for (;;) {
      asio::error_code error;
      const std::size_t size =
          co_await from.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      // Under a cap the chunk first waits for the link to carry it.
      Clock::time_point sent = Clock::now();
      if (rate.capped(sent)) sent = link_free_at = std::max(link_free_at, sent) + rate.time_of(size);
      last_due = std::max(last_due, sent + rate.hold());
      held.push_back({std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size)), last_due});
      wake.cancel();
    }
    ended = true;
    wake.cancel();
  };
  co_await (reading() && deliver_held(held, wake, to, rate, ended));
}

// Passes what arrives on `from` to `to` until `from` ends, then half-closes
// `to`. With `rate`, each chunk leaves only once the link has carried it (the
// chunks before it first). A failure on either side closes both, which ends
// the other direction too.
asio::awaitable<void> pass_on(tcp::socket& from, tcp::socket& to, LinkRate* rate) {
  if (rate != nullptr && rate->shaped()) co_return co_await pass_on_shaped(from, to, *rate);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::array<std::uint8_t, 8192> chunk;
  Clock::time_point link_free_at = Clock::now();
  for (;;) {
    asio::error_code error;
    const std::size_t size = co_await from.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) {
      to.shutdown(tcp::socket::shutdown_send, error);
      co_return;
    }
    if (!error && rate != nullptr && rate->capped(Clock::now())) {
      link_free_at = std::max(link_free_at, Clock::now()) + rate->time_of(size);
      timer.expires_at(link_free_at);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    if (!error) co_await asio::async_write(to, asio::buffer(chunk.data(), size), asio::redirect_error(asio::use_awaitable, error));
    if (rate != nullptr && !error) rate->carried += size;
    if (error) {
      from.close(error);
      to.close(error);
      co_return;
    }
  }
}

asio::awaitable<void> relay(tcp::socket client, tcp::endpoint target, LinkRate& rate) {
  tcp::socket upstream(co_await asio::this_coro::executor);
  asio::error_code error;
  co_await upstream.async_connect(target, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    std::fprintf(stderr, "rate_cap_proxy: cannot reach %s:%u: %s\n", target.address().to_string().c_str(),
                 static_cast<unsigned>(target.port()), error.message().c_str());
    co_return;
  }
  client.set_option(tcp::no_delay(true), error);
  upstream.set_option(tcp::no_delay(true), error);
  co_await (pass_on(client, upstream, nullptr) && pass_on(upstream, client, &rate));
}

// Says "carried T BYTES" every second.
asio::awaitable<void> report_carried(LinkRate& rate) {
  asio::steady_timer timer(co_await asio::this_coro::executor, Clock::now());
  for (;;) {
    timer.expires_at(timer.expiry() + std::chrono::seconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
    std::printf("carried %lld %llu\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(since_1970).count()),
                static_cast<unsigned long long>(std::exchange(rate.carried, 0)));
    std::fflush(stdout);
  }
}

// Says "capped T" once the cap is in force.
asio::awaitable<void> announce_cap(const LinkRate& rate) {
  asio::steady_timer timer(co_await asio::this_coro::executor, *rate.from);
  co_await timer.async_wait(asio::use_awaitable);
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  std::printf("capped %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(since_1970).count()));
  std::fflush(stdout);
}

asio::awaitable<void> accept_clients(tcp::acceptor& acceptor, tcp::endpoint target, LinkRate& rate,
                                     Clock::duration cap_after) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    asio::error_code error;
    tcp::socket client = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (!acceptor.is_open()) co_return;
    if (error) continue;
    if (!rate.from) {
      rate.from = Clock::now() + cap_after;
      if (rate.kbps != 0) asio::co_spawn(executor, announce_cap(rate), asio::detached);
    }
    asio::co_spawn(executor, relay(std::move(client), target, rate), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string to;
  LinkRate rate;
  double cap_after_s = 0;
  CLI::App app{"A TCP relay on loopback whose way back is capped at a given rate"};
  app.add_option("--port", port, "port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--to", to, "IP:PORT to relay to")->required();
  app.add_option("--kbps", rate.kbps, "rate of the way back in kbit/s (0: no cap)")->capture_default_str();
  app.add_option("--cap-after", cap_after_s, "seconds after the first connection until the cap starts")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  long long delay_ms = 0, jitter_ms = 0, retransmit_ms = 200;
  unsigned seed = 1;
  bool report = false;
  app.add_option("--delay-ms", delay_ms, "one-way delay of the way back")->check(CLI::NonNegativeNumber);
  app.add_option("--jitter-ms", jitter_ms, "up to this much more or less delay per chunk")->check(CLI::NonNegativeNumber);
  app.add_option("--loss", rate.loss_percent, "chance (percent) that a chunk waits for a retransmission")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--retransmit-ms", retransmit_ms, "the extra wait of a lost chunk")->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--seed", seed, "seed of the chances")->capture_default_str();
  app.add_flag("--report", report, "print the bytes carried back every second");
  CLI11_PARSE(app, argc, argv);
  rate.delay = std::chrono::milliseconds(delay_ms);
  rate.jitter = std::chrono::milliseconds(jitter_ms);
  rate.retransmit = std::chrono::milliseconds(retransmit_ms);
  rate.random.seed(seed);

  const auto colon = to.rfind(':');
  asio::error_code error;
  const auto address = asio::ip::make_address(to.substr(0, colon == std::string::npos ? 0 : colon), error);
  std::uint16_t target_port = 0;
  const char* port_end = to.data() + to.size();
  const bool port_read = colon != std::string::npos &&
                         std::from_chars(to.data() + colon + 1, port_end, target_port) == std::from_chars_result{port_end, {}};
  if (error || !port_read) {
    std::fprintf(stderr, "rate_cap_proxy: --to wants IP:PORT, not '%s'\n", to.c_str());
    return 2;
  }
  const tcp::endpoint target(address, target_port);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  std::printf("listening on port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // The relays hold their sockets in their coroutine frames; ending the
  // process lets the system close them all at once, with no frame torn down
  // under another.
  signals.async_wait([](const asio::error_code&, int) { std::_Exit(0); });
  const auto cap_after = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cap_after_s));
  asio::co_spawn(io, accept_clients(acceptor, target, rate, cap_after), asio::detached);
  if (report) asio::co_spawn(io, report_carried(rate), asio::detached);
  io.run();
  return 0;
}
