#pragma once

#include <QByteArray>
#include <QIODevice>

namespace tavisor {

// Reads what `device` holds now, at most `most` bytes: a sequential device (a network
// reply) gives what it has buffered, a file gives what is left of it up to its end, also
// when it grew after it was measured. The result grows with the data read.
//
// QIODevice::read(qint64) reserves its whole argument before it reads (and gives nothing
// when that is past what a QByteArray can hold), so "at most the limit" with it costs the
// limit in memory however little there is to read.
QByteArray readAtMost(QIODevice& device, qint64 most);

}  // namespace tavisor
