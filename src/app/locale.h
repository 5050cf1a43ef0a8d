#pragma once

namespace tavisor {

// The user interface is in English (United States) whatever the desktop's locale, with the
// plural forms of its counted messages. Called once the application object exists.
void fixLocale();

}  // namespace tavisor
