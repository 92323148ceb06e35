#pragma once

#include "records/enumerations.h"
#include "records/material_note.h"
#include "views/design/palette.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace aurelin {

class TranslatorViewModel;

// What the side panel's materials section shows, decided from plain values.
namespace materialsSection {

// Only in assist mode.
[[nodiscard]] bool isShown(AppMode mode);
// "答题的依据，从这里进来" while no note is in use, else "助答照着这些回答".
[[nodiscard]] QString subtitle(bool anyInUse);
// The dot of a note: `positive`, `warning` or `negative`.
[[nodiscard]] QColor healthColour(MaterialNote::Health health, const Palette& palette);

} // namespace materialsSection

// The section "资料" of the side panel: the notes in use, in the order they were put in use,
// each opening the reader; or, with none, an invitation that opens the import guide. Its card
// takes local files dropped on it, each imported by a call of its own in a turn of its own.
class MaterialsSection : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openGuide;
        std::function<void(const MaterialNote&)> read;
        std::function<void(const QString& path)> importFile;
    };

    MaterialsSection(TranslatorViewModel& viewModel, Actions actions, QWidget* parent = nullptr);

    // A drag carrying local files hovers over the card.
    [[nodiscard]] bool dropTargeted() const { return dropTargeted_; }

    [[nodiscard]] QLabel& subtitleLabel() const { return *subtitle_; }
    [[nodiscard]] QAbstractButton& addButton() const { return *add_; }
    [[nodiscard]] QWidget& card() const { return *card_; }
    // The invitation with no note in use; null otherwise.
    [[nodiscard]] QAbstractButton* invitation() const { return invitation_; }
    // One button per note in use, in order.
    [[nodiscard]] const std::vector<QAbstractButton*>& rows() const { return rows_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    class AddCapsule;
    class Card;

    void rebuild();
    void setDropTargeted(bool targeted);
    void importDropped(const QList<QUrl>& urls);

    TranslatorViewModel& viewModel_;
    Actions actions_;
    bool dropTargeted_ = false;
    std::vector<QUuid> shownIDs_;
    bool built_ = false;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QAbstractButton* add_ = nullptr;
    QWidget* card_ = nullptr;
    QVBoxLayout* cardLayout_ = nullptr;
    QWidget* content_ = nullptr;
    QAbstractButton* invitation_ = nullptr;
    QLabel* invitationSymbol_ = nullptr;
    std::vector<QAbstractButton*> rows_;
};

} // namespace aurelin
