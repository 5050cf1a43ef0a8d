/*
 * Checks the chord recogniser and the key-name lookup without a keyboard, a tap or a real clock.
 * Most cases are table rows: bindings written as short specs, a script of inputs, and the expected
 * trace of events and swallowed inputs. bindingOf and flagsOf turn the text into values, and run
 * plays the script while acting as the recogniser's owner, including its hold timer. One test
 * looks at the returned steps directly, because the trace does not show when a timer is requested.
 */
#include <tavisor_hotkey_native/chord_recognizer.h>
#include <tavisor_hotkey_native/key_names.h>

#include <QtTest>

using namespace tavisor;

namespace {

// Raw event flags as a keyboard reports them, including bits a chord must ignore.
std::uint64_t flagsOf(const QString& names) {
  std::uint64_t flags = 0;
  // The extra names add bits outside kChordModifierMask, so a row can prove that they are ignored.
  // Any other unknown name adds nothing.
  for (const QString& name : names.split(u'+', Qt::SkipEmptyParts)) {
    if (name == QLatin1String("caps"))
      flags |= 0x10000;
    else if (name == QLatin1String("numpad"))
      flags |= 0x200000;
    else if (name == QLatin1String("device"))
      flags |= 0x8 | 0x2000 | 0x100;
    else if (name == QLatin1String("0"))
      continue;
    else
      flags |= modifierFlag(name);
  }
  return flags;
}

// "id=mods+Key", "hold:id=mods"; a part that names no modifier is the key.
HotkeyBinding bindingOf(const QString& spec) {
  HotkeyBinding binding;
  QString rest = spec;
  if (rest.startsWith(QLatin1String("hold:"))) {
    binding.isHold = true;
    rest = rest.mid(5);
  }
  const qsizetype eq = rest.indexOf(u'=');
  binding.id = rest.left(eq);
  // "cmdK=meta+K" gives the id cmdK, flags 0x100000 and key code 40. With several key parts the
  // last one wins.
  for (const QString& part : rest.mid(eq + 1).split(u'+', Qt::SkipEmptyParts)) {
    // rightControl has no bit of its own, so it is named here to count as a modifier rather than
    // as a key.
    if (modifierFlag(part) != 0 || part == QLatin1String("rightControl"))
      binding.flags |= modifierFlag(part);
    else
      binding.keyCode = virtualKeyCode(part);
  }
  return binding;
}

// Runs a script against a recogniser and traces what it asked for. Inputs:
//   f:<flags>   modifiers changed to these (0: all up)
//   k:<code>    key down with the current flags      u:<code>  key up
//   m           a mouse button goes down
//   h           the hold threshold passes (fires a hold timer if one runs)
//   unbind:<id> / unbindAll
// The trace holds "begin:id" and "end:id" for every event and "swallow" for every
// swallowed input, in order.
QStringList run(ChordRecognizer& recognizer, const QStringList& script) {
  QStringList trace;
  // Kept between inputs, because a key-down step carries no flags in the script and takes those of
  // the last "f:" step.
  std::uint64_t flags = 0;
  // Stands in for the owner's hold timer: set means running, and only an "h" step lets it expire.
  std::optional<HoldRequest> timer;
  auto record = [&](const ChordStep& step) {
    // Cancel before start, the same order the plug-in's apply uses; reversed, a step asking for
    // both would lose its new timer.
    if (step.cancelHold)
      timer.reset();
    if (step.startHold)
      timer = step.startHold;
    for (const ChordEvent& event : step.events)
      trace << (event.phase == ChordEvent::Phase::begin ? QStringLiteral("begin:")
                                                        : QStringLiteral("end:")) +
                   event.id;
    if (step.swallow)
      trace << QStringLiteral("swallow");
  };
  for (const QString& input : script) {
    const QString arg = input.section(u':', 1);
    if (input.startsWith(QLatin1String("f:"))) {
      flags = flagsOf(arg);
      record(recognizer.flagsChanged(flags));
    } else if (input.startsWith(QLatin1String("k:"))) {
      record(recognizer.keyDown(static_cast<std::uint16_t>(arg.toUInt()), flags));
    } else if (input.startsWith(QLatin1String("u:"))) {
      record(recognizer.keyUp(static_cast<std::uint16_t>(arg.toUInt())));
    } else if (input == QLatin1String("m")) {
      record(recognizer.mouseDown());
    } else if (input == QLatin1String("h")) {
      if (timer) {
        // Emptied before the call, as a single-shot timer would be, so a second "h" does nothing.
        const HoldRequest fired = *std::exchange(timer, std::nullopt);
        record(recognizer.holdElapsed(fired));
      }
    } else if (input.startsWith(QLatin1String("unbind:"))) {
      recognizer.unbind(arg);
    } else if (input == QLatin1String("unbindAll")) {
      recognizer.unbindAll();
    } else {
      // A mistyped step aborts the run instead of letting a row pass without testing anything.
      qFatal("unknown script input");
    }
  }
  return trace;
}

}  // namespace

