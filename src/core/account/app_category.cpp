/*
 * Ties two small enums, the kinds of application and the tones, to their strings and back. The two
 * wireName switches hold the spellings, and both textForm and the lookups from a wire name call
 * them, so a changed spelling carries through in both directions. Each lookup walks a list of
 * values and compares names, which means a value absent from its list can be written but not read
 * back. Labels and examples are separate text and play no part in parsing.
 */
#include "core/account/app_category.h"

namespace tavisor {

const QList<AppCategory>& allAppCategories() {
  // Built on the first call and shared by reference afterwards. appCategoryFromWire searches this
  // list, so a new category has to be added here as well as to the switches.
  static const QList<AppCategory> all{AppCategory::messaging, AppCategory::email,
                                      AppCategory::documents, AppCategory::code,
                                      AppCategory::ai,        AppCategory::other};
  return all;
}

const QList<AppCategory>& scoredAppCategories() {
  static const QList<AppCategory> scored{AppCategory::messaging, AppCategory::email,
                                         AppCategory::documents, AppCategory::code,
                                         AppCategory::ai};
  return scored;
}

QString wireName(AppCategory category) {
  switch (category) {
    case AppCategory::messaging:
      return QStringLiteral("messaging");
    case AppCategory::email:
      return QStringLiteral("email");
    case AppCategory::documents:
      return QStringLiteral("documents");
    case AppCategory::code:
      return QStringLiteral("code");
    case AppCategory::ai:
      return QStringLiteral("ai");
    case AppCategory::other:
      return QStringLiteral("other");
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. The switch
  // has no default, so a compiler can warn when a new category lacks a case.
  return QStringLiteral("other");
}

std::optional<AppCategory> appCategoryFromWire(const std::optional<QString>& name) {
  if (!name)
    return std::nullopt;
  for (AppCategory category : allAppCategories()) {
    // The comparison is exact and case-sensitive: "email" matches, "Email" gives none. An unknown
    // name is not folded into `other`, so the caller can tell the two apart.
    if (wireName(category) == *name)
      return category;
  }
  return std::nullopt;
}

QString textForm(AppCategory category) {
  return QStringLiteral("AppCategory.") + wireName(category);
}

QString labelOf(AppCategory category) {
  switch (category) {
    case AppCategory::messaging:
      return QStringLiteral("Messaging");
    case AppCategory::email:
      return QStringLiteral("Email");
    case AppCategory::documents:
      return QStringLiteral("Documents");
    case AppCategory::code:
      return QStringLiteral("Code");
    case AppCategory::ai:
      return QStringLiteral("AI chat");
    case AppCategory::other:
      return QStringLiteral("Web & other");
  }
  // An out-of-range value gives a null string here, while wireName falls back to "other".
  return {};
}

QString examplesOf(AppCategory category) {
  switch (category) {
    case AppCategory::messaging:
      return QStringLiteral("Slack, Messages, WhatsApp, LINE");
    case AppCategory::email:
      return QStringLiteral("Mail, Outlook, Spark");
    case AppCategory::documents:
      return QStringLiteral("Notes, Pages, Word, Notion");
    case AppCategory::code:
      return QStringLiteral("VS Code, Xcode, Terminal, Cursor");
    case AppCategory::ai:
      return QStringLiteral("Claude, ChatGPT");
    case AppCategory::other:
      return QStringLiteral("Browsers and everything else");
  }
  return {};
}

Tone defaultTone(AppCategory category) {
  switch (category) {
    case AppCategory::messaging:
      return Tone::casual;
    case AppCategory::email:
      return Tone::formal;
    // Because of this default, a new category becomes neutral without any compiler warning.
    default:
      return Tone::neutral;
  }
}

QString wireName(Tone tone) {
  switch (tone) {
    case Tone::casual:
      return QStringLiteral("casual");
    case Tone::neutral:
      return QStringLiteral("neutral");
    case Tone::formal:
      return QStringLiteral("formal");
  }
  return QStringLiteral("neutral");
}

std::optional<Tone> toneFromWire(const std::optional<QString>& name) {
  if (!name)
    return std::nullopt;
  // The tones have no shared list, so a new tone must be added to this one to be readable.
  for (Tone tone : {Tone::casual, Tone::neutral, Tone::formal}) {
    if (wireName(tone) == *name)
      return tone;
  }
  return std::nullopt;
}

QString textForm(Tone tone) {
  return QStringLiteral("Tone.") + wireName(tone);
}

QString labelOf(Tone tone) {
  switch (tone) {
    case Tone::casual:
      return QStringLiteral("Casual");
    case Tone::neutral:
      return QStringLiteral("Neutral");
    case Tone::formal:
      return QStringLiteral("Formal");
  }
  return {};
}

}  // namespace tavisor
