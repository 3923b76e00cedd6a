/*
 * Warns when the request is a public one with an empty passphrase; for other request kinds get_if
 * yields null and the function returns without printing.
 */
#include <iostream>

#include "cli_options.h"

namespace quillonex::cli {

void warn_public_without_passphrase(const CliSettings& settings) {
  const auto* relay = std::get_if<desktop::PublicConnect>(&settings.request.kind);
  if (relay == nullptr || !relay->passphrase.empty()) return;
  std::cerr << "warning: no --passphrase: the relay server could read and alter the stream "
               "(it knows the room code, the only other input of the encryption keys); "
               "set the same passphrase on both sides\n";
}

}  // namespace quillonex::cli
