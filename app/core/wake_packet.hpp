#pragma once
// Wake-on-LAN on the local network: the MAC address this computer reports, and the magic
// packet that wakes another computer (six bytes 0xFF, then its MAC address sixteen times).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::app {

inline constexpr std::size_t kMagicPacketBytes = 102;

// "aa:bb:cc:dd:ee:ff" in lower case, from an address with ":" or "-" between the six pairs
// and blanks around it; nothing for anything else, and for the all-zero and broadcast
// addresses, which name no adapter.
[[nodiscard]] std::optional<std::string> normalizeMac(std::string_view text);

// The address to report from the adapters of this computer (interface name to the text of its
// "address" file): the loopback adapter and adapters without a usable address are skipped; the
// first wired adapter by name ("e…") wins over the first wireless one ("w…"); other kinds of
// adapter are never reported.
[[nodiscard]] std::optional<std::string> macFromLinuxAdapters(
    const std::map<std::string, std::string> &adapters);

// The 102-byte packet that wakes `mac`; nothing when `mac` is not a usable address.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> magicPacket(std::string_view mac);

}  // namespace quvo::app
