/*
 * Reads a JSON object and replaces the matching parts of the start-up environment, leaving the
 * rest as it was. Each key is looked up on its own through textAt.
 */
#include "app/startup_overrides.h"

#include "app/main_engine.h"
#include "app/tavisor_app.h"
#include "platform/app/wav_file_capture.h"

#include <secure_storage/secure_store.h>

#include <nlohmann/json.hpp>

namespace tavisor {

namespace {

// A value of another kind counts as absent: a number under "backendUrl" is ignored, yet
// applyStartupOverrides still returns true.
std::optional<QString> textAt(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

bool applyStartupOverrides(StartupEnvironment& environment, const QByteArray& json) {
  // With exceptions off, malformed text gives a discarded value, which fails the object check
  // below.
  const nlohmann::json object = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr,
                                                      /*allow_exceptions=*/false);
  if (!object.is_object())
    return false;
  // This refers to the config replaced below; the new AppConfig is built completely from the old
  // values before the assignment.
  const AppConfig& config = environment.config;
  const auto backendUrl = textAt(object, "backendUrl");
  const auto key = textAt(object, "publishableKey");
  if (backendUrl || key) {
    environment.config =
        AppConfig(backendUrl.value_or(config.backendUrl()), key.value_or(config.publishableKey()),
                  config.crashDsn(), config.flavor(), config.updateFeedHost(), config.version());
  }
  if (const auto path = textAt(object, "preferencesPath"))
    environment.preferencesPath = *path;
  if (const auto path = textAt(object, "applicationSupportPath"))
    environment.applicationSupportPath = *path;
  if (const auto session = textAt(object, "session")) {
    // The shared pointer keeps the store alive; sessionStore only points into it.
    environment.ownedSessionStore = std::make_shared<InMemorySecureStore>(*session);
    environment.sessionStore = environment.ownedSessionStore.get();
  }
  if (const auto wav = textAt(object, "microphoneWav")) {
    environment.captureFactory = [path = *wav] { return std::make_unique<WavFileCapture>(path); };
  }
  return true;
}

}  // namespace tavisor
