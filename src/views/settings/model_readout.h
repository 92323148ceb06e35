#pragma once

#include "clients/wiring/model_wiring.h"
#include "views/design/label_colors.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <array>

namespace aurelin {

class FormLabel;
class SettingsForm;
class SettingsView;

// What the read-out of the models in use shows.
namespace ReadoutRules {
// The summary line is orange when any job cannot run.
[[nodiscard]] bool summaryWarns(const std::vector<ModelWiring::Row>& rows);
// Under the vendor: the problem, else the price, else "价格未知".
[[nodiscard]] QString statusText(const ModelWiring::Row& row);
[[nodiscard]] QColor statusColour(const ModelWiring::Row& row, const LabelColors& labels);
// The last line: how prices are counted and when they were checked.
[[nodiscard]] QString priceNote();
} // namespace ReadoutRules

// One job's line: its title, the mark of an override and the model on the left; the vendor and
// the price or the problem on the right.
class ReadoutLine : public QWidget {
    Q_OBJECT

public:
    explicit ReadoutLine(ModelJob job, QWidget* parent = nullptr);

    void showRow(const ModelWiring::Row& row);

    [[nodiscard]] FormLabel& title() const { return *title_; }
    [[nodiscard]] FormLabel& overrideMark() const { return *mark_; }
    [[nodiscard]] FormLabel& model() const { return *model_; }
    [[nodiscard]] FormLabel& vendor() const { return *vendor_; }
    [[nodiscard]] FormLabel& status() const { return *status_; }

private:
    FormLabel* title_ = nullptr;
    FormLabel* mark_ = nullptr;
    FormLabel* model_ = nullptr;
    FormLabel* vendor_ = nullptr;
    FormLabel* status_ = nullptr;
};

// Section "现在谁在干什么": which model and service does each job in the mode the application is
// in now, what it costs or why it cannot run, and the price note.
class ModelReadoutRows : public QObject {
    Q_OBJECT

public:
    explicit ModelReadoutRows(SettingsForm& form);

    [[nodiscard]] FormLabel& summary() const { return *summary_; }
    [[nodiscard]] ReadoutLine& line(ModelJob job) const { return *lines_[std::size_t(job)]; }
    [[nodiscard]] FormLabel& priceNote() const { return *note_; }

    void refresh();

private:
    SettingsView& view_;
    FormLabel* summary_ = nullptr;
    std::array<ReadoutLine*, 7> lines_{};
    FormLabel* note_ = nullptr;
};

} // namespace aurelin
