#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavisor {

// The kinds of application a dictation goes into; the wire name is the value's name.
enum class AppCategory { messaging, email, documents, code, ai, other };

// How a category's text should sound.
enum class Tone { casual, neutral, formal };

// Every category, in order.
const QList<AppCategory>& allAppCategories();
// The five categories that are scored (every one but `other`), in order.
const QList<AppCategory>& scoredAppCategories();

// "messaging", "email", ...
QString wireName(AppCategory category);
// The category of a wire name; none for an unknown or missing name.
std::optional<AppCategory> appCategoryFromWire(const std::optional<QString>& name);
// "AppCategory.messaging".
QString textForm(AppCategory category);
// "Messaging", "Email", ..., "Web & other".
QString labelOf(AppCategory category);
// The example applications shown with a category.
QString examplesOf(AppCategory category);
// messaging casual, email formal, the rest neutral.
Tone defaultTone(AppCategory category);

// "casual", "neutral", "formal".
QString wireName(Tone tone);
std::optional<Tone> toneFromWire(const std::optional<QString>& name);
// "Tone.casual".
QString textForm(Tone tone);
// "Casual", "Neutral", "Formal".
QString labelOf(Tone tone);

}  // namespace tavisor
