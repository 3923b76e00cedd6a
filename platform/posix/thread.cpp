#include "platform/thread.h"

#include <pthread.h>

#include <string>

namespace quillonex::platform {
namespace {

class PosixThread final : public SizedThread {
 public:
  PosixThread(std::function<void()> body, std::string name) : body_(std::move(body)), name_(std::move(name)) {}
  ~PosixThread() override {
    if (started_) pthread_join(thread_, nullptr);
  }

  bool start(std::size_t stack_bytes) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, stack_bytes);
    started_ = pthread_create(&thread_, &attributes, &PosixThread::entry, this) == 0;
    pthread_attr_destroy(&attributes);
    return started_;
  }

 private:
  static void* entry(void* self) {
    auto* thread = static_cast<PosixThread*>(self);
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), thread->name_.substr(0, 15).c_str());
    thread->body_();
    return nullptr;
  }

  std::function<void()> body_;
  std::string name_;
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace

std::unique_ptr<SizedThread> start_thread(std::size_t stack_bytes, std::string_view name, std::function<void()> body) {
  auto thread = std::make_unique<PosixThread>(std::move(body), std::string(name));
  if (!thread->start(stack_bytes)) return nullptr;
  return thread;
}

}  // namespace quillonex::platform
