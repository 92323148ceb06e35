/*
 * Lets the learner set up a practice and writes each change straight into the view model's
 * settings. Control signals go through editCoach, and the observers registered in the constructor
 * call refresh, which brings the controls back in line with the settings. refresh sets values with
 * signals blocked, which keeps this loop from feeding itself. The panel's own state is small:
 * whether the topic and material editors are open, a copy of the editor's text, the history the
 * menus were built from, and whether a session was active.
 */
#include "views/coach/coach_panel.h"

#include "session/core/translator_view_model.h"
#include "views/assist/assist_preflight_checks.h"
#include "views/coach/coach_panel_rules.h"
#include "views/coach/coach_panel_widgets.h"
#include "views/design/clamped_text.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/link_button.h"
#include "views/design/segmented_picker.h"
#include "views/design/toggle_switch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// Removes the default margins so that nested blocks line up with each other; the outer body sets
// the padding once.
QVBoxLayout* column(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Positions in the list become control indexes, which the handlers cast back to the enum. The
// values must therefore be passed in the order of their numbers, starting at 0.
template <class E>
QStringList labelsOf(std::initializer_list<E> values)
{
    QStringList labels;
    for (const E value : values) {
        labels << label(value);
    }
    return labels;
}

// Sets a control's shown value without hearing it back.
template <class Control, class Apply>
void quietly(Control* control, Apply apply)
{
    // Signals stay blocked until the end of this function, so a value set by refresh is not taken
    // for the learner's edit and written back to the settings.
    const QSignalBlocker blocker(control);
    apply();
}

} // namespace

// The session flag starts from the present state, so a panel created during a session still
// notices its end. The controls are built before observers are added, as refresh uses every one of
// them.
CoachPanel::CoachPanel(TranslatorViewModel& viewModel, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , wasSessionActive_(viewModel.isSessionActive())
{
    auto* stack = column(this, 0);
    stack->addWidget(buildHeader());
    stack->addWidget(new HairlineRule);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* items = new QVBoxLayout(body);
    items->setContentsMargins(16, 16, 16, 16);
    items->setSpacing(16);
    items->addWidget(block(QStringLiteral("练什么"), QStringLiteral("选一个话题，也可以自己填写"), buildTopic()));
    items->addWidget(
        block(QStringLiteral("这次练的材料"), QStringLiteral("可选；老师会优先使用材料里的词和说法"), buildMaterial()));
    items->addWidget(new PaletteLabel(QStringLiteral("主题和材料只用于本次，结束后重选；最近用过的会留在菜单里。"),
                                      fonts::sized(10), secondaryText, true));
    items->addWidget(block(QStringLiteral("讲多深"), QStringLiteral("可随时调整，下一轮回答生效"), buildDepth()));
    items->addWidget(
        block(QStringLiteral("场合和语气"), QStringLiteral("同一句话在居酒屋和在面试里不是一个说法"), buildManner()));
    items->addWidget(block(QStringLiteral("念和读音"), std::nullopt, buildVoice()));
    items->addStretch(1);
    scroll_->setWidget(body);
    stack->addWidget(scroll_, 1);

    using Field = TranslatorViewModel::Field;
    // The settings and every flag the lock, the header and the session's end are read from.
    for (const Field field : {Field::settings, Field::coachPracticeHistory, Field::isStartingSession,
                              Field::isCoachSession, Field::isLiveInterpreting, Field::isManualRecording,
                              Field::isStoppingManualRecording, Field::activeRecordingID}) {
        viewModel_.observe(field, this, [this] { refresh(); });
    }
    // Several labels and controls were built empty; this first pass fills them from the current
    // settings.
    refresh();
}

QWidget* CoachPanel::buildHeader()
{
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 9, 16, 9);
    row->setSpacing(6);
    title_ = new PaletteLabel({}, fonts::sized(12, QFont::DemiBold), primaryText, false);
    status_ = new PaletteLabel({}, fonts::sized(10), tertiaryText, false);
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(title_);
    row->addStretch(1);
    row->addWidget(status_);
    return bar;
}

// A block without help leaves the second line out entirely, so no gap remains under its heading.
QWidget* CoachPanel::block(const QString& title, const std::optional<QString>& help, QWidget* content)
{
    auto* section = new QWidget;
    auto* layout = column(section, 6);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(1);
    heading->addWidget(new PaletteLabel(title, fonts::sized(11, QFont::DemiBold), primaryText, false));
    if (help) {
        heading->addWidget(new PaletteLabel(*help, fonts::sized(10), tertiaryText, true));
    }
    layout->addLayout(heading);
    layout->addWidget(content);
    return section;
}

