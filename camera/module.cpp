// The library-wide state every COM DLL of the camera keeps for itself (each
// DLL links its own copy): the module handle and the object count.
#include "camera/module.h"

#include <atomic>

namespace quillonex::camera::module {
namespace {

std::atomic<HMODULE> module_handle{nullptr};
std::atomic<LONG> live_objects{0};

}  // namespace

HMODULE handle() { return module_handle.load(); }
void object_created() { live_objects.fetch_add(1); }
void object_destroyed() { live_objects.fetch_sub(1); }
LONG object_count() { return live_objects.load(); }

void remember_handle(HMODULE handle) { module_handle.store(handle); }

}  // namespace quillonex::camera::module
