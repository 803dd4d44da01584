#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

// The low 32 bits of the 64-bit FNV-1a hash of HOME's bytes; an unset HOME
// (or one that is not valid UTF-8) hashes as empty.
std::uint32_t home_hash(std::optional<std::string_view> home);

// "pelmo-signin-" and the hash as 8 lowercase hexadecimal digits.
std::string signin_dir_name(std::optional<std::string_view> home);

// PELMO_SIGNIN_DIR when set and not empty; else XDG_RUNTIME_DIR (or TMPDIR,
// or /tmp) joined with `signin_dir_name` of HOME. Read afresh at every call.
std::filesystem::path signin_dir();

}  // namespace signin
