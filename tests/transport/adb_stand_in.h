// A stand-in for the Android debug bridge tool: a shell script named "adb"
// in a temporary folder of its own that appends its arguments (one line per
// run) to a log beside it and then runs the given script body. Removed with
// the object.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillonex::testing {

class AdbStandIn {
 public:
  // `body` is POSIX shell; "$1".. are the tool's arguments.
  explicit AdbStandIn(const std::string& body) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillonex-adb-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const auto script = this->path();
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "printf '%s\\n' \"$*\" >> '" << log_path().string() << "'\n"
        << body << "\n";
    out.close();
    ::chmod(script.c_str(), 0755);
  }
  ~AdbStandIn() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  AdbStandIn(const AdbStandIn&) = delete;
  AdbStandIn& operator=(const AdbStandIn&) = delete;

  std::filesystem::path folder() const { return folder_; }
  std::filesystem::path path() const { return folder_ / "adb"; }
  std::filesystem::path log_path() const { return folder_ / "calls.log"; }

  // The argument lines logged so far.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path folder_;
};

// Shell lines for a stand-in: `devices -l` prints `listing`, forward and
// forward --remove succeed.
inline std::string scripted_devices(const std::string& listing) {
  return "case \"$1\" in devices) printf '%s' '" + listing + "'; exit 0;; esac\nexit 0";
}

}  // namespace quillonex::testing
