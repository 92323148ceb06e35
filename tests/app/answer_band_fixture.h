#pragma once

#include "session/assist/answer_fixture.h"
#include "support/wait.h"
#include "views/answers/answer_band.h"
#include "views/design/window_painter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QUuid>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace aurelin::testing {

// Selects text of a reply by dragging the mouse across it, from x = 1 to toX, as a user does.
inline void dragToSelect(QWidget& text, int toX)
{
    for (const auto& [type, x, buttons] : {std::tuple{QEvent::MouseButtonPress, 1, Qt::LeftButton},
                                           std::tuple{QEvent::MouseMove, toX, Qt::LeftButton},
                                           std::tuple{QEvent::MouseButtonRelease, toX, Qt::NoButton}}) {
        const QPointF at(x, text.height() / 2.0);
        QMouseEvent event(type, at, text.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&text, &event);
    }
}

// An answer band alone in a window of its own over the answer fixture's view model; the round the
// band keeps in view lives in `pinned`.
class AnswerBandFixture : public AnswerFixture {
protected:
    void TearDown() override
    {
        window.reset();
        settle();
    }

    // A fresh window of the given size, painted in skin; the band goes into the returned layout.
    QVBoxLayout& newWindow(QSize size, Skin skin = Skin::indigo)
    {
        window = std::make_unique<QWidget>();
        WindowPainter::apply(window.get(), skin, Appearance::light);
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        return *layout;
    }
    void newBand(double textScale, double paneHeight, double workAreaWidth)
    {
        band = new AnswerBand(
            *vm, {[this] { return pinned; }, [this](const std::optional<QUuid>& id) { pinned = id; }}, scrollRequest,
            textScale, paneHeight, workAreaWidth, fixture.clock);
    }
    AnswerBand& show()
    {
        window->show();
        settle();
        return *band;
    }
    void file(std::vector<ResponseSuggestion> history)
    {
        vm->setSuggestionHistory(std::move(history));
        settle();
    }

    std::unique_ptr<QWidget> window;
    AnswerBand* band = nullptr;
    std::optional<QUuid> pinned;
    QUuid scrollRequest = QUuid::createUuid();
};

} // namespace aurelin::testing
