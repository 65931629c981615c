// The list categories, in the order the filter consults them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ks {

enum class Category : std::uint8_t {
    explicito,
    evasion,
    sugerente,
    detonantes,
    anuncios,
    permitidos
};

/// Number of list categories.
inline constexpr std::size_t kCategoryCount = 6;

/// The category names by index: list file names, manifest keys and `Event` category texts.
inline constexpr std::array<std::string_view, kCategoryCount> kCategoryNames = {
    "explicito", "evasion", "sugerente", "detonantes", "anuncios", "permitidos"};

/// The name of a category.
constexpr std::string_view category_name(Category c) {
    return kCategoryNames[static_cast<std::size_t>(c)];
}

/// The category with this exact name, if any.
constexpr std::optional<Category> category_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        if (kCategoryNames[i] == name) return static_cast<Category>(i);
    }
    return std::nullopt;
}

}  // namespace ks
