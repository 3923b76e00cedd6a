// The session loop's sources over a real framed link on loopback, driven on
// the test's own thread: every source delivers, a queue that ends is
// skipped, and — the point of waiting without cancelling — the link's
// incoming queue keeps reading ahead while the loop is busy elsewhere.
#include "desktop/session/loop_sources.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <optional>

#include "desktop/session/session_commands.h"
#include "protocol/frame.h"

namespace quillonex::desktop {
namespace {

using asio::ip::tcp;
using Event = LoopSources::Event;
using Source = LoopSources::Source;
using Clock = LoopSources::Clock;

asio::awaitable<void> take_event(LoopSources* sources, std::optional<Event>* out) {
  *out = co_await sources->next_event();
}

StreamFrame telemetry(std::uint32_t sequence) {
  StreamFrame frame;
  frame.packet_type = PacketType::Telemetry;
  frame.sequence = sequence;
  frame.payload = SharedBytes::copy_of(std::string_view("{}"));
  return frame;
}

// A phone's socket (blocking writes on the test thread) and the desktop's
// framed link, its command queue and loop sources, all on one io_context
// that only the test runs.
class LoopFixture {
 public:
  explicit LoopFixture(Clock::time_point first_tick = Clock::now() + std::chrono::hours(1)) {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    phone_.connect(acceptor.local_endpoint());
    tcp::socket desktop(io_);
    acceptor.accept(desktop);
    link_.emplace(spawn_framed_link(std::move(desktop), nullptr));
    commands_ = std::make_shared<CommandChannel>(io_.get_executor(), kUnboundedCommands);
    inbox_.emplace(commands_);
    sources_.emplace(io_.get_executor(), link_->incoming, *inbox_, first_tick);
  }
  ~LoopFixture() {
    sources_.reset();
    commands_->close();
    link_.reset();
    asio::error_code ignored;
    phone_.close(ignored);
    io_.restart();
    io_.run_for(std::chrono::seconds(2));  // lets the link's tasks end
  }

  // The loop's next event, running the io_context until it comes.
  std::optional<Event> next() {
    std::optional<Event> event;
    asio::co_spawn(io_, take_event(&*sources_, &event), asio::detached);
    while (!event) {
      if (io_.run_one_for(std::chrono::seconds(10)) == 0) return std::nullopt;  // none came
    }
    return event;
  }
  // Runs what is ready until nothing is left: the reader reads what the
  // phone wrote until it has read everything or its queue is full.
  void settle() {
    while (io_.poll() > 0) {
    }
  }
  void phone_writes(std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t index = 0; index < count; ++index) {
      const ByteVector bytes = encode_frame(telemetry(first + index));
      asio::write(phone_, asio::buffer(bytes.data(), bytes.size()));
    }
  }

  LoopSources& sources() { return *sources_; }
  CommandChannel& commands() { return *commands_; }
  tcp::socket& phone() { return phone_; }

 private:
  asio::io_context io_;
  tcp::socket phone_{io_};
  std::optional<FramedLink> link_;
  std::shared_ptr<CommandChannel> commands_;
  std::optional<CommandInbox> inbox_;
  std::optional<LoopSources> sources_;
};

TEST(LoopSources, EverySourceDelivers) {
  LoopFixture fixture(Clock::now());  // the first tick is due at once
  auto tick = fixture.next();
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->source, Source::Tick);
  fixture.sources().tick_handled(Clock::now());

  ASSERT_TRUE(queue_command(fixture.commands(), CameraCommand{SetZoom{2.0f}}));
  auto command = fixture.next();
  ASSERT_TRUE(command);
  ASSERT_EQ(command->source, Source::Commands);
  EXPECT_EQ(command_name(*command->command), "set_zoom");

  fixture.phone_writes(7, 1);
  auto incoming = fixture.next();
  ASSERT_TRUE(incoming);
  ASSERT_EQ(incoming->source, Source::Incoming);
  ASSERT_TRUE(incoming->item && *incoming->item);
  EXPECT_EQ((*incoming->item)->sequence, 7u);
  EXPECT_TRUE(fixture.sources().commands_open());
}

// The loop waited with a receive pending on the incoming queue (a command
// woke it); then, while it is busy (a batch decoding), the phone sends a
// burst. The reader must fill the whole queue meanwhile, so the next batch
// finds the burst already read.
TEST(LoopSources, ABurstIsReadAheadWhileTheLoopIsBusy) {
  LoopFixture fixture;
  ASSERT_TRUE(queue_command(fixture.commands(), CameraCommand{RequestKeyframe{}}));
  auto command = fixture.next();
  ASSERT_TRUE(command);
  ASSERT_EQ(command->source, Source::Commands);

  fixture.phone_writes(1, 20);
  fixture.settle();
  // Taken without giving the reader another turn: what it had read ahead.
  std::uint32_t read_ahead = 0;
  std::uint32_t expected_sequence = 1;
  while (auto item = fixture.sources().try_incoming()) {
    ASSERT_TRUE(*item);
    EXPECT_EQ((*item)->sequence, expected_sequence++);
    ++read_ahead;
  }
  EXPECT_GE(read_ahead, 1 + kIncomingQueueSize) << "the pending receive's item and a full queue";
  // The rest follows in order once the reader has its turns again.
  while (expected_sequence <= 20) {
    auto event = fixture.next();
    ASSERT_TRUE(event);
    ASSERT_EQ(event->source, Source::Incoming);
    ASSERT_TRUE(*event->item);
    EXPECT_EQ((*event->item)->sequence, expected_sequence++);
  }
}

TEST(LoopSources, AClosedCommandQueueIsSkippedAndTheLinksEndArrives) {
  LoopFixture fixture;
  fixture.commands().close();
  fixture.phone_writes(1, 1);
  auto first = fixture.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source, Source::Incoming);
  fixture.phone().shutdown(tcp::socket::shutdown_send);
  auto ending = fixture.next();
  ASSERT_TRUE(ending);
  ASSERT_EQ(ending->source, Source::Incoming);
  ASSERT_TRUE(ending->item);
  EXPECT_FALSE(*ending->item);  // the error item that ends the link
  EXPECT_FALSE(fixture.sources().commands_open());
}

}  // namespace
}  // namespace quillonex::desktop
