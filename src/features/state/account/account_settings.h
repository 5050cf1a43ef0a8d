#pragma once

#include "core/account/account_settings.h"

namespace tavisor {

// What the account-settings notifier publishes: the settings as this device knows them and
// whether some of their changes still wait to reach the backend.
class AccountSettingsState {
 public:
  AccountSettingsState() = default;
  AccountSettingsState(bool pendingSync, AccountSettings settings, bool notSaved = false)
      : pendingSync_(pendingSync), notSaved_(notSaved), settings_(std::move(settings)) {}

  bool pendingSync() const { return pendingSync_; }
  // The account refused a change for good: it was dropped, not saved there.
  bool notSaved() const { return notSaved_; }
  const AccountSettings& settings() const { return settings_; }

  bool operator==(const AccountSettingsState&) const = default;

 private:
  bool pendingSync_ = false;
  bool notSaved_ = false;
  AccountSettings settings_;
};

}  // namespace tavisor
