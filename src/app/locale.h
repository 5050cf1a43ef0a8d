#pragma once

namespace tavisor {

// The user interface is in English (United States) whatever the desktop's locale.
void fixLocale();

}  // namespace tavisor
