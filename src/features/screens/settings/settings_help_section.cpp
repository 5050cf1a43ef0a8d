/*
 * Lists the shortcuts, shows whether each setup item is ready with a button to put it right, and
 * offers the setup guide and a bug report. Watched values reach the page through the Consumer's
 * callback, which runs the three refresh methods. The system's state is polled instead: poll_
 * calls readStatus, runRead asks the platform and stores the answers in state_, and refreshStatus
 * draws the rows from it. A row's button starts runFix, which reads the state again after a
 * success. reading_ and fixing_ keep a second read or fix from starting while one is under way.
 */
#include "features/screens/settings/settings_help_section.h"

#include "core/logging.h"
#include "features/pages/support/bug_report_dialog.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictation/shortcut_lines.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/support_controls.h"

#include <async/failure.h>
#include <async/unawaited.h>
#include <state/consumer.h>
#include <state/provider_scope.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("help");
const QString kWelcomeRoute = QStringLiteral("/welcome");

// The wording of one setup row: readyText stands beside the check mark, fixLabel is on the button
// shown until then, and fixFailed goes in the snack bar when the fix throws.
struct ItemText {
  QString title;
  QString subtitle;
  QString readyText;
  QString fixLabel;
  QString fixFailed;
};

ItemText textOf(SetupItem item) {
  switch (item) {
    case SetupItem::microphone:
      return {QStringLiteral("Microphone"),
              QStringLiteral("So Tavisor can hear you while you dictate."),
              QStringLiteral("Allowed"), QStringLiteral("Allow"),
              QStringLiteral("Could not ask for the microphone. Try again in a moment.")};
    case SetupItem::accessibility:
      return {QStringLiteral("Accessibility"),
              QStringLiteral("So the Fn shortcut and pasting work in any app."),
              QStringLiteral("On"), QStringLiteral("Allow"),
              QStringLiteral("Could not ask for Accessibility. Turn it on for Tavisor in "
                             "Privacy & Security.")};
    case SetupItem::globeKey:
      return {QStringLiteral("The \U0001F310 key"),
              QStringLiteral("Set to Do Nothing, so tapping Fn only starts Tavisor."),
              QStringLiteral("Ready"), QStringLiteral("Set it"),
              QStringLiteral("Could not set the \U0001F310 key to Do Nothing. Try again in a "
                             "moment.")};
  }
  return {};
}

// For the case where the settings page does not open; the microphone's fixFailed text covers a
// request that throws.
const QString kMicrophoneSettingsFailed = QStringLiteral(
    "Could not open the microphone settings. Turn the microphone on for Tavisor in the "
    "system's privacy settings.");

QWidget* readyMark(const QString& text) {
  auto* mark = new QWidget;
  mark->setObjectName(QStringLiteral("ready"));
  auto* row = new QHBoxLayout(mark);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Overrides paintEvent and has no signals or slots, so it can do without Q_OBJECT, which a local
  // class cannot have. The accent colour is looked up at each paint and so follows the palette.
  class Check : public QWidget {
   public:
    Check() { setFixedSize(18, 18); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      paintGlyph(painter, QRectF(rect()), SupportGlyph::checkCircle, tavisorPalette(this).accent);
    }
  };
  row->addWidget(new Check);
  row->addWidget(new PaletteLabel(text, &TavisorPalette::foreground, uiFont(13.5), mark));
  return mark;
}

}  // namespace

// A value that could not be read counts as not ready, so its row offers the fix. For the Globe
// key, notApplicable is as good as doNothing, since there is nothing to set.
bool setupItemReady(SetupItem item, const SetupState& state) {
  switch (item) {
    case SetupItem::microphone:
      return state.permissions && state.permissions->microphone == MicrophoneAccess::granted;
    case SetupItem::accessibility:
      return state.permissions && state.permissions->accessibility;
    case SetupItem::globeKey:
      return state.globeKey && (*state.globeKey == GlobeKeyAction::doNothing ||
                                *state.globeKey == GlobeKeyAction::notApplicable);
  }
  return false;
}

