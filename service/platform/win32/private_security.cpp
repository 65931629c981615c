#include "platform/win32/private_security.h"

// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace ks::platform::win32 {
namespace {

// Readable and writable only by SYSTEM and the Administrators group, not inherited from the
// parent; folders hand the same rights down. A fresh data folder also names its owner.
constexpr const wchar_t* kNewFolderSddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const wchar_t* kNewFileSddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
constexpr const wchar_t* kOwnFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

PSECURITY_DESCRIPTOR from_sddl(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                               nullptr) == 0)
        return nullptr;
    return sd;
}

bool system_or_administrators(PSID sid) {
    return sid != nullptr && (::IsWellKnownSid(sid, WinLocalSystemSid) ||
                              ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

// The Administrators group's SID, made once (null when it could not be made).
PSID administrators() {
    static const std::vector<unsigned char> sid = [] {
        std::vector<unsigned char> buffer(SECURITY_MAX_SID_SIZE);
        DWORD size = static_cast<DWORD>(buffer.size());
        if (::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer.data(), &size) == 0)
            buffer.clear();
        return buffer;
    }();
    return sid.empty() ? nullptr : const_cast<unsigned char*>(sid.data());
}

// Whether a DACL is exactly two grants of full access, each in an entry of its own: one to
// SYSTEM and one to `other` (another account than SYSTEM), handed down to children for a folder,
// and nothing else.
bool dacl_grants_exactly(PACL dacl, bool folder, PSID other) {
    if (dacl == nullptr || other == nullptr || dacl->AceCount != 2 ||
        ::IsWellKnownSid(other, WinLocalSystemSid))
        return false;
    constexpr BYTE kHandedDown = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    int system = 0;
    int other_granted = 0;
    for (DWORD i = 0; i < 2; ++i) {
        void* ace = nullptr;
        if (::GetAce(dacl, i, &ace) == 0) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Every inheritance flag counts: an inherit-only grant gives nothing on the folder
        // itself, one that does not propagate stops at its children.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & VALID_INHERIT_FLAGS) != (folder ? kHandedDown : 0))
            return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Mask != FILE_ALL_ACCESS) return false;
        PSID sid = &allowed->SidStart;
        if (::IsWellKnownSid(sid, WinLocalSystemSid))
            ++system;
        else if (::EqualSid(sid, other) != 0)
            ++other_granted;
    }
    return system == 1 && other_granted == 1;
}

// The DACL of a descriptor, or null when it has none.
PACL dacl_of(PSECURITY_DESCRIPTOR sd) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) == 0 || present == 0)
        return nullptr;
    return dacl;
}

// Whether a descriptor's DACL is protected and exactly the private one: full access for SYSTEM
// and for the Administrators.
bool private_dacl(PSECURITY_DESCRIPTOR sd, bool folder) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(sd, &control, &revision) != 0 &&
           (control & SE_DACL_PROTECTED) != 0 &&
           dacl_grants_exactly(dacl_of(sd), folder, administrators());
}

// Under Wine, whose ntdll names its version: it stores no security descriptor as given.
bool under_wine() {
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// This process's user, read once (null when it could not be read).
PSID process_user() {
    static const std::vector<unsigned char> user = [] {
        std::vector<unsigned char> buffer;
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return buffer;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer.resize(size);
        if (size == 0 || ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) == 0)
            buffer.clear();
        ::CloseHandle(token);
        return buffer;
    }();
    return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

// Whether a descriptor's DACL is what Wine reads back for the private one given by `user`:
// exactly full access for SYSTEM and for `user`, handed down for a folder (the protection flag
// is not kept).
bool mapped_private_dacl(PSECURITY_DESCRIPTOR sd, PSID user, bool folder) {
    return dacl_grants_exactly(dacl_of(sd), folder, user);
}

// Whether a descriptor is what Wine reads back for a file or folder made private by `user`:
// owned by `user`, with the DACL of `mapped_private_dacl`.
bool mapped_private_security(PSECURITY_DESCRIPTOR sd, PSID user, bool folder) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return sd != nullptr && user != nullptr &&
           ::GetSecurityDescriptorOwner(sd, &owner, &defaulted) != 0 && owner != nullptr &&
           ::EqualSid(owner, user) != 0 && mapped_private_dacl(sd, user, folder);
}

