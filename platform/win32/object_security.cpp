/*
 * Builds the security descriptors for shared sections and events, and checks the descriptor of an
 * object made elsewhere. Both builders gather SIDs, pair each with one access mask per object kind
 * and hand the list to from_grants, which makes the DACL; attributes() then wraps the result for
 * the create call. The check goes the other way: it reads owner and DACL back and compares the
 * accounts in them with three known ones. A step that fails ends in an error text, not in a weaker
 * descriptor.
 */
#include "platform/win32/object_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace quillonex::platform::win32 {
namespace {

// A SID in memory of its own.
using SidBuffer = std::vector<std::byte>;

// The pointer reaches into the buffer's heap storage: it survives a move of the vector, but not a
// resize or its end.
PSID sid_of(SidBuffer& buffer) { return reinterpret_cast<PSID>(buffer.data()); }

std::string error_text(const char* call) { return std::string(call) + " failed: error " + std::to_string(GetLastError()); }

std::optional<SidBuffer> well_known_sid(WELL_KNOWN_SID_TYPE type) {
  // Room for the longest SID, then cut to the size the call reports: SYSTEM, S-1-5-18, takes 12 of
  // the 68 bytes.
  SidBuffer sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid_of(sid), &size)) return std::nullopt;
  sid.resize(size);
  return sid;
}

std::optional<SidBuffer> copy_of(PSID sid) {
  // GetLengthSid gives no usable answer for a malformed SID, so validity is tested first.
  if (sid == nullptr || !IsValidSid(sid)) return std::nullopt;
  SidBuffer copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), sid_of(copy), sid)) return std::nullopt;
  return copy;
}

// The user this process runs as (its token's user, not its owner group).
std::optional<SidBuffer> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  std::unique_ptr<void, decltype(&CloseHandle)> owned(token, &CloseHandle);
  DWORD size = 0;
  // Expected to fail: without a buffer it only reports the bytes needed. A size still at 0 means
  // the query itself went wrong.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<std::byte> info(size);
  if (!GetTokenInformation(token, TokenUser, info.data(), size, &size)) return std::nullopt;
  // User.Sid points into info, which ends with this function, so the SID is copied out.
  return copy_of(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
}

std::optional<SidBuffer> sid_from_text(const std::string& text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidA(text.c_str(), &sid)) return std::nullopt;
  std::optional<SidBuffer> copy = copy_of(sid);
  LocalFree(sid);
  return copy;
}

std::string text_of(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "a SID without a text";
  std::string copy(text);
  LocalFree(text);
  return copy;
}

}  // namespace

Result<SharedObjectSecurity, std::string> SharedObjectSecurity::create(SharedObjectKind kind) {
  auto user = current_user_sid();
  if (!user) return unexpected(error_text("reading the user's SID"));
  auto system = well_known_sid(WinLocalSystemSid);
  auto packages = well_known_sid(WinBuiltinAnyPackageSid);
  auto local_service = well_known_sid(WinLocalServiceSid);
  if (!system || !packages || !local_service) return unexpected(error_text("CreateWellKnownSid"));
  std::vector<Grant> list;
  list.push_back({std::move(*user), SECTION_ALL_ACCESS, EVENT_ALL_ACCESS});
  list.push_back({std::move(*system), SECTION_ALL_ACCESS, EVENT_ALL_ACCESS});
  // Sandboxed programs only read pictures and wait for the next one.
  list.push_back({std::move(*packages), SECTION_MAP_READ, SYNCHRONIZE});
  // The Frame Server hosts the Media Foundation camera as LOCAL SERVICE; a
  // source there that was not told the publishing user reads these objects
  // of the console's session: the same reading rights, no more.
  list.push_back({std::move(*local_service), SECTION_MAP_READ, SYNCHRONIZE});
  return from_grants(kind, std::move(list));
}

Result<SharedObjectSecurity, std::string> SharedObjectSecurity::create_for_user(SharedObjectKind kind,
                                                                                const std::string& user_sid) {
  auto user = sid_from_text(user_sid);
  if (!user) return unexpected("\"" + user_sid + "\" is not a SID");
  auto creator = current_user_sid();
  if (!creator) return unexpected(error_text("reading the service's SID"));
  auto system = well_known_sid(WinLocalSystemSid);
  if (!system) return unexpected(error_text("CreateWellKnownSid"));
  // Owned by the service's account by name (not whatever default owner its
  // token names), which the receiver checks.
  auto security_owner = copy_of(sid_of(*creator));
  if (!security_owner) return unexpected(error_text("CopySid"));
  std::vector<Grant> list;
  // Moving empties creator, which is why the owner's copy is taken above.
  list.push_back({std::move(*creator), SECTION_ALL_ACCESS, EVENT_ALL_ACCESS});
  list.push_back({std::move(*system), SECTION_ALL_ACCESS, EVENT_ALL_ACCESS});
  // The user writes pictures and signals them, and may read the grants
  // (check_made_for_this_user) but not change them.
  list.push_back({std::move(*user), READ_CONTROL | SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE,
                  READ_CONTROL | EVENT_MODIFY_STATE | SYNCHRONIZE});
  auto security = from_grants(kind, std::move(list));
  if (!security) return security;
  // The descriptor keeps the address of the owner's SID, not a copy, so the SID has to sit in
  // owner_ before it is handed over.
  security->owner_ = std::move(*security_owner);
  if (!SetSecurityDescriptorOwner(&security->descriptor_, sid_of(security->owner_), FALSE)) {
    return unexpected(error_text("SetSecurityDescriptorOwner"));
  }
  return security;
}