SettingsHelpSection::SettingsHelpSection(const SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("HelpSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new PaletteLabel(QStringLiteral("Shortcuts"), &TavisorPalette::foreground,
                                     uiFont(15, 600), this));
  column->addSpacing(10);
  // An empty layout that holds the place for the shortcut rows; refreshShortcuts can replace them
  // without disturbing what stands above and below. status_ does the same for the setup rows.
  shortcuts_ = new QVBoxLayout;
  shortcuts_->setSpacing(0);
  column->addLayout(shortcuts_);
  column->addSpacing(8);
  column->addWidget(new PaletteLabel(QStringLiteral("Press once to start. Press again to stop."),
                                     &TavisorPalette::muted, uiFont(13), this));
  column->addSpacing(4);
  auto* autopilot = new PaletteLabel(
      QStringLiteral("Autopilot: press it, say \"open Calculator and add 5 and 6\", press it "
                     "again."),
      &TavisorPalette::muted, uiFont(13), this);
  autopilot->setObjectName(QStringLiteral("autopilotText"));
  autopilot->setWordWrap(true);
  column->addWidget(autopilot);

  column->addWidget(new SupportSectionHeading(SupportGlyph::tune, QStringLiteral("Setup"), this));
  status_ = new QVBoxLayout;
  status_->setSpacing(0);
  column->addLayout(status_);
  column->addSpacing(8);
  auto* guide = new PillButton(
      QStringLiteral("Show setup guide"),
      [this] {
        // The dialog goes first; the main window then shows the guide.
        const auto navigate = context_.navigate;
        context_.closeDialog();
        if (navigate)
          navigate(kWelcomeRoute);
      },
      std::nullopt, true);
  guide->setObjectName(QStringLiteral("showSetupGuide"));
  column->addWidget(guide, 0, Qt::AlignLeft);

  column->addWidget(
      new SupportSectionHeading(SupportGlyph::bug, QStringLiteral("Something wrong?"), this));
  column->addSpacing(8);
  report_ = new SupportButton(
      SupportGlyph::bug, QStringLiteral("Report a bug"), SupportButton::Style::outlined,
      [this] { unawaited(showBugReportDialog(this, context_.scope), kTag); }, this);
  report_->setObjectName(QStringLiteral("reportBug"));
  column->addWidget(report_, 0, Qt::AlignLeft);

  // Created after shortcuts_, status_ and report_, which the refresh methods use. The callback
  // does not say which value changed, so it runs the three of them.
  consumer_ = new Consumer(this, context_.scope, [this] {
    refreshShortcuts();
    refreshStatus();
    refreshReport();
  });
  refreshShortcuts();
  refreshStatus();
  refreshReport();

  // A permission granted in the system's settings shows here within about a second.
  poll_.setInterval(context_.options.statusInterval);
  connect(&poll_, &QTimer::timeout, this, &SettingsHelpSection::readStatus);
  poll_.start();
  // The timer's first tick comes a whole interval later, so the first read is started by hand.
  readStatus();
}

// Gives null for an item without a row, such as the Globe key on a system other than macOS. The
// pointer holds until refreshStatus next rebuilds the rows.
QWidget* SettingsHelpSection::statusRow(SetupItem item) const {
  for (const auto& [which, row] : rows_) {
    if (which == item)
      return row;
  }
  return nullptr;
}

void SettingsHelpSection::refreshShortcuts() {
  const DictationShortcuts shortcuts = consumer_->watch(shortcutsProvider);
  const TargetPlatform platform = consumer_->watch(hostPlatformProvider);
  const AsyncValue<DesktopFacts> facts = consumer_->watch(desktopFactsProvider);
  // Each item holds one row widget, and deleting that takes its label and key caps along as
  // children.
  while (QLayoutItem* item = shortcuts_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const ShortcutLine& line :
       shortcutLines(shortcuts, platform, fnCaption(desktopOrMac(facts)))) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("shortcut"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(0);
    auto* label = new PaletteLabel(line.label, &TavisorPalette::muted, uiFont(14), row);
    // The fixed width lines the key caps up under each other from row to row.
    label->setFixedWidth(140);
    layout->addWidget(label);
    for (const QString& key : line.keys) {
      layout->addWidget(new KeyCap(key, row));
      layout->addSpacing(6);
    }
    layout->addStretch(1);
    shortcuts_->addWidget(row);
  }
}

// Draws the rows from state_ without asking the system anything, so it can run from the Consumer's
// callback as well as after a read.
void SettingsHelpSection::refreshStatus() {
  QList<SetupItem> items{SetupItem::microphone};
  if (consumer_->watch(hostPlatformProvider) == TargetPlatform::macOS)
    items << SetupItem::accessibility << SetupItem::globeKey;
  QList<std::pair<SetupItem, std::optional<bool>>> wanted;
  for (SetupItem item : items)
    wanted.append({item, setupItemReady(item, state_)});
  // Without this test each poll would delete and rebuild the rows, about once a second by default.
  // If the microphone goes from not ready to ready, its pair changes from false to true, the lists
  // differ and the rows are made again. On the first call shown_ is empty, so they are built.
  if (wanted == shown_)
    return;
  shown_ = wanted;
  const QWidget* focused = QApplication::focusWidget();
  std::optional<SetupItem> focusedRow;
  // Found before any row goes: the focused control may be one of a row's children.
  for (const auto& [item, row] : rows_) {
    if (row->isAncestorOf(focused))
      focusedRow = item;
  }
  for (const auto& [item, row] : rows_)
    delete row;
  rows_.clear();
  for (SetupItem item : items) {
    const ItemText text = textOf(item);
    QWidget* trailing = nullptr;
    if (setupItemReady(item, state_)) {
      trailing = readyMark(text.readyText);
    } else {
      // The handler keeps the item, not the row, as the row may be replaced while the fix runs. A
      // press on any row is ignored while another fix is under way.
      auto* fix = new PillButton(text.fixLabel, [this, item] {
        if (!fixing_)
          unawaited(runFix(item), kTag);
      });
      fix->setObjectName(QStringLiteral("fix"));
      trailing = fix;
    }
    auto* row = new SettingRow(text.title, text.subtitle, trailing, this);
    row->setObjectName(QStringLiteral("status_") + QString::number(static_cast<int>(item)));
    status_->addWidget(row);
    rows_.append({item, row});
    // focusedRow is empty when no row had the focus, and then it equals no item. A row that has
    // turned ready has no button left, so the call goes to the bug report button instead.
    if (focusedRow == item) {
      // Focus stays on the row whose state changed under it.
      if (auto* fix = row->findChild<PillButton*>())
        fix->setFocus(Qt::OtherFocusReason);
      else
        report_->setFocus(Qt::OtherFocusReason);
    }
  }
}

