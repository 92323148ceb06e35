#pragma once

#include <QString>

namespace aurelin {

// Replaces whatever the clipboard held with the one text, as plain text only, so a paste never
// picks up an older rich or image form left beside it.
void copyPlainText(const QString& text);

} // namespace aurelin
