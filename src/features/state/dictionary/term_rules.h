#pragma once

#include <QString>

#include <optional>

namespace tavisor {

// Why a typed term cannot be a dictionary term, or none when it can: a term is one line of
// at most 100 characters (blanks around it do not count) without control characters, which
// the backend would refuse for good.
std::optional<QString> termProblem(const QString& text);

}  // namespace tavisor
