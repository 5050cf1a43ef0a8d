/*
 * Lets the user write a bug report, attach a screenshot and send it to the backend, and keeps what
 * was entered when the form goes away unsent. Edits, the picked image and the progress of sending
 * change a few members, and refresh turns these into what the widgets show. Sending and picking
 * run as coroutines that may outlive the dialog, so both hold a guarded pointer and test it after
 * waiting. The draft in bugReportDraftProvider fills a new form, is written back by the
 * destructor, and is emptied after a successful send. The free functions check, shrink, re-encode
 * and describe the content.
 */
#include "features/pages/support/bug_report_dialog.h"

#include "core/backend/backend_provider.h"
#include "core/logging.h"
#include "features/state/device/app_providers.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/scroll_page.h"

#include <async/failure.h>
#include <async/unawaited.h>
#include <files/bounded_read.h>
#include <state/consumer.h>
#include <state/provider_scope.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("support");
const QString kTooLarge = QStringLiteral("That image is larger than 4 MB. Try a smaller one.");
const QString kNotAnImage =
    QStringLiteral("That file is not a PNG or JPEG image. Try another one.");
const QString kUnreadable = QStringLiteral("That file could not be read. Try another one.");
// For a failure that brings no text for the user; a BugReportException shows its own message
// instead.
const QString kNoBackend = QStringLiteral("The report could not be sent. Check your connection.");

// "Debian GNU/Linux 12": the system's name and version as the desktop gives them.
QString systemText(const DesktopFacts& facts) {
  // Trimmed before the test, so a version made of blanks counts as none and the name gets no
  // trailing space.
  const QString version = facts.systemVersion.trimmed();
  return version.isEmpty() ? facts.systemName.trimmed()
                           : facts.systemName.trimmed() + QLatin1Char(' ') + version;
}

// Works before the facts have arrived: without a value the sentence says "operating system", so it
// reads whole at once and readFacts can replace it later.
QString disclosureFor(const AsyncValue<DesktopFacts>& facts) {
  const QString system = !facts.hasValue()     ? QStringLiteral("operating system")
                         : facts.value().isMac ? QStringLiteral("macOS")
                                               : facts.value().systemName;
  return QStringLiteral("Sent with it: your email, the app version and your ") + system +
         QStringLiteral(
             " version \u2014 never anything you have dictated, and no screenshot "
             "unless you attach one.");
}

// Fills a rounded square with the middle of the image, cutting off what overhangs. `side` is in
// logical pixels and `ratio` scales it to device pixels, so 40 at ratio 2 gives an 80 by 80 pixmap
// that still draws as 40 by 40.
QPixmap thumbnailOf(const QImage& image, int side, qreal ratio) {
  QPixmap out(QSize(side, side) * ratio);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, side, side), 6, 6);
  painter.setClipPath(clip);
  // Expanding makes the shorter edge fit exactly and the longer one overhang: for an 80 pixel
  // square, a 1600 by 800 image becomes 160 by 80.
  const QImage scaled = image.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatioByExpanding,
                                     Qt::SmoothTransformation);
  // Centres the cut in the scaled image's own pixels: with 160 by 80 and a square of 80, x is (160
  // - 80) / 2 = 40 and y is 0.
  const QRectF source((scaled.width() - side * ratio) / 2, (scaled.height() - side * ratio) / 2,
                      side * ratio, side * ratio);
  painter.drawImage(QRectF(0, 0, side, side), scaled, source);
  return out;
}

}  // namespace

QCoro::Task<std::optional<PickedFile>> pickImageFile(QWidget* context) {
  // The panel runs its own loop; a result after the dialog went is dropped by the caller.
  const QString path = QFileDialog::getOpenFileName(
      context ? context->window() : nullptr, QStringLiteral("Attach a screenshot"), QString(),
      QStringLiteral("Images (*.png *.jpg *.jpeg)"));
  // An empty path means the panel was cancelled; nullopt lets runAttach leave everything as it
  // was.
  if (path.isEmpty())
    co_return std::nullopt;
  co_return PickedFile{path};
}

