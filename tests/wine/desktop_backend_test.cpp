// The desktop's Win32 platform backend against the real system calls, run under Wine: the URL
// scheme's registry values, LocalAppData and the cookie store, owner-only atomic files and the
// installer's DACLs (where Wine keeps them), the configuration thread, the program's own path,
// the working folder as text and the installer start. The program is also its own installer
// stand-in: started with "/P" it writes its arguments to the file named by KSD_INSTALLER_LOG and
// exits.
#include <winsock2.h>
// winsock2.h (through curl's headers) must come before windows.h.
#include <windows.h>
//
#include <gtest/gtest.h>
#include <shlobj.h>
// shlobj.h (through windows.h) before the security headers.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/constants.h"
#include "facilities/http/cookie_store.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "platform/win32/text.h"

namespace ksd::platform {
namespace {

using win32::utf8;
using win32::wide;

// On Windows a path built from std::string is read in the ANSI code page; going through u8string
// keeps names such as "ñandú" intact.
std::filesystem::path from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path temp_folder() {
    // Built once per process by a static initializer. It is wiped first so files from an earlier
    // run cannot change results, and its name holds non-ASCII text and "&" to test conversion and
    // quoting.
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / from_utf8("ksd-backend-ñandú & co");
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode stops any CRLF translation. A file that cannot be opened reads as the empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A REG_SZ value read back, or nullopt when it is missing or of another type.
std::optional<std::wstring> reg_text(const std::wstring& key, const wchar_t* name) {
    // A first call with no buffer learns the size in bytes, including the terminator, and a second
    // call fills a buffer of that many wide characters.
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(),
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call rewrites size to the bytes actually stored, which may end in one or more
    // nulls; those are stripped so the result compares equal to plain text.
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

// Creates the key when missing and writes data with its terminating null counted in the byte size,
// as REG_SZ values are stored.
void reg_set(const std::wstring& key, const wchar_t* name, DWORD type, const std::wstring& data) {
    HKEY handle = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &handle, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(handle, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
}

// --- URL scheme --------------------------------------------------------------------------

TEST(UrlScheme, FourValuesWrittenAndRewrittenOverOthers) {
    const std::string scheme = "com.korinsw.selden-test";
    const std::wstring key = L"Software\\Classes\\" + wide(scheme);
    const auto first = from_utf8("C:\\Programas\\Ñandú & Co\\korin-selden.exe");
    const auto moved = from_utf8("D:\\Otro sitio\\korin-selden.exe");
    struct Expected {
        std::wstring subkey;
        const wchar_t* name;
        std::wstring data;
    };
    // The four values a registration must leave: the key's description, an empty "URL Protocol"
    // marker, the icon as program path plus index 0, and an open command that quotes both the
    // program and "%1". The quotes are needed because the paths hold spaces and "&".
    const auto expected = [&](const std::filesystem::path& exe) {
        const std::wstring program = exe.native();
        return std::vector<Expected>{
            {L"", L"", L"URL:com.korinsw.selden protocol"},
            {L"", L"URL Protocol", L""},
            {L"\\DefaultIcon", L"", program + L",0"},
            {L"\\shell\\open\\command", L"", L"\"" + program + L"\" \"%1\""},
        };
    };

    ASSERT_TRUE(register_url_scheme(scheme, first).ok());
    for (const auto& e : expected(first))
        EXPECT_EQ(reg_text(key + e.subkey, e.name), e.data) << utf8(e.subkey) << utf8(e.name);

    // Another program (or an older place of this one) wrote other values, one of another type.
    reg_set(key, L"", REG_SZ, L"URL:otra cosa");
    reg_set(key, L"URL Protocol", REG_EXPAND_SZ, L"%TEMP%");
    reg_set(key + L"\\DefaultIcon", L"", REG_SZ, L"C:\\viejo.exe,3");
    reg_set(key + L"\\shell\\open\\command", L"", REG_SZ, L"\"C:\\viejo.exe\" \"%1\"");
    reg_set(key, L"Extra", REG_SZ, L"se queda");
    ASSERT_TRUE(register_url_scheme(scheme, moved).ok());
    for (const auto& e : expected(moved))
        EXPECT_EQ(reg_text(key + e.subkey, e.name), e.data) << utf8(e.subkey) << utf8(e.name);
    // Nothing is ever removed.
    EXPECT_EQ(reg_text(key, L"Extra"), L"se queda");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(UrlScheme, AKeyThatCannotBeMadeIsAnErrorNamingIt) {
    // Registry key names are limited to 255 characters.
    const std::string scheme(300, 'k');
    const auto done = register_url_scheme(scheme, "C:\\ks\\korin-selden.exe");
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().full().find("HKEY_CURRENT_USER\\Software\\Classes\\kkk"),
              std::string::npos)
        << done.error().full();
}

// --- folders and files ---------------------------------------------------------------------

TEST(Paths, LocalAppDataHoldsTheCookieStore) {
    PWSTR known = nullptr;
    // The path from SHGetKnownFolderPath belongs to the caller and is freed with CoTaskMemFree
    // once copied into local.
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)));
    const std::filesystem::path local(known);
    ::CoTaskMemFree(known);
    EXPECT_EQ(user_data_dir(), local);
    EXPECT_TRUE(utf8(local.native()).ends_with("\\AppData\\Local")) << utf8(local.native());

    const auto folder = user_data_dir() / std::string(constants::kIdentifier);
    // The folder is removed first, so the first open has to create it and the jar itself.
    std::filesystem::remove_all(folder);
    const auto jar = folder / ".cookies";
    ASSERT_TRUE(CookieStore::open(jar).ok());
    ASSERT_TRUE(std::filesystem::is_regular_file(jar));
    // A new store starts as an empty file.
    EXPECT_EQ(std::filesystem::file_size(jar), 0u);
    // Opened again, the store keeps what is there.
    ASSERT_TRUE(CookieStore::open(jar).ok());
    std::filesystem::remove_all(folder);
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    const auto dir = temp_folder() / from_utf8("datos é");
    ASSERT_TRUE(ensure_private_dir(dir).ok());
    const auto file = dir / from_utf8("señal & más.json");
    // Writing "" after a longer text checks that the file is replaced whole, not overwritten in
    // place leaving old bytes.
    for (const std::string text : {"uno", "dos, más largo que el primero", ""}) {
        ASSERT_TRUE(write_file_atomic(file, text, FileAccess::owner_only).ok());
        EXPECT_EQ(read_all(file), text);
    }
    // Writing with readable_by_all must also replace a file first written owner-only.
    ASSERT_TRUE(
        write_file_atomic(file, std::string_view("todos"), FileAccess::readable_by_all).ok());
    EXPECT_EQ(read_all(file), "todos");
    // One entry left in the folder means the temporary file used for the atomic write was renamed
    // or removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(Files, ErrorsNameThePathInUtf8) {
    const auto blocker = temp_folder() / from_utf8("un archivo ñ");
    // A regular file used as a folder: anything below it cannot be created.
    std::ofstream(blocker) << "x";
    struct Case {
        const char* what;
        ks::Result<void> result;
    } cases[] = {
        {"ensure_private_dir", ensure_private_dir(blocker / "sub")},
        {"write_file_atomic",
         write_file_atomic(blocker / "sub" / "f", std::string_view("x"), FileAccess::owner_only)},
    };
    // Both calls run when the array is initialised. Each error must carry the non-ASCII name as
    // UTF-8 text.
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.what;
        EXPECT_NE(c.result.error().full().find("un archivo ñ"), std::string::npos)
            << c.what << ": " << c.result.error().full();
    }
    // A cookie folder that is a file: the store cannot open, as start-up must then report.
    EXPECT_FALSE(CookieStore::open(blocker / ".cookies").ok());
}

TEST(Files, PrivateTemporaryFoldersAreNew) {
    // Two calls with the same prefix must give two distinct folders that both exist.
    auto a = make_private_temp_dir(temp_folder(), "ksd-");
    auto b = make_private_temp_dir(temp_folder(), "ksd-");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.value(), b.value());
    EXPECT_TRUE(std::filesystem::is_directory(a.value()));
    EXPECT_TRUE(utf8(a.value().filename().native()).starts_with("ksd-"));
}

