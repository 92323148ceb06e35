#pragma once

#include "transcript/live_transcript_session.h"

#include <QAbstractListModel>

#include <optional>
#include <vector>

namespace aurelin {

// The caption stream's rows: one per block, with where the block stands (turn, divider, space
// above). A new stream is compared with the previous one only after the settled blocks both
// read from the same storage; the rest is compared by value, so a delta announces only the
// rows it changed.
class CaptionStreamModel : public QAbstractListModel {
    Q_OBJECT

public:
    using Block = CaptionGrouping::CaptionBlock;
    using Captions = LiveTranscriptSession::Captions;

    enum Role {
        StartsTurnRole = Qt::UserRole + 1, // bool
        DividerRole,                       // seconds, or invalid
        SpaceAboveRole,                    // double
        TurnLabelRole,                     // "现场", "电脑" or invalid
    };

    struct Placement {
        bool startsTurn = false;
        std::optional<double> divider; // the offset a time divider before the row shows
        double spaceAbove = 0;

        friend bool operator==(const Placement&, const Placement&) = default;
    };

    explicit CaptionStreamModel(QObject* parent = nullptr);

    // Takes the new stream and announces removed, inserted and changed rows.
    void setBlocks(Captions blocks);
    [[nodiscard]] const Captions& blocks() const { return blocks_; }
    [[nodiscard]] int count() const { return int(blocks_.size()); }
    [[nodiscard]] const Block& block(int row) const { return blocks_[row]; }
    [[nodiscard]] const Placement& placement(int row) const { return placements_[size_t(row)]; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    [[nodiscard]] Placement placementOf(int row) const;
    // Emits dataChanged for each run of consecutive rows.
    void announce(const std::vector<int>& rows);

    Captions blocks_;
    std::vector<Placement> placements_;
};

} // namespace aurelin
