// Writing and removing the browser policy values (the table in policy_table.h).
#pragma once

#include "common/result.h"
#include "platform/registry.h"
#include "protect/policy_table.h"

namespace ks::protect {

/// Writes every value of the table that differs from what is stored, in table order. Answers
/// whether anything was written, or the first key or write failure (an operating-system error;
/// later rows are then left alone). A value that cannot be read only causes a write.
Result<bool> apply_browser_policies(platform::MachineRegistry& registry);

/// Deletes the table's values, ignoring every failure; the keys themselves stay.
void remove_browser_policies(platform::MachineRegistry& registry);

/// Whether a stored value already equals a table row (the equality rules for texts and numbers).
bool policy_value_equals(const platform::RegValue& stored, const PolicyRow& row);

}  // namespace ks::protect