QWidget* CoachPanel::buildTopic()
{
    auto* controls = new QWidget;
    auto* layout = column(controls, 6);
    topicButton_ = new PracticeMenuButton;
    topicButton_->setFont(fonts::sized(12));
    topicMenu_ = new QMenu(topicButton_);
    topicButton_->setMenu(topicMenu_);
    layout->addWidget(topicButton_);

    topicField_ = new QLineEdit;
    topicField_->setFont(fonts::sized(12));
    topicField_->setPlaceholderText(QStringLiteral("比如：在居酒屋点菜 / 自我介绍"));
    // Typing names the topic only: the scene is the picker's.
    connect(topicField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { editCoach([&](CoachSetup& coach) { coach.topic = text; }); });
    // Return just closes the field: the text was stored with each keystroke.
    connect(topicField_, &QLineEdit::returnPressed, this, [this] { setEditingTopic(false); });
    layout->addWidget(topicField_);
    return controls;
}

QWidget* CoachPanel::buildMaterial()
{
    auto* controls = new QWidget;
    auto* layout = column(controls, 6);
    materialButton_ = new PracticeMenuButton;
    materialButton_->setFont(fonts::sized(12));
    materialMenu_ = new QMenu(materialButton_);
    materialButton_->setMenu(materialMenu_);
    layout->addWidget(materialButton_);

    materialEditor_ = new QPlainTextEdit;
    materialEditor_->setFont(fonts::sized(11));
    materialEditor_->setFixedHeight(120);
    materialEditor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The copy is updated before the settings are written. The refresh that follows then finds it
    // equal to the stored material and leaves the editor alone; setting the text again would lose
    // the cursor position and the undo history.
    connect(materialEditor_, &QPlainTextEdit::textChanged, this, [this] {
        editorMaterial_ = materialEditor_->toPlainText();
        editCoach([this](CoachSetup& coach) { coach.material = editorMaterial_; });
    });
    editorBox_ = new EditorBox(materialEditor_);
    layout->addWidget(editorBox_);
    collapse_ = new LinkButton(QStringLiteral("收起编辑"));
    collapse_->setFont(fonts::sized(10));
    // Closing the editor discards nothing, because the text has been stored while typing. This
    // link and the one below switch between the editor and the preview.
    connect(collapse_, &QAbstractButton::clicked, this, [this] { setEditingMaterial(false); });
    layout->addWidget(collapse_);

    preview_ = new ClampedText({}, 3, fonts::sized(11), TextTint::Level::secondary);
    layout->addWidget(preview_);
    expand_ = new LinkButton(QStringLiteral("查看 / 编辑全文"));
    expand_->setFont(fonts::sized(10));
    connect(expand_, &QAbstractButton::clicked, this, [this] { setEditingMaterial(true); });
    layout->addWidget(expand_);

    lengthLine_ = new PaletteLabel({}, fonts::sized(10), tertiaryText, false);
    layout->addWidget(lengthLine_);
    return controls;
}

QWidget* CoachPanel::buildDepth()
{
    auto* controls = new QWidget;
    auto* layout = column(controls, 6);
    depth_ = new QComboBox;
    depth_->setFont(fonts::sized(12));
    depth_->setAccessibleName(QStringLiteral("讲解深度"));
    depth_->addItems(labelsOf({CoachSetup::Depth::brief, CoachSetup::Depth::explained, CoachSetup::Depth::thorough}));
    depth_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Connected after the items are added: filling an empty combo box selects its first entry and
    // sends this signal, which would otherwise overwrite the stored depth with index 0.
    connect(depth_, &QComboBox::currentIndexChanged, this, [this](int index) {
        editCoach([index](CoachSetup& coach) { coach.depth = CoachSetup::Depth(index); });
    });
    layout->addWidget(depth_, 0, Qt::AlignLeft);
    depthNote_ = new PaletteLabel({}, fonts::sized(10), secondaryText, true);
    layout->addWidget(depthNote_);
    return controls;
}

