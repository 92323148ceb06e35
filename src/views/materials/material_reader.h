#pragma once

#include "records/material_note.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace aurelin {

class SheetChrome;
class UrlOpener;

// The read-only sheet with the whole text of one note, as it was when the sheet opened (a
// later refresh or removal does not change it), and a way to its source. Fixed 560 × 560.
class MaterialReader : public QWidget {
    Q_OBJECT

public:
    MaterialReader(MaterialNote note, UrlOpener& urlOpener, std::function<void()> close, QWidget* parent = nullptr);

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    [[nodiscard]] QPlainTextEdit& textView() const { return *text_; }
    // "打开原文"; null when the note has no source link.
    [[nodiscard]] QToolButton* openButton() const { return open_; }

    // The source kind, and with a sync time " · " + the time + " 取得".
    [[nodiscard]] static QString subtitle(const MaterialNote& note);

    static constexpr int sheetSize = 560;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    MaterialNote note_;
    UrlOpener& urlOpener_;
    std::function<void()> close_;
    SheetChrome* chrome_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QToolButton* open_ = nullptr;
    QLabel* hint_ = nullptr;
};

} // namespace aurelin
