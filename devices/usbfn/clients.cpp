/*
 * Builds the bus driver's client list from the registry. readClients walks the subkeys and passes
 * each name to readClient, which reads all the values, then either fills a complete Client or
 * gives a reason. A rejected key costs a debug line and the walk goes on with the next one.
 */
#include "clients.h"

#include <algorithm>
#include <optional>

#include "registry_key.h"

namespace usbfn {

using drivers::RegistryKey;

namespace {

// N includes the terminator, so a text of N characters is refused. The copy writes no terminator
// itself: the target must be zeroed beforehand, as readClient's fresh Client is.
template <std::size_t N>
bool copyText(WCHAR (&target)[N], const std::u16string& text) {
  if (text.size() >= N) return false;
  std::ranges::copy(text, target);
  return true;
}

// A missing value and one above the limit look the same to the caller: a VendorId of 0x10000 gives
// nothing, 0xFFFF passes.
std::optional<DWORD> bounded(const RegistryKey& key, const char16_t* name, DWORD limit) {
  auto value = key.number(name);
  if (value && *value > limit) return std::nullopt;
  return value;
}

// Null with the reason when the key does not describe a client.
std::optional<Client> readClient(const std::u16string& clientsKey, const std::u16string& name, const char*& why) {
  const RegistryKey key(HKEY_LOCAL_MACHINE, clientsKey + u"\\" + name);
  Client client{name};
  const auto description = key.text(u"Description");
  const auto vendor = bounded(key, u"VendorId", 0xFFFF);
  const auto product = bounded(key, u"ProductId", 0xFFFF);
  const auto interfaceClass = bounded(key, u"InterfaceClass", 0xFF);
  const auto subClass = bounded(key, u"InterfaceSubClass", 0xFF);
  const auto protocol = bounded(key, u"InterfaceProtocol", 0xFF);
  // Tested first, since the reads above give nothing on an unopened key and a later branch would
  // then blame a missing value.
  if (!key.isOpen()) {
    why = "cannot be opened";
  } else if (!copyText(client.info.name, name)) {
    why = "has a name that is too long";
  } else if (!description || !copyText(client.info.description, *description)) {
    why = "needs a Description of at most 55 characters";
  } else if (!vendor || !product) {
    why = "needs a VendorId and a ProductId of 16 bits";
  } else if (!interfaceClass || !subClass || !protocol) {
    why = "needs an InterfaceClass, InterfaceSubClass and InterfaceProtocol of 8 bits";
  } else {
    // bounded() has already checked the ranges, so these casts lose no bits.
    client.info.vendorId = static_cast<WORD>(*vendor);
    client.info.productId = static_cast<WORD>(*product);
    client.info.interfaceClass = static_cast<BYTE>(*interfaceClass);
    client.info.interfaceSubClass = static_cast<BYTE>(*subClass);
    client.info.interfaceProtocol = static_cast<BYTE>(*protocol);
    return client;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Client> readClients(const std::u16string& clientsKey) {
  std::vector<Client> clients;
  const RegistryKey key(HKEY_LOCAL_MACHINE, clientsKey);
  for (const std::u16string& name : key.subkeys()) {
    const char* why = "";
    // Counts accepted clients only, so a rejected key does not use up a place.
    if (clients.size() == USBFN_MAX_CLIENTS) {
      NKDbgPrintfW(u"USBFN: client %s left out: the bus driver takes %d clients\r\n", name.c_str(), USBFN_MAX_CLIENTS);
    } else if (auto client = readClient(clientsKey, name, why)) {
      clients.push_back(std::move(*client));
    } else {
      // %S because the reason is a narrow string in a wide format.
      NKDbgPrintfW(u"USBFN: client %s left out: its key %S\r\n", name.c_str(), why);
    }
  }
  return clients;
}

}  // namespace usbfn
