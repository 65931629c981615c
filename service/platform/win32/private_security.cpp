#include "platform/win32/private_security.h"

// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

namespace ks::platform::win32 {
namespace {

// Readable and writable only by SYSTEM and the Administrators group, not inherited from the
// parent; folders hand the same rights down. The forms with an owner are what a take-back sets.
constexpr const wchar_t* kNewFolderSddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const wchar_t* kNewFileSddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
constexpr const wchar_t* kTakenFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const wchar_t* kTakenFileSddl = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

PSECURITY_DESCRIPTOR from_sddl(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                               nullptr) == 0)
        return nullptr;
    return sd;
}

PSECURITY_DESCRIPTOR taken_descriptor(bool folder) {
    static const PSECURITY_DESCRIPTOR file = from_sddl(kTakenFileSddl);
    static const PSECURITY_DESCRIPTOR dir = from_sddl(kTakenFolderSddl);
    return folder ? dir : file;
}

bool system_or_administrators(PSID sid) {
    return sid != nullptr && (::IsWellKnownSid(sid, WinLocalSystemSid) ||
                              ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

// Whether a DACL is exactly the private one: full access for SYSTEM and for the Administrators,
// handed down to children for a folder, nothing else.
bool dacl_is_private(PACL dacl, bool folder) {
    if (dacl == nullptr || dacl->AceCount != 2) return false;
    constexpr BYTE kHandedDown = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    bool system = false;
    bool administrators = false;
    for (DWORD i = 0; i < 2; ++i) {
        void* ace = nullptr;
        if (::GetAce(dacl, i, &ace) == 0) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & (kHandedDown | INHERITED_ACE)) != (folder ? kHandedDown : 0))
            return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Mask != FILE_ALL_ACCESS) return false;
        PSID sid = &allowed->SidStart;
        system = system || ::IsWellKnownSid(sid, WinLocalSystemSid);
        administrators = administrators || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    }
    return system && administrators;
}

}  // namespace

PSECURITY_DESCRIPTOR new_private_descriptor(bool folder) {
    static const PSECURITY_DESCRIPTOR file = from_sddl(kNewFileSddl);
    static const PSECURITY_DESCRIPTOR dir = from_sddl(kNewFolderSddl);
    return folder ? dir : file;
}

DWORD set_private_security(HANDLE handle, bool folder, bool take_owner) {
    // Most calls find the protection in place already (every append checks its file): read
    // first, write only what differs.
    bool dacl_ok = false;
    bool owner_ok = false;
    PSID current_owner = nullptr;
    PACL current_dacl = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &current_owner,
                          nullptr, &current_dacl, nullptr, &current) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        dacl_ok = ::GetSecurityDescriptorControl(current, &control, &revision) != 0 &&
                  (control & SE_DACL_PROTECTED) != 0 && dacl_is_private(current_dacl, folder);
        owner_ok = system_or_administrators(current_owner);
        ::LocalFree(current);
    }
    const bool set_owner = take_owner && !owner_ok;
    if (dacl_ok && !set_owner) return ERROR_SUCCESS;

    const PSECURITY_DESCRIPTOR sd = taken_descriptor(folder);
    if (sd == nullptr) return ::GetLastError();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) == 0 ||
        ::GetSecurityDescriptorOwner(sd, &owner, &defaulted) == 0)
        return ::GetLastError();
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    if (set_owner) what |= OWNER_SECURITY_INFORMATION;
    return ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, set_owner ? owner : nullptr, nullptr,
                             dacl, nullptr);
}

}  // namespace ks::platform::win32
