#pragma once

#include <QString>

namespace tavisor {

// The path of the module `fileName` built beside the library or program that holds this
// code (the application library in the program, the test itself in a test), which loads it
// when it is first needed. The program's folder when that cannot be told.
QString moduleFilePath(const QString& fileName);

}  // namespace tavisor
