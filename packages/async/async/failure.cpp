/*
 * Turns a caught failure into text: a type name for logs and decisions, and a message for people.
 * What an exception pointer holds can't be read directly, so the functions taking one rethrow it
 * and let the order of the catch clauses choose the answer.
 */
#include "async/failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tavisor {

// `what_` is built from `message_`, which is declared first and so already filled, not from the
// moved-from parameter.
Exception::Exception(QString message)
    : message_(std::move(message)), what_(message_.toStdString()) {}

Exception::~Exception() = default;

namespace {

QString demangle(const char* mangled) {
  int status = 0;
  // The demangler allocates with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  QString text =
      status == 0 && name ? QString::fromLatin1(name.get()) : QString::fromLatin1(mangled);
  // "std::runtime_error" reads as "runtime_error": log lines name the class, not its namespace.
  const qsizetype colons = text.lastIndexOf(QLatin1String("::"));
  return colons >= 0 ? text.mid(colons + 2) : text;
}

}  // namespace

QString typeNameOf(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const Exception*>(&error)) {
    return ours->typeName();
  }
  return demangle(typeid(error).name());
}

QString typeNameOf(const std::exception_ptr& error) {
  if (!error) {
    return QStringLiteral("Null");
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return typeNameOf(e);
  } catch (...) {
    return QStringLiteral("Object");
  }
}

QString messageOf(const std::exception_ptr& error) {
  if (!error) {
    return {};
  }
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    // Must be caught before std::exception, its base, which would otherwise take it.
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return {};
  }
}

}  // namespace tavisor
