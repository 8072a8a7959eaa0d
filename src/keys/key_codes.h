// The 16-bit key codes the shortcut and the chord hook speak: Windows virtual keys (1..255),
// keypad keys by position (0x100 + scan code) and the four modifier families (0x200..0x203).
// The Linux layer translates X key events into this vocabulary.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kesto::keys {

using KeyCode = std::uint16_t;

inline constexpr KeyCode kFamilyControl = 0x200;
inline constexpr KeyCode kFamilyAlt = 0x201;
inline constexpr KeyCode kFamilyShift = 0x202;
inline constexpr KeyCode kFamilyWin = 0x203;

inline constexpr KeyCode kShiftLeft = 160, kShiftRight = 161;
inline constexpr KeyCode kControlLeft = 162, kControlRight = 163;
inline constexpr KeyCode kAltLeft = 164, kAltRight = 165;
inline constexpr KeyCode kWinLeft = 91, kWinRight = 92;

inline constexpr KeyCode kKeypadBase = 0x100;
inline constexpr KeyCode kKeypadEnter = 0x11C;

constexpr bool is_family(KeyCode c) {
  return c >= kFamilyControl && c <= kFamilyWin;
}

// The family of a side-specific modifier, or 0 when the code is none.
constexpr KeyCode family_of(KeyCode c) {
  switch (c) {
    case kShiftLeft:
    case kShiftRight:
      return kFamilyShift;
    case kControlLeft:
    case kControlRight:
      return kFamilyControl;
    case kAltLeft:
    case kAltRight:
      return kFamilyAlt;
    case kWinLeft:
    case kWinRight:
      return kFamilyWin;
    default:
      return 0;
  }
}
constexpr bool is_side_modifier(KeyCode c) {
  return family_of(c) != 0;
}
constexpr bool is_modifier(KeyCode c) {
  return is_family(c) || is_side_modifier(c);
}

// The key code of an event: keypad keys by position (whatever NumLock says), keypad Enter apart
// from Enter, and the generic modifier virtual keys resolved to their sides.
KeyCode key_code_of_event(std::uint16_t vk, std::uint16_t scan, bool extended);

// A small ordered set of key codes kept inline, so the hook never allocates. Inserting into a
// full set fails (no real keyboard holds that many keys at once).
template <std::size_t N>
class KeySet {
 public:
  constexpr KeySet() = default;
  constexpr KeySet(std::initializer_list<KeyCode> codes) {
    for (KeyCode c : codes) insert(c);
  }

  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const KeyCode* begin() const { return codes_.data(); }
  constexpr const KeyCode* end() const { return codes_.data() + size_; }
  constexpr KeyCode operator[](std::size_t i) const { return codes_[i]; }
  constexpr void clear() { size_ = 0; }

  constexpr bool contains(KeyCode c) const {
    for (std::size_t i = 0; i < size_ && codes_[i] <= c; ++i)
      if (codes_[i] == c) return true;
    return false;
  }
  // False when the code was already present or the set is full.
  constexpr bool insert(KeyCode c) {
    std::size_t i = 0;
    while (i < size_ && codes_[i] < c) ++i;
    if (i < size_ && codes_[i] == c) return false;
    if (size_ == N) return false;
    for (std::size_t j = size_; j > i; --j) codes_[j] = codes_[j - 1];
    codes_[i] = c;
    ++size_;
    return true;
  }
  constexpr bool erase(KeyCode c) {
    for (std::size_t i = 0; i < size_; ++i) {
      if (codes_[i] == c) {
        for (std::size_t j = i + 1; j < size_; ++j) codes_[j - 1] = codes_[j];
        --size_;
        return true;
      }
    }
    return false;
  }

  template <std::size_t M>
  constexpr bool operator==(const KeySet<M>& other) const {
    return size_ == other.size() && std::equal(begin(), end(), other.begin());
  }

 private:
  std::array<KeyCode, N> codes_{};
  std::size_t size_ = 0;
};

// A chord holds at most the eight side-specific modifiers plus two keys.
using Chord = KeySet<16>;

}  // namespace kesto::keys
