#pragma once

#include <QWidget>

class QLabel;
class QTextEdit;

namespace aurelin {

// The whole source text and translation of a recording as two titled columns, "原文" and "译文",
// side by side when the width allows and stacked when not. Read-only, selectable, never cut:
// whoever shows it scrolls the whole view.
class RecordingTranscriptView : public QWidget {
    Q_OBJECT

public:
    RecordingTranscriptView(const QString& source, const QString& translation, QWidget* parent = nullptr);

    // The text a column shows: the text, or "尚无结果" when it is empty (white space counts).
    [[nodiscard]] static QString shownText(const QString& text);

    [[nodiscard]] QWidget& sourceColumn() const { return *sourceColumn_; }
    [[nodiscard]] QWidget& translationColumn() const { return *translationColumn_; }
    [[nodiscard]] QTextEdit& sourceText() const { return *sourceText_; }
    [[nodiscard]] QTextEdit& translationText() const { return *translationText_; }

    static constexpr int padding = 28;
    static constexpr int gap = 16;
    static constexpr double textSize = 14;
    static constexpr double extraLineSpacing = 5;

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* column(const QString& title, const QString& text, QTextEdit** textView);
    void restyle();

    QWidget* sourceColumn_ = nullptr;
    QWidget* translationColumn_ = nullptr;
    QTextEdit* sourceText_ = nullptr;
    QTextEdit* translationText_ = nullptr;
    QLabel* sourceTitle_ = nullptr;
    QLabel* translationTitle_ = nullptr;
};

} // namespace aurelin
