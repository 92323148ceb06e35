#include "app/sheets/sheet_host.h"

#include "app/window_state.h"
#include "session/core/translator_view_model.h"

#include <QCloseEvent>
#include <QDialog>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

namespace {

constexpr std::size_t sheetIndex(Sheet sheet)
{
    return std::size_t(sheet);
}

// The window state that presents each sheet, in the order of Sheet: whether it asks
// for the sheet, and how closing writes it back.
struct Presenter {
    WindowState::Property property;
    bool (*requested)(const WindowState&);
    void (*clear)(WindowState&);
};
using Property = WindowState::Property;

template <const bool& (WindowState::*get)() const, void (WindowState::*set)(bool)>
constexpr Presenter flag(Property property)
{
    return {property, [](const WindowState& state) { return (state.*get)(); },
            [](WindowState& state) { (state.*set)(false); }};
}

const Presenter presenters[] = {
    // Computed; writing false finishes onboarding for good.
    {Property::showOnboarding, [](const WindowState& state) { return state.showOnboarding(); },
     [](WindowState& state) { state.setShowOnboarding(false); }},
    flag<&WindowState::showSettings, &WindowState::setShowSettings>(Property::showSettings),
    flag<&WindowState::showMaterials, &WindowState::setShowMaterials>(Property::showMaterials),
    flag<&WindowState::showReadiness, &WindowState::setShowReadiness>(Property::showReadiness),
    flag<&WindowState::showDebugPanel, &WindowState::setShowDebugPanel>(Property::showDebugPanel),
    flag<&WindowState::showBuildNotes, &WindowState::setShowBuildNotes>(Property::showBuildNotes),
    flag<&WindowState::showAssistPreflight, &WindowState::setShowAssistPreflight>(Property::showAssistPreflight),
    flag<&WindowState::showImportGuide, &WindowState::setShowImportGuide>(Property::showImportGuide),
    {Property::replaySource, [](const WindowState& state) { return state.replaySource().has_value(); },
     [](WindowState& state) { state.setReplaySource(std::nullopt); }},
    {Property::revalidationSource, [](const WindowState& state) { return state.revalidationSource().has_value(); },
     [](WindowState& state) { state.setRevalidationSource(std::nullopt); }},
};
static_assert(std::size(presenters) == std::size_t(Sheet::revalidation) + 1);

std::optional<Sheet> sheetOf(WindowState::Property property)
{
    for (std::size_t i = 0; i < std::size(presenters); ++i) {
        if (presenters[i].property == property) {
            return Sheet(i);
        }
    }
    return std::nullopt;
}

} // namespace

// A sheet's window. The first-run sheet cannot be dismissed from outside, nor a content that
// refuses while it is busy: Escape and the window manager's close button then do nothing; only
// the content closes it.
class SheetHost::Dialog : public QDialog {
public:
    Dialog(bool dismissible, QWidget* parent)
        : QDialog(parent)
        , dismissible_(dismissible)
    {
    }

    void setGuard(const SheetCloseGuard* guard) { guard_ = guard; }

    void closeFromInside()
    {
        closingFromInside_ = true;
        done(QDialog::Accepted);
    }

    void reject() override
    {
        if (mayClose()) {
            QDialog::reject();
        }
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!mayClose()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }

private:
    [[nodiscard]] bool mayClose() const
    {
        return closingFromInside_ || (dismissible_ && (!guard_ || guard_->canClose()));
    }

    bool dismissible_;
    const SheetCloseGuard* guard_ = nullptr;
    bool closingFromInside_ = false;
};

SheetHost::SheetHost(TranslatorViewModel& viewModel, WindowState& windowState, QWidget& window)
    : QObject(&window)
    , viewModel_(viewModel)
    , windowState_(windowState)
    , window_(window)
{
    connect(&windowState_, &WindowState::changed, this, [this](WindowState::Property property) {
        if (const auto sheet = sheetOf(property)) {
            stateChanged(*sheet);
        }
    });
    using Field = TranslatorViewModel::Field;
    for (const Field field : {Field::isLiveInterpreting, Field::isManualRecording, Field::isCoachSession}) {
        viewModel_.observe(field, this, [this] { updateSessionBusy(); });
    }
}

SheetHost::~SheetHost()
{
    if (dialog_) {
        // The window goes: nothing is written back any more.
        dialog_->disconnect(this);
        delete dialog_.data();
    }
}