// Turns each grant into one allowing entry, with the mask that fits kind. The descriptor stores
// the address of acl_'s heap buffer, so the object may be moved, but a copy would still point at
// the source's buffer.
Result<SharedObjectSecurity, std::string> SharedObjectSecurity::from_grants(SharedObjectKind kind,
                                                                            std::vector<Grant> grants) {
  DWORD acl_size = sizeof(ACL);
  for (const Grant& grant : grants) {
    // SidStart in ACCESS_ALLOWED_ACE already counts the SID's first DWORD, so it is taken off:
    // SYSTEM's 12-byte SID needs 12 - 4 + 12 = 20 bytes, and a 28-byte user SID 36.
    acl_size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(grant.sid.size());
  }
  SharedObjectSecurity security;
  security.acl_.resize(acl_size);
  auto* acl = reinterpret_cast<ACL*>(security.acl_.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION)) return unexpected(error_text("InitializeAcl"));
  for (Grant& grant : grants) {
    const DWORD access = kind == SharedObjectKind::kSection ? grant.section_access : grant.event_access;
    // The entry gets its own copy of the SID, so grants may end with this function.
    if (!AddAccessAllowedAce(acl, ACL_REVISION, access, sid_of(grant.sid))) {
      return unexpected(error_text("AddAccessAllowedAce"));
    }
  }
  if (!InitializeSecurityDescriptor(&security.descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&security.descriptor_, TRUE, acl, FALSE)) {
    return unexpected(error_text("building the security descriptor"));
  }
  return security;
}

SECURITY_ATTRIBUTES* SharedObjectSecurity::attributes() {
  // The descriptor is a member: point at it where this object is now.
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return &attributes_;
}

Result<std::string, std::string> current_user_sid_text() {
  auto user = current_user_sid();
  if (!user) return unexpected(error_text("reading the user's SID"));
  char* text = nullptr;
  // Unlike in text_of, a failed conversion is an error here, because the text goes onto the camera
  // as the publisher's SID.
  if (!ConvertSidToStringSidA(sid_of(*user), &text)) return unexpected(error_text("ConvertSidToStringSidA"));
  std::string copy(text);
  LocalFree(text);
  return copy;
}

// The handle needs READ_CONTROL. The owner is checked besides the DACL because an owner can
// rewrite the DACL later. A section built by create() is refused: its user and SYSTEM rows pass,
// but the third, ALL APPLICATION PACKAGES, does not.
Status<std::string> check_made_for_this_user(HANDLE object) {
  auto user = current_user_sid();
  auto system = well_known_sid(WinLocalSystemSid);
  auto local_service = well_known_sid(WinLocalServiceSid);
  if (!user || !system || !local_service) return unexpected(error_text("reading the accounts' SIDs"));
  const auto is_trusted = [&](PSID sid) {
    for (PSID one : {sid_of(*user), sid_of(*system), sid_of(*local_service)}) {
      if (EqualSid(one, sid)) return true;
    }
    return false;
  };
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &descriptor);
  // GetSecurityInfo returns its error code instead of setting the last error, so error_text does
  // not fit here.
  if (read != ERROR_SUCCESS) return unexpected("GetSecurityInfo failed: error " + std::to_string(read));
  // owner and dacl point into this one block, so it has to live until the loop is done.
  std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  if (owner == nullptr) return unexpected(std::string("it has no owner"));
  if (!is_trusted(owner)) return unexpected("it was made by another account, " + text_of(owner));
  // A null DACL lets everyone in; an empty one, with AceCount 0, lets nobody in and passes the
  // loop below.
  if (dacl == nullptr) return unexpected(std::string("it grants everyone everything"));
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return unexpected(error_text("GetAce"));
    // Denials only take rights away; an allowing entry of any other kind
    // than the plain one is not looked into, so it is refused.
    const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
    if (type == ACCESS_DENIED_ACE_TYPE) continue;
    // SidStart is the beginning of the SID itself, so its address serves as the PSID. The type is
    // tested first because other kinds of entry can be laid out differently.
    if (type != ACCESS_ALLOWED_ACE_TYPE || !is_trusted(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart)) {
      return unexpected(std::string("it grants another account access"));
    }
  }
  return Ok{};
}

}  // namespace quillonex::platform::win32
