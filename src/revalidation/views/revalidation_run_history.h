#pragma once

#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace aurelin {

class HistoryRevalidationController;

// One line per stored run, earliest first: its name and state, its first-translation latency,
// its character error rate and its verdict. Follows the controller.
class RevalidationRunHistory : public QWidget {
    Q_OBJECT

public:
    explicit RevalidationRunHistory(HistoryRevalidationController& model, QWidget* parent = nullptr);

    // The texts of every line, in order, as they are shown.
    [[nodiscard]] std::vector<QStringList> lines() const;

private:
    struct Line {
        QUuid id;
        QWidget* row = nullptr;
        std::vector<QLabel*> cells; // name, latency, error rate, verdict
    };

    void refresh();

    HistoryRevalidationController& model_;
    QVBoxLayout* column_ = nullptr;
    std::vector<Line> lines_;
};

} // namespace aurelin