// One allowed grant of a DACL: who ("SY", "BA", "usuario" for the current user, else the SID),
// what and how it is inherited.
struct Grant {
    // An SDDL alias, "usuario" for the current user's SID, or the SID as text.
    std::string who;
    ACCESS_MASK mask;
    // The ACE header flags, which carry the inheritance bits.
    BYTE flags;
    // Defaulted equality lets whole grant lists be compared in order.
    bool operator==(const Grant&) const = default;
};

// Lets gtest print mismatched grants. The mask is shown in hex, and the flags are cast to int so
// that a BYTE is not printed as a character.
std::ostream& operator<<(std::ostream& out, const Grant& g) {
    return out << g.who << ":" << std::hex << g.mask << "/" << static_cast<int>(g.flags)
               << std::dec;
}

std::string current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::string sid;
    LPWSTR text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = utf8(text);
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    // Empty when the token or its SID cannot be read.
    return sid;
}

// The DACL of `path` as grants, and whether it is protected (nothing inherited); nullopt when
// it cannot be read.
struct Dacl {
    bool protected_dacl = false;
    std::vector<Grant> grants;
};

// The DACL pointer points into sd, so every ACE is read before sd is freed with LocalFree. A
// missing DACL gives no grants. Only access-allowed ACEs are kept, so that expectations list
// grants alone.
std::optional<Dacl> dacl_of(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return std::nullopt;
    Dacl out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    // A protected DACL takes nothing from its parent folder.
    out.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
    const std::string user = current_user_sid();
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) ||
            ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        LPWSTR text = nullptr;
        std::string who;
        if (::ConvertSidToStringSidW(&ace->SidStart, &text)) {
            who = utf8(text);
            ::LocalFree(text);
        }
        // The SIDs that SDDL calls SY and BA are named by those aliases, and the current user's
        // SID by "usuario", so expectations do not depend on the account running the test.
        if (who == "S-1-5-18") who = "SY";
        if (who == "S-1-5-32-544") who = "BA";
        if (who == user) who = "usuario";
        out.grants.push_back({who, ace->Mask, ace->Header.AceFlags});
    }
    ::LocalFree(sd);
    return out;
}