// Encodes the decoded picture anew instead of passing on attachment.bytes, so what the file held
// besides the picture does not travel with the report.
QByteArray screenshotForReport(const Attachment& attachment) {
  QImage picture = attachment.image;
  // The colours must be converted before the profile is dropped: the same numbers without their
  // profile would be read as sRGB and look different. An image with no valid colour space is left
  // as it is.
  if (picture.colorSpace().isValid() && picture.colorSpace() != QColorSpace::SRgb)
    picture.convertToColorSpace(QColorSpace::SRgb);
  // A copy of the pixels alone: no text, no colour profile.
  const QImage bare = QImage(picture.constBits(), picture.width(), picture.height(),
                             picture.bytesPerLine(), picture.format())
                          .copy();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The picture goes out in the kind of format it came in. 92 is the JPEG quality; -1 leaves PNG
  // at Qt's default.
  const bool jpeg = attachment.format == "jpeg" || attachment.format == "jpg";
  bare.save(&buffer, jpeg ? "JPEG" : "PNG", jpeg ? 92 : -1);
  return bytes;
}

// Keeps text that is valid UTF-16 and free of control characters other than newline and tab. A
// Windows line end loses its carriage return: "a\r\nb" becomes "a\nb".
QString textForReport(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A full pair is copied in one step and the index moves past its second half; otherwise the
    // next test would drop that half as a stray. The bound on i + 1 covers a high surrogate at the
    // very end.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out += c;
      out += text[++i];
      continue;
    }
    // What gets here is half a pair without its partner, which has no valid UTF-8 form.
    if (c.isSurrogate())
      continue;
    if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
      continue;
    out += c;
  }
  return out;
}

// Returns either an attachment or the message that refuses it, with the other left empty. The
// checks run from cheap to costly: kind of file, size, bounded read, format, and the full decoding
// last.
AttachmentResult readAttachment(const QString& path, qint64 limit) {
  const QFileInfo info(path);
  if (!info.isFile())
    return {std::nullopt, kUnreadable};
  // Measured first: a large file is refused without reading any of it.
  if (info.size() > limit)
    return {std::nullopt, kTooLarge};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {std::nullopt, kUnreadable};
  // The file may have grown since it was measured: one byte past the limit tells.
  const QByteArray bytes = readAtMost(file, limit + 1);
  if (bytes.size() > limit)
    return {std::nullopt, kTooLarge};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The orientation EXIF gives is applied to the pixels: the EXIF itself is not sent.
  reader.setAutoTransform(true);
  // The reader sees a nameless buffer, so the format comes from the content and not from the
  // file's extension. An empty file passes the size check and is refused here, as it has no
  // format.
  const QByteArray format = reader.format();
  if (format != "png" && format != "jpeg" && format != "jpg")
    return {std::nullopt, kNotAnImage};
  // A recognised header does not prove the rest can be decoded; a damaged image comes back null.
  QImage image = reader.read();
  if (image.isNull())
    return {std::nullopt, kNotAnImage};
  return {Attachment{bytes, info.fileName(), std::move(image), format}, std::nullopt};
}

// Rounds to whole units of 1024 bytes: 1536 bytes is 1.5 and shows as "2 KB", while 500 bytes
// shows as "0 KB".
QString attachmentCaption(const QString& fileName, qint64 bytes) {
  const qint64 kib = std::llround(static_cast<double>(bytes) / 1024.0);
  return fileName + QStringLiteral(" \u00B7 ") + QString::number(kib) + QStringLiteral(" KB");
}

