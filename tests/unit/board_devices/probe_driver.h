// The probe drivers of board_devices_probe.dll, and what the tests may rely on.
//
// Every entry point records a line in the probe log: "Init <active key> <bus context>",
// "Open <device> <access> <share>", "Read <file> <count>", "Write <file> <count>",
// "Seek <file> <distance> <method>", "IOControl <file> <code> <in size> <out size>", "PreClose <file>",
// "Close <file>", "PreDeinit <device>", "Deinit <device>"; DllMain records "attach" and "detach". Device
// contexts count from kFirstDevice and file contexts from kFirstFile in each attach of the library, so
// that neither can pass for the other or for a handle.
//
// PRB, a loopback pipe with every entry point but the power ones:
//   Open with access 0 fails, leaving the share mode as its last error. With kHoldShare in the share mode
//     it first waits for the line "release" in the probe log, so that the test decides when it returns.
//   Read needs GENERIC_READ (else ERROR_ACCESS_DENIED) and takes up to count bytes from the device's pipe.
//     On an empty pipe it records "Read waits <file>" and waits for a write, or for PreClose of its file
//     or PreDeinit, which fail it with ERROR_OPERATION_ABORTED; it records "Read ends <file>" on waking.
//   Write needs GENERIC_WRITE (else ERROR_ACCESS_DENIED) and adds to the pipe.
//   Seek keeps a position per file: FILE_BEGIN sets it (the distance taken as unsigned), FILE_CURRENT
//     moves it; a position below 0, or another method, fails with ERROR_INVALID_PARAMETER.
//   IOControl kReverse puts the in bytes reversed into out, ERROR_INSUFFICIENT_BUFFER when out is smaller.
//     kHold waits for the line "release", then records "Hold ends <file>".
// MIN: PRB's Init, Deinit, Open and Close only.
// FAI: Init fails, leaving its bus context as last error.
// XIN, XDE, XOP, XCL: PRB's four required entry points but Init, Deinit, Open or Close.
#pragma once

#include <windows.h>

namespace probe {

inline constexpr DWORD kReverse = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD kHold = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD kHoldShare = 0x100;
inline constexpr char kRelease[] = "release";
inline constexpr DWORD kFirstDevice = 1001;
inline constexpr DWORD kFirstFile = 2001;

}  // namespace probe