QWidget* CoachPanel::buildManner()
{
    auto* controls = new QWidget;
    auto* layout = column(controls, 5);
    using Scene = CoachSetup::Scene;
    using Register = CoachSetup::Register;
    // The picker's index is the scene's number in both directions: the handler casts it to Scene,
    // and refresh casts the stored scene to int.
    scene_ = new SegmentedPicker(labelsOf({Scene::daily, Scene::interview, Scene::business, Scene::service}));
    scene_->setAccessibleName(QStringLiteral("场合"));
    scene_->setFont(fonts::sized(12));
    connect(scene_, &SegmentedPicker::currentIndexChanged, this,
            [this](int index) { editCoach([index](CoachSetup& coach) { coach.scene = Scene(index); }); });
    register_ = new SegmentedPicker(labelsOf({Register::plain, Register::polite, Register::honorific}));
    register_->setAccessibleName(QStringLiteral("语气"));
    register_->setFont(fonts::sized(12));
    connect(register_, &SegmentedPicker::currentIndexChanged, this,
            [this](int index) { editCoach([index](CoachSetup& coach) { coach.register_ = Register(index); }); });
    layout->addWidget(scene_, 0, Qt::AlignLeft);
    layout->addWidget(register_, 0, Qt::AlignLeft);
    return controls;
}

QWidget* CoachPanel::buildVoice()
{
    auto* controls = new QWidget;
    controls->setFont(fonts::sized(12));
    auto* layout = column(controls, 4);
    speaksAloud_ = new ToggleSwitch(QStringLiteral("老师念出来"));
    // toggled also reports changes made in code, which is why refresh sets the switches through
    // quietly.
    connect(speaksAloud_, &QAbstractButton::toggled, this,
            [this](bool on) { editCoach([on](CoachSetup& coach) { coach.speaksAloud = on; }); });
    readings_ = new ToggleSwitch(QStringLiteral("汉字标读音"));
    connect(readings_, &QAbstractButton::toggled, this,
            [this](bool on) { editCoach([on](CoachSetup& coach) { coach.wantsReadings = on; }); });
    layout->addWidget(speaksAloud_);
    layout->addWidget(readings_);
    return controls;
}

// Copies the whole settings value, changes the coach part and hands the copy back, so settings
// outside the coach part are carried over as they are. Handlers should change the setup through
// here and leave the display to refresh.
void CoachPanel::editCoach(const std::function<void(CoachSetup&)>& edit)
{
    TranslatorSettings next = viewModel_.settings();
    edit(next.coach);
    viewModel_.setSettings(std::move(next));
}

void CoachPanel::setEditingTopic(bool editing)
{
    // The flag is set first and refresh then makes the field visible, so focus goes to a field
    // that is on screen.
    editingTopic_ = editing;
    refresh();
    if (editing) {
        topicField_->setFocus();
    }
}

void CoachPanel::setEditingMaterial(bool editing)
{
    editingMaterial_ = editing;
    // The same order as for the topic: the editor box is shown by refresh before the editor takes
    // focus.
    refresh();
    if (editing) {
        materialEditor_->setFocus();
    }
}

void CoachPanel::rebuildMenus()
{
    const CoachPracticeHistory& history = viewModel_.coachPracticeHistory();
    // refresh runs for typing too, as that changes the settings. Rebuilding just on a changed
    // history keeps the menus' actions alive through those calls.
    if (menusBuiltFor_ == history) {
        return;
    }
    menusBuiltFor_ = history;
    using Entry = coach_panel::MenuEntry;
    // Fills either menu; the three functions say what choosing, clearing and editing mean for it.
    // They are copied into the actions' handlers, which outlive this call.
    const auto fill = [this](QMenu* menu, const std::vector<Entry>& entries, auto choose, auto clear, auto edit) {
        // Deletes the old actions the menu owns, and their connections with them, so entries do
        // not pile up across rebuilds.
        menu->clear();
        for (const Entry& entry : entries) {
            switch (entry.kind) {
            case Entry::Kind::section:
                menu->addSection(entry.label);
                break;
            case Entry::Kind::separator:
                menu->addSeparator();
                break;
            case Entry::Kind::item: {
                QAction* action = menu->addAction(entry.label);
                // Copied out of the entry because the entry list is a temporary that is gone by
                // the time the learner picks an item.
                const Entry::Action does = entry.action;
                const QString value = entry.value;
                connect(action, &QAction::triggered, this, [does, value, choose, clear, edit] {
                    if (does == Entry::Action::choose) {
                        choose(value);
                    } else if (does == Entry::Action::clear) {
                        clear();
                    } else if (does == Entry::Action::edit) {
                        edit();
                    }
                });
                break;
            }
            }
        }
    };
    fill(
        topicMenu_, coach_panel::topicMenu(history),
        [this](const QString& topic) {
            // selectTopic takes the current setup and returns a whole one, so a picked topic can
            // change more than its text. Typing in the field replaces the topic text alone.
            editCoach([&](CoachSetup& coach) { coach = coach_panel::selectTopic(coach, topic); });
            setEditingTopic(false);
        },
        [this] {
            // Clears the topic text and leaves the scene, register and other choices as they were.
            editCoach([](CoachSetup& coach) { coach.topic.clear(); });
            setEditingTopic(false);
        },
        [this] { setEditingTopic(true); });
    fill(
        materialMenu_, coach_panel::materialMenu(history),
        [this](const QString& material) {
            // The editor's copy is left alone here, so refresh sees the difference and loads the
            // chosen text into the editor.
            editCoach([&](CoachSetup& coach) { coach.material = material; });
            setEditingMaterial(false);
        },
        [this] {
            editCoach([](CoachSetup& coach) { coach.material.clear(); });
            setEditingMaterial(false);
        },
        [this] { setEditingMaterial(true); });
}

