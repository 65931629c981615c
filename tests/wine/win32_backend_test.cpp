// The Win32 platform backend against the real system calls, run under Wine. The test program is
// also its own child: with "--echo-args FILE" it writes the arguments it received, one per
// line, and exits with their count; with "--as-service NAME" it serves as a service that stops
// on request.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/expected_stop.h"
#include "platform/adapters.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/program_start.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/sha256.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"
#include "platform/win_errors.h"
#include "store/data_dir.h"

namespace ks::platform {
namespace {

std::filesystem::path temp_folder() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / "ks-win32-backend";
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// --- registry ----------------------------------------------------------------------------

constexpr std::string_view kTestKey = "SOFTWARE\\KorinSeldenBackendTest\\Nested\\Key";

TEST(Registry, ValuesRoundTripWithTheirTypesAndBytes) {
    auto registry = open_machine_registry();
    auto key = registry->create_key(kTestKey, kKeyAllAccess);
    ASSERT_TRUE(key) << key.error().full();

    // "ñ" as UTF-16LE with the terminating NUL, as Windows stores texts.
    const std::vector<std::uint8_t> text = {0xF1, 0x00, 'a', 0x00, 0x00, 0x00};
    const std::vector<std::uint8_t> dword = {1, 0, 0, 0};
    struct Case {
        std::string name;
        RegType type;
        std::vector<std::uint8_t> data;
    };
    const std::vector<Case> cases = {{"Texto", RegType::sz, text},
                                     {"Numero", RegType::dword, dword},
                                     {"Vacío", RegType::binary, {}}};
    for (const auto& c : cases) {
        ASSERT_TRUE((*key)->set_value(c.name, c.type, c.data)) << c.name;
        auto read = (*key)->query_value(c.name);
        ASSERT_TRUE(read) << c.name << ": " << read.error().full();
        EXPECT_EQ(read->type, c.type) << c.name;
        EXPECT_EQ(read->data, c.data) << c.name;
    }
    // Names compare without regard to ASCII case; a reopened key sees the same values.
    auto reopened =
        registry->open_key("software\\korinseldenbackendtest\\nested\\KEY", kKeyAllAccess);
    ASSERT_TRUE(reopened) << reopened.error().full();
    auto number = (*reopened)->query_value("NUMERO");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->data, dword);

    ASSERT_TRUE((*key)->delete_value("Numero"));
    auto gone = (*key)->query_value("Numero");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().os_code(), 2);
}

TEST(Registry, MissingKeysAndValuesGiveCodeTwo) {
    auto registry = open_machine_registry();
    auto missing_key =
        registry->open_key("SOFTWARE\\KorinSeldenBackendTest\\NoSuchKey", kKeyAllAccess);
    ASSERT_FALSE(missing_key);
    EXPECT_EQ(missing_key.error().os_code(), 2);
    // The error text is the system's message followed by the code.
    EXPECT_NE(missing_key.error().message().find("(os error 2)"), std::string::npos);

    auto key = registry->create_key(kTestKey, kKeyAllAccess);
    ASSERT_TRUE(key);
    for (auto result : {(*key)->delete_value("NoSuchValue")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().os_code(), 2);
    }
    auto query = (*key)->query_value("NoSuchValue");
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().os_code(), 2);
}

// --- adapters ----------------------------------------------------------------------------

TEST(Adapters, BufferRetryThenTheLoopbackWithTheSystemsResolvers) {
    auto table = open_adapter_table();
    std::uint32_t size = 0;
    std::vector<AdapterAddresses> adapters;
    const std::uint32_t flags = kGaaFlagSkipAnycast | kGaaFlagSkipMulticast;
    auto listing = table->get_adapters_addresses(flags, size, adapters);
    ASSERT_TRUE(listing.ok());
    ASSERT_EQ(*listing, AdapterListing::buffer_too_small);
    ASSERT_GT(size, 0u);
    listing = table->get_adapters_addresses(flags, size, adapters);
    ASSERT_TRUE(listing.ok());
    ASSERT_EQ(*listing, AdapterListing::listed);
    ASSERT_FALSE(adapters.empty());

    bool loopback = false;
    for (const auto& a : adapters) {
        if (a.if_type != kIfTypeSoftwareLoopback) continue;
        loopback = true;
        ASSERT_TRUE(a.adapter_name.has_value());
        EXPECT_TRUE(guid_from_text(*a.adapter_name).has_value()) << *a.adapter_name;
        // The runner's resolv.conf names 1.1.1.3; Wine reports it for every adapter.
        const std::array<std::uint8_t, 4> expected = {1, 1, 1, 3};
        bool found = false;
        for (const auto& server : a.dns_servers)
            found = found || (server.family == kAfInet &&
                              std::equal(expected.begin(), expected.end(), server.bytes.begin()));
        EXPECT_TRUE(found);
    }
    EXPECT_TRUE(loopback);
}

// --- processes -----------------------------------------------------------------------------

TEST(Processes, SystemToolsByFullPathWithTheirExitCodes) {
    auto processes = make_processes();
    const auto system = processes->system_folder();
    EXPECT_TRUE(std::filesystem::exists(system / "cmd.exe")) << system.u8string().size();

    struct Case {
        std::vector<std::string> args;
        std::uint32_t code;
    };
    const std::vector<Case> cases = {
        {{"/c", "exit 0"}, 0}, {{"/c", "exit 7"}, 7}, {{"/c", "exit 259"}, 259}};
    for (const auto& c : cases) {
        auto code = processes->run_and_wait(system / "cmd.exe", c.args);
        ASSERT_TRUE(code) << code.error().full();
        EXPECT_EQ(*code, c.code) << c.args[1];
    }
    auto missing = processes->run_and_wait(system / "no-such-tool.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code(), 2);
}

TEST(Processes, ArgumentsReachTheChildUnchanged) {
    auto processes = make_processes();
    auto self = processes->current_executable();
    ASSERT_TRUE(self) << self.error().full();
    EXPECT_EQ(self->filename(), "ks_win32_backend_tests.exe");

    const auto out = temp_folder() / "echo.txt";
    const std::vector<std::string> tricky = {
        "plain",      "two words",       "",        "quote\"inside",
        "trailing\\", "back\\\\\"slash", "ñandú €", "C:\\Program Files\\Korin Selden\\"};
    std::vector<std::string> args = {"--echo-args", out.string()};
    args.insert(args.end(), tricky.begin(), tricky.end());
    auto code = processes->run_and_wait(*self, args);
    ASSERT_TRUE(code) << code.error().full();
    EXPECT_EQ(*code, args.size());

    auto text = read_file(out);
    ASSERT_TRUE(text);
    std::string expected;
    for (const auto& a : args)
        expected += a + "\n";
    EXPECT_EQ(*text, expected);
}

// --- files ---------------------------------------------------------------------------------

TEST(Files, AppendRenameReadAndNotFound) {
    const auto dir = temp_folder() / "datos" / "más";
    ASSERT_TRUE(create_private_dirs(dir));
    ASSERT_TRUE(create_private_dirs(dir));  // an existing folder is fine

    const auto events = dir / "events.jsonl";
    ASSERT_TRUE(append_private_file(events, "{\"a\":1}\n"));
    ASSERT_TRUE(append_private_file(events, "{\"b\":2}\n"));
    auto text = read_file(events);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\"a\":1}\n{\"b\":2}\n");  // LF stays LF

    // A file opened by another handle can still be appended to and replaced.
    const auto state = dir / "state.json";
    ASSERT_TRUE(write_private_file(state, "viejo"));
    ASSERT_TRUE(write_private_file(dir / "state.tmp", "nuevo"));
    ASSERT_TRUE(rename_replacing(dir / "state.tmp", state));
    EXPECT_EQ(*read_file(state), "nuevo");
    EXPECT_FALSE(std::filesystem::exists(dir / "state.tmp"));

    for (const auto& p : {dir / "missing.json", dir / "no-such-folder" / "x.json"}) {
        auto missing = read_file(p);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().cause(), ErrorCause::not_found) << missing.error().full();
    }
    auto onto_missing_folder = rename_replacing(state, dir / "no-such-folder" / "state.json");
    EXPECT_FALSE(onto_missing_folder);
    EXPECT_EQ(*read_file(state), "nuevo");  // a failed move loses nothing
}

