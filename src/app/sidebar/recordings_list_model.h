#pragma once

#include "app/sidebar/date_sections.h"
#include "records/recording_entry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

class TranslatorViewModel;
class WindowState;
struct RecordingRowView;

// The sidebar's list: the current mode's recordings that match the search, in stored order,
// cut into date sections by runs of that order. Its rows are section titles and recordings.
// Rebuilt in one pass when the recordings, the mode or the search change, at most once per
// turn of the event loop; the selection and the running duration only repaint their rows.
class RecordingsListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { section, recording };
    enum Role {
        KindRole = Qt::UserRole + 1,
        RecordingIdRole,   // recording rows
        FirstSectionRole,  // section rows: the list's first section
    };

    struct Section {
        QString title;
        std::vector<std::size_t> items; // positions in the view model's recordings
    };

    RecordingsListModel(TranslatorViewModel& viewModel, WindowState& windowState, CalendarRules calendar,
                        QObject* parent = nullptr);
    ~RecordingsListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Positions in the view model's recordings of the current mode's entries that match the
    // trimmed search in title, source text or translation (case and normal form ignored).
    [[nodiscard]] std::vector<std::size_t> filteredRecordings();
    // filteredRecordings() cut into sections by runs of equal titles.
    [[nodiscard]] std::vector<Section> groupedFilteredRecordings();

    [[nodiscard]] Kind kindAt(int row) const;
    // The section row's title.
    [[nodiscard]] QString sectionTitleAt(int row) const;
    // The recording of a recording row; null when the row is no recording row or the list has
    // not caught up with a change of the recordings yet.
    [[nodiscard]] const RecordingEntry* recordingAt(int row) const;
    // The row's drawing inputs; valid while recordingAt(row) is.
    [[nodiscard]] std::optional<RecordingRowView> rowViewAt(int row) const;

    // Rebuilds at once (a pending rebuild is then dropped).
    void rebuildNow();
    [[nodiscard]] int rebuildCount() const { return rebuildCount_; }

private:
    struct Row {
        Kind kind;
        QString sectionTitle;     // section rows
        std::size_t position = 0; // recording rows: in the view model's recordings
        QUuid id;
        bool striped = false;
        bool firstSection = false;
        std::optional<QString> datePrefix; // recording rows
    };
    // A recording's texts as folded for search, with the texts they were folded from.
    struct SearchKeys {
        QString title, source, translation;
        QString titleKey, sourceKey, translationKey;
    };

    void scheduleRebuild();
    void repaintRecordingRows();
    [[nodiscard]] bool matches(const RecordingEntry& entry, const QString& key);

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    CalendarRules calendar_;
    std::vector<Row> rows_;
    QHash<QUuid, SearchKeys> searchKeys_;
    bool rebuildPending_ = false;
    int rebuildCount_ = 0;
};

} // namespace aurelin
