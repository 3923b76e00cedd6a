// Running another program to completion and capturing what it prints: the
// way the receiver drives the Android debug bridge tool.
//
//   - The program is started directly from its path with an argument vector;
//     no shell ever sees the arguments, so no argument can turn into another
//     command. POSIX: posix_spawn. Windows: CreateProcessW with the vector
//     quoted by the rules CommandLineToArgvW undoes, CREATE_NO_WINDOW (no
//     console window flashes up), and only the three standard handles
//     inherited.
//   - Standard input reads from the null device. Standard output and
//     standard error are captured separately and read while the program runs,
//     so a program that fills one pipe never stalls on it.
//   - The run ends when the program exits; what it printed until then is
//     returned even if a program it started keeps the pipes open.
//   - After `time_limit` the program is killed (POSIX: its whole process
//     group) and the run fails with kTimedOut.
//
// Blocking: the calling thread waits for the whole run. Thread-safe: any
// number of threads may run programs at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillonex::platform {

struct ProcessOutput {
  // The program's exit code; POSIX: 128 + the signal when a signal ended it.
  int exit_code = 0;
  std::string standard_output;  // the bytes as printed
  std::string standard_error;
};

struct ProcessFailure {
  enum class Kind {
    kStartFailed,  // the program could not be started; text is the system's message
    kTimedOut,     // killed after the time limit
    kFailed,       // waiting for it failed; text is the system's message
  };
  Kind kind = Kind::kStartFailed;
  std::string text;
};

// Runs `program` with `arguments` (argv[1] onwards; argv[0] is the program's
// path) and waits at most `time_limit` for it.
Result<ProcessOutput, ProcessFailure> run_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  std::chrono::milliseconds time_limit);

}  // namespace quillonex::platform
