#pragma once

#include <QByteArray>
#include <QString>

namespace nv {

// The one rule for every name from outside that becomes part of a path: the characters \ / : * ? " < > |
// become "_", the ends are trimmed, runs of white space collapse to one blank when asked, and a result
// made only of dots counts as empty.
QString sanitizeName(const QString &name, bool collapseWhiteSpace = false);

// Percent-decodes UTF-8 text where "+" stays "+"; text that is not valid percent-encoding comes back as it came.
QString decodeHeaderName(const QByteArray &value);

} // namespace nv
