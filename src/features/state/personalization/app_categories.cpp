/*
 * Sorts the front application into a category by looking its identifier up in fixed tables.
 * categoryForApp tries the exact table of macOS and Windows ids first, then the lowered Linux
 * table, then the prefixes, and falls back to "other"; the first hit wins. Each table is built at
 * its first use and only read afterwards. A new entry must follow the letter case rule of its
 * table, or the lookup will not find it.
 */
#include "features/state/personalization/app_categories.h"

#include <QHash>

#include <utility>

namespace tavisor {

namespace {

using Table = QHash<QString, AppCategory>;

// Inserting an id that is already there replaces its category, so an id listed twice takes the one
// from the later call. The ids are read as Latin-1, so they must not hold characters beyond it.
void addAll(Table& table, AppCategory category, std::initializer_list<const char*> ids) {
  for (const char* id : ids)
    table.insert(QString::fromLatin1(id), category);
}

const Table& knownApps() {
  // The lambda runs once, at the first call, and C++ makes that initialisation happen once even
  // when threads meet here. Callers get a reference that stays valid while the program runs. The
  // two kinds of id can share one table because they do not collide: the process names all end in
  // ".exe".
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
    // Notes, word processing, spreadsheets and slides all count as documents.
    addAll(t, AppCategory::documents,
           {"com.apple.Notes", "com.apple.TextEdit", "com.apple.iWork.Pages",
            "com.apple.iWork.Keynote", "com.apple.iWork.Numbers", "com.microsoft.Word",
            "com.microsoft.Powerpoint", "com.microsoft.Excel", "notion.id", "md.obsidian",
            "net.shinyfrog.bear", "com.evernote.Evernote", "com.lukilabs.lukiapp",
            "com.ulyssesapp.mac"});
    // Terminals count as code, along with the editors.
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
    // Shells and terminals are code here too, as in the macOS list. The Windows names are stored
    // in lower case, and the exact lookup finds them only when the identifier comes in that form.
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

// The programs of this desktop, by the id its window manager gives the front window: the
// desktop-file id a GTK or KDE window names (native or Flatpak), else its WM_CLASS class.
// Programs spell their class in changing letter case ("Thunderbird", "thunderbird"), so these
// are kept lowered and matched ignoring case. None of them is also a macOS or Windows id,
// which keep their exact match.
// clang-format off
const Table& linuxApps() {
  static const Table table = [] {
    Table t;
    // Many programs have two entries, such as "slack" and "com.slack.slack", because a window may
    // give either its class or its desktop-file id. Each key must be in lower case: the identifier
    // is lowered before the lookup, so a key with a capital could never match.
    addAll(t, AppCategory::messaging,
           {"slack", "com.slack.slack", "discord", "com.discordapp.discord", "telegramdesktop",
            "telegram-desktop", "signal", "signal-desktop", "org.signal.signal", "teams-for-linux",
            "com.github.ismaelmartinez.teams_for_linux", "zoom", "us.zoom.zoom", "element",
            "im.riot.riot", "whatsapp-for-linux", "com.github.eneshecan.whatsappforlinux",
            "skypeforlinux", "com.skype.client", "mattermost", "com.mattermost.desktop",
            "rocket.chat", "chat.rocket.rocketchat", "pidgin", "im.pidgin.pidgin", "hexchat",
            "io.github.hexchat", "konversation", "org.kde.konversation", "org.kde.neochat",
            "org.gnome.fractal", "org.gnome.polari", "gajim", "org.gajim.gajim", "dino",
            "im.dino.dino", "nheko", "io.github.nhekoreborn.nheko", "ferdium",
            "org.ferdium.ferdium", "caprine", "com.sindresorhus.caprine", "wechat",
            "com.tencent.wechat"});
    addAll(t, AppCategory::email,
           {"thunderbird", "org.mozilla.thunderbird", "net.thunderbird.thunderbird", "betterbird",
            "eu.betterbird.betterbird", "evolution", "org.gnome.evolution", "geary",
            "org.gnome.geary", "kmail", "kmail2", "org.kde.kmail2", "claws-mail",
            "org.claws_mail.claws-mail", "mailspring", "com.getmailspring.mailspring", "sylpheed",
            "balsa", "org.gnome.balsa"});
    // The lookup compares whole ids, so a suite needs an entry for each class its windows give;
    // one module's entry does not cover the others.
    addAll(t, AppCategory::documents,
           {"libreoffice-writer", "libreoffice-calc", "libreoffice-impress", "libreoffice-draw",
            "libreoffice-startcenter", "org.libreoffice.libreoffice", "soffice", "abiword",
            "com.abisource.abiword", "gnumeric", "org.gnome.gnumeric", "onlyoffice-desktopeditors",
            "org.onlyoffice.desktopeditors", "desktopeditors", "wps", "calligrawords",
            "org.kde.calligrawords", "obsidian", "md.obsidian.obsidian", "joplin",
            "net.cozic.joplin_desktop", "notion-app", "simplenote", "zettlr", "com.zettlr.zettlr",
            "org.gnome.texteditor", "gnome-text-editor", "org.gnome.gedit", "gedit",
            "org.xfce.mousepad", "mousepad", "org.kde.kwrite", "kwrite", "pluma", "xed", "leafpad",
            "featherpad", "org.gnome.notes", "bijiben"});
    // Terminal emulators are listed with the editors again. This is the last group: the table has
    // no entries under ai, so a lookup here never gives that category.
    addAll(t, AppCategory::code,
           {"code", "code-oss", "com.visualstudio.code", "com.visualstudio.code-oss",
            "code-insiders", "codium", "vscodium", "com.vscodium.codium", "cursor", "windsurf",
            "zed", "dev.zed.zed-preview", "sublime_text", "com.sublimetext.three", "kate",
            "org.kde.kate", "kdevelop", "org.kde.kdevelop", "geany", "org.geany.geany", "emacs",
            "org.gnu.emacs", "gvim", "org.vim.vim", "neovide", "org.gnome.builder",
            "github desktop", "io.github.shiftey.desktop", "android-studio", "xterm", "uxterm",
            "rxvt", "urxvt", "st", "st-256color", "alacritty", "org.alacritty.alacritty", "kitty",
            "konsole", "org.kde.konsole", "yakuake", "org.kde.yakuake", "gnome-terminal",
            "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console", "kgx",
            "org.gnome.ptyxis", "mate-terminal", "xfce4-terminal", "lxterminal", "qterminal",
            "terminator", "tilix", "com.gexperts.tilix", "guake", "terminology", "sakura",
            "wezterm", "org.wezfurlong.wezterm", "foot", "ghostty", "warp", "dev.warp.warp"});
    return t;
  }();
  return table;
}
// clang-format on

// Tried in this order after the tables.
const std::pair<const char*, AppCategory> kPrefixes[] = {
    {"com.jetbrains.", AppCategory::code},
    {"com.google.android.studio", AppCategory::code},
};

// JetBrains programs name their windows' class "jetbrains-idea", "jetbrains-pycharm", ...
const std::pair<const char*, AppCategory> kLinuxPrefixes[] = {
    {"jetbrains-", AppCategory::code},
};

}  // namespace

std::optional<AppCategory> categoryForApp(const std::optional<QString>& identifier) {
  // The order matters: the optional must be known to hold a value before it is read. Our own
  // identifier is compared with its letter case.
  if (!identifier || identifier->isEmpty() || *identifier == kOwnBundleIdentifier)
    return std::nullopt;
  // Searched with the identifier as it came: "com.apple.mail" is found, while "com.apple.Mail" is
  // not and goes on to the steps below. The iterator tells a missing id from a stored category,
  // which a lookup with a default value would not.
  const auto known = knownApps().constFind(*identifier);
  if (known != knownApps().constEnd())
    return *known;
  // Lowered only after the exact lookup, so the first table keeps its letter case rule.
  // "Thunderbird" becomes "thunderbird" and gives email. Qt lowers without regard to the system's
  // language, so the result is the same on every desktop.
  const QString lowered = identifier->toLower();
  const auto desktopApp = linuxApps().constFind(lowered);
  if (desktopApp != linuxApps().constEnd())
    return *desktopApp;
  // These compare the identifier as it came, letter case included. "com.jetbrains.pycharm" is in
  // neither table but starts with "com.jetbrains.", so it gives code. The second prefix has no
  // closing dot, so it also covers ids that continue in another way, such as with a hyphen.
  for (const auto& [prefix, category] : kPrefixes) {
    if (identifier->startsWith(QLatin1String(prefix)))
      return category;
  }
  // Compared with the lowered text, so these prefixes must be in lower case like the Linux table:
  // "JetBrains-Idea" is matched as "jetbrains-idea" and gives code.
  for (const auto& [prefix, category] : kLinuxPrefixes) {
    if (lowered.startsWith(QLatin1String(prefix)))
      return category;
  }
  // An identifier nobody listed is still an application, so it gets a category; the empty result
  // above is kept for when none applies.
  return AppCategory::other;
}

}  // namespace tavisor
