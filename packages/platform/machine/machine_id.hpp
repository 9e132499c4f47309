#pragma once

// The identifier of this installation of the operating system (machine-id(5)).

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tolvane::platform::machine {

// The files consulted, in order: systemd's, then the D-Bus copy kept on older systems.
inline constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// The 32 lower-case hexadecimal digits of the first candidate file that holds a valid id (a
// trailing line break is dropped). A file that is missing, unreadable or holds anything else,
// such as "uninitialized" during early boot, is passed over. Blocking; any thread. Fails with the
// reason of every candidate.
[[nodiscard]] std::expected<std::string, std::string> read_machine_id(
    std::span<const std::filesystem::path> candidates);

// `read_machine_id` over kMachineIdFiles.
[[nodiscard]] std::expected<std::string, std::string> machine_id();

}  // namespace tolvane::platform::machine
