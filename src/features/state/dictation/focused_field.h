#pragma once

#include <QString>

namespace tavisor {

// Types `text` into the text field of this program's own window that holds the keyboard
// focus, in place of its selection (at the caret when nothing is selected), as a keyboard
// edit, so the field's change listeners run as for typing. False, changing nothing, when no
// editable field has the focus or the field would refuse the text (its maximum length, its
// validator or its input mask), so the caller can paste it instead.
bool insertIntoFocusedField(const QString& text);

}  // namespace tavisor
