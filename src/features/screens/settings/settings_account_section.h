#pragma once

#include "features/screens/settings/settings_dialog.h"

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tavisor {

class Consumer;

// What sign-out asks first: it names what goes from this device with the account.
QString signOutQuestion(bool historyKept);

// The Account page: the signed-in address or a way in, the kept keywords and sign-out.
class SettingsAccountSection : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsAccountSection(const SettingsPageContext& context, QWidget* parent = nullptr);

  // Asks, then signs out on yes; a failure is shown in a snack bar.
  void confirmSignOut();

 signals:
  // Sign-out has ended, with or without a failure (for whoever waits on it).
  void signOutSettled();

 private:
  void refresh();
  QCoro::Task<> runSignOut();

  SettingsPageContext context_;
  Consumer* consumer_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  std::optional<std::optional<QString>> shownEmail_;  // outer none: nothing built yet
  bool shownKept_ = true;
  bool signingOut_ = false;
};

}  // namespace tavisor
