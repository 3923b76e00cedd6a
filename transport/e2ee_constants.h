// Fixed texts of the end-to-end encryption, shared by the desktop and every
// phone application that talks to it (the phone simulator includes this same
// header). Changing one breaks every encrypted link with existing phones.
//
//   default salt       24 ASCII bytes, HKDF salt when the passphrase is empty
//   direction labels   27 ASCII bytes each, HKDF info of the two keys
//
// All are used as raw bytes, without a terminator.
#pragma once

#include <string_view>

namespace quillonex {

inline constexpr std::string_view kE2eeDefaultSalt = "quillonex-e2ee-salt-v1.0";
inline constexpr std::string_view kDesktopToPhoneLabel = "quillonex desktop->phone v1";
inline constexpr std::string_view kPhoneToDesktopLabel = "quillonex phone->desktop v1";

static_assert(kE2eeDefaultSalt.size() == 24);
static_assert(kDesktopToPhoneLabel.size() == 27);
static_assert(kPhoneToDesktopLabel.size() == 27);

}  // namespace quillonex
