/*
 * Picks the passphrase from at most one explicit source, falling back to the environment variable
 * and then to an empty text. The file and standard input share the same one-line reader; errors
 * come back as text for the caller to print.
 */
#include "passphrase_source.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "platform/private_file.h"

namespace quillonex::cli {
namespace {

// "secret\r\n" gives "secret". Empty input gives an empty string, not an error.
std::string first_line(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<std::string, std::string> read_private_file(const std::string& path) {
  // Binary mode leaves line endings untouched; first_line strips the CR itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected("cannot read passphrase file " + path);
  // Checked on the path just opened; the owner alone can change it meanwhile.
  if (auto checked = platform::check_private_file(path); !checked) {
    switch (checked.error()) {
      case platform::PrivateFileFault::NotRegular:
        return unexpected("passphrase file " + path + " is not a regular file");
      case platform::PrivateFileFault::OtherOwner:
        return unexpected("passphrase file " + path + " belongs to another user");
      case platform::PrivateFileFault::OpenToOthers:
        return unexpected("passphrase file " + path + " may be read by other users (chmod 600 it)");
    }
  }
  return first_line(in);
}

}  // namespace

Result<std::string, std::string> resolve_passphrase(const PassphraseSources& sources) {
  // Conflicts are counted before anything is read, so a refused combination neither opens the file
  // nor prompts.
  const int explicit_sources = int{sources.argument.has_value()} + int{sources.file.has_value()} + int{sources.from_stdin};
  if (explicit_sources > 1) {
    return unexpected(std::string("give the passphrase one way: --passphrase, --passphrase-file or --passphrase-stdin"));
  }
  if (sources.argument) return *sources.argument;
  if (sources.file) return read_private_file(*sources.file);
  if (sources.from_stdin) {
    // The prompt goes to standard error to keep standard output for the report lines.
    std::cerr << "Passphrase: " << std::flush;
    return first_line(std::cin);
  }
  if (const char* value = std::getenv(kPassphraseEnvironmentVariable)) return std::string(value);
  return std::string();
}

}  // namespace quillonex::cli