// A report needs a signed-in user to answer, so the button follows the current user and its tool
// tip says why it is off.
void SettingsHelpSection::refreshReport() {
  const bool signedIn = signedInUser(consumer_->watch(currentUserProvider)).has_value();
  report_->setEnabled(signedIn);
  report_->setToolTip(signedIn ? QStringLiteral("Tell us what happened and attach a screenshot "
                                                "if it helps. It reaches the people who can fix "
                                                "it.")
                               : QStringLiteral("Sign in first, so we can write back about it."));
}

void SettingsHelpSection::readStatus() {
  if (reading_)
    return;  // the read under way answers for this tick too
  unawaited(runRead(), kTag);
}

// Asks for the permissions and, on macOS, the Globe key one after the other, then puts both in
// state_ in one step. The page may go during either wait, so self is tested after each, while the
// local platform pointer keeps the service alive across them.
QCoro::Task<> SettingsHelpSection::runRead() {
  QPointer<SettingsHelpSection> self(this);
  std::shared_ptr<AppPlatform> platform;
  try {
    platform = context_.scope.read(appPlatformProvider);
  } catch (...) {
    co_return;  // no host: nothing can be known
  }
  // Read before the first wait, while context_ is sure to be there.
  const bool mac = context_.scope.read(hostPlatformProvider) == TargetPlatform::macOS;
  // Set after the exit above, so a missing platform does not leave the flag on and the next tick
  // can try again.
  reading_ = true;
  // Filled as a copy, so a refreshStatus run by the Consumer during a wait still sees the former
  // state as a whole. Off macOS the copy's globeKey passes through unchanged.
  SetupState next = state_;
  try {
    next.permissions = co_await platform->permissions();
  } catch (...) {
    next.permissions.reset();  // not known: the row offers its fix
  }
  if (!self)
    co_return;
  if (mac) {
    try {
      next.globeKey = co_await platform->globeKeyAction();
    } catch (...) {
      // Each answer has its own catch, so a failure to read one still lets the other be stored.
      next.globeKey.reset();
    }
    if (!self)
      co_return;
  }
  // Cleared before the signal, so a listener may start another read at once.
  reading_ = false;
  state_ = next;
  refreshStatus();
  emit statusSettled();
}

// Carries out one item's fix, shows a failure if there is one, and on success reads the state
// again so that the row follows what the system says, not what was asked for.
QCoro::Task<> SettingsHelpSection::runFix(SetupItem item) {
  QPointer<SettingsHelpSection> self(this);
  // Read before fixing_ is set: if this throws, the fix buttons are not left blocked.
  const std::shared_ptr<AppPlatform> platform = context_.scope.read(appPlatformProvider);
  // Kept apart from the page: a snack bar still reaches the window if the page goes.
  QPointer<QWidget> window(this->window());
  fixing_ = true;
  std::optional<QString> failure;
  try {
    switch (item) {
      case SetupItem::microphone: {
        // The system asks only once; after a refusal only its settings can allow it.
        const std::optional<MicrophoneAccess> access =
            state_.permissions ? std::optional(state_.permissions->microphone) : std::nullopt;
        // While the permissions are unknown access is empty and equals neither value, so the
        // system is asked. denied or restricted opens the settings page instead, where a false
        // return, not an exception, marks the failure.
        if (access == MicrophoneAccess::denied || access == MicrophoneAccess::restricted) {
          if (!context_.options.openUrl(kMicrophoneSettingsUrl))
            failure = kMicrophoneSettingsFailed;
        } else {
          co_await platform->requestMicrophone();
        }
        break;
      }
      case SetupItem::accessibility:
        co_await platform->promptAccessibility();
        break;
      case SetupItem::globeKey:
        co_await platform->setGlobeKeyDoNothing();
        break;
    }
  } catch (...) {
    logWarn(kTag, QStringLiteral("a setup fix failed: ") + typeNameOf(std::current_exception()));
    failure = textOf(item).fixFailed;
  }
  if (failure && window)
    SnackBarHost::of(window)->show(*failure);
  if (!self)
    co_return;
  fixing_ = false;
  // No read follows a failure; the next poll tick looks at the state anyway.
  if (failure) {
    emit statusSettled();
    co_return;
  }
  // Every row is asked afresh.
  if (reading_) {
    emit statusSettled();
    co_return;
  }
  // runRead emits statusSettled once it has stored its answers, so it is not emitted again here.
  co_await runRead();
}

}  // namespace tavisor
