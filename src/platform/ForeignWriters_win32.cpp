#include "platform/ForeignWriters.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/WideText.h"

namespace zelnor {

namespace {

// Any of these lets a holder change the file, or its permissions so that it
// may.
constexpr ACCESS_MASK WriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The installer service's account, which owns what Windows itself installs.
constexpr const wchar_t* TrustedInstallerSid = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The running program's own user, who may change what it owns anyway.
bool IsOwnUser(PSID sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  bool own = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) &&
             ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, sid);
  ::CloseHandle(token);
  return own;
}

bool IsTrusted(PSID sid) {
  if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  PSID installer = nullptr;
  bool trusted = false;
  if (::ConvertStringSidToSidW(TrustedInstallerSid, &installer)) {
    trusted = ::EqualSid(sid, installer);
    ::LocalFree(installer);
  }
  return trusted || IsOwnUser(sid);
}

// The account's name for a log line, or its SID where it has no name.
std::string NameOf(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD nameLength = 256, domainLength = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
    return Utf8(domainLength > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name));
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string result = Utf8(text);
  ::LocalFree(text);
  return result;
}

}  // namespace

std::string ForeignWriters(const std::string& file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetNamedSecurityInfoW(Utf16(file).c_str(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                        &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return "not examinable (system error " + std::to_string(error) + ")";
  std::string writers;
  if (dacl == nullptr) writers = "writable by everyone (no access list)";
  // The owner may always change the permissions.
  else if (owner != nullptr && !IsTrusted(owner))
    writers = "owned, and so writable, by " + NameOf(owner);
  for (WORD index = 0; writers.empty() && dacl != nullptr && index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(dacl, index, &entry)) continue;
    auto* header = static_cast<ACE_HEADER*>(entry);
    // Entries for the folder's children alone do not apply to the file.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = &allowed->SidStart;
    if ((allowed->Mask & WriteRights) != 0 && !IsTrusted(sid)) writers = "writable by " + NameOf(sid);
  }
  ::LocalFree(descriptor);
  return writers;
}

}  // namespace zelnor
