// TALVEN, the stream driver of the CAN controller (device files TLV1:, ...), as the device manager calls
// it. Each open file has its own receive queue and acceptance filters; loopback, local priority, bit
// timing and queued frames belong to the controller and last until TLV_Deinit.
#pragma once

#include <windows.h>

extern "C" {
DWORD TLV_Init(LPCWSTR activeKey, LPCVOID busContext);
BOOL TLV_Deinit(DWORD device);
DWORD TLV_Open(DWORD device, DWORD access, DWORD share);
BOOL TLV_Close(DWORD open);
DWORD TLV_Read(DWORD open, LPVOID buffer, DWORD count);
DWORD TLV_Write(DWORD open, LPCVOID data, DWORD count);
DWORD TLV_Seek(DWORD open, LONG amount, WORD origin);
BOOL TLV_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned);
void TLV_PowerUp(DWORD device);
void TLV_PowerDown(DWORD device);
BOOL TLV_PreClose(DWORD open);
BOOL TLV_PreDeinit(DWORD device);
}
