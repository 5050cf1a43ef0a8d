#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tavisor {

// Root of the failures the program throws. Log lines and decisions name a failure by
// its type, so every class reports its own name; the message is for people.
class Exception : public std::exception {
 public:
  explicit Exception(QString message = {});
  ~Exception() override;

  virtual QString typeName() const { return QStringLiteral("Exception"); }
  const QString& message() const { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString message_;
  std::string what_;
};

// Declares a failure class that reports `Name` as its type name.
#define TAVISOR_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                            \
   public:                                                              \
    using Base::Base;                                                   \
    QString typeName() const override { return QStringLiteral(#Name); } \
  }

TAVISOR_EXCEPTION(TimeoutException, Exception);
TAVISOR_EXCEPTION(StateError, Exception);
TAVISOR_EXCEPTION(FormatException, Exception);
TAVISOR_EXCEPTION(SocketException, Exception);
// An answer larger than the limit of what it answers; refused unread past the limit.
TAVISOR_EXCEPTION(AnswerTooLargeException, Exception);
TAVISOR_EXCEPTION(ArgumentError, Exception);
TAVISOR_EXCEPTION(UnsupportedError, Exception);
// A result that will never come: whoever was to give it went away, or the program ends.
TAVISOR_EXCEPTION(AbandonedException, Exception);

// The type name of whatever an exception pointer holds: ours report their own, standard
// exceptions their demangled class name, anything else "Object".
QString typeNameOf(const std::exception_ptr& error);
QString typeNameOf(const std::exception& error);

// The message of a failure, or empty when it has none we can read.
QString messageOf(const std::exception_ptr& error);

}  // namespace tavisor
