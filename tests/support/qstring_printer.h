#pragma once

// Readable test failures: GoogleTest prints a QString through this (found next to QString, in the
// global namespace) as its text in quotes instead of as raw bytes.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
