#include "base/registry_tree_windows.h"

#include "base/base64.h"
#include "base/handles.h"
#include "base/registry_windows.h"
#include "base/text.h"

namespace tarvok {

std::optional<RegValueCopy> regCopyValue(HKEY key, const wchar_t* name) {
    if (!key) return std::nullopt;
    if (name && !*name) name = nullptr;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0, bytes = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
        std::string data(bytes, '\0');
        DWORD got = bytes;
        LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
        if (rc == ERROR_MORE_DATA) continue;  // grew in between
        if (rc != ERROR_SUCCESS) return std::nullopt;
        data.resize(got);
        return RegValueCopy{name ? toUtf8(name) : std::string(), type, std::move(data)};
    }
    return std::nullopt;
}

namespace {

std::vector<std::wstring> valueNames(HKEY key) {
    std::vector<std::wstring> names;
    DWORD longest = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
        longest = 16383;
    std::wstring buf(longest + 2, L'\0');
    for (DWORD i = 0;; ++i) {
        DWORD len = DWORD(buf.size());
        if (RegEnumValueW(key, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(buf.data(), len);
    }
    return names;
}

RegTreeCopy copyOpenKey(HKEY key) {
    RegTreeCopy tree;
    for (const auto& name : valueNames(key)) {
        if (auto v = regCopyValue(key, name.c_str())) tree.values.push_back(std::move(*v));
    }
    for (const auto& sub : regSubKeyNames(key)) {
        UniqueHKey child = regOpen(key, sub, KEY_READ);
        if (child) tree.keys.emplace_back(toUtf8(sub), copyOpenKey(child.get()));
    }
    return tree;
}

}  // namespace

std::optional<RegTreeCopy> regCopyTree(HKEY root, const std::wstring& path) {
    UniqueHKey key = regOpen(root, path, KEY_READ);
    if (!key) return std::nullopt;
    return copyOpenKey(key.get());
}

Status regRestoreValue(HKEY key, const RegValueCopy& v) {
    const std::wstring name = toWide(v.name);
    LSTATUS rc = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, v.type,
                                reinterpret_cast<const BYTE*>(v.data.data()), DWORD(v.data.size()));
    if (rc != ERROR_SUCCESS) return fail(win32Error("写入注册表值 " + v.name + " 失败", static_cast<unsigned long>(rc)));
    return {};
}

Status regRestoreTree(HKEY root, const std::wstring& path, const RegTreeCopy& tree) {
    UniqueHKey key;
    LSTATUS rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return fail(win32Error("写入 " + toUtf8(path) + " 失败", static_cast<unsigned long>(rc)));
    Status first;
    for (const auto& v : tree.values) {
        if (auto s = regRestoreValue(key.get(), v); !s && first) first = s;
    }
    for (const auto& [name, sub] : tree.keys) {
        if (auto s = regRestoreTree(root, path + L"\\" + toWide(name), sub); !s && first) first = s;
    }
    return first;
}

bool regKeyExists(HKEY root, const std::wstring& path) { return static_cast<bool>(regOpen(root, path, KEY_QUERY_VALUE)); }

bool regDeleteKeyIfEmpty(HKEY root, const std::wstring& path) {
    {
        UniqueHKey key = regOpen(root, path, KEY_QUERY_VALUE);
        if (!key) return true;
        DWORD subKeys = 0, values = 0;
        if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        if (subKeys || values) return false;
    }
    return RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
}

void to_json(nlohmann::json& j, const RegValueCopy& v) {
    j = {{"name", v.name}, {"type", v.type}, {"data", encodeBase64(v.data)}};
}

void from_json(const nlohmann::json& j, RegValueCopy& v) {
    v.name = j.at("name").get<std::string>();
    v.type = j.at("type").get<DWORD>();
    auto data = decodeBase64(j.at("data").get<std::string>());
    if (!data) throw nlohmann::json::other_error::create(501, "bad value data", &j);
    v.data = std::move(*data);
}

void to_json(nlohmann::json& j, const RegTreeCopy& t) {
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& [name, sub] : t.keys) keys.push_back({{"name", name}, {"key", sub}});
    j = {{"values", t.values}, {"keys", std::move(keys)}};
}

void from_json(const nlohmann::json& j, RegTreeCopy& t) {
    t.values = j.at("values").get<std::vector<RegValueCopy>>();
    t.keys.clear();
    for (const auto& k : j.at("keys")) t.keys.emplace_back(k.at("name").get<std::string>(), k.at("key").get<RegTreeCopy>());
}

}  // namespace tarvok
