// The recording stand-in for the USB function bus driver (test_usbfn_recorder.dll, prefix URC), and the
// registry text that puts it in the real driver's place at boot.
#pragma once

#include <windows.h>

#include <string>

namespace usbfn_test {

// Bits of the recorder key's Refuse value.
inline constexpr DWORD kRefuseOpen = 1;
inline constexpr DWORD kFailQuery = 2;

// Keeps the real bus driver from loading at boot and boots the recorder with `refuse` in its place.
inline std::string recorderInstead(DWORD refuse = 0) {
  return "REGEDIT4\n\n"
         "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\UsbFn]\n"
         "\"Flags\"=dword:00000004\n\n"
         "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\UsbFnRecorder]\n"
         "\"Dll\"=\"test_usbfn_recorder.dll\"\n"
         "\"Prefix\"=\"URC\"\n"
         "\"Index\"=dword:00000001\n"
         "\"IClass\"=\"{E2BDC372-598F-4619-BC50-54B3F7848D35}\"\n"
         "\"Refuse\"=dword:" +
         std::to_string(refuse) + "\n";
}

// Keeps the real bus driver from loading: no device of its class.
inline constexpr const char* kNoBusDriver =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\UsbFn]\n"
    "\"Flags\"=dword:00000004\n";

}  // namespace usbfn_test