// Whether this system keeps a DACL as it was set on a new file (Wine may keep none).
bool keeps_dacls() {
    // The probe is removed first because CREATE_NEW fails on an existing file, and the descriptor
    // applies only to a file it creates.
    const auto probe = temp_folder() / "dacl-probe";
    std::filesystem::remove(probe);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // In SDDL, "D:P" is a protected DACL, FA is FILE_ALL_ACCESS and FR is FILE_GENERIC_READ, which
    // are the masks compared below.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FR;;;BA)",
                                                                SDDL_REVISION_1, &sd, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    const auto read = dacl_of(probe);
    // True only when the read-back DACL is protected and has exactly these two grants in this
    // order.
    return read && read->protected_dacl &&
           read->grants ==
               std::vector<Grant>{{"SY", FILE_ALL_ACCESS, 0}, {"BA", FILE_GENERIC_READ, 0}};
}

// A downloaded installer and its folder: the user has full control; SYSTEM and Administrators
// may read, list and run (so an installer elevated with another account's credentials can read
// itself), never write; nobody else; nothing inherited. Private folders and files stay the
// user's alone.
TEST(Files, InstallerAndItsFolderAreOpenToTheSystemsAdministratorsOnly) {
    auto installer_dir =
        make_private_temp_dir(temp_folder(), "ksd-instalador-", FolderAccess::installer);
    auto private_dir = make_private_temp_dir(temp_folder(), "ksd-privada-");
    ASSERT_TRUE(installer_dir.ok() && private_dir.ok());
    const auto package = installer_dir.value() / "setup.exe";
    const auto secret = private_dir.value() / "secreto";
    // Each file is written with the access its folder was created for: installer rights for the
    // package, owner-only for the secret.
    ASSERT_TRUE(write_file_atomic(package, std::string_view("MZ"), FileAccess::installer).ok());
    ASSERT_TRUE(write_file_atomic(secret, std::string_view("s"), FileAccess::owner_only).ok());
    EXPECT_EQ(read_all(package), "MZ");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installer_dir.value()), {}), 1);

    // Without DACLs stored as set, the checks below could only fail, so the test stops after the
    // content checks.
    if (!keeps_dacls()) {
        std::printf("this system keeps no DACL as set: the grants are not read back\n");
        return;
    }
    constexpr ACCESS_MASK read_and_run = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    // Object and container inheritance pass the user's grant on to new files and subfolders. The
    // grants of SY and BA carry no flags, so new files take the user's grant alone from the
    // folder.
    constexpr BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    struct Case {
        std::filesystem::path path;
        std::vector<Grant> grants;
    } cases[] = {
        {installer_dir.value(),
         {{"usuario", FILE_ALL_ACCESS, inherited},
          {"SY", read_and_run, 0},
          {"BA", read_and_run, 0}}},
        {package,
         {{"usuario", FILE_ALL_ACCESS, 0}, {"SY", read_and_run, 0}, {"BA", read_and_run, 0}}},
        {private_dir.value(), {{"usuario", FILE_ALL_ACCESS, inherited}}},
        {secret, {{"usuario", FILE_ALL_ACCESS, 0}}},
    };
    // Grants are compared in order, user first.
    for (const auto& c : cases) {
        const auto read = dacl_of(c.path);
        ASSERT_TRUE(read) << utf8(c.path.native());
        EXPECT_TRUE(read->protected_dacl) << utf8(c.path.native());
        EXPECT_EQ(read->grants, c.grants) << utf8(c.path.native());
    }
}