// Each row of sequences gets a fresh recogniser, so no pending chord or swallowed key carries over
// from one row to the next.
class ChordRecognizerTest : public QObject {
  Q_OBJECT

 private slots:
  void sequences_data() {
    QTest::addColumn<QStringList>("bindings");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("trace");
    const QStringList fnAndFnShift{"dictate=fn", "translate=fn+shift"};

    QTest::newRow("tap of fn fires only the fn chord")
        << fnAndFnShift << QStringList{"f:fn", "f:0"} << QStringList{"begin:dictate"};
    // The pending set goes from 0x800000 to 0x820000 and stays there when shift is released, so
    // dictate does not fire as well.
    QTest::newRow("the chord that fires is the one last grown to")
        << fnAndFnShift << QStringList{"f:fn", "f:fn+shift", "f:fn", "f:0"}
        << QStringList{"begin:translate"};
    // Here fn goes up first. The remaining shift is not a growth of fn+shift, so the full chord is
    // kept.
    QTest::newRow("releasing in any order keeps the full chord")
        << fnAndFnShift << QStringList{"f:fn+shift", "f:shift", "f:0"}
        << QStringList{"begin:translate"};
    // Caps Lock alone masks to 0 and starts no chord; the last step also masks to 0 although two
    // raw bits are still set, and so counts as all up.
    QTest::newRow("caps lock, numeric pad and device bits never matter")
        << fnAndFnShift << QStringList{"f:caps", "f:fn+caps+device+numpad", "f:caps+numpad"}
        << QStringList{"begin:dictate"};
    // k:0 is the A key, not "no key"; its press consumes the pending shift.
    QTest::newRow("shift while typing a capital fires nothing")
        << QStringList{"shifty=shift"} << QStringList{"f:shift", "k:0", "u:0", "f:0"}
        << QStringList{};
    QTest::newRow("a click during the chord cancels it and is never swallowed")
        << QStringList{"cs=control+shift"} << QStringList{"f:control+shift", "m", "f:0"}
        << QStringList{};
    QTest::newRow("a click with nothing held changes nothing")
        << QStringList{"dictate=fn"} << QStringList{"m", "f:fn", "f:0"}
        << QStringList{"begin:dictate"};
    // This binding has flags 0 and no key code. A chord is pending only with a non-zero set, and a
    // key press never equals an absent code, so neither path can match it.
    QTest::newRow("only rightControl never fires")
        << QStringList{"rc=rightControl"} << QStringList{"f:control", "f:0", "k:53", "u:53"}
        << QStringList{};
    QTest::newRow("chords of the same set fire together in registration order")
        << QStringList{"b=fn", "a=fn"} << QStringList{"f:fn", "f:0"}
        << QStringList{"begin:b", "begin:a"};
    // The list after the three registrations is b, a: the third removed the first a before
    // appending.
    QTest::newRow("registering an id again moves it to the end")
        << QStringList{"a=fn", "b=fn", "a=fn"} << QStringList{"f:fn", "f:0"}
        << QStringList{"begin:b", "begin:a"};

    const QStringList escape{"cancel=Escape"};
    // The first "swallow" belongs to the press and the second to the release, which produces no
    // event of its own.
    QTest::newRow("a bound key is swallowed down and up")
        << escape << QStringList{"k:53", "u:53"}
        << QStringList{"begin:cancel", "swallow", "swallow"};
    QTest::newRow("every auto-repeat begins again and is swallowed")
        << escape << QStringList{"k:53", "k:53", "u:53"}
        << QStringList{"begin:cancel", "swallow", "begin:cancel", "swallow", "swallow"};
    // The modifier set must be equal, not merely contain the binding's: 0x20000 is not 0.
    QTest::newRow("shift and escape is passed on")
        << escape << QStringList{"f:shift", "k:53", "u:53", "f:0"} << QStringList{};
    QTest::newRow("caps lock does not stop escape from matching")
        << escape << QStringList{"f:caps", "k:53", "u:53"}
        << QStringList{"begin:cancel", "swallow", "swallow"};
    // The release is decided by the set of swallowed keys, not by the bindings, so removing the
    // binding in between does not matter.
    QTest::newRow("the release of a swallowed key stays swallowed after unbinding")
        << escape << QStringList{"k:53", "unbind:cancel", "u:53"}
        << QStringList{"begin:cancel", "swallow", "swallow"};
    QTest::newRow("an unbound key's release is passed on")
        << escape << QStringList{"k:0", "u:0"} << QStringList{};
    // The press both fires cmdK and consumes the pending meta, so no "begin:meta" follows at the
    // release.
    QTest::newRow("a key with modifiers fires and cancels the chord's tap")
        << QStringList{"cmdK=meta+K", "meta=meta"} << QStringList{"f:meta", "k:40", "u:40", "f:0"}
        << QStringList{"begin:cmdK", "swallow", "swallow"};
    // Consuming the chord does not depend on the key matching a binding.
    QTest::newRow("escape held with fn matches no binding and spoils the tap")
        << QStringList{"dictate=fn", "cancel=Escape"} << QStringList{"f:fn", "k:53", "u:53", "f:0"}
        << QStringList{};

    const QStringList hold{"hold:talk=fn", "dictate=fn"};
    // dictate shares the chord but stays silent, because a fired hold turns the release into an
    // "end" for the held ids only.
    QTest::newRow("a hold begins at the threshold and ends at release")
        << hold << QStringList{"f:fn", "h", "f:0"} << QStringList{"begin:talk", "end:talk"};
    // The release cancels the timer, so the later "h" finds none running.
    QTest::newRow("a release before the threshold is a tap")
        << hold << QStringList{"f:fn", "f:0", "h"} << QStringList{"begin:dictate"};
    QTest::newRow("a key after the hold began suppresses its end")
        << hold << QStringList{"f:fn", "h", "k:0", "u:0", "f:0"} << QStringList{"begin:talk"};
    // A key press does not cancel the timer. It still expires at "h", and holdElapsed refuses it
    // because the chord is consumed.
    QTest::newRow("a key before the threshold stops the hold")
        << hold << QStringList{"f:fn", "k:0", "h", "f:0"} << QStringList{};
    QTest::newRow("a hold of a grown chord starts when it grows")
        << QStringList{"hold:talk=fn+shift"} << QStringList{"f:fn", "f:fn+shift", "h", "f:0"}
        << QStringList{"begin:talk", "end:talk"};
    // Going back to fn cancels the timer and starts no new one, yet the pending set is still
    // fn+shift, so the final release counts as its tap.
    QTest::newRow("a partial release cancels the hold timer for good")
        << QStringList{"hold:talk=fn+shift", "tap=fn+shift"}
        << QStringList{"f:fn+shift", "f:fn", "h", "f:0"} << QStringList{"begin:tap"};
    // fn+shift would normally replace fn, but a fired hold blocks that, and the "end" still
    // reaches the id that began.
    QTest::newRow("modifier changes after the hold began change nothing")
        << QStringList{"hold:talk=fn"} << QStringList{"f:fn", "h", "f:fn+shift", "f:fn", "f:0"}
        << QStringList{"begin:talk", "end:talk"};
    // The running request still lists both ids; holdElapsed drops talk, and only the ids that
    // really began get an "end".
    QTest::newRow("ids unbound while the timer ran are dropped")
        << QStringList{"hold:talk=fn", "hold:other=fn"}
        << QStringList{"f:fn", "unbind:talk", "h", "f:0"}
        << QStringList{"begin:other", "end:other"};
    QTest::newRow("a hold binding never fires on a tap")
        << QStringList{"hold:talk=fn"} << QStringList{"f:fn", "f:0"} << QStringList{};
    // The modifiers are still down when the chord is forgotten, so the last step finds nothing
    // pending.
    QTest::newRow("unbinding everything forgets the chord being pressed")
        << QStringList{"dictate=fn"} << QStringList{"f:fn", "unbindAll", "f:0"} << QStringList{};
  }

