// The client drivers that the USB function bus driver knows, from the subkeys of its Clients key:
//
//   <driver key>\Clients\<name>   the client's name is the key's name (at most 31 characters)
//     Description        REG_SZ     the product string the PC shows, at most 55 characters
//     VendorId           REG_DWORD  the device descriptor's idVendor and idProduct, 16 bits each
//     ProductId          REG_DWORD
//     InterfaceClass     REG_DWORD  the function's interface class, subclass and protocol, 8 bits each
//     InterfaceSubClass  REG_DWORD
//     InterfaceProtocol  REG_DWORD
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "usbfn.h"

namespace usbfn {

struct Client {
  std::u16string name;
  USBFN_CLIENT_INFO info{};  // as the query reports it
};

// The clients under `clientsKey` (a path under HKEY_LOCAL_MACHINE), at most USBFN_MAX_CLIENTS, in the
// registry's order. A key with a missing or out-of-range value, or one too many, is left out with a
// line on the debug channel.
std::vector<Client> readClients(const std::u16string& clientsKey);

}  // namespace usbfn
