// pipewire_feed: drives the PipeWire camera and microphone the way the
// receiver does, for the tests: the phone simulator's test pattern at 30
// pictures per second (or as told) and its 440 Hz tone (20 ms blocks), with commands read
// line by line from standard input:
//   size WxH    pictures of another size from now on
//   fps N       N pictures a second from now on (the phone's profile changed)
//   mic on|off  the tone, or no PCM at all (the phone's microphone off)
//   idle        stop offering pictures (the receiver went idle)
//   pause       stop offering pictures without going idle (a session reconnecting)
//   live        offer pictures again
//   on|off      the output setting
//   quit        leave (also at the end of input)
// Prints "status <state>" whenever the camera's state changes, and
// "fed <pictures>" on quit.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/publish/system_camera.h"
#include "platform/log.h"
#include "tools/phone_sim/audio_source.h"
#include "tools/phone_sim/video_source.h"

namespace {

using namespace quillonex;
using Clock = std::chrono::steady_clock;

const char* state_name(desktop::SystemCameraStatus::State state) {
  using S = desktop::SystemCameraStatus::State;
  switch (state) {
    case S::kOff: return "off";
    case S::kStarting: return "starting";
    case S::kReady: return "ready";
    case S::kStreaming: return "streaming";
    case S::kUnavailable: return "unavailable";
  }
  return "?";
}

struct Feed {
  std::uint32_t width = 512;
  std::uint32_t height = 288;
  std::uint32_t fps = 30;
  bool mic = true;
  bool live = true;
  bool quit = false;
};

// Applies one command line; false for an unknown command.
bool apply(const std::string& line, Feed& feed, desktop::SystemCamera& camera) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "size") {
    std::string size;
    words >> size;
    return std::sscanf(size.c_str(), "%ux%u", &feed.width, &feed.height) == 2;
  }
  if (command == "fps") return static_cast<bool>(words >> feed.fps) && feed.fps > 0;
  if (command == "mic") {
    std::string value;
    words >> value;
    feed.mic = value == "on";
    return true;
  }
  if (command == "idle") {
    feed.live = false;
    camera.cleared();
    return true;
  }
  if (command == "pause") {
    feed.live = false;
    return true;
  }
  if (command == "live") return feed.live = true;
  if (command == "on" || command == "off") {
    camera.set_enabled(command == "on");
    return true;
  }
  if (command == "quit") return feed.quit = true;
  return command.empty();
}

// Command lines from standard input without waiting: what has arrived is
// read straight from the descriptor and split here, so lines that came
// together are all seen (a buffered stream would keep the later ones out
// of poll()'s sight).
class CommandReader {
 public:
  bool open() const { return open_; }
  // The next whole line, if one has arrived.
  bool next(std::string& line) {
    if (take_line(line)) return true;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (!open_ || poll(&input, 1, 0) <= 0) return false;
    char chunk[512];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      open_ = false;
      return false;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    return take_line(line);
  }

 private:
  bool take_line(std::string& line) {
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return true;
  }
  std::string pending_;
  bool open_ = true;
};

}  // namespace

int main() {
  log::install(*log::LogFilter::parse("info"));
  std::unique_ptr<desktop::SystemCamera> camera = desktop::open_system_camera();
  if (!camera) {
    std::cout << "status none" << std::endl;
    return 1;
  }
  camera->set_enabled(true);

  Feed feed;
  phone_sim::AudioSource tone({48000, 2, 20, 440.0, 0.25});
  std::vector<std::uint8_t> picture;
  std::uint64_t index = 0;
  const auto started = Clock::now();
  auto next_picture = started;
  auto next_audio = started;
  std::string shown;
  CommandReader commands;
  while (!feed.quit && commands.open()) {
    std::string line;
    while (commands.next(line)) {
      if (!apply(line, feed, *camera)) std::cerr << "pipewire_feed: unknown command: " << line << "\n";
    }
    const auto now = Clock::now();
    if (feed.live && now >= next_picture) {
      picture.resize(std::size_t{feed.width} * feed.height * 4);
      phone_sim::draw_test_picture(feed.width, feed.height, index++, picture.data());
      camera->picture({picture, feed.width, feed.height}, feed.fps, 0);
      next_picture += std::chrono::microseconds(1'000'000 / feed.fps);
    }
    while (now >= next_audio) {
      const phone_sim::AudioPayload block = tone.next_payload();
      if (feed.mic) camera->offer_audio(block.payload, true);
      next_audio += std::chrono::milliseconds(20);
    }
    const std::string state = state_name(camera->status().state);
    if (state != shown) {
      std::cout << "status " << state << std::endl;
      shown = state;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::cout << "fed " << index << std::endl;
  return 0;
}