  void sequences() {
    QFETCH(QStringList, bindings);
    QFETCH(QStringList, script);
    QFETCH(QStringList, trace);
    ChordRecognizer recognizer;
    for (const QString& spec : bindings)
      recognizer.bind(bindingOf(spec));
    QCOMPARE(run(recognizer, script), trace);
  }

  void aHoldTimerIsAskedForOnlyByChordsWithHoldBindings() {
    ChordRecognizer recognizer;
    recognizer.bind(bindingOf("hold:talk=fn"));
    recognizer.bind(bindingOf("dictate=fn+shift"));
    // Caps Lock is added to show that the request carries the masked set, 0x800000, and not the
    // raw flags.
    const ChordStep press = recognizer.flagsChanged(flagsOf("fn+caps"));
    QVERIFY(press.cancelHold);
    QCOMPARE(press.startHold, (HoldRequest{0x800000, {"talk"}}));
    // The grown chord has only a tap binding: the old timer must be cancelled and no new one
    // requested.
    const ChordStep grow = recognizer.flagsChanged(flagsOf("fn+shift"));
    QVERIFY(grow.cancelHold);
    QCOMPARE(grow.startHold, std::nullopt);
    // A stale timer of the smaller chord does nothing to the grown one.
    QCOMPARE(recognizer.holdElapsed(HoldRequest{0x800000, {"talk"}}), ChordStep{});
    // The stale request also left the grown chord as it was: fn 0x800000 plus shift 0x20000.
    QCOMPARE(recognizer.pending()->flags, std::uint64_t{0x820000});
  }

  void keyNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::newRow("upper") << "A" << 0;
    QTest::newRow("lower finds upper") << "k" << 40;
    QTest::newRow("digit") << "5" << 23;
    QTest::newRow("named") << "Escape" << 53;
    QTest::newRow("space") << "Space" << 49;
    // Upper-casing gives "ESCAPE" and the name itself is "escape"; the table holds neither.
    QTest::newRow("lower-case name finds nothing") << "escape" << -1;
    QTest::newRow("unknown") << "F1" << -1;
  }

  void keyNames() {
    QFETCH(QString, name);
    QFETCH(int, code);
    const auto found = virtualKeyCode(name);
    // -1 stands for "not found", because 0 is the valid code of A and the first row expects it.
    QCOMPARE(found ? int(*found) : -1, code);
  }
};

// The recogniser uses only core Qt types, so the tests need no GUI application or display.
QTEST_GUILESS_MAIN(ChordRecognizerTest)
#include "chord_recognizer_test.moc"