// --- the working folder ----------------------------------------------------------------------

// NTFS takes a name that holds an unpaired surrogate, which UTF-8 cannot carry: the text has
// U+FFFD in its place (std::filesystem's conversion throws instead).
TEST(Program, WorkingFolderAsTextReplacesWhatUtf8CannotCarry) {
    const std::wstring odd = L"carpeta-\xD800-\u00F1";
    const std::string replaced = "carpeta-\xEF\xBF\xBD-\xC3\xB1";
    EXPECT_EQ(utf8(L"C:\\x\\" + odd), "C:\\x\\" + replaced);

    // The working folder is process-wide, so it is saved here and restored at the end for the
    // tests that follow.
    const auto before = std::filesystem::current_path();
    const auto dir = temp_folder() / odd;
    ::CreateDirectoryW(dir.c_str(), nullptr);
    wchar_t now[MAX_PATH * 2] = {};
    // entered is true only if the folder was made, entered and read back with the lone surrogate
    // kept; otherwise only the conversion above is checked.
    const bool entered = ::SetCurrentDirectoryW(dir.c_str()) &&
                         ::GetCurrentDirectoryW(MAX_PATH * 2, now) > 0 &&
                         std::wstring(now).find(odd) != std::wstring::npos;
    if (entered) {
        // The standard library's UTF-8 conversion of the same folder throws, while
        // current_dir_text has to succeed.
        EXPECT_THROW((void)std::filesystem::current_path().u8string(), std::exception);
        EXPECT_TRUE(current_dir_text().ends_with("\\" + replaced)) << current_dir_text();
    } else {
        std::printf(
            "this system keeps no unpaired surrogate in a folder name: the conversion "
            "alone is checked\n");
    }
    std::filesystem::current_path(before);
    // After the restore, current_dir_text must match the plain conversion of the saved folder.
    EXPECT_EQ(current_dir_text(), utf8(before.native()));
}

