/*
 * Translates the key and modifier names used in registrations into the numbers that keyboard
 * events carry. Modifier names become bits that are combined into one mask, while a key name is
 * looked up in a fixed table. Both lookups are pure and report an unknown name through their
 * result, 0 or nullopt, leaving the caller to decide whether that is an error.
 */
#include "tavisor_hotkey_native/key_names.h"

#include <QHash>

namespace tavisor {

namespace {

const QHash<QString, std::uint16_t>& keyCodes() {
  // Built once, on the first lookup. Code 0 is a real key (A), so a missing name cannot be
  // signalled by 0.
  static const QHash<QString, std::uint16_t> codes = {
      {QStringLiteral("A"), 0},       {QStringLiteral("B"), 11},      {QStringLiteral("C"), 8},
      {QStringLiteral("D"), 2},       {QStringLiteral("E"), 14},      {QStringLiteral("F"), 3},
      {QStringLiteral("G"), 5},       {QStringLiteral("H"), 4},       {QStringLiteral("I"), 34},
      {QStringLiteral("J"), 38},      {QStringLiteral("K"), 40},      {QStringLiteral("L"), 37},
      {QStringLiteral("M"), 46},      {QStringLiteral("N"), 45},      {QStringLiteral("O"), 31},
      {QStringLiteral("P"), 35},      {QStringLiteral("Q"), 12},      {QStringLiteral("R"), 15},
      {QStringLiteral("S"), 1},       {QStringLiteral("T"), 17},      {QStringLiteral("U"), 32},
      {QStringLiteral("V"), 9},       {QStringLiteral("W"), 13},      {QStringLiteral("X"), 7},
      {QStringLiteral("Y"), 16},      {QStringLiteral("Z"), 6},       {QStringLiteral("0"), 29},
      {QStringLiteral("1"), 18},      {QStringLiteral("2"), 19},      {QStringLiteral("3"), 20},
      {QStringLiteral("4"), 21},      {QStringLiteral("5"), 23},      {QStringLiteral("6"), 22},
      {QStringLiteral("7"), 26},      {QStringLiteral("8"), 28},      {QStringLiteral("9"), 25},
      {QStringLiteral("Space"), 49},  {QStringLiteral("Return"), 36}, {QStringLiteral("Tab"), 48},
      {QStringLiteral("Escape"), 53},
  };
  return codes;
}

}  // namespace

std::uint64_t modifierFlag(const QString& name) {
  // These five bits together make kChordModifierMask (0x9e0000); a bit added here but not there
  // would be masked out of every event and its bindings would never match.
  if (name == QLatin1String("fn"))
    return 0x800000;
  if (name == QLatin1String("control"))
    return 0x40000;
  if (name == QLatin1String("shift"))
    return 0x20000;
  if (name == QLatin1String("alt"))
    return 0x80000;
  if (name == QLatin1String("meta"))
    return 0x100000;
  return 0;
}

std::uint64_t modifierFlags(const QStringList& names) {
  std::uint64_t flags = 0;
  // Repeated names change nothing and unknown ones add no bit: control and shift give 0x60000.
  for (const QString& name : names)
    flags |= modifierFlag(name);
  return flags;
}

std::optional<std::uint16_t> virtualKeyCode(const QString& name) {
  const auto& codes = keyCodes();
  // "k" is found here as "K". "Space" becomes "SPACE", which misses, and is found by the second
  // lookup.
  if (auto it = codes.constFind(name.toUpper()); it != codes.constEnd())
    return it.value();
  if (auto it = codes.constFind(name); it != codes.constEnd())
    return it.value();
  return std::nullopt;
}

}  // namespace tavisor