BugReportDialog::BugReportDialog(ProviderScope& scope, QWidget* parent)
    : DialogCard(parent, 20), scope_(scope) {
  setObjectName(QStringLiteral("BugReportDialog"));
  // 460 for the content plus the left and right margins of 28 set below, 516 in all.
  setFixedWidth(460 + 2 * 28);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(28, 26, 28, 22);
  outer->setSpacing(14);
  heading_ = new PaletteLabel(QString(), &TavisorPalette::foreground, uiFont(22, 700), this);
  heading_->setObjectName(QStringLiteral("heading"));
  outer->addWidget(heading_);

  // The form.
  form_ = new QWidget;
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* intro = new PaletteLabel(
      QStringLiteral("What went wrong? The more exactly you can say what you did and what "
                     "happened, the sooner it is fixed."),
      &TavisorPalette::muted, uiFont(14), form_);
  intro->setWordWrap(true);
  column->addWidget(intro);
  column->addSpacing(6);

  auto* subjectLabel = new PaletteLabel(QStringLiteral("Subject"), &TavisorPalette::foreground,
                                        uiFont(13, 600), form_);
  column->addWidget(subjectLabel);
  subject_ = new QLineEdit(form_);
  subject_->setObjectName(QStringLiteral("subject"));
  subject_->setFont(uiFont(14.5));
  subject_->setMinimumHeight(38);
  // QLineEdit enforces this limit itself. QPlainTextEdit has no such setting, which is why the
  // body needs limitBody.
  subject_->setMaxLength(kSubjectLimit);
  subject_->setPlaceholderText(QStringLiteral("Autopilot opened the wrong app"));
  subject_->setAccessibleName(QStringLiteral("Subject"));
  subjectLabel->setBuddy(subject_);
  column->addWidget(subject_);
  connect(subject_, &QLineEdit::textChanged, this, &BugReportDialog::refresh);
  connect(subject_, &QLineEdit::returnPressed, this, [this] {
    if (canSend())
      send();
  });
  column->addSpacing(4);

  auto* bodyLabel = new PaletteLabel(QStringLiteral("What happened"), &TavisorPalette::foreground,
                                     uiFont(13, 600), form_);
  column->addWidget(bodyLabel);
  body_ = new QPlainTextEdit(form_);
  body_->setObjectName(QStringLiteral("body"));
  body_->setFont(uiFont(14.5));
  // Tab moves on to the next control instead of typing a tab; a pasted tab is still kept, also by
  // textForReport.
  body_->setTabChangesFocus(true);
  body_->setAccessibleName(QStringLiteral("What happened"));
  const int lineHeight = QFontMetrics(body_->font()).lineSpacing();
  body_->setFixedHeight(6 * lineHeight + 2 * 8 + 4);
  bodyLabel->setBuddy(body_);
  column->addWidget(body_);
  counter_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(12), form_);
  counter_->setObjectName(QStringLiteral("counter"));
  counter_->setAlignment(Qt::AlignRight);
  column->addWidget(counter_);
  // The order matters: the text is cut first, so the counter and the send button are worked out
  // from what stays.
  connect(body_, &QPlainTextEdit::textChanged, this, [this] {
    limitBody();
    refresh();
  });

  // The attachment row: a button to pick one, or the one picked.
  attachButton_ = new SupportButton(
      SupportGlyph::image, QStringLiteral("Attach a screenshot"), SupportButton::Style::text,
      [this] { attach(); }, form_);
  attachButton_->setObjectName(QStringLiteral("attach"));
  column->addWidget(attachButton_, 0, Qt::AlignLeft);
  attachedRow_ = new QWidget(form_);
  attachedRow_->setObjectName(QStringLiteral("attachment"));
  auto* row = new QHBoxLayout(attachedRow_);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(10);
  thumbnail_ = new QLabel(attachedRow_);
  thumbnail_->setFixedSize(40, 40);
  row->addWidget(thumbnail_);
  attachedName_ =
      new ElidedLabel(QString(), &TavisorPalette::foreground, uiFont(13.5), attachedRow_);
  attachedName_->setObjectName(QStringLiteral("attachmentName"));
  row->addWidget(attachedName_, 1);
  auto* remove = new SupportIconButton(
      SupportGlyph::close, QStringLiteral("Remove"), &TavisorPalette::muted,
      [this] {
        attachment_.reset();
        refresh();
        // Only after refresh, which hides the row holding the pressed button and shows the Attach
        // button that is to take the focus.
        attachButton_->setFocus(Qt::OtherFocusReason);
      },
      30, attachedRow_);
  remove->setObjectName(QStringLiteral("remove"));
  row->addWidget(remove);
  column->addWidget(attachedRow_);

  disclosure_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(12.5));
  disclosure_->setObjectName(QStringLiteral("disclosure"));
  disclosure_->setWordWrap(true);
  auto* shaded = new Panel(disclosure_, &TavisorPalette::surface, QMargins(14, 10, 14, 10), 10);
  column->addWidget(shaded);
  errorLine_ = new ErrorLine(form_);
  column->addWidget(errorLine_);
  scroll_ = new DialogScroll(form_, 460, QWIDGETSIZE_MAX);
  outer->addWidget(scroll_, 1);

  // The thanks.
  thanks_ = new PaletteLabel(
      QStringLiteral("The report is with us. If we need more, we will write to the address on "
                     "your account."),
      &TavisorPalette::muted, uiFont(14), this);
  thanks_->setObjectName(QStringLiteral("thanks"));
  thanks_->setWordWrap(true);
  outer->addWidget(thanks_);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  actions->addStretch(1);
  cancel_ = new PillButton(QStringLiteral("Cancel"), [this] { emit finished(); });
  cancel_->setObjectName(QStringLiteral("cancel"));
  send_ = new PillButton(
      QStringLiteral("Send report"), [this] { send(); }, std::nullopt, true);
  send_->setObjectName(QStringLiteral("send"));
  // Gives the send button a parent of its own, which refresh reaches through parentWidget() to
  // show or hide the button.
  auto* sendStack = new QWidget(this);
  auto* sendLayout = new QHBoxLayout(sendStack);
  sendLayout->setContentsMargins(0, 0, 0, 0);
  sendLayout->addWidget(send_);
  // A child of the button but in no layout, so refresh has to place it by hand.
  progress_ = new ProgressCircle(18, &TavisorPalette::foreground, send_);
  progress_->hide();
  close_ = new PillButton(
      QStringLiteral("Close"), [this] { emit finished(); }, std::nullopt, true);
  close_->setObjectName(QStringLiteral("close"));
  actions->addWidget(cancel_);
  actions->addWidget(sendStack);
  actions->addWidget(close_);
  outer->addLayout(actions);
  setTabOrder(cancel_, send_);

  // readFacts uses consumer_, so its first call has to wait until this assignment is done.
  consumer_ = new Consumer(this, scope_, [this] { readFacts(); });
  readFacts();
  setFocusProxy(subject_);
  // The draft is restored last because setting the texts fires the signals connected above, and
  // refresh touches nearly every widget, down to the Close button. The attachment comes before the
  // texts so those refreshes already see it. The final refresh covers an empty draft, where no
  // signal can be counted on.
  const BugReportDraft draft = *scope_.read(bugReportDraftProvider);
  attachment_ = draft.attachment;
  subject_->setText(draft.subject);
  body_->setPlainText(draft.body);
  refresh();
}