// The rights that change a file or what may be done with it: its data, attributes (its times
// among them) and extended attributes, its deletion, its DACL and its owner, and the generic
// rights that hold one of them.
constexpr ACCESS_MASK kChangeRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD |
    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// Whether a DACL lets nobody but SYSTEM and the Administrators change the file. A deny entry
// grants nothing, nor does an inherit-only one on the file itself; an allow entry of a form not
// read here counts as a grant.
bool only_service_may_change(PACL dacl) {
    if (dacl == nullptr) return false;  // no DACL: everyone may do anything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (::GetAce(dacl, i, &ace) == 0) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        switch (header->AceType) {
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
            case ACCESS_DENIED_OBJECT_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
                continue;
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
                break;  // the same layout: header, mask, SID
            default:
                return false;
        }
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kChangeRights) != 0 &&
            !system_or_administrators(const_cast<DWORD*>(&allowed->SidStart)))
            return false;
    }
    return true;
}

}  // namespace

PSECURITY_DESCRIPTOR new_private_descriptor(bool folder) {
    static const PSECURITY_DESCRIPTOR file = from_sddl(kNewFileSddl);
    static const PSECURITY_DESCRIPTOR dir = from_sddl(kNewFolderSddl);
    return folder ? dir : file;
}

PSECURITY_DESCRIPTOR new_own_folder_descriptor() {
    static const PSECURITY_DESCRIPTOR sd = from_sddl(kOwnFolderSddl);
    return sd;
}

bool is_private_folder_security(PSECURITY_DESCRIPTOR sd) {
    if (sd == nullptr) return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return ::GetSecurityDescriptorOwner(sd, &owner, &defaulted) != 0 &&
           system_or_administrators(owner) && private_dacl(sd, true);
}

bool is_mapped_private_folder_security(PSECURITY_DESCRIPTOR sd, PSID user) {
    return mapped_private_security(sd, user, true);
}

bool is_own_folder_security(PSECURITY_DESCRIPTOR sd) {
    if (is_private_folder_security(sd)) return true;
    return under_wine() && is_mapped_private_folder_security(sd, process_user());
}

const char* not_service_file_security(PSECURITY_DESCRIPTOR sd) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (sd == nullptr || ::GetSecurityDescriptorOwner(sd, &owner, &defaulted) == 0 ||
        !system_or_administrators(owner))
        return "no es del servicio";
    if (!only_service_may_change(dacl_of(sd)))
        return "no es del servicio: otros pueden modificarlo";
    return nullptr;
}

bool is_mapped_private_file_security(PSECURITY_DESCRIPTOR sd, PSID user) {
    return mapped_private_security(sd, user, false);
}

const char* not_own_file_security(PSECURITY_DESCRIPTOR sd) {
    const char* why = not_service_file_security(sd);
    if (why != nullptr && under_wine() && is_mapped_private_file_security(sd, process_user()))
        return nullptr;
    return why;
}

DWORD set_private_security(HANDLE handle, bool folder) {
    // Most calls find the protection in place already (every append checks its file): read
    // first, write only when it differs.
    PSECURITY_DESCRIPTOR current = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          nullptr, nullptr, &current) == ERROR_SUCCESS) {
        // Under Wine, writing the private DACL again would not keep it either: Wine makes a
        // Unix mode of it, which it reads back as a DACL that lets everyone read.
        const bool in_place =
            private_dacl(current, folder) ||
            (under_wine() && mapped_private_dacl(current, process_user(), folder));
        ::LocalFree(current);
        if (in_place) return ERROR_SUCCESS;
    }

    const PSECURITY_DESCRIPTOR sd = new_private_descriptor(folder);
    if (sd == nullptr) return ::GetLastError();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) == 0) return ::GetLastError();
    return ::SetSecurityInfo(handle, SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, dacl, nullptr);
}

}  // namespace ks::platform::win32
