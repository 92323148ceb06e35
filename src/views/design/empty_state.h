#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace aurelin {

// The placeholder where a list or pane has nothing to show: a tinted round icon, a title, an
// optional explanation and an optional action (normally a button), centred a little above the
// middle of the space it is given.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    // The icon's colour: a colour of its own, or secondaryTint, which stands for the skin's accent.
    using Tint = std::optional<QColor>;
    static constexpr std::nullopt_t secondaryTint = std::nullopt;

    struct Content {
        QString symbol; // a name of the Symbols table
        QString title;
        std::optional<QString> message;
        Tint tint = secondaryTint;
    };

    // action: shown under the text (taken over), or none.
    explicit EmptyState(Content content, QWidget* action = nullptr, QWidget* parent = nullptr);

    // Shows other content in the same place (the list's empty states switch with the search).
    void setContent(Content content);
    [[nodiscard]] const Content& content() const { return content_; }

    // The icon's colour after the tint rule, in the skin this widget is drawn in.
    [[nodiscard]] QColor resolvedTint() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    class Icon;

    void restyle();

    Content content_;
    Icon* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace aurelin
