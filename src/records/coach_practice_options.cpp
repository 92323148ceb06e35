/*
 * Supplies the fixed practice topics and materials and derives a short title for a material text.
 * Both lists are built on first use and then handed out by reference. A text equal to a built-in
 * one gets that entry's title; another text is titled from its own first non-empty line.
 */
#include "records/coach_practice_options.h"

#include "base/text.h"

namespace aurelin {
namespace {

constexpr qsizetype titleLength = 28;

bool isLineBreak(QChar c)
{
    // Each of these breaks is a single UTF-16 unit, so materialTitle() can scan QChar by QChar. CR
    // LF counts as two breaks with an empty line between them, which the scan skips.
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029: return true;
    default: return false;
    }
}

} // namespace

const std::vector<CoachPracticeOptions::Topic>& CoachPracticeOptions::topics()
{
    static const std::vector<Topic> list{
        {QStringLiteral("咖啡店点单"), CoachSetup::Scene::service},
        {QStringLiteral("餐厅预约"), CoachSetup::Scene::service},
        {QStringLiteral("旅行问路"), CoachSetup::Scene::service},
        {QStringLiteral("聊周末计划"), CoachSetup::Scene::daily},
        {QStringLiteral("面试自我介绍"), CoachSetup::Scene::interview},
        {QStringLiteral("工作进度沟通"), CoachSetup::Scene::business},
    };
    return list;
}

const std::vector<CoachPracticeOptions::Material>& CoachPracticeOptions::materials()
{
    // Each text repeats its title as the first line, so a copy with edited phrases no longer
    // matches as a whole but still yields the same title.
    static const std::vector<Material> list{
        {QStringLiteral("点单常用表达"),
         QStringLiteral("点单常用表达\n"
                        "ホット／アイス：热饮／冰饮\n"
                        "店内で／持ち帰りで：在店里／打包带走\n"
                        "～を一つお願いします。：请给我一份……。\n"
                        "ミルクを豆乳に変更できますか。：可以把牛奶换成豆奶吗？")},
        {QStringLiteral("预约常用表达"),
         QStringLiteral("预约常用表达\n"
                        "予約したいのですが。：我想预约。\n"
                        "明日の夜七時に、三名でお願いします。：请预约明晚七点，三位。\n"
                        "子どもも一緒ですが、大丈夫ですか。：会带孩子一起，可以吗？\n"
                        "予約の時間を変更できますか。：可以更改预约时间吗？")},
        {QStringLiteral("工作进度常用表达"),
         QStringLiteral("工作进度常用表达\n"
                        "現在、確認中です。：目前正在确认。\n"
                        "金曜日までに提出する予定です。：计划周五之前提交。\n"
                        "一点、相談させてください。：有一件事想请教一下。\n"
                        "締め切りを一日延ばしていただけますか。：可以把截止时间延长一天吗？")},
    };
    return list;
}

QString CoachPracticeOptions::materialTitle(QStringView text)
{
    for (const auto& material : materials()) {
        if (text::canonicallyEqual(text, material.text)) {
            return material.title;
        }
    }
    QStringView firstLine = text;
    qsizetype start = 0;
    // The loop runs one step past the end so that a last line without a break is closed too: for
    // "\nabc", i = 0 moves start to 1 and i = 4 takes sliced(1, 3).
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start) {
                firstLine = text.sliced(start, i - start);
                break;
            }
            start = i + 1;
        }
    }
    return text::prefix(firstLine, titleLength);
}

} // namespace aurelin