// --- threads -------------------------------------------------------------------------------

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Uses most of a stack of `bytes` through recursion the optimiser cannot fold away.
std::size_t use_stack(std::size_t bytes) {
    // volatile stops the optimiser from removing the 64 KiB frame or its writes.
    volatile char frame[64 * 1024];
    frame[0] = 1;
    frame[sizeof frame - 1] = 1;
    // The frame is read after the call, so the call cannot become a loop.
    const std::size_t deeper = bytes > sizeof frame ? use_stack(bytes - sizeof frame) : 0;
    // Each level adds frame[0] + frame[last] - 1 = 1, so the result counts levels. For 6 MiB that
    // is 96 levels of 64 KiB, from 6 MiB down to 64 KiB, where the recursion stops, hence the
    // check of at least 96.
    return deeper + static_cast<std::size_t>(frame[0] + frame[sizeof frame - 1] - 1);
}

TEST(Threads, ConfigurationThreadHasItsStackAndName) {
    std::size_t frames = 0;
    std::wstring name;
    // Asks for 8 MiB, enough room for the 6 MiB that use_stack takes.
    auto ran = run_on_own_stack("ksd-config", 8 * 1024 * 1024, [&] {
        // 6 MiB would overflow the 1 MiB of a default thread.
        frames = use_stack(6 * 1024 * 1024);
        // GetThreadDescription is found at run time because kernel32 may not export it; without it
        // name stays empty and the check fails.
        auto* get = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
        PWSTR text = nullptr;
        if (get && SUCCEEDED(get(::GetCurrentThread(), &text)) && text) {
            name = text;
            ::LocalFree(text);
        }
    });
    ASSERT_TRUE(ran.ok()) << ran.error().full();
    EXPECT_GE(frames, 96u);
    EXPECT_EQ(name, L"ksd-config");
}

// --- the program file and the installer ----------------------------------------------------

TEST(Program, OwnPathInOrdinaryForm) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.ok()) << exe.error().full();
    const std::string text = utf8(exe.value().native());
    // The path must not carry the "\\?\" long-path prefix.
    EXPECT_FALSE(text.starts_with("\\\\?\\")) << text;
    EXPECT_TRUE(exe.value().is_absolute()) << text;
    EXPECT_TRUE(std::filesystem::is_regular_file(exe.value())) << text;
    // The installer type reported on this platform must be "nsis".
    EXPECT_EQ(installer_type(), "nsis");
}

