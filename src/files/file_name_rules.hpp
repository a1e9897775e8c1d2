#pragma once

#include <string_view>

#include "files/host/host.hpp"

namespace files {

// True for well-formed UTF-8 (RFC 3629): no overlong forms, no surrogate code points, nothing
// above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// True for an element whose base (the part before its first ".") is a device name of the
// Windows family: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any letter case.
bool has_reserved_device_base(std::string_view element);

// Whether the host resolves one path element, on its own, to a device. Asked only for an element
// whose base is a device name and which has an extension (con.txt): Windows 10 resolves such a
// name to the device, Windows 11 to an ordinary file, and hosts without such devices never do.
using DeviceNameProbe = bool (*)(std::string_view element);

// The file-name rules a cleaned request path must pass before anything is opened: valid UTF-8,
// no element holding NUL, a backslash or a colon, and no element naming a device.
bool is_valid_file_path(std::string_view cleaned_path,
                        DeviceNameProbe resolves_to_device = host::resolves_to_device);

}  // namespace files