// Watching, not just reading, ties the dialog to later changes of the facts. Until they have a
// value, the Mac example stands in the body.
void BugReportDialog::readFacts() {
  const AsyncValue<DesktopFacts> facts = consumer_->watch(desktopFactsProvider);
  disclosure_->setText(disclosureFor(facts));
  // The example names apps the user has: Numbers and Notes are a Mac's.
  body_->setPlaceholderText(
      facts.hasValue() && !facts.value().isMac
          ? QStringLiteral("I said \"open Calculator\" and a text editor opened instead. It "
                           "happens every time.")
          : QStringLiteral("I said \"open Numbers\" and Notes opened instead. It happens every "
                           "time."));
}

// Runs on each change of the body, so it returns early while the text fits. Lengths count UTF-16
// units, so an emoji outside the basic plane counts as two. With a limit of 10 and a pair starting
// at index 9, the cut falls to 9.
void BugReportDialog::limitBody() {
  const QString text = body_->toPlainText();
  if (text.size() <= kBodyLimit)
    return;
  // A paste or a typed character past the limit: what fits stays, the rest is dropped.
  QTextCursor cursor = body_->textCursor();
  // Never half a character: a cut inside a pair of surrogates leaves out the pair.
  const int cut = text[kBodyLimit - 1].isHighSurrogate() ? kBodyLimit - 1 : kBodyLimit;
  // A cursor beyond the cut would point outside the shortened text, so it is brought back to the
  // end.
  const int position = std::min(cursor.position(), cut);
  // Without this, setPlainText would emit textChanged and enter this method again. The caller
  // refreshes afterwards, so nothing is missed.
  QSignalBlocker blocker(body_);
  // Replacing the whole text also clears the undo history and resets the cursor, hence the fresh
  // cursor below.
  body_->setPlainText(text.left(cut));
  cursor = body_->textCursor();
  cursor.setPosition(position);
  body_->setTextCursor(cursor);
}

