/*
 * Holds the caption blocks with a placement for each and turns a new stream into row signals.
 * setBlocks first compares old and new blocks, then swaps them in between the begin and end calls
 * that Qt requires, and last announces the kept rows that differ. Rows are added and removed only
 * at the end, so a kept row keeps its number, and placements_ has one entry per block whenever a
 * signal reaches a view.
 */
#include "views/captions/caption_stream_model.h"

#include "views/captions/caption_row_rules.h"

namespace aurelin {

CaptionStreamModel::CaptionStreamModel(QObject* parent) : QAbstractListModel(parent) {}

// Reads only this block and the one before it, which is why setBlocks also checks the row after
// each changed block.
CaptionStreamModel::Placement CaptionStreamModel::placementOf(int row) const
{
    const Block* previous = row > 0 ? &blocks_[row - 1] : nullptr;
    const Block& block = blocks_[row];
    Placement placement;
    placement.startsTurn = CaptionRowRules::startsTurn(previous, block);
    placement.divider = CaptionRowRules::dividerBefore(previous, block);
    placement.spaceAbove = CaptionRowRules::spaceAbove(row == 0, placement.startsTurn);
    return placement;
}

void CaptionStreamModel::setBlocks(Captions blocks)
{
    const int oldCount = count();
    const int newCount = int(blocks.size());
    const int kept = std::min(oldCount, newCount);
    // Blocks read from the same settled storage are the same; only the rest is compared.
    const int shared = int(blocks.sharedSettledCount(blocks_));
    std::vector<int> changedBlocks;
    for (int i = shared; i < kept; ++i) {
        if (!(blocks[i] == blocks_[i])) {
            changedBlocks.push_back(i);
        }
    }

    // The lists change only after the comparison above, which needs the old blocks, and inside a
    // begin and end pair when the count changes.
    const auto replace = [&] {
        blocks_ = std::move(blocks);
        placements_.resize(size_t(newCount));
    };
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        replace();
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        replace();
        // Filled before endInsertRows, since a view told of the new rows may ask for their
        // placement at once.
        for (int i = oldCount; i < newCount; ++i) {
            placements_[size_t(i)] = placementOf(i);
        }
        endInsertRows();
    } else {
        replace();
    }

    // A row's placement reads the block before it, so a changed block may move the next row too.
    std::vector<int> changed;
    const auto check = [&](int row) {
        if (row >= kept || (!changed.empty() && changed.back() >= row)) {
            return;
        }
        const Placement placement = placementOf(row);
        const bool blockChanged = std::binary_search(changedBlocks.begin(), changedBlocks.end(), row);
        if (blockChanged || !(placement == placements_[size_t(row)])) {
            placements_[size_t(row)] = placement;
            changed.push_back(row);
        }
    };
    // With blocks 3 and 4 changed, rows 3, 4 and 5 are looked at; the second call for 4 returns
    // early because changed already ends with it.
    for (const int row : changedBlocks) {
        check(row);
        check(row + 1);
    }
    announce(changed);
}

void CaptionStreamModel::announce(const std::vector<int>& rows)
{
    size_t start = 0;
    while (start < rows.size()) {
        size_t end = start;
        // Rows 2, 3, 4 and 7 become the signals 2 to 4 and 7 to 7; this relies on ascending rows.
        while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1) {
            ++end;
        }
        emit dataChanged(index(rows[start]), index(rows[end]));
        start = end + 1;
    }
}

int CaptionStreamModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant CaptionStreamModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    const Block& block = blocks_[index.row()];
    const Placement& placement = placements_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        QStringList lines;
        // Either text may be absent; an absent one leaves no blank line.
        if (block.source) {
            lines << *block.source;
        }
        if (block.translation) {
            lines << *block.translation;
        }
        return lines.join(QLatin1Char('\n'));
    }
    case StartsTurnRole:
        return placement.startsTurn;
    case DividerRole:
        return placement.divider ? QVariant(*placement.divider) : QVariant();
    case SpaceAboveRole:
        return placement.spaceAbove;
    case TurnLabelRole:
        if (const auto label = CaptionRowRules::turnLabel(block, placement.startsTurn)) {
            return *label;
        }
        return {};
    default:
        return {};
    }
}

QHash<int, QByteArray> CaptionStreamModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(StartsTurnRole, "startsTurn");
    names.insert(DividerRole, "divider");
    names.insert(SpaceAboveRole, "spaceAbove");
    names.insert(TurnLabelRole, "turnLabel");
    return names;
}

} // namespace aurelin