TEST(Files, LockWaitsForTheHolder) {
    const auto path = temp_folder() / "events.lock";
    auto first = lock_file(path);
    ASSERT_TRUE(first) << first.error().full();

    std::atomic<bool> second_taken{false};
    std::thread other([&] {
        auto second = lock_file(path);
        second_taken = second.ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second_taken.load());
    first = FileLock();  // release
    other.join();
    EXPECT_TRUE(second_taken.load());
}

TEST(Files, EnvironmentAndDataFolderDefaults) {
    const auto defaults = data_dir_defaults();
    EXPECT_EQ(defaults.program_data_variable, "ProgramData");
    EXPECT_EQ(defaults.program_data_fallback, "C:\\ProgramData");
    EXPECT_EQ(defaults.separator, '\\');

    ASSERT_EQ(_wputenv(L"KS_BACKEND_TEST=ma\u00f1ana"), 0);
    EXPECT_EQ(environment_variable("KS_BACKEND_TEST"), std::optional<std::string>("mañana"));
    EXPECT_EQ(environment_variable("KS_BACKEND_TEST_UNSET"), std::nullopt);
}

// A file's or folder's owner and DACL, read back from the system.
struct ReadSecurity {
    explicit ReadSecurity(const std::filesystem::path& p) {
        code = ::GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &sd);
    }
    ~ReadSecurity() {
        if (sd != nullptr) ::LocalFree(sd);
    }
    ReadSecurity(const ReadSecurity&) = delete;
    ReadSecurity& operator=(const ReadSecurity&) = delete;

    bool protected_dacl() const {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        return ::GetSecurityDescriptorControl(sd, &control, &revision) != 0 &&
               (control & SE_DACL_PROTECTED) != 0;
    }
    // The SIDs the DACL grants, as well-known names ("SY", "BA", "WD", or "?").
    std::vector<std::string> grantees() const {
        std::vector<std::string> out;
        for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (::GetAce(dacl, i, &ace) == 0) continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            PSID sid = &allowed->SidStart;
            out.push_back(::IsWellKnownSid(sid, WinLocalSystemSid)             ? "SY"
                          : ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ? "BA"
                          : ::IsWellKnownSid(sid, WinWorldSid)                 ? "WD"
                                                                               : "?");
        }
        return out;
    }
    bool owned_by_system_or_administrators() const {
        return owner != nullptr && (::IsWellKnownSid(owner, WinLocalSystemSid) ||
                                    ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    }

    DWORD code = 0;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
};

struct OpenToEveryone {
    explicit OpenToEveryone(const wchar_t* sddl) {
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr);
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = sd;
    }
    ~OpenToEveryone() { ::LocalFree(sd); }
    OpenToEveryone(const OpenToEveryone&) = delete;
    OpenToEveryone& operator=(const OpenToEveryone&) = delete;
    PSECURITY_DESCRIPTOR sd = nullptr;
    SECURITY_ATTRIBUTES attributes{};
};

void write_open_file(const std::filesystem::path& p, std::string_view text) {
    OpenToEveryone everyone(L"D:(A;;FA;;;WD)");
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, 0, &everyone.attributes, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
    DWORD written = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(h);
}

