/*
 * Checks MAC addresses, picks the one to report and builds the magic packet, all without touching
 * the system. `normalizeMac` is the gate for the other two: they work only on its lower-case,
 * colon-separated form.
 */
#include "app/core/wake_packet.hpp"

#include <array>

namespace quvo::app {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Knows lower-case digits only, so callers must lower the text first; -1 marks anything else.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

std::optional<std::string> normalizeMac(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  // Six pairs of digits and five separators make 17 characters.
  if (text.size() != 17) {
    return std::nullopt;
  }
  std::string mac(text);
  for (std::size_t i = 0; i < mac.size(); ++i) {
    char &c = mac[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c == '-') {
      c = ':';
    }
    // Separators belong at indexes 2, 5, 8, 11 and 14. A dash in a digit's place has become a
    // colon by now and still fails.
    const bool separator = i % 3 == 2;
    if (separator ? c != ':' : hexValue(c) < 0) {
      return std::nullopt;
    }
  }
  // All zeros and the broadcast address are well formed but identify no single adapter.
  if (mac == "00:00:00:00:00:00" || mac == "ff:ff:ff:ff:ff:ff") {
    return std::nullopt;
  }
  return mac;
}

// Names starting with "e", such as eth0, count as wired and those with "w", such as wlan0, as
// wireless; wired wins. If eth0 holds only zeros, wlan0 is chosen.
std::optional<std::string> macFromLinuxAdapters(
    const std::map<std::string, std::string> &adapters) {
  // The map is ordered by name, so the first match of each kind is the first by name.
  std::optional<std::string> wired;
  std::optional<std::string> wireless;
  for (const auto &[name, address] : adapters) {
    if (name == "lo") {
      continue;
    }
    std::optional<std::string> mac = normalizeMac(address);
    if (!mac) {
      continue;
    }
    if (!wired && name.starts_with('e')) {
      wired = std::move(mac);
    } else if (!wireless && name.starts_with('w')) {
      wireless = std::move(mac);
    }
  }
  return wired ? wired : wireless;
}

std::optional<std::vector<std::uint8_t>> magicPacket(std::string_view mac) {
  std::optional<std::string> normal = normalizeMac(mac);
  if (!normal) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 6> address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    // Pair i starts at index 3 * i; "a1" gives 10 * 16 + 1 = 161.
    address[i] = static_cast<std::uint8_t>(hexValue((*normal)[i * 3]) * 16 +
                                           hexValue((*normal)[i * 3 + 1]));
  }
  // Six 0xFF bytes, then the address 16 times: 6 + 96 = 102 bytes.
  std::vector<std::uint8_t> packet(6, 0xFF);
  packet.reserve(kMagicPacketBytes);
  for (int repeat = 0; repeat < 16; ++repeat) {
    packet.insert(packet.end(), address.begin(), address.end());
  }
  return packet;
}

}  // namespace quvo::app
