// In-memory stand-ins for the platform interfaces, with scripted failures, for tests of the code
// above the platform layer.
#pragma once

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/win_errors.h"

namespace ks::test {

/// An adapter table whose listing answers follow a script, and which records every DNS change.
class FakeAdapterTable final : public platform::AdapterTable {
  public:
    // One recorded set_interface_dns_settings call: the adapter's GUID, the flags and the server
    // string passed in.
    struct Call {
        platform::Guid guid;
        std::uint64_t flags;
        std::string servers;
    };

    // What a listing returns once listing_codes is used up. An empty vector gives no_adapters.
    std::vector<platform::AdapterAddresses> adapters;
    /// Codes the next listings answer before the real one (111 raises the size by 1000 first).
    std::deque<std::uint32_t> listing_codes;
    // The size argument as seen on entry to each listing call, before any scripted growth.
    std::vector<std::uint32_t> sizes_asked;
    /// Code answered by set_interface_dns_settings for a given flags value (0 otherwise).
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> set_codes;  // {data1, flags}
    // Every DNS change in call order, failed ones included, since the call is recorded before its
    // code is looked up.
    std::vector<Call> calls;

    Result<platform::AdapterListing> get_adapters_addresses(
        std::uint32_t, std::uint32_t& size, std::vector<platform::AdapterAddresses>& out) override {
        sizes_asked.push_back(size);
        // Each listing takes one scripted code off the front. For every scripted answer out is
        // left untouched, even for listed.
        if (!listing_codes.empty()) {
            auto code = listing_codes.front();
            listing_codes.pop_front();
            switch (code) {
                case platform::kErrorBufferOverflow:
                    // The overflow code grows the caller's size. Asked at 0, the next call sees
                    // 1000 and the one after 2000, as sizes_asked shows.
                    size += 1000;
                    return platform::AdapterListing::buffer_too_small;
                case platform::kErrorNoData:
                    return platform::AdapterListing::no_adapters;
                case platform::kErrorSuccess:
                    return platform::AdapterListing::listed;
                default:
                    // Any other code becomes an error result carrying that code.
                    return platform::windows_error(code);
            }
        }
        if (adapters.empty()) return platform::AdapterListing::no_adapters;
        out = adapters;
        return platform::AdapterListing::listed;
    }

    Result<void> set_interface_dns_settings(const platform::Guid& guid,
                                            const platform::DnsInterfaceSettings& s) override {
        calls.push_back({guid, s.flags, s.name_server});
        // The key is the GUID's data1 field plus the flags, so adapters sharing data1 also share
        // scripted codes.
        auto it = set_codes.find({guid.data1, s.flags});
        // No entry, or a code of 0, means success.
        if (it == set_codes.end() || it->second == 0) return {};
        return platform::windows_error(it->second);
    }
};

/// A registry in memory: keys by lower-cased path, values by lower-cased name.
class FakeRegistry final : public platform::MachineRegistry {
  public:
    // Value names inside a key are stored lower-cased, like the key paths.
    struct Key {
        std::map<std::string, platform::RegValue> values;
    };
    std::map<std::string, Key> keys;
    /// Code for create_key/open_key of a key (lower-cased path), and for writes of a value name.
    std::map<std::string, std::uint32_t> key_codes;
    // Keyed by the lower-cased value name alone, so a scripted code fails writes of that name
    // under every key.
    std::map<std::string, std::uint32_t> write_codes;
    // Counts successful set_value calls only.
    int writes = 0;

    static std::string lower(std::string_view s) {
        std::string out(s);
        // Each char goes through unsigned char because tolower on a negative char value is
        // undefined.
        std::transform(out.begin(), out.end(), out.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    }

    // Returns a pointer into the maps, or null when the key or value is missing. The pointer stays
    // valid while that key and value stay in place.
    platform::RegValue* find(std::string_view key, std::string_view name) {
        auto k = keys.find(lower(key));
        if (k == keys.end()) return nullptr;
        auto v = k->second.values.find(lower(name));
        return v == k->second.values.end() ? nullptr : &v->second;
    }

    Result<std::unique_ptr<platform::RegistryKey>> create_key(std::string_view path,
                                                              std::uint32_t) override {
        // A scripted code wins over whether the key exists, for both create_key and open_key.
        if (auto it = key_codes.find(lower(path)); it != key_codes.end())
            return platform::windows_error(it->second);
        // Creates the key with no values if it is missing. An existing key keeps its values.
        keys[lower(path)];
        return std::unique_ptr<platform::RegistryKey>(
            std::make_unique<FakeKey>(*this, lower(path)));
    }
    Result<std::unique_ptr<platform::RegistryKey>> open_key(std::string_view path,
                                                            std::uint32_t) override {
        if (auto it = key_codes.find(lower(path)); it != key_codes.end())
            return platform::windows_error(it->second);
        // Unlike create_key, this never creates a key. A missing key gets code 2, the same code a
        // missing value gets.
        if (!keys.contains(lower(path))) return platform::windows_error(2);
        return std::unique_ptr<platform::RegistryKey>(
            std::make_unique<FakeKey>(*this, lower(path)));
    }

  private:
    // Holds a reference to the registry plus the lower-cased path, so it must not outlive the
    // FakeRegistry that made it.
    class FakeKey final : public platform::RegistryKey {
      public:
        FakeKey(FakeRegistry& reg, std::string path) : reg_(reg), path_(std::move(path)) {}
        Result<platform::RegValue> query_value(std::string_view name) override {
            // Indexing with [] recreates an empty key if a test has erased it from keys.
            auto& values = reg_.keys[path_].values;
            auto it = values.find(lower(name));
            if (it == values.end()) return platform::windows_error(2);
            return it->second;
        }
        Result<void> set_value(std::string_view name, platform::RegType type,
                               std::span<const std::uint8_t> data) override {
            if (auto it = reg_.write_codes.find(lower(name)); it != reg_.write_codes.end())
                return platform::windows_error(it->second);
            // Replaces any earlier value of that name, type included.
            reg_.keys[path_].values[lower(name)] = {type, {data.begin(), data.end()}};
            ++reg_.writes;
            return {};
        }
        Result<void> delete_value(std::string_view name) override {
            if (reg_.keys[path_].values.erase(lower(name)) == 0) return platform::windows_error(2);
            return {};
        }

      private:
        FakeRegistry& reg_;
        std::string path_;
    };
};

}  // namespace ks::test
