/*
 * Lists the system's network adapters, each with its operational status, interface type, name and
 * DNS server addresses, and sets the DNS name server of one interface, behind the AdapterTable
 * interface that open_adapter_table returns. Listing takes two calls when the caller's size is too
 * small: buffer_too_small comes back with the needed size written to `size`, and the caller calls
 * again with it. Setting DNS looks its system call up at run time and returns the system's error
 * code when the library or the call is missing.
 */
#include "platform/adapters.h"

#include <winsock2.h>
// winsock2.h first: the IP Helper headers need its types.
#include <iphlpapi.h>
#include <ws2ipdef.h>

#include <cstring>

#include "platform/system_error.h"
#include "platform/win32/wide_text.h"
#include "platform/win_errors.h"

namespace ks::platform {
namespace {

// SetInterfaceDnsSettings (Windows 10 2004 and later) is missing from mingw's headers and from
// older systems and Wine: its settings record is declared here and the function is looked up
// at run time.
struct DnsInterfaceSettingsRecord {
    ULONG Version;
    ULONG64 Flags;
    PWSTR Domain;
    PWSTR NameServer;
    PWSTR SearchList;
    ULONG RegistrationEnabled;
    ULONG RegisterAdapterName;
    ULONG EnableLLMNR;
    ULONG QueryAdapterName;
    PWSTR ProfileNameServer;
};
using SetInterfaceDnsSettingsFn = DWORD(WINAPI*)(GUID, const DnsInterfaceSettingsRecord*);

// Gives a family and the raw address bytes: 4 bytes for IPv4, all 16 for IPv6. A null pointer,
// another family, or a length shorter than that family's sockaddr gives nullopt, and the server is
// skipped. Copying into a local sockaddr keeps the read in a properly typed object.
std::optional<DnsServerAddress> dns_address(const SOCKET_ADDRESS& socket_address) {
    const sockaddr* sa = socket_address.lpSockaddr;
    if (sa == nullptr) return std::nullopt;
    DnsServerAddress out;
    if (sa->sa_family == AF_INET &&
        socket_address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
        sockaddr_in v4{};
        std::memcpy(&v4, sa, sizeof v4);
        out.family = kAfInet;
        std::memcpy(out.bytes.data(), &v4.sin_addr, 4);
        return out;
    }
    if (sa->sa_family == AF_INET6 &&
        socket_address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, sa, sizeof v6);
        out.family = kAfInet6;
        std::memcpy(out.bytes.data(), &v6.sin6_addr, 16);
        return out;
    }
    return std::nullopt;
}

class Win32AdapterTable final : public AdapterTable {
  public:
    Result<AdapterListing> get_adapters_addresses(std::uint32_t flags, std::uint32_t& size,
                                                  std::vector<AdapterAddresses>& out) override {
        out.clear();
        // IP_ADAPTER_ADDRESSES holds pointers: the buffer is kept aligned for them.
        std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) /
                                          sizeof(std::uint64_t));
        ULONG length = size;
        auto* first =
            buffer.empty() ? nullptr : reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
        const ULONG rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, first, &length);
        // `out` is left empty here; the caller retries with the size written back.
        if (rc == ERROR_BUFFER_OVERFLOW) {
            size = length;
            return AdapterListing::buffer_too_small;
        }
        if (rc == ERROR_NO_DATA) return AdapterListing::no_adapters;
        if (rc != ERROR_SUCCESS) return windows_error(rc);
        // The list's pointers point into `buffer`, which is freed at return, so every field is
        // copied out here.
        for (auto* a = first; a != nullptr; a = a->Next) {
            AdapterAddresses adapter;
            adapter.oper_status = static_cast<std::uint32_t>(a->OperStatus);
            adapter.if_type = a->IfType;
            if (a->AdapterName != nullptr) adapter.adapter_name = std::string(a->AdapterName);
            for (auto* d = a->FirstDnsServerAddress; d != nullptr; d = d->Next) {
                if (auto addr = dns_address(d->Address)) adapter.dns_servers.push_back(*addr);
            }
            out.push_back(std::move(adapter));
        }
        return AdapterListing::listed;
    }

    Result<void> set_interface_dns_settings(const Guid& interface_id,
                                            const DnsInterfaceSettings& settings) override {
        // Uses the module if it is already loaded; otherwise loads it only from the system folder.
        HMODULE iphlpapi = ::GetModuleHandleW(L"iphlpapi.dll");
        if (iphlpapi == nullptr)
            iphlpapi = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (iphlpapi == nullptr) return windows_error(::GetLastError());
        auto* proc = ::GetProcAddress(iphlpapi, "SetInterfaceDnsSettings");
        // 127: the system lacks the call
        if (proc == nullptr) return windows_error(::GetLastError());
        auto set = reinterpret_cast<SetInterfaceDnsSettingsFn>(reinterpret_cast<void*>(proc));

        GUID guid{};
        guid.Data1 = interface_id.data1;
        guid.Data2 = interface_id.data2;
        guid.Data3 = interface_id.data3;
        std::memcpy(guid.Data4, interface_id.data4.data(), 8);
        std::wstring name_server = win32::widen(settings.name_server);
        // Zero-initialized, so every field but the version, the flags and the name server is zero
        // or null. `name_server` is a local that stays alive until the call returns.
        DnsInterfaceSettingsRecord record{};
        record.Version = settings.version;
        record.Flags = settings.flags;
        record.NameServer = name_server.data();
        if (const DWORD rc = set(guid, &record); rc != ERROR_SUCCESS) return windows_error(rc);
        return {};
    }
};

}  // namespace

// Each call returns a new table; the table holds no state of its own.
std::unique_ptr<AdapterTable> open_adapter_table() {
    return std::make_unique<Win32AdapterTable>();
}

}  // namespace ks::platform
