// Messages that carry a count read in the form the count takes, once the program has set up
// its language as at start: "1 saved dictation ... is", "21 saved dictations ... are".

#include "app/locale.h"

#include <QCoreApplication>
#include <QTest>

using namespace tavisor;

class CountedMessagesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { fixLocale(); }

  void eachCountedMessageReadsRightForItsCount_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QStringList>("forms");  // for 0, 1, 2 and 21
    struct Message {
      const char* context;
      const char* source;
      const char* comment;
      QStringList forms;
    };
    const QList<Message> messages{
        {"tavisor::HistoryPage",
         "%n saved dictations could not be read and are left out.",
         nullptr,
         {"0 saved dictations could not be read and are left out.",
          "1 saved dictation could not be read and is left out.",
          "2 saved dictations could not be read and are left out.",
          "21 saved dictations could not be read and are left out."}},
        {"tavisor::HistoryPage",
         "All %n saved dictations on this device are deleted.",
         nullptr,
         {"All 0 saved dictations on this device are deleted.",
          "The 1 saved dictation on this device is deleted.",
          "All 2 saved dictations on this device are deleted.",
          "All 21 saved dictations on this device are deleted."}},
        {"tavisor::HistoryPage",
         "%n saved dictations older than %1 are deleted from this device. This cannot be undone.",
         nullptr,
         {"0 saved dictations older than %1 are deleted from this device. This cannot be undone.",
          "1 saved dictation older than %1 is deleted from this device. This cannot be undone.",
          "2 saved dictations older than %1 are deleted from this device. This cannot be undone.",
          "21 saved dictations older than %1 are deleted from this device. This cannot be "
          "undone."}},
        {"tavisor::ActivityHeatmap",
         "Dictation activity over the last %n weeks",
         nullptr,
         {"Dictation activity over the last 0 weeks", "Dictation activity over the last 1 week",
          "Dictation activity over the last 2 weeks", "Dictation activity over the last 21 weeks"}},
        {"tavisor::ActivityHeatmap",
         "%n active days",
         nullptr,
         {"0 active days", "1 active day", "2 active days", "21 active days"}},
        {"tavisor::CommandMode",
         "Stopped after %n steps.",
         nullptr,
         {"Stopped after 0 steps.", "Stopped after 1 step.", "Stopped after 2 steps.",
          "Stopped after 21 steps."}},
        {"tavisor::PlanRunner",
         "Opened %n tabs",
         nullptr,
         {"Opened 0 tabs", "Opened 1 tab", "Opened 2 tabs", "Opened 21 tabs"}},
        {"tavisor::PlanRunner",
         "Added %n columns",
         nullptr,
         {"Added 0 columns", "Added a column", "Added 2 columns", "Added 21 columns"}},
        {"tavisor::PlanRunner",
         "Added %n rows",
         nullptr,
         {"Added 0 rows", "Added a row", "Added 2 rows", "Added 21 rows"}},
        {"tavisor::PlanRunner",
         "Updated %n cells",
         nullptr,
         {"Updated 0 cells", "Updated a cell", "Updated 2 cells", "Updated 21 cells"}},
        {"tavisor::PlanRunner",
         "Made a %n-column table in Numbers",
         nullptr,
         {"Made a 0-column table in Numbers", "Made a table in Numbers",
          "Made a 2-column table in Numbers", "Made a 21-column table in Numbers"}},
        {"tavisor::PlanRunner",
         "Change %n cells in Numbers?",
         nullptr,
         {"Change 0 cells in Numbers?", "Change a cell in Numbers?", "Change 2 cells in Numbers?",
          "Change 21 cells in Numbers?"}},
        {"tavisor::HomePage", "days", "after a count", {"days", "day", "days", "days"}},
        {"tavisor::PersonalizationSection",
         "%n dictations",
         nullptr,
         {"0 dictations", "1 dictation", "2 dictations", "21 dictations"}},
    };
    for (const Message& m : messages)
      QTest::newRow(m.source) << QString::fromLatin1(m.context) << QString::fromLatin1(m.source)
                              << QString::fromLatin1(m.comment) << m.forms;
  }
  void eachCountedMessageReadsRightForItsCount() {
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, comment);
    QFETCH(QStringList, forms);
    const QList<int> counts{0, 1, 2, 21};
    for (qsizetype i = 0; i < counts.size(); ++i) {
      const QString said = QCoreApplication::translate(
          context.toLatin1().constData(), source.toLatin1().constData(),
          comment.isEmpty() ? nullptr : comment.toLatin1().constData(), counts[i]);
      QCOMPARE(said, forms[i]);
    }
  }
};

QTEST_GUILESS_MAIN(CountedMessagesTest)
#include "counted_messages_test.moc"