// Lengths are taken without outer blanks, so "  ab " counts as 2 and is too short for a subject.
// The two flags rule out a second report while one is under way or has gone out.
bool BugReportDialog::canSend() const {
  return !sending_ && !sent_ && subject_->text().trimmed().size() >= 3 &&
         body_->toPlainText().trimmed().size() >= 10;
}

// Derives the whole view from sending_, sent_, error_, attachment_ and the fields, and can be
// called at any time. Code that changes one of these members has to call it, or the dialog keeps
// showing the old state.
void BugReportDialog::refresh() {
  heading_->setText(sent_ ? QStringLiteral("Thank you") : QStringLiteral("Report a bug"));
  scroll_->setVisible(!sent_);
  thanks_->setVisible(sent_);
  subject_->setEnabled(!sending_);
  body_->setEnabled(!sending_);
  counter_->setText(QString::number(body_->toPlainText().size()) + QLatin1Char('/') +
                    QString::number(kBodyLimit));
  attachButton_->setVisible(!attachment_);
  attachButton_->setEnabled(!sending_);
  attachedRow_->setVisible(attachment_.has_value());
  attachedRow_->setEnabled(!sending_);
  if (attachment_) {
    attachedName_->setText(attachmentCaption(attachment_->fileName, attachment_->bytes.size()));
    thumbnail_->setPixmap(thumbnailOf(attachment_->image, 40, devicePixelRatioF()));
  }
  errorLine_->setError(error_);
  cancel_->setVisible(!sent_);
  cancel_->setEnabled(!sending_);
  send_->parentWidget()->setVisible(!sent_);
  send_->setText(sending_ ? QString() : QStringLiteral("Send report"));
  send_->setAccessibleName(sending_ ? QStringLiteral("Sending") : QStringLiteral("Send report"));
  // The label is empty while sending, so the present width is held as the minimum to keep the
  // button from shrinking around the circle; 0 releases it again.
  send_->setMinimumWidth(sending_ ? send_->width() : 0);
  send_->setEnabled(canSend());
  progress_->setVisible(sending_);
  // Centres the circle in the button: at a button width of 120 and a circle of 18, x is 51.
  progress_->move((send_->width() - progress_->width()) / 2,
                  (send_->height() - progress_->height()) / 2);
  close_->setVisible(sent_);
  // Comes last, since the changes above alter the height the dialog needs.
  refitDialog(this);
}

void BugReportDialog::send() {
  // runSend uses the backend pointer without testing it, so it relies on this check.
  if (!canSend() || !scope_.read(backendProvider))
    return;
  unawaited(runSend(), kTag);
}

