#pragma once

#include "core/account/app_category.h"

#include <QString>

#include <optional>

namespace tavisor {

// This program's own bundle identifier: dictating into its own window has no category.
inline const QString kOwnBundleIdentifier = QStringLiteral("io.pemro.tavisor");

// The kind of application a front application is, by its identifier (a macOS bundle
// identifier or a Windows process name, matched exactly, letter case included; or the id
// this desktop gives a window, its desktop-file id or WM_CLASS class, in any letter case),
// then by a few prefixes; `other` for any other identifier. None for none, the empty text
// and this program itself.
std::optional<AppCategory> categoryForApp(const std::optional<QString>& identifier);

}  // namespace tavisor