void CoachPanel::refresh()
{
    const coach_panel::Flags flags = coach_panel::Flags::of(viewModel_);
    // Acts on the change from active to inactive, not on being inactive: editors close once when a
    // session ends, and can be opened again before the next one. The flag is updated right after
    // the test so that later refreshes do not close them again.
    if (wasSessionActive_ && !flags.isSessionActive) {
        editingTopic_ = false;
        editingMaterial_ = false;
    }
    wasSessionActive_ = flags.isSessionActive;
    // The lock covers the topic and the material. Depth, scene, register and the two switches are
    // not disabled here and can be changed during a session.
    const bool locked = coach_panel::contentLocked(flags);
    const coach_panel::Header header = coach_panel::header(flags);
    title_->setText(header.title);
    status_->setText(header.status);
    rebuildMenus();

    const CoachSetup& coach = viewModel_.settings().coach;
    topicButton_->setText(coach_panel::topicLabel(coach.topic));
    topicButton_->setEnabled(!locked);
    // setText moves the cursor to the end, so it is skipped when the field already holds the
    // topic. Without the test, a letter typed in the middle of a word would send the cursor to its
    // end.
    if (topicField_->text() != coach.topic) {
        quietly(topicField_, [&] { topicField_->setText(coach.topic); });
    }
    topicField_->setEnabled(!locked);
    topicField_->setVisible(editingTopic_);

    materialButton_->setText(coach_panel::materialLabel(coach.material));
    materialButton_->setEnabled(!locked);
    // Compared with the copy rather than the editor's own text, which would have to be put
    // together from the document on each refresh. Signals are blocked below, so the copy has to be
    // set here by hand.
    if (editorMaterial_ != coach.material) {
        editorMaterial_ = coach.material;
        quietly(materialEditor_, [&] { materialEditor_->setPlainText(coach.material); });
    }
    materialEditor_->setEnabled(!locked);
    editorBox_->setVisible(editingMaterial_);
    collapse_->setVisible(editingMaterial_);
    // Editor and preview exclude each other. With no material and the editor closed, both are
    // hidden along with the link to open it, and the menu's edit entry is the way in.
    const bool previews = !editingMaterial_ && !coach.material.isEmpty();
    preview_->setText(coach.material);
    preview_->setVisible(previews);
    expand_->setVisible(previews);
    // The link to open the editor is locked with the content, while the collapse link stays
    // usable, so an editor left open can still be closed.
    expand_->setEnabled(!locked);
    lengthLine_->setText(coach_panel::lengthLine(coach.material));
    lengthLine_->setVisible(!coach.material.isEmpty());

    // From here on a control is set just when it differs from the settings. A choice the learner
    // has made is already shown, so its own refresh leaves the control untouched.
    if (depth_->currentIndex() != int(coach.depth)) {
        quietly(depth_, [&] { depth_->setCurrentIndex(int(coach.depth)); });
    }
    depthNote_->setText(coach_panel::depthNote(coach.depth));
    if (scene_->currentIndex() != int(coach.scene)) {
        quietly(scene_, [&] { scene_->setCurrentIndex(int(coach.scene)); });
    }
    if (register_->currentIndex() != int(coach.register_)) {
        quietly(register_, [&] { register_->setCurrentIndex(int(coach.register_)); });
    }
    if (speaksAloud_->isChecked() != coach.speaksAloud) {
        quietly(speaksAloud_, [&] { speaksAloud_->setChecked(coach.speaksAloud); });
    }
    if (readings_->isChecked() != coach.wantsReadings) {
        quietly(readings_, [&] { readings_->setChecked(coach.wantsReadings); });
    }
}

} // namespace aurelin
