#pragma once

#include "platform/ui/support_controls.h"

#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace tavisor {

class Consumer;
class PaletteLabel;
class PillButton;
class ProviderScope;

// A file the user chose; nothing of it is read yet.
struct PickedFile {
  QString path;
};

// Asks the user for a screenshot file: none when they cancel.
using ImagePicker = std::function<QCoro::Task<std::optional<PickedFile>>(QWidget* context)>;

// The system's file-open panel with one filter, "Images", for PNG and JPEG files.
QCoro::Task<std::optional<PickedFile>> pickImageFile(QWidget* context);

inline const Provider<ImagePicker> imagePickerProvider(QStringLiteral("imagePickerProvider"),
                                                       [](Ref) -> ImagePicker {
                                                         return pickImageFile;
                                                       });

// A screenshot that was read and decoded. What goes with the report is its picture encoded
// anew (screenshotForReport), not the file's bytes.
struct Attachment {
  QByteArray bytes;
  QString fileName;
  QImage image;
  QByteArray format;  // "png" or "jpeg"
};

// The picture alone, encoded anew in its format: the file's text chunks, EXIF (home
// paths, author names, a place) and colour profile stay on this machine.
QByteArray screenshotForReport(const Attachment& attachment);

// Text as the report sends it: control characters other than newline and tab, and halves
// of characters left alone, are removed (the hosted database refuses U+0000).
QString textForReport(const QString& text);

// What the form held when it was dismissed unsent: shown again the next time it opens,
// until it is sent or emptied.
struct BugReportDraft {
  QString subject;
  QString body;
  std::optional<Attachment> attachment;
};
inline const Provider<std::shared_ptr<BugReportDraft>> bugReportDraftProvider(
    QStringLiteral("bugReportDraftProvider"),
    [](Ref) { return std::make_shared<BugReportDraft>(); });

inline constexpr qint64 kAttachmentLimit = 4 * 1024 * 1024;
inline constexpr int kSubjectLimit = 120;
inline constexpr int kBodyLimit = 4000;

// The screenshot at the path, or the message that refuses it. A file over the limit is
// refused by its size before anything is read; only a PNG or JPEG image that decodes is
// taken.
struct AttachmentResult {
  std::optional<Attachment> attachment;
  std::optional<QString> refusal;
};
AttachmentResult readAttachment(const QString& path, qint64 limit = kAttachmentLimit);

// "shot.png · 12 KB": the name and the size in whole kibibytes.
QString attachmentCaption(const QString& fileName, qint64 bytes);

// The report form: subject, what happened and an optional screenshot; then its thanks.
class BugReportDialog : public DialogCard {
  Q_OBJECT

 public:
  BugReportDialog(ProviderScope& scope, QWidget* parent = nullptr);
  ~BugReportDialog() override;

  bool sending() const { return sending_; }
  bool sent() const { return sent_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<Attachment>& attachment() const { return attachment_; }

  // Takes the file at the path as the screenshot, as a pick does.
  void attachFile(const QString& path);

 signals:
  void finished();

 private:
  void refresh();
  bool canSend() const;
  void send();
  void attach();
  QCoro::Task<> runSend();
  QCoro::Task<> runAttach();
  void limitBody();
  void readFacts();

  ProviderScope& scope_;
  bool sending_ = false;
  bool sent_ = false;
  bool picking_ = false;
  std::optional<QString> error_;
  std::optional<Attachment> attachment_;

  PaletteLabel* heading_ = nullptr;
  Consumer* consumer_ = nullptr;
  QWidget* form_ = nullptr;
  QWidget* scroll_ = nullptr;
  PaletteLabel* thanks_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QPlainTextEdit* body_ = nullptr;
  PaletteLabel* counter_ = nullptr;
  PaletteLabel* disclosure_ = nullptr;
  SupportButton* attachButton_ = nullptr;
  QWidget* attachedRow_ = nullptr;
  QLabel* thumbnail_ = nullptr;
  ElidedLabel* attachedName_ = nullptr;
  ErrorLine* errorLine_ = nullptr;
  PillButton* cancel_ = nullptr;
  PillButton* send_ = nullptr;
  ProgressCircle* progress_ = nullptr;
  PillButton* close_ = nullptr;
};

// Opens the form over the context's window; completes when it closes. A click on the
// barrier or Escape closes it.
QCoro::Task<> showBugReportDialog(QWidget* context, ProviderScope& scope);

}  // namespace tavisor