QCoro::Task<> BugReportDialog::runSend() {
  // The shared pointer is held for the whole coroutine, so the backend outlives the waits below
  // even if the provider changes.
  const std::shared_ptr<TavisorBackend> backend = scope_.read(backendProvider);
  // The dialog can be destroyed during either wait. After each one, self must be tested before a
  // member is touched; locals such as subject, body and image stay valid.
  QPointer<BugReportDialog> self(this);
  // Set before the first wait, so canSend already refuses another attempt when control returns to
  // the event loop.
  sending_ = true;
  error_.reset();
  // The content is fixed here, before waiting, so the report does not depend on the widgets still
  // existing.
  const QString subject = textForReport(subject_->text()).trimmed();
  const QString body = textForReport(body_->toPlainText()).trimmed();
  std::optional<QByteArray> image;
  if (attachment_)
    image = screenshotForReport(*attachment_);
  // The fields are locked while sending: the focus waits on the title, so Escape still
  // reaches the dialog and no locked field keeps it.
  heading_->setFocus(Qt::OtherFocusReason);
  refresh();
  std::optional<QString> system;
  try {
    system = systemText(co_await scope_.future(desktopFactsProvider));
  } catch (...) {
    system.reset();  // the backend names the system itself
  }
  if (!self)
    co_return;
  // The outcome is kept in a local first, because members may be written only after the check that
  // follows.
  std::optional<QString> failure;
  try {
    if (system)
      co_await backend->reportBugWithSystem(subject, body, image, *system);
    else
      co_await backend->reportBug(subject, body, image);
  } catch (const BugReportException& error) {
    failure = error.message();
  } catch (...) {
    failure = kNoBackend;
  }
  if (!self)
    co_return;
  sending_ = false;
  // A success leaves failure empty, so the same value clears the error and marks the report as
  // sent.
  error_ = failure;
  sent_ = !failure;
  if (sent_)
    *scope_.read(bugReportDraftProvider) = BugReportDraft{};
  refresh();
  // The focus moves after refresh, because until then Close is hidden and the send button is
  // disabled.
  if (sent_)
    close_->setFocus(Qt::OtherFocusReason);
  else
    send_->setFocus(Qt::OtherFocusReason);
}

void BugReportDialog::attach() {
  // picking_ keeps a second panel from opening while the first is still up.
  if (picking_ || sending_)
    return;
  unawaited(runAttach(), kTag);
}

QCoro::Task<> BugReportDialog::runAttach() {
  QPointer<BugReportDialog> self(this);
  const ImagePicker picker = scope_.read(imagePickerProvider);
  picking_ = true;
  std::optional<PickedFile> picked;
  try {
    picked = co_await picker(this);
  } catch (...) {
    // The flag has to be cleared on failure too, or attach would refuse every later click. The
    // exception then goes on to the caller.
    if (self)
      picking_ = false;
    throw;
  }
  if (!self)
    co_return;
  picking_ = false;
  if (picked)
    attachFile(picked->path);
}

// A refused file changes only the error line; attachment_ keeps what it held. A good one also
// clears an earlier error.
void BugReportDialog::attachFile(const QString& path) {
  AttachmentResult result = readAttachment(path);
  const bool attached = result.attachment.has_value();
  if (attached) {
    attachment_ = std::move(result.attachment);
    error_.reset();
  } else {
    error_ = result.refusal;
  }
  refresh();
  // Focus stays in the row: on the new attachment's Remove, else on Attach.
  if (attached)
    attachedRow_->findChild<QWidget*>(QStringLiteral("remove"))->setFocus(Qt::OtherFocusReason);
}

// The fields can still be read here, as QWidget deletes its children after this body. The provider
// is read too, so the scope has to outlive the dialog. The raw text is stored, not the filtered
// text meant for sending.
BugReportDialog::~BugReportDialog() {
  if (sent_)
    return;
  // Dismissed unsent: what was entered waits for the next time the form opens.
  BugReportDraft& draft = *scope_.read(bugReportDraftProvider);
  draft.subject = subject_->text();
  draft.body = body_->toPlainText();
  draft.attachment = attachment_;
}

QCoro::Task<> showBugReportDialog(QWidget* context, ProviderScope& scope) {
  DialogHost* host = DialogHost::of(context);
  auto* dialog = new BugReportDialog(scope);
  // Cancel and Close both emit finished and so end up in host->close. With the host as context,
  // the connection goes away with it.
  QObject::connect(dialog, &BugReportDialog::finished, host,
                   [host, dialog] { host->close(dialog); });
  co_await host->exec(dialog, true);
}

}  // namespace tavisor