QDialog* SheetHost::dialog() const
{
    return dialog_.data();
}

std::optional<QSize> SheetHost::sheetSize(Sheet sheet)
{
    if (sheet == Sheet::onboarding || sheet == Sheet::readiness) {
        return QSize(640, 620);
    }
    return std::nullopt;
}

void SheetHost::registerFactory(Sheet sheet, SheetFactory factory)
{
    factories_[sheetIndex(sheet)] = std::move(factory);
    emit availabilityChanged();
    stateChanged(sheet);
}

bool SheetHost::isAvailable(Sheet sheet) const
{
    return bool(factories_[sheetIndex(sheet)]);
}

bool SheetHost::isRequested(Sheet sheet) const
{
    return presenters[sheetIndex(sheet)].requested(windowState_);
}

void SheetHost::writeClosed(Sheet sheet)
{
    presenters[sheetIndex(sheet)].clear(windowState_);
}

void SheetHost::stateChanged(Sheet sheet)
{
    if (!isRequested(sheet)) {
        std::erase(waiting_, sheet);
        if (open_ == sheet && dialog_) {
            dialog_->closeFromInside(); // its state was cleared elsewhere
        }
        return;
    }
    if (open_ == sheet || !isAvailable(sheet)) {
        return;
    }
    if (open_) {
        if (std::find(waiting_.begin(), waiting_.end(), sheet) == waiting_.end()) {
            waiting_.push_back(sheet);
        }
        return;
    }
    present(sheet);
}

void SheetHost::present(Sheet sheet)
{
    auto* dialog = new Dialog(sheet != Sheet::onboarding, &window_);
    dialog->setWindowModality(Qt::WindowModal);
    // A window inherits no palette from its parent unless told to: the sheet's standard widgets
    // then draw in the window's skin, and follow it when the skin changes while the sheet is open.
    dialog->setAttribute(Qt::WA_WindowPropagation);
    open_ = sheet;
    dialog_ = dialog;

    SheetContext context{viewModel_, windowState_, [dialog = QPointer<Dialog>(dialog)] {
                             if (dialog) {
                                 dialog->closeFromInside();
                             }
                         }};
    if (sheet == Sheet::assistPreflight) {
        context.onStart = onStart;
        context.onAddMaterial = onAddMaterial;
    }
    QWidget* content = factories_[sheetIndex(sheet)](context);
    content_ = content;
    dialog->setGuard(dynamic_cast<const SheetCloseGuard*>(content));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    if (sheet == Sheet::buildNotes) {
        updateSessionBusy();
    }
    if (const auto size = sheetSize(sheet)) {
        dialog->setFixedSize(*size);
    } else {
        dialog->adjustSize();
    }
    connect(dialog, &QDialog::finished, this, [this, sheet, dialog] {
        dialog->disconnect(this);
        dialog->deleteLater();
        closed(sheet);
    });
    showDialog();
}

void SheetHost::showDialog()
{
    if (!dialog_ || dialog_->isVisible()) {
        return;
    }
    // A dialog mapped before its window has a native window of its own on the X server is made
    // transient for nothing: the window, mapped after it, then covers it and it never paints.
    if (!window_.isVisible()) {
        window_.installEventFilter(this);
        return;
    }
    dialog_->open();
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &window_ && event->type() == QEvent::Show) {
        window_.removeEventFilter(this);
        // The show event comes before the window is mapped: open the dialog once it is.
        QMetaObject::invokeMethod(this, &SheetHost::showDialog, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void SheetHost::closed(Sheet sheet)
{
    open_.reset();
    dialog_.clear();
    content_.clear();
    writeClosed(sheet);
    if (sheet == Sheet::importGuide && onImportGuideClosed) {
        onImportGuideClosed();
    }
    if (!open_) {
        presentNext();
    }
}

void SheetHost::presentNext()
{
    while (!waiting_.empty()) {
        const Sheet next = waiting_.front();
        waiting_.pop_front();
        if (isRequested(next) && isAvailable(next)) {
            present(next);
            return;
        }
    }
}

void SheetHost::updateSessionBusy()
{
    if (open_ == Sheet::buildNotes && content_) {
        content_->setProperty("sessionBusy", viewModel_.isSessionActive());
    }
}

} // namespace aurelin
