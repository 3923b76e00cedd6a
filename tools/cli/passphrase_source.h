// Where quillonex_cli takes the link passphrase from. A command-line argument
// is visible to every local user (the process list), so the passphrase may
// also come from the QUILLONEX_PASSPHRASE environment variable, from a file
// only its owner can read, or from one line on standard input.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace quillonex::cli {

inline constexpr char kPassphraseEnvironmentVariable[] = "QUILLONEX_PASSPHRASE";

struct PassphraseSources {
  std::optional<std::string> argument;  // --passphrase
  std::optional<std::string> file;      // --passphrase-file PATH
  bool from_stdin = false;              // --passphrase-stdin
};

// The passphrase: the argument, the file, standard input (a prompt goes to
// standard error), else the environment variable, else empty. A file that is
// not a regular file of ours, or that group or others may read, is refused;
// so is more than one explicit source. The line read ends at the first
// newline (a trailing CR goes too).
Result<std::string, std::string> resolve_passphrase(const PassphraseSources& sources);

}  // namespace quillonex::cli