TEST(Program, InstallerStartsWithThePassiveArguments) {
    const auto log = temp_folder() / "installer-args.txt";
    // The log is removed first, so finding it later proves that this run's child wrote it.
    std::filesystem::remove(log);
    ::SetEnvironmentVariableW(L"KSD_INSTALLER_LOG", log.c_str());
    // The test program plays the installer (see main).
    auto exe = executable_path();
    ASSERT_TRUE(exe.ok());
    // The copy's name holds a space and "ñ", so start_installer has to quote the path and pass it
    // through wide text.
    const auto copy = temp_folder() / from_utf8("instalador ñ.exe");
    std::filesystem::copy_file(exe.value(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(start_installer(copy).ok());
    // Wait for the stand-in's record (written once, by rename).
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(read_all(log), "/P\n");

    // A missing installer must fail with an error that names the file.
    const auto missing = start_installer(temp_folder() / "no-existe.exe");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().full().find("no-existe.exe"), std::string::npos);
}

// --- the program file's resources (the same .rc as korin-selden.exe) ---------------------

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

TEST(Resources, IconGroupHasEverySizeAt32Bits) {
    HMODULE self = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(self, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // group
    ASSERT_NE(found, nullptr);
    const auto* group = static_cast<const BYTE*>(::LockResource(::LoadResource(self, found)));
    ASSERT_NE(group, nullptr);
    const auto* header = reinterpret_cast<const GroupIconHeader*>(group);
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(group + sizeof(GroupIconHeader));
    std::vector<int> sizes;
    for (WORD i = 0; i < header->count; ++i) {
        // In a group icon entry a width of 0 stands for 256.
        sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
        EXPECT_EQ(entries[i].bits, 32) << sizes.back();
        EXPECT_EQ(entries[i].width, entries[i].height);
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    // The system loads it at its icon size as a colour icon (not monochrome).
    HICON icon = static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXICON),
                                                 ::GetSystemMetrics(SM_CYICON), 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    // GetIconInfo makes bitmaps the caller owns; they are deleted below.
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    EXPECT_NE(info.hbmColor, nullptr);
    BITMAP bitmap{};
    if (info.hbmColor) ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    // A colour bitmap at the system icon width shows the loader picked or scaled a colour image to
    // that size.
    EXPECT_EQ(bitmap.bmWidth, ::GetSystemMetrics(SM_CXICON));
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
}

TEST(Resources, VersionAndManifest) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.ok());
    const DWORD size = ::GetFileVersionInfoSizeW(exe.value().c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(exe.value().c_str(), 0, size, block.data()));
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\0C0A04B0\\") + name;
        if (!::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value),
                              &length) ||
            !value)
            return std::string();
        // length counts wide characters including the terminator, which is dropped.
        return utf8(std::wstring(value, length ? length - 1 : 0));
    };
    EXPECT_EQ(text(L"ProductName"), "Korin Selden");
    EXPECT_EQ(text(L"FileDescription"), "Korin Selden");
    EXPECT_EQ(text(L"CompanyName"), "Korin Software");
    EXPECT_EQ(text(L"FileVersion"), "0.7.0");
    EXPECT_EQ(text(L"ProductVersion"), "0.7.0");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word holds the major version and the low word the minor, so 0.7 is 0x00000007.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000007u);  // 0.7
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0

    HMODULE self = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // manifest
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(self, found)));
    // A resource is not null-terminated, so the text is taken with SizeofResource's length.
    const std::string manifest(bytes, ::SizeofResource(self, found));
    for (const char* part :
         {"level=\"asInvoker\"", "PerMonitorV2", "true/pm", "Microsoft.Windows.Common-Controls"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    // The manifest must ask for asInvoker and must never require administrator rights.
    EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
}

TEST(Opener, OnlyUrlsReachTheShell) {
    // A program path, a bare name, a lone drive prefix and empty text must all be refused.
    for (const char* text : {"C:\\Windows\\system32\\calc.exe", "calc.exe", "x:", ""})
        EXPECT_FALSE(open_with_default_handler(text).ok()) << text;
}

}  // namespace
}  // namespace ksd::platform

int wmain(int argc, wchar_t** argv) {
    // Exactly one argument "/P" makes this run act as the installer; any other command line runs
    // the tests.
    if (argc == 2 && std::wstring(argv[1]) == L"/P") {
        // Playing the installer: record the arguments, whole or not at all.
        wchar_t log[MAX_PATH * 2];
        // The result is 0 when the variable is unset, or the needed size when the buffer is too
        // small, so both cases exit with 2 and write nothing.
        const DWORD n = ::GetEnvironmentVariableW(L"KSD_INSTALLER_LOG", log, MAX_PATH * 2);
        if (n == 0 || n >= MAX_PATH * 2) return 2;
        // Written atomically, so the polling test never sees a partial record.
        const auto ok =
            ksd::platform::write_file_atomic(std::filesystem::path(log), std::string_view("/P\n"),
                                             ksd::platform::FileAccess::owner_only);
        return ok ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
