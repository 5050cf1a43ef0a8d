/*
 * Builds the home page's card: score, caption and button on the left, chart on the right. The
 * constructor creates the widgets empty or with defaults and then fills them through the same two
 * setters a caller uses later, so the first state and later updates take one path. The card keeps
 * no copy of the report; the score, the hint and the chart each take what they need from it.
 */
#include "features/pages/personalization/personalization_card.h"

#include "features/pages/personalization/personalization_chart.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/setting_controls.h"
#include "platform/ui/shared_controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tavisor {

PersonalizationCard::PersonalizationCard(const std::optional<PersonalizationReport>& report,
                                         std::function<void()> onViewReport, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("personalizationCard"));
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 18, 20, 18);
  row->setSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* figure = new QHBoxLayout;
  figure->setSpacing(10);
  figure->addWidget(new OutlineGlyph(glyphs::sparkle, &TavisorPalette::accent, 22, this), 0,
                    Qt::AlignVCenter);
  score_ = new Metric({}, this);
  figure->addWidget(score_, 1);
  texts->addLayout(figure);
  texts->addWidget(new PaletteLabel(QStringLiteral("Personalization"), &TavisorPalette::muted,
                                    uiFont(13.5), this));
  hint_ = new PaletteLabel(QStringLiteral("Tavisor learns your words as you speak. Not enough "
                                          "data yet."),
                           &TavisorPalette::muted, uiFont(12.5), this);
  hint_->setWordWrap(true);
  texts->addWidget(hint_);
  texts->addStretch(1);
  button_ = new PillButton(QStringLiteral("View report"), nullptr, std::nullopt, false, this);
  button_->setObjectName(QStringLiteral("viewReport"));
  texts->addWidget(button_, 0, Qt::AlignLeft);
  row->addLayout(texts, 1);
  chart_ = new PersonalizationChart(report, this);
  // A square as high as the card's content.
  chart_->setFixedSize(kHeight - 36, kHeight - 36);
  row->addWidget(chart_, 0, Qt::AlignVCenter);
  // Comes after all the widgets exist, since it writes to the score, the hint and the chart.
  setReport(report);
  setOnViewReport(std::move(onViewReport));
}

void PersonalizationCard::setReport(const std::optional<PersonalizationReport>& report) {
  // Without a report the score reads "0%", and the hint shows to explain it.
  score_->setPairs({{formatPercent(report ? report->overall : 0.0), QString()}});
  hint_->setVisible(!report);
  chart_->setReport(report);
}

void PersonalizationCard::setOnViewReport(std::function<void()> onViewReport) {
  button_->setOnPress(std::move(onViewReport));
}

void PersonalizationCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tavisorPalette(this).card);
  painter.drawRoundedRect(QRectF(rect()), 14, 14);
}

}  // namespace tavisor
