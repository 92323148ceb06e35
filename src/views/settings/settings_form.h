#pragma once

#include "views/design/skin_scope.h"
#include "views/settings/settings_sheet_state.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace aurelin {

class EngineRows;
class GettingStartedRows;
class LocalModelRows;
class ModelReadoutRows;
class ModelTableRows;
class OptionalServiceRows;
class PreferenceRows;
class PriceRows;
class SettingsView;
class UrlOpener;

// One section of the grouped form: its title as a header line over a rounded card that holds
// its rows, a hairline between two shown rows. No footer.
class FormSection : public QWidget {
    Q_OBJECT

public:
    explicit FormSection(const QString& title, QWidget* parent = nullptr);

    // Appends a row to the card; a hidden row takes no room and no hairline.
    void addRow(QWidget* row);
    [[nodiscard]] int rowCount() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QLabel& header() const { return *header_; }
    [[nodiscard]] QWidget& card() const;

    static constexpr double cardRadius = 10;

private:
    class Card;

    QLabel* header_ = nullptr;
    Card* card_ = nullptr;
};

// The header button of one collapsible group: its title over a detail line and a chevron at
// the trailing edge; the whole rectangle flips the group's flag.
class CategoryButton : public QAbstractButton {
    Q_OBJECT

public:
    // flag is one of the state's three group flags.
    CategoryButton(const QString& title, const QString& detail, SettingsSheetState& state,
                   SettingsSheetState::Field flag, QWidget* parent = nullptr);

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] QString detail() const { return detail_; }

    // "chevron.up" while open, "chevron.down" while closed.
    [[nodiscard]] static QString chevronSymbol(bool open);
    // What a click would do: "收起" while open, "展开" while closed.
    [[nodiscard]] static QString expansionHint(bool open);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override { return rect().contains(position); }

private:
    void follow();

    QString detail_;
    SettingsSheetState& state_;
    SettingsSheetState::Field flag_;
};

// The content of the settings sheet: fourteen sections in a fixed order, each shown while the
// group it belongs to is expanded and it has content. The frame puts the form in its scroll
// area; the form edits the view model's settings in place and saves nothing by itself (the
// input check and the frame's done action save).
class SettingsForm : public QWidget {
    Q_OBJECT

public:
    // The sections in the order they appear.
    enum class Section {
        gettingStarted,
        moreSettings,
        optionalServices,
        models,
        localModels,
        jobs,
        appearance,
        captions,
        backgroundPasses,
        teacherVoice,
        naming,
        liveEngine,
        prices,
        debug,
    };
    static constexpr std::size_t sectionCount = 14;

    // The groups: the first two sections are always shown.
    enum class Group { always, optionalServices, preferences, advanced };

    struct SectionInfo {
        QString title;
        Group group;
    };
    [[nodiscard]] static const SectionInfo& info(Section section);
    // Whether a group is expanded in state.
    [[nodiscard]] static bool isExpanded(Group group, const SettingsSheetState& state);
    // A section shows while its group is expanded and something fills it.
    [[nodiscard]] static bool isShown(Section section, bool hasContent, const SettingsSheetState& state);

    SettingsForm(SettingsView& view, UrlOpener& urlOpener, QWidget* parent = nullptr);

    // Appends a row to a section; a section gets its rows from the code that builds them.
    void addSectionContent(Section section, QWidget* row);

    [[nodiscard]] FormSection& section(Section section) const { return *sections_[std::size_t(section)]; }
    // The titles of the sections shown now, in order.
    [[nodiscard]] QStringList shownSectionTitles() const;
    [[nodiscard]] CategoryButton& categoryButton(Group group) const;

    // The rows of the key sections and of the engine sections.
    [[nodiscard]] GettingStartedRows& gettingStarted() const { return *gettingStarted_; }
    [[nodiscard]] OptionalServiceRows& optionalServices() const { return *optionalServices_; }
    [[nodiscard]] EngineRows& engineRows() const { return *engineRows_; }
    [[nodiscard]] PreferenceRows& preferenceRows() const { return *preferenceRows_; }
    // The rows of the model table, its read-out, the local models and the prices.
    [[nodiscard]] ModelTableRows& modelTable() const { return *modelTable_; }
    [[nodiscard]] ModelReadoutRows& modelReadout() const { return *modelReadout_; }
    [[nodiscard]] LocalModelRows& localModels() const { return *localModels_; }
    [[nodiscard]] PriceRows& prices() const { return *prices_; }

    [[nodiscard]] SettingsView& view() const { return view_; }
    [[nodiscard]] UrlOpener& urlOpener() const { return urlOpener_; }

private:
    void updateSections();

    SettingsView& view_;
    UrlOpener& urlOpener_;
    std::array<FormSection*, sectionCount> sections_{};
    std::array<CategoryButton*, 3> categories_{};
    GettingStartedRows* gettingStarted_ = nullptr;
    OptionalServiceRows* optionalServices_ = nullptr;
    EngineRows* engineRows_ = nullptr;
    PreferenceRows* preferenceRows_ = nullptr;
    ModelTableRows* modelTable_ = nullptr;
    ModelReadoutRows* modelReadout_ = nullptr;
    LocalModelRows* localModels_ = nullptr;
    PriceRows* prices_ = nullptr;
};

} // namespace aurelin
