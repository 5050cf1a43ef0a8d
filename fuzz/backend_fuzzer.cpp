// What the hosted backend answers: table rows, procedure results, function answers,
// error bodies and granted sessions, each read from one JSON body.

#include "fuzz_support.h"

#include "core/account/account_settings.h"
#include "core/account/style_profile.h"
#include "core/account/vocabulary_term.h"
#include "core/backend/supabase_backend.h"

#include <async/failure.h>
#include <supabase/client_core.h>
#include <supabase/session.h>

using namespace tavisor;
using Json = nlohmann::ordered_json;

namespace {

// Each reader either reads or fails with FormatException; anything else escapes and is a
// finding.
template <typename Read>
void guarded(Read read) {
  try {
    read();
  } catch (const FormatException&) {
  }
}

void readRow(const Json& row) {
  guarded([&] {
    // A language at the default formality is left out of the row it writes, so rows are
    // compared: the row written reads back to itself, in the cache too.
    const AccountSettings settings = AccountSettings::fromRow(row);
    const Json written = settings.toRow();
    FUZZ_CHECK(AccountSettings::fromRow(written).toRow() == written);
    const auto cached = AccountSettings::decode(settings.encode());
    FUZZ_CHECK(cached && cached->toRow() == written);
    (void)settings.translationTarget();
  });
  guarded([&] {
    const VocabularyTerm term = VocabularyTerm::fromRow(row);
    FUZZ_CHECK(VocabularyTerm::fromJson(term.toJson()) == term);
  });
  if (const auto term = VocabularyTerm::fromJson(row))
    FUZZ_CHECK(VocabularyTerm::fromJson(term->toJson()) == term);
  if (const auto profile = StyleProfile::fromRow(row))
    FUZZ_CHECK(StyleProfile::fromRow(profile->toRow()) == profile);

  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  guarded([&] {
    const Session session = Session::fromJson(row, now);
    const Json stored = session.toJson();
    FUZZ_CHECK(Session::fromJson(stored, now).toJson() == stored);
    (void)session.expiresWithin(std::chrono::seconds(60), now);
  });
  guarded([&] { (void)SupabaseBackend::readDictationGrant(row); });
  guarded([&] { (void)SupabaseBackend::readCleanedText(row); });
  guarded([&] { (void)SupabaseBackend::readForgottenCount(row); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body = fuzz::bytesOf(data, size);

  // An error answer is read from any body, JSON or not.
  (void)detail::postgrestErrorOf(detail::HttpResponse{400, body, {}});
  (void)AccountSettings::decode(QString::fromUtf8(body));

  Json json;
  try {
    json = detail::parseJson(body);
  } catch (const FormatException&) {
    return 0;
  }
  readRow(json);
  if (json.is_array()) {
    for (const Json& row : json)
      readRow(row);
  }
  guarded([&] { (void)SupabaseBackend::readActivity(json); });
  guarded([&] { (void)SupabaseBackend::readKeywordHistory(json); });
  return 0;
}
