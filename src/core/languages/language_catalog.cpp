#include "core/languages/language_catalog.h"

namespace tavisor {

QString LanguageInfo::label() const {
  if (english_ == native_)
    return english_;
  return native_ + QStringLiteral(" (") + english_ + QLatin1Char(')');
}

const QList<LanguageInfo>& languageCatalog() {
  static const QList<LanguageInfo> catalog{
      {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("English")},
      {QStringLiteral("zh-TW"), QStringLiteral("Traditional Chinese (Taiwan)"),
       QStringLiteral("繁體中文")},
      {QStringLiteral("zh-CN"), QStringLiteral("Simplified Chinese"), QStringLiteral("简体中文")},
      {QStringLiteral("ja"), QStringLiteral("Japanese"), QStringLiteral("日本語")},
      {QStringLiteral("ko"), QStringLiteral("Korean"), QStringLiteral("한국어")},
      {QStringLiteral("id"), QStringLiteral("Indonesian"), QStringLiteral("Bahasa Indonesia")},
      {QStringLiteral("ms"), QStringLiteral("Malay"), QStringLiteral("Bahasa Melayu")},
      {QStringLiteral("th"), QStringLiteral("Thai"), QStringLiteral("ไทย")},
      {QStringLiteral("vi"), QStringLiteral("Vietnamese"), QStringLiteral("Tiếng Việt")},
      {QStringLiteral("tl"), QStringLiteral("Filipino"), QStringLiteral("Filipino")},
      {QStringLiteral("hi"), QStringLiteral("Hindi"), QStringLiteral("हिन्दी")},
      {QStringLiteral("es"), QStringLiteral("Spanish"), QStringLiteral("Español")},
      {QStringLiteral("fr"), QStringLiteral("French"), QStringLiteral("Français")},
      {QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("Deutsch")},
      {QStringLiteral("it"), QStringLiteral("Italian"), QStringLiteral("Italiano")},
      {QStringLiteral("pt"), QStringLiteral("Portuguese"), QStringLiteral("Português")},
      {QStringLiteral("nl"), QStringLiteral("Dutch"), QStringLiteral("Nederlands")},
      {QStringLiteral("ru"), QStringLiteral("Russian"), QStringLiteral("Русский")},
      {QStringLiteral("tr"), QStringLiteral("Turkish"), QStringLiteral("Türkçe")},
      {QStringLiteral("ar"), QStringLiteral("Arabic"), QStringLiteral("العربية")},
  };
  return catalog;
}

LanguageInfo languageFor(const QString& code) {
  for (const LanguageInfo& info : languageCatalog()) {
    if (info.code() == code)
      return info;
  }
  return LanguageInfo(code, code, code);
}

}  // namespace tavisor
