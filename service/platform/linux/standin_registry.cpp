#include "platform/linux/standin_registry.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "platform/linux/standin_root.h"
#include "platform/system_error.h"
#include "platform/win_errors.h"

namespace ks::platform::standin {

namespace {

using Json = nlohmann::ordered_json;

// Returned when a key opened earlier is no longer in the file.
constexpr std::uint32_t kErrorKeyDeleted = 1018;

struct TypeName {
    RegType type;
    const char* name;
};
// Maps each supported value type to the name stored in the document. A type outside this table is
// stored as REG_NONE, and a name outside it fails as invalid data when read.
constexpr TypeName kTypeNames[] = {
    {RegType::none, "REG_NONE"},           {RegType::sz, "REG_SZ"},
    {RegType::expand_sz, "REG_EXPAND_SZ"}, {RegType::binary, "REG_BINARY"},
    {RegType::dword, "REG_DWORD"},         {RegType::dword_big_endian, "REG_DWORD_BIG_ENDIAN"},
    {RegType::multi_sz, "REG_MULTI_SZ"},
};

std::optional<RegType> type_from_name(const std::string& name) {
    for (const auto& t : kTypeNames)
        if (name == t.name) return t.type;
    return std::nullopt;
}

const char* type_name(RegType type) {
    for (const auto& t : kTypeNames)
        if (t.type == type) return t.name;
    return "REG_NONE";
}

// Writes lowercase hex, two digits per byte: bytes 0x01 0xAB give "01ab".
std::string to_hex(std::span<const std::uint8_t> data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

// Accepts either case; an odd length or any non-hex character gives nothing, which readers report
// as invalid data.
std::optional<std::vector<std::uint8_t>> from_hex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Trims separators at both ends and collapses repeated ones, as the registry does with paths.
std::optional<std::string> canonical_path(std::string_view path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '\\')
            ++i;
        std::size_t start = i;
        while (i < path.size() && path[i] != '\\')
            ++i;
        if (i > start) {
            if (!out.empty()) out.push_back('\\');
            out.append(path.substr(start, i - start));
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The registry document: loaded under the lock, changed, written back.
class Document {
  public:
    static Result<Document> load(const std::filesystem::path& file) {
        auto read = read_machine_file(file);
        Document doc;
        doc.json_ = Json{{"keys", Json::object()}};
        // A missing file loads as an empty key set; other read failures, bad JSON or a missing
        // "keys" object are errors.
        if (!read) {
            if (read.error().cause() == ErrorCause::not_found) return doc;
            return std::move(read).error();
        }
        try {
            doc.json_ = Json::parse(*read);
        } catch (const Json::exception&) {
            return windows_error(kErrorInvalidData);
        }
        if (!doc.json_.is_object() || !doc.json_.contains("keys") || !doc.json_["keys"].is_object())
            return windows_error(kErrorInvalidData);
        return doc;
    }

    Result<void> save(const std::filesystem::path& file) const {
        return replace_machine_file(file, json_.dump(2) + "\n");
    }

    Json& keys() { return json_["keys"]; }

    /// The stored spelling of a key path, found without regard to case.
    std::optional<std::string> find_key(std::string_view path) {
        // A linear scan that returns the first match in stored order, so an existing key keeps its
        // first spelling.
        for (auto it = keys().begin(); it != keys().end(); ++it)
            if (ascii_iequals(it.key(), path)) return it.key();
        return std::nullopt;
    }

    /// Adds the key and each missing parent; returns the stored spelling of the key.
    std::string create_key(const std::string& path) {
        std::string stored;
        std::size_t pos = 0;
        for (;;) {
            std::size_t next = path.find('\\', pos);
            std::string component = path.substr(pos, next == std::string::npos ? next : next - pos);
            std::string wanted = stored.empty() ? component : stored + "\\" + component;
            // Each prefix reuses an existing key's spelling when one is found. Example: with
            // SOFTWARE stored, creating software\New stores SOFTWARE\New and adds only that entry.
            // The path is expected to be canonical, with no empty components.
            if (auto found = find_key(wanted)) {
                stored = *found;
            } else {
                stored = wanted;
                keys()[stored] = Json::object();
            }
            if (next == std::string::npos) return stored;
            pos = next + 1;
        }
    }

  private:
    Json json_;
};

// Holds no document of its own, only the paths and the key's stored spelling, so every call sees
// the file as it is at that moment.
class StandinKey final : public RegistryKey {
  public:
    StandinKey(std::filesystem::path file, std::filesystem::path lock, std::string path)
        : file_(std::move(file)), lock_(std::move(lock)), path_(std::move(path)) {}

    Result<RegValue> query_value(std::string_view name) override {
        // Returns the first value whose name matches without regard to case. An entry without
        // string type and data, an unknown type or bad hex is invalid data, and no match at all is
        // file not found.
        return with_values<RegValue>([&](Document&, Json& values) -> Result<RegValue> {
            for (auto it = values.begin(); it != values.end(); ++it) {
                if (!ascii_iequals(it.key(), name)) continue;
                const auto& v = it.value();
                if (!v.is_object() || !v.contains("type") || !v["type"].is_string() ||
                    !v.contains("data") || !v["data"].is_string())
                    return windows_error(kErrorInvalidData);
                auto type = type_from_name(v["type"].get<std::string>());
                auto data = from_hex(v["data"].get<std::string>());
                if (!type || !data) return windows_error(kErrorInvalidData);
                return RegValue{*type, std::move(*data)};
            }
            return windows_error(kErrorFileNotFound);
        });
    }

    Result<void> set_value(std::string_view name, RegType type,
                           std::span<const std::uint8_t> data) override {
        return with_values<void>([&](Document& doc, Json& values) -> Result<void> {
            std::string stored(name);
            // Reuses the stored spelling of an existing name, so setting it in another case
            // overwrites it instead of adding a second entry; the whole entry, type and data, is
            // replaced.
            for (auto it = values.begin(); it != values.end(); ++it)
                if (ascii_iequals(it.key(), name)) stored = it.key();
            values[stored] = Json{{"type", type_name(type)}, {"data", to_hex(data)}};
            return doc.save(file_);
        });
    }

    Result<void> delete_value(std::string_view name) override {
        return with_values<void>([&](Document& doc, Json& values) -> Result<void> {
            for (auto it = values.begin(); it != values.end(); ++it) {
                if (ascii_iequals(it.key(), name)) {
                    // Erases by the stored spelling and saves at once; only the first match is
                    // removed.
                    values.erase(it.key());
                    return doc.save(file_);
                }
            }
            return windows_error(kErrorFileNotFound);
        });
    }

  private:
    // Holds the registry file's lock while `f` reads or edits this key's values (`f` saves the
    // document itself when it changes it).
    template <class R, class F>
    Result<R> with_values(F&& f) {
        // The lock is taken before the load and held until f returns, so a save made inside f
        // happens under the same lock.
        KS_TRY_ASSIGN(auto lock, hold_lock(lock_));
        KS_TRY_ASSIGN(auto doc, Document::load(file_));
        auto key = doc.find_key(path_);
        // The key may have been removed from the file after this handle was opened.
        if (!key) return windows_error(kErrorKeyDeleted);
        auto& values = doc.keys()[*key];
        if (!values.is_object()) return windows_error(kErrorInvalidData);
        return f(doc, values);
    }

    std::filesystem::path file_;
    std::filesystem::path lock_;
    std::string path_;
};

}  // namespace

StandinRegistry::StandinRegistry(std::filesystem::path root)
    : file_(root / "registry.json"), lock_(root / "registry.lock") {}

Result<std::unique_ptr<RegistryKey>> StandinRegistry::create_key(std::string_view path,
                                                                 std::uint32_t) {
    // The access argument is not used. An existing key is reused without writing; only a new key,
    // or a missing parent, causes a save.
    auto canonical = canonical_path(path);
    if (!canonical) return windows_error(kErrorInvalidParameter);
    KS_TRY_ASSIGN(auto lock, hold_lock(lock_));
    KS_TRY_ASSIGN(auto doc, Document::load(file_));
    std::string stored;
    if (auto found = doc.find_key(*canonical)) {
        stored = *found;
    } else {
        stored = doc.create_key(*canonical);
        KS_TRY(doc.save(file_));
    }
    return std::unique_ptr<RegistryKey>(std::make_unique<StandinKey>(file_, lock_, stored));
}

Result<std::unique_ptr<RegistryKey>> StandinRegistry::open_key(std::string_view path,
                                                               std::uint32_t) {
    // Unlike create_key, this never writes: a missing key is file not found, and a path with no
    // components is an invalid parameter.
    auto canonical = canonical_path(path);
    if (!canonical) return windows_error(kErrorInvalidParameter);
    KS_TRY_ASSIGN(auto lock, hold_lock(lock_));
    KS_TRY_ASSIGN(auto doc, Document::load(file_));
    auto found = doc.find_key(*canonical);
    if (!found) return windows_error(kErrorFileNotFound);
    return std::unique_ptr<RegistryKey>(std::make_unique<StandinKey>(file_, lock_, *found));
}

}  // namespace ks::platform::standin

namespace ks::platform {
// Reads the root on each call, like open_adapter_table.
std::unique_ptr<MachineRegistry> open_machine_registry() {
    return std::make_unique<standin::StandinRegistry>(standin::root());
}
}  // namespace ks::platform
