/*
 * Builds the entries of the caption menus as plain data and turns them into menu actions in a
 * separate step. blockMenu() starts with the entries of assistMenu() and adds copying and
 * playback, and fill() puts a finished list into a QMenu. Entries hold copies of the texts, IDs
 * and callbacks they need, so they still work after the block or the inputs have changed.
 */
#include "views/captions/caption_menus.h"

#include "views/clipboard.h"

#include <QMenu>

namespace aurelin {

CaptionMenus::Items CaptionMenus::assistMenu(const Block& block, const CaptionStreamInputs& inputs)
{
    Items items;
    if (block.sentenceIDs.empty() || !inputs.onSetAssistDisposition) {
        return items;
    }
    const CaptionStreamInputs::SentenceIDs ids = block.sentenceIDs;
    const SentenceID last = ids.back();
    if (const auto assist = inputs.onAssistFromCaption) {
        items.push_back({QStringLiteral("就这段助答"), [assist, last] { assist(last, false); }});
        items.push_back({QStringLiteral("接着我这段说"), [assist, last] { assist(last, true); }});
        // Marks follow in any case, so this divider never ends the list.
        items.push_back(CaptionMenuItem::divider());
    }
    const auto set = inputs.onSetAssistDisposition;
    // mark captures by reference because it runs only within this call; the action it creates runs
    // later and so copies its values.
    const auto mark = [&](const char* text, AssistCaptionDisposition disposition) {
        items.push_back({QString::fromUtf8(text), [set, ids, disposition] { set(ids, disposition); }});
    };
    mark("标记为对方说的", AssistCaptionDisposition::theirs);
    mark("标记为我说的", AssistCaptionDisposition::mine);
    mark("不自动助答这段", AssistCaptionDisposition::blocked);
    // Left out only when the state is known to be automatic already. Without a callback to ask,
    // the entry is offered.
    if (!inputs.assistDisposition || inputs.assistDisposition(ids) != AssistCaptionDisposition::automatic) {
        mark("恢复自动判断", AssistCaptionDisposition::automatic);
    }
    return items;
}

CaptionMenus::Items CaptionMenus::blockMenu(const Block& block, int index, int count,
                                            const CaptionStreamInputs& inputs)
{
    Items items = assistMenu(block, inputs);
    // Keeps the menu from opening with a divider when there are no marks.
    if (!items.empty()) {
        items.push_back(CaptionMenuItem::divider());
    }
    if (const auto& translation = block.translation) {
        items.push_back({QStringLiteral("复制译文"), [text = *translation] { copyPlainText(text); }});
    }
    if (const auto& source = block.source) {
        items.push_back({QStringLiteral("复制原文"), [text = *source] { copyPlainText(text); }});
    }
    if (block.source && block.translation) {
        const QString both = *block.source + QLatin1Char('\n') + *block.translation;
        items.push_back({QStringLiteral("复制双语"), [both] { copyPlainText(both); }});
    }
    if (const auto play = inputs.onPlayFromSentence) {
        items.push_back({QStringLiteral("从这句开始播放"), [play, index, count] { play(index, count); }});
    }
    return items;
}

void CaptionMenus::fill(QMenu& menu, const Items& items)
{
    for (const CaptionMenuItem& item : items) {
        if (item.isDivider()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item.text);
        // Copied out of the item, because the list may be a temporary that is gone when the entry
        // is chosen.
        QObject::connect(action, &QAction::triggered, &menu, [action = item.action] { action(); });
    }
}

} // namespace aurelin
