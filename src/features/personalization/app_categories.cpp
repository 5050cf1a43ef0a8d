#include "features/personalization/app_categories.h"

#include <QHash>

#include <utility>

namespace tavisor {

namespace {

using Table = QHash<QString, AppCategory>;

void addAll(Table& table, AppCategory category, std::initializer_list<const char*> ids) {
  for (const char* id : ids)
    table.insert(QString::fromLatin1(id), category);
}

const Table& knownApps() {
  static const Table table = [] {
    Table t;
    // macOS bundle identifiers.
    addAll(t, AppCategory::messaging,
           {"com.tinyspeck.slackmacgap", "com.apple.MobileSMS", "net.whatsapp.WhatsApp",
            "desktop.WhatsApp", "jp.naver.line.mac", "ru.keepcoder.Telegram",
            "org.telegram.desktop", "com.hnc.Discord", "com.microsoft.teams",
            "com.microsoft.teams2", "org.whispersystems.signal-desktop", "com.tencent.xinWeChat",
            "com.kakao.KakaoTalkMac", "com.facebook.archon", "us.zoom.xos"});
    addAll(t, AppCategory::email,
           {"com.apple.mail", "com.microsoft.Outlook", "com.readdle.smartemail-Mac",
            "com.superhuman.electron", "it.bloop.airmail2", "com.freron.MailMate",
            "com.mimestream.Mimestream"});
    addAll(t, AppCategory::documents,
           {"com.apple.Notes", "com.apple.TextEdit", "com.apple.iWork.Pages",
            "com.apple.iWork.Keynote", "com.apple.iWork.Numbers", "com.microsoft.Word",
            "com.microsoft.Powerpoint", "com.microsoft.Excel", "notion.id", "md.obsidian",
            "net.shinyfrog.bear", "com.evernote.Evernote", "com.lukilabs.lukiapp",
            "com.ulyssesapp.mac"});
    addAll(t, AppCategory::code,
           {"com.microsoft.VSCode", "com.microsoft.VSCodeInsiders", "com.todesktop.230313mzl4w4u92",
            "com.exafunction.windsurf", "dev.zed.Zed", "com.apple.dt.Xcode", "com.apple.Terminal",
            "com.googlecode.iterm2", "dev.warp.Warp-Stable", "com.mitchellh.ghostty",
            "com.sublimetext.4", "com.github.GitHubClient"});
    addAll(t, AppCategory::ai,
           {"com.anthropic.claudefordesktop", "com.openai.chat", "ai.perplexity.mac"});
    // Windows process names.
    addAll(t, AppCategory::messaging,
           {"slack.exe", "whatsapp.exe", "whatsapp.root.exe", "line.exe", "telegram.exe",
            "discord.exe", "teams.exe", "ms-teams.exe", "signal.exe", "wechat.exe", "weixin.exe",
            "kakaotalk.exe", "messenger.exe", "zoom.exe"});
    addAll(t, AppCategory::email,
           {"outlook.exe", "olk.exe", "hxoutlook.exe", "thunderbird.exe", "superhuman.exe"});
    addAll(t, AppCategory::documents,
           {"winword.exe", "powerpnt.exe", "excel.exe", "onenote.exe", "notepad.exe", "wordpad.exe",
            "notion.exe", "obsidian.exe", "evernote.exe"});
    addAll(t, AppCategory::code,
           {"code.exe", "code - insiders.exe", "cursor.exe", "windsurf.exe", "zed.exe",
            "devenv.exe", "windowsterminal.exe", "powershell.exe", "pwsh.exe", "cmd.exe",
            "sublime_text.exe", "githubdesktop.exe", "idea64.exe", "pycharm64.exe",
            "webstorm64.exe", "rider64.exe", "goland64.exe", "clion64.exe", "studio64.exe"});
    addAll(t, AppCategory::ai, {"claude.exe", "chatgpt.exe", "perplexity.exe"});
    return t;
  }();
  return table;
}

// Tried in this order after the table.
const std::pair<const char*, AppCategory> kPrefixes[] = {
    {"com.jetbrains.", AppCategory::code},
    {"com.google.android.studio", AppCategory::code},
};

}  // namespace

std::optional<AppCategory> categoryForApp(const std::optional<QString>& identifier) {
  if (!identifier || identifier->isEmpty() || *identifier == kOwnBundleIdentifier)
    return std::nullopt;
  const auto known = knownApps().constFind(*identifier);
  if (known != knownApps().constEnd())
    return *known;
  for (const auto& [prefix, category] : kPrefixes) {
    if (identifier->startsWith(QLatin1String(prefix)))
      return category;
  }
  return AppCategory::other;
}

}  // namespace tavisor