// Whether this system keeps a file's DACL as set (Wine answers with one made from the Unix
// mode unless its prefix's file system keeps extended attributes).
bool keeps_dacls() {
    const auto probe = temp_folder() / "dacl-probe";
    OpenToEveryone private_sd(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, &private_sd.attributes, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    ReadSecurity read(probe);
    return read.code == 0 && read.protected_dacl() &&
           read.grantees() == std::vector<std::string>{"SY", "BA"};
}

// The number of names of a file and its identity, read through a handle on it.
struct FileIdentity {
    DWORD links = 0;
    DWORD volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const std::filesystem::path& p) {
    FileIdentity out;
    HANDLE h = ::CreateFileW(
        p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << p;
    BY_HANDLE_FILE_INFORMATION info{};
    if (h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info) != 0) {
        out.links = info.nNumberOfLinks;
        out.volume = info.dwVolumeSerialNumber;
        out.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return out;
}

bool exists_as_itself(const std::filesystem::path& p) {
    return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes a symbolic link where this system makes one, and says so when it does not (Wine 8
// answers success and makes nothing: it has no reparse points).
bool make_symlink(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0) != 0) {
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return true;
    }
    std::printf("this system makes no symbolic link: the link cases are not run\n");
    return false;
}

// --- the data folder at a start -------------------------------------------------------------

// The service's layout, with one list: what the copy takes and what it leaves is the same for
// every list.
constexpr std::array<std::string_view, 4> kTopData = {"config.json", "state.json", "events.jsonl",
                                                      "detencion-esperada"};
constexpr std::array<std::string_view, 4> kTopWorking = {"config.tmp", "state.tmp", "events.tmp",
                                                         "events.lock"};
constexpr std::array<std::string_view, 2> kListData = {"explicito.txt.gz", "version.txt"};
constexpr std::array<std::string_view, 1> kListWorking = {"explicito.txt.gz.tmp"};
const std::array<KeptFolder, 1> kKeptFolders = {
    KeptFolder{"listas", KeptNames{kListData, kListWorking}}};

DataFolderLayout layout(std::uint64_t max_file_bytes = std::uint64_t{1} << 20) {
    return DataFolderLayout{KeptNames{kTopData, kTopWorking}, kKeptFolders, max_file_bytes};
}

constexpr std::string_view kStamp = "20261214-083000";

Result<DataFolderTaken> take(const std::filesystem::path& dir,
                             std::uint64_t max_file_bytes = std::uint64_t{1} << 20) {
    return take_data_folder(dir, layout(max_file_bytes), kStamp);
}

std::vector<std::string> texts_of(const std::vector<Error>& errors) {
    std::vector<std::string> out;
    for (const auto& e : errors)
        out.push_back(e.full());
    return out;
}

std::string name_text(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// Everything under a folder as the test reads it: each entry's path ("/" between parts) with
// its content and modified time, or "<carpeta>" for a folder.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string name = name_text(entry.path().lexically_relative(dir));
        std::replace(name.begin(), name.end(), '\\', '/');
        if (entry.is_directory()) {
            out[name] = "<carpeta>";
            continue;
        }
        auto content = read_file(entry.path());
        auto time = modified_file_time(entry.path());
        out[name] = (content ? *content : "<ilegible>") + "@" +
                    (time ? std::to_string(*time) : std::string("?"));
    }
    return out;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(name_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

void set_modified(const std::filesystem::path& p, std::int64_t file_time) {
    HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
    const FILETIME ft{static_cast<DWORD>(static_cast<std::uint64_t>(file_time) & 0xFFFFFFFFu),
                      static_cast<DWORD>(static_cast<std::uint64_t>(file_time) >> 32)};
    EXPECT_NE(::SetFileTime(h, nullptr, nullptr, &ft), 0) << p;
    ::CloseHandle(h);
}

// A folder as a standard user could leave it before the service's first start: open to
// everyone, with the given files ("\\" between parts; their folders made the same way).
void make_foreign_folder(const std::filesystem::path& dir,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    OpenToEveryone everyone(L"D:(A;OICI;FA;;;WD)");
    ASSERT_NE(::CreateDirectoryW(dir.c_str(), &everyone.attributes), 0) << dir;
    for (const auto& [name, content] : files) {
        const auto p = dir / name;
        if (p.parent_path() != dir && !std::filesystem::exists(p.parent_path())) {
            ASSERT_NE(::CreateDirectoryW(p.parent_path().c_str(), &everyone.attributes), 0) << p;
        }
        write_open_file(p, content);
    }
}

// A fresh folder under `name`, beside nothing else.
std::filesystem::path fresh_parent(const std::string& name) {
    const auto parent = temp_folder() / name;
    std::filesystem::create_directories(parent);
    return parent;
}

// The entries set aside in `parent`, in name order; each is named with the stamp and random
// letters.
std::vector<std::filesystem::path> set_aside_in(const std::filesystem::path& parent) {
    static const std::regex named(R"(KorinSelden\.ajena-20261214-083000-[a-z]{8})");
    std::vector<std::filesystem::path> out;
    for (const auto& name : names_in(parent)) {
        if (name.find(".ajena-") == std::string::npos) continue;
        EXPECT_TRUE(std::regex_match(name, named)) << name;
        out.push_back(parent / name);
    }
    return out;
}

// Gives an open folder a DACL that lets everyone read it, as an administrator might widen the
// service's folder: no longer private, so no longer the service's own. What is in it keeps its
// own security.
void widen(const std::filesystem::path& dir) {
    OpenToEveryone readers(L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_NE(::GetSecurityDescriptorDacl(readers.sd, &present, &dacl, &defaulted), 0);
    HANDLE h =
        ::CreateFileW(dir.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << dir;
    EXPECT_EQ(::SetSecurityInfo(h, SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::CloseHandle(h);
}

// The service's own folder with the given files, written by its own writers ("\\" between
// parts), then widened by an administrator.
void make_widened_own_folder(const std::filesystem::path& dir,
                             const std::vector<std::pair<std::string, std::string>>& files) {
    ASSERT_TRUE(take_data_folder(dir, DataFolderLayout{}, "0"));
    for (const auto& [name, content] : files) {
        const auto p = dir / name;
        ASSERT_TRUE(create_private_dirs(p.parent_path())) << p;
        ASSERT_TRUE(write_private_file(p, content)) << p;
    }
    widen(dir);
    ASSERT_FALSE(is_own_data_folder(dir));
}

// A folder a standard user made first: set aside as it was, and nothing of it is carried; the
// start is a new PC's.
TEST(DataFolder, NothingOfAFolderSomeoneElseMadeIsCarried) {
    const auto parent = fresh_parent("apartar");
    const auto dir = parent / "KorinSelden";
    make_foreign_folder(dir, {{"config.json", "{\"apiUrl\":\"https://api.example\"}"},
                              {"state.json", "{}"},
                              {"events.jsonl", "{\"uid\":\"win-1\"}\n"},
                              {"detencion-esperada", "1"},
                              {"listas\\explicito.txt.gz", std::string(200 * 1024, 'x')},
                              {"listas\\version.txt", "v7"},
                              {"notas.txt", "mías"}});
    const auto before = snapshot(dir);

    const auto taken = take(dir);
    ASSERT_TRUE(taken) << taken.error().full();
    const auto aside = set_aside_in(parent);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(taken->moved_aside, aside);
    // Whose it is reads differently on Windows (owner and DACL) and under Wine (one user): both
    // say it is not the service's.
    std::vector<std::string> left;
    for (const auto& text : texts_of(taken->left))
        left.push_back(text.substr(0, text.find(": no es del servicio")));
    EXPECT_EQ(left, (std::vector<std::string>{"config.json", "state.json", "events.jsonl",
                                              "detencion-esperada", "listas/explicito.txt.gz",
                                              "listas/version.txt"}))
        << texts_of(taken->left).front();
    EXPECT_EQ(snapshot(aside.front()), before);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
    EXPECT_TRUE(is_own_data_folder(dir));
    EXPECT_FALSE(is_own_data_folder(aside.front()));

    // The next start finds its own folder: used in place, nothing moved.
    const FileIdentity own = identity_of(dir);
    const auto again = take(dir);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_TRUE(again->moved_aside.empty());
    EXPECT_EQ(texts_of(again->left), std::vector<std::string>{});
    EXPECT_EQ(identity_of(dir), own);

    // Another foreign folder at the name, with the same moment: another name of its own.
    ASSERT_NE(::MoveFileExW(dir.c_str(), (parent / "anterior").c_str(), 0), 0);
    make_foreign_folder(dir, {{"state.json", "{\"otra\":1}"}});
    const auto second = take(dir);
    ASSERT_TRUE(second) << second.error().full();
    ASSERT_EQ(second->moved_aside.size(), 1u);
    EXPECT_NE(second->moved_aside.front(), aside.front());
    EXPECT_EQ(set_aside_in(parent).size(), 2u);
    EXPECT_EQ(*read_file(second->moved_aside.front() / "state.json"), "{\"otra\":1}");
}

// The service's own folder, widened by an administrator: set aside, and every file the service
// wrote in it carried, with its content and modified time.
TEST(DataFolder, AWidenedFolderOfTheServicesOwnIsSetAsideWithItsFilesCarried) {
    const auto parent = fresh_parent("ensanchada");
    const auto dir = parent / "KorinSelden";
    make_widened_own_folder(dir, {{"config.json", "{\"apiUrl\":\"https://api.example\"}"},
                                  {"state.json", "{}"},
                                  {"events.jsonl", "{\"uid\":\"win-1\"}\n"},
                                  {"detencion-esperada", "1"},
                                  {"listas\\explicito.txt.gz", std::string(200 * 1024, 'x')},
                                  {"listas\\version.txt", "v7"},
                                  {"listas\\explicito.txt.gz.tmp", "a medias"},
                                  {"state.tmp", "a medias"},
                                  {"notas.txt", "mías"}});
    // Times the copy must keep, not the moment of the copy.
    set_modified(dir / "config.json", 133'000'000'000'000'000);
    set_modified(dir / "listas" / "version.txt", 133'100'000'000'000'123);
    const auto before = snapshot(dir);

    const auto taken = take(dir);
    ASSERT_TRUE(taken) << taken.error().full();
    EXPECT_EQ(texts_of(taken->left), std::vector<std::string>{});
    const auto aside = set_aside_in(parent);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(taken->moved_aside, aside);
    EXPECT_EQ(snapshot(aside.front()), before);
    std::map<std::string, std::string> kept;
    for (const char* name : {"config.json", "state.json", "events.jsonl", "detencion-esperada",
                             "listas", "listas/explicito.txt.gz", "listas/version.txt"})
        kept[name] = before.at(name);
    EXPECT_EQ(snapshot(dir), kept);
    EXPECT_TRUE(is_own_data_folder(dir));
}

// Whatever takes the name between the set-aside and the fresh folder is set aside too, a few
// times; then the start goes without a folder. Only the folder found first is carried from.
TEST(DataFolder, WhatTakesTheNameMeanwhileIsSetAsideTooAFewTimes) {
    for (const int newcomers : {1, 4}) {
        const auto parent = fresh_parent("ocupada-" + std::to_string(newcomers));
        const auto dir = parent / "KorinSelden";
        make_widened_own_folder(dir, {{"state.json", "primero"}});
        int made = 0;
        const AfterSetAside take_the_name = [&] {
            if (made == newcomers) return;
            ++made;
            make_foreign_folder(dir, {{"state.json", "otro"}});
        };
        const auto taken = take_data_folder(dir, layout(), kStamp, take_the_name);
        const auto aside = set_aside_in(parent);
        if (newcomers == 4) {
            ASSERT_FALSE(taken);
            EXPECT_EQ(taken.error().full(), "no se pudo crear la carpeta de datos: " +
                                                os_error(ERROR_ALREADY_EXISTS).full());
            EXPECT_EQ(aside.size(), 4u);
            EXPECT_FALSE(is_own_data_folder(dir));
            continue;
        }
        ASSERT_TRUE(taken) << taken.error().full();
        EXPECT_EQ(taken->moved_aside.size(), 2u);
        EXPECT_EQ(aside.size(), 2u);
        EXPECT_EQ(*read_file(taken->moved_aside.front() / "state.json"), "primero");
        EXPECT_EQ(*read_file(taken->moved_aside.back() / "state.json"), "otro");
        EXPECT_EQ(*read_file(dir / "state.json"), "primero");
        EXPECT_TRUE(is_own_data_folder(dir));
    }
}

// What the system reads back for a fresh data folder, and what the check makes of it. Wine keeps
// no descriptor as given: it answers with one made from the Unix mode, owned by the process's
// user, unprotected, granting SYSTEM and that user.
TEST(DataFolder, AFreshFolderIsTheServicesOwnAsTheSystemReadsItBack) {
    const auto dir = fresh_parent("nueva") / "KorinSelden";
    const auto taken = take(dir);
    ASSERT_TRUE(taken) << taken.error().full();
    EXPECT_TRUE(taken->moved_aside.empty());
    EXPECT_TRUE(is_own_data_folder(dir));
    // Every writer makes sure of the folder first: that keeps it the service's own.
    ASSERT_TRUE(create_private_dirs(dir));
    ASSERT_TRUE(write_private_file(dir / "state.json", "{}"));
    EXPECT_TRUE(is_own_data_folder(dir));
    ReadSecurity read(dir);
    ASSERT_EQ(read.code, 0u);
    LPWSTR text = nullptr;
    ASSERT_NE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
                  read.sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                  &text, nullptr),
              0);
    std::printf("a fresh data folder reads back as %s\n", win32::narrow(text).c_str());
    ::LocalFree(text);
    if (keeps_dacls()) {
        EXPECT_TRUE(win32::is_private_folder_security(read.sd));
    } else {
        EXPECT_FALSE(win32::is_private_folder_security(read.sd));
        EXPECT_TRUE(win32::is_own_folder_security(read.sd));
    }
}

// The own-folder check over descriptors as Windows keeps them, and over what Wine reads back for
// a folder made private by the user U.
TEST(DataFolder, OwnFolderSecurityIsExactlyTheProtectedPrivateDacl) {
    constexpr const wchar_t* kUser = L"S-1-5-21-1-2-3-1000";
    struct Case {
        const wchar_t* sddl;
        bool own;     // the check on Windows
        bool mapped;  // the check of Wine's reading for the user U
    };
    const Case cases[] = {
        {L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, false},
        {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, false},
        {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true, false},
        // Inherited from the parent, so anyone the parent lets in can change it.
        {L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", false, false},
        {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false, false},
        {L"O:BAD:P(D;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"O:S-1-5-21-1-2-3-1000D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"O:WDD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
        // Not handed down, or handed down only in part: a new file would inherit another DACL.
        {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", false, false},
        {L"O:BAD:P(A;OI;FA;;;SY)(A;OI;FA;;;BA)", false, false},
        {L"O:BAD:P(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)", false, false},
        {L"O:BAD:P(A;OICIIO;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"O:BAD:P(A;OICINP;FA;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"O:BAD:P(A;OICI;GA;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"O:BAD:P(A;OICI;0x1200a9;;;SY)(A;OICI;FA;;;BA)", false, false},
        {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SY)", false, false},
        {L"O:BAD:P(A;OICI;FA;;;SY)", false, false},
        {L"O:BAD:P", false, false},
        {L"O:BAD:NO_ACCESS_CONTROL", false, false},
        {L"O:BA", false, false},
        // What Wine answers for a folder made private by U, and for one that anyone may read.
        {L"O:S-1-5-21-1-2-3-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1000)", false, true},
        {L"O:S-1-5-21-1-2-3-1000D:(A;OICI;FA;;;S-1-5-21-1-2-3-1000)(A;OICI;FA;;;SY)", false, true},
        {L"O:S-1-5-21-1-2-3-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1000)(A;OICI;"
         L"0x1200a9;;;WD)",
         false, false},
        {L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)", false, false},
        {L"O:S-1-5-21-1-2-3-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)", false, false},
        {L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1000)", false, false},
        {L"O:S-1-5-21-1-2-3-1000D:(A;OICIIO;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1000)", false,
         false},
    };
    PSID user = nullptr;
    ASSERT_NE(::ConvertStringSidToSidW(kUser, &user), 0);
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                         &sd, nullptr),
                  0)
            << win32::narrow(c.sddl);
        EXPECT_EQ(win32::is_private_folder_security(sd), c.own) << win32::narrow(c.sddl);
        EXPECT_EQ(win32::is_mapped_private_folder_security(sd, user), c.mapped)
            << win32::narrow(c.sddl);
        ::LocalFree(sd);
    }
    ::LocalFree(user);
}

// Two grants for the same account are not the two grants asked for: with SYSTEM as the other
// account, the second entry still has to name an account of its own.
TEST(DataFolder, TheTwoGrantsNameTwoAccounts) {
    PSID system = nullptr;
    ASSERT_NE(::ConvertStringSidToSidW(L"SY", &system), 0);
    for (const wchar_t* sddl :
         {L"O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)", L"O:SYD:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)",
          L"O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;SY)"}) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                         nullptr),
                  0);
        EXPECT_FALSE(win32::is_mapped_private_folder_security(sd, system)) << win32::narrow(sddl);
        ::LocalFree(sd);
    }
    ::LocalFree(system);
}

// A kept file in a folder set aside is the service's only when nobody but SYSTEM and the
// Administrators may change it, by its owner and DACL as Windows keeps them; under Wine, when it
// reads back exactly as a file the service wrote does (here for the user U).
TEST(DataFolder, FileSecurityIsTheServicesOnlyWhenNobodyElseMayChangeIt) {
    constexpr const wchar_t* kUser = L"S-1-5-21-1-2-3-1000";
    const char* const kOwner = "no es del servicio";
    const char* const kOthers = "no es del servicio: otros pueden modificarlo";
    struct Case {
        const wchar_t* sddl;
        const char* why;  // on Windows; null when it is the service's
        bool mapped;      // Wine's reading of a file the user U wrote privately
    };
    const Case cases[] = {
        {L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", nullptr, false},
        {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", nullptr, false},
        // Inherited or not, protected or not: what the entries grant is what counts.
        {L"O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)", nullptr, false},
        {L"O:BAD:P(A;;FA;;;BA)", nullptr, false},
        {L"O:BAD:P", nullptr, false},
        // Others may read and run it, or are denied: they change nothing.
        {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)", nullptr, false},
        {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", nullptr, false},
        {L"O:BAD:P(A;;FA;;;SY)(D;;FA;;;BU)", nullptr, false},
        {L"O:BAD:P(A;;FA;;;SY)(A;IO;FA;;;BU)", nullptr, false},
        // Any right that changes the file, for anyone else.
        {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BU)", kOthers, false},
        {L"O:BAD:P(A;;FA;;;SY)(A;;FW;;;BU)", kOthers, false},
        {L"O:BAD:P(A;;FA;;;SY)(A;;0x2;;;BU)", kOthers, false},    // write data
        {L"O:BAD:P(A;;FA;;;SY)(A;;0x4;;;BU)", kOthers, false},    // append data
        {L"O:BAD:P(A;;FA;;;SY)(A;;0x10;;;BU)", kOthers, false},   // write extended attributes
        {L"O:BAD:P(A;;FA;;;SY)(A;;0x100;;;WD)", kOthers, false},  // write attributes (times)
        {L"O:BAD:P(A;;FA;;;SY)(A;;SD;;;BU)", kOthers, false},     // delete
        {L"O:BAD:P(A;;FA;;;SY)(A;;WD;;;BU)", kOthers, false},     // WRITE_DAC
        {L"O:BAD:P(A;;FA;;;SY)(A;;WO;;;BU)", kOthers, false},     // WRITE_OWNER
        {L"O:BAD:P(A;;FA;;;SY)(A;;GW;;;BU)", kOthers, false},
        {L"O:BAD:P(A;;FA;;;SY)(A;;GA;;;S-1-5-21-1-2-3-1000)", kOthers, false},
        {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;CO)", kOthers, false},
        // Made by someone else: the owner gives it away, whatever the DACL says.
        {L"O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)", kOwner, false},
        {L"O:WDD:P(A;;FA;;;SY)(A;;FA;;;BA)", kOwner, false},
        {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", kOwner, false},
        // What Wine reads back for a file the service wrote as U, and for others of U's.
        {L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1000)", kOwner, true},
        {L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;FA;;;SY)", kOwner, true},
        {L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;0x1200a9;;;WD)",
         kOwner, false},
        {L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)(A;;0x1e00a9;;;S-1-5-21-1-2-3-1000)", kOwner, false},
        {L"O:S-1-5-21-1-2-3-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1000)", kOwner,
         false},
        {L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1001)", kOwner, false},
    };
    PSID user = nullptr;
    ASSERT_NE(::ConvertStringSidToSidW(kUser, &user), 0);
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                         &sd, nullptr),
                  0)
            << win32::narrow(c.sddl);
        const char* why = win32::not_service_file_security(sd);
        EXPECT_STREQ(why, c.why) << win32::narrow(c.sddl);
        EXPECT_EQ(win32::is_mapped_private_file_security(sd, user), c.mapped)
            << win32::narrow(c.sddl);
        ::LocalFree(sd);
    }
    ::LocalFree(user);

    // No DACL at all, or a null one, lets everyone do anything (built by hand: Wine's reading of
    // "NO_ACCESS_CONTROL" differs from Windows').
    PSID administrators = nullptr;
    ASSERT_NE(::ConvertStringSidToSidW(L"BA", &administrators), 0);
    for (const bool present : {false, true}) {
        SECURITY_DESCRIPTOR sd{};
        ASSERT_NE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION), 0);
        ASSERT_NE(::SetSecurityDescriptorOwner(&sd, administrators, FALSE), 0);
        ASSERT_NE(::SetSecurityDescriptorDacl(&sd, present ? TRUE : FALSE, nullptr, FALSE), 0);
        EXPECT_STREQ(win32::not_service_file_security(&sd), kOthers) << present;
    }
    ::LocalFree(administrators);

    // As this system reads them back: a file the service wrote is its own; one made open to
    // everyone is not.
    const auto dir = temp_folder() / "seguridad-archivo";
    ASSERT_TRUE(create_private_dirs(dir));
    ASSERT_TRUE(write_private_file(dir / "propio", "x"));
    write_open_file(dir / "abierto", "x");
    for (const char* name : {"propio", "abierto"}) {
        ReadSecurity read(dir / name);
        ASSERT_EQ(read.code, 0u) << name;
        LPWSTR text = nullptr;
        ASSERT_NE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
                      read.sd, SDDL_REVISION_1,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr),
                  0);
        std::printf("a file %s reads back as %s\n",
                    std::string(name) == "propio" ? "the service wrote" : "open to everyone",
                    win32::narrow(text).c_str());
        ::LocalFree(text);
        if (std::string(name) == "propio") {
            EXPECT_EQ(win32::not_own_file_security(read.sd), nullptr);
        } else {
            EXPECT_NE(win32::not_own_file_security(read.sd), nullptr);
        }
    }
}

// A folder held open by another process without delete sharing cannot be renamed: the start
// fails with what stood in the way and changes nothing under the name. Once it is closed, the
// next start moves the folder aside.
TEST(DataFolder, AFolderHeldWithoutDeleteSharingIsLeftUntouched) {
    const auto parent = fresh_parent("retenida");
    const auto dir = parent / "KorinSelden";
    make_foreign_folder(dir, {{"config.json", "{}"}, {"listas\\version.txt", "v1"}});
    const auto before = snapshot(dir);
    HANDLE held = ::CreateFileW(dir.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const auto refused = take(dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no se pudo apartar la carpeta de datos");
    EXPECT_EQ(refused.error().os_code(), ERROR_SHARING_VIOLATION) << refused.error().full();
    EXPECT_EQ(names_in(parent), std::vector<std::string>{"KorinSelden"});
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_FALSE(is_own_data_folder(dir));

    ::CloseHandle(held);
    const auto taken = take(dir);
    ASSERT_TRUE(taken) << taken.error().full();
    EXPECT_EQ(taken->moved_aside, set_aside_in(parent));
    EXPECT_EQ(taken->moved_aside.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// Whatever else is at the name is set aside as it is; a name that names no folder fails.
TEST(DataFolder, AFileAtTheNameIsSetAsideAndANamelessFolderFails) {
    const auto parent = fresh_parent("archivo");
    const auto dir = parent / "KorinSelden";
    write_open_file(dir, "no es una carpeta");
    const auto taken = take(dir);
    ASSERT_TRUE(taken) << taken.error().full();
    ASSERT_EQ(set_aside_in(parent).size(), 1u);
    const auto moved = set_aside_in(parent).front();
    EXPECT_EQ(taken->moved_aside, std::vector<std::filesystem::path>{moved});
    EXPECT_EQ(texts_of(taken->left), std::vector<std::string>{});
    EXPECT_EQ(*read_file(moved), "no es una carpeta");
    EXPECT_TRUE(is_own_data_folder(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // Missing parents are made; a trailing separator names the same folder.
    const auto deep = temp_folder() / "sin-padres" / "uno" / "KorinSelden";
    const auto made = take(deep.wstring() + L"\\");
    ASSERT_TRUE(made) << made.error().full();
    EXPECT_TRUE(is_own_data_folder(deep));

    struct Case {
        std::filesystem::path dir;
        std::string error;
    };
    const Case cases[] = {
        {"", "la carpeta de datos no tiene nombre"},
        {".", "la carpeta de datos no tiene nombre"},
        {temp_folder() / "..", "la carpeta de datos no tiene nombre"},
        {temp_folder() / "x" / ".", "la carpeta de datos no tiene nombre"},
        {"C:\\", "la carpeta de datos no tiene nombre"},
        {moved / "KorinSelden", "no se pudo abrir la carpeta que contiene la carpeta de datos: " +
                                    os_error(ERROR_DIRECTORY).full()},
    };
    for (const auto& c : cases) {
        const auto failed = take(c.dir);
        ASSERT_FALSE(failed) << name_text(c.dir);
        EXPECT_EQ(failed.error().full(), c.error) << name_text(c.dir);
    }
    EXPECT_EQ(*read_file(moved), "no es una carpeta");
}

// The copy takes only files the service wrote itself, with one name, within the bound, and
// reports each entry it leaves; the folder set aside stays as it was.
TEST(DataFolder, TheCopyLeavesWhatIsNotTheServicesOwnFileWithinTheBound) {
    constexpr std::uint64_t kMax = 1024;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;     // written by the service
        std::function<void(const std::filesystem::path& dir)> add;  // then, by others
        std::vector<std::string> left;
        std::vector<std::string> copied;
    };
    const Case cases[] = {
        {"the top",
         {{"config.json", std::string(kMax + 1, 'x')},
          {"events.jsonl", std::string(kMax, 'e')},
          {"detencion-esperada", "1"}},
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directories(dir / "state.json");
             write_open_file(dir / "listas", "un archivo");
             ASSERT_NE(::CreateHardLinkW((temp_folder() / "segundo-nombre").c_str(),
                                         (dir / "detencion-esperada").c_str(), nullptr),
                       0);
         },
         {"config.json: es demasiado grande", "state.json: no es un archivo",
          "detencion-esperada: no es del servicio: tiene más de un nombre",
          "listas: no es una carpeta"},
         {"events.jsonl"}},
        {"the lists",
         {{"listas\\explicito.txt.gz", std::string(kMax + 1, 'x')}, {"state.json", "{}"}},
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directories(dir / "listas" / "version.txt");
         },
         {"listas/explicito.txt.gz: es demasiado grande", "listas/version.txt: no es un archivo"},
         {"state.json"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto parent = fresh_parent("limites-" + std::to_string(++n));
        const auto dir = parent / "KorinSelden";
        make_widened_own_folder(dir, c.files);
        c.add(dir);
        const auto before = snapshot(dir);
        const auto taken = take(dir, kMax);
        ASSERT_TRUE(taken) << c.what << ": " << taken.error().full();
        ASSERT_EQ(taken->moved_aside.size(), 1u) << c.what;
        EXPECT_EQ(texts_of(taken->left), c.left) << c.what;
        EXPECT_EQ(names_in(dir), c.copied) << c.what;
        EXPECT_EQ(snapshot(taken->moved_aside.front()), before) << c.what;
    }
}

// In its own folder, the start looks only at the kept names: one of the wrong kind is left and
// reported (with its folder, "/" between), a link there is removed, nothing else is touched.
TEST(DataFolder, InItsOwnFolderOnlyTheKeptNamesAreLookedAt) {
    const auto outside = temp_folder() / "fuera-propia.txt";
    ASSERT_TRUE(write_private_file(outside, "no tocar"));
    const auto dir = fresh_parent("propia") / "KorinSelden";
    ASSERT_TRUE(take(dir));
    ASSERT_TRUE(create_private_dirs(dir / "state.json"));
    ASSERT_TRUE(create_private_dirs(dir / "events.lock"));
    ASSERT_TRUE(create_private_dirs(dir / "listas" / "version.txt"));
    ASSERT_TRUE(write_private_file(dir / "listas" / "explicito.txt.gz", "lista"));
    ASSERT_TRUE(write_private_file(dir / "notas.txt", "mías"));
    ASSERT_TRUE(create_private_dirs(dir / "otra" / "state.json"));
    const bool linked = make_symlink(dir / "config.json", outside);
    const auto before = snapshot(dir);

    const auto taken = take(dir);
    ASSERT_TRUE(taken) << taken.error().full();
    EXPECT_TRUE(taken->moved_aside.empty());
    EXPECT_EQ(texts_of(taken->left),
              (std::vector<std::string>{"state.json: es una carpeta, no un archivo",
                                        "events.lock: es una carpeta, no un archivo",
                                        "listas/version.txt: es una carpeta, no un archivo"}));
    if (linked) {
        EXPECT_FALSE(exists_as_itself(dir / "config.json"));
        EXPECT_EQ(*read_file(outside), "no tocar");
    } else {
        EXPECT_EQ(snapshot(dir), before);
    }

    // A file where the lists' folder goes holds data: left.
    std::filesystem::remove_all(dir / "listas");
    ASSERT_TRUE(write_private_file(dir / "listas", "no es una carpeta"));
    const auto again = take(dir);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_TRUE(again->moved_aside.empty());
    ASSERT_FALSE(again->left.empty());
    EXPECT_EQ(again->left.back().full(), "listas: no es una carpeta");
    EXPECT_EQ(*read_file(dir / "listas"), "no es una carpeta");
}

// create_private_dirs opens an existing name as itself: a file or a link there fails it, and
// nothing behind a link is changed.
TEST(Files, CreatePrivateDirsRefusesAFileOrALinkAtTheName) {
    const auto dir = temp_folder() / "crear";
    ASSERT_TRUE(create_private_dirs(dir));
    ASSERT_TRUE(write_private_file(dir / "archivo", "texto"));
    const auto onto_file = create_private_dirs(dir / "archivo");
    ASSERT_FALSE(onto_file);
    EXPECT_EQ(onto_file.error().os_code(), ERROR_DIRECTORY) << onto_file.error().full();
    EXPECT_EQ(*read_file(dir / "archivo"), "texto");

    ASSERT_TRUE(create_private_dirs(dir / "destino"));
    if (make_symlink(dir / "enlace", dir / "destino")) {
        const auto through_link = create_private_dirs(dir / "enlace");
        ASSERT_FALSE(through_link);
        EXPECT_EQ(through_link.error().full(), "hay un enlace en el lugar de la carpeta");
    }
}

// The private writers open the name as itself: a link or a folder in the file's place is
// refused by name, and nothing behind a link changes.
TEST(Files, PrivateWritersRefuseALinkOrAFolderInTheFilesPlace) {
    const auto dir = temp_folder() / "escritores";
    const auto outside = temp_folder() / "fuera-escritores.txt";
    ASSERT_TRUE(create_private_dirs(dir / "carpeta"));
    ASSERT_TRUE(write_private_file(outside, "no tocar"));

    // A longer file written over is truncated after the open.
    ASSERT_TRUE(write_private_file(dir / "state.json", "un texto más largo"));
    ASSERT_TRUE(write_private_file(dir / "state.json", "corto"));
    EXPECT_EQ(*read_file(dir / "state.json"), "corto");

    struct Case {
        const char* what;
        std::function<Result<void>(const std::filesystem::path&)> write;
    };
    const Case cases[] = {
        {"write", [](const auto& p) { return write_private_file(p, "x"); }},
        {"append", [](const auto& p) { return append_private_file(p, "x"); }},
        {"lock",
         [](const auto& p) -> Result<void> {
             KS_TRY(lock_file(p));
             return {};
         }},
    };
    const bool linked = make_symlink(dir / "enlace", outside);
    for (const auto& c : cases) {
        auto onto_folder = c.write(dir / "carpeta");
        ASSERT_FALSE(onto_folder) << c.what;
        EXPECT_EQ(onto_folder.error().full(), "hay una carpeta en el lugar del archivo") << c.what;
        if (!linked) continue;
        auto through_link = c.write(dir / "enlace");
        ASSERT_FALSE(through_link) << c.what;
        EXPECT_EQ(through_link.error().full(), "hay un enlace en el lugar del archivo") << c.what;
    }
    EXPECT_EQ(*read_file(outside), "no tocar");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "carpeta"));
}

// The marker's time is read whole, to 100 ns: one written 899.5 s before the stop announces it.
TEST(Files, MarkerTimeKeepsItsFractionOfASecond) {
    struct FixedClock final : Clock {
        std::chrono::system_clock::time_point at;
        std::chrono::system_clock::time_point now() const override { return at; }
        std::chrono::steady_clock::time_point monotonic() const override { return {}; }
    };
    const auto dir = temp_folder() / "marcador";
    ASSERT_TRUE(create_private_dirs(dir));
    const auto marker = dir / "detencion-esperada";
    struct Case {
        const char* name;
        std::int64_t age;  // 100-ns units before the stop
        bool announced;
    } cases[] = {
        {"899.5 s", 8'995'000'000, true},
        {"899.9999999 s", 8'999'999'999, true},
        {"900 s", 9'000'000'000, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_private_file(marker, "1"));
        FixedClock clock;
        clock.at = std::chrono::system_clock::now();
        const std::int64_t now = to_file_time(clock.at);
        const std::int64_t written = now - c.age;
        FILETIME ft{static_cast<DWORD>(static_cast<std::uint64_t>(written) & 0xFFFFFFFFu),
                    static_cast<DWORD>(static_cast<std::uint64_t>(written) >> 32)};
        HANDLE h = ::CreateFileW(marker.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_NE(::SetFileTime(h, nullptr, nullptr, &ft), 0);
        ::CloseHandle(h);
        EXPECT_EQ(modified_file_time(marker).value(), written) << c.name;
        EXPECT_EQ(take_expected_stop_marker(dir, clock), c.announced) << c.name;
        EXPECT_FALSE(std::filesystem::exists(marker)) << c.name;
    }
}

// --- SHA-256 and time ------------------------------------------------------------------------

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string input;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
    for (const auto& c : cases) {
        const auto digest = sha256(bytes_of(c.input));
        std::string hex;
        char buf[3];
        for (auto b : digest) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            hex += buf;
        }
        EXPECT_EQ(hex, c.hex) << c.input.size();
    }
}

TEST(LocalTime, OffsetIsWithinTheZonesThatExist) {
    const auto offset = local_utc_offset(std::chrono::system_clock::now());
    EXPECT_GE(offset.count(), -12 * 3600);
    EXPECT_LE(offset.count(), 14 * 3600);
}

// --- service manager -------------------------------------------------------------------------

constexpr const char* kServiceName = "KsBackendTestService";

// The service side of the child: reports RUNNING, then STOPPED once asked to stop.
std::atomic<bool> g_stop_requested{false};

std::uint32_t test_handler(std::uint32_t control, std::uint32_t, void*, void*) {
    if (control == kServiceControlStop) {
        g_stop_requested = true;
        return 0;
    }
    if (control == kServiceControlInterrogate) return 0;
    return kErrorCallNotImplemented;
}

void test_service_main(const std::vector<std::string>& args) {
    auto& dispatcher = service_dispatcher();
    auto handle = dispatcher.register_service_ctrl_handler_ex(args.empty() ? "" : args[0],
                                                              test_handler, nullptr);
    if (!handle) return;
    ServiceStatus status;
    status.current_state = kServiceRunning;
    status.controls_accepted = kServiceAcceptStop;
    (void)dispatcher.set_service_status(*handle, status);
    while (!g_stop_requested)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status.current_state = kServiceStopped;
    status.controls_accepted = 0;
    (void)dispatcher.set_service_status(*handle, status);
}

Result<ServiceStatus> wait_for_state(ServiceControlManager& scm, ScHandle service,
                                     std::uint32_t state) {
    for (int i = 0; i < 300; ++i) {
        auto status = scm.query_service_status(service);
        if (!status || status->current_state == state) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return scm.query_service_status(service);
}

TEST(ServiceManager, ControlSideCodesThroughALifeCycle) {
    auto scm = make_service_control_manager();
    auto manager = scm->open_sc_manager(kScManagerConnect | kScManagerCreateService);
    ASSERT_TRUE(manager) << manager.error().full();

    auto missing = scm->open_service(*manager, "KsNoSuchService", kServiceQueryStatus);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code(), static_cast<int>(kErrorServiceDoesNotExist));

    auto self = make_processes()->current_executable();
    ASSERT_TRUE(self);
    ServiceConfig config;
    config.service_name = kServiceName;
    config.display_name = "Servicio de prueba ñ";
    config.start_type = kServiceDemandStart;
    const std::u8string path = self->u8string();
    config.binary_path_name =
        "\"" + std::string(path.begin(), path.end()) + "\" --as-service " + kServiceName;
    // Pausing needs its own access right, or the manager answers access denied before it asks
    // the service.
    const std::uint32_t all = kServiceQueryStatus | kServiceStart | kServiceStop | kDelete |
                              kServiceChangeConfig | kServiceQueryConfig | kServicePauseContinue;
    auto service = scm->create_service(*manager, config, all);
    ASSERT_TRUE(service) << service.error().full();
    auto again = scm->create_service(*manager, config, all);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().os_code(), static_cast<int>(kErrorServiceExists));
    ASSERT_TRUE(scm->change_service_description(*service, "Descripción de prueba"));
    ASSERT_TRUE(scm->change_service_config(*service, config));

    auto stopped = scm->query_service_status(*service);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->current_state, kServiceStopped);
    auto stop_stopped = scm->control_service(*service, kServiceControlStop);
    ASSERT_FALSE(stop_stopped);
    EXPECT_EQ(stop_stopped.error().os_code(), static_cast<int>(kErrorServiceNotActive));

    ASSERT_TRUE(scm->start_service(*service)) << "start";
    auto running = wait_for_state(*scm, *service, kServiceRunning);
    ASSERT_TRUE(running);
    ASSERT_EQ(running->current_state, kServiceRunning);
    EXPECT_NE(running->process_id, 0u);
    auto start_running = scm->start_service(*service);
    ASSERT_FALSE(start_running);
    EXPECT_EQ(start_running.error().os_code(), static_cast<int>(kErrorServiceAlreadyRunning));
    // A control the service does not accept.
    auto pause = scm->control_service(*service, kServiceControlPause);
    ASSERT_FALSE(pause);
    EXPECT_EQ(pause.error().os_code(), static_cast<int>(kErrorInvalidServiceControl));

    ASSERT_TRUE(scm->control_service(*service, kServiceControlStop));
    auto after = wait_for_state(*scm, *service, kServiceStopped);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->current_state, kServiceStopped);

    ASSERT_TRUE(scm->delete_service(*service));
    ASSERT_TRUE(scm->close_service_handle(*service));
    auto deleted = scm->open_service(*manager, kServiceName, kServiceQueryStatus);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().os_code(), static_cast<int>(kErrorServiceDoesNotExist));
    ASSERT_TRUE(scm->close_service_handle(*manager));
}

TEST(ServiceManager, DispatcherOutsideTheManagerGives1063) {
    auto r = service_dispatcher().start_service_ctrl_dispatcher(kServiceName, test_service_main);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code(), static_cast<int>(kErrorFailedServiceControllerConnect));
}

}  // namespace
}  // namespace ks::platform

int main(int argc, char** argv) {
    const auto args = ks::platform::program_arguments(argc, argv);
    if (args.size() >= 2 && args[0] == "--echo-args") {
        std::string text;
        for (const auto& a : args)
            text += a + "\n";
        if (!ks::platform::write_private_file(ks::platform::path_from_utf8(args[1]), text))
            return 255;
        return static_cast<int>(args.size());
    }
    if (args.size() >= 2 && args[0] == "--as-service") {
        auto r = ks::platform::service_dispatcher().start_service_ctrl_dispatcher(
            args[1], ks::platform::test_service_main);
        return r ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
