#pragma once

#include "base/cancel_token.h"
#include "update/update_flow.h"
#include "views/design/label_colors.h"
#include "views/design/palette.h"
#include "views/design/skin_scope.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace aurelin {

// The card at the top of the build notes sheet through which the user learns of a newer build,
// downloads and stages it and restarts into it. It draws its flow's step; when it first shows
// it checks once, on a task it cancels when it is hidden or goes; a check cut short by a hide
// starts again when the banner shows again. Without a running build of at least 1 it shows
// nothing at all and never checks.
class UpdateBanner : public SkinnedWidget {
    Q_OBJECT

public:
    using Step = UpdateBannerStep;

    enum class Action { none, spinner, checkAgain, download, restart, revealAgain };

    // One text of the detail column.
    struct DetailText {
        QString text;
        QColor colour;
        QFont::Weight weight = QFont::Normal;
        int maxLines = 0; // 0: all of it
        int spaceAbove = 0;

        friend bool operator==(const DetailText&, const DetailText&) = default;
    };

    // How a step is drawn.
    struct Presentation {
        QString symbol;
        QString headline;
        QColor tint;
        QColor background;
        Action action = Action::none;
        QList<DetailText> detail;
    };

    [[nodiscard]] static Presentation presentation(const Step& step, bool sessionBusy, const Palette& palette,
                                                   const LabelColors& labels);
    [[nodiscard]] static QString actionTitle(Action action);

    UpdateBanner(bool sessionBusy, UpdateFlowServices services, std::optional<qint64> runningBuild,
                 QWidget* parent = nullptr);
    ~UpdateBanner() override;

    void setSessionBusy(bool busy);
    [[nodiscard]] bool sessionBusy() const { return sessionBusy_; }

    [[nodiscard]] const std::shared_ptr<UpdateFlow>& flow() const { return flow_; }
    // Whether the automatic check still runs.
    [[nodiscard]] bool isChecking() const { return autoCheck_.isActive(); }

    [[nodiscard]] QLabel& headlineLabel() const { return *headline_; }
    [[nodiscard]] QPushButton& actionButton() const { return *button_; }
    [[nodiscard]] QWidget& spinner() const { return *spinner_; }
    // The detail column's texts, top to bottom.
    [[nodiscard]] QList<QLabel*> detailLabels() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Spinner;

    void render();
    void actionPressed();
    // The banner's own check; force: also from asking, where a cut-short check left the flow.
    void startCheck(bool force);

    std::shared_ptr<UpdateFlow> flow_;
    bool sessionBusy_ = false;
    bool checked_ = false;
    bool checkInterrupted_ = false;
    TaskHandle autoCheck_;
    QColor background_;
    QLabel* symbol_ = nullptr;
    QLabel* headline_ = nullptr;
    QPushButton* button_ = nullptr;
    QWidget* spinner_ = nullptr;
    QVBoxLayout* detail_ = nullptr;
    QWidget* detailBox_ = nullptr;
};

} // namespace aurelin
